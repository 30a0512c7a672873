// Changing tar archives: members removed, renamed and replaced in every kind
// of update (in place, through a copy, compressed, on a caller's device),
// checked with GNU tar; hard links kept whole; the rewrite taken back when it
// fails; the owner ids of written members; progress and levels at close.

#include "vytar.h"
#include "vytartestutil.h"
#include "vytestutil.h"

#include <QBuffer>
#include <QRandomGenerator>
#include <QTemporaryDir>
#include <QTest>

#include <memory>
#include <unistd.h>

using namespace VyTest;

namespace {

// How the archive is opened for the update.
enum class Kind { InPlace, ThroughCopy, Gzip, CallersFile, CallersBuffer };

// What GNU tar lists, one path a line (directories with their '/').
QStringList gnuList(const QString &file)
{
    // Runs tar directly, without a shell, so the path needs no quoting here.
    const RunResult r = run(QStringLiteral("tar"), { QStringLiteral("-tf"), file });
    QStringList lines = QString::fromLocal8Bit(r.out).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    // Sorted, so callers compare the set of members and not their order in the archive; duplicates
    // stay, and a member listed twice shows up as an extra line.
    lines.sort();
    // A failing tar gives a one-line list holding its error text, so a comparison in the caller
    // fails and prints the reason.
    return r.exitCode == 0 ? lines : QStringList { QStringLiteral("tar failed: ") + QString::fromLocal8Bit(r.err) };
}

// What tar -O prints for one member. The exit code is dropped, so an unreadable archive can look
// like an empty member; callers compare with known bytes or check for emptiness. Members sharing
// the name are printed one after the other, which writeOnlySessions() relies on.
QByteArray gnuContent(const QString &file, const QString &member)
{
    return run(QStringLiteral("tar"), { QStringLiteral("-xOf"), file, member }).out;
}

} // namespace

// The tests share one source tree, made once by initTestCase(), and work on archives inside one
// temporary folder. Most make an archive, change it in a VyTar session, close that, and let GNU
// tar judge the file on disk, so that an error shared by VyTar's reader and writer cannot hide.
class TestVyTarUpdate : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void changes_data();
    void changes();
    void hardLinksKeepTheirContent_data();
    void hardLinksKeepTheirContent();
    void renameKeepsWhatHeadersHold_data();
    void renameKeepsWhatHeadersHold();
    void renameKeepsAnOldSparseMap();
    void failedRewriteIsTakenBack_data();
    void failedRewriteIsTakenBack();
    void writeOnlySessions();
    void ownerIds();
    void writeBackProgress();
    void cancelInsideAMember();
    void compressionLevel();

private:
    QString tmp(const QString &name) const { return m_dir.path() + QLatin1Char('/') + name; }
    // A fresh archive @p name made by GNU tar from the folder "t" (%1: the archive).
    QString make(const QString &name, const QString &command = QStringLiteral("tar -cf %1 t"));

    QTemporaryDir m_dir;
    // The folder that holds "t"; make() runs its commands here, so anything a command creates
    // stays for the tests after it.
    QString m_src;
};

void TestVyTarUpdate::initTestCase()
{
    QVERIFY(m_dir.isValid());
    // A skip in initTestCase() skips the whole test class, so no test below has to look for tar
    // again.
    if (!haveTool(QStringLiteral("tar")))
        QSKIP("GNU tar is not installed");
    m_src = tmp(QStringLiteral("src"));
    // With set -e the first failing command ends the script and its exit code reaches the check
    // below. big.bin is random so that it stays at about 100000 bytes even in a compressed
    // archive.
    const RunResult r = sh(QStringLiteral("set -e; mkdir -p '%1/t/dir/sub' '%1/t/keep'; cd '%1'; echo top > t/top.txt; "
                                          "echo inner > t/dir/inner.txt; echo deep > t/dir/sub/deep.txt; "
                                          "echo kept > t/keep/kept.txt; head -c 100000 /dev/urandom > t/big.bin")
                               .arg(m_src));
    QVERIFY2(r.exitCode == 0, r.err.constData());
}

