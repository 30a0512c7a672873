// VyZip reading archives of Info-ZIP, bsdtar, Python's zipfile and 7-Zip,
// and crafted ones.

#include "vyziptestutil.h"

#include <QBuffer>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTemporaryDir>
#include <QTest>

#include <cerrno>
#include <memory>
#include <sched.h>
#include <sys/mount.h>
#include <sys/wait.h>
#include <unistd.h>

using namespace VyTest;

namespace {

// Run as python3 -c SCRIPT OUT MODE ROOT. Modes missing from the table, such as "deflated",
// "zip64" and "pipe", fall back to deflate. With "pipe" the archive goes to standard output and
// OUT is ignored. Links to folders turn up among the dirs of os.walk(), so the loop over dirs and
// files stores them as links too. The sorting keeps the member order the same on every run.
const char *const pythonZip = R"(
import os, sys, zipfile
out, mode, root = sys.argv[1], sys.argv[2], sys.argv[3]
comp = {'stored': zipfile.ZIP_STORED, 'bzip2': zipfile.ZIP_BZIP2, 'lzma': zipfile.ZIP_LZMA}.get(mode, zipfile.ZIP_DEFLATED)
if mode == 'zip64':
    # Every record that can take ZIP64 fields gets them, and the end record its ZIP64 twin.
    zipfile.ZIP64_LIMIT = 2
    zipfile.ZIP_FILECOUNT_LIMIT = 1
target = sys.stdout.buffer if mode == 'pipe' else out
with zipfile.ZipFile(target, 'w', comp) as z:
    for d, dirs, files in os.walk(root):
        dirs.sort()
        for n in sorted(dirs) + sorted(files):
            p = os.path.join(d, n)
            if os.path.islink(p):
                i = zipfile.ZipInfo(p)
                i.external_attr = (0o120777 << 16)
                i.create_system = 3
                z.writestr(i, os.readlink(p))
            else:
                z.write(p)
)";

} // namespace

// Qt Test calls initTestCase() first, then each test once per row of its _data function. The tests
// share one temporary folder, and several write the same file name again for each row, so an
// archive that a tool would add to is removed before the tool runs.
class TestVyZip : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();

    void readToolArchives_data();
    void readToolArchives();
    void readCorpus_data();
    void readCorpus();
    void manyMembers();
    void descriptorSignatureInData_data();
    void descriptorSignatureInData();
    void unusualMethods_data();
    void unusualMethods();
    void misplacedRecord();
    void toolLinks_data();
    void toolLinks();
    void foreignRecords_data();
    void foreignRecords();
    void overlappingMembers_data();
    void overlappingMembers();
    void craftedInput_data();
    void craftedInput();
    void localAndCentralNamesDisagree();
    void descriptorWithoutFlag_data();
    void descriptorWithoutFlag();
    void centralModes_data();
    void centralModes();
    void treeRules();
    void namesBesideLinks_data();
    void namesBesideLinks();
    void storedZipInsideZip();
    void damagedMembers_data();
    void damagedMembers();
    void memberHoldsMoreThanItsRecord();
    void readToTheEndAfterASeek_data();
    void readToTheEndAfterASeek();
    void extractionStaysInside();
    void extractionOnAFullDisk();
    void deviceAfterClose_data();
    void deviceAfterClose();

private:
    // Only builds a path, without creating anything. Whatever is written there goes away with
    // m_tmp when the test object is destroyed.
    QString tmp(const QString &name) const { return m_tmp.path() + QLatin1Char('/') + name; }

    QTemporaryDir m_tmp;
    QString m_work; // holds the content tree "src"
};

// A failure here stops the whole run: Qt Test does not call the other test functions when
// initTestCase() fails. The later shell commands run in m_work, which is why they name the tree
// simply as "src".
void TestVyZip::initTestCase()
{
    QVERIFY(m_tmp.isValid());
    m_work = tmp(QStringLiteral("work"));
    QVERIFY(makeContentTree(m_work));
}

// Each row is a shell command and what its archive can be expected to keep. The flags go to
// compareWithTree() in the order links, modes, emptyDir. For example, "zip -qr" follows links and
// has links false, while the same command with -y stores them and has it true.
void TestVyZip::readToolArchives_data()
{
    QTest::addColumn<QString>("command"); // writes $A from folder "src"
    QTest::addColumn<QString>("tool");
    QTest::addColumn<bool>("links");
    QTest::addColumn<bool>("modes");
    QTest::addColumn<bool>("emptyDir");
    QTest::addColumn<int>("method"); // of src/dir/numbers.txt; -1: any
    // The script travels in the environment variable PYZIP, so its quotes and line breaks need no
    // shell escaping. The trailing space separates it from the arguments that each row appends.
    const QString py = QStringLiteral("python3 -c \"$PYZIP\" ");
    QTest::newRow("infozip") << "zip -qr $A src"
                             << "zip" << false << true << true << -1;
    QTest::newRow("infozip -0") << "zip -qr0 $A src"
                                << "zip" << false << true << true << -1;
    QTest::newRow("infozip -X") << "zip -qrX $A src"
                                << "zip" << false << true << true << -1;
    QTest::newRow("infozip -y") << "zip -qry $A src"
                                << "zip" << true << true << true << -1;
    // Links cannot be stored to a pipe: they are followed.
    QTest::newRow("infozip to a pipe") << "zip -qr - src | cat > $A"
                                       << "zip" << false << true << true << -1;
    QTest::newRow("bsdtar") << "bsdtar --format zip -cf $A src"
                            << "bsdtar" << true << true << true << -1;
    QTest::newRow("python stored") << py + "$A stored src"
                                   << "python3" << true << true << true << -1;
    QTest::newRow("python deflated") << py + "$A deflated src"
                                     << "python3" << true << true << true << -1;
    QTest::newRow("python to a pipe") << py + "- pipe src > $A"
                                      << "python3" << true << true << true << -1;
    QTest::newRow("7zz") << "7zz a -tzip -bd $A src >/dev/null"
                         << "7zz" << false << false << true << -1;
    // The 3000 bytes in front leave the offsets recorded by zip counting from the start of z.zip,
    // so each is 3000 less than the true position in $A. The next row builds the same file and has
    // zip -A correct the offsets.
    QTest::newRow("stub in front") << "zip -qry z.zip src && { head -c 3000 /bin/sh; cat z.zip; } > $A && rm z.zip"
                                   << "zip" << true << true << true << -1;
    QTest::newRow("stub in front, adjusted")
        << "zip -qry z.zip src && { head -c 3000 /bin/sh; cat z.zip; } > $A && rm z.zip && zip -qA $A"
        << "zip" << true << true << true << -1;
    QTest::newRow("infozip bzip2") << "zip -qr -Z bzip2 $A src"
                                   << "zip" << false << true << true << 12;
    QTest::newRow("infozip zip64") << "zip -qr -fz $A src"
                                   << "zip" << false << true << true << 8;
    QTest::newRow("infozip zip64 to a pipe") << "zip -qr -fz - src | cat > $A"
                                             << "zip" << false << true << true << 8;
    QTest::newRow("infozip zip64, stub in front")
        << "zip -qry -fz z.zip src && { head -c 3000 /bin/sh; cat z.zip; } > $A && rm z.zip"
        << "zip" << true << true << true << 8;
    QTest::newRow("python bzip2") << py + "$A bzip2 src"
                                  << "python3" << true << true << true << 12;
    QTest::newRow("python lzma") << py + "$A lzma src"
                                 << "python3" << true << true << true << 14;
    QTest::newRow("python zip64") << py + "$A zip64 src"
                                  << "python3" << true << true << true << 8;
    // The name that -mm= takes, with the method number that encoding() must report. The pair BZip2
    // and 12 makes the row "7zz BZip2", whose command has -mm=BZip2.
    const QPair<const char *, int> sevenZipMethods[]
        = { { "Deflate64", 9 }, { "BZip2", 12 }, { "LZMA", 14 }, { "XZ", 95 }, { "PPMd", 98 } };
    for (const auto &m : sevenZipMethods)
        QTest::addRow("7zz %s", m.first) << QStringLiteral("7zz a -tzip -mm=%1 -bd $A src >/dev/null").arg(m.first)
                                         << "7zz" << false << false << true << m.second;
}

