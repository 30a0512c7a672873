#ifndef VYPACKTOOLTEST_H
#define VYPACKTOOLTEST_H

// What the test of the vypack program needs beside the shared helpers: local
// trees to compare, the program run on a terminal of its own, and the work
// folder with the tree the tests pack.

#include "vytestutil.h"

#include <QDirIterator>
#include <QElapsedTimer>
#include <QMap>
#include <QRandomGenerator>
#include <QTemporaryDir>
#include <QTest>

#include <csignal>
#include <fcntl.h>
#include <functional>
#include <poll.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace VypackToolTest {

using namespace VyTest;

// One node of a local tree, as the comparisons of two trees see it.
struct Node
{
    char type = '?'; // f file, d directory, l link
    uint perms = 0;
    QByteArray content; // sha256 of a file, target of a link
    qint64 mtime = 0; // of files and folders
};

inline QMap<QString, Node> treeOf(const QString &root)
{
    QMap<QString, Node> out;
    QDirIterator it(
        root, QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString path = it.next();
        struct stat st;
        if (lstat(QFile::encodeName(path).constData(), &st) != 0)
            continue;
        Node n;
        n.perms = st.st_mode & 0777;
        if (S_ISLNK(st.st_mode)) {
            n.type = 'l';
            n.perms = 0;
            char buf[4096];
            const ssize_t len = readlink(QFile::encodeName(path).constData(), buf, sizeof buf);
            n.content = QByteArray(buf, int(qMax<ssize_t>(len, 0)));
        } else if (S_ISDIR(st.st_mode)) {
            n.type = 'd';
            n.mtime = st.st_mtim.tv_sec;
        } else {
            n.type = 'f';
            n.content = sha256Hex(readFile(path));
            n.mtime = st.st_mtim.tv_sec;
        }
        out.insert(path.mid(root.size() + 1), n);
    }
    return out;
}

// One line a node; @p dirTimes false leaves the folders' times out.
inline QByteArray describe(const QMap<QString, Node> &tree, bool dirTimes = true)
{
    QByteArray out;
    for (auto it = tree.cbegin(); it != tree.cend(); ++it) {
        const qint64 mtime = it->type == 'd' && !dirTimes ? 0 : it->mtime;
        out += it.key().toUtf8() + ' ' + it->type + ' ' + QByteArray::number(it->perms, 8) + ' ' + it->content + ' '
            + QByteArray::number(mtime) + '\n';
    }
    return out;
}

// What a program run on a terminal of its own printed, and how it ended.
struct TerminalRun
{
    QByteArray output;
    bool sawCue = false;
    int exitCode = -1; // -1 when a signal ended it
};

// Told after every read what the program printed so far, with its process
// and the terminal's side that types to it.
using TerminalWatch = std::function<void(const QByteArray &output, pid_t pid, int terminal)>;

// Runs @p program in @p dir on a new pseudo-terminal (so that its progress
// bar shows and it can prompt), its standard input the file @p feed down a
// pipe when given, calls @p watch as it prints, and waits for it to end.
inline TerminalRun runOnTerminal(const QString &program, const QStringList &args, const QString &dir,
    const TerminalWatch &watch, const QString &feed = QString())
{
    TerminalRun result;
    int input[2] = { -1, -1 };
    QFile source(feed);
    if (!feed.isEmpty() && (!source.open(QIODevice::ReadOnly) || pipe(input) != 0))
        return result;
    const int master = posix_openpt(O_RDWR | O_NOCTTY);
    if (master < 0 || grantpt(master) != 0 || unlockpt(master) != 0)
        return result;
    const QByteArray slave = ptsname(master);
    // Everything the child needs is made before fork: it may only exec.
    QList<QByteArray> argStore { QFile::encodeName(program) };
    for (const QString &a : args)
        argStore.append(QFile::encodeName(a));
    std::vector<char *> argv;
    for (QByteArray &a : argStore)
        argv.push_back(a.data());
    argv.push_back(nullptr);
    const QByteArray where = QFile::encodeName(dir);
    const pid_t pid = fork();
    if (pid == 0) {
        setsid();
        const int fd = open(slave.constData(), O_RDWR);
        if (fd < 0 || chdir(where.constData()) != 0)
            _exit(127);
        dup2(input[0] >= 0 ? input[0] : fd, 0);
        if (input[1] >= 0)
            close(input[1]);
        dup2(fd, 1);
        dup2(fd, 2);
        execv(argv[0], argv.data());
        _exit(127);
    }
    // A program that stops reading must not end the test with SIGPIPE.
    void (*const oldPipe)(int) = signal(SIGPIPE, SIG_IGN);
    if (input[0] >= 0) {
        close(input[0]);
        fcntl(input[1], F_SETFL, O_NONBLOCK);
    }
    QByteArray chunk;
    QElapsedTimer clock;
    clock.start();
    int status = 0;
    bool ended = false;
    while (!ended && clock.elapsed() < 120000) {
        // Fed as fast as the program takes it, as a pipe from another program would be.
        while (input[1] >= 0) {
            if (chunk.isEmpty())
                chunk = source.read(1 << 20);
            if (chunk.isEmpty()) {
                close(input[1]);
                input[1] = -1;
                break;
            }
            const ssize_t n = write(input[1], chunk.constData(), size_t(chunk.size()));
            if (n <= 0)
                break;
            chunk.remove(0, int(n));
        }
        struct pollfd pfd = { master, POLLIN, 0 };
        if (poll(&pfd, 1, input[1] >= 0 ? 5 : 50) > 0) {
            char buf[4096];
            const ssize_t n = read(master, buf, sizeof buf);
            if (n > 0)
                result.output.append(buf, int(n));
        }
        watch(result.output, pid, master);
        ended = waitpid(pid, &status, WNOHANG) == pid;
    }
    if (!ended) {
        kill(pid, SIGKILL);
        waitpid(pid, &status, 0);
    }
    if (input[1] >= 0)
        close(input[1]);
    signal(SIGPIPE, oldPipe);
    close(master);
    result.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return result;
}

