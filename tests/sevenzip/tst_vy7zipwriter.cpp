/*
 * Checks a 7-Zip writer from the bottom up: first its byte encodings and the LZMA2 filter on their
 * own, then whole archives written through Vy7Zip. Many archive tests describe their content as a
 * list of Member, which writeMembers() feeds to the writer and expectedTree() turns into the tree
 * that should come out. That tree is compared with what 7zz extracts, while other tests build the
 * expected tree by hand and also read the archive back through the library. 7zz and bsdtar are
 * optional: checks that need a missing tool are skipped, so a run without them proves less.
 */
#include "vy7zip.h"
#include "vy7ziptestutil.h"
#include "vytestutil.h"

#include "sevenzip/vy7zipwriter_p.h"
#include "streams/vyxzfilter.h"

#include <QBuffer>
#include <QDirIterator>
#include <QStorageInfo>
#include <QTemporaryDir>
#include <QtEndian>
#include <QtTest>

#include <csignal>
#include <memory>
#include <random>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

using namespace Vy7zTest;

namespace {

// A member as a test describes it: a file, a directory or (data the target) a link.
struct Member
{
    // Full path inside the archive, with slashes between its parts and none at the end;
    // expectedTree() uses it as the key, so it has to match what a scan of the extracted tree
    // yields.
    QString path;
    QByteArray data;
    // A whole Unix st_mode, type bits and permissions together: 0100644 is a regular file
    // (0100000) with permissions 0644.
    uint mode = 0100644;
    // Decides on its own that the member is a directory: the helpers look at it before they look
    // at the type bits in mode.
    bool isDir = false;
    // The mask 0170000 keeps the type field alone, so 0120777 gives 0120000, a symbolic link,
    // whatever its permission bits are.
    bool isLink() const { return (mode & 0170000) == 0120000; }
};

// Also makes links: with a mode such as 0120777 the data is taken as the link's target instead of
// as file content.
Member fileItem(const QString &path, const QByteArray &data, uint mode = 0100644)
{
    return Member { path, data, mode, false };
}

// Directories carry no data; the default 040755 is the directory type bit with permissions 0755.
Member dirItem(const QString &path, uint mode = 040755)
{
    return Member { path, QByteArray(), mode, true };
}

// One fixed modification time for all members, so that archives written twice from the same list
// can be compared byte for byte. With the current time, two runs that straddle a clock tick could
// differ.
const QDateTime memberTime = QDateTime::fromSecsSinceEpoch(1700000000, Qt::UTC);

// Writes @p members in their order through the library.
bool writeMembers(Vypack &archive, const QVector<Member> &members)
{
    // The order of the calls matters to the caller: later members may lie inside directories
    // written earlier, and the tests that compare archives rely on the same sequence each time.
    for (const Member &m : members) {
        // Assigned in each of the three branches below, so it needs no initial value.
        bool ok;
        if (m.isDir)
            ok = archive.writeDir(m.path, QString(), QString(), m.mode, QDateTime(), memberTime);
        else if (m.isLink())
            ok = archive.writeSymLink(
                m.path, QString::fromUtf8(m.data), QString(), QString(), m.mode, QDateTime(), memberTime);
        else
            ok = archive.writeFile(m.path, m.data, m.mode, QString(), QString(), QDateTime(), memberTime);
        // Stops at the first refused member and leaves the archive open; the caller decides
        // whether to look at errorString().
        if (!ok)
            return false;
    }
    return true;
}

// Builds the tree an extraction should give, keyed by path. It adds nothing for directories that
// are only implied by a path, so a list that leaves out a parent directory would not match the
// extracted tree.
QMap<QString, Node> expectedTree(const QVector<Member> &items)
{
    QMap<QString, Node> tree;
    for (const Member &item : items) {
        Node n;
        const uint mode = item.mode;
        // Drops the type bits, which the type letter expresses instead: 0100755 becomes 0755.
        n.mode = mode & 07777;
        if (item.isDir) {
            n.type = 'd';
        } else if ((mode & 0170000) == 0120000) {
            n.type = 'l';
            // Permissions of a link are not compared, so they are set to 0 here, as in the link
            // nodes that other tests write out by hand.
            n.mode = 0;
            n.content = item.data;
        } else {
            n.type = 'f';
            n.content = item.data;
        }
        // Inserting a path a second time replaces the first node, which is also the outcome
        // expected of an archive where a file is written again under its name.
        tree.insert(item.path, n);
    }
    return tree;
}

// Runs @p filter over all of @p input; false on a filter error.
bool runFilter(VyXzFilter &filter, const QByteArray &input, bool compress, QByteArray *output)
{
    // Output is collected in pieces of at most 64 KiB, so the loop also covers streams that do not
    // fit into one output buffer.
    char buf[65536];
    // The filter reads straight from the caller's bytes, which therefore have to stay alive and
    // unchanged until the loop ends. The whole input is set once and never refilled.
    filter.setInBuffer(input.constData(), uint(input.size()));
    for (;;) {
        filter.setOutBuffer(buf, sizeof buf);
        // Passing true tells the encoder that no more input follows, which is right from the first
        // call because all of it was set above; without that the stream would never reach End.
        const VyFilterBase::Result r = compress ? filter.compress(true) : filter.uncompress();
        if (r == VyFilterBase::Error)
            return false;
        // Only the used part of the buffer counts: if 65000 bytes are still available, 536 were
        // produced. This runs before the End check because the last call can deliver bytes too.
        output->append(buf, int(sizeof buf) - filter.outBufferAvailable());
        if (r == VyFilterBase::End)
            return true;
        // A decoder that has eaten all its input and still has room for output cannot get any
        // further, so the stream is cut short. Without this check the loop would spin forever on
        // truncated data. A full output buffer is different: more may be waiting inside the
        // filter.
        if (!compress && filter.inBufferAvailable() == 0 && filter.outBufferAvailable() > 0)
            return false;
    }
}

} // namespace

// Lets QVector<Member> be a column type in the data tables. The macro has to stand outside any
// namespace, after the type is complete and before its first use with addColumn or QFETCH.
Q_DECLARE_METATYPE(Member)

class TestVy7ZipWriter : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    // Qt Test runs a slot with the _data suffix first and then calls the slot without it once for
    // each row, so a pair has to keep matching names.
    void numbers_data();
    void numbers();
    void records();
    void encoderKeepsToDeclaredDictionary();
    void lzma2Property_data();
    void lzma2Property();
    void archiveForRealTools_data();
    void archiveForRealTools();
    void emptyArchive();
    void sequentialDevice();

    void writeThroughLibrary();
    void deepTreeOnSmallStack();
    void levels_data();
    void levels();
    void threadsWriteTheSameArchive();
    void bigSessionInBoundedMemory();
    void encrypted_data();
    void encrypted();
    void headerEncryptionNeedsPassword();
    void refusals_data();
    void refusals();
    void refusedCallsKeepSession_data();
    void refusedCallsKeepSession();
};

