/*
 * Checks that Vy7Zip reads, decrypts, updates and extracts 7z archives as the 7zz, 7z and bsdtar
 * command-line tools make them, mostly by building an archive in a temporary folder and comparing
 * what the reader gives with what went in. The _data functions supply rows of shell options or
 * commands, and the test of the same name fetches one row at a time. makeTree builds the input,
 * scanTree records it from the disk with lstat, and compareWithTree holds the opened archive
 * against that record. The order matters: the tree must be finished before its times are set, and
 * archived before it is compared. Rows whose tool is not installed are skipped, not failed.
 */
#include "vy7zip.h"
#include "vy7ziptestutil.h"
#include "vytestutil.h"

#include "sevenzip/vy7zip_p.h"

#include <QBuffer>
#include <QJsonArray>
#include <QJsonObject>
#include <QTemporaryDir>
#include <QtTest>

#include <memory>
#include <sys/stat.h>
#include <unistd.h>

namespace {

using namespace Vy7zTest;

// ---- comparing with the file system

struct Expected
{
    QString type; // file, dir, symlink
    // The whole st_mode, file type bits included, so a plain file with mode 0600 is 0100600 here.
    // permissions() is compared with it unmasked.
    mode_t mode = 0;
    // Filled for plain files only; a directory or link leaves it empty.
    QByteArray data;
    QString link;
    // Whole seconds since 1970; any fraction the file system keeps is dropped.
    qint64 mtime = 0;
};

// Records everything below root, recursively, under keys made of prefix plus the relative path,
// with no slash at the end of a directory's key. Root itself gets no entry, so a caller that
// archived the folder must insert it. The prefix has to end in a slash when it is not empty.
void scanTree(const QString &root, const QString &prefix, QMap<QString, Expected> &out)
{
    QDir dir(root);
    // Hidden brings in dot files, and System brings in links whose target does not exist; without
    // them such entries would be absent from the expected set.
    for (const QFileInfo &fi :
        dir.entryInfoList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden | QDir::System)) {
        struct stat st;
        // lstat describes a link itself, not its target. This also keeps the recursion from
        // walking through a link to a directory.
        if (lstat(QFile::encodeName(fi.filePath()).constData(), &st) != 0)
            continue;
        Expected e;
        e.mode = st.st_mode;
        e.mtime = st.st_mtime;
        const QString path = prefix + fi.fileName();
        if (S_ISLNK(st.st_mode)) {
            e.type = QStringLiteral("symlink");
            char buf[4096];
            const ssize_t n = readlink(QFile::encodeName(fi.filePath()).constData(), buf, sizeof buf);
            e.link = QString::fromLocal8Bit(buf, int(n));
        } else if (S_ISDIR(st.st_mode)) {
            e.type = QStringLiteral("dir");
            scanTree(fi.filePath(), path + QLatin1Char('/'), out);
        } else {
            e.type = QStringLiteral("file");
            e.data = VyTest::readFile(fi.filePath());
        }
        // A directory is inserted after its contents, but the map sorts by key, so the order of
        // insertion leaves no trace.
        out.insert(path, e);
    }
}

// Compares paths first, then each entry's properties, then the bytes by way of data() and again
// through a device. Both maps are sorted by path, so equal key lists mean equal sets, and each
// lookup in the loop then finds an entry. A failed check returns from this function only: the test
// counts as failed, but its caller carries on with the next statement.
void compareWithTree(const Vy7Zip &zip, const QMap<QString, Expected> &expected, bool checkModes = true)
{
    const QMap<QString, const VypackEntry *> entries = VyTest::entriesOf(zip);
    QCOMPARE(entries.keys(), expected.keys());
    for (auto it = expected.cbegin(); it != expected.cend(); ++it) {
        const VypackEntry *e = entries.value(it.key());
        const Expected &x = it.value();
        if (checkModes)
            QCOMPARE(e->permissions(), x.mode);
        // Checked before the type is looked at, so directories and links must carry their times
        // too.
        QCOMPARE(e->date().toSecsSinceEpoch(), x.mtime);
        if (x.type == QLatin1String("dir")) {
            QVERIFY2(e->isDirectory(), qPrintable(it.key()));
            // A directory has no contents to compare.
            continue;
        }
        QVERIFY2(e->isFile(), qPrintable(it.key()));
        // The cast is valid because isFile() was just checked. Links pass that check too: they are
        // files with a target.
        const auto *f = static_cast<const VypackFile *>(e);
        if (x.type == QLatin1String("symlink")) {
            QCOMPARE(e->symLinkTarget(), x.link);
            // The target's text must not be counted as contents, although scanTree records it for
            // the link.
            QCOMPARE(f->size(), qint64(0));
            continue;
        }
        QVERIFY(e->symLinkTarget().isEmpty());
        QCOMPARE(f->size(), qint64(x.data.size()));
        // Compared with == so that a failure prints the path and not the bytes, which may run to
        // many kilobytes.
        QVERIFY2(f->data() == x.data, qPrintable(it.key()));
        // The caller owns the device that createDevice() returns.
        std::unique_ptr<QIODevice> dev(f->createDevice());
        QVERIFY(dev);
        QVERIFY2(dev->readAll() == x.data, qPrintable(it.key()));
    }
}

/// The content most tests pack: text, random bytes, an empty file, an empty
/// directory, several modes, a non-ASCII name, and optionally a link.
void makeTree(const QString &root, bool withLink, int extraFiles = 0)
{
    QDir().mkpath(root + QStringLiteral("/tree/sub/deeper"));
    QDir().mkpath(root + QStringLiteral("/tree/empty-dir"));
    QByteArray text;
    // Each line has 32 fixed characters plus the digits of i, which makes 106890 bytes: larger
    // than one 100k bzip2 block.
    for (int i = 0; i < 3000; ++i)
        text += "line " + QByteArray::number(i) + " of some compressible text\n";
    VyTest::writeFile(root + QStringLiteral("/tree/text.txt"), text);
    // encryption() and passwordProvider() call pseudoRandom with these same arguments to check
    // this file, so the size and the second number must change in all of them together.
    VyTest::writeFile(root + QStringLiteral("/tree/sub/random.bin"), pseudoRandom(70000, 7));
    VyTest::writeFile(root + QStringLiteral("/tree/sub/deeper/small"), "abc");
    VyTest::writeFile(root + QStringLiteral("/tree/sub/empty"), QByteArray());
    VyTest::writeFile(root + QString::fromUtf8("/tree/r\u00e9sum\u00e9-\u65e5\u672c.txt"), "unicode name\n");
    VyTest::writeFile(root + QStringLiteral("/tree/run.sh"), "#!/bin/sh\necho hi\n");
    // The number is padded to three digits, so 7 gives f007 and 499 gives f499. The folder
    // tree/many is not among those made above, so writeFile has to create it.
    for (int i = 0; i < extraFiles; ++i)
        VyTest::writeFile(root + QStringLiteral("/tree/many/f%1").arg(i, 3, 10, QLatin1Char('0')),
            "file " + QByteArray::number(i) + '\n');
    // These modes differ from what the umask would leave, so an archive that lost them shows up in
    // compareWithTree.
    chmod(QFile::encodeName(root + QStringLiteral("/tree/run.sh")).constData(), 0755);
    chmod(QFile::encodeName(root + QStringLiteral("/tree/sub/deeper/small")).constData(), 0600);
    chmod(QFile::encodeName(root + QStringLiteral("/tree/empty-dir")).constData(), 0700);
    // The target is relative to the folder that holds the link, so it leads to
    // tree/sub/deeper/small wherever the temporary folder lies.
    if (withLink)
        QFile::link(QStringLiteral("sub/deeper/small"), root + QStringLiteral("/tree/link"));
    // Fixed times, with odd seconds, one per file.
    VyTest::sh(QStringLiteral("i=0; find tree -depth | while read -r p; do i=$((i+1)); "
                              "touch -h -d @$((1700000001 + i * 3607)) \"$p\"; done"),
        root);
}

} // namespace

