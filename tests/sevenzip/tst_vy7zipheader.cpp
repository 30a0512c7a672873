// 7z headers built by hand: the primitive encodings, records that open and
// records that must not, and the life of an archive object and its devices.

#include "vy7zip.h"
#include "vy7ziptestutil.h"
#include "vycompressiondevice.h"
#include "vytestutil.h"

#include "sevenzip/vy7zip_p.h"

#include <QBuffer>
#include <QTemporaryDir>
#include <QtTest>

#include <memory>

using namespace Vy7zTest;

// Checks the 7z header reader against archives built byte by byte, without an outside 7z program.
// Qt Test runs each private slot as a test, and a slot ending in _data fills the table of rows
// that its namesake then runs through once per row. The first tests drive Vy7ZipPrivate's read
// functions directly on a few bytes. The later ones wrap crafted headers in a whole archive, open
// it through Vy7Zip, and check the error or the entries and their data. The last tests cover
// reopening one archive object, a member's device that outlives the close, and the output of the
// sevenzipprobe program.
class TestVy7ZipHeader : public QObject
{
    Q_OBJECT

private slots:
    void numbers_data();
    void numbers();
    void strings();
    void badInput_data();
    void badInput();
    void fileInfoRecords_data();
    void fileInfoRecords();
    void sizeDisagreements_data();
    void sizeDisagreements();
    void concatenatedBzip2();
    void reopen();
    void deviceAfterClose_data();
    void deviceAfterClose();
    void sevenzipprobe();
};

// The count of leading one bits in the first byte tells how many bytes follow. The bits left over
// in the first byte are the highest part of the value, and the following bytes come lowest first.
// The rows sit on both sides of the points where the length changes, such as 127 and 128 or 16383
// and 16384.
void TestVy7ZipHeader::numbers_data()
{
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<quint64>("value");
    QTest::addColumn<int>("consumed");
    QTest::addColumn<bool>("ok");

    // The count constructor is needed here: a QByteArray made from a plain literal ends at the
    // first zero byte, so "\x00" would give an empty array. The rows with zeros inside pass an
    // explicit length for the same reason.
    QTest::newRow("0") << QByteArray(1, '\0') << quint64(0) << 1 << true;
    QTest::newRow("127") << QByteArray("\x7f") << quint64(127) << 1 << true;
    QTest::newRow("128") << QByteArray("\x80\x80") << quint64(128) << 2 << true;
    // 0x81 is 10000001 in binary: one leading one bit means one more byte, and the rest of the
    // byte is 1. The value is 1 * 256 + 0x2c = 256 + 44 = 300.
    QTest::newRow("300") << QByteArray("\x81\x2c") << quint64(300) << 2 << true;
    QTest::newRow("16383") << QByteArray("\xbf\xff") << quint64(16383) << 2 << true;
    // 0xc0 announces two more bytes and adds no bits of its own. The bytes 00 40, lowest first,
    // make 0x4000 = 16384.
    QTest::newRow("16384") << QByteArray("\xc0\x00\x40", 3) << quint64(16384) << 3 << true;
    // 0xfe is the last prefix with seven bytes after it, so this is the largest value that fits in
    // eight bytes. One more needs the prefix 0xff and eight full bytes, as the next row shows.
    QTest::newRow("2^56-1") << QByteArray("\xfe\xff\xff\xff\xff\xff\xff\xff") << quint64((1ULL << 56) - 1) << 8 << true;
    QTest::newRow("2^56") << QByteArray("\xff\x00\x00\x00\x00\x00\x00\x00\x01", 9) << quint64(1ULL << 56) << 9 << true;
    QTest::newRow("2^64-1") << QByteArray(9, char(0xff)) << ~quint64(0) << 9 << true;
    // A short number at the very end of the header is read like any other.
    QTest::newRow("last byte") << QByteArray("\x05") << quint64(5) << 1 << true;
    // In the rows that fail, the value must still come back as 0, so a caller that looks at the
    // cursor late does not work with half a number. The -1 is only a filler, as the position is
    // compared only when the read succeeds.
    QTest::newRow("cut 2-byte") << QByteArray("\x81") << quint64(0) << -1 << false;
    // 0xff asks for eight more bytes and only seven follow, so the number is one byte short.
    QTest::newRow("cut 9-byte") << QByteArray("\xff\x01\x02\x03\x04\x05\x06\x07") << quint64(0) << -1 << false;
    QTest::newRow("empty") << QByteArray() << quint64(0) << -1 << false;
}

// Reads one number per row and checks the value, the state of the cursor and, for good input, how
// far it moved. A failed read is seen through cursorOk(), not through the value, because 0 is also
// a valid number.
void TestVy7ZipHeader::numbers()
{
    QFETCH(QByteArray, bytes);
    QFETCH(quint64, value);
    QFETCH(int, consumed);
    QFETCH(bool, ok);

    // The buffer is never opened. It is there only because the archive object wants a device, and
    // the private object wants an archive; the bytes under test come in through setHeader().
    QBuffer none;
    Vy7Zip zip(&none);
    Vy7ZipPrivate d(&zip);
    d.setHeader(bytes);
    QCOMPARE(d.readNumber(), value);
    QCOMPARE(d.cursorOk(), ok);
    if (ok) {
        // The position is checked as well as the value: a reader that took a byte too many or too
        // few would put every later field of a real header out of step.
        QCOMPARE(int(d.cursor.pos()), consumed);
        // The encoding the tests use for crafted headers is the same one.
        QCOMPARE(num(value), bytes);
    }
}

