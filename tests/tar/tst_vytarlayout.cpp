// The tar header layout and its field parsers, fed byte strings directly.

#include "vytartestutil.h"

#include "tar/vytar_layout_p.h"

#include <QRegularExpression>
#include <QTest>

using namespace VyTarLayout;

namespace {

// A 12-byte base-256 field: the marker byte, then @p value big-endian.
QByteArray base256(quint64 value, uchar marker = 0x80)
{
    // The zero fill matters: the loop stops once the value runs out, and the bytes above it must
    // read as leading zeros.
    QByteArray f(12, '\0');
    f[0] = char(marker);
    // Writes from the last byte up and stops before byte 0, so the marker survives. 600 is 0x258:
    // byte 11 gets 0x58, byte 10 gets 0x02. Eleven bytes hold more than a quint64 needs.
    for (int i = 11; i > 0 && value; --i, value >>= 8)
        f[i] = char(value & 0xff);
    return f;
}

// The block comes by value and data() detaches it, so a caller can derive many rows from one
// header. The bytes overwrite in place without resizing: offset plus their size must stay within
// the block. The stored checksum is not recomputed.
QByteArray withField(QByteArray block, int offset, const QByteArray &bytes)
{
    memcpy(block.data() + offset, bytes.constData(), size_t(bytes.size()));
    return block;
}

} // namespace

// Each slot with a _data twin runs once per row of that table; Qt Test pairs them by name, so
// rename both together.
class TestVyTarLayout : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void fieldsTileTheHeader();
    void sizeField_data();
    void sizeField();
    void modeAndTimeFields_data();
    void modeAndTimeFields();
    void checksum_data();
    void checksum();
    void endBlockAndMagic_data();
    void endBlockAndMagic();
    void textFields();
    void paxNumbers_data();
    void paxNumbers();
    void paxRecords_data();
    void paxRecords();
};

void TestVyTarLayout::fieldsTileTheHeader()
{
    // Every field starts where the one before it ends: a typo in an offset shows here.
    const Field fields[] = { Name, Mode, Uid, Gid, Size, Mtime, Checksum, TypeFlag, LinkName, Magic, Version, Uname,
        Gname, DevMajor, DevMinor, Prefix };
    int at = 0;
    for (const Field &f : fields) {
        // The running end of the previous field must equal the next offset: Name is 100 bytes from
        // 0, so Mode has to start at 100. The list above must therefore stay in header order.
        QCOMPARE(f.offset, at);
        at += f.length;
    }
    QCOMPARE(at, 500); // the rest of the block is padding
    // Both sides of each block boundary: 0 and 512 are already multiples and stay, while 1 and 513
    // go up to the next one.
    QCOMPARE(roundUpToBlock(0), qint64(0));
    QCOMPARE(roundUpToBlock(1), BlockSize);
    QCOMPARE(roundUpToBlock(512), BlockSize);
    QCOMPARE(roundUpToBlock(513), 2 * BlockSize);
}

void TestVyTarLayout::sizeField_data()
{
    QTest::addColumn<QByteArray>("field"); // 12 bytes
    QTest::addColumn<qint64>("size");
    QTest::newRow("11 digits, space") << QByteArray("00000000003 ") << qint64(3);
    // No terminator at all: the parser has to stop at the field's length. Twelve sevens are 8^12 -
    // 1.
    QTest::newRow("12 digits") << QByteArray("777777777777") << qint64(68719476735LL);
    QTest::newRow("largest 11 digits") << QByteArray("77777777777 ") << MaxOctal11;
    // The explicit length keeps the NULs, which a plain literal conversion would drop. Octal 17 is
    // 15.
    QTest::newRow("spaces around, NUL after") << QByteArray("  \t 17 \0\0\0\0\0", 12) << qint64(15);
    QTest::newRow("all NUL") << QByteArray(12, '\0') << qint64(0);
    QTest::newRow("all spaces") << QByteArray(12, ' ') << qint64(0);
    // A malformed octal field gives 0 as a whole, not the digits before the fault; the base-256
    // rows below give -1 for a size that cannot be used.
    QTest::newRow("garbage after digits") << QByteArray("0000012x    ") << qint64(0);
    QTest::newRow("not octal") << QByteArray("00000000009 ") << qint64(0);
    QTest::newRow("base 256") << base256(600) << qint64(600);
    // 2^33 is one more than eleven octal digits can express, the first size that needs this form
    // or a twelfth digit.
    QTest::newRow("base 256, 8 GiB") << base256(quint64(1) << 33) << (qint64(1) << 33);
    QTest::newRow("base 256, too large") << base256((quint64(1) << 52) + 1) << qint64(-1);
    // All bits set is -1 in two's complement, with the marker bit as part of the number.
    QTest::newRow("base 256, negative") << QByteArray(12, char(0xff)) << qint64(-1);
}

