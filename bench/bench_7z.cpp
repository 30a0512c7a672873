// 7z throughput and memory against 7-Zip itself. Run by hand:
//
//   bench_7z [work-folder]
//
// Builds about 150 MB of real files (/usr/include and shared libraries) in the
// work folder (default: a fresh folder under /tmp, removed afterwards), packs
// them with 7zz, then times every step in a child process of its own so that
// each peak RSS is measured separately. Every figure is the best of three runs.
//
// Writing packs the same files with addLocalDirectory and closes; its floor is
// the same bytes, read the same way, through liblzma's raw LZMA2 encoder at
// preset 6 on one thread and thrown away. `7zz a -mx=6 -mmt=1` is shown beside.
// The child jobs also run alone, for an outside timer:
//
//   bench_7z --child write DIR OUT.7z | lzma-floor DIR | read ARCHIVE

#include "vy7zip.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>

#include <lzma.h>

#include <cstdio>
#include <functional>
#include <memory>

#include <unistd.h>

#include "benchharness.h"

using namespace benchharness;

namespace {

qint64 g_bytes = 0;
qint64 g_members = 0;

// In the archive's order, as extraction reads: a solid folder is decoded once.
void readTree(const VypackDirectory *dir)
{
    static char chunk[65536];
    for (const VypackPathEntry &p : dir->allEntries()) {
        if (!p.entry->isFile() || p.entry->isSymLink())
            continue;
        ++g_members;
        std::unique_ptr<QIODevice> dev(static_cast<const VypackFile *>(p.entry)->createDevice());
        if (!dev)
            continue;
        qint64 n;
        while ((n = dev->read(chunk, sizeof chunk)) > 0)
            g_bytes += n;
    }
}

// The floor for writing: every file of @p dir through a raw LZMA2 encoder.
bool lzmaFloor(const QString &dir)
{
    lzma_options_lzma options;
    if (lzma_lzma_preset(&options, LZMA_PRESET_DEFAULT))
        return false;
    const lzma_filter chain[] = { { LZMA_FILTER_LZMA2, &options }, { LZMA_VLI_UNKNOWN, nullptr } };
    lzma_stream strm = LZMA_STREAM_INIT;
    if (lzma_raw_encoder(&strm, chain) != LZMA_OK)
        return false;
    static uint8_t outBuf[1 << 20];
    QByteArray inBuf(1 << 20, Qt::Uninitialized);
    auto run = [&](lzma_action action) {
        for (;;) {
            strm.next_out = outBuf;
            strm.avail_out = sizeof outBuf;
            const lzma_ret r = lzma_code(&strm, action);
            g_bytes += qint64(sizeof outBuf - strm.avail_out);
            if (r == LZMA_STREAM_END)
                return true;
            if (r != LZMA_OK)
                return false;
            if (action == LZMA_RUN && strm.avail_in == 0)
                return true;
        }
    };
    // The bytes the archive holds, in its order: names sorted, a directory's
    // contents where its name sorts, a link's target text instead of a file.
    bool ok = true;
    std::function<void(const QString &)> feed = [&](const QString &path) {
        QStringList names
            = QDir(path).entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot, QDir::NoSort);
        names.sort();
        for (const QString &name : qAsConst(names)) {
            if (!ok)
                return;
            const QString full = path + QLatin1Char('/') + name;
            const QFileInfo info(full);
            if (info.isSymLink()) {
                char target[4096];
                const ssize_t len = ::readlink(QFile::encodeName(full).constData(), target, sizeof target);
                strm.next_in = reinterpret_cast<const uint8_t *>(target);
                strm.avail_in = size_t(qMax<ssize_t>(len, 0));
                ok = run(LZMA_RUN);
                continue;
            }
            if (info.isDir()) {
                feed(full);
                continue;
            }
            QFile f(full);
            if (!f.open(QIODevice::ReadOnly))
                continue;
            ++g_members;
            qint64 n;
            while (ok && (n = f.read(inBuf.data(), inBuf.size())) > 0) {
                strm.next_in = reinterpret_cast<const uint8_t *>(inBuf.constData());
                strm.avail_in = size_t(n);
                ok = run(LZMA_RUN);
            }
        }
    };
    feed(dir);
    ok = ok && run(LZMA_FINISH);
    lzma_end(&strm);
    return ok;
}

