// VyZip writing and updating archives, checked with Info-ZIP, bsdtar,
// Python's zipfile and 7-Zip.

#include "vyziptestutil.h"

#include <QBuffer>
#include <QElapsedTimer>
#include <QRandomGenerator>
#include <QTemporaryDir>
#include <QTest>

#include <csignal>
#include <memory>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

using namespace VyTest;

// Drives VyZip as a writer: archives are written afresh or opened for update, closed, and then
// judged by command line tools, by their raw bytes or by a second VyZip that reads them back.
// initTestCase() has to run first, since it builds the content tree under m_work that the archives
// are made from and compared with. Updates are tried both on a file that VyZip opens by name and
// on a QFile that the caller owns. The tests of failing, refused or interrupted updates compare
// the archive with its earlier state, because an update must take effect as a whole or leave the
// old archive in place.
class TestVyZipWriter : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();

    // Qt Test does not run a slot whose name ends in _data as a test. It calls it to fill the
    // table for the slot of the same name without that ending, which then runs once for each row.
    // A renamed test therefore needs its _data slot renamed with it.
    void writeForTools_data();
    void writeForTools();
    void writeMethods_data();
    void writeMethods();
    void compressionLevels();
    void mimetypeFirst();
    void threadedDeflate();
    void writeSemantics();
    void extraFieldsAndTimes();
    void utf8NameFlag();

    void update_data();
    void update();
    void updateWithoutWritingLeavesFileAlone();
    void updateListsWhatTheTreeShows();
    void removeAndRename_data();
    void removeAndRename();
    void renameOfDamagedRecord();
    void updateOfDamagedDirectory_data();
    void updateOfDamagedDirectory();
    void readWriteOpenOfOtherFiles_data();
    void readWriteOpenOfOtherFiles();
    void interruptedUpdate_data();
    void interruptedUpdate();
    void updateOnAFullDisk_data();
    void updateOnAFullDisk();
    void failingDevice();

private:
    // File names are fixed in each test, so a test with several rows meets the file of the row
    // before and has to remove or overwrite it.
    QString tmp(const QString &name) const { return m_tmp.path() + QLatin1Char('/') + name; }
    bool makeArchive(const QString &file, const QString &command, const QString &password = QString()) const;

    // QTemporaryDir deletes the directory and its contents when the test object goes, so the tests
    // need no cleanup of their own.
    QTemporaryDir m_tmp;
    QString m_work; // holds the content tree "src"
};

// Qt Test calls this before the other slots, and runs none of them if a check fails here. The
// tests therefore use m_work without checking it again.
void TestVyZipWriter::initTestCase()
{
    QVERIFY(m_tmp.isValid());
    m_work = tmp(QStringLiteral("work"));
    QVERIFY(makeContentTree(m_work));
}

// @p file made from "src" by @p command ($A the file, $P @p password), or
// by VyZip when @p command is empty.
bool TestVyZipWriter::makeArchive(const QString &file, const QString &command, const QString &password) const
{
    // Without this, zip and 7zz would add to an archive that an earlier row left under the same
    // name.
    QFile::remove(file);
    // This branch does not use the password, so an archive made by VyZip here is unencrypted even
    // when the caller gives one.
    if (command.isEmpty()) {
        VyZip zip(file);
        return zip.open(QIODevice::WriteOnly)
            && zip.addLocalDirectory(m_work + QStringLiteral("/src"), QStringLiteral("src")) && zip.close();
    }
    // The commands use the shell variables A and P, and name "src" relative to m_work. With
    // pipefail a failing zip in "zip ... | cat > $A" fails the whole line; otherwise the status of
    // cat would hide it. The three values go into one arg() call, which replaces the markers in a
    // single pass, so a percent sign inside the command is not taken for a marker.
    const RunResult r = sh(QStringLiteral("set -o pipefail; A='%1'; P='%2'; %3").arg(file, password, command), m_work);
    if (r.exitCode != 0)
        qWarning("%s", r.err.constData());
    return r.exitCode == 0;
}

// The enum values travel through the table as int and are cast back in the test. The column names
// must match the QFETCH names there.
void TestVyZipWriter::writeForTools_data()
{
    QTest::addColumn<int>("compression");
    QTest::addColumn<int>("extraField");
    QTest::newRow("deflate") << int(VyZip::DeflateCompression) << int(VyZip::NoExtraField);
    QTest::newRow("stored") << int(VyZip::NoCompression) << int(VyZip::NoExtraField);
    QTest::newRow("deflate, timestamps") << int(VyZip::DeflateCompression) << int(VyZip::ModificationTime);
}

void TestVyZipWriter::writeForTools()
{
    QFETCH(int, compression);
    QFETCH(int, extraField);
    // These four tools are required and a missing one skips the row. 7zz is optional and only adds
    // a check further down.
    for (const char *tool : { "unzip", "zipinfo", "bsdtar", "python3" })
        if (!haveTool(QString::fromLatin1(tool)))
            QSKIP("tool missing");
    const QString file = tmp(QStringLiteral("written.zip"));
    {
        VyZip zip(file);
        zip.setCompression(VyZip::Compression(compression));
        zip.setExtraField(VyZip::ExtraField(extraField));
        QVERIFY(zip.open(QIODevice::WriteOnly));
        QVERIFY(zip.addLocalDirectory(m_work + QStringLiteral("/src"), QStringLiteral("src")));
        // close() is checked here, inside the scope, because it completes the archive. The tools
        // below need the finished file on disk.
        QVERIFY2(zip.close(), qPrintable(zip.errorString()));
    }

    // With -t unzip unpacks the members in memory and compares their CRCs. It reports on standard
    // output, hence r.out in the message.
    RunResult r = run(QStringLiteral("unzip"), { QStringLiteral("-t"), file });
    QVERIFY2(r.exitCode == 0, r.out.constData());
    r = run(QStringLiteral("python3"), { QStringLiteral("-m"), QStringLiteral("zipfile"), QStringLiteral("-t"), file });
    // Python prints its warnings to standard error, so asking for empty output there makes a mere
    // warning fail the test too.
    QVERIFY2(r.exitCode == 0 && r.err.isEmpty(), r.err.constData());
    r = run(QStringLiteral("zipinfo"), { file });
    // The listing must show the name as the UTF-8 bytes of this literal, so a name stored or
    // flagged in another encoding is caught here even where the data is intact.
    QVERIFY2(r.out.contains("src/dir/résumé-日本語.txt"), r.out.constData());
    if (haveTool(QStringLiteral("7zz"))) {
        r = run(QStringLiteral("7zz"), { QStringLiteral("l"), file });
        QVERIFY2(r.out.contains("résumé-日本語.txt"), r.out.constData());
    }

    // Both extractors give back the same tree: bytes, modes, links, the empty directory.
    for (const QString &cmd : { QStringLiteral("unzip -q '%1' -d out-unzip"),
             QStringLiteral("mkdir out-bsdtar && bsdtar -xf '%1' -C out-bsdtar") }) {
        const QString dir
            = tmp(cmd.contains(QLatin1String("bsdtar")) ? QStringLiteral("out-bsdtar") : QStringLiteral("out-unzip"));
        // The test runs once per row and extracts to the same two folders. A folder left over
        // would make mkdir fail and unzip ask whether to overwrite.
        QDir(dir).removeRecursively();
        r = sh(cmd.arg(file), m_tmp.path());
        QVERIFY2(r.exitCode == 0, r.err.constData());
        // find prints type, octal mode, path and link target for each entry, and the lists are
        // sorted because find gives them in directory order. The status of diff is kept in s,
        // since the rm that follows would replace it with its own. arg() only replaces a percent
        // sign followed by a digit, so %y, %m, %p and %l reach find unchanged.
        r = sh(QStringLiteral(
            "cd '%1/src' && find . -printf '%y %m %p %l\\n' | sort > /tmp/vyzip-a.$$ && cd '%2/src' && "
            "find . -printf '%y %m %p %l\\n' | sort > /tmp/vyzip-b.$$ && diff /tmp/vyzip-a.$$ /tmp/vyzip-b.$$; "
            "s=$?; rm -f /tmp/vyzip-a.$$ /tmp/vyzip-b.$$; exit $s")
                   .arg(m_work, dir));
        QVERIFY2(r.exitCode == 0, r.out.constData());
        // The lists above do not show file contents. This compares them byte by byte.
        r = sh(QStringLiteral("diff -r '%1/src' '%2/src'").arg(m_work, dir));
        QVERIFY2(r.exitCode == 0, r.out.constData());
    }

    VyZip zip(file);
    QVERIFY(zip.open(QIODevice::ReadOnly));
    compareWithTree(zip, m_work, true, true, true);
}