// The number of leading one bits in the first byte says how many bytes follow; the bits left over
// hold the highest part of the value and the rest follows in little-endian order. 300 is 0x12c, so
// it becomes 0x80 | 0x01 and then 0x2c. The rows sit on both sides of the points where the length
// changes: 16383 still fits into two bytes, 16384 needs three.
void TestVy7ZipWriter::numbers_data()
{
    QTest::addColumn<quint64>("value");
    QTest::addColumn<QByteArray>("encoded");
    QTest::newRow("0") << quint64(0) << QByteArray::fromHex("00");
    QTest::newRow("127") << quint64(127) << QByteArray::fromHex("7f");
    QTest::newRow("128") << quint64(128) << QByteArray::fromHex("8080");
    QTest::newRow("300") << quint64(300) << QByteArray::fromHex("812c");
    QTest::newRow("16383") << quint64(16383) << QByteArray::fromHex("bfff");
    QTest::newRow("16384") << quint64(16384) << QByteArray::fromHex("c00040");
    QTest::newRow("2^28") << (quint64(1) << 28) << QByteArray::fromHex("f000000010");
    // The longest form with a marker bit to spare: 0xfe announces seven more bytes, which hold
    // exactly 56 bits. One more, in the next row, needs 0xff and a full eight bytes.
    QTest::newRow("2^56-1") << ((quint64(1) << 56) - 1) << QByteArray::fromHex("feffffffffffffff");
    QTest::newRow("2^56") << (quint64(1) << 56) << QByteArray::fromHex("ff0000000000000001");
    QTest::newRow("2^64-1") << ~quint64(0) << QByteArray::fromHex("ffffffffffffffffff");
}

void TestVy7ZipWriter::numbers()
{
    QFETCH(quint64, value);
    QFETCH(QByteArray, encoded);
    // Starting with a byte already in the buffer shows that number() appends, and that its return
    // value counts only the bytes it added; mid(1) leaves that first byte out of the comparison.
    QByteArray h("x");
    QCOMPARE(Vy7zWrite::number(h, value), encoded.size());
    QCOMPARE(h.mid(1).toHex(), encoded.toHex());
}

// Checks each record against bytes worked out by hand, along with the returned length, which has
// to equal the number of bytes appended.
void TestVy7ZipWriter::records()
{
    QByteArray h;
    // Nine items take two bytes; item 8 is the top bit of the second.
    QCOMPARE(Vy7zWrite::boolVector(h, { true, false, false, false, false, false, false, true, true }), 2);
    QCOMPARE(h.toHex(), QByteArray("8180"));

    h.clear();
    // When no item is defined the record is left out altogether, without even its id, and the
    // length is 0.
    QCOMPARE(Vy7zWrite::hashDigests(h, { false, false }, { 1, 2 }), 0);
    QVERIFY(h.isEmpty());
    // Eleven bytes: the id 0a, 00 for "not all defined", the bit vector a0 (binary 10100000 for
    // items 0 and 2), then two CRCs of four bytes, little-endian. The 0 given for the undefined
    // item is not written.
    QCOMPARE(Vy7zWrite::hashDigests(h, { true, false, true }, { 0x11223344, 0, 0x55667788 }), 11);
    QCOMPARE(h.toHex(), QByteArray("0a00a04433221188776655"));

    h.clear();
    // As with the digests, nothing defined means nothing written; h is still empty for the call
    // that follows.
    QCOMPARE(Vy7zWrite::uint64DefVector(h, { 5, 6 }, { false, false }, 20), 0);
    // The last argument is the property id: 20 is the 0x14 at the start of the expected bytes. The
    // declared size 0x0b covers the 11 bytes after it, so id and size make 13.
    QCOMPARE(Vy7zWrite::uint64DefVector(h, { 5, 6 }, { false, true }, 20), 13);
    // id, size 8 + 2 + 1, not all defined, vector 01000000, not external, the value
    QCOMPARE(h.toHex(), QByteArray("140b0040000600000000000000"));
}

// Decoders allocate the dictionary the property byte declares; a match
// reaching further back than that cannot be decoded.
void TestVy7ZipWriter::encoderKeepsToDeclaredDictionary()
{
    // Random data offers practically no matches within a block, so the only long match is the
    // second copy, 100000 bytes back. An encoder using a window larger than the declared one would
    // take it.
    const QByteArray block = randomBytes(100000, 9);
    const QByteArray input = block + block; // repeats at a distance of 100000
    // Property 8 stands for 64 KiB: the size is (2 | (p & 1)) << (p / 2 + 11), here 2 << 15 =
    // 65536. That is less than the distance of 100000.
    const QVector<unsigned char> prop64k { 8 };
    VyXzFilter encoder;
    QVERIFY(encoder.init(QIODevice::WriteOnly, VyXzFilter::LZMA2, prop64k));
    QByteArray packed;
    QVERIFY(runFilter(encoder, input, true, &packed));
    encoder.terminate();

    VyXzFilter decoder;
    // The decoder gets the same property as the encoder, so it has a window of only 64 KiB and
    // fails if the stream refers to anything further back.
    QVERIFY(decoder.init(QIODevice::ReadOnly, VyXzFilter::LZMA2, prop64k));
    QByteArray unpacked;
    QVERIFY(runFilter(decoder, packed, false, &unpacked));
    decoder.terminate();
    // QVERIFY instead of QCOMPARE keeps 200000 bytes of binary data out of a failure message.
    QVERIFY(unpacked == input);

    VyXzFilter tooLarge;
    // LZMA2 defines properties up to 40, so 41 has to be turned down by init() before any data is
    // taken.
    QVERIFY(!tooLarge.init(QIODevice::WriteOnly, VyXzFilter::LZMA2, { 41 }));
}

// The expected value is the smallest property from 8 up whose dictionary holds the data. 65536
// fits 8 exactly, and one byte more needs 9, which is 3 << 15 = 98304. 100000 is above that and
// gets 10, or 131072. Tiny and empty inputs stay at 8 instead of going lower.
void TestVy7ZipWriter::lzma2Property_data()
{
    QTest::addColumn<quint64>("size");
    QTest::addColumn<int>("prop");
    QTest::newRow("empty") << quint64(0) << 8;
    QTest::newRow("100 bytes") << quint64(100) << 8;
    QTest::newRow("64 KiB") << quint64(65536) << 8;
    QTest::newRow("64 KiB + 1") << quint64(65537) << 9;
    QTest::newRow("100000") << quint64(100000) << 10;
    QTest::newRow("8 MiB") << quint64(8 << 20) << 22;
    // Above what 32-bit signed arithmetic can hold: property 39 is 3 << 30, exactly 3 GiB.
    QTest::newRow("3 GiB") << (quint64(3) << 30) << 39;
}

void TestVy7ZipWriter::lzma2Property()
{
    QFETCH(quint64, size);
    QFETCH(int, prop);
    QCOMPARE(int(vy7zLzma2PropForSize(size)), prop);
}

