#ifndef VYTESTUTIL_H
#define VYTESTUTIL_H

// Small helpers shared by the test executables.

#include <QByteArray>
#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QStandardPaths>
#include <QString>
#include <QStringList>

namespace VyTest {

inline QString corpusDir()
{
    return QString::fromUtf8(VYPACK_CORPUS_DIR);
}

inline QString corpusPath(const QString &rel)
{
    return corpusDir() + QLatin1Char('/') + rel;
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

/// Runs @p program with @p args in @p workDir (empty: current directory), feeding @p input.
inline RunResult run(const QString &program, const QStringList &args, const QString &workDir = QString(),
    const QByteArray &input = QByteArray())
{
    QProcess p;
    if (!workDir.isEmpty())
        p.setWorkingDirectory(workDir);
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

} // namespace VyTest

#endif