// Qt Test calls the private slots in the order they are declared. A slot ending in _data is not a
// test: it runs before its namesake and fills the table, and the namesake then runs once for each
// row.
class TestVy7Zip : public QObject
{
    Q_OBJECT

private slots:
    void corpus_data();
    void corpus();
    void madeByTools_data();
    void madeByTools();
    void bcjFilters_data();
    void bcjFilters();
    void unsupportedCoders_data();
    void unsupportedCoders();
    void damagedData_data();
    void damagedData();
    void encryption_data();
    void encryption();
    void passwordProvider_data();
    void passwordProvider();
    void linksAndDuplicates();
    void itemTimes_data();
    void itemTimes();
    void antiItems();
    void selfExtractor_data();
    void selfExtractor();
};

// ---------------------------------------------------------------- real archives

void TestVy7Zip::corpus_data()
{
    QTest::addColumn<QString>("file");
    QTest::addColumn<QJsonObject>("record");
    // A skip inside a data function skips the whole test, not just one row.
    if (!VyTest::haveCorpus())
        QSKIP("corpus not available");
    for (const QJsonObject &a : VyTest::corpusArchives(QStringLiteral("7z"))) {
        // Only archives recorded as readable become rows; the others do not belong in a test that
        // demands a successful open.
        if (a.value(QLatin1String("expect")).toString() != QLatin1String("ok"))
            continue;
        const QString file = a.value(QLatin1String("file")).toString();
        QTest::newRow(qPrintable(file)) << file << a;
    }
}

// Checks an archive against its JSON record, entry by entry, while gathering the paths the record
// names. The final comparison of paths catches the opposite error, an entry the reader gives but
// the record does not have.
void TestVy7Zip::corpus()
{
    QFETCH(QString, file);
    QFETCH(QJsonObject, record);

    Vy7Zip zip(VyTest::corpusPath(file));
    QVERIFY2(zip.open(QIODevice::ReadOnly), qPrintable(zip.errorString()));
    const QMap<QString, const VypackEntry *> entries = VyTest::entriesOf(zip);
    const QJsonArray listed = record.value(QLatin1String("entries")).toArray();
    QStringList expectedPaths;
    for (const QJsonValue &v : listed) {
        const QJsonObject e = v.toObject();
        const QString path = e.value(QLatin1String("path")).toString();
        expectedPaths << path;
        const VypackEntry *entry = entries.value(path);
        QVERIFY2(entry, qPrintable(path));
        // The record holds the mode as octal text with the type bits, so "100644" becomes 0100644,
        // the form permissions() uses.
        QCOMPARE(entry->permissions(), mode_t(e.value(QLatin1String("mode")).toString().toUInt(nullptr, 8)));
        // JSON numbers arrive as doubles, which hold whole seconds exactly up to 2 to the power of
        // 53.
        QCOMPARE(entry->date().toSecsSinceEpoch(), qint64(e.value(QLatin1String("mtime")).toDouble()));
        const QString type = e.value(QLatin1String("type")).toString();
        if (type == QLatin1String("dir")) {
            QVERIFY(entry->isDirectory());
            continue;
        }
        QVERIFY(entry->isFile());
        const auto *f = static_cast<const VypackFile *>(entry);
        if (type == QLatin1String("symlink")) {
            QCOMPARE(entry->symLinkTarget(), e.value(QLatin1String("link")).toString());
            continue;
        }
        QCOMPARE(f->size(), qint64(e.value(QLatin1String("size")).toDouble()));
        const QByteArray sha = e.value(QLatin1String("sha256")).toString().toLatin1();
        // The record holds only a digest of the contents, so the bytes from data() and from the
        // device are each hashed and compared with it.
        QCOMPARE(VyTest::sha256Hex(f->data()), sha);
        std::unique_ptr<QIODevice> dev(f->createDevice());
        QVERIFY(dev);
        QCOMPARE(VyTest::sha256Hex(dev->readAll()), sha);
    }
    // These directories are expected by path alone; neither their mode nor their time is compared.
    for (const QJsonValue &v : record.value(QLatin1String("implied_dirs")).toArray())
        expectedPaths << v.toString();
    // The keys of a map come sorted and unique, so the gathered list has to be sorted the same way
    // before the two can be equal.
    expectedPaths.sort();
    QCOMPARE(entries.keys(), expectedPaths);
    QVERIFY(zip.close());
}