// "method" and "version" are the numbers the headers must hold. The version is written as ten
// times the format version, so 46 means 4.6 and 63 means 6.3.
void TestVyZipWriter::writeMethods_data()
{
    QTest::addColumn<int>("compression");
    QTest::addColumn<int>("method");
    QTest::addColumn<int>("version"); // needed to extract
    QTest::addColumn<QStringList>("tools"); // that read the method
    QTest::newRow("bzip2") << int(VyZip::BZip2Compression) << 12 << 46
                           << QStringList { "unzip", "python3", "7zz", "bsdtar" };
    QTest::newRow("LZMA") << int(VyZip::LzmaCompression) << 14 << 63 << QStringList { "python3", "7zz", "bsdtar" };
    QTest::newRow("zstd") << int(VyZip::ZstdCompression) << 93 << 63 << QStringList { "7zz", "bsdtar" };
    QTest::newRow("xz") << int(VyZip::XzCompression) << 95 << 63 << QStringList { "7zz", "bsdtar" };
}

// Members in the other methods, read by the tools that know them.
void TestVyZipWriter::writeMethods()
{
    QFETCH(int, compression);
    QFETCH(int, method);
    QFETCH(int, version);
    QFETCH(QStringList, tools);
    const QString file = tmp(QStringLiteral("method.zip"));
    {
        VyZip zip(file);
        zip.setCompression(VyZip::Compression(compression));
        QCOMPARE(int(zip.compression()), compression);
        QVERIFY(zip.open(QIODevice::WriteOnly));
        QVERIFY(zip.addLocalDirectory(m_work + QStringLiteral("/src"), QStringLiteral("src")));
        QVERIFY2(zip.close(), qPrintable(zip.errorString()));
    }
    const QByteArray bytes = readFile(file);
    for (const QString &tool : tools) {
        // A missing tool is passed over instead of skipping the row, so the archive is still read
        // back by VyZip on a machine with none of them.
        if (!haveTool(tool))
            continue;
        // bsdtar has no test mode, so it extracts to standard output, which is thrown away. Only
        // its exit status counts.
        const QMap<QString, QString> commands { { "unzip", "unzip -tq '%1'" },
            { "python3", "python3 -m zipfile -t '%1'" }, { "7zz", "7zz t '%1'" },
            { "bsdtar", "bsdtar -xOf '%1' >/dev/null" } };
        const RunResult r = sh(commands.value(tool).arg(file));
        QVERIFY2(r.exitCode == 0, qPrintable(tool + QLatin1Char(' ') + r.out + r.err));
    }
    VyZip zip(file);
    QVERIFY(zip.open(QIODevice::ReadOnly));
    compareWithTree(zip, m_work, true, true, true);
    // directory()->file() returns the general VypackFile. The cast reaches encoding() and
    // headerStart(), which belong to zip entries.
    const auto *numbers = static_cast<const VyZipFileEntry *>(zip.directory()->file("src/dir/numbers.txt"));
    QCOMPARE(numbers->encoding(), method);
    // The version needed to extract is a little-endian 16-bit number 4 bytes into the local
    // header, right after the signature. It is read from the raw bytes, so the check does not
    // depend on what VyZip's reader makes of it.
    QCOMPARE(int(VyByteReader(bytes.constData() + numbers->headerStart() + 4, 2).u16le()), version);
    // An empty member is stored, as Info-ZIP and 7-Zip store it.
    QCOMPARE(static_cast<const VyZipFileEntry *>(zip.directory()->file("src/empty.dat"))->encoding(), 0);
}

// The level reaches the codec: deflate and bzip2 at their ends write different sizes.
void TestVyZipWriter::compressionLevels()
{
    // The text is the same on every run. The numbers repeat after 100003 steps, about 589000 bytes
    // on, which is too far for deflate's 32 KiB window but inside a 900 kB bzip2 block, the size
    // of level 9. The qint64 is needed: i passes 300000 before the text is long enough, and 300000
    // * 7919 is over 2.3 billion, more than an int holds.
    QByteArray text;
    for (int i = 0; text.size() < 2000000; ++i)
        text += QByteArray::number(qint64(i) * 7919 % 100003) + (i % 3 ? " " : "\n");
    for (const VyZip::Compression c : { VyZip::DeflateCompression, VyZip::BZip2Compression }) {
        qint64 sizes[2];
        for (const int level : { 1, 9 }) {
            QByteArray bytes;
            // The test never opens the buffer. VyZip has to open a closed device itself, for
            // writing here and for reading below.
            QBuffer buffer(&bytes);
            VyZip zip(&buffer);
            zip.setCompression(c);
            zip.setCompressionLevel(level);
            QCOMPARE(zip.compressionLevel(), level);
            QVERIFY(zip.open(QIODevice::WriteOnly));
            QVERIFY(zip.writeFile(QStringLiteral("t.txt"), text));
            QVERIFY(zip.close());
            // The comparison serves as the index: level 1 goes to sizes[0] and level 9 to
            // sizes[1].
            sizes[level == 9] = bytes.size();
            VyZip back(&buffer);
            QVERIFY(back.open(QIODevice::ReadOnly));
            QCOMPARE(back.directory()->file(QStringLiteral("t.txt"))->data(), text);
        }
        // Strictly smaller, so a level that is stored by the setter but not passed on to the codec
        // fails here, as both sizes would be equal.
        QVERIFY2(sizes[1] < sizes[0], qPrintable(QStringLiteral("%1 %2").arg(sizes[0]).arg(sizes[1])));
    }
}

// An EPUB starts with a stored member "mimetype" without an extra field, so that its type can be
// recognised at fixed offsets. The test checks those raw bytes and not what a zip reader reports.
void TestVyZipWriter::mimetypeFirst()
{
    QBuffer out;
    VyZip zip(&out);
    zip.setCompression(VyZip::NoCompression);
    QVERIFY(zip.open(QIODevice::WriteOnly));
    QVERIFY(zip.writeFile(QStringLiteral("mimetype"), "application/epub+zip"));
    // The method can be changed between members of an open archive. The first member must stay
    // stored although the second is deflated.
    zip.setCompression(VyZip::DeflateCompression);
    QVERIFY(zip.writeFile(QStringLiteral("OEBPS/content.opf"), QByteArray(5000, 'x')));
    QVERIFY(zip.close());
    const QByteArray bytes = out.data();
    QCOMPARE(bytes.left(4), QByteArray("PK\x03\x04"));
    QCOMPARE(bytes.mid(8, 2), QByteArray("\0\0", 2)); // stored
    QCOMPARE(bytes.mid(28, 2), QByteArray("\0\0", 2)); // no extra field
    QCOMPARE(bytes.mid(30, 8), QByteArray("mimetype"));
    // The fixed part of a local header is 30 bytes and the name is 8, so without an extra field
    // the data starts at 30 + 8 = 38. An extra field of any length would move it and break this
    // line.
    QCOMPARE(bytes.mid(38, 20), QByteArray("application/epub+zip"));
}