// Covers the other primitives in one go: strings, bit vectors, CRC lists, time conversion and the
// LZMA2 dictionary size. Each setHeader() call starts over with new bytes, and the error state
// left by the cut string must not carry over to the bit vectors after it.
void TestVy7ZipHeader::strings()
{
    QBuffer none;
    Vy7Zip zip(&none);
    Vy7ZipPrivate d(&zip);

    // The three names cover a plain one, an empty one and one with a character beyond 16 bits.
    // U+1F600 takes two UTF-16 units, so a reader that handles units as whole characters would
    // fail on it.
    QByteArray names
        = utf16z(QStringLiteral("abc")) + utf16z(QString()) + utf16z(QString::fromUtf8("\u65e5\U0001F600"));
    d.setHeader(names);
    QCOMPARE(d.readString(), QStringLiteral("abc"));
    // Three letters and the terminator are four units of two bytes, so the cursor must stand at 8,
    // past the terminator and on the first byte of the next name.
    QCOMPARE(int(d.cursor.pos()), 8);
    const QString empty = d.readString();
    // An empty name is valid and a null one means failure, so the two must stay distinct. The cut
    // name further down has to come back null.
    QVERIFY(empty.isEmpty() && !empty.isNull());
    QCOMPARE(d.readString(), QString::fromUtf8("\u65e5\U0001F600"));
    QVERIFY(d.atHeaderEnd());
    QVERIFY(d.cursorOk());

    // No terminator: no name, and the header is damaged from here on.
    const QByteArray cut("a\0b\0", 4);
    d.setHeader(cut);
    QVERIFY(d.readString().isNull());
    QVERIFY(!d.cursorOk());

    // Nine items take two bytes; item 8 is the top bit of the second.
    const QByteArray bits("\xa0\x80", 2);
    // Bits are taken from the top of each byte down. 0xa0 is 10100000, so items 0 and 2 are set,
    // and the top bit of 0x80 sets item 8. The seven bits left over are padding, and the cursor
    // still has to end behind the second byte.
    d.setHeader(bits);
    QVector<bool> v;
    d.readBoolVector(9, v);
    QCOMPARE(v, QVector<bool>({ true, false, true, false, false, false, false, false, true }));
    QVERIFY(d.atHeaderEnd());
    // All-defined byte: exactly one byte, every item true.
    const QByteArray allDefined("\x01\x55", 2);
    // The 0x55 is there to catch a reader that goes on to read a bit vector after the all-defined
    // byte: it would move the cursor to 2 and give a mixed result instead of five true items.
    d.setHeader(allDefined);
    v.clear();
    d.readBoolVector2(5, v);
    QCOMPARE(v, QVector<bool>(5, true));
    QCOMPARE(int(d.cursor.pos()), 1);
    // A CRC list that runs out fails instead of reading past the header.
    const QByteArray cutCrcs("\x01\x11\x22\x33\x44\x55", 6);
    // The leading 1 says that both CRCs are present, which takes eight bytes. Only five follow:
    // the first CRC is whole and the second has one byte of its four.
    d.setHeader(cutCrcs);
    QVector<bool> defined;
    QVector<quint32> crcs;
    d.readHashDigests(2, defined, crcs);
    QVERIFY(!d.cursorOk());

    // File times count steps of 100 nanoseconds from 1601, and this number of steps leads to the
    // start of 1970, which is 0 in Unix time.
    QCOMPARE(vy7zToTimeT(116444736000000000ULL), qint64(0));
    QCOMPARE(vy7zRtlSecondsSince1970ToSpecTime(0), 116444736000000000ULL);
    // A second has 10000000 steps, so adding 9999999 stays one step short of the next second. The
    // result must be rounded down, not to the nearest second.
    QCOMPARE(vy7zToTimeT(vy7zRtlSecondsSince1970ToSpecTime(1700000001u) + 9999999), qint64(1700000001));
    // The property holds the size as 2 or 3 shifted left, with the lowest bit choosing between the
    // two. For 8 that is 2 << (8 / 2 + 11) = 65536, and for 9 it is 3 << 15 = 98304.
    QCOMPARE(vy7zLzma2DicSizeFromProp(8), quint64(65536));
    QCOMPARE(vy7zLzma2DicSizeFromProp(9), quint64(98304));
}