// Each command must begin with the name of its tool, since madeByTools() takes the first word to
// see whether the tool is installed, and must pack the folder tree into out.7z. A row asks for a
// link only when its command stores links as links.
void TestVy7Zip::madeByTools_data()
{
    QTest::addColumn<QString>("command");
    QTest::addColumn<bool>("withLink");
    QTest::addColumn<int>("extraFiles");

    const QString a = QStringLiteral("7zz a -bd -bso0 -mmt=1 ");
    QTest::newRow("lzma2") << a + QStringLiteral("-m0=lzma2 out.7z tree") << false << 0;
    QTest::newRow("lzma") << a + QStringLiteral("-m0=lzma out.7z tree") << false << 0;
    QTest::newRow("bzip2") << a + QStringLiteral("-m0=bzip2 out.7z tree") << false << 0;
    // Blocks of 100k cannot hold text.txt in one piece, so the decoder has to go on from one block
    // to the next.
    QTest::newRow("bzip2 small blocks") << QStringLiteral("7zz a -bd -bso0 -mmt=4 -m0=bzip2:d=100k out.7z tree")
                                        << false << 0;
    QTest::newRow("copy") << a + QStringLiteral("-m0=copy out.7z tree") << false << 0;
    // With -ms=off each file with contents gets a folder of its own, while -ms=3f in the next row
    // puts at most three files in one. Both make the reader find the right folder before the
    // offset within it.
    QTest::newRow("non-solid") << a + QStringLiteral("-ms=off out.7z tree") << false << 0;
    QTest::newRow("solid blocks of 3") << a + QStringLiteral("-ms=3f out.7z tree") << false << 0;
    // The header is normally compressed itself; this row has it stored plainly, which takes
    // another path through opening.
    QTest::newRow("header plain") << a + QStringLiteral("-mhc=off out.7z tree") << false << 0;
    // -snl stores the link as a link, which is why this row can ask makeTree for one.
    QTest::newRow("symlink") << a + QStringLiteral("-snl out.7z tree") << true << 0;
    QTest::newRow("500 files") << a + QStringLiteral("out.7z tree") << false << 500;
    QTest::newRow("p7zip") << QStringLiteral("7z a -bd -bso0 -mmt=1 out.7z tree") << false << 0;
    // Every method and filter 7-Zip offers, links inside their folders.
    const QString l = QStringLiteral("7zz a -bd -bso0 -mmt=1 -snl ");
    QTest::newRow("ppmd") << l + QStringLiteral("-m0=PPMd out.7z tree") << true << 0;
    QTest::newRow("ppmd order 32, 64 MiB") << l + QStringLiteral("-m0=PPMd:o=32:mem=64m out.7z tree") << true << 0;
    QTest::newRow("deflate") << l + QStringLiteral("-m0=Deflate out.7z tree") << true << 0;
    QTest::newRow("deflate64") << l + QStringLiteral("-m0=Deflate64 out.7z tree") << true << 0;
    QTest::newRow("delta lzma2") << l + QStringLiteral("-m0=Delta:4 -m1=LZMA2 out.7z tree") << true << 0;
    // Three coders in a chain: the data passes Delta, then BCJ, then LZMA2 when packed, so reading
    // has to undo them in the opposite order.
    QTest::newRow("delta bcj lzma2") << l + QStringLiteral("-m0=Delta:2 -m1=BCJ -m2=LZMA2 out.7z tree") << true << 0;
    // The filter's name serves as the name of the row and as the option. No coder is named, so 7zz
    // uses its default behind the filter.
    for (const char *filter : { "ARM", "ARMT", "ARM64", "PPC", "SPARC", "IA64" })
        QTest::newRow(filter) << l + QStringLiteral("-mf=%1 out.7z tree").arg(QLatin1String(filter)) << true << 0;
    // A filter over a coder liblzma cannot chain it with.
    QTest::newRow("arm64 ppmd") << l + QStringLiteral("-mf=ARM64 -m0=PPMd out.7z tree") << true << 0;
    QTest::newRow("sparc deflate") << l + QStringLiteral("-mf=SPARC -m0=Deflate out.7z tree") << true << 0;
    QTest::newRow("p7zip ppmd") << QStringLiteral("7z a -bd -bso0 -mmt=1 -m0=PPMd out.7z tree") << false << 0;
    QTest::newRow("p7zip deflate64") << QStringLiteral("7z a -bd -bso0 -mmt=1 -m0=Deflate64 out.7z tree") << false << 0;
    // bsdtar is a second writer of the format, independent of 7-Zip, and it keeps links without an
    // extra option.
    const QString b = QStringLiteral("bsdtar -c --format 7zip --options 7zip:compression=%1 -f out.7z tree");
    QTest::newRow("bsdtar lzma1") << b.arg(QStringLiteral("lzma1")) << true << 0;
    QTest::newRow("bsdtar lzma2") << b.arg(QStringLiteral("lzma2")) << true << 0;
    QTest::newRow("bsdtar bzip2") << b.arg(QStringLiteral("bzip2")) << true << 0;
    QTest::newRow("bsdtar store") << b.arg(QStringLiteral("store")) << true << 0;
    QTest::newRow("bsdtar deflate") << b.arg(QStringLiteral("deflate")) << true << 0;
    QTest::newRow("bsdtar ppmd") << b.arg(QStringLiteral("ppmd")) << true << 0;
}

// Makes the tree, packs it with the row's command, then compares the archive with the tree still
// on disk.
void TestVy7Zip::madeByTools()
{
    QFETCH(QString, command);
    QFETCH(bool, withLink);
    QFETCH(int, extraFiles);
    const QString tool = command.section(QLatin1Char(' '), 0, 0);
    // Skips this row only; rows for tools that are installed still run.
    if (!VyTest::haveTool(tool))
        QSKIP(qPrintable(tool + QStringLiteral(" missing")));

    QTemporaryDir tmp;
    QVERIFY(tmp.isValid());
    makeTree(tmp.path(), withLink, extraFiles);
    const VyTest::RunResult made = VyTest::sh(command, tmp.path());
    QVERIFY2(made.exitCode == 0, made.err.constData());

    QMap<QString, Expected> expected;
    scanTree(tmp.filePath(QStringLiteral("tree")), QStringLiteral("tree/"), expected);
    struct stat st;
    QVERIFY(lstat(QFile::encodeName(tmp.filePath(QStringLiteral("tree"))).constData(), &st) == 0);
    // scanTree leaves out the folder it is given, but the archive has a record for it. Its time is
    // still the one touch gave it, since out.7z was written beside the folder and not into it.
    expected.insert(QStringLiteral("tree"), Expected { QStringLiteral("dir"), st.st_mode, {}, {}, st.st_mtime });

    Vy7Zip zip(tmp.filePath(QStringLiteral("out.7z")));
    QVERIFY2(zip.open(QIODevice::ReadOnly), qPrintable(zip.errorString()));
    compareWithTree(zip, expected);
}

// x86 code through the BCJ and BCJ2 filters, whatever order the coders are
// stored in: 7zz puts the filter after its LZMA coder and BCJ2 last or first.
void TestVy7Zip::bcjFilters_data()
{
    QTest::addColumn<QString>("options");
    QTest::newRow("bcj lzma2") << QStringLiteral("-mf=BCJ -m0=lzma2");
    QTest::newRow("bcj lzma") << QStringLiteral("-mf=BCJ -m0=lzma");
    QTest::newRow("bcj2") << QStringLiteral("-mf=BCJ2");
    // The -mb options bind coder outputs to coder inputs: the main output of BCJ2, coder 0, goes
    // to coder 1, and its second and third outputs go to coders 2 and 3. The remaining output is
    // bound to nothing and is stored as it is, so the folder has several packed streams.
    QTest::newRow("bcj2 lzma") << QStringLiteral("-m0=BCJ2 -m1=LZMA:d=1m -m2=LZMA:d=64k -m3=LZMA:d=64k -mb0:1 "
                                                 "-mb0s1:2 -mb0s2:3");
    QTest::newRow("bcj2 non-solid") << QStringLiteral("-mf=BCJ2 -ms=off");
    // 7-Zip puts the x86 filter in front of other coders as well.
    QTest::newRow("bcj bzip2") << QStringLiteral("-mf=BCJ -m0=bzip2");
    QTest::newRow("bcj copy") << QStringLiteral("-mf=BCJ -m0=copy");
}