// Rows of one test reuse the same archive name, hence the removal first. The command sees the path
// already in single quotes. A failing command only warns: the path is returned all the same, and
// the caller's own checks on the archive fail.
QString TestVyTarUpdate::make(const QString &name, const QString &command)
{
    const QString file = tmp(name);
    QFile::remove(file);
    const RunResult r = sh(command.arg(QLatin1Char('\'') + file + QLatin1Char('\'')), m_src);
    if (r.exitCode != 0)
        qWarning() << r.err;
    return file;
}

void TestVyTarUpdate::changes_data()
{
    // The enum travels as an int, cast back in the test, so Kind needs no metatype declaration.
    QTest::addColumn<int>("kind");
    QTest::newRow("plain, in place") << int(Kind::InPlace);
    QTest::newRow("plain, through a copy") << int(Kind::ThroughCopy);
    QTest::newRow("tar.gz") << int(Kind::Gzip);
    QTest::newRow("a caller's file") << int(Kind::CallersFile);
    QTest::newRow("a caller's buffer") << int(Kind::CallersBuffer);
}

void TestVyTarUpdate::changes()
{
    // One session of every change; GNU tar then lists each member once,
    // under its new name, with its data.
    QFETCH(int, kind);
    const Kind k = Kind(kind);
    // The in-place and through-a-copy rows start from the same plain archive; they differ only in
    // the type given to the constructor below.
    const QString file = k == Kind::Gzip ? make(QStringLiteral("changes.tar.gz"), QStringLiteral("tar -czf %1 t"))
                                         : make(QStringLiteral("changes.tar"));
    // Both devices are declared ahead of tar, so they are destroyed after it and the archive never
    // holds a dangling device. Only the row that needs one opens it.
    QFile callersFile(file);
    QBuffer callersBuffer;
    std::unique_ptr<VyTar> tar;
    if (k == Kind::CallersFile) {
        QVERIFY(callersFile.open(QIODevice::ReadWrite));
        tar = std::make_unique<VyTar>(&callersFile);
    } else if (k == Kind::CallersBuffer) {
        // The buffer gets a copy of the archive; the file on disk stays old until the buffer is
        // written over it after the close.
        callersBuffer.setData(readFile(file));
        QVERIFY(callersBuffer.open(QIODevice::ReadWrite));
        tar = std::make_unique<VyTar>(&callersBuffer);
    } else {
        // Only the in-place row names the type; the others pass an empty string.
        tar = std::make_unique<VyTar>(file, k == Kind::InPlace ? QStringLiteral("application/x-tar") : QString());
    }
    QVERIFY(tar->open(QIODevice::ReadWrite));
    // The last component alone is 120 characters. A tar header's name field holds 100, and the
    // prefix field can only take whole leading folders, so this name needs an extra header or
    // record.
    const QString longName = QStringLiteral("t/renamed/") + QString(120, QLatin1Char('n'));
    QVERIFY(tar->remove(QStringLiteral("t/top.txt")));
    // Removing a folder takes its contents along: t/dir/sub/deep.txt must be gone from the final
    // list as well.
    QVERIFY(tar->remove(QStringLiteral("t/dir/sub")));
    QVERIFY(tar->rename(QStringLiteral("t/dir/inner.txt"), longName));
    // Renaming a folder renames what is below it: t/keep/kept.txt is expected later as
    // t/moved/kept.txt.
    QVERIFY(tar->rename(QStringLiteral("t/keep"), QStringLiteral("t/moved")));
    QVERIFY(tar->writeFile(QStringLiteral("t/big.bin"), "replaced"));
    // Writing a folder that exists must replace its header and keep its children. The mode is
    // octal, 040000 for a directory plus 0700 for its permissions.
    QVERIFY(tar->writeDir(QStringLiteral("t/moved"), QString(), QString(), 040700));
    // Added and removed within one session, so the closed archive must show no trace of it.
    QVERIFY(tar->writeFile(QStringLiteral("t/gone-again"), "x"));
    QVERIFY(tar->remove(QStringLiteral("t/gone-again")));
    // The tree shows it all before the close.
    QVERIFY(!tar->directory()->entry(QStringLiteral("t/top.txt")));
    // "replaced" has 8 bytes, against the 100000 of the packed file.
    QCOMPARE(tar->directory()->file(QStringLiteral("t/big.bin"))->size(), qint64(8));
    QVERIFY(tar->directory()->file(longName));
    QVERIFY(tar->close());
    if (k == Kind::CallersBuffer)
        QVERIFY(writeFile(file, callersBuffer.data()));
    callersFile.close();

    const QStringList expected
        = { "t/", "t/big.bin", "t/dir/", "t/moved/", "t/moved/kept.txt", "t/renamed/", longName };
    QStringList listed = gnuList(file);
    // GNU tar lists what the archive holds: no directory header for t/renamed.
    QStringList want = expected;
    want.removeAll(QStringLiteral("t/renamed/"));
    want.sort();
    QCOMPARE(listed, want);
    QCOMPARE(gnuContent(file, longName), QByteArray("inner\n"));
    QCOMPARE(gnuContent(file, QStringLiteral("t/big.bin")), QByteArray("replaced"));
    QCOMPARE(gnuContent(file, QStringLiteral("t/moved/kept.txt")), QByteArray("kept\n"));
    // Without --no-recursion tar would list kept.txt too. The mode drwx------ is 0700, which
    // proves that the header from writeDir() is the one left.
    const RunResult verbose = run(QStringLiteral("tar"),
        { QStringLiteral("--no-recursion"), QStringLiteral("-tvf"), file, QStringLiteral("t/moved/") });
    QVERIFY2(verbose.out.startsWith("drwx------"), verbose.out.constData());

    VyTar again(file);
    QVERIFY(again.open(QIODevice::ReadOnly));
    QCOMPARE(again.directory()->file(longName)->data(), QByteArray("inner\n"));
    QVERIFY(!again.directory()->entry(QStringLiteral("t/dir/sub")));
}