// Large members deflated on several threads are one deflate stream as any
// other: the real tools accept them, and so does the reader.
void TestVyZipWriter::threadedDeflate()
{
    if (!haveTool(QStringLiteral("unzip")))
        QSKIP("unzip missing");
    // The multiplication is unsigned and wraps modulo 2^32, which is well defined, and gives
    // scattered numbers that are the same on every run. The loop ends just past 3 MiB.
    QByteArray big;
    for (int i = 0; big.size() < 3 * 1024 * 1024; ++i)
        big += QByteArray::number(i * 2654435761u % 1000003) + (i % 7 ? ' ' : '\n');
    const QString file = tmp(QStringLiteral("threaded.zip"));
    {
        VyZip zip(file);
        zip.setThreadCount(4);
        QVERIFY(zip.open(QIODevice::WriteOnly));
        QVERIFY(zip.writeFile(QStringLiteral("big.txt"), big));
        QVERIFY(zip.writeFile(QStringLiteral("small.txt"), "small"));
        QVERIFY(zip.close());
    }
    const RunResult r = run(QStringLiteral("unzip"), { QStringLiteral("-t"), file });
    QVERIFY2(r.exitCode == 0, r.out.constData());
    // With -p unzip writes only the data of the member, so its output can be compared with the
    // input as it is.
    QCOMPARE(run(QStringLiteral("unzip"), { QStringLiteral("-p"), file, QStringLiteral("big.txt") }).out, big);
    VyZip zip(file);
    QVERIFY(zip.open(QIODevice::ReadOnly));
    const auto *f = static_cast<const VyZipFileEntry *>(zip.directory()->file(QStringLiteral("big.txt")));
    QCOMPARE(f->data(), big);
    // A decimal digit carries about 3.3 bits and takes 8 in the text, so deflate gets below half
    // even without long repeats. A size above that would mean that the pieces were hardly
    // compressed.
    QVERIFY(f->compressedSize() < big.size() / 2);

    // The setting is honoured: one thread writes a stream of another length.
    QBuffer single;
    {
        // This writer keeps the default thread count, and the rest of its input matches the
        // threaded run, so a difference in length comes from the threads.
        VyZip one(&single);
        QVERIFY(one.open(QIODevice::WriteOnly));
        QVERIFY(one.writeFile(QStringLiteral("big.txt"), big));
        QVERIFY(one.close());
    }
    VyZip one(&single);
    QVERIFY(one.open(QIODevice::ReadOnly));
    const auto *g = static_cast<const VyZipFileEntry *>(one.directory()->file(QStringLiteral("big.txt")));
    QCOMPARE(g->data(), big);
    // Only a difference is asked for. Both streams hold the same data, as checked above, and
    // either may be the shorter one.
    QVERIFY(g->compressedSize() != f->compressedSize());
}

// One archive collects the special cases of the write calls and is read back at the end. A second
// one in between is for calls that must be refused without spoiling the archive around them.
void TestVyZipWriter::writeSemantics()
{
    QBuffer out;
    {
        VyZip zip(&out);
        QVERIFY(zip.open(QIODevice::WriteOnly));
        QVERIFY(zip.writeFile(QStringLiteral("x.txt"), "first version"));
        // Writing a path again replaces the member. The read below must give "second", and the
        // count of directory records at the end must include x.txt only once.
        QVERIFY(zip.writeFile(QStringLiteral("x.txt"), "second"));
        QVERIFY(zip.writeSymLink(QStringLiteral("l"), QStringLiteral("test3")));
        // The link before this is stored, as its encoding of 0 shows below. Writing it must not
        // leave the archive's own setting changed for the members that follow.
        QCOMPARE(zip.compression(), VyZip::DeflateCompression);
        // The mode is given without a file type. The directory bits are added on writing, so 0750
        // comes back as 040750.
        QVERIFY(zip.writeDir(QStringLiteral("empty"), QString(), QString(), 0750));
        QVERIFY(zip.writeFile(QStringLiteral("Привет-мир.txt"), "cyr"));
        // Each name has exactly n characters, n - 4 letters and ".txt". 255 is the longest that
        // fits one byte of the 16-bit name length; 513 needs the second byte as well.
        for (int n : { 98, 255, 513 })
            QVERIFY(zip.writeFile(QString(n - 4, QLatin1Char('n')) + QStringLiteral(".txt"), QByteArray::number(n)));
        QVERIFY(zip.close());
    }
    {
        // A path through a file that holds data cannot be written; refused
        // before its header, it fails that call alone.
        QBuffer refused;
        VyZip zip(&refused);
        QVERIFY(zip.open(QIODevice::WriteOnly));
        QVERIFY(zip.writeFile(QStringLiteral("x.txt"), "data"));
        // ignoreMessage() has to come before the call that warns. It also makes the warning a
        // requirement: the test fails if no matching message arrives.
        QTest::ignoreMessage(QtWarningMsg, QRegularExpression(QStringLiteral("is normal file")));
        QVERIFY(!zip.writeFile(QStringLiteral("x.txt/inner"), "no"));
        QCOMPARE(
            zip.errorString(), QStringLiteral("Cannot add x.txt/inner: a part of its path is a file in the archive"));
        // A file where a directory is.
        QVERIFY(zip.writeDir(QStringLiteral("d")));
        QTest::ignoreMessage(QtWarningMsg, QRegularExpression(QStringLiteral("has entry")));
        QVERIFY(!zip.writeFile(QStringLiteral("d"), "no"));
        QCOMPARE(zip.errorString(), QStringLiteral("Cannot add d: a directory of that name is in the archive"));
        QVERIFY(zip.writeFile(QStringLiteral("y.txt"), "later"));
        QVERIFY(zip.close());
        VyZip back(&refused);
        QVERIFY(back.open(QIODevice::ReadOnly));
        // Sorted, so the test does not depend on the order in which entries() lists the names.
        QStringList names = back.directory()->entries();
        names.sort();
        // The refused calls must leave no record behind: no member "x.txt/inner", and "d" only
        // once, still as a directory.
        QCOMPARE(names, (QStringList { "d", "x.txt", "y.txt" }));
        QVERIFY(back.directory()->entry(QStringLiteral("d"))->isDirectory());
        QCOMPARE(back.directory()->file(QStringLiteral("y.txt"))->data(), QByteArray("later"));
    }
    VyZip zip(&out);
    QVERIFY(zip.open(QIODevice::ReadOnly));
    const VypackDirectory *root = zip.directory();
    QCOMPARE(root->file(QStringLiteral("x.txt"))->data(), QByteArray("second"));
    // writeFile() was called without a mode, so this is its default: a regular file with 0644.
    QCOMPARE(root->file(QStringLiteral("x.txt"))->permissions(), mode_t(0100644));
    const auto *link = static_cast<const VyZipFileEntry *>(root->file(QStringLiteral("l")));
    QCOMPARE(link->symLinkTarget(), QStringLiteral("test3"));
    // The target of a link is the data of its member, and "test3" is 5 bytes long.
    QCOMPARE(link->size(), qint64(5));
    QCOMPARE(link->encoding(), 0);
    QVERIFY(root->entry(QStringLiteral("empty"))->isDirectory());
    QCOMPARE(root->entry(QStringLiteral("empty"))->permissions(), mode_t(040750));
    QCOMPARE(root->file(QStringLiteral("Привет-мир.txt"))->data(), QByteArray("cyr"));
    for (int n : { 98, 255, 513 })
        QCOMPARE(root->file(QString(n - 4, QLatin1Char('n')) + QStringLiteral(".txt"))->data(), QByteArray::number(n));
    // Six file records and one directory record: "x.txt" once.
    QCOMPARE(out.data().count(QByteArray("PK\x01\x02", 4)), 7);
}