// Packs two pieces of real machine code and demands the exact bytes back. Filters of this kind
// rewrite branch addresses, so a wrong position while undoing them changes bytes but not sizes,
// and only the comparison of contents shows it.
void TestVy7Zip::bcjFilters()
{
    QFETCH(QString, options);
    if (!VyTest::haveTool(QStringLiteral("7zz")))
        QSKIP("7zz missing");
    QTemporaryDir tmp;
    QVERIFY(tmp.isValid());
    // This test's own executable is x86 code with plenty of calls and jumps.
    const QByteArray code = VyTest::readFile(QCoreApplication::applicationFilePath());
    // The filters have little to do on a small file, so the input must be large enough to count as
    // a test.
    QVERIFY(code.size() > 100000);
    // left() and right() give the whole file when it is shorter than asked. An executable of
    // 500000 bytes gives a code.bin of 500000 and a code2.bin of its last 300000; below 900000
    // bytes the two overlap, which does no harm.
    VyTest::writeFile(tmp.filePath(QStringLiteral("tree/code.bin")), code.left(600000));
    VyTest::writeFile(tmp.filePath(QStringLiteral("tree/code2.bin")), code.right(300000));
    const VyTest::RunResult made = VyTest::sh(
        QStringLiteral("7zz a -bd -bso0 -mmt=1 %1 out.7z tree/code.bin tree/code2.bin").arg(options), tmp.path());
    QVERIFY2(made.exitCode == 0, made.err.constData());

    Vy7Zip zip(tmp.filePath(QStringLiteral("out.7z")));
    QVERIFY2(zip.open(QIODevice::ReadOnly), qPrintable(zip.errorString()));
    const VypackFile *f = zip.directory()->file(QStringLiteral("tree/code.bin"));
    QVERIFY(f);
    QVERIFY(f->data() == code.left(600000));
    // In the solid rows this file follows code.bin in one folder, so its bytes come out right only
    // if the reader finds its start within the decoded stream.
    f = zip.directory()->file(QStringLiteral("tree/code2.bin"));
    QVERIFY(f);
    QVERIFY(f->data() == code.right(300000));
}

// A coder without a decoder here (RISC-V's filter: liblzma has none in
// Debian 12): the archive still lists, its files have no data to give,
// nothing passes as content, and the method is named. An update copies the
// folder as it is: it needs no decoder, nor a password.
void TestVy7Zip::unsupportedCoders_data()
{
    QTest::addColumn<QString>("options");
    QTest::addColumn<QString>("method");
    QTest::addColumn<bool>("encrypted");
    QTest::newRow("riscv") << QStringLiteral("-mf=RISCV") << QStringLiteral("RISCV") << false;
    // -mhe=off leaves the headers readable, so the method can be named and the archive listed
    // before anything is decrypted.
    QTest::newRow("aes") << QStringLiteral("-psecret -mhe=off") << QStringLiteral("7zAES") << true;
}

// Runs the same steps on a folder that cannot be decoded and on one that needs a password. In
// both, listing must give size and method, and adding a file must leave the old folder intact.
void TestVy7Zip::unsupportedCoders()
{
    QFETCH(QString, options);
    QFETCH(QString, method);
    QFETCH(bool, encrypted);
    if (!VyTest::haveTool(QStringLiteral("7zz")))
        QSKIP("7zz missing");
    QTemporaryDir tmp;
    QVERIFY(tmp.isValid());
    VyTest::writeFile(tmp.filePath(QStringLiteral("a.txt")), QByteArray(5000, 'a') + "end");
    const VyTest::RunResult made
        = VyTest::sh(QStringLiteral("7zz a -bd -bso0 -mmt=1 %1 out.7z a.txt").arg(options), tmp.path());
    QVERIFY2(made.exitCode == 0, made.err.constData());

    Vy7Zip zip(tmp.filePath(QStringLiteral("out.7z")));
    // Set for both rows; the archive of the riscv row is not encrypted and must not be reported as
    // such.
    zip.setPassword(QStringLiteral("secret"));
    QVERIFY2(zip.open(QIODevice::ReadWrite), qPrintable(zip.errorString()));
    // The cast is needed for failure() and method(), and it leaves a null pointer null, so the
    // check below it still works.
    const auto *f = static_cast<const Vy7ZipFileEntry *>(zip.directory()->file(QStringLiteral("a.txt")));
    QVERIFY(f);
    // 5000 letters and "end" make 5003. The size comes from the headers, so it is known even when
    // the data cannot be decoded.
    QCOMPARE(f->size(), qint64(5003));
    QCOMPARE(f->isEncrypted(), encrypted);
    // Even with the right password set, an encrypted member reports Encrypted here; the call to
    // data() further down succeeds all the same.
    QCOMPARE(f->failure(), encrypted ? Vy7zFailure::Encrypted : Vy7zFailure::Unsupported);
    QCOMPARE(f->method(), method);
    if (!encrypted) {
        QVERIFY(f->data().isEmpty());
        QCOMPARE(zip.error(), VypackError::UnsupportedMethod);
        QCOMPARE(zip.errorString(),
            QStringLiteral("a.txt cannot be read: it is compressed with RISCV, which is not supported"));
        // A member without a decoder gives no device at all, unlike a damaged one, whose device
        // exists and fails while it is read.
        QVERIFY(!f->createDevice());
    } else {
        QCOMPARE(f->data(), QByteArray(5000, 'a') + "end");
    }

    // An update copies the folder as it is: it needs no decoder.
    QVERIFY(zip.writeFile(QStringLiteral("b.txt"), "b"));
    // The archive has to be closed before 7zz looks at it, and a failed update is reported here.
    QVERIFY2(zip.close(), qPrintable(zip.errorString()));
    // 7zz decodes each member and checks its CRC, so it would notice a folder copied wrongly. The
    // password is passed in both rows, though only the aes one needs it. Its messages are taken
    // from the standard output.
    const VyTest::RunResult tested = VyTest::sh(QStringLiteral("7zz t -psecret out.7z"), tmp.path());
    QVERIFY2(tested.exitCode == 0, tested.out.constData());
}

// Damage in the data: only the files it touches lose their bytes.
void TestVy7Zip::damagedData_data()
{
    QTest::addColumn<QString>("options");
    // The number after the colon is an offset from the start of the archive. The signature header
    // takes the first 32 bytes, so offset 40 is byte 8 of the packed data. Stored without
    // compression, a.txt fills bytes 32 to 6031 and b.txt follows it, so only a.txt is hit.
    QTest::addColumn<QString>("damage");
    QTest::addColumn<QStringList>("lost");
    // Stored data: only the CRCs tell.
    QTest::newRow("copy, byte flipped") << QStringLiteral("-m0=copy") << QStringLiteral("flip:40")
                                        << QStringList { QStringLiteral("a.txt") };
    // In a solid folder b.txt is decoded after a.txt from the same stream, so damage near the
    // start costs both files. In the non-solid rows b.txt has a folder of its own and survives.
    QTest::newRow("lzma2 solid, byte flipped") << QStringLiteral("-m0=lzma2") << QStringLiteral("flip:60")
                                               << QStringList { QStringLiteral("a.txt"), QStringLiteral("b.txt") };
    QTest::newRow("lzma2 non-solid, first folder")
        << QStringLiteral("-m0=lzma2 -ms=off") << QStringLiteral("flip:50") << QStringList { QStringLiteral("a.txt") };
    QTest::newRow("lzma non-solid, first folder")
        << QStringLiteral("-m0=lzma -ms=off") << QStringLiteral("flip:50") << QStringList { QStringLiteral("a.txt") };
}