void TestVyTarLayout::sizeField()
{
    QFETCH(QByteArray, field);
    QFETCH(qint64, size);
    // QCOMPARE leaves the function on failure, so a row of the wrong length is not handed to the
    // parser, which gets only a pointer and a length.
    QCOMPARE(field.size(), Size.length);
    QCOMPARE(parseSizeField(field.constData(), Size.length), size);
}

void TestVyTarLayout::modeAndTimeFields_data()
{
    QTest::addColumn<QByteArray>("mode"); // 8 bytes
    QTest::addColumn<QByteArray>("mtime"); // 12 bytes
    QTest::addColumn<int>("expectedMode");
    QTest::addColumn<uint>("expectedTime");
    const QByteArray time = "14524770400 "; // 1700000000
    QTest::newRow("zero padded") << QByteArray("0000644\0", 8) << time << 0644 << 1700000000U;
    QTest::newRow("space padded, type bits") << QByteArray(" 40755 \0", 8) << time << 040755 << 1700000000U;
    // The last byte is a digit here too, so reading one too many would show: mode would become
    // 06447 instead of 0644.
    QTest::newRow("eighth byte ignored") << QByteArray("00006447") << QByteArray("145247704007") << 0644 << 1700000000U;
    // Unlike the size field, these keep the digits before the bad character: 12 is octal for 10,
    // and 17 for 15.
    QTest::newRow("stops at non-octal") << QByteArray("  12x456") << QByteArray("  17x       ") << 012 << 15U;
    QTest::newRow("empty") << QByteArray(8, '\0') << QByteArray(12, '\0') << 0 << 0U;
    // Beyond 32 bits: no time is known.
    QTest::newRow("year 2242") << QByteArray("0000644\0", 8) << QByteArray("77777777777 ") << 0644 << 0xffffffffU;
    QTest::newRow("base 256 time") << QByteArray("0000644\0", 8) << base256(1700000000) << 0644 << 1700000000U;
    QTest::newRow("base 256, negative time")
        << QByteArray("0000644\0", 8) << QByteArray(12, char(0xff)) << 0644 << 0xffffffffU;
    // The largest 32-bit time gives the same result as an unknown one, so callers cannot tell the
    // two apart.
    QTest::newRow("base 256, 2^32 - 1") << QByteArray("0000644\0", 8) << base256(0xffffffffULL) << 0644 << 0xffffffffU;
}

void TestVyTarLayout::modeAndTimeFields()
{
    QFETCH(QByteArray, mode);
    QFETCH(QByteArray, mtime);
    QFETCH(int, expectedMode);
    QFETCH(uint, expectedTime);
    // Starts from a complete header so that the mode and time are parsed among filled neighbours;
    // 100 and 136 are the offsets of those fields.
    QByteArray block = VyTest::header("f", 0);
    block = withField(block, 100, mode);
    block = withField(block, 136, mtime);
    QCOMPARE(parseModeField(block.constData()), expectedMode);
    QCOMPARE(parseMtimeField(block.constData()), expectedTime);
}

void TestVyTarLayout::checksum_data()
{
    QTest::addColumn<QByteArray>("block");
    QTest::addColumn<bool>("matches");

    const QByteArray h = VyTest::header("file.txt", 5, '0', false);
    // Taken from the finished header, so the rows below store the right sum in other spellings and
    // only the layout of the field differs.
    const QByteArray digits = h.mid(148, 6); // six digits, NUL, space
    QTest::newRow("six digits, NUL, space") << h << true;
    QTest::newRow("seven digits, NUL") << withField(h, 148, "0" + digits + QByteArray(1, '\0')) << true;
    QTest::newRow("space, six digits, space") << withField(h, 148, " " + digits + " ") << true;
    // Going through a number strips leading zeros: 005670 would become 5670, padded to "   5670"
    // and a space. The row for digits ending early relies on this, as the sum must have fewer than
    // six digits to end before the sixth byte.
    const QByteArray plain = QByteArray::number(digits.toInt(nullptr, 8), 8);
    QTest::newRow("spaces, digits, space") << withField(h, 148, plain.rightJustified(7, ' ') + " ") << true;
    // The digits must end at the field's sixth, seventh or eighth byte.
    QTest::newRow("digits ending early") << withField(h, 148, plain + " " + QByteArray(7 - plain.size(), '\0'))
                                         << false;
    QTest::newRow("wrong") << withField(h, 148, "000000") << false;
    // "g" is one above the "f" of file.txt, so the block's sum is one more than the stored digits
    // say.
    QTest::newRow("a byte changed") << withField(h, 0, "g") << false;
}