// Headers that must not open, with the message each gives: one table of
// rows, longer than a function should be, as a list of cases reads best whole.
void TestVy7ZipHeader::badInput_data()
{
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<QString>("error");
    QTest::addColumn<VypackError>("code");

    // The smallest header that opens: a header id followed at once by its end. The broken variants
    // below change one thing in it, so the error can only come from that change. The length is
    // given because the second byte is zero.
    const QByteArray good = archive(QByteArray(), QByteArray("\x01\x00", 2));
    // The fixed start of a 7z file is 32 bytes long, so 20 bytes cannot hold it.
    QTest::newRow("short") << good.left(20) << QStringLiteral("Read header failed") << VypackError::Truncated;
    QByteArray sig = good;
    sig[2] = 'x';
    QTest::newRow("signature") << sig << QStringLiteral("Check signature failed") << VypackError::NotAnArchive;
    QByteArray startCrc = good;
    // Byte 30 lies in the stored CRC of the next header, which is itself covered by the CRC of the
    // start header. Flipping one bit there has to be caught by the start header check, before the
    // next header is read at all.
    startCrc[30] = char(startCrc.at(30) ^ 1);
    QTest::newRow("start crc") << startCrc << QStringLiteral("Bad CRC") << VypackError::Corrupt;
    // The sizes 2^32 and 2^40 both have 32 low bits of zero. Cut down to 32 bits they would look
    // like an archive with no next header, which is valid and opens empty.
    QTest::newRow("size 2^32") << archive(QByteArray(), bytesOf("\x01\x00"), 4, 0, qint64(1) << 32)
                               << QStringLiteral("Next header size is too big") << VypackError::TooLarge;
    QTest::newRow("size 2^40") << archive(QByteArray(), bytesOf("\x01\x00"), 4, 0, qint64(1) << 40)
                               << QStringLiteral("Next header size is too big") << VypackError::TooLarge;
    QTest::newRow("negative offset") << archive(QByteArray(), bytesOf("\x01\x00"), 4, quint64(-8))
                                     << QStringLiteral("Next header size is less than zero") << VypackError::Corrupt;
    QTest::newRow("past the end") << archive(QByteArray(), bytesOf("\x01\x00\x00"), 4, 0, 100)
                                  << QStringLiteral("Failed read next header size; should read 100, read 3")
                                  << VypackError::Truncated;
    // The offset points far beyond the data, so not one of the two bytes can be read. The error
    // must come from the short read and not from a wrapped position.
    QTest::newRow("offset far away") << archive(QByteArray(), bytesOf("\x01\x00"), 4, qint64(1) << 50, 2)
                                     << QStringLiteral("Failed read next header size; should read 2, read 0")
                                     << VypackError::Truncated;
    QByteArray nextCrc = good;
    // With no packed data, the next header starts at byte 32, and 33 is its second byte. The start
    // header is untouched and passes its own check, so this reaches the CRC of the next header.
    nextCrc[33] = '\x05';
    QTest::newRow("next header crc") << nextCrc << QStringLiteral("Bad next header CRC") << VypackError::Corrupt;
    QTest::newRow("first id") << archive(QByteArray(), "\x02\x00") << QStringLiteral("Error in header")
                              << VypackError::Corrupt;
    QTest::newRow("archive properties") << archive(QByteArray(), "\x01\x02\x00") << QStringLiteral("Not implemented")
                                        << VypackError::UnsupportedMethod;
    QTest::newRow("additional streams") << archive(QByteArray(), "\x01\x03\x00") << QStringLiteral("Not implemented")
                                        << VypackError::UnsupportedMethod;
    QTest::newRow("nothing after header id")
        << archive(QByteArray(), "\x01") << QStringLiteral("Error while reading header") << VypackError::Corrupt;
    QTest::newRow("unknown id after header") << archive(QByteArray(), "\x01\x07\x00")
                                             << QStringLiteral("Error while reading header") << VypackError::Corrupt;

    // Streams information that runs out, names a folder that does not exist,
    // or claims absurd counts.
    const QString streamsError = QStringLiteral("Error while reading main streams information");
    QTest::newRow("streams run out") << archive(QByteArray(), QByteArray("\x01\x04\x06\x00\x01", 5)) << streamsError
                                     << VypackError::Corrupt;
    // A count like this must be refused against what the header can hold, and not first be used to
    // size a list.
    QTest::newRow("2^31 pack streams") << archive(
        QByteArray(), QByteArray("\x01\x04\x06\x00", 4) + num(1ULL << 31) + "\x09\x00")
                                       << streamsError << VypackError::Corrupt;
    QTest::newRow("2^31 folders") << archive(
        QByteArray(), QByteArray("\x01\x04\x07\x0b", 4) + num(1ULL << 31) + QByteArray(3, '\0'))
                                  << streamsError << VypackError::Corrupt;
    QTest::newRow("external folders") << archive(
        QByteArray(), QByteArray("\x01\x04\x07\x0b\x01\x01\x00\x0c\x00\x00\x00\x00", 12))
                                      << streamsError << VypackError::Corrupt;
    // The low four bits of a coder's first byte give the length of its id. The zeros behind it are
    // enough for nine id bytes, so the failure is not just the header running out.
    QTest::newRow("codec id size 9") << archive(
        QByteArray(), QByteArray("\x01\x04\x07\x0b\x01\x00\x01\x09", 8) + QByteArray(12, '\0'))
                                     << streamsError << VypackError::Corrupt;
    // The byte 0x81 is a one-byte id with the top bit set, which announces another method for the
    // same coder.
    QTest::newRow("alternative methods") << archive(
        QByteArray(), QByteArray("\x01\x04\x07\x0b\x01\x00\x01\x81\x21\x0c\x05\x00\x00\x00", 14))
                                         << streamsError << VypackError::Corrupt;
    // 2^32 + 1 inputs is no count of 1.
    QTest::newRow("coder of 2^32+1 inputs") << archive(QByteArray(5, 'x'),
        "\x01" + folderStreams(num(1) + char(0x11) + char(0x00) + num(4294967297ULL) + num(1), 5, { 5 }, { 5 })
            + filesInfo({ QStringLiteral("a") }) + '\0')
                                            << streamsError << VypackError::Corrupt;
    // The folder has two simple coders and so the streams 0 and 1 on each side. The pair names
    // stream 7 for both its ends, which would index past the lists if it were not checked.
    QTest::newRow("bind pair out of range") << archive(
        QByteArray(), QByteArray("\x01\x04\x07\x0b\x01\x00\x02\x01\x21\x01\x21\x07\x07\x0c\x05\x05\x00\x00\x00", 19))
                                            << streamsError << VypackError::Corrupt;
    // The folder holds 5 bytes and is said to contain two substreams, the first of 7 bytes. The
    // last size is not stored but is what remains of the folder, and 5 - 7 in unsigned arithmetic
    // would wrap to a huge number.
    QTest::newRow("sizes beyond folder") << archive(QByteArray(),
        "\x01" + copyStreams({ 5 }).replace(QByteArray("\x08\x0d\x01", 3), QByteArray("\x08\x0d\x02\x09\x07", 5)))
                                         << streamsError << VypackError::Corrupt;
    QTest::newRow("2^40 substreams") << archive(QByteArray(),
        "\x01"
            + QByteArray(copyStreams({ 5 }))
                  .replace(QByteArray("\x08\x0d\x01", 3), QByteArray("\x08\x0d", 2) + num(1ULL << 40)))
                                     << streamsError << VypackError::Corrupt;

    // Files information.
    const QByteArray hdr("\x01", 1);
    const QString headerError = QStringLiteral("Error while reading header");
    QTest::newRow("files run out") << archive(QByteArray(), hdr + "\x05\x01\x11\x05\x00a\x00\x00") << headerError
                                   << VypackError::Corrupt;
    QTest::newRow("2^31 files") << archive(QByteArray(), hdr + "\x05" + num(1ULL << 31) + QByteArray(2, '\0'))
                                << headerError << VypackError::Corrupt;
    // The record has its full five bytes, one flag and two UTF-16 units, but no zero unit after
    // them. The search for the end must stop at the end of the header.
    QTest::newRow("name without end") << archive(QByteArray(), hdr + bytesOf("\x05\x01\x11\x05\x00\x61\x00\x62\x00"))
                                      << headerError << VypackError::Corrupt;
    // The record says that its times are kept in another stream and gives that stream's index. The
    // index 0x80000000 takes five bytes, which with the two flags makes the record size of 7. Held
    // in a signed 32-bit integer it would turn negative and slip past a check against the upper
    // limit only.
    QTest::newRow("mtime bad index") << archive(
        QByteArray(), hdr + "\x05\x01\x14" + num(7) + bytesOf("\x01\x01") + num(0x80000000ULL) + bytesOf("\x00\x00"))
                                     << QStringLiteral("Error reading modification time") << VypackError::Corrupt;
    // The record claims ten bytes, two flags and one time of eight bytes, but only two bytes of
    // the time are there.
    QTest::newRow("mtime cut") << archive(QByteArray(), hdr + QByteArray("\x05\x01\x14\x0a\x01\x00\x01\x02", 8))
                               << QStringLiteral("Error reading modification time") << VypackError::Corrupt;
    QTest::newRow("start positions cut") << archive(
        QByteArray(), hdr + QByteArray("\x05\x01\x18\x0a\x01\x00\x01\x02", 8))
                                         << QStringLiteral("Error reading MTime") << VypackError::Corrupt;
    QTest::newRow("dummy not zero") << archive(QByteArray(), hdr + QByteArray("\x05\x01\x19\x02\x00\x01\x00\x00", 8))
                                    << QStringLiteral("Invalid") << VypackError::Corrupt;
    QTest::newRow("dummy past the end") << archive(QByteArray(), hdr + QByteArray("\x05\x01\x19\x09\x00\x00", 6))
                                        << QStringLiteral("Invalid") << VypackError::Corrupt;
    // The names record for "a" takes 5 bytes: one flag, two for the letter and two for the
    // terminator. Its size is changed to 7, so the names read correctly and only the check of the
    // size afterwards can object. The same change in a version 0.2 archive opens.
    QTest::newRow("record size") << archive(
        QByteArray(), hdr + filesInfo({ QStringLiteral("a") }).replace("\x11\x05", "\x11\x07") + '\0')
                                 << QStringLiteral("Read size failed (checkRecordsSize: 1, d->pos - ppp: 5, size: 7)")
                                 << VypackError::Corrupt;
    // The real header is packed here, and its description is in order, but four times 'x' is not a
    // valid LZMA2 stream. Decoding gives nothing, so no header type is found.
    QTest::newRow("encoded header undecodable") << archive(
        QByteArray(4, 'x'), bytesOf("\x17\x06\x00\x01\x09\x04\x00\x07\x0b\x01\x00\x01\x21\x21\x01\x10\x0c\x10\x00\x00"))
                                                << QStringLiteral("Wrong header type") << VypackError::Corrupt;
}