// One job in this process; prints "total-ms open-ms peak-KB members bytes".
int child(const QStringList &args)
{
    QElapsedTimer t;
    t.start();
    const QString what = args.value(0);
    qint64 openMs = 0;
    if (what == QLatin1String("read")) {
        Vy7Zip zip(args.value(1));
        if (!zip.open(QIODevice::ReadOnly)) {
            fprintf(stderr, "open failed: %s\n", qPrintable(zip.errorString()));
            return 1;
        }
        openMs = t.elapsed();
        readTree(zip.directory());
        zip.close();
    } else if (what == QLatin1String("write")) {
        Vy7Zip zip(args.value(2));
        if (!zip.open(QIODevice::WriteOnly) || !zip.addLocalDirectory(args.value(1), QStringLiteral("data"))
            || !zip.close()) {
            fprintf(stderr, "write failed: %s\n", qPrintable(zip.errorString()));
            return 1;
        }
        g_bytes = QFileInfo(args.value(2)).size();
    } else if (what == QLatin1String("lzma-floor")) {
        if (!lzmaFloor(args.value(1)))
            return 1;
    } else {
        return 2;
    }
    printChildResult(t.elapsed(), openMs, g_members, g_bytes);
    return 0;
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    QStringList args = app.arguments().mid(1);
    if (args.value(0) == QLatin1String("--child"))
        return child(args.mid(1));

    QTemporaryDir tmp(QDir::tempPath() + QStringLiteral("/bench_7z-XXXXXX"));
    const QString work = args.isEmpty() ? tmp.path() : args.value(0);
    QDir().mkpath(work);
    printf("work folder: %s\n", qPrintable(work));

    if (!QFile::exists(work + QStringLiteral("/data"))) {
        const bool ok = sh(realDataScript(), work);
        if (!ok)
            return 1;
    }
    sh(QStringLiteral("du -sb data | sed 's/^/  /'"), work);
    // -snl keeps the links of /usr/include as links, as a backup would.
    sh(QStringLiteral("set -e; [ -f a.7z ] || 7zz a -bd -bso0 -snl -m0=lzma2 -mx=6 a.7z data; "
                      "ls -l a.7z | sed 's/^/  /'"),
        work);
    const QString w = work + QLatin1Char('/');
    const QString archive = w + QStringLiteral("a.7z");

    const Sample lib = best([&] { return runLibrary({ QStringLiteral("read"), archive }); });
    const Sample tool = best([&] { return runShell(QStringLiteral("7zz x -so -mmt=1 '%1' >/dev/null").arg(archive)); });
    report("read every file of a.7z", lib, tool, 1.0);

    // Opening holds all decoded data and, while a folder is decoded, one
    // piece of its packed stream: the goal is decoded + packed + 10 %.
    qint64 decoded = 0;
    {
        QProcess p;
        p.start(QStringLiteral("/bin/bash"),
            { QStringLiteral("-c"),
                QStringLiteral("du -sb --apparent-size '%1' | cut -f1").arg(w + QStringLiteral("data")) });
        p.waitForFinished(-1);
        decoded = p.readAllStandardOutput().trimmed().toLongLong();
    }
    const qint64 packed = fileSize(archive);
    const qint64 goalKb = (decoded + packed) * 11 / 10 / 1024;
    printf("peak RSS reading: %lld KB; decoded %lld KB + packed %lld KB + 10 %% = %lld KB  %s\n",
        static_cast<long long>(lib.rssKb), static_cast<long long>(decoded / 1024),
        static_cast<long long>(packed / 1024), static_cast<long long>(goalKb),
        lib.rssKb > 0 && lib.rssKb <= goalKb ? "ok" : "MISSED");
    const Sample write = best([&] {
        QFile::remove(w + QStringLiteral("lib.7z"));
        return runLibrary({ QStringLiteral("write"), w + QStringLiteral("data"), w + QStringLiteral("lib.7z") });
    });
    const Sample floor = best([&] { return runLibrary({ QStringLiteral("lzma-floor"), w + QStringLiteral("data") }); });
    report("write data with addLocalDirectory", write, floor, 1.0);
    const Sample sevenZip = best([&] {
        QFile::remove(w + QStringLiteral("tool.7z"));
        return runShell(QStringLiteral("7zz a -bd -bso0 -snl -mx=6 -mmt=1 tool.7z data"), work);
    });
    printf("  beside it: 7zz a -mx=6 -mmt=1 %lld ms (peak %lld KB); sizes: library %lld, 7zz %lld bytes\n",
        static_cast<long long>(sevenZip.ms), static_cast<long long>(sevenZip.rssKb),
        static_cast<long long>(fileSize(w + QStringLiteral("lib.7z"))),
        static_cast<long long>(fileSize(w + QStringLiteral("tool.7z"))));
    return 0;
}
