#ifndef VYTESTUTIL_H
#define VYTESTUTIL_H

// Small helpers shared by the test executables.

#include "vypack.h"

#include <QByteArray>
#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QIODevice>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QList>
#include <QMap>
#include <QProcess>
#include <QStandardPaths>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>

#include <csignal>
#include <cstring>

#include <sys/resource.h>

namespace VyTest {

inline QString corpusDir()
{
    return QString::fromUtf8(VYPACK_CORPUS_DIR);
}

inline QString corpusPath(const QString &rel)
{
    return corpusDir() + QLatin1Char('/') + rel;
}

inline QString manifestPath()
{
    return corpusPath(QStringLiteral("MANIFEST.json"));
}

/// The corpus is optional: tests that read it skip when this is false.
inline bool haveCorpus()
{
    return QFile::exists(manifestPath());
}

/// The manifest's archive records whose "format" is @p format (every record
/// when empty); none without a corpus.
inline QList<QJsonObject> corpusArchives(const QString &format = QString())
{
    QFile f(manifestPath());
    QList<QJsonObject> out;
    if (!f.open(QIODevice::ReadOnly))
        return out;
    const QJsonArray archives
        = QJsonDocument::fromJson(f.readAll()).object().value(QLatin1String("archives")).toArray();
    for (const QJsonValue &v : archives) {
        const QJsonObject a = v.toObject();
        if (format.isEmpty() || a.value(QLatin1String("format")).toString() == format)
            out.append(a);
    }
    return out;
}

/// The manifest's record of @p file (a path relative to the corpus); empty if unknown.
inline QJsonObject corpusArchive(const QString &file)
{
    for (const QJsonObject &a : corpusArchives()) {
        if (a.value(QLatin1String("file")).toString() == file)
            return a;
    }
    return QJsonObject();
}

inline QString binDir()
{
    return QString::fromUtf8(VYPACK_BIN_DIR);
}

inline bool haveTool(const QString &tool)
{
    return !QStandardPaths::findExecutable(tool).isEmpty();
}

struct RunResult
{
    int exitCode = -1;
    QByteArray out;
    QByteArray err;
};

/// Runs @p program with @p args in @p workDir (empty: current directory), feeding @p input, with the
/// NAME=VALUE entries of @p env added to the environment.
inline RunResult run(const QString &program, const QStringList &args, const QString &workDir = QString(),
    const QByteArray &input = QByteArray(), const QStringList &env = QStringList())
{
    QProcess p;
    if (!workDir.isEmpty())
        p.setWorkingDirectory(workDir);
    if (!env.isEmpty()) {
        QProcessEnvironment e = QProcessEnvironment::systemEnvironment();
        for (const QString &kv : env)
            e.insert(kv.section(QLatin1Char('='), 0, 0), kv.section(QLatin1Char('='), 1));
        p.setProcessEnvironment(e);
    }
    p.start(program, args);
    RunResult r;
    if (!p.waitForStarted(30000))
        return r;
    if (!input.isEmpty())
        p.write(input);
    p.closeWriteChannel();
    p.waitForFinished(300000);
    r.out = p.readAllStandardOutput();
    r.err = p.readAllStandardError();
    r.exitCode = p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1;
    return r;
}

/// Runs a shell command line (bash -c) in @p workDir.
inline RunResult sh(const QString &command, const QString &workDir = QString())
{
    return run(QStringLiteral("/bin/bash"), { QStringLiteral("-c"), command }, workDir);
}

inline QByteArray readFile(const QString &path)
{
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly))
        return QByteArray();
    return f.readAll();
}

inline bool writeFile(const QString &path, const QByteArray &data)
{
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile f(path);
    return f.open(QIODevice::WriteOnly) && f.write(data) == data.size();
}

inline QByteArray sha256Hex(const QByteArray &data)
{
    return QCryptographicHash::hash(data, QCryptographicHash::Sha256).toHex();
}