// The extended timestamp field, whose tag is "UT", differs between the two headers: the local one
// carries three times and the central one only the modification time. The raw lengths are checked
// as well as the time that is read back.
void TestVyZipWriter::extraFieldsAndTimes()
{
    // An odd second on purpose. DOS times count in steps of two seconds, so the exact value can
    // only come back through the extended field.
    const QDateTime mtime = QDateTime::fromSecsSinceEpoch(1700000001, Qt::UTC);
    QBuffer out;
    {
        VyZip zip(&out);
        zip.setExtraField(VyZip::ModificationTime);
        QVERIFY(zip.open(QIODevice::WriteOnly));
        QVERIFY(zip.writeFile(QStringLiteral("t"), "x", 0100644, QString(), QString(), mtime, mtime, mtime));
        QVERIFY(zip.writeFile(QStringLiteral("now"), "y"));
        QVERIFY(zip.close());
    }
    const QByteArray bytes = out.data();
    // The extra field is 4 bytes of tag and length, 1 of flags and three times of 4 bytes: 4 + 1 +
    // 12 = 17.
    QCOMPARE(VyByteReader(bytes.constData() + 28, 2).u16le(), quint16(17));
    // The name "t" is one byte, so the extra field starts at 30 + 1 = 31. Its length 0x0d is the
    // 13 bytes after the tag and length, and flags 7 announce all three times.
    QCOMPARE(bytes.mid(31, 5), QByteArray("UT\x0d\x00\x07", 5));
    const int central = centralAt(bytes, 0);
    // The central field has 4 bytes of tag and length, 1 of flags and one time: 4 + 1 + 4 = 9. The
    // fixed part of a central record is 46 bytes, so with the one-byte name the field starts at
    // 47. The flags stay 7, as they tell what the local header holds.
    QCOMPARE(VyByteReader(bytes.constData() + central + 30, 2).u16le(), quint16(9));
    QCOMPARE(bytes.mid(central + 47, 5), QByteArray("UT\x05\x00\x07", 5));

    VyZip zip(&out);
    QVERIFY(zip.open(QIODevice::ReadOnly));
    QCOMPARE(zip.directory()->entry(QStringLiteral("t"))->date(), mtime);
    // No time given: the current one, in the extended field and the DOS fields alike.
    const qint64 now = QDateTime::currentSecsSinceEpoch();
    // The clock moves on between the write and this line, so a few seconds of difference are
    // accepted.
    QVERIFY(qAbs(zip.directory()->entry(QStringLiteral("now"))->date().toSecsSinceEpoch() - now) < 10);
    const int second = centralAt(bytes, 1);
    const quint16 dosDate = VyByteReader(bytes.constData() + second + 14, 2).u16le();
    // The upper 7 bits of a DOS date count years from 1980, so 2024 is stored as 44. A date field
    // left at zero would give 1980.
    QCOMPARE(int(dosDate >> 9) + 1980, QDate::currentDate().year());
}

// A name that is not ASCII is written in UTF-8, and general purpose bit 11
// says so in both headers; readers that see no flag take the local code page.
void TestVyZipWriter::utf8NameFlag()
{
    QBuffer out;
    {
        VyZip zip(&out);
        QVERIFY(zip.open(QIODevice::WriteOnly));
        QVERIFY(zip.writeFile(QStringLiteral("résumé.txt"), "cv"));
        QVERIFY(zip.writeFile(QStringLiteral("plain.txt"), "ascii"));
        QVERIFY(zip.close());
    }
    const QByteArray bytes = out.data();
    // "résumé.txt" has 10 characters, but each é takes two bytes in UTF-8, so the name is 12 bytes
    // long.
    QCOMPARE(bytes.mid(30, 12), QStringLiteral("résumé.txt").toUtf8());
    // 0x0800 is bit 11 alone. The flags are at offset 6 in a local header and at offset 8 in a
    // central record. Comparing the whole field also shows that no other flag is set, such as the
    // one for descriptors after the data.
    QCOMPARE(VyByteReader(bytes.constData() + 6, 2).u16le(), quint16(0x0800));
    QCOMPARE(VyByteReader(bytes.constData() + centralAt(bytes, 0) + 8, 2).u16le(), quint16(0x0800));
    // The search starts at 4 to pass the signature of the first member at offset 0 and so finds
    // the second header.
    const int plain = bytes.indexOf("PK\x03\x04", 4);
    QCOMPARE(VyByteReader(bytes.constData() + plain + 6, 2).u16le(), quint16(0));
    // A plain ASCII name gets no flag, so the flag depends on the name and is not set for the
    // whole archive.
    QCOMPARE(VyByteReader(bytes.constData() + centralAt(bytes, 1) + 8, 2).u16le(), quint16(0));
}

void TestVyZipWriter::update_data()
{
    QTest::addColumn<QString>("command"); // makes $A from "src"; empty: written by VyZip
    QTest::addColumn<bool>("onDevice");
    QTest::addColumn<int>("unzipStatus"); // 1: unzip warns about the bytes in front
    // With -y zip stores symbolic links as links. The rows without it store what the links point
    // to.
    QTest::newRow("infozip") << "zip -qry $A src" << false << 0;
    QTest::newRow("infozip to a pipe") << "zip -qr - src | cat > $A" << false << 0;
    QTest::newRow("own") << "" << false << 0;
    QTest::newRow("infozip, on a device") << "zip -qry $A src" << true << 0;
    QTest::newRow("own, on a device") << "" << true << 0;
    // Offsets that count from after the stub: the new records must too.
    for (const bool onDevice : { false, true })
        QTest::addRow("stub in front%s", onDevice ? ", on a device" : "")
            << "zip -qry z.zip src && { head -c 3000 /bin/sh; cat z.zip; } > $A && rm z.zip" << onDevice << 1;
}

// Replaces one member and adds another in an existing archive, then checks that the rest, the
// comment and the directory records have survived. unzip and zipinfo look at the result first,
// VyZip after them.
void TestVyZipWriter::update()
{
    QFETCH(QString, command);
    QFETCH(bool, onDevice);
    QFETCH(int, unzipStatus);
    if (!haveTool(QStringLiteral("zip")) || !haveTool(QStringLiteral("unzip")))
        QSKIP("tool missing");
    const QString file = tmp(QStringLiteral("update.zip"));
    QVERIFY(makeArchive(file, command));
    // A comment for the end record, which the update keeps.
    QByteArray before = readFile(file);
    // The end record closes with the length of the archive comment, so two zero bytes at the very
    // end mean that there is none. They are cut off and replaced by the length 12 and the 12
    // characters of "kept comment".
    QCOMPARE(before.right(2), QByteArray(2, '\0'));
    before.chop(2);
    VyByteWriter(&before).u16le(12);
    before += "kept comment";
    QVERIFY(writeFile(file, before));

    {
        QFile dev(file);
        // dev is declared before zip and so destroyed after it, which VyZip needs as it holds a
        // pointer to the device. In the rows on a named file dev stays closed and unused.
        std::unique_ptr<VyZip> zip(onDevice ? new VyZip(&dev) : new VyZip(file));
        QVERIFY2(zip->open(QIODevice::ReadWrite), qPrintable(zip->errorString()));
        QVERIFY(zip->writeFile(QStringLiteral("src/a.txt"), "replaced\n"));
        QVERIFY(zip->writeFile(QStringLiteral("src/new.txt"), QByteArray(100000, 'n')));
        // The old members stay readable while the new ones are written.
        QCOMPARE(zip->directory()->file(QStringLiteral("src/dir/sub/deep.txt"))->data(), QByteArray("deep\n"));
        QVERIFY2(zip->close(), qPrintable(zip->errorString()));
    }

    // Over a device the old archive is never written: the new members and
    // directory follow it.
    if (onDevice)
        QCOMPARE(readFile(file).left(before.size()), before);
    RunResult r = run(QStringLiteral("unzip"), { QStringLiteral("-t"), file });
    // unzip returns 1 for a mere warning, which the rows with a stub expect. The text is checked
    // too, because the status alone would not show that the members passed.
    QVERIFY2(r.exitCode == unzipStatus && r.out.contains("No errors detected"), r.out.constData());
    r = run(QStringLiteral("unzip"), { QStringLiteral("-z"), file });
    QVERIFY2(r.out.contains("kept comment"), r.out.constData());
    r = run(QStringLiteral("zipinfo"), { QStringLiteral("-1"), file });
    QStringList names = QString::fromUtf8(r.out).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    QCOMPARE(names.count(QStringLiteral("src/a.txt")), 1);
    QCOMPARE(names.count(QStringLiteral("src/new.txt")), 1);
    QCOMPARE(names.count(QStringLiteral("src/dir/random.bin")), 1);
    // removeDuplicates() returns how many names it dropped, so zero means that no path has two
    // records. It changes the list, and therefore comes after the counts.
    QCOMPARE(names.removeDuplicates(), 0);
    // zipinfo lists a directory with a slash at its end, which tells its own record apart from a
    // folder that only shows in the paths of its members.
    QVERIFY2(names.contains(QStringLiteral("src/emptydir/")), qPrintable(names.join(QLatin1Char(' '))));
    r = run(QStringLiteral("unzip"), { QStringLiteral("-p"), file, QStringLiteral("src/a.txt") });
    QCOMPARE(r.out, QByteArray("replaced\n"));

    VyZip zip(file);
    QVERIFY(zip.open(QIODevice::ReadOnly));
    QCOMPARE(zip.directory()->file(QStringLiteral("src/new.txt"))->data(), QByteArray(100000, 'n'));
    QCOMPARE(zip.directory()->file(QStringLiteral("src/dir/random.bin"))->data(),
        readFile(m_work + QStringLiteral("/src/dir/random.bin")));
    // The empty directory keeps its record: its mode and time.
    const VypackEntry *empty = zip.directory()->entry(QStringLiteral("src/emptydir"));
    QVERIFY(empty && empty->isDirectory());
    QCOMPARE(empty->permissions(), mode_t(040700));
    QCOMPARE(empty->date().toSecsSinceEpoch(), qint64(1700000000));
}