void TestVyTarUpdate::hardLinksKeepTheirContent_data()
{
    QTest::addColumn<QString>("change");
    QTest::newRow("target removed") << "remove";
    QTest::newRow("target replaced") << "replace";
    QTest::newRow("target renamed") << "rename";
    QTest::newRow("target and first link removed") << "remove two";
}

void TestVyTarUpdate::hardLinksKeepTheirContent()
{
    // A hard link carries no data: the member it names does. That member
    // going must not take the link's content with it.
    QFETCH(QString, change);
    // The folder is wiped and built anew for each row, since every row changes links.tar. The
    // three names share one inode, so tar stores the 7 bytes of "shared\n" once and the other two
    // names as links.
    const QString src = tmp(QStringLiteral("links"));
    const RunResult r
        = sh(QStringLiteral("set -e; rm -rf '%1'; mkdir -p '%1/h'; cd '%1'; echo shared > h/a; ln h/a h/b; "
                            "ln h/a h/c; tar -cf links.tar h")
                 .arg(src));
    QVERIFY2(r.exitCode == 0, r.err.constData());
    const QString file = src + QStringLiteral("/links.tar");
    {
        // The scope ends the session and destroys the archive object before GNU tar opens the
        // file.
        VyTar tar(file);
        QVERIFY(tar.open(QIODevice::ReadWrite));
        if (change == QLatin1String("remove")) {
            QVERIFY(tar.remove(QStringLiteral("h/a")));
        } else if (change == QLatin1String("replace")) {
            QVERIFY(tar.writeFile(QStringLiteral("h/a"), "new\n"));
        } else if (change == QLatin1String("rename")) {
            QVERIFY(tar.rename(QStringLiteral("h/a"), QStringLiteral("h/z")));
        } else {
            // Two of the three names go, one after the other, so h/c has to end up with the data
            // by itself.
            QVERIFY(tar.remove(QStringLiteral("h/a")));
            QVERIFY(tar.remove(QStringLiteral("h/b")));
        }
        QVERIFY(tar.close());
    }
    const QString out = src + QStringLiteral("/out");
    QVERIFY(QDir().mkpath(out));
    // Extracted, not just listed: tar fails on a link whose target is not there, and the exit code
    // tells.
    const RunResult x = run(QStringLiteral("tar"), { QStringLiteral("-xf"), file, QStringLiteral("-C"), out });
    QVERIFY2(x.exitCode == 0, x.err.constData());
    const bool removedTwo = change == QLatin1String("remove two");
    if (!removedTwo)
        QCOMPARE(readFile(out + QStringLiteral("/h/b")), QByteArray("shared\n"));
    QCOMPARE(readFile(out + QStringLiteral("/h/c")), QByteArray("shared\n"));
    if (change == QLatin1String("replace"))
        QCOMPARE(readFile(out + QStringLiteral("/h/a")), QByteArray("new\n"));
    if (change == QLatin1String("rename"))
        QCOMPARE(readFile(out + QStringLiteral("/h/z")), QByteArray("shared\n"));
    // h/a may exist only where it was written again; in the other three rows it was removed or
    // renamed, and must not come back through a link.
    QCOMPARE(QFile::exists(out + QStringLiteral("/h/a")), change == QLatin1String("replace"));
}

