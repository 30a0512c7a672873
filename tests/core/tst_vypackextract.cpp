// extractTo(): what the real tools restore (times, permissions, owners when
// root), the overwrite policies, the names it relocates or refuses, the
// entries it leaves out or strips, and progress and cancel; copyTo()'s
// reasons for an unreadable member; VypackReader::extractTo() against the
// tree's extraction.
#include "vypack.h"
#include "vypackreader.h"
#include "vytar.h"
#include "vytestutil.h"
#include "vyzip.h"

#include <QDirIterator>
#include <QTemporaryDir>
#include <QtTest>

#include <sys/stat.h>
#include <unistd.h>

namespace {

// The times the fixtures get: even seconds, which every format stores.
const char *const Times[] = { "2003-04-05 06:07:08", "1999-12-31 23:59:58", "2020-02-29 12:00:00" };

struct Stat
{
    mode_t mode = 0;
    qint64 mtime = 0;
    uid_t uid = 0;
    gid_t gid = 0;
    ino_t inode = 0;
    bool found = false;
};

Stat statOf(const QString &path)
{
    struct stat st;
    Stat s;
    if (::lstat(QFile::encodeName(path).constData(), &st) != 0)
        return s;
    s = { st.st_mode, qint64(st.st_mtim.tv_sec), st.st_uid, st.st_gid, st.st_ino, true };
    return s;
}

qint64 utc(const char *text)
{
    return QDateTime::fromString(QString::fromLatin1(text), QStringLiteral("yyyy-MM-dd HH:mm:ss"))
        .toTimeSpec(Qt::UTC)
        .toSecsSinceEpoch();
}

// Every entry below @p root: type and permission bits, time, content (or link
// target) and, for files, how many names share it.
QStringList describeTree(const QString &root)
{
    QStringList out;
    QDirIterator it(
        root, QDir::AllEntries | QDir::NoDotAndDotDot | QDir::System | QDir::Hidden, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString file = it.next();
        struct stat st;
        if (::lstat(QFile::encodeName(file).constData(), &st) != 0)
            continue;
        char target[4096];
        const ssize_t length = S_ISLNK(st.st_mode) ? ::readlink(QFile::encodeName(file).constData(), target, 4096) : 0;
        const QString what = S_ISLNK(st.st_mode) ? QFile::decodeName(QByteArray(target, int(qMax<ssize_t>(length, 0))))
            : S_ISDIR(st.st_mode)                ? QString()
                                  : QString::fromLatin1(VyTest::sha256Hex(VyTest::readFile(file)).left(16));
        out << QStringLiteral("%1 %2 %3 %4 %5")
                   .arg(file.mid(root.size() + 1))
                   .arg(S_ISLNK(st.st_mode) ? 0 : st.st_mode, 0, 8)
                   .arg(S_ISLNK(st.st_mode) ? 0 : qint64(st.st_mtim.tv_sec))
                   .arg(what)
                   .arg(S_ISREG(st.st_mode) ? st.st_nlink : 0);
    }
    out.sort();
    return out;
}

} // namespace

class TestVypackExtract : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void restoresTimesAndPermissions_data();
    void restoresTimesAndPermissions();
    void singleEntries();
    void overwrite_data();
    void overwrite();
    void relocatedAndRefused();
    void filterAndStrip_data();
    void filterAndStrip();
    void progressAndCancel();
    void streamMatchesTree_data();
    void streamMatchesTree();
    void streamRefusesAsTheTreeDoes();
    void streamCancel();
    void owners();
    void unreadableMembersSayWhy();

private:
    QString path(const QString &name) const { return m_tmp.filePath(name); }
    bool sh(const QString &command) const { return VyTest::sh(command, m_tmp.path()).exitCode == 0; }

    QTemporaryDir m_tmp;
    int m_serial = 0;
};