void TestVyZipWriter::updateWithoutWritingLeavesFileAlone()
{
    const QString file = tmp(QStringLiteral("untouched.zip"));
    const RunResult r = sh(QStringLiteral("rm -f '%1' && zip -qry '%1' src").arg(file), m_work);
    QVERIFY2(r.exitCode == 0, r.err.constData());
    const QByteArray before = readFile(file);
    {
        VyZip zip(file);
        QVERIFY(zip.open(QIODevice::ReadWrite));
        // Opening for update and closing again must not rewrite the directory, not even with the
        // same contents: the comparison below is on the bytes.
        QVERIFY(zip.close());
    }
    QCOMPARE(readFile(file), before);
    // A failed open allows no writing: it could land on the members.
    QByteArray junk = before.left(before.size() / 2);
    QBuffer buffer(&junk);
    VyZip zip(&buffer);
    // The first half of the archive lacks the end record, so the open for update fails. The object
    // remains usable enough to be asked to write, and that call must fail without touching the
    // buffer.
    QVERIFY(!zip.open(QIODevice::ReadWrite));
    QTest::ignoreMessage(QtWarningMsg, QRegularExpression(QStringLiteral("doPrepareWriting failed")));
    QVERIFY(!zip.writeFile(QStringLiteral("x"), "y"));
    QCOMPARE(junk, before.left(before.size() / 2));
}

// Records that a later one of their path replaced are not written again:
// the updated archive lists what the tree shows.
void TestVyZipWriter::updateListsWhatTheTreeShows()
{
    if (!haveTool(QStringLiteral("zipinfo")))
        QSKIP("zipinfo missing");
    const QString file = tmp(QStringLiteral("replaced.zip"));
    // Python warns about duplicate names on standard error, hence the filter. The order of the
    // pairs matters: a later record replaces an earlier one of the same path, whether file or
    // folder.
    const RunResult r = run(QStringLiteral("python3"),
        { QStringLiteral("-c"), QStringLiteral(R"(
import sys, warnings, zipfile
warnings.simplefilter('ignore')
with zipfile.ZipFile(sys.argv[1], 'w') as z:
    for name, data in (('dup', 'first'), ('d/', ''), ('d/in', 'in'), ('dup', 'second'), ('d', 'file'), ('e', 'f'), ('e/', '')):
        z.writestr(name, data)
)"),
            file });
    QVERIFY2(r.exitCode == 0, r.err.constData());
    {
        VyZip zip(file);
        QVERIFY2(zip.open(QIODevice::ReadWrite), qPrintable(zip.errorString()));
        QVERIFY(zip.writeFile(QStringLiteral("new"), "n"));
        QVERIFY2(zip.close(), qPrintable(zip.errorString()));
    }
    const RunResult names = run(QStringLiteral("zipinfo"), { QStringLiteral("-1"), file });
    // The second "dup" replaces the first. The file "d" replaces the folder "d/" and takes "d/in"
    // with it, as a file can hold nothing below it. The folder "e/" replaces the file "e". The
    // survivors keep the order of their records, and "new" follows.
    QCOMPARE(names.out, QByteArray("dup\nd\ne/\nnew\n"));
    VyZip zip(file);
    QVERIFY(zip.open(QIODevice::ReadOnly));
    QCOMPARE(zip.directory()->file(QStringLiteral("dup"))->data(), QByteArray("second"));
    QCOMPARE(zip.directory()->file(QStringLiteral("d"))->data(), QByteArray("file"));
    QVERIFY(zip.directory()->entry(QStringLiteral("e"))->isDirectory());
}

void TestVyZipWriter::removeAndRename_data()
{
    QTest::addColumn<QString>("command"); // makes $A from "src", encrypted with $P where it says; empty: VyZip
    QTest::addColumn<bool>("onDevice");
    QTest::addColumn<bool>("aes"); // only 7-Zip tests it then
    QTest::newRow("infozip") << "zip -qr $A src" << false << false;
    QTest::newRow("infozip, on a device") << "zip -qr $A src" << true << false;
    // With -fz zip writes ZIP64 fields even for small members, so a renamed header has to carry
    // them along with the new name.
    QTest::newRow("infozip ZIP64") << "zip -qr -fz $A src" << false << false;
    // Descriptors after the data; the ZipCrypto check byte from the time.
    QTest::newRow("infozip ZipCrypto to a pipe") << "zip -qr -P \"$P\" - src | cat > $A" << false << false;
    QTest::newRow("7zz AES-256") << "7zz a -tzip -mem=AES256 -p\"$P\" -bd $A src >/dev/null" << true << true;
    QTest::newRow("own") << "" << false << false;
}