// Packs two files, changes one byte of the archive in memory, and checks that exactly the files
// the row names are lost. The archive must still open, since the headers are untouched.
void TestVy7Zip::damagedData()
{
    QFETCH(QString, options);
    QFETCH(QString, damage);
    QFETCH(QStringList, lost);
    if (!VyTest::haveTool(QStringLiteral("7zz")))
        QSKIP("7zz missing");
    QTemporaryDir tmp;
    QVERIFY(tmp.isValid());
    // Hex digits use 16 of the 256 byte values, so the coders really compress them. The files are
    // 6000 and 4000 bytes long.
    const QByteArray a = pseudoRandom(3000, 1).toHex();
    const QByteArray b = pseudoRandom(2000, 2).toHex();
    VyTest::writeFile(tmp.filePath(QStringLiteral("a.txt")), a);
    VyTest::writeFile(tmp.filePath(QStringLiteral("b.txt")), b);
    const VyTest::RunResult made
        = VyTest::sh(QStringLiteral("7zz a -bd -bso0 -mmt=1 -mhc=off %1 out.7z a.txt b.txt").arg(options), tmp.path());
    QVERIFY2(made.exitCode == 0, made.err.constData());
    QByteArray bytes = VyTest::readFile(tmp.filePath(QStringLiteral("out.7z")));
    // The part after the colon: "flip:40" gives 40.
    const int at = damage.section(QLatin1Char(':'), 1).toInt();
    // The XOR turns over four of the eight bits, so the byte changes whatever it was: 0x00 becomes
    // 0x55.
    bytes[at] = char(bytes.at(at) ^ 0x55);

    // The buffer refers to bytes and does not copy it, so bytes must outlive both the buffer and
    // the archive.
    QBuffer buffer(&bytes);
    Vy7Zip zip(&buffer);
    QVERIFY2(zip.open(QIODevice::ReadOnly), qPrintable(zip.errorString()));
    const QMap<QString, QByteArray> contents { { QStringLiteral("a.txt"), a }, { QStringLiteral("b.txt"), b } };
    // Found when read, as data() and as a device: the read that meets the
    // damage fails, and says so.
    for (int round = 0; round < 2; ++round) {
        // Done twice over: the failure must be reported again on a second reading, and a good file
        // must still read after a damaged one has failed.
        for (auto it = contents.cbegin(); it != contents.cend(); ++it) {
            const auto *f = static_cast<const Vy7ZipFileEntry *>(zip.directory()->file(it.key()));
            QVERIFY(f);
            QCOMPARE(f->size(), qint64(it.value().size()));
            const QByteArray data = f->data();
            std::unique_ptr<QIODevice> dev(f->createDevice());
            // The device is created even for a damaged file, because the damage is met only by
            // reading.
            QVERIFY(dev);
            QByteArray read;
            char chunk[1000];
            qint64 n;
            // Read by hand and not with readAll(), because the last value of n is needed: 0 is a
            // proper end, -1 an error.
            while ((n = dev->read(chunk, sizeof chunk)) > 0)
                read.append(chunk, int(n));
            if (lost.contains(it.key())) {
                QVERIFY2(data.isEmpty(), qPrintable(it.key()));
                QCOMPARE(n, qint64(-1));
                // Bytes from before the damage may already have been handed out, but never the
                // full length. With stored data the CRC can only be judged at the end of the file,
                // so at least the last part of the 6000 bytes has to be held back.
                QVERIFY(read.size() < it.value().size());
                QCOMPARE(zip.error(), VypackError::Corrupt);
                QCOMPARE(dev->errorString(), QStringLiteral("%1 cannot be read: its data is damaged").arg(it.key()));
            } else {
                QVERIFY2(data == it.value(), qPrintable(it.key()));
                QVERIFY(read == it.value());
            }
        }
    }
}

// 7z AES: members (and with -mhe=on the headers too) read with the right
// password; without one they say so, and a wrong one is its own error
// wherever it is met: open, data(), a device, extraction.
void TestVy7Zip::encryption_data()
{
    // The first word of the command is the tool, as in madeByTools_data(). The password column
    // must repeat the one in the command, since the test opens the archive with it.
    QTest::addColumn<QString>("command");
    QTest::addColumn<QString>("password");
    QTest::addColumn<bool>("headers"); // encrypted too
    QTest::addColumn<QString>("wrong"); // the message of a wrong password reading tree/a.txt
    // A coder such as LZMA2 stumbles over wrongly decrypted bytes, which points to the password.
    // Stored bytes fail only at their CRC, and that looks the same as damage, so the message has
    // to name both causes.
    const QString decodes = QStringLiteral("Wrong password for a.txt");
    const QString cannotTell = QStringLiteral("Wrong password for a.txt, or its data is damaged");
    // The quotes keep a password with a space in it as one argument for the shell. Both places are
    // filled by one arg() call, so a percent sign in the password could not be taken for a place
    // to fill.
    const QString z = QStringLiteral("7zz a -bd -bso0 -mmt=1 -snl '-p%1' %2 out.7z tree");
    QTest::newRow("lzma2") << z.arg(QStringLiteral("secret"), QStringLiteral("-mhe=off")) << QStringLiteral("secret")
                           << false << decodes;
    QTest::newRow("headers") << z.arg(QStringLiteral("secret"), QStringLiteral("-mhe=on")) << QStringLiteral("secret")
                             << true << decodes;
    // Stored data decrypted with a wrong key is noise until its CRC.
    QTest::newRow("copy") << z.arg(QStringLiteral("secret"), QStringLiteral("-m0=Copy -mhe=off"))
                          << QStringLiteral("secret") << false << cannotTell;
    QTest::newRow("ppmd, headers") << z.arg(QStringLiteral("pw"), QStringLiteral("-m0=PPMd -mhe=on"))
                                   << QStringLiteral("pw") << true << decodes;
    QTest::newRow("non-solid") << z.arg(QStringLiteral("secret"), QStringLiteral("-ms=off -mhe=off"))
                               << QStringLiteral("secret") << false << decodes;
    QTest::newRow("non-ascii password") << z.arg(QString::fromUtf8("gr\u00fc\u00dfe \u65e5"), QStringLiteral("-mhe=on"))
                                        << QString::fromUtf8("gr\u00fc\u00dfe \u65e5") << true << decodes;
    QTest::newRow("p7zip") << QStringLiteral("7z a -bd -bso0 -mmt=1 -psecret -mhe=on out.7z tree")
                           << QStringLiteral("secret") << true << decodes;
}