void TestVypackExtract::initTestCase()
{
    QVERIFY(m_tmp.isValid());
    ::umask(022);
    // A tree with private, executable and read-only parts, every entry dated.
    QVERIFY(VyTest::writeFile(path(QStringLiteral("src/private.key")), "secret\n"));
    QVERIFY(VyTest::writeFile(path(QStringLiteral("src/run.sh")), "#!/bin/sh\n"));
    QVERIFY(VyTest::writeFile(path(QStringLiteral("src/locked/inside.txt")), "inside\n"));
    QVERIFY(VyTest::writeFile(path(QStringLiteral("src/open/deep/file.txt")), QByteArray(200000, 'd')));
    const QString script = QStringLiteral(
        "cd src && chmod 600 private.key && chmod 755 run.sh && chmod 750 open && ln -s run.sh link && "
        "touch -d '%1 UTC' private.key run.sh locked/inside.txt open/deep/file.txt && "
        "touch -d '%2 UTC' open/deep open && touch -h -d '%3 UTC' link && chmod 555 locked && "
        "touch -d '%3 UTC' locked")
                               .arg(QLatin1String(Times[0]), QLatin1String(Times[1]), QLatin1String(Times[2]));
    QVERIFY(sh(script));
}

void TestVypackExtract::restoresTimesAndPermissions_data()
{
    QTest::addColumn<QString>("command"); // makes ../NAME from within src
    QTest::addColumn<QString>("tool");
    QTest::addColumn<int>("dirBits"); // what the reader adds to a directory's mode
    QTest::newRow("GNU tar") << "tar --format=gnu -cf ../a.tar ."
                             << "tar" << 0;
    QTest::newRow("pax tar.gz") << "tar --format=pax -czf ../a.tgz ."
                                << "gzip" << 0;
    // The zip reader gives every Unix directory its owner's bits.
    QTest::newRow("Info-ZIP") << "zip -qry ../a.zip ."
                              << "zip" << 0700;
    QTest::newRow("7-Zip") << "7zz a -bd -snl ../a.7z . >/dev/null"
                           << "7zz" << 0;
}

void TestVypackExtract::restoresTimesAndPermissions()
{
    QFETCH(QString, command);
    QFETCH(QString, tool);
    QFETCH(int, dirBits);
    if (!VyTest::haveTool(tool))
        QSKIP("the tool is missing");
    const QString name = command.section(QStringLiteral("../"), 1).section(QLatin1Char(' '), 0, 0);
    QFile::remove(path(name));
    QVERIFY(sh(QStringLiteral("cd src && ") + command));
    const std::unique_ptr<Vypack> archive = Vypack::forFile(path(name));
    QVERIFY(archive);
    const QString dest = path(QStringLiteral("out%1").arg(++m_serial));
    QVERIFY2(archive->directory()->extractTo(dest), qPrintable(archive->errorString()));

    // Every entry as the source has it, the permission bits less the umask.
    for (const char *rel :
        { "private.key", "run.sh", "link", "locked", "locked/inside.txt", "open", "open/deep", "open/deep/file.txt" }) {
        const Stat want = statOf(path(QStringLiteral("src/")) + QLatin1String(rel));
        const Stat got = statOf(dest + QLatin1Char('/') + QLatin1String(rel));
        QVERIFY2(got.found, rel);
        QCOMPARE(got.mode & S_IFMT, want.mode & S_IFMT);
        const mode_t added = S_ISDIR(want.mode) ? mode_t(dirBits) : 0;
        if (!S_ISLNK(want.mode))
            QCOMPARE(got.mode & 07777, (want.mode | added) & 07777 & ~mode_t(022));
        QCOMPARE(got.mtime, want.mtime);
    }
    QCOMPARE(VyTest::readFile(dest + QStringLiteral("/open/deep/file.txt")), QByteArray(200000, 'd'));
    // The read-only folder was filled before it was made read-only.
    QVERIFY(::chmod(QFile::encodeName(dest + QStringLiteral("/locked")).constData(), 0755) == 0);
}