void TestVyTarUpdate::renameKeepsWhatHeadersHold_data()
{
    QTest::addColumn<QString>("command");
    QTest::addColumn<QString>("from");
    QTest::newRow("pax path") << "tar --format=pax -cf %1 t"
                              << "t/big.bin";
    // The path is 3 + 110 + 2 = 115 characters, over the 100 of the name field, so the pax archive
    // has to carry it in a record.
    QTest::newRow("pax, long name") << "mkdir -p t2/" + QString(110, QLatin1Char('d')) + " && echo x > t2/"
            + QString(110, QLatin1Char('d')) + "/f && tar --format=pax -cf %1 t2"
                                    << "t2/" + QString(110, QLatin1Char('d')) + "/f";
    QTest::newRow("gnu long name") << "mkdir -p t3/" + QString(110, QLatin1Char('e')) + " && echo x > t3/"
            + QString(110, QLatin1Char('e')) + "/f && tar --format=gnu -cf %1 t3"
                                   << "t3/" + QString(110, QLatin1Char('e')) + "/f";
    // The path has 3 + 90 + 1 + 60 = 154 characters. ustar splits it at a slash: 93 go to the
    // prefix field, 60 to the name field.
    QTest::newRow("ustar prefix") << "mkdir -p t4/" + QString(90, QLatin1Char('p')) + " && echo x > t4/"
            + QString(90, QLatin1Char('p')) + "/" + QString(60, QLatin1Char('f')) + " && tar --format=ustar -cf %1 t4"
                                  << "t4/" + QString(90, QLatin1Char('p')) + "/" + QString(60, QLatin1Char('f'));
    // A 2 MiB hole followed by 4 bytes. truncate sets the size exactly, so a repeated run gives
    // the same file. It leaves t/holes in the shared tree, and later archives of "t" contain it;
    // changes() expects an exact list of members and so has to run before this row, which the
    // order of the slots ensures.
    QTest::newRow("pax sparse 1.0") << "truncate -s 2M t/holes && printf data >> t/holes && tar --format=pax "
                                       "--sparse --sparse-version=1.0 -cf %1 t/holes"
                                    << "t/holes";
}

void TestVyTarUpdate::renameKeepsWhatHeadersHold()
{
    // Renaming rewrites the name where GNU tar reads it from (a pax record,
    // a long link, the prefix and name fields) and leaves the rest alone:
    // the data, a sparse map, the owner, the time.
    QFETCH(QString, command);
    QFETCH(QString, from);
    const QString file = make(QStringLiteral("rename.tar"), command);
    const QString before
        = QString::fromLocal8Bit(run(QStringLiteral("tar"), { QStringLiteral("-tvf"), file, from }).out);
    const QByteArray content = gnuContent(file, from);
    // gnuContent() returns nothing when tar fails, and two empty results would compare equal
    // further down.
    QVERIFY(!content.isEmpty());
    // The last component is 130 characters, too long for any split between prefix and name, so
    // even the ustar archive needs another way to hold the new name.
    const QString to = QStringLiteral("elsewhere/") + QString(130, QLatin1Char('r'));
    {
        VyTar tar(file);
        QVERIFY(tar.open(QIODevice::ReadWrite));
        QVERIFY(tar.rename(from, to));
        QVERIFY(tar.close());
    }
    QCOMPARE(gnuContent(file, to), content);
    const QString after = QString::fromLocal8Bit(run(QStringLiteral("tar"), { QStringLiteral("-tvf"), file, to }).out);
    // Compares the listing up to the name: mode, owner, size and time. The new name differs, so it
    // is cut off on both sides.
    QCOMPARE(
        after.left(after.indexOf(QLatin1String(" elsewhere/"))), before.left(before.indexOf(QLatin1Char(' ') + from)));
    VyTar again(file);
    QVERIFY(again.open(QIODevice::ReadOnly));
    QVERIFY(!again.directory()->entry(from));
    QCOMPARE(again.directory()->file(to)->data(), content);
}