/// Packs @p content, as the file "f", into a new archive with
/// `7zz a -y ARGS a.ARCHIVE f` in a temporary folder; empty (with @p why)
/// when 7zz fails. @p archiveSuffix is "zip" or "7z".
inline QByteArray packWith7zz(
    const QByteArray &content, const QString &archiveSuffix, const QStringList &args, QString *why)
{
    QTemporaryDir dir;
    const QString name = QStringLiteral("a.") + archiveSuffix;
    if (!dir.isValid() || !writeFile(dir.filePath(QStringLiteral("f")), content)) {
        *why = QStringLiteral("cannot write the input");
        return QByteArray();
    }
    const RunResult r = run(QStringLiteral("7zz"),
        QStringList { QStringLiteral("a"), QStringLiteral("-y") } + args + QStringList { name, QStringLiteral("f") },
        dir.path());
    if (r.exitCode != 0) {
        *why = QString::fromLocal8Bit(r.out + r.err);
        return QByteArray();
    }
    return readFile(dir.filePath(name));
}

/// What `7zz x -so` extracts from @p archive (its only file); @p ok false
/// when 7zz fails.
inline QByteArray extractWith7zz(const QByteArray &archive, const QString &archiveSuffix, bool *ok)
{
    QTemporaryDir dir;
    const QString name = QStringLiteral("a.") + archiveSuffix;
    *ok = dir.isValid() && writeFile(dir.filePath(name), archive);
    const RunResult r = run(QStringLiteral("7zz"), { QStringLiteral("x"), QStringLiteral("-so"), name }, dir.path());
    *ok = *ok && r.exitCode == 0;
    return r.out;
}

/// While it is active, files this process writes cannot grow beyond @p bytes:
/// writes fail as they do on a full disk (SIGXFSZ is ignored meanwhile).
class FileSizeLimit
{
public:
    explicit FileSizeLimit(rlim_t bytes)
    {
        if (getrlimit(RLIMIT_FSIZE, &m_old) != 0)
            return;
        struct rlimit small = m_old;
        small.rlim_cur = bytes;
        m_handler = signal(SIGXFSZ, SIG_IGN);
        m_active = setrlimit(RLIMIT_FSIZE, &small) == 0;
    }
    ~FileSizeLimit() { lift(); }
    FileSizeLimit(const FileSizeLimit &) = delete;
    FileSizeLimit &operator=(const FileSizeLimit &) = delete;

    bool active() const { return m_active; }
    void lift()
    {
        if (!m_active)
            return;
        setrlimit(RLIMIT_FSIZE, &m_old);
        signal(SIGXFSZ, m_handler);
        m_active = false;
    }

private:
    struct rlimit m_old = {};
    sighandler_t m_handler = SIG_DFL;
    bool m_active = false;
};

/// Hands out its bytes once, front to back, like a pipe: readers must not
/// rely on pos(), size() or seek().
class SequentialDevice : public QIODevice
{
public:
    explicit SequentialDevice(const QByteArray &data)
        : m_data(data)
    {
    }
    bool isSequential() const override { return true; }
    qint64 bytesAvailable() const override { return m_data.size() - m_offset + QIODevice::bytesAvailable(); }

protected:
    qint64 readData(char *data, qint64 maxlen) override
    {
        const qint64 n = qMin<qint64>(maxlen, m_data.size() - m_offset);
        memcpy(data, m_data.constData() + m_offset, size_t(n));
        m_offset += n;
        return n;
    }
    qint64 writeData(const char *, qint64) override { return -1; }

private:
    QByteArray m_data;
    qint64 m_offset = 0;
};

/// Collects every entry below @p dir by its path, @p prefix put in front.
inline void walk(const VypackDirectory *dir, const QString &prefix, QMap<QString, const VypackEntry *> &out)
{
    for (const QString &name : dir->entries()) {
        const VypackEntry *e = dir->entry(name);
        const QString path = prefix + name;
        out.insert(path, e);
        if (e->isDirectory())
            walk(static_cast<const VypackDirectory *>(e), path + QLatin1Char('/'), out);
    }
}

/// Every entry of an open archive by its full path (no leading '/').
inline QMap<QString, const VypackEntry *> entriesOf(const Vypack &archive)
{
    QMap<QString, const VypackEntry *> m;
    walk(archive.directory(), QString(), m);
    return m;
}

} // namespace VyTest

#endif