// runOnTerminal(), sending SIGINT once @p cue has appeared in what it printed.
inline TerminalRun interruptOnTerminal(const QString &program, const QStringList &args, const QString &dir,
    const QByteArray &cue, const QString &feed = QString())
{
    bool sawCue = false;
    TerminalRun r = runOnTerminal(
        program, args, dir,
        [&](const QByteArray &output, pid_t pid, int) {
            if (!sawCue && output.contains(cue)) {
                sawCue = true;
                kill(pid, SIGINT);
            }
        },
        feed);
    r.sawCue = sawCue;
    return r;
}

// runOnTerminal(), typing each of @p answers once one more @p prompt has appeared.
inline TerminalRun typeOnTerminal(const QString &program, const QStringList &args, const QString &dir,
    const QByteArray &prompt, const QList<QByteArray> &answers)
{
    int typed = 0;
    return runOnTerminal(program, args, dir, [&](const QByteArray &output, pid_t, int terminal) {
        if (typed < answers.size() && output.count(prompt) > typed) {
            const QByteArray &answer = answers.at(typed++);
            if (write(terminal, answer.constData(), size_t(answer.size())) != answer.size())
                typed = int(answers.size());
        }
    });
}

// The work folder the tests of the program share, the program, and the tree
// the tests pack.
class VypackToolFixture
{
protected:
    // Finds the program and makes the tree in a new work folder.
    void makeSourceTree();
    RunResult vypack(const QStringList &args, const QString &dir = QString(), const QByteArray &input = QByteArray(),
        const QStringList &env = QStringList()) const;
    // A shell line in the work folder; the test fails with its output when it fails.
    void shell(const QString &command, const QString &dir = QString()) const;
    QString tmp(const QString &name) const { return m_tmp.path() + QLatin1Char('/') + name; }
    // A new empty folder below the work folder.
    QString freshDir(const QString &name) const;

    QTemporaryDir m_tmp;
    QString m_vypack;
    QMap<QString, Node> m_srcTree;
};

inline RunResult VypackToolFixture::vypack(
    const QStringList &args, const QString &dir, const QByteArray &input, const QStringList &env) const
{
    return run(
        m_vypack, args, dir.isEmpty() ? m_tmp.path() : dir, input, QStringList { QStringLiteral("TZ=UTC") } + env);
}

inline void VypackToolFixture::shell(const QString &command, const QString &dir) const
{
    const RunResult r = sh(QStringLiteral("export TZ=UTC; ") + command, dir.isEmpty() ? m_tmp.path() : dir);
    QVERIFY2(r.exitCode == 0, qPrintable(command + QLatin1String(": ") + QString::fromLocal8Bit(r.out + r.err)));
}

inline QString VypackToolFixture::freshDir(const QString &name) const
{
    const QString path = tmp(name);
    QDir(path).removeRecursively();
    QDir().mkpath(path);
    return path;
}

// The tree every comparison packs: nested and empty folders, an executable,
// a relative link, a UTF-8 name, a path over 100 bytes, an empty file and
// some random data.
inline void VypackToolFixture::makeSourceTree()
{
    m_vypack = binDir() + QStringLiteral("/vypack");
    QVERIFY2(QFile::exists(m_vypack), qPrintable(m_vypack));
    QVERIFY(m_tmp.isValid());
    // Every tool here, and vypack, applies it to what it extracts.
    umask(022);
    QByteArray random(200000, Qt::Uninitialized);
    QRandomGenerator gen(19);
    gen.fillRange(reinterpret_cast<quint32 *>(random.data()), random.size() / 4);
    const QString deep = QStringLiteral("src/deep/") + QString(60, QLatin1Char('d')) + QLatin1Char('/')
        + QString(60, QLatin1Char('e'));
    QVERIFY(writeFile(tmp(QStringLiteral("src/docs/readme.txt")), QByteArray("read me\n").repeated(500)));
    QVERIFY(writeFile(tmp(QStringLiteral("src/docs/Grüße-日本.txt")), "Grüße\n"));
    QVERIFY(writeFile(tmp(QStringLiteral("src/docs/empty.txt")), QByteArray()));
    QVERIFY(writeFile(tmp(QStringLiteral("src/bin/run.sh")), "#!/bin/sh\necho hi\n"));
    QVERIFY(writeFile(tmp(QStringLiteral("src/data.bin")), random));
    QVERIFY(writeFile(tmp(deep + QStringLiteral("/leaf.txt")), "deep\n"));
    QVERIFY(QDir().mkpath(tmp(QStringLiteral("src/empty"))));
    shell(QStringLiteral("chmod 0755 src/bin/run.sh && chmod 0700 src/empty && ln -s ../docs/readme.txt src/bin/link"
                         " && touch -d '2024-02-03 04:05:06' src/docs/readme.txt"));
    m_srcTree = treeOf(tmp(QStringLiteral("src")));
    QCOMPARE(m_srcTree.size(), 13);
}

} // namespace VypackToolTest

#endif