// Each row names every parent directory itself. The test compares the extracted tree and the
// listed paths with exactly these items, and a directory that is only implied would turn up as an
// extra entry.
void TestVy7ZipWriter::archiveForRealTools_data()
{
    QTest::addColumn<QVector<Member>>("items");

    QVector<Member> mixed;
    // Covers what is stored differently: a file with data, an empty one, directories with and
    // without content, permissions other than the default, a link and a name outside ASCII.
    mixed << dirItem(QStringLiteral("dir")) << fileItem(QStringLiteral("dir/a.txt"), "hello\n")
          << fileItem(QStringLiteral("dir/empty"), QByteArray()) << dirItem(QStringLiteral("dir/sub"), 040700)
          << fileItem(QStringLiteral("dir/sub/run.sh"), "#!/bin/sh\necho hi\n", 0100755)
          << fileItem(QStringLiteral("dir/ro"), "read only", 0100440)
          << fileItem(QStringLiteral("dir/link"), "a.txt", 0120777)
          << fileItem(QStringLiteral("dir/r\u00e9sum\u00e9-\u65e5\u672c.txt"), "utf-8 name")
          << fileItem(QStringLiteral("dir/random.bin"), randomBytes(200000, 1)) << dirItem(QStringLiteral("emptydir"));
    QTest::newRow("files, links, modes, names") << mixed;

    QTest::newRow("one file") << QVector<Member> { fileItem(QStringLiteral("only"), QByteArray(70000, 'x')) };

    // Without any data there is nothing to compress, so the archive consists of names and
    // attributes alone; empty files must still come out as files and not as directories.
    QVector<Member> noData;
    noData << dirItem(QStringLiteral("d")) << fileItem(QStringLiteral("d/empty1"), QByteArray())
           << fileItem(QStringLiteral("empty2"), QByteArray());
    QTest::newRow("no item has data") << noData;

    QVector<Member> many { dirItem(QStringLiteral("many")) };
    // Multiplying by 7919 gives contents of different lengths, from "0" to "3951581", so that a
    // mix-up of sizes or offsets between neighbours shows. None of them is empty.
    for (int i = 0; i < 500; ++i)
        many << fileItem(QStringLiteral("many/f%1").arg(i), QByteArray::number(i * 7919));
    QTest::newRow("500 small files") << many;
}

void TestVy7ZipWriter::archiveForRealTools()
{
    if (!VyTest::haveTool(QStringLiteral("7zz")))
        QSKIP("7zz is not installed");
    QFETCH(QVector<Member>, items);
    QTemporaryDir dir;
    const QString archive = dir.filePath(QStringLiteral("out.7z"));
    {
        // The inner block ends the archive object's life before another program opens the file.
        Vy7Zip zip(archive);
        QVERIFY(zip.open(QIODevice::WriteOnly));
        QVERIFY(writeMembers(zip, items));
        QVERIFY2(zip.close(), qPrintable(zip.errorString()));
    }

    // The t command unpacks everything in memory and checks the CRCs; the tree comparison below
    // then covers names, types, modes and contents.
    const VyTest::RunResult t = VyTest::run(QStringLiteral("7zz"), { QStringLiteral("t"), archive });
    QVERIFY2(t.exitCode == 0, t.out.constData());

    const QString outDir = dir.filePath(QStringLiteral("x"));
    // 7zz expects the output directory joined to -o without a space.
    const VyTest::RunResult x = VyTest::run(QStringLiteral("7zz"),
        { QStringLiteral("x"), QStringLiteral("-snld"), QStringLiteral("-o") + outDir, archive });
    QVERIFY2(x.exitCode == 0, x.out.constData());
    const QMap<QString, Node> got = scanTree(outDir);
    const QMap<QString, Node> want = expectedTree(items);
    // Both trees go into the message, since a plain failure would not show which member differs.
    QVERIFY2(got == want, qPrintable(describe(got) + QStringLiteral("\n--- expected\n") + describe(want)));

    if (VyTest::haveTool(QStringLiteral("bsdtar"))) {
        const VyTest::RunResult l = VyTest::run(QStringLiteral("bsdtar"), { QStringLiteral("-tf"), archive });
        QVERIFY2(l.exitCode == 0, l.err.constData());
        QStringList listed = QString::fromUtf8(l.out).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
        // bsdtar ends the names of directories with a slash, which the item paths lack.
        for (QString &p : listed) {
            if (p.endsWith(QLatin1Char('/')))
                p.chop(1);
        }
        // Both lists are sorted because the test is about which names are there, not about the
        // order in which the writer stores them.
        listed.sort();
        QStringList paths;
        for (const Member &item : items)
            paths << item.path;
        paths.sort();
        QCOMPARE(listed, paths);
    }
}

void TestVy7ZipWriter::emptyArchive()
{
    QByteArray bytes;
    // Handed over without being opened first, so opening the archive has to open the device as
    // well; sequentialDevice() covers devices that are already open.
    QBuffer buffer(&bytes);
    {
        Vy7Zip zip(&buffer);
        QVERIFY(zip.open(QIODevice::WriteOnly));
        QVERIFY2(zip.close(), qPrintable(zip.errorString()));
    }
    // Only the start header: 6 bytes of signature, 2 of version, 4 for a CRC and 20 that describe
    // the end header. With no entries, no end header follows.
    QCOMPARE(bytes.size(), 32);
    {
        QBuffer in(&bytes);
        Vy7Zip zip(&in);
        // An archive with no end header is valid and has to open as an empty directory instead of
        // being reported as damaged.
        QVERIFY2(zip.open(QIODevice::ReadOnly), qPrintable(zip.errorString()));
        QVERIFY(zip.directory()->entries().isEmpty());
    }
    if (!VyTest::haveTool(QStringLiteral("7zz")))
        QSKIP("7zz is not installed");
    QTemporaryDir dir;
    const QString archive = dir.filePath(QStringLiteral("empty.7z"));
    QVERIFY(VyTest::writeFile(archive, bytes));
    const VyTest::RunResult t = VyTest::run(QStringLiteral("7zz"), { QStringLiteral("t"), archive });
    QVERIFY2(t.exitCode == 0, t.out.constData());
}