// Opens one archive three times: without a password, with a wrong one and with the right one. Each
// time has a Vy7Zip object of its own, so no key or error carries over from the one before.
void TestVy7Zip::encryption()
{
    QFETCH(QString, command);
    QFETCH(QString, password);
    QFETCH(bool, headers);
    QFETCH(QString, wrong);
    const QString tool = command.section(QLatin1Char(' '), 0, 0);
    if (!VyTest::haveTool(tool))
        QSKIP(qPrintable(tool + QStringLiteral(" missing")));
    QTemporaryDir tmp;
    QVERIFY(tmp.isValid());
    // The p7zip command has no -snl, so its tree gets no link.
    makeTree(tmp.path(), tool == QLatin1String("7zz"));
    const VyTest::RunResult made = VyTest::sh(command, tmp.path());
    QVERIFY2(made.exitCode == 0, made.err.constData());
    const QString file = tmp.filePath(QStringLiteral("out.7z"));
    const QString member = QStringLiteral("tree/text.txt");

    {
        Vy7Zip zip(file);
        // With encrypted headers there is nothing to list without the password, so open() itself
        // fails. Otherwise opening works and the error waits until a member is read.
        if (headers) {
            QVERIFY(!zip.open(QIODevice::ReadOnly));
            QCOMPARE(zip.error(), VypackError::Encrypted);
            QCOMPARE(zip.errorString(),
                QStringLiteral("The archive's headers are encrypted: a password is needed to list it"));
        } else {
            QVERIFY2(zip.open(QIODevice::ReadOnly), qPrintable(zip.errorString()));
            const VypackFile *f = zip.directory()->file(member);
            QVERIFY(f && f->isEncrypted());
            // An empty file has no packed stream, so there is nothing to encrypt and it must not
            // be shown as encrypted.
            QVERIFY(!zip.directory()->file(QStringLiteral("tree/sub/empty"))->isEncrypted());
            QVERIFY(f->data().isEmpty());
            QCOMPARE(zip.error(), VypackError::Encrypted);
            // With no password there is no device at all; with a wrong one, further down, there is
            // a device that fails while it is read.
            QVERIFY(!f->createDevice());
            QCOMPARE(zip.errorString(), QStringLiteral("text.txt is encrypted: a password is needed to read it"));
        }
    }
    {
        Vy7Zip zip(file);
        zip.setPassword(QStringLiteral("not it"));
        if (headers) {
            QVERIFY(!zip.open(QIODevice::ReadOnly));
            QCOMPARE(zip.error(), VypackError::WrongPassword);
            QCOMPARE(zip.errorString(), QStringLiteral("Wrong password: the archive's headers do not decrypt"));
        } else {
            // Plain headers do not depend on the password, so opening cannot tell that it is
            // wrong.
            QVERIFY2(zip.open(QIODevice::ReadOnly), qPrintable(zip.errorString()));
            const VypackFile *f = zip.directory()->file(member);
            QVERIFY(f->data().isEmpty());
            QCOMPARE(zip.error(), VypackError::WrongPassword);
            // Now and then a wrong key's noise decodes a few bytes before it
            // fails (the salt is random): the message cannot rule damage out then.
            const QString said = zip.errorString();
            // The row's message names a.txt, while the member read here is text.txt: "Wrong
            // password for a.txt" becomes "Wrong password for text.txt".
            const QString told = QString(wrong).replace(QLatin1String("a.txt"), QLatin1String("text.txt"));
            QVERIFY2(said == told || said == told + QStringLiteral(", or its data is damaged"), qPrintable(said));
            std::unique_ptr<QIODevice> dev(f->createDevice());
            QVERIFY(dev);
            // Some decoded noise may come out first, but fewer bytes than the member's size, so a
            // caller can tell that the read was cut short.
            QVERIFY(dev->readAll().size() < f->size());
            QCOMPARE(zip.error(), VypackError::WrongPassword);
            // Extraction must report the failure as a whole and keep the password as its cause.
            QVERIFY(!zip.directory()->copyTo(tmp.filePath(QStringLiteral("wrong"))));
            QCOMPARE(zip.error(), VypackError::WrongPassword);
        }
    }
    QMap<QString, Expected> expected;
    scanTree(tmp.filePath(QStringLiteral("tree")), QStringLiteral("tree/"), expected);
    struct stat st;
    QVERIFY(lstat(QFile::encodeName(tmp.filePath(QStringLiteral("tree"))).constData(), &st) == 0);
    expected.insert(QStringLiteral("tree"), Expected { QStringLiteral("dir"), st.st_mode, {}, {}, st.st_mtime });
    Vy7Zip zip(file);
    zip.setPassword(password);
    QVERIFY2(zip.open(QIODevice::ReadOnly), qPrintable(zip.errorString()));
    // Modes are compared for the 7zz rows only; paths, times, links and contents are compared for
    // the p7zip row too.
    compareWithTree(zip, expected, tool == QLatin1String("7zz"));
    const QString out = tmp.filePath(QStringLiteral("out"));
    QVERIFY2(zip.directory()->copyTo(out), qPrintable(zip.errorString()));
    // copyTo() recreates the archive's folders below the target, so the member is found under
    // out/tree. Its contents are made afresh with the arguments makeTree used.
    QCOMPARE(VyTest::readFile(out + QStringLiteral("/tree/sub/random.bin")), pseudoRandom(70000, 7));
}

// A provider is asked only when a password is needed, with the path of the
// member (or the archive's name, for its headers), and asked again after
// its answer proved wrong.
void TestVy7Zip::passwordProvider_data()
{
    QTest::addColumn<bool>("headers");
    QTest::newRow("members") << false;
    QTest::newRow("headers") << true;
}

// Answers first with a wrong password and then with the right one. An attempt uses one answer and
// fails if it is wrong; the provider is asked again only when the caller tries once more.
void TestVy7Zip::passwordProvider()
{
    QFETCH(bool, headers);
    if (!VyTest::haveTool(QStringLiteral("7zz")))
        QSKIP("7zz missing");
    QTemporaryDir tmp;
    QVERIFY(tmp.isValid());
    makeTree(tmp.path(), false);
    const VyTest::RunResult made = VyTest::sh(
        QStringLiteral("7zz a -bd -bso0 -mmt=1 -psecret -mhe=%1 out.7z tree").arg(headers ? "on" : "off"), tmp.path());
    QVERIFY2(made.exitCode == 0, made.err.constData());
    const QString file = tmp.filePath(QStringLiteral("out.7z"));
    QStringList asked;
    QStringList answers { QStringLiteral("guess"), QStringLiteral("secret") };
    Vy7Zip zip(file);
    // The lambda holds asked and answers by reference, so both are declared before zip and outlive
    // it. Once the answers run out it returns a null string.
    zip.setPasswordProvider([&](const QString &who) {
        asked << who;
        return answers.isEmpty() ? QString() : answers.takeFirst();
    });
    const QString member = QStringLiteral("tree/sub/random.bin");
    if (headers) {
        QVERIFY(!zip.open(QIODevice::ReadOnly));
        QCOMPARE(zip.error(), VypackError::WrongPassword);
        // The same object is opened again after the failure; it must not hold on to the wrong
        // answer.
        QVERIFY2(zip.open(QIODevice::ReadOnly), qPrintable(zip.errorString()));
        QCOMPARE(asked, (QStringList { file, file }));
        QVERIFY(zip.directory()->file(member)->data() == pseudoRandom(70000, 7));
        // The password that opened the headers serves the members too, so reading one asks nothing
        // more.
        QCOMPARE(asked.size(), 2);
        return;
    }
    QVERIFY2(zip.open(QIODevice::ReadOnly), qPrintable(zip.errorString()));
    // Listing an archive with plain headers needs no password, so nobody has been asked yet.
    QVERIFY(asked.isEmpty());
    const VypackFile *f = zip.directory()->file(member);
    QVERIFY(f->data().isEmpty());
    QCOMPARE(zip.error(), VypackError::WrongPassword);
    // The same call on the same member as before: the first one used up "guess" and failed, this
    // one asks again and gets "secret".
    QVERIFY(f->data() == pseudoRandom(70000, 7));
    QCOMPARE(asked, (QStringList { member, member }));
    // The key is kept: other members need no more asking.
    QVERIFY(!zip.directory()->file(QStringLiteral("tree/text.txt"))->data().isEmpty());
    QCOMPARE(asked.size(), 2);
}