void TestVyTarLayout::checksum()
{
    QFETCH(QByteArray, block);
    QFETCH(bool, matches);
    // Must hold for the rows that do not match as well: the sum below depends on the block, not on
    // what its checksum field says.
    QCOMPARE(checksumMatches(block.constData()), matches);

    // The rule itself: the byte sum with the field as eight spaces.
    uint sum = 0;
    // The cast to uchar keeps bytes above 0x7f positive where char is signed. The eight spaces add
    // 8 * 32 = 256.
    for (int i = 0; i < 512; ++i)
        sum += uchar(i >= 148 && i < 156 ? ' ' : block.at(i));
    QCOMPARE(checksumOf(block.constData()), sum);
}

void TestVyTarLayout::endBlockAndMagic_data()
{
    QTest::addColumn<QByteArray>("block");
    QTest::addColumn<bool>("end");
    QTest::addColumn<bool>("ustar");
    QTest::addColumn<bool>("posix");

    const QByteArray zero(512, '\0');
    const QByteArray h = VyTest::header("f", 0);
    QTest::newRow("zeros") << zero << true << false << false;
    // An empty name and prefix are enough for an end block, even with the magic and other fields
    // filled in; the next row shows that a prefix alone prevents it.
    QTest::newRow("name and prefix empty, rest set") << withField(h, 0, QByteArray(1, '\0')) << true << true << true;
    QTest::newRow("prefix set") << withField(zero, 345, "p") << false << false << false;
    QTest::newRow("posix") << h << false << true << true;
    // The eight bytes cover the magic and the version after it. Both formats count as ustar, but
    // only the first passes the posix test.
    QTest::newRow("old gnu") << withField(h, 257, QByteArray("ustar  \0", 8)) << false << true << false;
    QTest::newRow("no magic") << VyTest::header("f", 0, '0', false) << false << false << false;
    QTest::newRow("near miss") << withField(h, 257, "ustaR") << false << false << false;
}

void TestVyTarLayout::endBlockAndMagic()
{
    QFETCH(QByteArray, block);
    QFETCH(bool, end);
    QFETCH(bool, ustar);
    QFETCH(bool, posix);
    QCOMPARE(isEndBlock(block.constData()), end);
    QCOMPARE(hasUstarMagic(block.constData()), ustar);
    QCOMPARE(hasPosixMagic(block.constData()), posix);
}

void TestVyTarLayout::textFields()
{
    // A name of exactly 100 bytes has no NUL: the text stops at the field's end.
    // A block buffer as the reader has one (GCC misjudges a QByteArray's
    // size through the inlined conversion and warns).
    char block[512];
    // The mode digits follow the full name directly, so reading past the field would add them to
    // the text.
    memcpy(block, withField(VyTest::header(QByteArray(100, 'n'), 0), 157, "target").constData(), sizeof block);
    QCOMPARE(fieldText(block, Name), QString(100, QLatin1Char('n')));
    QCOMPARE(fieldText(block, LinkName), QStringLiteral("target"));
    QCOMPARE(typeFlag(block), TypeRegular);

    // Cut at 31 bytes and a NUL, never inside a UTF-8 sequence.
    char dest[32];
    // With no NUL in the buffer beforehand, a copy that fails to terminate its text would show in
    // the comparison.
    memset(dest, 'x', sizeof dest);
    // 32 bytes of text for 31 places: a plain cut would keep 0xc3 without its second byte, so the
    // whole character goes and 30 bytes remain.
    copyNameField(dest, QByteArray(30, 'a') + "\xc3\xa9", 32);
    QCOMPARE(QByteArray(dest), QByteArray(30, 'a'));
    copyNameField(dest, "user", 32);
    QCOMPARE(QByteArray(dest), QByteArray("user"));
    // Exactly 31 bytes fit, with the NUL in the last place.
    copyNameField(dest, QByteArray(31, 'b'), 32);
    QCOMPARE(QByteArray(dest), QByteArray(31, 'b'));

    // The second argument is the width and the third the fill: 40755 has five digits and gets one
    // space in front.
    QCOMPARE(octalText(0100644, 6, '0'), QByteArray("100644"));
    QCOMPARE(octalText(040755, 6, ' '), QByteArray(" 40755"));
    QCOMPARE(octalText(3, 11, '0'), QByteArray("00000000003"));
}