// Has a real tool write an archive of the content tree, opens it with VyZip and compares it with
// the tree on disk. Where a row names a method, the number is checked too, so that a tool that
// silently chose another method does not pass as coverage.
void TestVyZip::readToolArchives()
{
    QFETCH(QString, command);
    QFETCH(QString, tool);
    QFETCH(bool, links);
    QFETCH(bool, modes);
    QFETCH(bool, emptyDir);
    QFETCH(int, method);
    if (!haveTool(tool))
        QSKIP("tool missing");
    // The row's name becomes the file name: "infozip to a pipe" gives infozip_to_a_pipe.zip. The
    // blanks must go because the commands use $A without quotes, and the shell would split the
    // path there.
    const QString file = tmp(QString::fromLatin1(QTest::currentDataTag()).replace(QLatin1Char(' '), QLatin1Char('_'))
        + QStringLiteral(".zip"));
    // zip and 7zz update an archive that already exists instead of replacing it, so a leftover
    // would mix its members into the new one.
    QFile::remove(file);
    qputenv("PYZIP", pythonZip);
    // Without pipefail, a row such as "zip -qr - src | cat > $A" would report the exit status of
    // cat, and a failed zip would go unnoticed. The shell inherits PYZIP from this process, as
    // run() is given no environment of its own here.
    const RunResult r = sh(QStringLiteral("set -o pipefail; A='%1'; %2").arg(file, command), m_work);
    QVERIFY2(r.exitCode == 0, r.err.constData());

    VyZip zip(file);
    QVERIFY2(zip.open(QIODevice::ReadOnly), qPrintable(zip.errorString()));
    compareWithTree(zip, m_work, links, modes, emptyDir);
    if (method >= 0) {
        // The cast is unchecked: it relies on the files of a VyZip being VyZipFileEntry objects,
        // which carry the method number.
        const auto *numbers = static_cast<const VyZipFileEntry *>(zip.directory()->file("src/dir/numbers.txt"));
        QCOMPARE(numbers->encoding(), method);
    }

    // Every name the real tool lists is there.
    if (haveTool(QStringLiteral("zipinfo"))) {
        // With -1, zipinfo prints one bare name per line. The comparison goes one way: an entry
        // that zipinfo does not list, such as a folder made only because a path needs it, is no
        // failure.
        const RunResult names = run(QStringLiteral("zipinfo"), { QStringLiteral("-1"), file });
        const QMap<QString, const VypackEntry *> entries = entriesOf(zip);
        for (QString n : QString::fromUtf8(names.out).split(QLatin1Char('\n'), Qt::SkipEmptyParts)) {
            // zipinfo ends folder names with a slash, while the paths built by entriesOf() have
            // none: "src/dir/" is looked up as "src/dir".
            if (n.endsWith(QLatin1Char('/')))
                n.chop(1);
            QVERIFY2(entries.contains(n), qPrintable(n));
        }
    }
}

// A skip in a _data function skips the test as a whole, so without a corpus readCorpus() does not
// run at all. Otherwise each zip record of the manifest becomes a row named after its file.
void TestVyZip::readCorpus_data()
{
    QTest::addColumn<QJsonObject>("archive");
    if (!haveCorpus())
        QSKIP("no corpus");
    for (const QJsonObject &a : corpusArchives(QStringLiteral("zip")))
        QTest::newRow(qPrintable(a.value(QLatin1String("file")).toString())) << a;
}

// Checks an archive against its manifest record in both directions: each listed entry must be
// there with the listed properties, and the count at the end shows whether there are entries that
// the manifest does not know.
void TestVyZip::readCorpus()
{
    QFETCH(QJsonObject, archive);
    const QString file = corpusPath(archive.value(QLatin1String("file")).toString());
    VyZip zip(file);
    const bool opened = zip.open(QIODevice::ReadOnly);
    // For an archive that is not marked "ok", both a refusal and a successful open are accepted.
    // If it opens, its files are read and the results dropped, so this branch tests only that
    // reading damaged input comes to an end without a crash.
    if (archive.value(QLatin1String("expect")).toString() != QLatin1String("ok")) {
        if (opened)
            for (const VypackEntry *e : entriesOf(zip))
                if (e->isFile())
                    static_cast<const VypackFile *>(e)->data();
        return;
    }
    QVERIFY2(opened, qPrintable(zip.errorString()));
    const QMap<QString, const VypackEntry *> entries = entriesOf(zip);
    int stored = 0;
    for (const QJsonValue &v : archive.value(QLatin1String("entries")).toArray()) {
        const QJsonObject m = v.toObject();
        const QString path = m.value(QLatin1String("path")).toString();
        const QString type = m.value(QLatin1String("type")).toString();
        // value() gives a null pointer for a path that is not in the map, so the check on the next
        // line must come before any use of e.
        const VypackEntry *e = entries.value(path);
        QVERIFY2(e, qPrintable(path));
        ++stored;
        // The manifest holds the mode as octal text: "100644" is parsed as 33188. A record without
        // a mode is not checked for it.
        if (m.contains(QLatin1String("mode")))
            QCOMPARE(e->permissions(), m.value(QLatin1String("mode")).toString().toUInt(nullptr, 8));
        // Times are compared only for records with this source; for others the manifest's mtime is
        // left alone. JSON numbers are doubles, which hold whole seconds exactly far beyond any
        // real date.
        if (m.value(QLatin1String("mtime_source")).toString() == QLatin1String("UT-local"))
            QCOMPARE(e->date().toSecsSinceEpoch(), qint64(m.value(QLatin1String("mtime")).toDouble()));
        // Folders have no content, so they leave the loop before the casts and the size and hash
        // checks.
        if (type == QLatin1String("dir")) {
            QVERIFY2(e->isDirectory(), qPrintable(path));
            continue;
        }
        QVERIFY(e->isFile());
        const auto *f = static_cast<const VypackFile *>(e);
        QCOMPARE(f->size(), qint64(m.value(QLatin1String("size")).toDouble()));
        QCOMPARE(QString::fromLatin1(sha256Hex(f->data())), m.value(QLatin1String("sha256")).toString());
        // A link has passed the size and hash checks above like a plain file, which means that its
        // data is the target text. Here the target must also be reported as such, and an ordinary
        // file must report none.
        if (type == QLatin1String("symlink"))
            QCOMPARE(e->symLinkTarget(), m.value(QLatin1String("link")).toString());
        else
            QVERIFY(e->symLinkTarget().isEmpty());
    }
    // Folders that exist only through the paths of other members are listed apart in the manifest.
    // With 5 listed entries and 2 implied folders the map must hold 7; an eighth path would be an
    // entry that VyZip invented.
    QCOMPARE(entries.size(), stored + archive.value(QLatin1String("implied_dirs")).toArray().size());
}