void TestVypackExtract::singleEntries()
{
    QVERIFY(sh(QStringLiteral("cd src && ln -f run.sh hard && tar --format=gnu -cf ../single.tar run.sh hard link && "
                              "rm hard")));
    VyTar tar(path(QStringLiteral("single.tar")));
    QVERIFY(tar.open(QIODevice::ReadOnly));
    const QString dest = path(QStringLiteral("single"));
    for (const char *name : { "run.sh", "hard", "link" }) {
        const VypackFile *f = tar.directory()->file(QLatin1String(name));
        QVERIFY(f);
        QVERIFY2(f->extractTo(dest), qPrintable(tar.errorString()));
    }
    QCOMPARE(statOf(dest + QStringLiteral("/run.sh")).mtime, utc(Times[0]));
    QCOMPARE(statOf(dest + QStringLiteral("/run.sh")).mode & 0777, mode_t(0755));
    // A hard link alone gets the content of the member it names; a link is a link.
    QCOMPARE(VyTest::readFile(dest + QStringLiteral("/hard")), QByteArray("#!/bin/sh\n"));
    QVERIFY(S_ISLNK(statOf(dest + QStringLiteral("/link")).mode));
    QCOMPARE(QFile::symLinkTarget(dest + QStringLiteral("/link")), dest + QStringLiteral("/run.sh"));
    QCOMPARE(statOf(dest + QStringLiteral("/link")).mtime, utc(Times[2]));
}

void TestVypackExtract::overwrite_data()
{
    QTest::addColumn<int>("policy");
    QTest::addColumn<bool>("ok");
    QTest::addColumn<QByteArray>("after"); // of the existing run.sh
    QTest::addColumn<bool>("otherWritten"); // private.key, which did not exist
    QTest::newRow("replace") << int(VypackExtractOptions::Replace) << true << QByteArray("#!/bin/sh\n") << true;
    QTest::newRow("skip") << int(VypackExtractOptions::Skip) << true << QByteArray("mine\n") << true;
    QTest::newRow("fail") << int(VypackExtractOptions::Fail) << false << QByteArray("mine\n") << false;
}

void TestVypackExtract::overwrite()
{
    QFETCH(int, policy);
    QFETCH(bool, ok);
    QFETCH(QByteArray, after);
    QFETCH(bool, otherWritten);
    if (!QFile::exists(path(QStringLiteral("a.tar"))))
        QVERIFY(sh(QStringLiteral("cd src && tar --format=gnu -cf ../a.tar .")));
    VyTar tar(path(QStringLiteral("a.tar")));
    QVERIFY(tar.open(QIODevice::ReadOnly));
    const QString dest = path(QStringLiteral("over%1").arg(++m_serial));
    QVERIFY(VyTest::writeFile(dest + QStringLiteral("/run.sh"), "mine\n"));
    QVERIFY(QDir().mkpath(dest + QStringLiteral("/open/deep")));
    VypackExtractOptions options;
    options.overwrite = VypackExtractOptions::Overwrite(policy);
    QStringList skipped;
    options.issueHandler = [&](const VypackExtractIssue &issue) {
        QCOMPARE(issue.kind, VypackExtractIssue::Skipped);
        skipped << issue.path;
    };
    QCOMPARE(tar.directory()->extractTo(dest, options), ok);
    QCOMPARE(tar.error(), ok ? VypackError::NoError : VypackError::Exists);
    QCOMPARE(VyTest::readFile(dest + QStringLiteral("/run.sh")), after);
    QCOMPARE(QFile::exists(dest + QStringLiteral("/private.key")), otherWritten);
    QCOMPARE(skipped, policy == VypackExtractOptions::Skip ? QStringList { QStringLiteral("run.sh") } : QStringList());
    // An existing folder is filled under every policy that writes.
    QCOMPARE(QFile::exists(dest + QStringLiteral("/open/deep/file.txt")), otherWritten);
    ::chmod(QFile::encodeName(dest + QStringLiteral("/locked")).constData(), 0755);
}