void TestVyTarUpdate::renameKeepsAnOldSparseMap()
{
    // An old GNU sparse header keeps its map where POSIX headers continue
    // the name; with the POSIX magic put on it (as some writers do), a
    // rename cleared that field as a prefix and the archive no longer read.
    const QString file = make(QStringLiteral("oldsparse.tar"),
        QStringLiteral("mkdir -p t5 && truncate -s 2M t5/holes && printf data >> t5/holes && "
                       "tar --format=gnu --sparse -cf %1 t5/holes"));
    QByteArray bytes = readFile(file);
    // The size check comes first, as it also covers the offsets used below. Type 'S' at 156
    // confirms that tar wrote an old GNU sparse header, without which the test would prove
    // nothing.
    QVERIFY(bytes.size() > 512 && bytes.at(156) == 'S');
    // Magic and version, 8 bytes from offset 257: "ustar", a zero byte, "00". The literal is in
    // two pieces because "\000" in one piece would be read as a single octal escape, leaving the
    // string too short for the copy.
    memcpy(bytes.data() + 257,
        "ustar\0"
        "00",
        8);
    // The header checksum covers the magic, so it has to be computed again after the change.
    setChecksum(bytes.data());
    QVERIFY(writeFile(file, bytes));
    QByteArray content;
    {
        VyTar tar(file);
        QVERIFY2(tar.open(QIODevice::ReadWrite), qPrintable(tar.errorString()));
        content = tar.directory()->file(QStringLiteral("t5/holes"))->data();
        // The hole plus "data", 2097156 bytes. This shows that the altered header still reads as
        // sparse before the rename, so the last comparison has a sound reference.
        QCOMPARE(content.size(), 2 * 1024 * 1024 + 4);
        QVERIFY(tar.rename(QStringLiteral("t5/holes"), QStringLiteral("t5/renamed")));
        QVERIFY(tar.close());
    }
    VyTar again(file);
    QVERIFY2(again.open(QIODevice::ReadOnly), qPrintable(again.errorString()));
    const VypackFile *renamed = again.directory()->file(QStringLiteral("t5/renamed"));
    QVERIFY(renamed);
    QCOMPARE(renamed->data(), content);
}

void TestVyTarUpdate::failedRewriteIsTakenBack_data()
{
    QTest::addColumn<int>("kind");
    QTest::newRow("plain, in place") << int(Kind::InPlace);
    QTest::newRow("tar.gz") << int(Kind::Gzip);
    QTest::newRow("a caller's file") << int(Kind::CallersFile);
}