void TestVyTarLayout::paxNumbers_data()
{
    QTest::addColumn<QByteArray>("text");
    QTest::addColumn<bool>("fraction");
    QTest::addColumn<qint64>("value");
    QTest::newRow("size") << QByteArray("123") << false << qint64(123);
    // The fraction is cut off, not rounded; the same dot fails the parse when fractions are not
    // allowed.
    QTest::newRow("time with fraction") << QByteArray("1700000000.123456") << true << qint64(1700000000);
    QTest::newRow("fraction not allowed") << QByteArray("12.5") << false << qint64(-1);
    QTest::newRow("empty") << QByteArray() << false << qint64(-1);
    QTest::newRow("sign") << QByteArray("-5") << true << qint64(-1);
    QTest::newRow("trailing letter") << QByteArray("12a") << false << qint64(-1);
    // Beyond the range of qint64: the result is -1 rather than a wrapped value.
    QTest::newRow("too large") << QByteArray("99999999999999999999999") << false << qint64(-1);
}

void TestVyTarLayout::paxNumbers()
{
    QFETCH(QByteArray, text);
    QFETCH(bool, fraction);
    QFETCH(qint64, value);
    QCOMPARE(parsePaxNumber(text, fraction), value);
}

void TestVyTarLayout::paxRecords_data()
{
    QTest::addColumn<QByteArray>("data");
    QTest::addColumn<QString>("path");
    QTest::addColumn<qint64>("size");
    QTest::addColumn<qint64>("mtime");
    QTest::addColumn<QString>("uname");
    QTest::addColumn<bool>("malformed"); // a warning is logged

    // A record's length counts bytes, including its own digits, the space and the newline: "13
    // size=4096" is 2 + 1 + 9 + 1. Each accented letter in the path counts as two.
    QTest::newRow("all four") << QByteArray("25 path=d\xc3\xa9j\xc3\xa0/long/name\n"
                                            "13 size=4096\n"
                                            "22 mtime=1700000000.5\n"
                                            "17 uname=builder\n")
                              << QString::fromUtf8("déjà/long/name") << qint64(4096) << qint64(1700000000)
                              << QStringLiteral("builder") << false;
    QTest::newRow("unknown keys skipped") << QByteArray("19 SCHILY.dev=2049\n12 path=abc\n") << QStringLiteral("abc")
                                          << qint64(-1) << qint64(-1) << QString() << false;
    // The first '=' ends the key and the length ends the record, so neither a later '=' nor a
    // newline inside cuts the value.
    QTest::newRow("value with '=' and newline")
        << QByteArray("14 path=a=b\nc\n") << QStringLiteral("a=b\nc") << qint64(-1) << qint64(-1) << QString() << false;
    // A bad length stops the parse; records before it stay.
    QTest::newRow("length too long") << QByteArray("12 path=abc\n99 size=1\n") << QStringLiteral("abc") << qint64(-1)
                                     << qint64(-1) << QString() << true;
    // Five bytes end at "5 pat", not at a newline, so nothing is taken from the record.
    QTest::newRow("length too short") << QByteArray("5 path=abc\n") << QString() << qint64(-1) << qint64(-1)
                                      << QString() << true;
    QTest::newRow("no newline at the end")
        << QByteArray("12 path=abcX") << QString() << qint64(-1) << qint64(-1) << QString() << true;
    // The length of 16 keeps the four NULs; they end the parse without a warning.
    QTest::newRow("NUL padding") << QByteArray("12 path=abc\n\0\0\0\0", 16) << QStringLiteral("abc") << qint64(-1)
                                 << qint64(-1) << QString() << false;
}

void TestVyTarLayout::paxRecords()
{
    QFETCH(QByteArray, data);
    QFETCH(QString, path);
    QFETCH(qint64, size);
    QFETCH(qint64, mtime);
    QFETCH(QString, uname);
    QFETCH(bool, malformed);
    // Qt Test also fails the row if the expected warning does not come, so this checks the logging
    // too.
    if (malformed)
        QTest::ignoreMessage(QtWarningMsg, QRegularExpression(QStringLiteral("Malformed pax header record")));
    PaxRecord pax;
    parsePaxRecords(data, pax);
    // In the table a null string stands for a key that is absent, and -1 for an absent number.
    QCOMPARE(pax.hasPath, !path.isNull());
    QCOMPARE(pax.path, path);
    QCOMPARE(pax.size, size);
    QCOMPARE(pax.mtime, mtime);
    QCOMPARE(pax.hasUname, !uname.isNull());
    QCOMPARE(pax.uname, uname);
}

// Runs on QCoreApplication, so no display is needed. The moc include has to follow the class,
// since it is declared in a source file.
QTEST_GUILESS_MAIN(TestVyTarLayout)
#include "tst_vytarlayout.moc"