void TestVypackExtract::relocatedAndRefused()
{
    // Python's tarfile writes what GNU tar will not: a member below "..", a
    // hard link to a member that is not there.
    const QString script
        = QStringLiteral("import io, tarfile\n"
                         "t = tarfile.open('hostile.tar', 'w', format=tarfile.GNU_FORMAT)\n"
                         "def add(name, data=b'', kind=tarfile.REGTYPE, link=''):\n"
                         "    i = tarfile.TarInfo(name); i.type = kind; i.linkname = link; i.size = len(data)\n"
                         "    t.addfile(i, io.BytesIO(data))\n"
                         "add('../escaped.txt', b'up')\n"
                         "add('good.txt', b'good')\n"
                         "add('orphan', kind=tarfile.LNKTYPE, link='not-in-the-archive')\n"
                         "add('planted/victim.txt', b'victim')\n"
                         "add('/abs/stored.txt', b'abs')\n"
                         "t.close()\n");
    QVERIFY(VyTest::writeFile(path(QStringLiteral("hostile.py")), script.toUtf8()));
    if (!VyTest::haveTool(QStringLiteral("python3")) || !sh(QStringLiteral("python3 hostile.py")))
        QSKIP("python3 is missing");
    const QString dest = path(QStringLiteral("hostile"));
    const QString outside = path(QStringLiteral("outside"));
    QVERIFY(QDir().mkpath(outside) && QDir().mkpath(dest));
    // A link left in the destination, leading out of it.
    QVERIFY(QFile::link(outside, dest + QStringLiteral("/planted")));

    VyTar tar(path(QStringLiteral("hostile.tar")));
    QVERIFY(tar.open(QIODevice::ReadOnly));
    QMap<QString, VypackExtractIssue::Kind> issues;
    VypackExtractOptions options;
    options.issueHandler = [&](const VypackExtractIssue &issue) {
        QVERIFY(!issue.reason.isEmpty());
        issues.insert(issue.path, issue.kind);
    };
    QTest::ignoreMessage(QtWarningMsg, QRegularExpression(QStringLiteral("Attempted export into folder")));
    QTest::ignoreMessage(QtWarningMsg, QRegularExpression(QStringLiteral("Refusing to extract through")));
    QTest::ignoreMessage(QtWarningMsg, QRegularExpression(QStringLiteral("Refusing hard link")));
    // Everything else is written; the call says that something was refused.
    QVERIFY(!tar.directory()->extractTo(dest, options));
    QCOMPARE(tar.error(), VypackError::OutsideRoot);
    QCOMPARE(issues.value(QStringLiteral("..")), VypackExtractIssue::Relocated);
    QCOMPARE(issues.value(QStringLiteral("planted"), VypackExtractIssue::Skipped), VypackExtractIssue::Refused);
    QCOMPARE(issues.value(QStringLiteral("orphan"), VypackExtractIssue::Skipped), VypackExtractIssue::Refused);
    QCOMPARE(
        issues.value(QStringLiteral("abs/stored.txt"), VypackExtractIssue::Skipped), VypackExtractIssue::Relocated);
    QCOMPARE(issues.size(), 4);
    QCOMPARE(VyTest::readFile(dest + QStringLiteral("/abs/stored.txt")), QByteArray("abs"));
    QCOMPARE(VyTest::readFile(dest + QStringLiteral("/good.txt")), QByteArray("good"));
    QCOMPARE(VyTest::readFile(dest + QStringLiteral("/escaped.txt")), QByteArray("up"));
    QVERIFY(QDir(outside).entryList(QDir::NoDotAndDotDot | QDir::AllEntries).isEmpty());
    QVERIFY(!QFile::exists(path(QStringLiteral("escaped.txt"))));
}

