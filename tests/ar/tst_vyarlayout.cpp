// The ar member header and the GNU name rules, fed byte strings directly.

#include "ar/vyar_layout_p.h"

#include <QTest>

using namespace VyArLayout;

namespace {

// A 60-byte header from its text fields, each padded with spaces.
QByteArray header(const QByteArray &name, const QByteArray &mtime, const QByteArray &mode, const QByteArray &size,
    const QByteArray &terminator = "`\n")
{
    // Passing true to leftJustified() also cuts text that is too long, so a field can't push the
    // ones after it out of place. The widths add up to the header size: 16 + 12 + 12 (owner and
    // group, fixed at 0) + 8 + 10 + 2 = 60.
    return name.leftJustified(16, ' ', true) + mtime.leftJustified(12, ' ', true) + QByteArray("0     0     ")
        + mode.leftJustified(8, ' ', true) + size.leftJustified(10, ' ', true) + terminator;
}

} // namespace

// Lets the test table carry a Kind in a QVariant, which addColumn<Kind>() and QFETCH need. It has
// to stand at global scope, before its first use.
Q_DECLARE_METATYPE(VyArLayout::Kind)

class TestVyArLayout : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void fieldsTileTheHeader();
    void parseHeader_data();
    void parseHeader();
    void names_data();
    void names();
};

void TestVyArLayout::fieldsTileTheHeader()
{
    // The order of this list matters: each offset must equal the sum of the lengths before it, so
    // a gap or an overlap fails at the first field out of place. The sum after the last field must
    // then be the whole header.
    const Field fields[] = { Name, Mtime, Uid, Gid, Mode, Size, Terminator };
    int at = 0;
    for (const Field &f : fields) {
        QCOMPARE(f.offset, at);
        at += f.length;
    }
    QCOMPARE(at, HeaderSize);
}

void TestVyArLayout::parseHeader_data()
{
    QTest::addColumn<QByteArray>("header");
    QTest::addColumn<Kind>("kind");
    QTest::addColumn<uint>("mtime");
    QTest::addColumn<uint>("mode");
    QTest::addColumn<qint64>("size");
    QTest::addColumn<bool>("terminated");

    // The mode field is octal text, so "100644" is expected as 0100644, while time and size are
    // decimal.
    QTest::newRow("gnu short name") << header("hello.o/", "1700000000", "100644", "1088") << Kind::Member << 1700000000U
                                    << 0100644U << qint64(1088) << true;
    QTest::newRow("deterministic") << header("a.o/", "0", "644", "37") << Kind::Member << 0U << 0644U << qint64(37)
                                   << true;
    // Blank time and mode fields are not an error: both read as 0, and the size still counts.
    QTest::newRow("long-name table") << header("//", "", "", "46") << Kind::LongNameTable << 0U << 0U << qint64(46)
                                     << true;
    QTest::newRow("symbol table") << header("/", "0", "0", "120") << Kind::SymbolTable << 0U << 0U << qint64(120)
                                  << true;
    QTest::newRow("64-bit symbol table") << header("/SYM64/", "0", "0", "8") << Kind::SymbolTable << 0U << 0U
                                         << qint64(8) << true;
    // A slash followed by digits refers into the long-name table. A lone slash or "/SYM64/" marks
    // a symbol table, and two slashes mark the long-name table itself.
    QTest::newRow("long-name reference") << header("/18", "1700000000", "100600", "2") << Kind::LongNameRef
                                         << 1700000000U << 0100600U << qint64(2) << true;
    // The all-ones value stands for an unknown time. It comes from -1 and also from a number that
    // doesn't fit, such as 4294967296 (2^32) in the next row, whereas text that is no number gives
    // 0.
    QTest::newRow("time -1: none known") << header("x", "-1", "644", "0") << Kind::Member << 0xffffffffU << 0644U
                                         << qint64(0) << true;
    QTest::newRow("time beyond 32 bits") << header("x", "4294967296", "644", "0") << Kind::Member << 0xffffffffU
                                         << 0644U << qint64(0) << true;
    QTest::newRow("time not a number") << header("x", "soon", "644", "0") << Kind::Member << 0U << 0644U << qint64(0)
                                       << true;
    // The digits 8 and 9 spoil the whole field: the result is 0, not the value of the leading
    // "1006".
    QTest::newRow("mode not octal") << header("x", "0", "100689", "0") << Kind::Member << 0U << 0U << qint64(0) << true;
    // The limit is 2147483647 - 32 = 2147483615. One byte more, in the next row, already gives -1,
    // the same value as for a negative or unreadable size.
    QTest::newRow("largest size") << header("x", "0", "644", "2147483615") << Kind::Member << 0U << 0644U
                                  << qint64(2147483615) << true;
    QTest::newRow("size too large") << header("x", "0", "644", "2147483616") << Kind::Member << 0U << 0644U
                                    << qint64(-1) << true;
    QTest::newRow("negative size") << header("x", "0", "644", "-5") << Kind::Member << 0U << 0644U << qint64(-1)
                                   << true;
    // Leading digits don't count on their own: "12ab" gives -1, not 12.
    QTest::newRow("size not a number") << header("x", "0", "644", "12ab") << Kind::Member << 0U << 0644U << qint64(-1)
                                       << true;
    // A wrong terminator only clears the flag. The other fields are still parsed, so a caller has
    // to look at the flag itself.
    QTest::newRow("bad terminator") << header("x", "0", "644", "0", "`\r") << Kind::Member << 0U << 0644U << qint64(0)
                                    << false;
}