// Checks the message and the error code together, since different failures share a code and a
// caller may depend on either.
void TestVy7ZipHeader::badInput()
{
    QFETCH(QByteArray, bytes);
    QFETCH(QString, error);
    QFETCH(VypackError, code);
    QBuffer buffer(&bytes);
    Vy7Zip zip(&buffer);
    QVERIFY(!zip.open(QIODevice::ReadOnly));
    QCOMPARE(zip.errorString(), error);
    QCOMPARE(zip.error(), code);
}

// Headers that open: what each record does to the entries.
void TestVy7ZipHeader::fileInfoRecords_data()
{
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<QStringList>("listing"); // path type size mode

    const QByteArray data("helloworld!");
    // A next header of size zero is an empty archive and opens, unlike the damaged headers above.
    QTest::newRow("no next header") << archive(QByteArray(), QByteArray()) << QStringList();
    QTest::newRow("only kEnd") << archive(QByteArray(), bytesOf("\x01\x00")) << QStringList();
    const QByteArray streams = copyStreams({ 5, 6 });
    // The header names no directory "d", but the path "d/a" needs one, so the reader makes the
    // entry itself. Without attributes, a file gets mode 644 and such a directory gets 777.
    QTest::newRow("two files, no attributes")
        << archive(data, "\x01" + streams + filesInfo({ QStringLiteral("d/a"), QStringLiteral("b") }) + '\0')
        << QStringList { QStringLiteral("b file 6 100644"), QStringLiteral("d dir 0 40777"),
               QStringLiteral("d/a file 5 100644") };
    // Empty streams: a directory stored with a trailing '/', an empty file.
    const QByteArray empty("\x0e\x01\x60\x0f\x01\x40", 6);
    // The first vector, 0x60 or 01100000, marks items 1 and 2 as having no stream. The second has
    // bits for those two items only, not for all three: 0x40 or 01000000 skips "dir/", which makes
    // it a directory, and marks "e" as an empty file. The name loses its trailing slash in the
    // listing.
    QTest::newRow("empty stream items") << archive(data.left(5),
        "\x01" + copyStreams({ 5 })
            + filesInfo({ QStringLiteral("a"), QStringLiteral("dir/"), QStringLiteral("e") }, empty) + '\0')
                                        << QStringList { QStringLiteral("a file 5 100644"),
                                               QStringLiteral("dir dir 0 40755"), QStringLiteral("e file 0 100644") };
    // Unix modes in the attribute word; a link's data is its target.
    const QByteArray attrs = QByteArray("\x15\x0a\x01\x00", 4) + le32(0x81ED8020) + le32(0xA1FF8020);
    // The upper 16 bits of an attribute word hold the Unix mode: 0x81ED is octal 100755, a file,
    // and 0xA1FF is octal 120777, a link. The packed data "helloa" splits into five bytes for "x"
    // and one byte for "l", and that last byte is the link's target.
    QTest::newRow("modes and link") << archive("helloa",
        "\x01" + copyStreams({ 5, 1 }) + filesInfo({ QStringLiteral("x"), QStringLiteral("l") }, attrs)
            + '\0') << QStringList { QStringLiteral("l link:a 0 120777"), QStringLiteral("x file 5 100755") };
    // Unknown records are skipped by their size; a wrong size is tolerated in
    // a version 0.2 archive.
    QTest::newRow("comment skipped") << archive(data.left(5),
        "\x01" + copyStreams({ 5 }) + filesInfo({ QStringLiteral("a") }, QByteArray("\x16\x03xyz", 5)) + '\0')
                                     << QStringList { QStringLiteral("a file 5 100644") };
    QTest::newRow("record size in 0.2") << archive(data.left(5),
        "\x01" + copyStreams({ 5 }) + filesInfo({ QStringLiteral("a") }).replace("\x11\x05", "\x11\x07") + '\0', 2)
                                        << QStringList { QStringLiteral("a file 5 100644") };
    // Streams without substreams information: one file per folder.
    QByteArray noSub = copyStreams({ 5 });
    // Cuts out the whole substreams record with its end mark. The file then has to take its size
    // from the folder.
    noSub.replace(QByteArray("\x08\x0d\x01\x00", 4), QByteArray());
    QTest::newRow("no substreams record")
        << archive(data.left(5), "\x01" + noSub + filesInfo({ QStringLiteral("a") }) + '\0')
        << QStringList { QStringLiteral("a file 5 100644") };
    // The folder's CRC is all that covers files without CRCs of their own.
    const QByteArray crc = bytesOf("\x0a\x01") + le32(vyCrc32(0, data.constData(), data.size()));
    // The CRC was taken over the unchanged text, and the replacement alters a letter in both
    // words. As one CRC covers the whole folder, neither file can be vouched for, and both must
    // count as damaged while the archive itself still opens.
    QTest::newRow("folder crc, byte flipped") << archive(QByteArray(data).replace('o', 'p'),
        "\x01" + folderStreams(num(1) + char(0x01) + char(0x00), 11, { 11 }, { 5, 6 }, crc)
            + filesInfo({ QStringLiteral("a"), QStringLiteral("b") })
            + '\0') << QStringList { QStringLiteral("a damaged 5 100644"), QStringLiteral("b damaged 6 100644") };
    QTest::newRow("folder crc") << archive(data,
        "\x01" + folderStreams(num(1) + char(0x01) + char(0x00), 11, { 11 }, { 5, 6 }, crc)
            + filesInfo({ QStringLiteral("a"), QStringLiteral("b") }) + '\0')
                                << QStringList { QStringLiteral("a file 5 100644"), QStringLiteral("b file 6 100644") };
    // More items with streams than the streams describe: the extra one has no data.
    QTest::newRow("item without a stream")
        << archive(data.left(5),
               "\x01" + copyStreams({ 5 }) + filesInfo({ QStringLiteral("a"), QStringLiteral("b") }) + '\0')
        << QStringList { QStringLiteral("a file 5 100644"), QStringLiteral("b damaged 0 100644") };
}