void TestVypackExtract::filterAndStrip_data()
{
    QTest::addColumn<int>("strip");
    QTest::addColumn<QString>("leaveOut"); // a path of the archive the filter refuses
    QTest::addColumn<QStringList>("expected");
    const QStringList all { "link", "locked", "locked/inside.txt", "open", "open/deep", "open/deep/file.txt",
        "private.key", "run.sh" };
    QTest::newRow("all below src") << 1 << QString() << all;
    QTest::newRow("two folders off") << 2 << QString() << QStringList { "deep", "deep/file.txt", "inside.txt" };
    QTest::newRow("deeper than the tree") << 9 << QString() << QStringList();
    QTest::newRow("a folder left out") << 0 << QStringLiteral("src/open")
                                       << QStringList { "src", "src/link", "src/locked", "src/locked/inside.txt",
                                              "src/private.key", "src/run.sh" };
    QTest::newRow("a file left out, stripped")
        << 1 << QStringLiteral("src/private.key")
        << QStringList { "link", "locked", "locked/inside.txt", "open", "open/deep", "open/deep/file.txt", "run.sh" };
}

// What tar --strip-components and --exclude give: the filter sees the paths
// of the archive, stripped folders merge into the destination, and progress
// counts only what is written.
void TestVypackExtract::filterAndStrip()
{
    QFETCH(int, strip);
    QFETCH(QString, leaveOut);
    QFETCH(QStringList, expected);
    QVERIFY(sh(QStringLiteral("test -f strip.tar || tar -cf strip.tar src")));
    VyTar tar(path(QStringLiteral("strip.tar")));
    QVERIFY(tar.open(QIODevice::ReadOnly));
    qint64 total = -1;
    tar.setProgressHandler([&](const VypackProgress &p) {
        total = p.total;
        return true;
    });
    VypackExtractOptions options;
    options.stripComponents = strip;
    QStringList asked;
    if (!leaveOut.isEmpty())
        options.filter = [&](const QString &entryPath, const VypackEntry &entry) {
            asked << entryPath;
            return entryPath != leaveOut && entry.name() != QLatin1String("never-there");
        };
    const QString dest = path(QStringLiteral("strip-%1").arg(++m_serial));
    QVERIFY2(tar.directory()->extractTo(dest, options), qPrintable(tar.errorString()));
    QStringList got;
    qint64 written = 0;
    QDirIterator it(dest, QDir::AllEntries | QDir::NoDotAndDotDot | QDir::System, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        got << it.next().mid(dest.size() + 1);
        if (it.fileInfo().isFile() && !it.fileInfo().isSymLink())
            written += it.fileInfo().size();
    }
    got.sort();
    QCOMPARE(got, expected);
    if (!leaveOut.isEmpty()) {
        QVERIFY(asked.contains(leaveOut));
        QVERIFY(!asked.contains(leaveOut + QStringLiteral("/deep")));
    }
    if (written > 0)
        QCOMPARE(total, written);
}

void TestVypackExtract::progressAndCancel()
{
    QVERIFY(VyTest::writeFile(path(QStringLiteral("prog/a-big.bin")), QByteArray(1 << 20, 'b')));
    QVERIFY(VyTest::writeFile(path(QStringLiteral("prog/b-small.txt")), "small\n"));
    QVERIFY(sh(QStringLiteral("cd prog && ln -s b-small.txt c-link && tar -czf ../prog.tar.gz a-big.bin b-small.txt "
                              "c-link")));
    VyTar tar(path(QStringLiteral("prog.tar.gz")));
    QVERIFY(tar.open(QIODevice::ReadOnly));
    QList<VypackProgress> seen;
    tar.setProgressHandler([&](const VypackProgress &p) {
        seen << p;
        return true;
    });
    QVERIFY(tar.directory()->extractTo(path(QStringLiteral("prog-out"))));
    const qint64 total = (1 << 20) + 6;
    QSet<QString> entries;
    qint64 last = 0;
    for (const VypackProgress &p : qAsConst(seen)) {
        QCOMPARE(p.total, total);
        QVERIFY(p.done >= last && p.done - last <= 64 * 1024);
        last = p.done;
        entries << p.entry;
    }
    QCOMPARE(last, total);
    QCOMPARE(entries, QSet<QString>({ "a-big.bin", "b-small.txt", "c-link" }));

    // Stopped inside the large file: no half of it stays, nothing after it is written.
    tar.setProgressHandler([](const VypackProgress &p) { return p.done < 300 * 1024; });
    const QString dest = path(QStringLiteral("prog-cancel"));
    QVERIFY(!tar.directory()->copyTo(dest));
    QCOMPARE(tar.error(), VypackError::Cancelled);
    QVERIFY(QDir(dest).entryList(QDir::NoDotAndDotDot | QDir::AllEntries | QDir::System).isEmpty());
}