// Members renamed, alone and as a folder, and removed: every reader finds
// the new names in both headers, and the data as it was.
void TestVyZipWriter::removeAndRename()
{
    QFETCH(QString, command);
    QFETCH(bool, onDevice);
    QFETCH(bool, aes);
    // All four tools are needed in every row, even where the AES flag later leaves out unzip and
    // Python.
    for (const char *tool : { "zip", "unzip", "7zz", "python3" }) {
        if (!haveTool(QLatin1String(tool)))
            QSKIP("tool missing");
    }
    const QString password = QStringLiteral("pw");
    const QString file = tmp(QStringLiteral("rename.zip"));
    QVERIFY(makeArchive(file, command, password));
    // The name goes from ASCII to one with an umlaut, so the rename must also mark the name as
    // UTF-8. Python reads an unmarked name in code page 437 and would list another one than the
    // test expects.
    const QString top = QStringLiteral("top-\u00e4.txt");
    {
        QFile dev(file);
        std::unique_ptr<VyZip> zip(onDevice ? new VyZip(&dev) : new VyZip(file));
        zip->setPassword(password);
        QVERIFY2(zip->open(QIODevice::ReadWrite), qPrintable(zip->errorString()));
        // Twice each: the second rename reads the member where the first found it.
        QVERIFY2(zip->rename(QStringLiteral("src/a.txt"), QStringLiteral("a2.txt")), qPrintable(zip->errorString()));
        QVERIFY2(zip->rename(QStringLiteral("a2.txt"), top), qPrintable(zip->errorString()));
        // Renaming a folder moves the paths of the members below it. The next line moves them
        // again, into a folder "other" that does not exist before.
        QVERIFY2(zip->rename(QStringLiteral("src/dir"), QStringLiteral("x")), qPrintable(zip->errorString()));
        QVERIFY2(zip->rename(QStringLiteral("x"), QStringLiteral("other/dir2")), qPrintable(zip->errorString()));
        QVERIFY(zip->remove(QStringLiteral("src/run.sh")));
        QVERIFY(zip->remove(QStringLiteral("src/emptydir")));
        // Renamed members read on before the close.
        QCOMPARE(zip->directory()->file(QStringLiteral("other/dir2/sub/deep.txt"))->data(), QByteArray("deep\n"));
        // Unencrypted, for unzip, which knows no AES.
        zip->setPassword(QString());
        QVERIFY(zip->writeFile(QStringLiteral("src/new.txt"), "new\n"));
        QCOMPARE(zip->error(), VypackError::NoError);
        // What this session wrote is not renamed; the call fails alone.
        QVERIFY(!zip->rename(QStringLiteral("src/new.txt"), QStringLiteral("n.txt")));
        // The failed rename sets the error but does not end the update: close() must still
        // succeed, and the member stays under the name src/new.txt.
        QCOMPARE(zip->error(), VypackError::UnsupportedMethod);
        QVERIFY2(zip->close(), qPrintable(zip->errorString()));
    }

    const QStringList expected
        = { top, QStringLiteral("other/dir2/numbers.txt"), QStringLiteral("other/dir2/sub/deep.txt"),
              QStringLiteral("other/dir2/random.bin"), QStringLiteral("src/new.txt") };
    // These must not be listed: old and intermediate names, removed members, and the folders' own
    // records, which end in a slash.
    const QStringList gone
        = { QStringLiteral("src/a.txt"), QStringLiteral("a2.txt"), QStringLiteral("x/"), QStringLiteral("src/run.sh"),
              QStringLiteral("src/dir/"), QStringLiteral("src/dir/numbers.txt"), QStringLiteral("src/emptydir/") };
    // 7zz takes the password attached to -p. It reads the encrypted members with it, and the
    // unencrypted src/new.txt as well.
    RunResult r = run(QStringLiteral("7zz"), { QStringLiteral("t"), QStringLiteral("-p") + password, file });
    QVERIFY2(r.exitCode == 0, r.out.constData());
    // unzip and Python's zipfile cannot decrypt AES, so that row rests on 7zz and on the read
    // through VyZip.
    if (!aes) {
        r = run(QStringLiteral("unzip"), { QStringLiteral("-t"), QStringLiteral("-P"), password, file });
        QVERIFY2(r.exitCode == 0 && r.out.contains("No errors detected"), r.out.constData());
        // Python refuses a member whose local header names another file.
        r = run(QStringLiteral("python3"),
            { QStringLiteral("-c"),
                QStringLiteral("import sys, zipfile\n"
                               "z = zipfile.ZipFile(sys.argv[1])\n"
                               "for i in z.infolist(): z.read(i, pwd=b'pw')\n"
                               "print('\\n'.join(z.namelist()))\n"),
                file });
        QVERIFY2(r.exitCode == 0, r.err.constData());
        QStringList names = QString::fromUtf8(r.out).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
        for (const QString &name : expected)
            QVERIFY2(names.contains(name), qPrintable(name + QLatin1String(" missing in ") + names.join(u' ')));
        for (const QString &name : gone)
            QVERIFY2(!names.contains(name), qPrintable(name));
        QCOMPARE(names.removeDuplicates(), 0);
    }

    VyZip zip(file);
    zip.setPassword(password);
    QVERIFY(zip.open(QIODevice::ReadOnly));
    QCOMPARE(zip.directory()->file(top)->data(), QByteArray("hello\n"));
    QCOMPARE(zip.directory()->file(QStringLiteral("other/dir2/numbers.txt"))->data(),
        readFile(m_work + QStringLiteral("/src/dir/numbers.txt")));
    // entry() returns null for a path that is not in the archive. src/dir must be gone as a folder
    // too, and not stay behind empty after its members moved.
    QVERIFY(!zip.directory()->entry(QStringLiteral("src/run.sh")));
    QVERIFY(!zip.directory()->entry(QStringLiteral("src/emptydir")));
    QVERIFY(!zip.directory()->entry(QStringLiteral("src/dir")));
}

// A folder record that claims data past the archive's end, on a buffer
// where the copy would be read as it is written: the rename fails, and the
// update with it, leaving the buffer as it was. (The claim ends at the
// directory for a reader that takes the local header to be bare; one past
// the directory refuses every update from the start.)
void TestVyZipWriter::renameOfDamagedRecord()
{
    Member dir("dir/", QByteArray());
    dir.mode = 040755;
    // The writer appends to localExtra: an id, the length 1996 and as many zero bytes, 4 + 1996 =
    // 2000 in all. Only the local header gets this field.
    VyByteWriter extra(&dir.localExtra);
    extra.u16le(0xcafe);
    extra.u16le(1996);
    extra.zeros(1996);
    QByteArray bytes = craftZip({ Member("a.txt", "first"), dir });
    // The search starts at 1 to skip the signature of a.txt at offset 0, so local is the header of
    // the folder.
    const int local = bytes.indexOf(QByteArray("PK\x03\x04", 4), 1);
    // Offset 20 of a central record is the compressed size. The folder's local record is 30 + 4 +
    // 2000 = 2034 bytes and the directory follows it, so the claim is 2034 - 30 = 2004. Its data
    // really starts after name and extra field, where the directory begins, so the claim runs 2004
    // bytes on from there.
    VyByteWriter::put32le(bytes.data() + centralAt(bytes, 1) + 20, quint32(centralAt(bytes, 0) - local - 30));
    const QByteArray before = bytes;
    QBuffer buffer(&bytes);
    QVERIFY(buffer.open(QIODevice::ReadWrite));
    VyZip zip(&buffer);
    QVERIFY2(zip.open(QIODevice::ReadWrite), qPrintable(zip.errorString()));
    QVERIFY(!zip.rename(QStringLiteral("dir"), QStringLiteral("moved")));
    QCOMPARE(zip.error(), VypackError::Truncated);
    // The failed rename stays with the archive: close() reports it too and must not write a
    // directory over the old one.
    QVERIFY(!zip.close());
    QCOMPARE(bytes, before);
}

void TestVyZipWriter::updateOfDamagedDirectory_data()
{
    QTest::addColumn<QString>("command"); // makes $A from "src"
    QTest::addColumn<QString>("damage"); // Python, on the archive's bytes b, its end record at e
    // In the end record the entry counts are at 8 and 10, the directory's size at 12 and its
    // offset at 16. Both counts are raised together, so they agree with each other and only differ
    // from the directory itself.
    QTest::newRow("end record counts one more") << "zip -qry $A src"
                                                << "b[e+8] += 1; b[e+10] += 1";
    QTest::newRow("end record's directory size short") << "zip -qry $A src"
                                                       << "b[e+12] -= 1";
    // 1 << 31 is 2 GiB, far beyond the end of these small files.
    QTest::newRow("end record's directory offset past it") << "zip -qry $A src"
                                                           << "b[e+16:e+20] = (1 << 31).to_bytes(4, 'little')";
    QTest::newRow("descriptors, end record counts one more") << "zip -qr - src | cat > $A"
                                                             << "b[e+8] += 1; b[e+10] += 1";
    QTest::newRow("stub in front, end record counts one more")
        << "zip -qry z.zip src && { head -c 3000 /bin/sh; cat z.zip; } > $A && rm z.zip"
        << "b[e+8] += 1; b[e+10] += 1";
    QTest::newRow("central record beside its local header")
        << "zip -qry $A src"
        << "c = b.rfind(b'PK\\x01\\x02'); b[c+42] += 1; b[e+8] += 1; b[e+10] += 1";
    // Read from the directory, but an update would write where the record claims data.
    QTest::newRow("central record claims data past the directory")
        << "zip -qry $A src"
        << "c = b.rfind(b'PK\\x01\\x02'); b[c+20:c+24] = (1 << 20).to_bytes(4, 'little')";
}