// Turns each entry into one line of text, so a row can state all it expects as a short list and a
// failure shows the whole difference. The map returns the paths in sorted order, which is why the
// expected lists are sorted too and do not follow the header.
void TestVy7ZipHeader::fileInfoRecords()
{
    QFETCH(QByteArray, bytes);
    QFETCH(QStringList, listing);
    QBuffer buffer(&bytes);
    Vy7Zip zip(&buffer);
    QVERIFY2(zip.open(QIODevice::ReadOnly), qPrintable(zip.errorString()));
    QStringList got;
    const QMap<QString, const VypackEntry *> entries = VyTest::entriesOf(zip);
    for (auto it = entries.cbegin(); it != entries.cend(); ++it) {
        const VypackEntry *e = it.value();
        QString type = e->isDirectory() ? QStringLiteral("dir") : QStringLiteral("file");
        qint64 size = 0;
        if (e->isFile()) {
            const auto *f = static_cast<const Vy7ZipFileEntry *>(e);
            size = f->size();
            // Damage shows when the data is read: the device gives no
            // whole member, or none at all.
            std::unique_ptr<QIODevice> dev(f->createDevice());
            // Links are sorted out first: their data is the target's path while their size is 0,
            // so the comparison of sizes below would call them damaged.
            if (!e->symLinkTarget().isEmpty())
                type = QStringLiteral("link:") + e->symLinkTarget();
            else if (!dev || dev->readAll().size() != size)
                type = QStringLiteral("damaged");
            else
                QCOMPARE(f->data().size(), int(size));
            if (type == QLatin1String("damaged"))
                QCOMPARE(zip.error(), VypackError::Corrupt);
        }
        // The mode is printed in octal with its type bits, so 100644 stands for a file and 40755
        // for a directory.
        got << QStringLiteral("%1 %2 %3 %4").arg(it.key(), type).arg(size).arg(e->permissions(), 0, 8);
    }
    QCOMPARE(got, listing);
}