void TestVypackExtract::streamMatchesTree_data()
{
    QTest::addColumn<QString>("archive");
    QTest::addColumn<int>("strip");
    QTest::addColumn<QString>("leaveOut");
    QTest::addColumn<int>("overwrite");
    QTest::newRow("tar.gz of ./") << "stream.tgz" << 0 << QString() << int(VypackExtractOptions::Replace);
    QTest::newRow("pax, stripped") << "stream.tar" << 1 << QString() << int(VypackExtractOptions::Replace);
    QTest::newRow("a folder left out") << "stream.tar" << 0 << "stream/open" << int(VypackExtractOptions::Replace);
    QTest::newRow("skip what is there") << "stream.tgz" << 0 << QString() << int(VypackExtractOptions::Skip);
}

// Read once from a pipe, the archive lands as the tree's extraction puts it:
// the same names, modes, times, contents, links and hard links.
void TestVypackExtract::streamMatchesTree()
{
    QFETCH(QString, archive);
    QFETCH(int, strip);
    QFETCH(QString, leaveOut);
    QFETCH(int, overwrite);
    QVERIFY(sh(QStringLiteral("test -f stream.tar || { rm -rf stream && cp -a src stream && chmod 755 stream/locked && "
                              "ln stream/run.sh stream/hard.sh && chmod 555 stream/locked && "
                              "tar -czf stream.tgz -C stream . && tar --format=pax -cf stream.tar stream; }")));
    VypackExtractOptions options;
    options.stripComponents = strip;
    options.overwrite = VypackExtractOptions::Overwrite(overwrite);
    if (!leaveOut.isEmpty())
        options.filter = [&](const QString &entryPath, const VypackEntry &) { return entryPath != leaveOut; };
    const QString tree = path(QStringLiteral("tree%1").arg(++m_serial));
    const QString stream = path(QStringLiteral("stream%1").arg(m_serial));
    if (options.overwrite == VypackExtractOptions::Skip) {
        for (const QString &dest : { tree, stream })
            QVERIFY(VyTest::writeFile(dest + QStringLiteral("/run.sh"), "mine\n"));
    }
    // The reader says that it passes over the "./" entry of an archive made from "." (the tree takes it as its root).
    if (archive.endsWith(QLatin1String(".tgz")))
        QTest::ignoreMessage(QtWarningMsg, QRegularExpression(QStringLiteral("without a usable name")));
    const std::unique_ptr<Vypack> whole = Vypack::forFile(path(archive));
    QVERIFY(whole);
    QVERIFY2(whole->directory()->extractTo(tree, options), qPrintable(whole->errorString()));
    VyTest::SequentialDevice pipe(VyTest::readFile(path(archive)));
    pipe.open(QIODevice::ReadOnly);
    VypackReader reader(&pipe);
    QVERIFY2(reader.extractTo(stream, options), qPrintable(reader.errorString()));
    const QStringList want = describeTree(tree);
    QVERIFY(want.size() > 5);
    QCOMPARE(describeTree(stream), want);
    if (options.overwrite == VypackExtractOptions::Skip)
        QCOMPARE(VyTest::readFile(stream + QStringLiteral("/run.sh")), QByteArray("mine\n"));
    else if (strip == 0 && leaveOut.isEmpty() && archive.endsWith(QLatin1String(".tgz")))
        QCOMPARE(statOf(stream + QStringLiteral("/hard.sh")).inode, statOf(stream + QStringLiteral("/run.sh")).inode);
    for (const QString &dest : { tree, stream })
        QVERIFY(sh(QStringLiteral("chmod -R u+w '%1'").arg(dest)));
}