void TestVyTarUpdate::failedRewriteIsTakenBack()
{
    // A rewrite that cannot be written (a file size limit, as a full disk)
    // fails the close and leaves the archive as it was.
    QFETCH(int, kind);
    const Kind k = Kind(kind);
    const QString file = tmp(k == Kind::Gzip ? QStringLiteral("full.tar.gz") : QStringLiteral("full.tar"));
    QFile::remove(file);
    // Incompressible, so that a compressed rewrite meets the limit too.
    QByteArray big(300000, Qt::Uninitialized);
    // 300000 divides by 4, so the 75000 words fill the array and no byte stays uninitialized. The
    // fixed seed gives the same data in every run.
    QRandomGenerator(11).fillRange(reinterpret_cast<quint32 *>(big.data()), big.size() / 4);
    {
        VyTar writer(file);
        QVERIFY(writer.open(QIODevice::WriteOnly));
        QVERIFY(writer.writeFile(QStringLiteral("first"), "1"));
        QVERIFY(writer.writeFile(QStringLiteral("big"), big));
        QVERIFY(writer.close());
    }
    const QByteArray before = readFile(file);
    // Declared before tar, so that it outlives the archive that uses it.
    QFile callers(file);
    std::unique_ptr<VyTar> tar;
    if (k == Kind::CallersFile) {
        QVERIFY(callers.open(QIODevice::ReadWrite));
        tar = std::make_unique<VyTar>(&callers);
    } else {
        tar = std::make_unique<VyTar>(file, k == Kind::InPlace ? QStringLiteral("application/x-tar") : QString());
    }
    QVERIFY(tar->open(QIODevice::ReadWrite));
    // "first" lies ahead of the 300000 bytes of "big", so closing the gap means writing far past
    // the limit set below.
    QVERIFY(tar->remove(QStringLiteral("first")));

    // Set only now: building the archive above needs more than 65536 bytes, and the close alone is
    // meant to meet the limit.
    FileSizeLimit limit(65536);
    QVERIFY(limit.active());
    // Kept in a variable, since a failing check returns at once; this way the limit is lifted and
    // the file closed before anything is judged.
    const bool closed = tar->close();
    limit.lift();
    callers.close();
    QVERIFY(!closed);
    QCOMPARE(tar->error(), VypackError::WriteFailed);
    QVERIFY(readFile(file) == before);
}

void TestVyTarUpdate::writeOnlySessions()
{
    // Written members are in the tree at once; a name written again
    // replaces the first for every reader; a stream that is only written
    // cannot take members out again.
    const QString file = tmp(QStringLiteral("writeonly.tar.gz"));
    VyTar tar(file);
    QVERIFY(tar.open(QIODevice::WriteOnly));
    QVERIFY(tar.writeFile(QStringLiteral("a"), "first"));
    QVERIFY(tar.writeFile(QStringLiteral("a"), "second"));
    // The two contents differ in length, 5 and 6 bytes, so the size tells which one the tree
    // shows.
    QCOMPARE(tar.directory()->file(QStringLiteral("a"))->size(), qint64(6));
    QVERIFY(!tar.remove(QStringLiteral("a")));
    QCOMPARE(tar.error(), VypackError::UnsupportedMethod);
    QVERIFY(!tar.rename(QStringLiteral("a"), QStringLiteral("b")));
    QCOMPARE(tar.error(), VypackError::UnsupportedMethod);
    // The refused changes do not spoil the session: the close still succeeds.
    QVERIFY(tar.close());
    // Both members are in the stream, and tar prints them in turn. VyTar, reading the archive back
    // below, gives the later one.
    QCOMPARE(gnuContent(file, QStringLiteral("a")), QByteArray("firstsecond"));
    VyTar back(file);
    QVERIFY(back.open(QIODevice::ReadOnly));
    QCOMPARE(back.directory()->file(QStringLiteral("a"))->data(), QByteArray("second"));
}