// Sizes that cannot be, or that the coders do not bear out: the header or
// the folder is refused, never read as far as one of the sizes says.
void TestVy7ZipHeader::sizeDisagreements_data()
{
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<QString>("error"); // of the open; empty: it opens
    QTest::addColumn<QStringList>("lost"); // the files whose reads fail

    const QString streamsError = QStringLiteral("Error while reading main streams information");
    const QByteArray names = filesInfo({ QStringLiteral("a"), QStringLiteral("b") }) + '\0';
    const QStringList none;
    const QStringList both { QStringLiteral("a"), QStringLiteral("b") };
    // A coder that goes on past its size shows that at the folder's end:
    // the last file's read fails.
    const QStringList last { QStringLiteral("b") };
    const QByteArray copy = num(1) + char(0x01) + char(0x00);
    const quint64 all = ~quint64(0);
    // The sizes are chosen so that their sum wraps around: 2^64 - 1 plus 12 is 11 in 64 bits, just
    // what the folder holds. A check of the sum alone would accept them, so each size has to be
    // checked against what remains.
    QTest::newRow("substream of 2^64-1") << archive(
        "helloworld!", "\x01" + folderStreams(copy, 11, { 11 }, { all, 12 }) + names)
                                         << streamsError << none;
    // Here the substreams do add up to the folder's size, so the size itself must be refused.
    QTest::newRow("folder of 2^64-1") << archive(
        "helloworld!", "\x01" + folderStreams(copy, 11, { all }, { 5, all - 5 }) + names)
                                      << streamsError << none;
    // 2^63 is the first size that becomes negative in a signed 64-bit integer, the type Qt uses
    // for positions and sizes.
    QTest::newRow("folder of 2^63") << archive(
        "helloworld!", "\x01" + folderStreams(copy, 11, { 1ULL << 63 }, { 5, (1ULL << 63) - 5 }) + names)
                                    << streamsError << none;
    QTest::newRow("pack size of 2^64-1") << archive(
        "helloworld!", "\x01" + folderStreams(copy, all, { 11 }, { 5, 6 }) + names)
                                         << streamsError << none;
    // Stored bytes are their own size.
    QTest::newRow("copy of 11 bytes declaring 8")
        << archive("helloworld!", "\x01" + folderStreams(copy, 11, { 8 }, { 5, 3 }) + names) << QString() << last;
    // An LZMA2 stream that holds more than the folder declares.
    const QByteArray packed = lzma2("helloworld!");
    // If packing failed, the rows below would test an empty stream and prove nothing, so no
    // further rows are added.
    QVERIFY(!packed.isEmpty());
    const QByteArray lzma2Coder = num(1) + bytesOf("\x21\x21\x01\x10");
    // The declared sizes are consistent, 5 + 3 = 8, and the header opens. Only decoding shows
    // three bytes more than declared. By then "a" has been read whole, so only "b" fails.
    QTest::newRow("lzma2 of 11 bytes declaring 8")
        << archive(packed, "\x01" + folderStreams(lzma2Coder, quint64(packed.size()), { 8 }, { 5, 3 }) + names)
        << QString() << last;
    // The x86 filter keeps the size of what its LZMA2 coder gives it.
    const QByteArray bcj = num(2) + bytesOf("\x04\x03\x03\x01\x03\x21\x21\x01\x10") + num(0) + num(1);
    // The sizes are listed per coder: 11 for the filter and 8 for the LZMA2 coder that feeds it.
    // The stream really holds 11 bytes, so the data cannot tell which number is right, and the
    // folder is refused before either file is read.
    QTest::newRow("x86 filter and its coder disagree")
        << archive(packed, "\x01" + folderStreams(bcj, quint64(packed.size()), { 11, 8 }, { 5, 6 }) + names)
        << QString() << both;
    // The same folder with matching sizes must read in full, which shows that the row above fails
    // for its sizes and not for the way the two coders are joined.
    QTest::newRow("x86 filter and its coder agree")
        << archive(packed, "\x01" + folderStreams(bcj, quint64(packed.size()), { 11, 11 }, { 5, 6 }) + names)
        << QString() << none;
}

// A row with an error must fail at the open. The others must open, and then each file either gives
// its exact data or fails as a whole.
void TestVy7ZipHeader::sizeDisagreements()
{
    QFETCH(QByteArray, bytes);
    QFETCH(QString, error);
    QFETCH(QStringList, lost);
    QBuffer buffer(&bytes);
    Vy7Zip zip(&buffer);
    if (!error.isEmpty()) {
        QVERIFY(!zip.open(QIODevice::ReadOnly));
        QCOMPARE(zip.errorString(), error);
        QCOMPARE(zip.error(), VypackError::Corrupt);
        return;
    }
    QVERIFY2(zip.open(QIODevice::ReadOnly), qPrintable(zip.errorString()));
    const QMap<QString, QByteArray> contents { { QStringLiteral("a"), "hello" }, { QStringLiteral("b"), "world!" } };
    // The keys come sorted, so "a" is read before "b". For the rows that lose only the last file,
    // this means that a good read comes first and the failure follows in the same folder.
    for (const QString &name : contents.keys()) {
        const auto *f = static_cast<const Vy7ZipFileEntry *>(zip.directory()->file(name));
        QVERIFY(f);
        const QByteArray data = f->data();
        if (lost.contains(name)) {
            // A failed read must give no data at all. Returning the part decoded so far would look
            // like a short but valid file.
            QVERIFY2(data.isEmpty(), qPrintable(name));
            QCOMPARE(zip.error(), VypackError::Corrupt);
            QCOMPARE(f->failure(), Vy7zFailure::Damaged);
        } else {
            QCOMPARE(data, contents.value(name).left(int(f->size())));
        }
    }
}