// What the tree refuses or relocates, the stream does too, and nothing is
// written outside.
void TestVypackExtract::streamRefusesAsTheTreeDoes()
{
    if (!QFile::exists(path(QStringLiteral("hostile.tar"))))
        QSKIP("needs the archive of relocatedAndRefused");
    const QString dest = path(QStringLiteral("hostile-stream"));
    const QString outside = path(QStringLiteral("outside"));
    QVERIFY(QDir().mkpath(dest));
    QVERIFY(QFile::link(outside, dest + QStringLiteral("/planted")));
    QFile file(path(QStringLiteral("hostile.tar")));
    QVERIFY(file.open(QIODevice::ReadOnly));
    VypackReader reader(&file);
    QMap<VypackExtractIssue::Kind, QStringList> issues;
    VypackExtractOptions options;
    options.issueHandler = [&](const VypackExtractIssue &issue) { issues[issue.kind] << issue.path; };
    QTest::ignoreMessage(QtWarningMsg, QRegularExpression(QStringLiteral("Refusing to extract through")));
    QTest::ignoreMessage(QtWarningMsg, QRegularExpression(QStringLiteral("Refusing hard link")));
    QVERIFY(!reader.extractTo(dest, options));
    QCOMPARE(reader.error(), VypackError::OutsideRoot);
    QCOMPARE(issues.value(VypackExtractIssue::Relocated), QStringList { ".." });
    QCOMPARE(issues.value(VypackExtractIssue::Refused), (QStringList { "planted/victim.txt", "orphan" }));
    QCOMPARE(VyTest::readFile(dest + QStringLiteral("/good.txt")), QByteArray("good"));
    QCOMPARE(VyTest::readFile(dest + QStringLiteral("/escaped.txt")), QByteArray("up"));
    QVERIFY(QDir(outside).entryList(QDir::NoDotAndDotDot | QDir::AllEntries).isEmpty());
}

// A cancel inside a file removes it; what came before stays whole.
void TestVypackExtract::streamCancel()
{
    QVERIFY(VyTest::writeFile(path(QStringLiteral("cancel/a-small.txt")), "small\n"));
    QVERIFY(VyTest::writeFile(path(QStringLiteral("cancel/b-big.bin")), QByteArray(4 << 20, 'b')));
    QVERIFY(sh(QStringLiteral("tar -czf cancel.tgz -C cancel a-small.txt b-big.bin")));
    VyTest::SequentialDevice pipe(VyTest::readFile(path(QStringLiteral("cancel.tgz"))));
    pipe.open(QIODevice::ReadOnly);
    VypackReader reader(&pipe);
    bool inBig = false;
    reader.setProgressHandler([&](const VypackProgress &p) {
        inBig = inBig || p.entry == QLatin1String("b-big.bin");
        return !inBig || p.done < 2000;
    });
    const QString dest = path(QStringLiteral("cancel-out"));
    QVERIFY(!reader.extractTo(dest));
    QCOMPARE(reader.error(), VypackError::Cancelled);
    QCOMPARE(VyTest::readFile(dest + QStringLiteral("/a-small.txt")), QByteArray("small\n"));
    QVERIFY(!QFile::exists(dest + QStringLiteral("/b-big.bin")));
}