// A pipe cannot go back to the start header, so the archive is assembled first.
void TestVy7ZipWriter::sequentialDevice()
{
    // Takes what is written in order, and nothing else.
    class Pipe : public QIODevice
    {
    public:
        // Keeps a pointer to the caller's array and does not own it, so the array has to outlive
        // the pipe.
        explicit Pipe(QByteArray *bytes)
            : m_bytes(bytes)
        {
        }
        // Makes QIODevice refuse seek(), and tells the writer that it has to deliver the bytes
        // from first to last.
        bool isSequential() const override { return true; }

    protected:
        qint64 readData(char *, qint64) override { return -1; }
        qint64 writeData(const char *data, qint64 size) override
        {
            m_bytes->append(data, int(size));
            return size;
        }

    private:
        QByteArray *m_bytes;
    };
    // One list for both runs; together with the fixed time of writeMembers() this leaves the kind
    // of device as the only difference.
    QVector<Member> items { fileItem(QStringLiteral("a"), "first"), fileItem(QStringLiteral("b"), "second") };
    QByteArray viaPipe;
    {
        Pipe pipe(&viaPipe);
        QVERIFY(pipe.open(QIODevice::WriteOnly));
        Vy7Zip zip(&pipe);
        QVERIFY(zip.open(QIODevice::WriteOnly) && writeMembers(zip, items));
        QVERIFY2(zip.close(), qPrintable(zip.errorString()));
    }
    QByteArray direct;
    {
        QBuffer buffer(&direct);
        QVERIFY(buffer.open(QIODevice::WriteOnly));
        Vy7Zip zip(&buffer);
        QVERIFY(zip.open(QIODevice::WriteOnly) && writeMembers(zip, items));
        QVERIFY2(zip.close(), qPrintable(zip.errorString()));
    }
    // The 7z signature and the version bytes 0 and 3 come first, even though the rest of the start
    // header depends on data that is only known at the end.
    QVERIFY(viaPipe.startsWith(QByteArray::fromHex("377abcaf271c0003")));
    // The detour for pipes must not change the result: both devices receive the same bytes.
    QCOMPARE(viaPipe, direct);
}

void TestVy7ZipWriter::writeThroughLibrary()
{
    QTemporaryDir dir;
    const QString archive = dir.filePath(QStringLiteral("lib.7z"));
    // Random bytes barely compress, so this member is large in the packed stream too.
    const QByteArray huge = randomBytes(300000, 3);
    const QDateTime dated(QDate(2021, 3, 4), QTime(5, 6, 7), Qt::UTC);
    {
        Vy7Zip zip(archive);
        QVERIFY2(zip.open(QIODevice::WriteOnly), qPrintable(zip.errorString()));
        // This call and the plain writeFile() calls rely on the default modes; the tree below
        // expects 0755 for the directory and 0644 for the files.
        QVERIFY(zip.writeDir(QStringLiteral("aaaemptydir")));
        QVERIFY(zip.writeFile(QStringLiteral("test1"), "Hallo", 0100440));
        QVERIFY(zip.writeFile(QStringLiteral("my/dir/test3"), "Noch so einer"));
        QVERIFY(zip.writeFile(QStringLiteral("empty"), QByteArray()));
        QVERIFY(zip.writeFile(QStringLiteral("hugefile"), huge));
        QVERIFY(zip.writeFile(QStringLiteral("executableAll"), "#!/bin/sh\n", 0100755));
        // The link is written before its target exists in the archive, so the writer must not
        // depend on finding the target.
        QVERIFY(zip.writeSymLink(QStringLiteral("z/test3_symlink"), QStringLiteral("test3")));
        QVERIFY(zip.writeFile(QStringLiteral("z/test3"), "xyz"));
        // The streamed way to write a member: announce it with its size, send the data in pieces,
        // then finish with the total. Here 4 + 4 bytes make the 8 that both ends state.
        QVERIFY(zip.prepareWriting(QStringLiteral("streamed"), QString(), QString(), 8));
        QVERIFY(zip.writeData("New ", 4));
        QVERIFY(zip.writeData("File", 4));
        QVERIFY(zip.finishWriting(8));
        QVERIFY(zip.writeFile(QStringLiteral("d\u00e9j\u00e0/\u65e5\u672c.txt"), "utf"));
        // A directory first made for a path inside it takes the mode given later.
        QVERIFY(zip.writeDir(QStringLiteral("my/dir"), QString(), QString(), 0700));
        QVERIFY(zip.writeFile(QStringLiteral("dated"), "old", 0100644, QString(), QString(), QDateTime(), dated));
        QVERIFY2(zip.close(), qPrintable(zip.errorString()));
    }

    auto file = [](const QByteArray &content, uint mode = 0644) { return Node { 'f', mode, content }; };
    auto directory = [](uint mode) { return Node { 'd', mode, QByteArray() }; };
    // Lists the implied directories as well, because the writer gives them entries of their own:
    // my, z and one more with an accented name. That brings the tree to 15 entries.
    QMap<QString, Node> want;
    want.insert(QStringLiteral("aaaemptydir"), directory(0755));
    want.insert(QStringLiteral("test1"), file("Hallo", 0440));
    // Directories only implied by a path take the default mode of the tree.
    want.insert(QStringLiteral("my"), directory(0777));
    want.insert(QStringLiteral("my/dir"), directory(0700));
    want.insert(QStringLiteral("my/dir/test3"), file("Noch so einer"));
    want.insert(QStringLiteral("empty"), file(QByteArray()));
    want.insert(QStringLiteral("hugefile"), file(huge));
    want.insert(QStringLiteral("executableAll"), file("#!/bin/sh\n", 0755));
    want.insert(QStringLiteral("z"), directory(0777));
    want.insert(QStringLiteral("z/test3_symlink"), Node { 'l', 0, "test3" });
    want.insert(QStringLiteral("z/test3"), file("xyz"));
    want.insert(QStringLiteral("streamed"), file("New File"));
    want.insert(QStringLiteral("d\u00e9j\u00e0"), directory(0777));
    want.insert(QStringLiteral("d\u00e9j\u00e0/\u65e5\u672c.txt"), file("utf"));
    want.insert(QStringLiteral("dated"), file("old"));

    QString error;
    const QMap<QString, Node> back = readWithLibrary(archive, &error);
    QVERIFY2(back == want, qPrintable(error + describe(back)));
    {
        Vy7Zip zip(archive);
        QVERIFY(zip.open(QIODevice::ReadOnly));
        // Compared as seconds since the epoch, so that the time zone in which date() is expressed
        // does not matter.
        QCOMPARE(zip.directory()->entry(QStringLiteral("dated"))->date().toSecsSinceEpoch(), dated.toSecsSinceEpoch());
    }

    if (!VyTest::haveTool(QStringLiteral("7zz")))
        QSKIP("7zz is not installed");
    const VyTest::RunResult t = VyTest::run(QStringLiteral("7zz"), { QStringLiteral("t"), archive });
    QVERIFY2(t.exitCode == 0, t.out.constData());
    QString log;
    const QMap<QString, Node> got = extractWith7zz(archive, dir.filePath(QStringLiteral("x")), &log);
    QVERIFY2(got == masked(want), qPrintable(log + describe(got)));
    // TZ=UTC makes 7zz print the time as it was given above; in another zone the hour, and perhaps
    // the date, would differ.
    const VyTest::RunResult slt = VyTest::sh(QStringLiteral("TZ=UTC 7zz l -slt '%1'").arg(archive));
    QVERIFY2(slt.out.contains("Modified = 2021-03-04 05:06:07"), slt.out.constData());
    if (VyTest::haveTool(QStringLiteral("bsdtar"))) {
        const VyTest::RunResult l = VyTest::run(QStringLiteral("bsdtar"), { QStringLiteral("-tf"), archive });
        QVERIFY2(l.exitCode == 0, l.err.constData());
        // One line per entry, implied directories included, so the count has to equal the size of
        // the expected tree.
        QCOMPARE(l.out.count('\n'), want.size());
    }
}