// A bzip2 coder whose packed stream holds two whole bzip2 streams, as a
// writer compressing in parallel pieces may store it: both are decoded.
void TestVy7ZipHeader::concatenatedBzip2()
{
    // Gives one complete bzip2 stream, or an empty array if writing fails. The device has to be
    // closed before the result is used, because the end of the stream is written only then.
    auto bzip2 = [](const QByteArray &data) {
        QByteArray out;
        QBuffer buffer(&out);
        VyCompressionDevice dev(&buffer, false, VyCompressionDevice::BZip2);
        if (!dev.open(QIODevice::WriteOnly) || dev.write(data) != data.size())
            return QByteArray();
        dev.close();
        return out;
    };
    // Hex digits use 16 symbols out of 256, so the text compresses, yet it has no long repeats.
    // The two parts differ, so decoding one of them twice would not pass.
    const QByteArray first = pseudoRandom(3000, 5).toHex();
    const QByteArray second = pseudoRandom(2000, 6).toHex();
    const QByteArray packed = bzip2(first) + bzip2(second);
    // Each bzip2 stream starts with "BZh". The count may be higher than two, as the same three
    // bytes can also turn up by chance in the packed data.
    QVERIFY(packed.count("BZh") >= 2);
    const quint64 total = quint64(first.size() + second.size());
    QByteArray h;
    h += char(0x04);
    // One packed stream is declared whose size covers both bzip2 streams. Nothing in the header
    // says that there are two, so the decoder has to notice that input is left after the first one
    // ends.
    h += char(0x06) + num(0) + num(1) + char(0x09) + num(quint64(packed.size())) + char(0x00);
    // The folder has a single bzip2 coder, and its unpacked size is that of both parts together.
    // No substreams record follows, so the folder is one file.
    h += bytesOf("\x07\x0b\x01\x00\x01\x03\x04\x02\x02\x0c") + num(total) + char(0x00);
    h += char(0x00);
    QByteArray bytes = archive(packed, "\x01" + h + filesInfo({ QStringLiteral("both") }) + '\0');
    QBuffer buffer(&bytes);
    Vy7Zip zip(&buffer);
    QVERIFY2(zip.open(QIODevice::ReadOnly), qPrintable(zip.errorString()));
    const VypackFile *f = zip.directory()->file(QStringLiteral("both"));
    QVERIFY(f);
    QVERIFY(f->data() == first + second);
}

// A second open of the same object starts from nothing.
void TestVy7ZipHeader::reopen()
{
    QByteArray first = archive("hello", "\x01" + copyStreams({ 5 }) + filesInfo({ QStringLiteral("a") }) + '\0');
    QByteArray second = archive("hi", "\x01" + copyStreams({ 2 }) + filesInfo({ QStringLiteral("b") }) + '\0');
    QTemporaryDir tmp;
    QVERIFY(tmp.isValid());
    const QString file = tmp.filePath(QStringLiteral("x.7z"));
    QVERIFY(VyTest::writeFile(file, first));
    // Opening by file name lets the same object find new contents on its second open.
    Vy7Zip zip(file);
    QVERIFY(zip.open(QIODevice::ReadOnly));
    // The entry belongs to this open of the archive, so the pointer must not be used after the
    // close below.
    const VypackFile *a = zip.directory()->file(QStringLiteral("a"));
    QVERIFY(a);
    QCOMPARE(a->data(), QByteArray("hello"));
    QVERIFY(zip.close());
    QVERIFY(VyTest::writeFile(file, second));
    QVERIFY2(zip.open(QIODevice::ReadOnly), qPrintable(zip.errorString()));
    // The list must hold "b" alone. An entry left over from the first open would show up here as
    // well.
    QCOMPARE(zip.directory()->entries(), QStringList { QStringLiteral("b") });
    QCOMPARE(zip.directory()->file(QStringLiteral("b"))->data(), QByteArray("hi"));
    QVERIFY(zip.close());
}

// A member's device outlives its archive only to fail: the data it read
// from belonged to the archive's open.
void TestVy7ZipHeader::deviceAfterClose_data()
{
    // The second row makes sure that opening the archive again does not bring an old device back
    // to life: its position belongs to the earlier open.
    QTest::addColumn<int>("mode");
    QTest::addColumn<bool>("reopen");
    QTest::newRow("read-only") << int(QIODevice::ReadOnly) << false;
    QTest::newRow("read-only, opened again") << int(QIODevice::ReadOnly) << true;
    QTest::newRow("read-write") << int(QIODevice::ReadWrite) << false;
}