void TestVyTarUpdate::ownerIds()
{
    // Members from local files carry the files' own ids, beyond what six
    // octal digits hold too (GNU tar's base 256); members from memory the
    // writing process's.
    const QString dir = tmp(QStringLiteral("owners"));
    // Only root may give files to other owners. Other users still run the writing part and the
    // check of the member from memory.
    const bool root = getuid() == 0;
    // chown -h changes the link itself; without it the ids of d/small would change instead.
    // 3000000 is above 2097151, the most that seven octal digits hold.
    const RunResult r = sh(QStringLiteral("set -e; mkdir -p '%1/d'; cd '%1'; echo a > d/small; echo b > d/large; "
                                          "ln -s small d/link; if [ %2 = 1 ]; then chown 1234:5678 d/small; chown -h "
                                          "4321:8765 d/link; chown 3000000:3000001 d/large; chown 77:88 d; fi")
                               .arg(dir, root ? QStringLiteral("1") : QStringLiteral("0")));
    QVERIFY2(r.exitCode == 0, r.err.constData());
    const QString file = tmp(QStringLiteral("owners.tar"));
    {
        VyTar tar(file);
        QVERIFY(tar.open(QIODevice::WriteOnly));
        QVERIFY(tar.writeDir(QStringLiteral("d"), QString(), QString(), 040755));
        QVERIFY(tar.addLocalDirectory(dir + QStringLiteral("/d"), QStringLiteral("d")));
        // A folder passed as a file must be refused, and the refusal must not stop the session:
        // the next write and the close succeed.
        QVERIFY(tar.addLocalFile(dir + QStringLiteral("/d"), QStringLiteral("dir-again")) == false);
        QVERIFY(tar.writeFile(QStringLiteral("memory"), "m"));
        QVERIFY(tar.close());
    }
    // Numeric ids, because tar would print names wherever the machine knows a user with that id.
    const RunResult listed
        = run(QStringLiteral("tar"), { QStringLiteral("--numeric-owner"), QStringLiteral("-tvf"), file });
    QVERIFY2(listed.exitCode == 0, listed.err.constData());
    const QString text = QString::fromLocal8Bit(listed.out);
    // Finds the first line with the member's name after a space and returns its second column, so
    // "-rw-r--r-- 1234/5678 2 ..." gives "1234/5678". Empty sections are skipped because tar pads
    // its columns with spaces. An unlisted member gives an empty string.
    const auto idsOf = [&](const QString &member) {
        for (const QString &line : text.split(QLatin1Char('\n'))) {
            if (line.contains(QLatin1Char(' ') + member))
                return line.section(QLatin1Char(' '), 1, 1, QString::SectionSkipEmpty);
        }
        return QString();
    };
    const QString mine = QStringLiteral("%1/%2").arg(getuid()).arg(getgid());
    QCOMPARE(idsOf(QStringLiteral("memory")), mine);
    // Checks that hold for every user have to stand above this line, as the skip leaves the
    // function.
    if (!root)
        QSKIP("Files of other owners need root");
    QCOMPARE(idsOf(QStringLiteral("d/small")), QStringLiteral("1234/5678"));
    QCOMPARE(idsOf(QStringLiteral("d/large")), QStringLiteral("3000000/3000001"));
    // Either the link's own ids or those of the file it points to are accepted.
    QVERIFY2(idsOf(QStringLiteral("d/link")).startsWith(QStringLiteral("4321/8765"))
            || idsOf(QStringLiteral("d/link")).startsWith(QStringLiteral("1234/5678")),
        qPrintable(text));
    VyTar back(file);
    QVERIFY(back.open(QIODevice::ReadOnly));
    QCOMPARE(back.directory()->entry(QStringLiteral("d/large"))->userId(), qint64(3000000));
    QCOMPARE(back.directory()->entry(QStringLiteral("d/large"))->groupId(), qint64(3000001));
}

void TestVyTarUpdate::writeBackProgress()
{
    // Writing a compressed archive back reports the copy's bytes up to its
    // whole size; a cancel there leaves the archive as it was.
    const QString file = make(QStringLiteral("progress.tar.gz"), QStringLiteral("tar -czf %1 t"));
    const QByteArray before = readFile(file);
    // The cancelled run comes first because it must leave the file untouched; the second run then
    // starts from the same archive and changes it.
    for (const bool cancel : { true, false }) {
        VyTar tar(file);
        QVERIFY(tar.open(QIODevice::ReadWrite));
        QVERIFY(tar.writeFile(QStringLiteral("added"), QByteArray(300000, 'a')));
        QVector<VypackProgress> seen;
        // Installed after writeFile(), so that the list holds only what close() reports. Returning
        // false asks for the cancel, here at the very first report.
        tar.setProgressHandler([&](const VypackProgress &p) {
            seen.append(p);
            return !cancel;
        });
        QCOMPARE(tar.close(), !cancel);
        QVERIFY(!seen.isEmpty());
        if (cancel) {
            QCOMPARE(tar.error(), VypackError::Cancelled);
            QVERIFY(readFile(file) == before);
            continue;
        }
        QVERIFY(seen.size() >= 3);
        QCOMPARE(seen.last().done, seen.last().total);
        // big.bin and "added" make 400000 bytes before any header. The run of equal bytes would
        // compress to very little, so the total has to count uncompressed bytes.
        QVERIFY(seen.last().total > 400000);
        // Progress never goes back and moves by at most 262144 bytes between two reports, which
        // bounds how long a cancel can wait.
        for (int i = 1; i < seen.size(); ++i)
            QVERIFY(seen.at(i).done >= seen.at(i - 1).done && seen.at(i).done - seen.at(i - 1).done <= 256 * 1024);
    }
    QCOMPARE(gnuContent(file, QStringLiteral("added")).size(), 300000);
}