// A zip whose directory does not lead to its members is read by the
// forward scan; an update would write a directory of the old records and
// their offsets (or guesses), and could replace an archive that reads with
// one that does not (as it would put members where a record claims data).
// It is refused, and the file left as it was.
void TestVyZipWriter::updateOfDamagedDirectory()
{
    QFETCH(QString, command);
    QFETCH(QString, damage);
    if (!haveTool(QStringLiteral("zip")) || !haveTool(QStringLiteral("python3")))
        QSKIP("tool missing");
    const QString file = tmp(QStringLiteral("damaged.zip"));
    QVERIFY(makeArchive(file, command));
    const RunResult r = run(QStringLiteral("python3"),
        { QStringLiteral("-c"),
            QStringLiteral("import sys\nb = bytearray(open(sys.argv[1], 'rb').read())\n"
                           "e = b.rfind(b'PK\\x05\\x06')\n%1\nopen(sys.argv[1], 'wb').write(b)\n")
                .arg(damage),
            file });
    QVERIFY2(r.exitCode == 0, r.err.constData());
    const QByteArray before = readFile(file);
    // Both passes use the same damaged file. This works because the first one must leave it
    // unchanged, which its last line checks.
    for (const bool onDevice : { false, true }) {
        QFile dev(file);
        std::unique_ptr<VyZip> zip(onDevice ? new VyZip(&dev) : new VyZip(file));
        // The open itself succeeds, as the members can be read. The refusal comes with the first
        // call that would change something.
        QVERIFY2(zip->open(QIODevice::ReadWrite), qPrintable(zip->errorString()));
        QVERIFY(!zip->writeFile(QStringLiteral("added"), "x"));
        QCOMPARE(zip->error(), VypackError::Corrupt);
        QVERIFY2(
            zip->errorString().contains(QLatin1String("can be read but not updated")), qPrintable(zip->errorString()));
        QVERIFY(!zip->writeDir(QStringLiteral("newdir")));
        QVERIFY(!zip->remove(QStringLiteral("src/run.sh")));
        QVERIFY(!zip->rename(QStringLiteral("src/a.txt"), QStringLiteral("b.txt")));
        QCOMPARE(zip->error(), VypackError::Corrupt);
        // Refused calls end nothing: the archive reads on, and closes as it was.
        QCOMPARE(zip->directory()->file(QStringLiteral("src/dir/sub/deep.txt"))->data(), QByteArray("deep\n"));
        // close() returns true here, unlike after a failed write: a refused call has put nothing
        // into the file, so there is nothing left unfinished.
        QVERIFY2(zip->close(), qPrintable(zip->errorString()));
        QCOMPARE(readFile(file), before);
    }
}

void TestVyZipWriter::interruptedUpdate_data()
{
    QTest::addColumn<bool>("onDevice");
    QTest::newRow("named file") << false;
    QTest::newRow("caller's file") << true;
}

void TestVyZipWriter::readWriteOpenOfOtherFiles_data()
{
    QTest::addColumn<QString>("command"); // writes $A from folder "src"
    QTest::addColumn<QString>("tool");
    // What open() must return. Whatever the result, the file has to keep its bytes.
    QTest::addColumn<bool>("opens");
    QTest::newRow("text file") << "printf 'notes\nmore notes\n' > $A"
                               << "sh" << false;
    QTest::newRow("truncated 7z") << "7zz a -bd -bso0 x.7z src && head -c 2000 x.7z > $A && rm x.7z"
                                  << "7zz" << false;
    QTest::newRow("7z with encrypted headers") << "7zz a -bd -bso0 -mhe=on -psecret $A src"
                                               << "7zz" << false;
    QTest::newRow("7z self-extractor") << "7z a -bd -bso0 -sfx $A src"
                                       << "7z" << false;
    QTest::newRow("first volume of a 7z set")
        << "rm -f x.7z.0* && 7zz a -bd -bso0 -v20k x.7z src && mv x.7z.001 $A && rm -f x.7z.0*"
        << "7zz" << false;
    // The seed is fixed, so the bytes are the same on every run and cannot by chance hold a zip
    // signature one day and not the next.
    QTest::newRow("random bytes")
        << "python3 -c 'import random, sys; random.seed(7); sys.stdout.buffer.write(random.randbytes(65536))' > $A"
        << "python3" << false;
    // A zip it is, whatever its name: it opens, and is left alone all the same.
    QTest::newRow("zip named .7z") << "zip -qr $A src"
                                   << "zip" << true;
}

// A read-write open of what is not a zip archive fails, and neither it nor
// the end of the object touches the file.
void TestVyZipWriter::readWriteOpenOfOtherFiles()
{
    QFETCH(QString, command);
    QFETCH(QString, tool);
    QFETCH(bool, opens);
    if (!haveTool(tool))
        QSKIP("tool missing");
    // The ending .7z is used in every row, also for the zip: the kind of archive must be told from
    // the contents. zip writes to this name as it stands, since it adds .zip only to a name
    // without an ending.
    const QString file = tmp(QStringLiteral("notes.7z"));
    QFile::remove(file);
    const RunResult r = sh(QStringLiteral("A='%1'; %2").arg(file, command), m_work);
    if (r.exitCode != 0 && tool == QLatin1String("7z"))
        QSKIP("7z cannot make a self-extractor here");
    QVERIFY2(r.exitCode == 0, r.err.constData());
    const QByteArray before = readFile(file);
    // A command that succeeds but writes nothing would leave an empty file, on which the checks
    // below would say little.
    QVERIFY(!before.isEmpty());
    for (const bool onDevice : { false, true }) {
        {
            QFile dev(file);
            std::unique_ptr<VyZip> zip(onDevice ? new VyZip(&dev) : new VyZip(file));
            // There is no close() after this. The object is destroyed at the end of the block, and
            // its destructor must not write either; the file is read again only after that.
            QCOMPARE(zip->open(QIODevice::ReadWrite), opens);
        }
        QCOMPARE(readFile(file), before);
    }
}