// A member beneath a link is refused and the link kept; of two records of
// one path the later one wins, as 7-Zip extracts them.
void TestVy7Zip::linksAndDuplicates()
{
    if (!VyTest::haveTool(QStringLiteral("bsdtar")))
        QSKIP("bsdtar missing");
    QTemporaryDir tmp;
    QVERIFY(tmp.isValid());
    // The two contents differ in length as well as in text, so it is plain which record of a path
    // was taken.
    QVERIFY(VyTest::writeFile(tmp.filePath(QStringLiteral("f")), "hello\n"));
    QVERIFY(VyTest::writeFile(tmp.filePath(QStringLiteral("g")), "world!!"));
    // bsdtar builds the archive from this list and not from the disk, which allows what no folder
    // can hold: a member below a link, and one path recorded twice. A directory line makes the
    // names after it relative to that directory until "..", so inside is stored as e/inside.
    QVERIFY(VyTest::writeFile(tmp.filePath(QStringLiteral("mtree")),
        "#mtree\n"
        "lnk type=link link=target mode=0777\n"
        "lnk/f type=file contents=f mode=0644\n"
        "after type=file contents=f mode=0644\n"
        "a type=file contents=f mode=0644\n"
        "a type=file contents=g mode=0600\n"
        "d type=file contents=f\n"
        "d type=dir mode=0700\n"
        "..\n"
        "e type=dir mode=0750\n"
        "inside type=file contents=f\n"
        "..\n"));
    const VyTest::RunResult made = VyTest::sh(QStringLiteral("bsdtar -cf out.7z --format 7zip @mtree"), tmp.path());
    QVERIFY2(made.exitCode == 0, made.err.constData());

    Vy7Zip zip(tmp.filePath(QStringLiteral("out.7z")));
    QVERIFY2(zip.open(QIODevice::ReadOnly), qPrintable(zip.errorString()));
    const QMap<QString, const VypackEntry *> entries = VyTest::entriesOf(zip);
    // lnk/f is absent while after, which follows it in the list, is present: one refused member
    // does not end the reading.
    QCOMPARE(entries.keys(),
        (QStringList { QStringLiteral("a"), QStringLiteral("after"), QStringLiteral("d"), QStringLiteral("e"),
            QStringLiteral("e/inside"), QStringLiteral("lnk") }));
    QCOMPARE(entries.value(QStringLiteral("lnk"))->symLinkTarget(), QStringLiteral("target"));
    const auto *a = static_cast<const VypackFile *>(entries.value(QStringLiteral("a")));
    QCOMPARE(a->data(), QByteArray("world!!"));
    // 0100000 marks a plain file and 0600 comes from the second record, so the mode follows the
    // later record along with the contents.
    QCOMPARE(a->permissions(), mode_t(0100600));
    // Here the later record changes the type: first a file, then a directory.
    QVERIFY(entries.value(QStringLiteral("d"))->isDirectory());
    QCOMPARE(entries.value(QStringLiteral("d"))->permissions(), mode_t(040700));
    // bsdtar stores directories after their contents: the record gives the
    // mode of the directory made for them.
    QCOMPARE(entries.value(QStringLiteral("e"))->permissions(), mode_t(040750));
    QCOMPARE(static_cast<const VypackFile *>(entries.value(QStringLiteral("after")))->data(), QByteArray("hello\n"));
}

// Times as 7-Zip stores them, on both sides of what 32-bit Unix seconds hold,
// or none at all; an update keeps them.
void TestVy7Zip::itemTimes_data()
{
    // The first 19 characters are the date and time alone; itemTimes() cuts the stamp there, so
    // the format has to stay the same in each row.
    QTest::addColumn<QString>("stamp"); // for touch -d
    QTest::addColumn<QString>("options");
    QTest::addColumn<bool>("known");
    // 1960 is -315619200 in Unix seconds, below zero, and the 2200 stamp is 7271208000, above the
    // 4294967295 that 32 bits can hold.
    QTest::newRow("1960") << QStringLiteral("1960-01-01 00:00:00 UTC") << QString() << true;
    QTest::newRow("2200") << QStringLiteral("2200-06-01 12:00:00 UTC") << QString() << true;
    // -mtm=off leaves the modification time out of the archive, and date() must then be invalid
    // instead of giving some default day.
    QTest::newRow("none") << QStringLiteral("2020-02-02 02:02:02 UTC") << QStringLiteral("-mtm=off") << false;
}

// Gives a file the row's time, packs it, reads the time back, then adds a second file and lets 7zz
// say whether the first one kept its time.
void TestVy7Zip::itemTimes()
{
    QFETCH(QString, stamp);
    QFETCH(QString, options);
    QFETCH(bool, known);
    if (!VyTest::haveTool(QStringLiteral("7zz")))
        QSKIP("7zz missing");
    QTemporaryDir tmp;
    QVERIFY(tmp.isValid());
    QVERIFY(VyTest::writeFile(tmp.filePath(QStringLiteral("f")), "x"));
    QDateTime when = QDateTime::fromString(stamp.left(19), QStringLiteral("yyyy-MM-dd hh:mm:ss"));
    // fromString() yields local time. Setting the specification keeps the clock reading and
    // declares it UTC, so the seconds do not depend on the time zone of the machine.
    when.setTimeSpec(Qt::UTC);
    const qint64 seconds = when.toSecsSinceEpoch();
    const VyTest::RunResult touched = VyTest::sh(QStringLiteral("touch -d '%1' f").arg(stamp), tmp.path());
    // The time is read back because touch can succeed while the file system stores another value,
    // for instance the nearest one it can hold.
    if (touched.exitCode != 0
        || QFileInfo(tmp.filePath(QStringLiteral("f"))).lastModified().toSecsSinceEpoch() != seconds)
        QSKIP("the file system does not hold that time");
    const VyTest::RunResult made = VyTest::sh(QStringLiteral("7zz a -bd -bso0 %1 t.7z f").arg(options), tmp.path());
    QVERIFY2(made.exitCode == 0, made.err.constData());
    const QString file = tmp.filePath(QStringLiteral("t.7z"));
    {
        Vy7Zip zip(file);
        QVERIFY2(zip.open(QIODevice::ReadWrite), qPrintable(zip.errorString()));
        const QDateTime date = zip.directory()->entry(QStringLiteral("f"))->date();
        QCOMPARE(date.isValid(), known);
        if (known)
            QCOMPARE(date.toSecsSinceEpoch(), seconds);
        QVERIFY(zip.writeFile(QStringLiteral("g"), "y"));
        QVERIFY2(zip.close(), qPrintable(zip.errorString()));
    }
    // A file without a stored time has none to look for in the listing.
    if (!known)
        return;
    // 7zz prints local time, so the zone is set to UTC to match the stamp.
    const VyTest::RunResult listed = VyTest::sh(QStringLiteral("TZ=UTC 7zz l -slt t.7z f"), tmp.path());
    QVERIFY2(listed.out.contains("Modified = " + stamp.left(19).toLatin1()), listed.out.constData());
}