// Closing walks the whole tree; a deep one must not need a deep stack.
void TestVy7ZipWriter::deepTreeOnSmallStack()
{
    QTemporaryDir dir;
    const QString archive = dir.filePath(QStringLiteral("deep.7z"));
    QStringList parts;
    // 2000 levels on the 256 KiB stack set below leave about 131 bytes for each level, too little
    // for a function that calls itself once per directory.
    for (int i = 0; i < 2000; ++i)
        parts << QStringLiteral("d");
    const QString path = parts.join(QLatin1Char('/')) + QStringLiteral("/leaf");
    bool ok = false;
    QString error;
    // The lambda writes to ok and error by reference. They are read only after wait() has
    // returned, so the two threads do not touch them at the same time.
    std::unique_ptr<QThread> thread(QThread::create([&] {
        Vy7Zip zip(archive);
        ok = zip.open(QIODevice::WriteOnly) && zip.writeFile(path, "deep") && zip.close();
        error = zip.errorString();
    }));
    // Takes effect only when set before start().
    thread->setStackSize(256 * 1024);
    thread->start();
    QVERIFY(thread->wait(60000));
    QVERIFY2(ok, qPrintable(error));
    Vy7Zip zip(archive);
    QVERIFY(zip.open(QIODevice::ReadOnly));
    const VypackEntry *leaf = zip.directory()->entry(path);
    // Checked before the cast below, which would be wrong for a directory entry.
    QVERIFY(leaf && leaf->isFile());
    QCOMPARE(static_cast<const VypackFile *>(leaf)->data(), QByteArray("deep"));
}

// 0 stores, as 7-Zip's -mx0; the others declare the dictionary of their
// preset, or no more than the data needs.
void TestVy7ZipWriter::levels_data()
{
    // The number after LZMA2 is the power of two of the dictionary: 20 is 1 MiB and 23 is 8 MiB.
    // Level 9 would take 64 MiB, but the data is only 12 MiB, so the smaller size is declared.
    QTest::addColumn<int>("level");
    QTest::addColumn<QString>("method");
    QTest::newRow("0") << 0 << QStringLiteral("Copy");
    QTest::newRow("1") << 1 << QStringLiteral("LZMA2:20");
    QTest::newRow("default") << -1 << QStringLiteral("LZMA2:23");
    QTest::newRow("9") << 9 << QStringLiteral("LZMA2:12m");
}

void TestVy7ZipWriter::levels()
{
    QFETCH(int, level);
    QFETCH(QString, method);
    if (!VyTest::haveTool(QStringLiteral("7zz")))
        QSKIP("7zz is not installed");
    QTemporaryDir dir;
    const QString archive = dir.filePath(QStringLiteral("l.7z"));
    // Exactly 12 MiB: larger than the dictionaries of level 1 and the default, so those stay
    // uncut, and smaller than that of level 9. 12 MiB is 3 << 22, a size the property byte can
    // express without rounding up. The zeros keep it quick to compress.
    const QByteArray data = QByteArray((12 << 20) - 1000, '\0') + randomBytes(1000, 7);
    {
        Vy7Zip zip(archive);
        zip.setCompressionLevel(level);
        QCOMPARE(zip.compressionLevel(), level);
        QVERIFY(zip.open(QIODevice::WriteOnly) && zip.writeFile(QStringLiteral("z"), data));
        QVERIFY2(zip.close(), qPrintable(zip.errorString()));
    }
    // The member's, after the archive's own line.
    const VyTest::RunResult l = VyTest::sh(QStringLiteral("7zz l -slt '%1' | grep '^Method' | tail -1").arg(archive));
    QCOMPARE(QString::fromUtf8(l.out).trimmed(), QStringLiteral("Method = ") + method);
    const VyTest::RunResult t = VyTest::run(QStringLiteral("7zz"), { QStringLiteral("t"), archive });
    QVERIFY2(t.exitCode == 0, t.out.constData());
    Vy7Zip zip(archive);
    QVERIFY(zip.open(QIODevice::ReadOnly));
    QVERIFY(zip.directory()->file(QStringLiteral("z"))->data() == data);
}

// Blocks are cut at the same places on any number of threads.
void TestVy7ZipWriter::threadsWriteTheSameArchive()
{
    QVector<Member> members;
    for (int i = 0; i < 6; ++i) {
        // The texts grow by 1200000 bytes from one to the next, beginning with an empty one. With
        // the six random members that makes 22.2 million bytes, more than seven times 3 MiB, so
        // block borders fall in the middle of members.
        members << fileItem(QStringLiteral("text%1").arg(i), QByteArray("a line of text ").repeated(80000 * i))
                << fileItem(QStringLiteral("random%1").arg(i), randomBytes(700000, quint32(i)));
    }
    QByteArray archives[2];
    for (int threads : { 1, 3 }) {
        // Index 0 holds the archive of the single thread, index 1 that of three threads.
        QByteArray &bytes = archives[threads == 1 ? 0 : 1];
        QBuffer buffer(&bytes);
        QVERIFY(buffer.open(QIODevice::ReadWrite));
        Vy7Zip zip(&buffer);
        zip.setCompressionLevel(1); // blocks of 3 MiB: several of them
        zip.setThreadCount(threads);
        QCOMPARE(zip.threadCount(), threads);
        QVERIFY(zip.open(QIODevice::WriteOnly) && writeMembers(zip, members));
        QVERIFY2(zip.close(), qPrintable(zip.errorString()));
    }
    // Guards against any result that depends on which thread finishes first, such as blocks joined
    // in the wrong order.
    QVERIFY(archives[0] == archives[1]);
    if (!VyTest::haveTool(QStringLiteral("7zz")))
        QSKIP("7zz is not installed");
    QTemporaryDir dir;
    const QString archive = dir.filePath(QStringLiteral("t.7z"));
    // One of the two is enough for 7zz, as they have just been found equal.
    QVERIFY(VyTest::writeFile(archive, archives[1]));
    QString log;
    const QMap<QString, Node> got = extractWith7zz(archive, dir.filePath(QStringLiteral("x")), &log);
    QVERIFY2(got == masked(expectedTree(members)), qPrintable(log + describe(got)));
}