// An update killed anywhere leaves an archive with the old members or the
// new ones, complete either way, for this library and for unzip.
void TestVyZipWriter::interruptedUpdate()
{
    QFETCH(bool, onDevice);
    const QString file = tmp(QStringLiteral("killed.zip"));
    // Stored members of 256 KiB make the update write over 2.5 MiB, so that it lasts long enough
    // to be hit in the middle.
    QByteArray block(256 * 1024, Qt::Uninitialized);
    for (int i = 0; i < block.size(); ++i)
        block[i] = char(QRandomGenerator::global()->bounded(256));
    {
        VyZip zip(file);
        zip.setCompression(VyZip::NoCompression);
        QVERIFY(zip.open(QIODevice::WriteOnly));
        for (int i = 0; i < 20; ++i)
            QVERIFY(zip.writeFile(QStringLiteral("old%1").arg(i), block));
        QVERIFY(zip.close());
    }
    // One update in a child process of its own; killed after @p delayUs unless negative.
    const auto updateInChild = [&](int round, int delayUs) {
        const pid_t pid = fork();
        if (pid == 0) {
            // The child builds its own QFile and VyZip after the fork, so it shares no open
            // archive with the parent.
            QFile dev(file);
            std::unique_ptr<VyZip> zip(onDevice ? new VyZip(&dev) : new VyZip(file));
            zip->setCompression(VyZip::NoCompression);
            if (!zip->open(QIODevice::ReadWrite))
                _exit(2);
            // The results are not checked here, because a failed write makes close() fail as well
            // and the child then exits with 3. The round in the names keeps the members apart from
            // those of earlier updates, which stay in the archive.
            for (int i = 0; i < 10; ++i)
                zip->writeFile(QStringLiteral("new%1-%2").arg(round).arg(i), block);
            zip->writeFile(QStringLiteral("old0"), "replaced in round " + QByteArray::number(round));
            // _exit() ends the child without running destructors or the rest of the test program,
            // which belongs to the parent alone.
            _exit(zip->close() ? 0 : 3);
        }
        if (delayUs >= 0) {
            usleep(useconds_t(delayUs));
            kill(pid, SIGKILL);
        }
        int status = 0;
        waitpid(pid, &status, 0);
        return status;
    };
    // Kill times spread over how long a whole update takes.
    QElapsedTimer timer;
    timer.start();
    // Round 0 runs to its end. It shows that the update works undisturbed, and its duration sets
    // the range for the delays below.
    const int status = updateInChild(0, -1);
    QVERIFY(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    // Nanoseconds divided by 1000 give the microseconds that the delay is counted in.
    const int span = int(timer.nsecsElapsed() / 1000);

    int sawOld = 0;
    int sawNew = 0;
    for (int round = 1; round <= 12; ++round) {
        // The delay lies between 0 and span, both included, so the child may be killed before it
        // has opened the archive or after it has finished. Its status is ignored, since either
        // state of the file is acceptable.
        updateInChild(round, QRandomGenerator::global()->bounded(span + 1));
        if (haveTool(QStringLiteral("unzip"))) {
            const RunResult r = run(QStringLiteral("unzip"), { QStringLiteral("-tq"), file });
            QVERIFY2(r.exitCode == 0, r.out.constData());
        }
        VyZip zip(file);
        QVERIFY2(zip.open(QIODevice::ReadOnly), qPrintable(zip.errorString()));
        const QStringList names = zip.directory()->entries();
        // The last member added tells which state the archive is in. The loop below then asks that
        // the other new ones agree with it, so a part of an update fails the test.
        const bool updated = names.contains(QStringLiteral("new%1-9").arg(round));
        (updated ? sawNew : sawOld)++;
        for (int i = 0; i < 10; ++i)
            QCOMPARE(names.contains(QStringLiteral("new%1-%2").arg(round).arg(i)), updated);
        if (updated)
            QCOMPARE(zip.directory()->file(QStringLiteral("old0"))->data(),
                "replaced in round " + QByteArray::number(round));
        // No round writes old19, so it must read the same after any number of finished or killed
        // updates.
        QCOMPARE(zip.directory()->file(QStringLiteral("old19"))->data(), block);
    }
    QCOMPARE(sawOld + sawNew, 12);
}

void TestVyZipWriter::updateOnAFullDisk_data()
{
    QTest::addColumn<bool>("onDevice");
    QTest::newRow("named file") << false;
    QTest::newRow("caller's file") << true;
}

// The disk fills while the update is written: it fails, and the archive and
// its folder are as they were, its length too.
void TestVyZipWriter::updateOnAFullDisk()
{
    QFETCH(bool, onDevice);
    // The archive gets a folder to itself, so that the listing at the end shows whatever a failed
    // update leaves beside it.
    const QString dir = tmp(QStringLiteral("full"));
    QVERIFY(QDir().mkpath(dir));
    const QString file = dir + QStringLiteral("/a.zip");
    {
        VyZip zip(file);
        QVERIFY(zip.open(QIODevice::WriteOnly));
        QVERIFY(zip.writeFile(QStringLiteral("old"), QByteArray(100000, 'o')));
        QVERIFY(zip.close());
    }
    const QByteArray before = readFile(file);
    // The size limit holds for a whole process and cannot be raised again without privileges, so
    // it is set in a child.
    const pid_t pid = fork();
    QVERIFY(pid >= 0);
    if (pid == 0) {
        // By default, writing past the limit kills the process with this signal. When it is
        // ignored, the write fails with an error instead, as it would on a full disk.
        signal(SIGXFSZ, SIG_IGN);
        // The limit applies to the size of a single file. The old archive is far below it, as
        // 100000 equal bytes deflate to very little, while the 400000 stored bytes of the new
        // member cannot fit.
        const struct rlimit limit = { 300000, 300000 };
        setrlimit(RLIMIT_FSIZE, &limit);
        QFile dev(file);
        std::unique_ptr<VyZip> zip(onDevice ? new VyZip(&dev) : new VyZip(file));
        zip->setCompression(VyZip::NoCompression);
        if (!zip->open(QIODevice::ReadWrite))
            _exit(2);
        if (zip->writeFile(QStringLiteral("new"), QByteArray(400000, 'n')))
            _exit(3);
        // The first reason is kept for comparison: later calls must fail too, and must not replace
        // the message with one of their own.
        const QString why = zip->errorString();
        if (zip->writeFile(QStringLiteral("more"), "x") || zip->close() || zip->errorString() != why)
            _exit(4);
        _exit(0);
    }
    int status = 0;
    waitpid(pid, &status, 0);
    // False if a signal ended the child, for instance a crash. The exit status is only meaningful
    // after this: 2 for the open, 3 for a large write that went through, 4 for a later call that
    // succeeded or changed the message.
    QVERIFY(WIFEXITED(status));
    QCOMPARE(WEXITSTATUS(status), 0);
    QCOMPARE(readFile(file), before);
    // Hidden files are listed as well, so a temporary file whose name starts with a dot is found
    // too.
    QCOMPARE(QDir(dir).entryList(QDir::Files | QDir::Hidden), QStringList { QStringLiteral("a.zip") });
}

// A device that takes a few bytes and then no more.
class ShortDevice : public QBuffer
{
public:
    // Bytes the device still accepts. It is public so that a test can set it anew between two
    // archives on the same device.
    qint64 room = 1000;

protected:
    qint64 writeData(const char *data, qint64 len) override
    {
        // A block that does not fit is refused whole and leaves room as it was. With 400 left, a
        // write of 500 fails but one of 300 after it still succeeds.
        if (len > room)
            return -1;
        room -= len;
        return QBuffer::writeData(data, len);
    }
};

void TestVyZipWriter::failingDevice()
{
    for (const VyZip::Compression c : { VyZip::NoCompression, VyZip::DeflateCompression }) {
        // A new device in each pass, so both methods start with an empty buffer and 1000 bytes of
        // room.
        ShortDevice dev;
        VyZip zip(&dev);
        zip.setCompression(c);
        QVERIFY(zip.open(QIODevice::WriteOnly));
        QVERIFY(zip.writeFile(QStringLiteral("small"), "fits"));
        // Random bytes do not compress, so the member is far larger than the room with deflate as
        // well as stored.
        QByteArray noise(200000, Qt::Uninitialized);
        for (char &b : noise)
            b = char(QRandomGenerator::global()->bounded(256));
        QVERIFY(!zip.writeFile(QStringLiteral("large"), noise));
        QVERIFY2(zip.errorString().startsWith(QLatin1String("Error writing data: ")), qPrintable(zip.errorString()));
        // The header of a folder is small and might still fit into what room is left. The call
        // must fail all the same, because the archive remembers the failed write.
        QVERIFY(!zip.writeDir(QStringLiteral("d")));
        QVERIFY(!zip.close());
    }

    // An update that fails gives the device its old bytes and length back.
    ShortDevice dev;
    {
        VyZip zip(&dev);
        QVERIFY(zip.open(QIODevice::WriteOnly));
        QVERIFY(zip.writeFile(QStringLiteral("old"), "kept"));
        QVERIFY(zip.close());
    }
    const QByteArray before = dev.data();
    // Enough for the small member and its header, but not for 20000 stored bytes, so the update
    // fails after it has already written something.
    dev.room = 5000;
    {
        VyZip zip(&dev);
        zip.setCompression(VyZip::NoCompression);
        QVERIFY(zip.open(QIODevice::ReadWrite));
        QVERIFY(zip.writeFile(QStringLiteral("small"), "fits"));
        QVERIFY(!zip.writeFile(QStringLiteral("large"), QByteArray(20000, 'x')));
        // Checked before close(): the failed write itself has to restore the device, and the bytes
        // of "small", which had been accepted, must be gone as well.
        QCOMPARE(dev.data(), before);
        QVERIFY(!zip.close());
    }
    QCOMPARE(dev.data(), before);

    // With room enough, the update follows the old archive.
    dev.room = 1 << 20;
    {
        VyZip zip(&dev);
        QVERIFY(zip.open(QIODevice::ReadWrite));
        QVERIFY(zip.writeFile(QStringLiteral("new"), "added"));
        QVERIFY(zip.close());
    }
    // On a device the update goes behind the old archive, so the old bytes, with their directory,
    // are still at the front.
    QCOMPARE(dev.data().left(before.size()), before);
    VyZip zip(&dev);
    QVERIFY(zip.open(QIODevice::ReadOnly));
    QCOMPARE(zip.directory()->file(QStringLiteral("old"))->data(), QByteArray("kept"));
    QCOMPARE(zip.directory()->file(QStringLiteral("new"))->data(), QByteArray("added"));
}

// The guiless main creates a QCoreApplication, so the test runs without a display. The moc file is
// included at the end because the class with Q_OBJECT is defined in this source file and not in a
// header.
QTEST_GUILESS_MAIN(TestVyZipWriter)
#include "tst_vyzipwriter.moc"