// A differential archive's anti-items say what to delete: they are not
// members, and extracting them must not make empty files.
void TestVy7Zip::antiItems()
{
    if (!VyTest::haveTool(QStringLiteral("7zz")))
        QSKIP("7zz missing");
    QTemporaryDir tmp;
    QVERIFY(tmp.isValid());
    // The base archive holds a, b, dd and dd/c. Then b and dd are removed, a is changed and n is
    // added. -u- leaves the base alone, and the action set writes the differences to diff.7z,
    // where q3 makes an anti-item of whatever is in the base but no longer on disk.
    const VyTest::RunResult made = VyTest::sh(
        QStringLiteral(
            "mkdir -p t/dd && echo a > t/a && echo b > t/b && echo c > t/dd/c && cd t && 7zz a -bso0 ../base.7z a b dd "
            "&& rm -r b dd && echo changed > a && echo new > n "
            "&& 7zz u -bso0 ../base.7z -u- '-up0q3r2x2y2z0w2!../diff.7z' '*' && cd .. && 7zz l -slt diff.7z"),
        tmp.path());
    QVERIFY2(made.exitCode == 0, made.err.constData());
    // One each for b, dd and dd/c. This makes sure the archive really has anti-items before the
    // reader is checked.
    QCOMPARE(made.out.count("Anti = +"), 3);

    Vy7Zip zip(tmp.filePath(QStringLiteral("diff.7z")));
    QVERIFY2(zip.open(QIODevice::ReadOnly), qPrintable(zip.errorString()));
    QCOMPARE(VyTest::entriesOf(zip).keys(), (QStringList { QStringLiteral("a"), QStringLiteral("n") }));
    QCOMPARE(zip.directory()->file(QStringLiteral("a"))->data(), QByteArray("changed\n"));
    const QString out = tmp.filePath(QStringLiteral("out"));
    QVERIFY(zip.directory()->copyTo(out));
    QCOMPARE(QDir(out).entryList(QDir::AllEntries | QDir::NoDotAndDotDot),
        (QStringList { QStringLiteral("a"), QStringLiteral("n") }));
}

// A self-extractor is a program with the archive after it; the archive is
// found behind a stub of up to 4 MiB, as 7-Zip finds it.
void TestVy7Zip::selfExtractor_data()
{
    // a.7z is made before this command runs, so a row can put any bytes in front of it. Only the
    // p7zip row starts with a tool name that the test looks for.
    QTest::addColumn<QString>("make"); // shell command making in.exe from f.txt (and a.7z made by 7zz)
    QTest::addColumn<bool>("opens");
    QTest::newRow("p7zip sfx") << QStringLiteral("7z a -bd -bso0 -sfx in.exe f.txt") << true;
    QTest::newRow("random stub") << QStringLiteral("head -c 3000 /dev/urandom > in.exe && cat a.7z >> in.exe") << true;
    // The stub holds the signature too, without a start header behind it.
    QTest::newRow("false signature in the stub")
        << QStringLiteral("(printf MZ; head -c 6 a.7z; head -c 3000 /dev/zero; cat a.7z) > in.exe") << true;
    // 4194304 is 4 times 1024 times 1024, the furthest offset at which the archive may start. The
    // next row has one byte more and must fail, which pins the bound exactly.
    QTest::newRow("stub of 4 MiB") << QStringLiteral("(head -c 4194304 /dev/zero; cat a.7z) > in.exe") << true;
    QTest::newRow("stub past the bound") << QStringLiteral("(head -c 4194305 /dev/zero; cat a.7z) > in.exe") << false;
}

// Makes the stub and archive with the row's command, then opens the result like an ordinary
// archive. Reading f.txt shows that offsets are counted from where the archive starts and not from
// the start of the file.
void TestVy7Zip::selfExtractor()
{
    QFETCH(QString, make);
    QFETCH(bool, opens);
    const QString tool = make.section(QLatin1Char(' '), 0, 0);
    // 7zz is needed by each row, because it makes a.7z first; 7z is needed only where the command
    // starts with it.
    if (!VyTest::haveTool(QStringLiteral("7zz")) || (tool == QLatin1String("7z") && !VyTest::haveTool(tool)))
        QSKIP("7zz or 7z missing");
    QTemporaryDir tmp;
    QVERIFY(tmp.isValid());
    const QByteArray text = pseudoRandom(20000, 9).toHex();
    QVERIFY(VyTest::writeFile(tmp.filePath(QStringLiteral("f.txt")), text));
    const VyTest::RunResult made = VyTest::sh(QStringLiteral("7zz a -bd -bso0 a.7z f.txt && ") + make, tmp.path());
    // An installed 7z may still lack the module it puts in front of the archive. That is a gap in
    // the machine's setup, so the row is skipped; a failure in the other rows still counts.
    if (made.exitCode != 0 && tool == QLatin1String("7z"))
        QSKIP("7z cannot make a self-extractor here (no SFX module)");
    QVERIFY2(made.exitCode == 0, made.err.constData());

    Vy7Zip zip(tmp.filePath(QStringLiteral("in.exe")));
    if (!opens) {
        QVERIFY(!zip.open(QIODevice::ReadOnly));
        // Past the bound the file is refused with the message for a missing signature, not with
        // one about damage.
        QCOMPARE(zip.errorString(), QStringLiteral("Check signature failed"));
        return;
    }
    QVERIFY2(zip.open(QIODevice::ReadOnly), qPrintable(zip.errorString()));
    QCOMPARE(zip.directory()->entries(), QStringList { QStringLiteral("f.txt") });
    QVERIFY(zip.directory()->file(QStringLiteral("f.txt"))->data() == text);
}

// Runs the tests with a QCoreApplication, so no display is needed; bcjFilters() depends on that
// object to find the path of its own executable.
QTEST_GUILESS_MAIN(TestVy7Zip)
#include "tst_vy7zip.moc"