void TestVyArLayout::parseHeader()
{
    QFETCH(QByteArray, header);
    QFETCH(Kind, kind);
    QFETCH(uint, mtime);
    QFETCH(uint, mode);
    QFETCH(qint64, size);
    QFETCH(bool, terminated);
    // parseHeader() gets a bare pointer without a length, so the row must supply a full header
    // before the call.
    QCOMPARE(header.size(), HeaderSize);
    // The qualified name is needed, because inside this class a plain parseHeader would find the
    // test slot.
    const Header h = VyArLayout::parseHeader(header.constData());
    // The raw name keeps its padding. Trimming is left to memberName().
    QCOMPARE(h.rawName, header.left(16));
    QCOMPARE(h.kind, kind);
    QCOMPARE(h.mtime, mtime);
    QCOMPARE(h.mode, mode);
    QCOMPARE(h.size, size);
    QCOMPARE(h.terminated, terminated);
}

void TestVyArLayout::names_data()
{
    QTest::addColumn<QByteArray>("table");
    QTest::addColumn<QByteArray>("rawName"); // the 16-byte name field
    QTest::addColumn<QByteArray>("name"); // as listed; empty for an invalid reference

    // The first name has 25 characters, plus slash and newline, so the second name starts at
    // offset 27. The whole table is 50 bytes long.
    const QByteArray gnu = "a_long_object_file_name.o/\nanother-long-name.txt/\n";
    QTest::newRow("short, gnu slash") << QByteArray() << QByteArray("alpha.o/        ") << QByteArray("alpha.o");
    QTest::newRow("short, bsd spaces") << QByteArray() << QByteArray("  beta.o        ") << QByteArray("beta.o");
    QTest::newRow("first long name") << gnu << QByteArray("/0              ")
                                     << QByteArray("a_long_object_file_name.o");
    QTest::newRow("second long name") << gnu << QByteArray("/27             ") << QByteArray("another-long-name.txt");
    // The length of 18 is given because the constructor would otherwise stop at the first zero
    // byte. The second name starts at 9.
    QTest::newRow("zero-terminated table")
        << QByteArray("name-one\0name-two\0", 18) << QByteArray("/9") << QByteArray("name-two");
    // With no terminator the name runs to the end of the table, here from offset 2.
    QTest::newRow("table without terminator")
        << QByteArray("unterminated") << QByteArray("/2") << QByteArray("terminated");
    // An offset equal to the table size, here 50, is the first one out of range.
    QTest::newRow("offset at the end") << gnu << QByteArray("/" + QByteArray::number(gnu.size())) << QByteArray();
    QTest::newRow("offset not a number") << gnu << QByteArray("/x1") << QByteArray();
}

void TestVyArLayout::names()
{
    QFETCH(QByteArray, table);
    QFETCH(QByteArray, rawName);
    QFETCH(QByteArray, name);
    if (!rawName.startsWith('/')) {
        QCOMPARE(memberName(rawName), name);
        return;
    }
    // Either a negative offset or one past the table counts as invalid, since longNameOffset()
    // doesn't see the table and can't check its size.
    const qint64 at = longNameOffset(rawName);
    if (name.isEmpty()) {
        QVERIFY(at < 0 || at >= table.size());
        return;
    }
    QVERIFY(at >= 0 && at < table.size());
    // The two calls together must drop the slash that ends a name in the table.
    QCOMPARE(memberName(longName(table, int(at))), name);
}

QTEST_GUILESS_MAIN(TestVyArLayout)
#include "tst_vyarlayout.moc"