// A session of 3 GiB, one member of more than 2 GiB, is compressed as it
// comes: the writing process stays small, and 7-Zip reads the archive.
void TestVy7ZipWriter::bigSessionInBoundedMemory()
{
    QTemporaryDir dir;
    // The session is almost entirely zeros, which shrink to very little, so 256 MB of free space
    // is enough even though 3 GiB are written.
    if (QStorageInfo(dir.path()).bytesAvailable() < (qint64(256) << 20))
        QSKIP("less than 256 MB free for a 3 GiB session");
    const QString archive = dir.filePath(QStringLiteral("big.7z"));
    const QString peakFile = dir.filePath(QStringLiteral("peak"));
    // 4 MiB that do not compress, placed between the two runs of zeros. Made before the fork, so
    // the child finds it ready.
    const QByteArray random = randomBytes(4 << 20, 8);
    // 5 << 29 is 2684354560, above the 2147483647 that a signed 32-bit number can hold, so a size
    // or position kept in an int would show. The odd 12345 makes the last piece shorter than the
    // others.
    const qint64 large = (qint64(5) << 29) + 12345; // 2.5 GiB and a bit
    const qint64 small = qint64(1) << 29;
    // The child does the writing so that its peak memory can be measured apart from the test
    // process. Its compression threads start after the fork, which carries over only the calling
    // thread.
    const pid_t child = fork();
    QVERIFY(child >= 0);
    if (child == 0) {
        const QByteArray zeros(1 << 20, '\0');
        Vy7Zip zip(archive);
        zip.setCompressionLevel(1);
        zip.setThreadCount(4);
        auto member = [&](const QString &name, qint64 size) {
            if (!zip.prepareWriting(name, QString(), QString(), size))
                return false;
            // 2560 full pieces of 1 MiB and then one of 12345 bytes for the large member; qMin
            // cuts the last piece so that the total matches the announced size.
            for (qint64 at = 0; at < size; at += zeros.size()) {
                if (!zip.writeData(zeros.constData(), qMin<qint64>(zeros.size(), size - at)))
                    return false;
            }
            return zip.finishWriting(size);
        };
        const bool ok = zip.open(QIODevice::WriteOnly) && member(QStringLiteral("large"), large)
            && zip.writeFile(QStringLiteral("random"), random) && member(QStringLiteral("small"), small) && zip.close();
        // Read after close(), so that the peak includes finishing the archive, and written even on
        // failure. The parent cannot read it later from /proc, because the process will be gone.
        VyTest::writeFile(peakFile, VyTest::readFile(QStringLiteral("/proc/self/status")));
        // Ends the child without running destructors or returning to the test runner. The child
        // has its own copy of dir, whose destructor would delete the directory the parent still
        // needs.
        _exit(ok ? 0 : 1);
    }
    int status = 0;
    // Waiting here also makes sure that the archive and the peak file are complete before they are
    // read.
    QCOMPARE(waitpid(child, &status, 0), child);
    QVERIFY(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    const QByteArray statusText = VyTest::readFile(peakFile);
    // VmHWM is the peak resident size that Linux keeps for a process, in kB.
    const int at = statusText.indexOf("VmHWM:");
    QVERIFY(at >= 0);
    // Skips the six characters of the label, takes the rest of the line and keeps the number in
    // front of the unit. A line that cannot be parsed gives 0, which the check below rejects.
    const qint64 peakKb
        = statusText.mid(at + 6, statusText.indexOf('\n', at) - at - 6).trimmed().split(' ').value(0).toLongLong();
    qDebug() << "peak RSS of the writing process:" << peakKb << "KB";
#ifndef __SANITIZE_ADDRESS__
    // The sanitizer's own memory would be counted too.
    QVERIFY2(peakKb > 0 && peakKb < 200 * 1024, qPrintable(QStringLiteral("peak %1 KB").arg(peakKb)));
#endif
    if (!VyTest::haveTool(QStringLiteral("7zz")))
        QSKIP("7zz is not installed");
    const VyTest::RunResult t = VyTest::run(QStringLiteral("7zz"), { QStringLiteral("t"), archive });
    QVERIFY2(t.exitCode == 0, t.out.constData());
    const VyTest::RunResult l
        = VyTest::sh(QStringLiteral("7zz l -slt '%1' | grep -E '^(Path|Size|CRC) '").arg(archive));
    const QString listing = QString::fromUtf8(l.out);
    // The match relies on grep leaving the Size line directly after the Path line. It also shows
    // that the size beyond 2 GiB was stored in full.
    QVERIFY2(listing.contains(QStringLiteral("Path = large\nSize = %1\n").arg(large)), qPrintable(listing));
    QVERIFY2(listing.contains(QStringLiteral("Path = small\nSize = %1\n").arg(small)), qPrintable(listing));
}

// With a password every folder is AES-256 over its coder, the key made with
// 7-Zip's 2^19 rounds from a random salt; the headers too on request. 7-Zip
// reads it with the password only, and the password is nowhere in the file.
void TestVy7ZipWriter::encrypted_data()
{
    QTest::addColumn<int>("level");
    QTest::addColumn<int>("threads");
    QTest::addColumn<bool>("headers");
    // The rows combine both coders, compressed and stored, with plain and encrypted headers, and
    // one of them adds a second thread.
    QTest::newRow("lzma2") << -1 << 1 << false;
    QTest::newRow("stored") << 0 << 1 << false;
    QTest::newRow("threads, headers encrypted") << 1 << 2 << true;
    QTest::newRow("stored, headers encrypted") << 0 << 1 << true;
}

void TestVy7ZipWriter::encrypted()
{
    QFETCH(int, level);
    QFETCH(int, threads);
    QFETCH(bool, headers);
    if (!VyTest::haveTool(QStringLiteral("7zz")))
        QSKIP("7zz is not installed");
    // Characters outside ASCII show that both sides turn the password into the same bytes before
    // they derive the key.
    const QString password = QStringLiteral("p\u00e4ssw\u00f6rd \u65e5");
    // The order matters further down: c.txt has to stay last, as members.last() is changed after
    // the rewrite, and d/b.bin is looked up as item 2. The 17 bytes of c.txt are one more than an
    // AES block, so stored data needs padding that must not show up in the result.
    QVector<Member> members { dirItem(QStringLiteral("d")), fileItem(QStringLiteral("d/a.txt"), "hello\n"),
        // Blocks of 3 MiB at level 1: two of them.
        fileItem(QStringLiteral("d/b.bin"), QByteArray("some text ").repeated(400000) + randomBytes(100000, 4)),
        fileItem(QStringLiteral("d/empty"), QByteArray()), fileItem(QStringLiteral("d/link"), "a.txt", 0120777),
        fileItem(QStringLiteral("c.txt"), "17 bytes of text\n") };
    QTemporaryDir dir;
    QByteArray archives[2];
    // Two archives from the same input and settings, so that they can differ only in what is drawn
    // at random.
    for (int i = 0; i < 2; ++i) {
        const QString archive = dir.filePath(QStringLiteral("e%1.7z").arg(i));
        Vy7Zip zip(archive);
        zip.setPassword(password);
        zip.setCompressionLevel(level);
        zip.setThreadCount(threads);
        zip.setHeaderEncryption(headers);
        QCOMPARE(zip.headerEncryption(), headers);
        QVERIFY(zip.open(QIODevice::WriteOnly) && writeMembers(zip, members));
        // Written again: its folder is read back, decrypted, and compressed anew.
        QVERIFY(
            zip.writeFile(QStringLiteral("c.txt"), "again", 0100644, QString(), QString(), QDateTime(), memberTime));
        QVERIFY2(zip.close(), qPrintable(zip.errorString()));
        archives[i] = VyTest::readFile(archive);
    }
    // Brings the description in line with the second write of c.txt, so that expectedTree()
    // expects the new content.
    members.last().data = "again";
    // Salts and IVs are drawn anew for every archive.
    QVERIFY(archives[0] != archives[1]);
    // Looks for the password in both its UTF-8 and its UTF-16 form; the latter has two bytes per
    // code unit, hence size() * 2.
    for (const QByteArray &secret :
        { password.toUtf8(), QByteArray(reinterpret_cast<const char *>(password.utf16()), password.size() * 2) })
        QVERIFY(!archives[0].contains(secret));

    const QString archive = dir.filePath(QStringLiteral("e0.7z"));
    const QString p = QStringLiteral("-p") + password;
    const VyTest::RunResult t = VyTest::run(QStringLiteral("7zz"), { QStringLiteral("t"), p, archive });
    QVERIFY2(t.exitCode == 0, t.out.constData());
    const VyTest::RunResult wrong
        = VyTest::run(QStringLiteral("7zz"), { QStringLiteral("t"), QStringLiteral("-pwrong"), archive });
    // A wrong password must make the test fail, not yield damaged data that passes.
    QVERIFY(wrong.exitCode != 0);
    const VyTest::RunResult listed = VyTest::run(
        QStringLiteral("7zz"), { QStringLiteral("l"), QStringLiteral("-slt"), QStringLiteral("-p"), archive });
    // Listed without the right password: the names appear when the headers are plain and must not
    // appear when they are encrypted. The exit code is not checked, as both outcomes are expected.
    QCOMPARE(listed.out.contains("Path = d/a.txt"), !headers);
    const VyTest::RunResult slt
        = VyTest::run(QStringLiteral("7zz"), { QStringLiteral("l"), QStringLiteral("-slt"), p, archive });
    QVERIFY2(slt.out.contains("7zAES:19"), slt.out.constData());
    QString log;
    const QMap<QString, Node> got = extractWith7zz(archive, dir.filePath(QStringLiteral("x")), &log, password);
    QVERIFY2(got == masked(expectedTree(members)), qPrintable(log + describe(got)));

    Vy7Zip back(archive);
    back.setPassword(password);
    // The library has to read what it wrote, including encrypted headers, which it needs to
    // decrypt before it knows any name. The password is therefore set before open().
    QVERIFY2(back.open(QIODevice::ReadOnly), qPrintable(back.errorString()));
    QVERIFY(back.directory()->file(QStringLiteral("d/b.bin"))->data() == members.at(2).data);
    QVERIFY(back.directory()->file(QStringLiteral("d/b.bin"))->isEncrypted());
    QCOMPARE(back.directory()->file(QStringLiteral("c.txt"))->data(), QByteArray("again"));

    Vy7Zip misread(archive);
    misread.setPassword(QStringLiteral("wrong"));
    // Where a wrong password shows depends on the headers. Encrypted ones cannot be read, so
    // open() fails; plain ones open normally, and the error comes only when a member's data is
    // asked for.
    if (headers) {
        QVERIFY(!misread.open(QIODevice::ReadOnly));
    } else {
        QVERIFY2(misread.open(QIODevice::ReadOnly), qPrintable(misread.errorString()));
        // This call has to come before the check of error(), since it is what triggers the
        // failure. No partly decrypted bytes are returned.
        QVERIFY(misread.directory()->file(QStringLiteral("d/b.bin"))->data().isEmpty());
    }
    QCOMPARE(misread.error(), VypackError::WrongPassword);
}

// Headers asked to be encrypted with no password to do it: closing fails,
// and no archive without the encryption asked for is left behind.
void TestVy7ZipWriter::headerEncryptionNeedsPassword()
{
    QTemporaryDir dir;
    const QString archive = dir.filePath(QStringLiteral("h.7z"));
    Vy7Zip zip(archive);
    zip.setHeaderEncryption(true);
    // Opening and writing still succeed; the missing password is noticed only when the headers are
    // due.
    QVERIFY(zip.open(QIODevice::WriteOnly) && zip.writeFile(QStringLiteral("a"), "secret names"));
    QVERIFY(!zip.close());
    QCOMPARE(zip.error(), VypackError::InvalidArgument);
    QVERIFY(!QFile::exists(archive));
}

// Names no member can have fail their own call; what was written before and
// after them is kept, and a file written again under its name replaces the
// first, as the later record wins when any tool reads the archive.
void TestVy7ZipWriter::refusedCallsKeepSession_data()
{
    QTest::addColumn<int>("openMode");
    QTest::newRow("write-only") << int(QIODevice::WriteOnly);
    QTest::newRow("read-write") << int(QIODevice::ReadWrite);
}

void TestVy7ZipWriter::refusedCallsKeepSession()
{
    // Passed as an int because that is the type of the column; it is turned back into an open mode
    // at the call.
    QFETCH(int, openMode);
    if (!VyTest::haveTool(QStringLiteral("7zz")))
        QSKIP("7zz is not installed");
    QTemporaryDir dir;
    const QString archive = dir.filePath(QStringLiteral("s.7z"));
    // Read-write needs an archive to start from. Its one member shows whether old content survives
    // a session with refused calls.
    if (openMode == QIODevice::ReadWrite) {
        Vy7Zip zip(archive);
        QVERIFY(zip.open(QIODevice::WriteOnly) && zip.writeFile(QStringLiteral("old"), "kept") && zip.close());
    }
    // A zero character in the middle. It is built from a QChar because a string literal converted
    // from a C string would end there.
    const QString zero = QStringLiteral("x") + QChar(0) + QStringLiteral("y");
    {
        Vy7Zip zip(archive);
        QVERIFY(zip.open(QIODevice::OpenMode(openMode)));
        QVERIFY(zip.writeFile(QStringLiteral("a"), "first"));
        QVERIFY(!zip.writeFile(QString(), "empty name"));
        QVERIFY(!zip.writeFile(zero, "zero"));
        QVERIFY(!zip.writeDir(zero));
        QVERIFY(!zip.writeSymLink(zero, QStringLiteral("a")));
        // The bad part can also be the last one of a longer path. The directory d must not be left
        // behind either, as the expected tree below does not have it.
        QVERIFY(!zip.writeFile(QStringLiteral("d/") + zero, "zero"));
        QVERIFY(zip.writeFile(QStringLiteral("b"), "second"));
        // Replaces a finished file of the same session; the next call goes further and replaces a
        // file with a link.
        QVERIFY(zip.writeFile(QStringLiteral("a"), "again"));
        QVERIFY(zip.writeSymLink(QStringLiteral("b"), QStringLiteral("a")));
        QVERIFY2(zip.close(), qPrintable(zip.errorString()));
    }
    QString log;
    QMap<QString, Node> want;
    want.insert(QStringLiteral("a"), Node { 'f', 0644, "again" });
    want.insert(QStringLiteral("b"), Node { 'l', 0, "a" });
    if (openMode == QIODevice::ReadWrite)
        want.insert(QStringLiteral("old"), Node { 'f', 0644, "kept" });
    const QMap<QString, Node> got = extractWith7zz(archive, dir.filePath(QStringLiteral("out")), &log);
    QVERIFY2(got == masked(want), qPrintable(log + describe(got)));
}

void TestVy7ZipWriter::refusals_data()
{
    // Rows with mode 0 never call open(). Strings with a plain literal and with QStringLiteral end
    // up as the same column type.
    QTest::addColumn<int>("openMode"); // 0: not open
    QTest::addColumn<QString>("operation");
    QTest::addColumn<QString>("message");
    const QString notOpen = QStringLiteral("Application error: 7-Zip file must be open before being written into");
    const QString readOnly = QStringLiteral("Application error: attempted to write into non-writable 7-Zip file");
    QTest::newRow("file, not open") << 0 << "file" << notOpen;
    QTest::newRow("link, not open") << 0 << "link" << notOpen;
    QTest::newRow("dir, not open") << 0 << "dir" << notOpen;
    QTest::newRow("file, read-only") << int(QIODevice::ReadOnly) << "file" << readOnly;
    QTest::newRow("link, read-only") << int(QIODevice::ReadOnly) << "link" << readOnly;
    QTest::newRow("dir, read-only") << int(QIODevice::ReadOnly) << "dir" << readOnly;
    QTest::newRow("data without a file") << int(QIODevice::WriteOnly) << "data"
                                         << "Application error: no file is being written";
    // A file and a directory of one name cannot both be kept.
    QTest::newRow("a file over a directory") << int(QIODevice::WriteOnly) << "file over dir"
                                             << "Cannot add d: a directory of that name is in the archive";
    QTest::newRow("a link over a directory") << int(QIODevice::WriteOnly) << "link over dir"
                                             << "Cannot add d: a directory of that name is in the archive";
    QTest::newRow("a directory over a file") << int(QIODevice::WriteOnly) << "dir over file"
                                             << "Cannot add a: a file of that name is in the archive";
    QTest::newRow("a directory over a file, read-write") << int(QIODevice::ReadWrite) << "dir over file"
                                                         << "Cannot add a: a file of that name is in the archive";
    QTest::newRow("a path through a file") << int(QIODevice::WriteOnly) << "through file"
                                           << "Cannot add a/b: a part of its path is a file in the archive";
    // Names are stored zero-terminated.
    QTest::newRow("a name with a zero") << int(QIODevice::WriteOnly) << "zero"
                                        << QStringLiteral("Invalid name x") + QChar(0) + QStringLiteral("y");
}

void TestVy7ZipWriter::refusals()
{
    QFETCH(int, openMode);
    QFETCH(QString, operation);
    QFETCH(QString, message);
    QTemporaryDir dir;
    const QString archive = dir.filePath(QStringLiteral("r.7z"));
    {
        Vy7Zip zip(archive);
        QVERIFY(zip.open(QIODevice::WriteOnly));
        // The file that refused calls collide with, and the content that must still be there
        // afterwards.
        QVERIFY(zip.writeFile(QStringLiteral("a"), "one"));
        QVERIFY(zip.close());
    }
    // Taken before the archive is opened again, as the reference for the modes that cannot write.
    const QByteArray before = VyTest::readFile(archive);

    // Reaches the format's own checks, which the base class leaves to it.
    class Probe : public Vy7Zip
    {
    public:
        using Vy7Zip::doPrepareWriting;
        using Vy7Zip::doWriteDir;
        using Vy7Zip::doWriteSymLink;
        using Vy7Zip::Vy7Zip;
    };
    // Inheriting the constructors lets the probe be made like a plain Vy7Zip, and the using
    // declarations make its three format functions callable from here.
    Probe zip(archive);
    if (openMode)
        QVERIFY(zip.open(QIODevice::OpenMode(openMode)));
    // A new archive that already holds a finished file.
    if (openMode == QIODevice::WriteOnly)
        QVERIFY(zip.writeFile(QStringLiteral("a"), "one"));
    // Starts as true so that an operation name matched by none of the branches fails the check
    // below instead of passing unnoticed.
    bool ok = true;
    const QDateTime now = QDateTime::currentDateTime();
    if (operation == QLatin1String("file"))
        ok = zip.doPrepareWriting(QStringLiteral("b"), QString(), QString(), 1, 0100644, now, now, now);
    else if (operation == QLatin1String("link"))
        ok = zip.doWriteSymLink(QStringLiteral("b"), QStringLiteral("a"), QString(), QString(), 0120777, now, now, now);
    else if (operation == QLatin1String("dir"))
        ok = zip.doWriteDir(QStringLiteral("b"), QString(), QString(), 040755, now, now, now);
    else if (operation == QLatin1String("data"))
        ok = zip.writeData("x", 1);
    else if (operation == QLatin1String("zero"))
        ok = zip.writeFile(QStringLiteral("x") + QChar(0) + QStringLiteral("y"), "z");
    else if (operation == QLatin1String("file over dir"))
        ok = zip.writeDir(QStringLiteral("d")) && zip.writeFile(QStringLiteral("d"), "two");
    else if (operation == QLatin1String("link over dir"))
        ok = zip.writeDir(QStringLiteral("d")) && zip.writeSymLink(QStringLiteral("d"), QStringLiteral("a"));
    else if (operation == QLatin1String("dir over file"))
        ok = zip.writeDir(QStringLiteral("a"));
    else if (operation == QLatin1String("through file"))
        ok = zip.writeFile(QStringLiteral("a/b"), "two");
    // Not enough alone for the two-step operations: it would also hold if the first writeDir()
    // failed. The exact message makes sure that it was the second call that was refused.
    QVERIFY(!ok);
    QCOMPARE(zip.errorString(), message);
    // What is refused before it is taken fails that call alone: the session
    // goes on and writes what it had. Otherwise the archive stays as it was.
    if (!(openMode & QIODevice::WriteOnly)) {
        // The result is not checked, because the archive may never have been opened; what counts
        // is that the file on disk is unchanged.
        zip.close();
        QVERIFY(VyTest::readFile(archive) == before);
        return;
    }
    QVERIFY2(zip.close(), qPrintable(zip.errorString()));
    QString error;
    const QMap<QString, Node> back = readWithLibrary(archive, &error);
    QStringList names = back.keys();
    // Some operations legitimately create d before the refused call. Removing it, where present,
    // leaves one expectation for all rows.
    names.removeOne(QStringLiteral("d"));
    QCOMPARE(names, QStringList { QStringLiteral("a") });
    // The refused write must not have replaced the content either: a still holds "one", not "two".
    QCOMPARE(back.value(QStringLiteral("a")).content, QByteArray("one"));
}

// Provides main() with a QCoreApplication, so the tests run without a display. The moc output is
// included below it because the class with Q_OBJECT is defined in a source file and not in a
// header.
QTEST_GUILESS_MAIN(TestVy7ZipWriter)
#include "tst_vy7zipwriter.moc"