void TestVyTarUpdate::cancelInsideAMember()
{
    // A cancel while a member's data is written fails the session: nothing
    // takes the archive's name, and the member begun is freed with the
    // archive (the sanitizer build tells a leak).
    for (const char *name : { "cancel.tar", "cancel.tar.xz" }) {
        const QString file = tmp(QLatin1String(name));
        {
            VyTar tar(file);
            QVERIFY(tar.open(QIODevice::WriteOnly));
            // Lets the session run until 100000 bytes are reported, so the cancel comes with the
            // member begun and not finished.
            tar.setProgressHandler([](const VypackProgress &p) { return p.done < 100000; });
            const QByteArray data(1 << 20, 'c');
            QVERIFY(tar.prepareWriting(QStringLiteral("big"), QString(), QString(), data.size()));
            bool failed = false;
            // 1048576 is 16 times 65536, so the fixed block length never reads past the data. The
            // loop stops at the first refused block.
            for (int at = 0; at < data.size() && !failed; at += 65536)
                failed = !tar.writeData(data.constData() + at, 65536);
            QVERIFY(failed);
            QCOMPARE(tar.error(), VypackError::Cancelled);
            // The result is not checked, as the session has already failed. What counts is that no
            // file exists once the archive object is gone.
            tar.close();
        }
        QVERIFY(!QFile::exists(file));
    }
}

void TestVyTarUpdate::compressionLevel()
{
    // The level reaches the codec, for a new archive and for a write-back.
    QByteArray text;
    // The multiplication scatters the numbers (0, 7919, 15838, ...), so the lines are alike but
    // not the same and the levels have something to differ on. The largest product, 316752081,
    // fits an int.
    for (int i = 0; i < 40000; ++i)
        text += "line " + QByteArray::number(i * 7919 % 100003) + " of something that compresses\n";
    qint64 sizes[2];
    for (const int level : { 1, 9 }) {
        const QString file = tmp(QStringLiteral("level%1.tar.gz").arg(level));
        VyTar tar(file);
        tar.setCompressionLevel(level);
        QVERIFY(tar.open(QIODevice::WriteOnly));
        QVERIFY(tar.writeFile(QStringLiteral("text"), text));
        QVERIFY(tar.close());
        // The comparison is the index: level 1 fills sizes[0], level 9 fills sizes[1]. Taken
        // before the update below changes the file.
        sizes[level == 9] = QFileInfo(file).size();
        QCOMPARE(gnuContent(file, QStringLiteral("text")), text);
        // Updated at level 0: stored, so larger than either.
        VyTar update(file);
        update.setCompressionLevel(0);
        QVERIFY(update.open(QIODevice::ReadWrite));
        QVERIFY(update.writeFile(QStringLiteral("more"), "m"));
        QVERIFY(update.close());
        QVERIFY(QFileInfo(file).size() > sizes[level == 9]);
    }
    // Level 9 must come out smaller than level 1; both sizes are printed if it does not.
    QVERIFY2(sizes[1] < sizes[0], qPrintable(QStringLiteral("%1 %2").arg(sizes[0]).arg(sizes[1])));
}

// Runs the tests under a QCoreApplication, so no display is needed.
QTEST_GUILESS_MAIN(TestVyTarUpdate)
#include "tst_vytarupdate.moc"