// Twenty thousand small members spread over folders of a hundred each, to check that a large
// directory is read in full and that members far into it still lead to their own data.
void TestVyZip::manyMembers()
{
    const QString file = tmp(QStringLiteral("many.zip"));
    const RunResult r = run(QStringLiteral("python3"),
        { QStringLiteral("-c"), QStringLiteral(R"(
import sys, zipfile
with zipfile.ZipFile(sys.argv[1], 'w') as z:
    for i in range(20000):
        z.writestr('d%03d/f%05d.txt' % (i // 100, i), 'member %d\n' % i)
)"),
            file });
    QVERIFY2(r.exitCode == 0, r.err.constData());
    VyZip zip(file);
    QVERIFY2(zip.open(QIODevice::ReadOnly), qPrintable(zip.errorString()));
    // The folder number is i // 100, which runs from 0 to 199, so the root holds d000 to d199.
    // Member 12345 therefore lies in d123.
    QCOMPARE(zip.directory()->entries().size(), 200);
    // entriesOf() also returns the 200 folders, so the files have to be counted apart.
    int files = 0;
    for (const VypackEntry *e : entriesOf(zip))
        files += e->isFile() ? 1 : 0;
    QCOMPARE(files, 20000);
    QCOMPARE(zip.directory()->file(QStringLiteral("d123/f12345.txt"))->data(), QByteArray("member 12345\n"));
    QCOMPARE(zip.directory()->file(QStringLiteral("d199/f19999.txt"))->data(), QByteArray("member 19999\n"));
}

// Both rows expect the same content. The second passes the archive through miscountDirectory()
// before it is opened, so that the members have to be found by the other way of reading.
void TestVyZip::descriptorSignatureInData_data()
{
    QTest::addColumn<bool>("forwardScan");
    QTest::newRow("central directory") << false;
    QTest::newRow("forward scan") << true;
}

// A streaming writer's member whose data holds the descriptor signature:
// the central record tells where it really ends.
void TestVyZip::descriptorSignatureInData()
{
    QFETCH(bool, forwardScan);
    // Standard output is a pipe here, so zipfile cannot go back to fill in the sizes: it sets flag
    // bit 3 and writes a descriptor after the data. The data is 18 bytes repeated 300 times, 5400
    // bytes with 300 false signatures; a reader that stopped at the first one would return just
    // "abc ".
    const RunResult r = run(QStringLiteral("python3"), { QStringLiteral("-c"), QStringLiteral(R"(
import sys, zipfile
with zipfile.ZipFile(sys.stdout.buffer, 'w', zipfile.ZIP_STORED) as z:
    z.writestr('a.bin', b'abc PK\x07\x08 and more ' * 300)
    z.writestr('b.txt', b'second')
)") });
    QVERIFY2(r.exitCode == 0, r.err.constData());
    QByteArray bytes = r.out;
    // Guards the premise of the test: the flags of the first local header, at offset 6, must have
    // the descriptor bit set. Otherwise the test would pass without having met a descriptor.
    QCOMPARE(VyByteReader(bytes.constData() + 6, 2).u16le() & 8, 8);
    if (forwardScan)
        miscountDirectory(bytes);
    QBuffer buffer(&bytes);
    VyZip zip(&buffer);
    QVERIFY2(zip.open(QIODevice::ReadOnly), qPrintable(zip.errorString()));
    QCOMPARE(
        zip.directory()->file(QStringLiteral("a.bin"))->data(), QByteArray("abc PK\x07\x08 and more ").repeated(300));
    QCOMPARE(zip.directory()->file(QStringLiteral("b.txt"))->data(), QByteArray("second"));
}

void TestVyZip::unusualMethods_data()
{
    QTest::addColumn<int>("method");
    QTest::addColumn<QString>("name"); // empty: readable, made with the zstd tool
    QTest::newRow("zstd") << 93 << QString();
    QTest::newRow("shrink") << 1 << "shrink";
    QTest::newRow("implode") << 6 << "implode";
    QTest::newRow("WavPack") << 97 << "WavPack";
    // A number without a known name must show up in the error text as the number itself.
    QTest::newRow("no such method") << 4242 << QString::number(4242);
}

// Members of methods no tool at hand writes into a zip: zstd read through
// its filter, the others refused by name.
void TestVyZip::unusualMethods()
{
    QFETCH(int, method);
    QFETCH(QString, name);
    const QByteArray content = QByteArray("zip members in other methods\n").repeated(500);
    // Stands in for the packed data of the methods that are refused. It is never decoded, so its
    // content does not matter; the zstd row replaces it with real output of the tool.
    QByteArray packed = QByteArray("not decodable").repeated(3);
    if (name.isEmpty()) {
        if (!haveTool(QStringLiteral("zstd")))
            QSKIP("zstd missing");
        const RunResult r
            = run(QStringLiteral("zstd"), { QStringLiteral("-q"), QStringLiteral("-c") }, QString(), content);
        QVERIFY2(r.exitCode == 0, r.err.constData());
        packed = r.out;
    }
    Member m("m.bin", packed);
    m.method = quint16(method);
    // The packed bytes and the plain content are given separately, because nothing here could
    // derive one from the other for these methods.
    m.content = content;
    QByteArray bytes = craftZip({ m, Member("plain.txt", "plain") });
    QBuffer buffer(&bytes);
    VyZip zip(&buffer);
    // A member that cannot be decoded does not spoil the archive: opening succeeds and the member
    // is listed. The refusal comes when its data is asked for.
    QVERIFY2(zip.open(QIODevice::ReadOnly), qPrintable(zip.errorString()));
    const VypackFile *f = zip.directory()->file(QStringLiteral("m.bin"));
    QVERIFY(f);
    if (name.isEmpty()) {
        QCOMPARE(f->data(), content);
        return;
    }
    // An expected message is used up by one warning, and the test fails if it never comes.
    // createDevice() and data() each warn, so the expectation is set again before the second call.
    QTest::ignoreMessage(QtWarningMsg, QRegularExpression(QStringLiteral("method %1").arg(method)));
    // The unique_ptr takes over the device if one is returned after all, so that a failing check
    // does not leak it.
    QVERIFY(!std::unique_ptr<QIODevice>(f->createDevice()));
    QCOMPARE(zip.error(), VypackError::UnsupportedMethod);
    QVERIFY2(zip.errorString().contains(name), qPrintable(zip.errorString()));
    QTest::ignoreMessage(QtWarningMsg, QRegularExpression(QStringLiteral("method %1").arg(method)));
    QVERIFY(f->data().isEmpty());
    QCOMPARE(zip.error(), VypackError::UnsupportedMethod);
    // The refused member must leave the archive usable: its neighbour is still readable after two
    // errors.
    QCOMPARE(zip.directory()->file(QStringLiteral("plain.txt"))->data(), QByteArray("plain"));
}

// A central record that points beside its local header: the directory is
// trusted for the others, as unzip and Python trust it, and that member
// alone is damaged.
void TestVyZip::misplacedRecord()
{
    // The index passed to misplaceRecord() counts from 0, so 1 is the record of b.txt. Opening
    // must still succeed and a.txt must read normally; the mismatch is reported when the data of
    // b.txt is asked for.
    QByteArray bytes = craftZip({ Member("a.txt", "first"), Member("b.txt", "second") });
    misplaceRecord(bytes, 1);
    QBuffer buffer(&bytes);
    VyZip zip(&buffer);
    QVERIFY2(zip.open(QIODevice::ReadOnly), qPrintable(zip.errorString()));
    QCOMPARE(zip.directory()->file(QStringLiteral("a.txt"))->data(), QByteArray("first"));
    QVERIFY(zip.directory()->file(QStringLiteral("b.txt"))->data().isEmpty());
    QCOMPARE(zip.error(), VypackError::Corrupt);
    QVERIFY2(zip.errorString().contains(QLatin1String("local header")), qPrintable(zip.errorString()));

    // Far past the end of a buffer opened read-write, which a seek there
    // would fill with zeros up to the offset: the member fails, the buffer
    // stays as it was.
    QByteArray far = craftZip({ Member("a.txt", "first") });
    // Offset 42 of a central record holds the position of the local header. 0x7ff00000 is
    // 2,146,435,072, just below 2 GiB, so it still fits a signed 32-bit number and a seek there
    // could really make the buffer grow.
    VyByteWriter::put32le(far.data() + centralAt(far, 0) + 42, 0x7ff00000);
    const QByteArray before = far;
    // The buffer works directly on far, so growth or a change shows up in it, while before keeps
    // the old bytes. The size is compared ahead of close(), and the bytes again afterwards, since
    // closing an archive opened for update must write nothing when nothing was changed.
    QBuffer rw(&far);
    QVERIFY(rw.open(QIODevice::ReadWrite));
    VyZip update(&rw);
    QVERIFY2(update.open(QIODevice::ReadWrite), qPrintable(update.errorString()));
    QVERIFY(update.directory()->file(QStringLiteral("a.txt"))->data().isEmpty());
    QCOMPARE(far.size(), before.size());
    QVERIFY(update.close());
    QCOMPARE(far, before);
}

void TestVyZip::toolLinks_data()
{
    QTest::addColumn<QString>("command"); // writes $A from folder "src" and the link "long"
    QTest::addColumn<QString>("tool");
    QTest::addColumn<bool>("encrypted");
    // 7-Zip deflates a target when that makes it smaller.
    QTest::newRow("7zz") << "7zz a -tzip -snl -bd $A src long >/dev/null"
                         << "7zz" << false;
    QTest::newRow("infozip") << "zip -qry $A src long"
                             << "zip" << false;
    QTest::newRow("infozip, encrypted") << "zip -qry -P secret $A src long"
                                        << "zip" << true;
}

// Link targets, stored or deflated; an encrypted link's target is ciphertext
// and no target at all.
void TestVyZip::toolLinks()
{
    QFETCH(QString, command);
    QFETCH(QString, tool);
    QFETCH(bool, encrypted);
    if (!haveTool(tool))
        QSKIP("tool missing");
    // The target has 60 * 4 + 3 = 243 characters and is highly repetitive, so deflate makes it
    // smaller and 7-Zip chooses to compress it. The archivers store the link itself, so the target
    // need not exist.
    const QString target = QStringLiteral("dir/").repeated(60) + QStringLiteral("end");
    const QString file = tmp(QStringLiteral("links.zip"));
    QFile::remove(file);
    // With -n, ln replaces a link left from an earlier row instead of following it. The tool's
    // exit status is saved in s before the link is removed, because rm would otherwise overwrite
    // it and hide a failure.
    const RunResult r = sh(
        QStringLiteral("ln -sfn '%1' long && A='%2'; %3; s=$?; rm long; exit $s").arg(target, file, command), m_work);
    QVERIFY2(r.exitCode == 0, r.err.constData());

    VyZip zip(file);
    QVERIFY2(zip.open(QIODevice::ReadOnly), qPrintable(zip.errorString()));
    const auto *longLink = static_cast<const VyZipFileEntry *>(zip.directory()->file(QStringLiteral("long")));
    const VypackFile *shortLink = zip.directory()->file(QStringLiteral("src/link"));
    QVERIFY(longLink && shortLink);
    // The mask 0170000 picks the file type out of the mode, and 0120000 is the type of a symbolic
    // link. This holds for encrypted links too: the mode is readable even though the target is
    // not.
    QCOMPARE(longLink->permissions() & 0170000, 0120000u);
    QCOMPARE(shortLink->permissions() & 0170000, 0120000u);
    // Makes sure that 7-Zip really deflated the target; with a stored one the checks below would
    // not touch decompression of link targets.
    if (tool == QLatin1String("7zz"))
        QCOMPARE(longLink->encoding(), 8);
    if (encrypted) {
        // A null and an empty QString compare equal, so either will do for "no target".
        QCOMPARE(longLink->symLinkTarget(), QString());
        QCOMPARE(shortLink->symLinkTarget(), QString());
        QVERIFY(shortLink->isEncrypted());
        QVERIFY(!std::unique_ptr<QIODevice>(shortLink->createDevice()));
        QCOMPARE(zip.error(), VypackError::Encrypted);
        return;
    }
    QCOMPARE(longLink->symLinkTarget(), target);
    QCOMPARE(shortLink->symLinkTarget(), QStringLiteral("dir/sub/deep.txt"));
    QCOMPARE(longLink->data(), target.toUtf8());
}

// Each script is used for two rows, read as written and after miscountDirectory(), and both must
// give the same list.
void TestVyZip::foreignRecords_data()
{
    QTest::addColumn<QString>("script"); // python; writes sys.argv[1]
    QTest::addColumn<QStringList>("expected"); // "path type", sorted
    QTest::addColumn<QString>("warning");
    QTest::addColumn<bool>("forwardScan");
    const QString dos = QStringLiteral(R"(
import sys, zipfile
with zipfile.ZipFile(sys.argv[1], 'w') as z:
    for host, name in ((0, 'dos'), (10, 'ntfs'), (14, 'vfat')):
        i = zipfile.ZipInfo(name)
        i.create_system = host
        i.external_attr = 0x10
        z.writestr(i, b'')
    i = zipfile.ZipInfo('unix')
    i.create_system = 3
    i.external_attr = (0o100644 << 16) | 0x10
    z.writestr(i, b'data')
)");
    // The header holds the name in the DOS code page, the extra field in
    // UTF-8 with the CRC-32 of the header's bytes; a stale field is ignored.
    const QString unicodePath = QStringLiteral(R"(
import io, struct, sys, zipfile, zlib
def up(raw, name, crc):
    u = name.encode('utf-8')
    return struct.pack('<HHBI', 0x7075, 5 + len(u), 1, crc) + u
good = 'Grüße.txt'.encode('cp437')
stale = 'Stüße.txt'.encode('cp437')
buf = io.BytesIO()
with zipfile.ZipFile(buf, 'w') as z:
    i = zipfile.ZipInfo('G' * len(good))
    i.extra = up(good, 'Grüße.txt', zlib.crc32(good))
    z.writestr(i, 'greetings')
    i = zipfile.ZipInfo('S' * len(stale))
    i.extra = up(stale, 'Renamed.txt', zlib.crc32(stale) ^ 1)
    z.writestr(i, 'stale')
out = buf.getvalue().replace(b'G' * len(good), good).replace(b'S' * len(stale), stale)
open(sys.argv[1], 'wb').write(out)
)");
    // The nameless member lies between two ordinary ones, so the expected list shows that it is
    // left out and that the reading goes on behind it.
    const QString emptyName = QStringLiteral(R"(
import sys, zipfile
with zipfile.ZipFile(sys.argv[1], 'w') as z:
    z.writestr('a.txt', 'a')
    z.writestr(zipfile.ZipInfo(''), 'nameless')
    z.writestr('b.txt', 'b')
)");
    // The second name consists of the header's own bytes, read as local 8-bit text, since the CRC
    // in its field does not match and "Renamed.txt" must not be used. The literal is split after
    // \xe1 because the following "e" is a hexadecimal digit and would be taken into the escape.
    const QStringList greetings = { QStringLiteral("Grüße.txt file"),
        QString::fromLocal8Bit("St\x81\xe1"
                               "e.txt file") };
    for (const bool forward : { false, true }) {
        const char *how = forward ? ", forward scan" : "";
        // The three names from DOS-like hosts have no trailing slash, so only the attribute 0x10
        // marks them as folders. The "unix" record carries the same bit, but its mode 0100644 says
        // regular file, and for that host the mode must win.
        QTest::addRow("DOS directory attribute%s", how)
            << dos << QStringList { "dos dir", "ntfs dir", "unix file", "vfat dir" } << QString() << forward;
        QTest::addRow("Unicode Path field%s", how) << unicodePath << greetings << QString() << forward;
        QTest::addRow("empty name%s", how)
            << emptyName << QStringList { "a.txt file", "b.txt file" } << QStringLiteral("without a name") << forward;
    }
}

// Records as other systems and tools write them.
void TestVyZip::foreignRecords()
{
    QFETCH(QString, script);
    QFETCH(QStringList, expected);
    QFETCH(QString, warning);
    QFETCH(bool, forwardScan);
    const QString file = tmp(QStringLiteral("foreign.zip"));
    const RunResult r = run(QStringLiteral("python3"), { QStringLiteral("-c"), script, file });
    QVERIFY2(r.exitCode == 0, r.err.constData());
    QByteArray bytes = readFile(file);
    if (forwardScan)
        miscountDirectory(bytes);
    QBuffer buffer(&bytes);
    VyZip zip(&buffer);
    // The expectation has to be in place before open(), which is where the warning is given. It
    // also makes the warning mandatory: a silently dropped member fails the test.
    if (!warning.isEmpty())
        QTest::ignoreMessage(QtWarningMsg, QRegularExpression(warning));
    QVERIFY2(zip.open(QIODevice::ReadOnly), qPrintable(zip.errorString()));
    // The kind is added to the path so that one comparison covers both which entries exist and
    // whether each is a folder or a file.
    QStringList listed;
    const QMap<QString, const VypackEntry *> entries = entriesOf(zip);
    for (auto it = entries.begin(); it != entries.end(); ++it)
        listed << it.key() + (it.value()->isDirectory() ? QStringLiteral(" dir") : QStringLiteral(" file"));
    listed.sort();
    QCOMPARE(listed, expected);
}

// In the first row, "kernel" and names like "k00042" all have 6 characters, so the copied 46-byte
// record fits without a change to its name length. In the second, the data of "a" starts at 30 + 1
// = 31 and really ends at 131, where the header of "b" begins. Setting both of its sizes to 200
// lets it run to 231, over that header and into the data behind it.
void TestVyZip::overlappingMembers_data()
{
    QTest::addColumn<QString>("script"); // python; writes sys.argv[1]
    // A zip bomb: a thousand records of one 4 MiB deflate stream.
    QTest::newRow("records share a stream") << R"(
import io, struct, sys, zipfile
buf = io.BytesIO()
with zipfile.ZipFile(buf, 'w', zipfile.ZIP_DEFLATED) as z:
    z.writestr('kernel', bytes(4 << 20))
data = buf.getvalue()
cd = data.index(b'PK\x01\x02')
rec = data[cd:cd + 46]
recs = b''.join(rec + b'k%05d' % i for i in range(1000))
end = struct.pack('<IHHHHIIH', 0x06054b50, 0, 0, 1000, 1000, len(recs), cd, 0)
open(sys.argv[1], 'wb').write(data[:cd] + recs + end)
)";
    // The first member's data runs over the second's header.
    QTest::newRow("data covers the next header") << R"(
import struct, sys, zipfile
with zipfile.ZipFile(sys.argv[1], 'w') as z:
    z.writestr('a', b'x' * 100)
    z.writestr('b', b'y' * 100)
data = bytearray(open(sys.argv[1], 'rb').read())
cd = data.index(b'PK\x01\x02')
for at in (18, cd + 20):
    struct.pack_into('<II', data, at, 200, 200)
open(sys.argv[1], 'wb').write(data)
)";
}

// Members whose data ranges overlap are refused, as unzip refuses them: they
// let a small file claim any size.
void TestVyZip::overlappingMembers()
{
    QFETCH(QString, script);
    const QString file = tmp(QStringLiteral("overlap.zip"));
    const RunResult r = run(QStringLiteral("python3"), { QStringLiteral("-c"), script, file });
    QVERIFY2(r.exitCode == 0, r.err.constData());
    // Where unzip is installed, it must object to the same file for the same reason, which shows
    // that the script built the overlap that was meant.
    if (haveTool(QStringLiteral("unzip"))) {
        const RunResult u = run(QStringLiteral("unzip"), { QStringLiteral("-t"), file });
        QVERIFY2(u.out.contains("overlapped components"), u.out.constData());
    }
    VyZip zip(file);
    // The archive as a whole is refused at open(), not just the members concerned: no content is
    // unpacked before the ranges have been compared.
    QVERIFY(!zip.open(QIODevice::ReadOnly));
    QVERIFY2(zip.errorString().contains(QLatin1String("overlap")), qPrintable(zip.errorString()));
}

// Each row is a broken input with the exact text and the error kind that open() must give. Most
// are pieces of a valid archive, cut or joined so that reading stops at one particular place.
void TestVyZip::craftedInput_data()
{
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<QString>("message");
    QTest::addColumn<VypackError>("error");
    const QString eof = QStringLiteral("Invalid ZIP file. Unexpected end of file. (Error code: %1)");
    const Member a { "a", "xyz" };
    // A complete archive with one member, from which rows take parts. Its last 22 bytes are the
    // end record, so cutting those off leaves the central directory without an end.
    const QByteArray good = craftZip({ a });

    Member brokenTime { "a", "x" };
    // A timestamp field that declares a length of 0 and so lacks even its flags byte. The explicit
    // length 4 is needed because the text constructor would stop at the first zero byte.
    brokenTime.localExtra = QByteArray("UT\x00\x00", 4);
    Member descriptor { "a", "no signature follows" };
    // Flag 8 announces a descriptor behind the data, but the row that uses this member ends with
    // the data, so the search for it runs into the end of the input.
    descriptor.flags = 8;
    Member deflated { "a", QByteArray(40, 'x') };
    deflated.method = 8;

    const VypackError notZip = VypackError::NotAnArchive;
    const VypackError cut = VypackError::Truncated;
    const VypackError bad = VypackError::Corrupt;
    // Three bytes cannot hold a whole signature, so the input is not recognised as an archive at
    // all. With the fourth byte, in the next row, it is a zip that was cut short, and the error
    // kind changes accordingly.
    QTest::newRow("three bytes") << QByteArray("PK\x03") << eof.arg(1) << notZip;
    QTest::newRow("signature only") << QByteArray("PK\x03\x04") << eof.arg(4) << cut;
    QTest::newRow("empty file") << QByteArray() << eof.arg(1) << notZip;
    QTest::newRow("no end record") << good.left(good.size() - 22) << eof.arg(1) << cut;
    // The fixed part of a local header is 30 bytes, so 33 leave just "abc" of the name "abcdef".
    QTest::newRow("name cut short") << localHeader({ "abcdef", "" }).left(33)
                                    << "Invalid ZIP file. Name not completely read (#2)" << cut;
    // Met by the forward scan: the central directory alone never reads the local extra field.
    QTest::newRow("broken extended timestamp")
        << localHeader(brokenTime) + "x" + good.mid(good.indexOf("PK\x01\x02")).chopped(22)
        << "Invalid ZIP File. Broken ExtraField." << bad;
    QTest::newRow("descriptor never found")
        << localHeader(descriptor) + descriptor.data << "Could not seek to next header token" << cut;
    QTest::newRow("link target cut short") << localHeader({ "l", "0123456789" }) + "012"
                                           << "Invalid ZIP file. Unexpected end of file. (#5)" << cut;
    // The member has 40 bytes of data and 12 follow. Its method is deflate, but the length is
    // found wanting before anything is decoded, so the bytes need not be a valid stream.
    QTest::newRow("data runs past the end")
        << localHeader(deflated) + QByteArray(12, 'x') << "Could not seek to file compressed size" << cut;
    QTest::newRow("nothing after the data")
        << localHeader(a) + a.data << "Invalid ZIP file. Unexpected end of file. (#1)" << cut;
    // Signature and zeros make 14 bytes, where the fixed part of a central record takes 46.
    QTest::newRow("central record cut short")
        << localHeader(a) + a.data + QByteArray("PK\x01\x02", 4) + QByteArray(10, '\0')
        << "Invalid ZIP file, central entry too short (not long enough for valid entry)" << cut;
    QTest::newRow("empty entry name") << craftZip({ a }, { "a//" }) << "Invalid ZIP file, found empty entry name"
                                      << bad;
    QByteArray farExtra = craftZip({ a });
    // Offset 30 of a central record holds the length of its extra field. The next record is looked
    // for behind name, extra field and comment, so 60000 points far past the end of this small
    // archive.
    VyByteWriter::put16le(farExtra.data() + centralAt(farExtra, 0) + 30, 60000);
    QTest::newRow("next central record beyond the end") << farExtra << "Could not seek to next entry" << cut;
    QTest::newRow("junk only") << QByteArray("this is not an archive at all")
                               << "Invalid ZIP file. Unexpected end of file." << notZip;
    // The offset in the message follows from the sizes: 30 bytes of header, 1 of name and 3 of
    // data make 34, and the 12 bytes of "D" bring it to 46, where "XXXX" stands in place of a
    // signature.
    QTest::newRow("unknown record") << localHeader(a) + a.data + QByteArray(12, 'D') + "XXXXYYYY"
                                    << "Invalid ZIP file. Unrecognized header at offset 46" << bad;
}

void TestVyZip::craftedInput()
{
    QFETCH(QByteArray, bytes);
    QFETCH(QString, message);
    QFETCH(VypackError, error);
    QBuffer buffer(&bytes);
    VyZip zip(&buffer);
    // The texts are compared as a whole, not searched for a part, so a change of wording in VyZip
    // has to be made in the rows as well.
    QVERIFY(!zip.open(QIODevice::ReadOnly));
    QCOMPARE(zip.errorString(), message);
    QCOMPARE(zip.error(), error);
}

// Tools take the name from the central record; the data must still be found
// through the local header that record points to.
void TestVyZip::localAndCentralNamesDisagree()
{
    // The data starts at 30 + 26 + 8 = 64, after the local name and the local extra field. A
    // reader that counted with the 7 letters of "central" and no extra field would start at 37, in
    // the middle of the local name.
    Member m { "local-name-which-is-longer", "the content" };
    // An extra field with the id 0x9999 and 4 bytes of content. The literal is split because
    // "abcd" consists of hexadecimal digits, which would otherwise belong to the escape before
    // them; the length is given because of the zero byte.
    m.localExtra = QByteArray("\x99\x99\x04\x00"
                              "abcd",
        8);
    QByteArray bytes = craftZip({ m }, { "central" });
    QBuffer buffer(&bytes);
    VyZip zip(&buffer);
    QVERIFY2(zip.open(QIODevice::ReadOnly), qPrintable(zip.errorString()));
    QCOMPARE(zip.directory()->entries(), QStringList { QStringLiteral("central") });
    QCOMPARE(zip.directory()->file(QStringLiteral("central"))->data(), QByteArray("the content"));
}

// Two methods, with and without the signature, and two ways of reading make 8 rows. All of them
// expect the same content.
void TestVyZip::descriptorWithoutFlag_data()
{
    QTest::addColumn<int>("method");
    QTest::addColumn<bool>("signature");
    QTest::addColumn<bool>("forwardScan");
    for (int method : { 0, 8 })
        for (bool signature : { true, false })
            for (bool forwardScan : { false, true })
                QTest::addRow("%s, %s, %s", method ? "deflated" : "stored", signature ? "signature" : "no signature",
                    forwardScan ? "forward scan" : "central directory")
                    << method << signature << forwardScan;
}

// Descriptors after members whose flags do not announce them.
void TestVyZip::descriptorWithoutFlag()
{
    QFETCH(int, method);
    QFETCH(bool, signature);
    QFETCH(bool, forwardScan);
    QList<Member> members;
    // Two members are needed: the descriptor behind the first one stands between its data and the
    // next header, and has to be stepped over to reach the second.
    for (const char *name : { "one.txt", "two.txt" }) {
        const QByteArray content = QByteArray(name).repeated(5000);
        Member m(name, method ? deflated(content) : content);
        m.method = quint16(method);
        m.content = content;
        // Builds the descriptor by hand: CRC, packed size and full size take 12 bytes, or 16 with
        // the signature in front. The flags stay unset, so nothing in the header gives a hint of
        // these extra bytes.
        VyByteWriter w(&m.trailer);
        if (signature)
            w.u32le(0x08074b50);
        w.u32le(vyCrc32(0, content.constData(), content.size()));
        w.u32le(quint32(m.data.size()));
        w.u32le(quint32(content.size()));
        members << m;
    }
    QByteArray bytes = craftZip(members);
    if (forwardScan)
        miscountDirectory(bytes);
    QBuffer buffer(&bytes);
    VyZip zip(&buffer);
    QVERIFY2(zip.open(QIODevice::ReadOnly), qPrintable(zip.errorString()));
    QCOMPARE(zip.directory()->file(QStringLiteral("one.txt"))->data(), QByteArray("one.txt").repeated(5000));
    QCOMPARE(zip.directory()->file(QStringLiteral("two.txt"))->data(), QByteArray("two.txt").repeated(5000));
}

// With host 3 the mode is taken as stored. If it has no type bits, a folder gets them from its
// trailing slash, so 0744 becomes 040744, while a file keeps plain 0744. With host 0 there is no
// mode to use, and the defaults 040755 and 0100644 apply.
void TestVyZip::centralModes_data()
{
    QTest::addColumn<QByteArray>("name");
    QTest::addColumn<int>("host");
    QTest::addColumn<int>("mode");
    QTest::addColumn<int>("expected");
    QTest::addColumn<bool>("isDir");
    QTest::newRow("directory 700") << QByteArray("d/") << 3 << 040700 << 040700 << true;
    QTest::newRow("directory 750") << QByteArray("d/") << 3 << 040750 << 040750 << true;
    QTest::newRow("directory 755") << QByteArray("d/") << 3 << 040755 << 040755 << true;
    QTest::newRow("directory 744 without type bits") << QByteArray("d/") << 3 << 0744 << 040744 << true;
    QTest::newRow("file 744 without type bits") << QByteArray("f") << 3 << 0744 << 0744 << false;
    QTest::newRow("directory from another host") << QByteArray("d/") << 0 << 0 << 040755 << true;
    QTest::newRow("file from another host") << QByteArray("f") << 0 << 0 << 0100644 << false;
}

void TestVyZip::centralModes()
{
    QFETCH(QByteArray, name);
    QFETCH(int, host);
    QFETCH(int, mode);
    QFETCH(int, expected);
    QFETCH(bool, isDir);
    Member m(name, isDir ? QByteArray() : QByteArray("content"));
    m.host = quint8(host);
    m.mode = quint16(mode);
    QByteArray bytes = craftZip({ m });
    QBuffer buffer(&bytes);
    VyZip zip(&buffer);
    QVERIFY2(zip.open(QIODevice::ReadOnly), qPrintable(zip.errorString()));
    // The name is passed as it stands in the record, so the folder rows look up "d/" with its
    // slash and rely on entry() accepting that.
    const VypackEntry *e = zip.directory()->entry(QString::fromLatin1(name));
    QVERIFY(e);
    QCOMPARE(e->isDirectory(), isDir);
    QCOMPARE(e->permissions(), mode_t(expected));
}

// Directories made for a path keep the root's mode; the later of two
// records of one path wins, as extracting tools write it last.
void TestVyZip::treeRules()
{
    // This record comes after "d/f", for which the folder "d" has already been made. The folder
    // must keep the mode 040777 it got then, and not change to the 040755 given here.
    Member dirRecord("d/", QByteArray());
    dirRecord.mode = 040755;
    // Here the record comes before the file inside, so its mode 040700 counts. The same record is
    // repeated at the end and must neither make a second entry nor lose the file that the folder
    // holds by then.
    Member meta("META-INF/", QByteArray());
    meta.mode = 040700;
    QByteArray bytes = craftZip({ { "d/f", "in d" }, dirRecord, meta, { "META-INF/container.xml", "<x/>" }, meta,
        { "x", "first" }, { "x", "second" } });
    QBuffer buffer(&bytes);
    VyZip zip(&buffer);
    QVERIFY2(zip.open(QIODevice::ReadOnly), qPrintable(zip.errorString()));
    const VypackDirectory *root = zip.directory();
    QCOMPARE(root->entry(QStringLiteral("d"))->permissions(), mode_t(040777));
    QCOMPARE(root->entry(QStringLiteral("META-INF"))->permissions(), mode_t(040700));
    QCOMPARE(root->entries().count(QStringLiteral("META-INF")), 1);
    QCOMPARE(root->file(QStringLiteral("x"))->data(), QByteArray("second"));
    QCOMPARE(root->file(QStringLiteral("META-INF/container.xml"))->data(), QByteArray("<x/>"));
}

void TestVyZip::namesBesideLinks_data()
{
    QTest::addColumn<QString>("command"); // writes $A
    QTest::addColumn<QString>("tool");
    QTest::addColumn<QStringList>("expected"); // "path kind content", sorted
    QTest::addColumn<int>("refused");
    // Info-ZIP adds a link, then (the link replaced by a folder) a file below it.
    QTest::newRow("infozip, member beneath a link")
        << "rm -rf t && mkdir t && cd t && ln -s elsewhere lnk && zip -qy $A lnk && rm lnk && mkdir lnk "
           "&& echo x > lnk/x && echo ok > ok.txt && zip -q $A lnk/x ok.txt"
        << "zip" << QStringList { "lnk link elsewhere", "ok.txt file ok\n" } << 1;
    // A name that starts with "@" is stored as a link, with the data as its target. The script
    // stands between double quotes in the shell command, so it and the lists put in for %1 must
    // use single quotes only.
    const QString python = QStringLiteral(R"(python3 -c "
import sys, zipfile
with zipfile.ZipFile(sys.argv[1], 'w') as z:
    for name, data in %1:
        if name.startswith('@'):
            i = zipfile.ZipInfo(name[1:])
            i.create_system = 3
            i.external_attr = 0o120777 << 16
            z.writestr(i, data)
        else:
            z.writestr(name, data)
" $A)");
    QTest::newRow("python, members beneath a link and a file")
        << python.arg("[('@lnk', 'elsewhere'), ('lnk/x', 'x'), ('f', 'file'), ('f/y', 'y'), ('ok.txt', 'ok')]")
        << "python3" << QStringList { "f file file", "lnk link elsewhere", "ok.txt file ok" } << 2;
    // Covers replacement across kinds. The file "d" comes after the folder "d" and takes its
    // place, so "d/in" disappears with the folder, and the folder "e/" likewise replaces the file
    // "e". Nothing is refused here, so no warning is expected.
    QTest::newRow("python, duplicates") << python.arg(
        "[('dup', 'first'), ('d/', ''), ('d/in', 'in'), ('dup', 'second'), ('d', 'file'), "
        "('e', 'file'), ('e/', '')]") << "python3"
                                        << QStringList { "d file file", "dup file second", "e dir" } << 0;
}

// A member beneath a link or a file is refused alone, as unzip and 7-Zip do;
// of two members of one path the later wins, which they write last.
void TestVyZip::namesBesideLinks()
{
    QFETCH(QString, command);
    QFETCH(QString, tool);
    QFETCH(QStringList, expected);
    QFETCH(int, refused);
    if (!haveTool(tool))
        QSKIP("tool missing");
    const QString file = tmp(QStringLiteral("beside.zip"));
    QFile::remove(file);
    // zipfile warns on standard error about duplicate names, which the rows create on purpose, so
    // that output is dropped.
    const RunResult r = sh(QStringLiteral("A='%1'; %2 2>/dev/null").arg(file, command), m_tmp.path());
    QVERIFY2(r.exitCode == 0, r.err.constData());
    VyZip zip(file);
    // One expectation answers one warning, so it is set once for each refused member. If fewer
    // members are refused than the row says, an expectation stays open and fails the test.
    for (int i = 0; i < refused; ++i)
        QTest::ignoreMessage(QtWarningMsg, QRegularExpression(QStringLiteral("Skipping")));
    QVERIFY2(zip.open(QIODevice::ReadOnly), qPrintable(zip.errorString()));
    QStringList listed;
    const QMap<QString, const VypackEntry *> entries = entriesOf(zip);
    for (auto it = entries.begin(); it != entries.end(); ++it) {
        const VypackEntry *e = it.value();
        if (e->isDirectory())
            listed << it.key() + QStringLiteral(" dir");
        else if (!e->symLinkTarget().isEmpty())
            listed << it.key() + QStringLiteral(" link ") + e->symLinkTarget();
        else
            listed << it.key() + QStringLiteral(" file ")
                    + QString::fromUtf8(static_cast<const VypackFile *>(e)->data());
    }
    listed.sort();
    QCOMPARE(listed, expected);
}

// A stored member that is itself a zip: one member of its size, and an
// archive of its own through the member's device.
void TestVyZip::storedZipInsideZip()
{
    if (!haveTool(QStringLiteral("zip")))
        QSKIP("zip missing");
    const QString outer = tmp(QStringLiteral("outer.zip"));
    // Both calls of zip are quiet, so the output of the command is just the size printed by stat.
    // With -0 the inner archive is stored byte for byte, and its own headers and end record lie in
    // plain view inside the outer one.
    const RunResult r = sh(QStringLiteral("rm -f inner.zip '%1' && zip -qry inner.zip src && zip -q0 '%1' inner.zip "
                                          "src/a.txt && stat -c %s inner.zip")
                               .arg(outer),
        m_work);
    QVERIFY2(r.exitCode == 0, r.err.constData());
    VyZip zip(outer);
    QVERIFY2(zip.open(QIODevice::ReadOnly), qPrintable(zip.errorString()));
    // The two are inner.zip and the folder src. More would mean that members of the inner archive
    // had been taken for members of the outer one.
    QCOMPARE(zip.directory()->entries().size(), 2);
    const VypackFile *inner = zip.directory()->file(QStringLiteral("inner.zip"));
    QVERIFY(inner);
    QCOMPARE(inner->size(), r.out.trimmed().toLongLong());
    std::unique_ptr<QIODevice> dev(inner->createDevice());
    // The inner archive reads through the member's device, which in turn reads from the outer one.
    // The order of declaration matters: nested is destroyed first, then the device, then zip.
    VyZip nested(dev.get());
    QVERIFY2(nested.open(QIODevice::ReadOnly), qPrintable(nested.errorString()));
    compareWithTree(nested, m_work, true, true, true);
}

// Four kinds of damage for each of two methods make 8 rows. The stored rows have no decoder that
// could notice anything, so there the size and CRC checks have to find the damage alone.
void TestVyZip::damagedMembers_data()
{
    QTest::addColumn<int>("compression");
    QTest::addColumn<QString>("damage");
    for (const char *damage : { "data byte", "central crc", "size larger", "size smaller" }) {
        QTest::addRow("stored, %s", damage) << int(VyZip::NoCompression) << QString::fromLatin1(damage);
        QTest::addRow("deflated, %s", damage) << int(VyZip::DeflateCompression) << QString::fromLatin1(damage);
    }
}

void TestVyZip::damagedMembers()
{
    QFETCH(int, compression);
    QFETCH(QString, damage);
    QByteArray content;
    for (int i = 0; i < 30000; ++i)
        content += QByteArray::number(i * 7919 % 10007) + ' ';
    QBuffer out;
    {
        // The archive is written in a block of its own, so the writer is closed and gone before
        // its bytes are copied and damaged.
        VyZip zip(&out);
        zip.setCompression(VyZip::Compression(compression));
        QVERIFY(zip.open(QIODevice::WriteOnly));
        QVERIFY(zip.writeFile(QStringLiteral("m.txt"), content));
        QVERIFY(zip.close());
    }
    QByteArray bytes = out.data();
    const int central = centralAt(bytes, 0);
    if (damage == QLatin1String("data byte")) {
        // Byte 5037 lies well inside the packed data, which is much longer even when deflated. The
        // exclusive or with a value other than zero makes sure that the byte really changes.
        bytes[37 + 5000] = char(bytes[37 + 5000] ^ 0x55);
    } else if (damage == QLatin1String("central crc")) {
        // Offset 16 of a central record is the lowest byte of its CRC; one flipped bit is enough
        // for a mismatch while the data itself stays intact.
        bytes[central + 16] = char(bytes[central + 16] ^ 1);
    } else {
        // Offset 24 is the uncompressed size. Being off by a single byte tests both edges: content
        // that ends one byte early, and content that has one byte left over.
        const quint32 size = VyByteReader(bytes.constData() + central + 24, 4).u32le();
        VyByteWriter::put32le(
            bytes.data() + central + 24, damage == QLatin1String("size larger") ? size + 1 : size - 1);
    }

    QBuffer buffer(&bytes);
    VyZip zip(&buffer);
    // Opening reads only the records, so none of these kinds of damage can show up yet. It is
    // found by whoever reads the member, as the three attempts below do.
    QVERIFY2(zip.open(QIODevice::ReadOnly), qPrintable(zip.errorString()));
    const VypackFile *f = zip.directory()->file(QStringLiteral("m.txt"));
    QVERIFY(f);
    QTest::ignoreMessage(QtWarningMsg, QRegularExpression(QStringLiteral("damaged")));
    QVERIFY(f->data().isEmpty());

    QTest::ignoreMessage(QtWarningMsg, QRegularExpression(QStringLiteral("damaged")));
    std::unique_ptr<QIODevice> dev(f->createDevice());
    QByteArray streamed;
    QVERIFY(!drain(dev.get(), &streamed));
    QVERIFY2(dev->errorString().contains(QLatin1String("m.txt is damaged")), qPrintable(dev->errorString()));
    // A device must not hand out the full content and report the damage only afterwards: a caller
    // who ignores the error would then hold something that looks complete.
    QVERIFY(streamed.size() < content.size());
    dev.reset();

    QTemporaryDir target;
    // An extraction gives two warnings: one about the damaged member and one about the extraction
    // that failed because of it.
    QTest::ignoreMessage(QtWarningMsg, QRegularExpression(QStringLiteral("damaged")));
    QTest::ignoreMessage(QtWarningMsg, QRegularExpression(QStringLiteral("Extracting .* failed")));
    QVERIFY(!zip.directory()->copyTo(target.path()));
    // The file must not be left behind, not even in part, since it could be mistaken for a good
    // copy.
    QVERIFY(!QFile::exists(target.path() + QStringLiteral("/m.txt")));
    // The member's own reason reaches the caller of the extraction.
    QCOMPARE(zip.error(), VypackError::Corrupt);
    QVERIFY2(zip.errorString().contains(QLatin1String("m.txt is damaged")), qPrintable(zip.errorString()));
}

// The records say 5 bytes (and give their CRC) while 10 are stored: the
// member is damaged, however good its first 5 bytes look.
void TestVyZip::memberHoldsMoreThanItsRecord()
{
    QByteArray bytes = craftZip({ { "m", "0123456789" } });
    const quint32 crc = vyCrc32(0, "01234", 5);
    const int central = centralAt(bytes, 0);
    // The CRC stands at offset 14 of a local header and 16 of a central record, the full size at
    // 22 and 24. The first local header starts at 0, so its offsets need no base. The packed sizes
    // are left at 10, and the contradiction with the full size of 5 is what has to be noticed.
    for (const int at : { 14, central + 16 })
        VyByteWriter::put32le(bytes.data() + at, crc);
    for (const int at : { 22, central + 24 })
        VyByteWriter::put32le(bytes.data() + at, 5);
    QBuffer buffer(&bytes);
    VyZip zip(&buffer);
    QVERIFY2(zip.open(QIODevice::ReadOnly), qPrintable(zip.errorString()));
    const VypackFile *f = zip.directory()->file(QStringLiteral("m"));
    QVERIFY(f);
    QCOMPARE(f->size(), qint64(5));
    QTest::ignoreMessage(QtWarningMsg, QRegularExpression(QStringLiteral("damaged")));
    QVERIFY(f->data().isEmpty());
    QTest::ignoreMessage(QtWarningMsg, QRegularExpression(QStringLiteral("damaged")));
    // The device must find the surplus as well: reading just the promised 5 bytes and comparing
    // their CRC would report success.
    std::unique_ptr<QIODevice> dev(f->createDevice());
    QByteArray streamed;
    QVERIFY(!drain(dev.get(), &streamed));
}

void TestVyZip::readToTheEndAfterASeek_data()
{
    QTest::addColumn<int>("method");
    QTest::newRow("stored") << 0;
    QTest::newRow("deflated") << 8;
}

// The CRC covers the whole member: a read that starts after a seek cannot
// be checked against it, and must not be failed by it.
void TestVyZip::readToTheEndAfterASeek()
{
    QFETCH(int, method);
    QByteArray content;
    // Stops at the first number that brings the text to 100,000 bytes or more, so there is plenty
    // left behind the position 50,000 used below.
    for (int i = 0; content.size() < 100000; ++i)
        content += QByteArray::number(i * 7919 % 10007) + ' ';
    Member m("m", method ? deflated(content) : content);
    m.method = quint16(method);
    m.content = content;
    QByteArray bytes = craftZip({ m });
    QBuffer buffer(&bytes);
    VyZip zip(&buffer);
    QVERIFY2(zip.open(QIODevice::ReadOnly), qPrintable(zip.errorString()));
    std::unique_ptr<QIODevice> dev(zip.directory()->file(QStringLiteral("m"))->createDevice());
    QVERIFY(dev->seek(50000));
    QByteArray rest;
    // drain() has to report success although the device has seen only part of the content: a CRC
    // over bytes 50,000 to the end would not match the recorded one. The comparison after it makes
    // up for the missing check.
    QVERIFY2(drain(dev.get(), &rest), qPrintable(dev->errorString()));
    QCOMPARE(rest, content.mid(50000));
}

void TestVyZip::extractionStaysInside()
{
    // Three names try to leave the target in different ways: by going up directly, by an absolute
    // path, and by going up through a folder of their own. The last one is harmless and has to
    // arrive.
    QByteArray bytes = craftZip(
        { { "../up.txt", "1" }, { "/tmp/vyzip-abs.txt", "2" }, { "ok/../../up2.txt", "3" }, { "inside.txt", "4" } });
    QBuffer buffer(&bytes);
    VyZip zip(&buffer);
    QVERIFY2(zip.open(QIODevice::ReadOnly), qPrintable(zip.errorString()));
    const QString outer = tmp(QStringLiteral("jail"));
    // The target lies two levels below the folder that is searched. "../up.txt" and
    // "ok/../../up2.txt" would both end up in jail/a, where the search below finds them.
    const QString target = outer + QStringLiteral("/a/b");
    QVERIFY(QDir().mkpath(target));
    // A file left from an earlier run would otherwise be blamed on this extraction.
    QFile::remove(QStringLiteral("/tmp/vyzip-abs.txt"));
    // The result is not checked: whether the three names count as a failure is left open, and what
    // matters is where files end up.
    zip.directory()->copyTo(target);
    QCOMPARE(readFile(target + QStringLiteral("/inside.txt")), QByteArray("4"));
    QVERIFY(!QFile::exists(QStringLiteral("/tmp/vyzip-abs.txt")));
    QDirIterator it(outer, QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString p = it.next();
        QVERIFY2(p == outer + QStringLiteral("/a") || p.startsWith(target), qPrintable(p));
    }
}

// The disk fills while a member is extracted: copyTo() fails and says the
// disk is full, on a small file system of the test's own (a mount namespace).
void TestVyZip::extractionOnAFullDisk()
{
    if (!haveTool(QStringLiteral("zip")))
        QSKIP("zip missing");
    const QString file = tmp(QStringLiteral("large.zip"));
    // The content is random and stored, so the member needs its full 300,000 bytes and cannot fit
    // the 64 KiB file system mounted below.
    RunResult r
        = sh(QStringLiteral("rm -f '%1' && head -c 300000 /dev/urandom > big.bin && zip -q0 '%1' big.bin").arg(file),
            m_tmp.path());
    QVERIFY2(r.exitCode == 0, r.err.constData());
    const QString disk = tmp(QStringLiteral("small-disk"));
    const QString report = tmp(QStringLiteral("full-disk.txt"));
    QVERIFY(QDir().mkpath(disk));
    // The ids are read before the fork because a process in a new user namespace has no mapped ids
    // until the maps are written, and getuid() would return a substitute.
    const uid_t uid = getuid();
    const gid_t gid = getgid();
    const pid_t pid = fork();
    QVERIFY(pid >= 0);
    // The child gets the namespace, so the mount does not affect the test process. It leaves
    // through _exit(), which runs no destructors: otherwise it would delete the temporary folder
    // that the parent still uses. Its exit code carries the result: 77 for no namespace, 2 for an
    // archive that does not open, 3 for an extraction that claims success, 4 for a wrong error
    // kind, 0 for the expected failure.
    if (pid == 0) {
        const bool root = unshare(CLONE_NEWNS) == 0;
        if (!root) {
            // Unprivileged: a user namespace, mapped to the same ids.
            if (unshare(CLONE_NEWUSER | CLONE_NEWNS) != 0)
                _exit(77);
            // The kernel lets an unprivileged process write its gid_map only after setgroups has
            // been denied, so this has to come first. Each map then holds one line that maps a
            // single id to itself, "1000 1000 1" for user 1000.
            writeFile(QStringLiteral("/proc/self/setgroups"), "deny");
            writeFile(
                QStringLiteral("/proc/self/uid_map"), QByteArray::number(uid) + ' ' + QByteArray::number(uid) + " 1");
            writeFile(
                QStringLiteral("/proc/self/gid_map"), QByteArray::number(gid) + ' ' + QByteArray::number(gid) + " 1");
        }
        // Making the whole tree private first keeps the new mount from spreading back to the
        // parent's namespace. The small file system disappears by itself once the child has ended.
        if (mount("none", "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0
            || mount("vypack", QFile::encodeName(disk).constData(), "tmpfs", 0, "size=64k") != 0)
            _exit(77);
        VyZip zip(file);
        if (!zip.open(QIODevice::ReadOnly))
            _exit(2);
        const bool extracted = zip.directory()->copyTo(disk);
        // The report lies in the temporary folder beside the small file system, so it can be
        // written although that one is full, and the parent can still read it after the mount is
        // gone.
        writeFile(report, zip.errorString().toUtf8());
        _exit(extracted ? 3 : zip.error() == VypackError::WriteFailed ? 0 : 4);
    }
    int status = 0;
    waitpid(pid, &status, 0);
    QVERIFY(WIFEXITED(status));
    // A system that does not permit such namespaces or mounts cannot run this test, which is a
    // reason to skip and not a failure.
    if (WEXITSTATUS(status) == 77)
        QSKIP("no mount namespace for a small file system here");
    const QByteArray message = readFile(report);
    QVERIFY2(WEXITSTATUS(status) == 0, message.constData());
    // The text is compared with the system's own message for ENOSPC, so the check does not depend
    // on the language in use.
    QVERIFY2(message.contains(qt_error_string(ENOSPC).toUtf8()), message.constData());
}

void TestVyZip::deviceAfterClose_data()
{
    QTest::addColumn<int>("compression");
    QTest::newRow("stored") << int(VyZip::NoCompression);
    QTest::newRow("deflated") << int(VyZip::DeflateCompression);
}

// A member's device kept after its archive is closed fails its reads, and
// says why: the member is not damaged.
void TestVyZip::deviceAfterClose()
{
    QFETCH(int, compression);
    const QString file = tmp(QStringLiteral("closed.zip"));
    QByteArray content;
    // At least 200,000 bytes, so that after the first 1000 most of the member is still unread when
    // the archive is closed.
    for (int i = 0; content.size() < 200000; ++i)
        content += QByteArray::number(i) + ' ';
    {
        VyZip zip(file);
        zip.setCompression(VyZip::Compression(compression));
        QVERIFY(zip.open(QIODevice::WriteOnly));
        QVERIFY(zip.writeFile(QStringLiteral("m"), content));
        QVERIFY(zip.close());
    }
    VyZip zip(file);
    QVERIFY(zip.open(QIODevice::ReadOnly));
    std::unique_ptr<QIODevice> dev(zip.directory()->file(QStringLiteral("m"))->createDevice());
    // A successful read first shows that the device was working, so the failure below can only
    // come from closing the archive.
    QCOMPARE(dev->read(1000), content.left(1000));
    QVERIFY(zip.close());
    char buffer[4096];
    // This overload tells a failure (-1) from the end of the data (0); the one that returns a
    // QByteArray gives an empty array for both.
    QCOMPARE(dev->read(buffer, sizeof buffer), qint64(-1));
    QVERIFY2(dev->errorString().contains(QLatin1String("closed")), qPrintable(dev->errorString()));
}

// The generated main() creates a QCoreApplication, so the tests run without a display. The include
// after it brings in the meta-object code of the class, which is needed here because the class is
// declared in a source file and not in a header.
QTEST_GUILESS_MAIN(TestVyZip)
#include "tst_vyzip.moc"