void TestVypackExtract::owners()
{
    if (::geteuid() != 0)
        QSKIP("restoring owners needs root");
    QVERIFY(VyTest::writeFile(path(QStringLiteral("own/setuid")), "x"));
    // "nobody" exists here (65534); "nosuchuser" does not, so its stored id is taken.
    QVERIFY(sh(QStringLiteral(
        "cd own && chmod 4755 setuid && tar --format=gnu --owner=nobody:4321 --group=nogroup:8765 -cf ../byname.tar "
        "setuid && tar --format=gnu --owner=nosuchuser:4321 --group=nosuchgroup:8765 -cf ../unknown.tar setuid")));
    struct Case
    {
        const char *archive;
        bool numeric;
        uid_t uid;
        gid_t gid;
    };
    const Case cases[] = { { "byname.tar", false, 65534, 65534 }, { "byname.tar", true, 4321, 8765 },
        { "unknown.tar", false, 4321, 8765 } };
    for (const Case &c : cases) {
        VyTar tar(path(QLatin1String(c.archive)));
        QVERIFY(tar.open(QIODevice::ReadOnly));
        const QString dest = path(QStringLiteral("own%1").arg(++m_serial));
        VypackExtractOptions options;
        options.restoreOwners = true;
        options.numericOwners = c.numeric;
        QVERIFY(tar.directory()->extractTo(dest, options));
        const Stat s = statOf(dest + QStringLiteral("/setuid"));
        QCOMPARE(s.uid, c.uid);
        QCOMPARE(s.gid, c.gid);
        // Exactly the archive's bits, set-user-id included, as tar -p.
        QCOMPARE(s.mode & 07777, mode_t(04755));
        // Without the option: the extracting user's, no set-id bit.
        const QString plain = dest + QStringLiteral("-plain");
        QVERIFY(tar.directory()->extractTo(plain));
        QCOMPARE(statOf(plain + QStringLiteral("/setuid")).uid, ::geteuid());
        QCOMPARE(statOf(plain + QStringLiteral("/setuid")).mode & 07777, mode_t(0755));
    }
}

void TestVypackExtract::unreadableMembersSayWhy()
{
    // An encrypted member (Info-ZIP's traditional encryption).
    QVERIFY(VyTest::writeFile(path(QStringLiteral("enc/secret.txt")), "top secret\n"));
    if (!VyTest::haveTool(QStringLiteral("zip"))
        || !sh(QStringLiteral("cd enc && zip -q -P pass ../enc.zip secret.txt")))
        QSKIP("zip is missing");
    VyZip zip(path(QStringLiteral("enc.zip")));
    QVERIFY(zip.open(QIODevice::ReadOnly));
    const VypackFile *f = zip.directory()->file(QStringLiteral("secret.txt"));
    QVERIFY(f && f->isEncrypted());
    QVERIFY(!zip.directory()->copyTo(path(QStringLiteral("enc-out"))));
    QCOMPARE(zip.error(), VypackError::Encrypted);
    QVERIFY2(zip.errorString().contains(QLatin1String("secret.txt")), qPrintable(zip.errorString()));
    QVERIFY(!QFile::exists(path(QStringLiteral("enc-out/secret.txt"))));
    // Onto a destination that is a file.
    QVERIFY(VyTest::writeFile(path(QStringLiteral("a-file")), "x"));
    VyTar tar(path(QStringLiteral("a.tar")));
    if (!QFile::exists(tar.fileName()))
        QVERIFY(sh(QStringLiteral("cd src && tar --format=gnu -cf ../a.tar .")));
    QVERIFY(tar.open(QIODevice::ReadOnly));
    QVERIFY(!tar.directory()->extractTo(path(QStringLiteral("a-file"))));
    QVERIFY(tar.error() != VypackError::NoError && tar.error() != VypackError::Unspecified);
}

QTEST_GUILESS_MAIN(TestVypackExtract)
#include "tst_vypackextract.moc"