// Reads part of a member, closes the archive under the device, and then checks that reading on
// fails.
void TestVy7ZipHeader::deviceAfterClose()
{
    QFETCH(int, mode);
    QFETCH(bool, reopen);
    QTemporaryDir tmp;
    QVERIFY(tmp.isValid());
    const QString file = tmp.filePath(QStringLiteral("x.7z"));
    QVERIFY(VyTest::writeFile(file,
        archive("helloworld!",
            "\x01" + copyStreams({ 5, 6 }) + filesInfo({ QStringLiteral("a"), QStringLiteral("b") }) + '\0')));
    Vy7Zip zip(file);
    QVERIFY(zip.open(QIODevice::OpenMode(mode)));
    std::unique_ptr<QIODevice> dev(zip.directory()->file(QStringLiteral("b"))->createDevice());
    QVERIFY(dev);
    // Two of the six bytes of "world!" are read, so four are still due. The failure below
    // therefore cannot be mistaken for the normal end of the data.
    QCOMPARE(dev->read(2), QByteArray("wo"));
    // The new member gives close() something to save, so the row covers a close that writes and
    // not just one that lets go of the file.
    if (mode == QIODevice::ReadWrite)
        QVERIFY(zip.writeFile(QStringLiteral("c"), "c"));
    QVERIFY2(zip.close(), qPrintable(zip.errorString()));
    if (reopen)
        QVERIFY(zip.open(QIODevice::ReadOnly));
    char buf[8];
    // The result has to be -1, since 0 would tell the caller that nothing more is to come and pass
    // a cut file off as whole.
    QCOMPARE(dev->read(buf, sizeof buf), qint64(-1));
    QVERIFY(dev->readAll().isEmpty());
    QVERIFY(!dev->errorString().isEmpty());
}

// Runs the listing program as a separate process and compares its output byte for byte. The
// expected listing takes the values that the crafted header does not fix from the same archive,
// opened here.
void TestVy7ZipHeader::sevenzipprobe()
{
    const QString probe = VyTest::binDir() + QStringLiteral("/sevenzipprobe");
    if (!QFile::exists(probe))
        QSKIP("sevenzipprobe not built");
    const QByteArray usage(
        "\n Usage :\n ./sevenzipprobe /path/to/existing_file.7z       tests listing an existing .7z\n");
    // No argument and two arguments are both wrong: the program takes exactly one path, and
    // otherwise prints its usage and exits with 1.
    VyTest::RunResult r = VyTest::run(probe, {});
    QCOMPARE(r.exitCode, 1);
    QCOMPARE(r.out, usage);
    r = VyTest::run(probe, { QStringLiteral("a"), QStringLiteral("b") });
    QCOMPARE(r.exitCode, 1);
    QCOMPARE(r.out, usage);
    r = VyTest::run(probe, { QStringLiteral("/nonexistent/x.7z") });
    QCOMPARE(r.exitCode, 1);
    QCOMPARE(r.out, QByteArray("Could not open /nonexistent/x.7z for reading\n"));

    QTemporaryDir tmp;
    QVERIFY(tmp.isValid());
    // Item 1, "B", has no stream, as 0x40 is 01000000, and so is a directory. The six bytes go to
    // "d/x" and "d/l", five and one. The record sizes follow from three items: 2 + 3 * 4 = 14 or
    // 0x0e for the attributes, and 2 + 3 * 8 = 26 or 0x1a for the times.
    const QByteArray bytes = archive("helloa",
        "\x01" + copyStreams({ 5, 1 })
            + filesInfo({ QStringLiteral("d/x"), QStringLiteral("B"), QStringLiteral("d/l") },
                QByteArray("\x15\x0e\x01\x00", 4) + le32(0x81ED8020) + le32(0x41ED8010) + le32(0xA1FF8020)
                    + QByteArray("\x0e\x01\x40\x14\x1a\x01\x00", 7)
                    + le64(vy7zRtlSecondsSince1970ToSpecTime(1700000000))
                    + le64(vy7zRtlSecondsSince1970ToSpecTime(1700003600))
                    + le64(vy7zRtlSecondsSince1970ToSpecTime(1700007200)))
            + '\0');
    const QString file = tmp.filePath(QStringLiteral("t.7z"));
    QVERIFY(VyTest::writeFile(file, bytes));
    r = VyTest::run(probe, { file });
    QCOMPARE(r.exitCode, 0);
    Vy7Zip zip(file);
    QVERIFY(zip.open(QIODevice::ReadOnly));
    const VypackDirectory *root = zip.directory();
    // The header carries no owner, so the expected text uses what the library reports for the
    // root.
    const QString owner = root->user() + QLatin1Char(' ') + root->group();
    // Formats in local time. This matches the program's output as long as both processes run in
    // the same time zone.
    auto when
        = [](qint64 t) { return QDateTime::fromSecsSinceEpoch(t).toString(QStringLiteral("yyyy-MM-dd hh:mm:ss")); };
    // The lines are in path order, with the capital "B" before "d". No record describes "d", so
    // its date is taken from the entry in the archive opened above.
    const QString expected
        = QStringLiteral("mode=0040755 %1 %4 B 0 isdir=1\n"
                         "mode=0040777 %5 %4 d 0 isdir=1\n"
                         "mode=0120777 %3 %4 d/l 0 isdir=0\n"
                         "  (symlink to a)\n"
                         "mode=0100755 %2 %4 d/x 5 isdir=0\n")
              .arg(when(1700003600), when(1700000000), when(1700007200), owner,
                  root->entry(QStringLiteral("d"))->date().toString(QStringLiteral("yyyy-MM-dd hh:mm:ss")));
    QCOMPARE(QString::fromLatin1(r.out), expected);
    // The file's bytes, read both ways, go to the debug log.
    QVERIFY(r.err.contains("data \"hello\""));
    QVERIFY(r.err.contains("contents \"hello\""));
}

QTEST_GUILESS_MAIN(TestVy7ZipHeader)
#include "tst_vy7zipheader.moc"
