#ifndef BENCHHARNESS_H
#define BENCHHARNESS_H

// What the benchmark programs share: each job runs in a child process of its
// own (so its peak memory is its own), the peer runs under GNU time, and the
// best of three runs is compared.

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QStringList>

#include <cstdio>
#include <functional>

namespace benchharness {

/// A numeric field of a /proc file such as "VmHWM:" of /proc/self/status; -1 when missing.
inline qint64 procValue(const char *file, const char *key)
{
    QFile f(QString::fromLatin1(file));
    if (!f.open(QIODevice::ReadOnly))
        return -1;
    for (const QByteArray &line : f.readAll().split('\n')) {
        if (line.startsWith(key))
            return line.mid(int(qstrlen(key))).trimmed().split(' ').value(0).toLongLong();
    }
    return -1;
}

inline qint64 peakRssKb()
{
    return procValue("/proc/self/status", "VmHWM:");
}

inline qint64 fileSize(const QString &path)
{
    return QFileInfo(path).size();
}

/// Shell lines that make data/ in the work folder: about 150 MB of real
/// files, the headers, then shared libraries up to the size. Every benchmark
/// measures the same tree.
inline QString realDataScript()
{
    return QStringLiteral(R"(set -e
        mkdir -p data/lib
        cp -a /usr/include data/include
        total=$(du -sb data | cut -f1)
        for f in /usr/lib/x86_64-linux-gnu/*.so.*; do
          [ -f "$f" ] && [ ! -L "$f" ] && [ $(stat -c %s "$f") -lt 20000000 ] || continue
          [ $total -lt 157286400 ] || break
          cp "$f" data/lib/
          total=$((total + $(stat -c %s "$f")))
        done
    )");
}

/// What a child job prints for runLibrary().
inline void printChildResult(qint64 ms, qint64 openMs, qint64 members, qint64 bytes)
{
    printf("%lld %lld %lld %lld %lld\n", static_cast<long long>(ms), static_cast<long long>(openMs),
        static_cast<long long>(peakRssKb()), static_cast<long long>(members), static_cast<long long>(bytes));
}

struct Sample
{
    qint64 ms = -1;
    qint64 openMs = 0;
    qint64 rssKb = 0;
    qint64 members = 0;
    qint64 bytes = 0;
};

inline Sample best(const std::function<Sample()> &f)
{
    Sample b;
    for (int i = 0; i < 3; ++i) {
        const Sample s = f();
        if (b.ms < 0 || (s.ms >= 0 && s.ms < b.ms))
            b = s;
    }
    return b;
}

/// Runs this program with "--child" and @p args; the child prints
/// "ms openMs peakKb [members bytes]".
inline Sample runLibrary(const QStringList &args)
{
    QProcess p;
    p.start(QCoreApplication::applicationFilePath(), QStringList { QStringLiteral("--child") } + args);
    p.waitForFinished(-1);
    const QList<QByteArray> f = p.readAllStandardOutput().trimmed().split(' ');
    Sample s;
    if (p.exitCode() != 0 || f.size() < 3) {
        fprintf(stderr, "child %s failed: %s\n", qPrintable(args.join(QLatin1Char(' '))),
            p.readAllStandardError().constData());
        return s;
    }
    s.ms = f[0].toLongLong();
    s.openMs = f[1].toLongLong();
    s.rssKb = f[2].toLongLong();
    s.members = f.value(3).toLongLong();
    s.bytes = f.value(4).toLongLong();
    return s;
}

/// Times a shell command of a peer tool, with its peak memory.
inline Sample runShell(const QString &command, const QString &workDir = QString())
{
    QProcess p;
    if (!workDir.isEmpty())
        p.setWorkingDirectory(workDir);
    QElapsedTimer t;
    t.start();
    // GNU time's max RSS of the command, in KB, on stderr.
    p.start(QStringLiteral("/bin/bash"),
        { QStringLiteral("-c"), QStringLiteral("/usr/bin/time -f %M bash -c \"$0\" 2>&1 >/dev/null | tail -1"),
            command });
    p.waitForFinished(-1);
    Sample s;
    s.ms = t.elapsed();
    s.rssKb = p.readAllStandardOutput().trimmed().toLongLong();
    return s;
}

/// Runs a set-up command with its output shown; true when it succeeded.
inline bool sh(const QString &command, const QString &workDir = QString())
{
    QProcess p;
    if (!workDir.isEmpty())
        p.setWorkingDirectory(workDir);
    p.setProcessChannelMode(QProcess::ForwardedChannels);
    p.start(QStringLiteral("/bin/bash"), { QStringLiteral("-c"), command });
    p.waitForFinished(-1);
    return p.exitStatus() == QProcess::NormalExit && p.exitCode() == 0;
}

inline void report(const char *what, const Sample &lib, const Sample &tool, double goal)
{
    const double ratio = tool.ms > 0 ? double(lib.ms) / double(tool.ms) : 0;
    printf("%-36s lib %6lld ms (open %6lld ms, peak %7lld KB)  tool %6lld ms (peak %7lld KB)  ratio %.2f  goal <= %.1f "
           "%s\n",
        what, static_cast<long long>(lib.ms), static_cast<long long>(lib.openMs), static_cast<long long>(lib.rssKb),
        static_cast<long long>(tool.ms), static_cast<long long>(tool.rssKb), ratio, goal,
        lib.ms < 0 || tool.ms <= 0 ? "FAILED"
            : ratio <= goal        ? "ok"
                                   : "MISSED");
    fflush(stdout);
}

} // namespace benchharness

#endif
