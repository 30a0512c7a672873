// The bounds-checked byte reader and the byte writer that every format's
// record code is built on.

#include "core/vybytes_p.h"

#include <QTest>

namespace {

// Runs one named read on @p r and returns its value.
quint64 readOne(VyByteReader &r, const QByteArray &op)
{
    // The operation is named by text so that a table row can spell out a sequence of reads. The
    // writer test uses the same names to read its output back.
    if (op == "u8")
        return r.u8();
    if (op == "u16le")
        return r.u16le();
    if (op == "u32le")
        return r.u32le();
    if (op == "u64le")
        return r.u64le();
    if (op == "u16be")
        return r.u16be();
    if (op == "u32be")
        return r.u32be();
    if (op == "u64be")
        return r.u64be();
    if (op.startsWith("skip")) {
        // The count follows the name, as in "skip8". A skip has no value, so 0 is returned to keep
        // one result for each operation in the row.
        r.skip(op.mid(4).toInt());
        return 0;
    }
    // Only whether a pointer came back is recorded: 1 for a range inside the data, 0 for null.
    if (op.startsWith("raw"))
        return r.raw(op.mid(3).toInt()) ? 1 : 0;
    qFatal("unknown op %s", op.constData());
}

} // namespace

using Values = QList<quint64>;
Q_DECLARE_METATYPE(Values)

class TestVyBytes : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void reads_data();
    void reads();
    void subRanges();
    void seekAndCopies();
    void writer_data();
    void writer();
};

void TestVyBytes::reads_data()
{
    QTest::addColumn<QByteArray>("input");
    QTest::addColumn<QByteArray>("ops"); // space-separated
    QTest::addColumn<Values>("values");
    QTest::addColumn<bool>("ok");
    QTest::addColumn<int>("pos");

    // Each of the first eight bytes equals its position plus one, so a result shows which bytes
    // went into it. The last one, 0xff, has the high bit set.
    const QByteArray b("\x01\x02\x03\x04\x05\x06\x07\x08\xff", 9);
    QTest::newRow("u8") << b << QByteArray("u8 u8") << Values { 1, 2 } << true << 2;
    // The first read takes 01 02 and gives 0x0201. The second takes 03 to 06 and gives 0x06050403,
    // which leaves the position at 6.
    QTest::newRow("little endian") << b << QByteArray("u16le u32le") << Values { 0x0201, 0x06050403 } << true << 6;
    QTest::newRow("big endian") << b << QByteArray("u16be u32be") << Values { 0x0102, 0x03040506 } << true << 6;
    QTest::newRow("u64le") << b << QByteArray("u64le u8") << Values { 0x0807060504030201ULL, 0xff } << true << 9;
    QTest::newRow("u64be") << b << QByteArray("u64be") << Values { 0x0102030405060708ULL } << true << 8;
    // A signed char would turn 0xff into -1 and then into a huge 64-bit value. The reader must
    // return 255.
    QTest::newRow("high bit is not a sign") << b << QByteArray("skip8 u8") << Values { 0, 0xff } << true << 9;
    QTest::newRow("exactly to the end") << b << QByteArray("skip5 u32le") << Values { 0, 0xff080706 } << true << 9;
    // One byte short: zero, not the bytes that are there, and the flag sticks.
    QTest::newRow("short u32") << b << QByteArray("skip6 u32le u8") << Values { 0, 0, 0 } << false << 9;
    // After the skip one byte is left and two are needed. A failed read moves to the end, so the
    // position is 9 and not 8.
    QTest::newRow("short u16be") << b << QByteArray("skip8 u16be") << Values { 0, 0 } << false << 9;
    QTest::newRow("empty input") << QByteArray() << QByteArray("u8") << Values { 0 } << false << 0;
    QTest::newRow("raw within") << b << QByteArray("raw9") << Values { 1 } << true << 9;
    // The failed request uses up the reader: the u8 after it gives 0, although no byte had been
    // read before.
    QTest::newRow("raw too long") << b << QByteArray("raw10 u8") << Values { 0, 0 } << false << 9;
    // A negative count never moves backwards. It is a failure like any other and ends at position
    // 9.
    QTest::newRow("negative skip") << b << QByteArray("skip-1") << Values { 0 } << false << 9;
}

void TestVyBytes::reads()
{
    QFETCH(QByteArray, input);
    QFETCH(QByteArray, ops);
    QFETCH(Values, values);
    QFETCH(bool, ok);
    QFETCH(int, pos);
    VyByteReader r(input);
    Values got;
    for (const QByteArray &op : ops.split(' '))
        got << readOne(r, op);
    QCOMPARE(got, values);
    QCOMPARE(r.ok(), ok);
    QCOMPARE(int(r.pos()), pos);
    // These two hold for failed rows as well, since a failure leaves the position at the end of
    // the input.
    QCOMPARE(int(r.remaining()), input.size() - pos);
    QCOMPARE(r.atEnd(), pos == input.size());
}

void TestVyBytes::subRanges()
{
    // The literal is split because "abcd" are hex digits, which would otherwise become part of the
    // \x00 escape before them. The length is given because of the zero bytes.
    const QByteArray data("\x04\x00\x00\x00"
                          "abcd"
                          "\x2a",
        9);
    VyByteReader r(data);
    const quint32 len = r.u32le();
    // Taking a sub-range also moves the outer reader past it, so its next read is the byte after
    // "abcd", 0x2a or 42.
    VyByteReader inner = r.sub(len);
    QVERIFY(r.ok() && inner.ok());
    QCOMPARE(int(inner.size()), 4);
    QCOMPARE(inner.bytes(4), QByteArray("abcd"));
    // The sub-range ends where its length says, not where the data does.
    QCOMPARE(inner.u8(), quint8(0));
    // The two readers have separate flags: running off the inner one leaves the outer one usable.
    QVERIFY(!inner.ok());
    QVERIFY(r.ok());
    QCOMPARE(r.u8(), quint8(42));

    VyByteReader again(data);
    again.skip(4);
    // Five bytes are left after the length field and six are asked for. Both readers fail then,
    // and the inner one is empty, so a caller may check either.
    VyByteReader tooLong = again.sub(6);
    QVERIFY(!again.ok());
    QVERIFY(!tooLong.ok());
    QCOMPARE(int(tooLong.size()), 0);
    QCOMPARE(tooLong.u8(), quint8(0));
}

void TestVyBytes::seekAndCopies()
{
    const QByteArray data("0123456789");
    VyByteReader r(data);
    r.seek(7);
    QVERIFY(r.ok());
    QCOMPARE(r.bytes(3), QByteArray("789"));
    QVERIFY(r.atEnd());
    r.seek(10); // the end itself is a valid place
    QVERIFY(r.ok());
    // Seeking back from the end is allowed and leaves the flag alone.
    r.seek(2);
    // The pointer from current() carries no length, so the caller has to bound it. Looking at it
    // doesn't move the position.
    QCOMPARE(QByteArray(r.current(), 2), QByteArray("23"));
    // Eight bytes are left. A request for 20 gives nothing at all, not the eight that exist.
    QCOMPARE(r.bytes(20), QByteArray());
    QVERIFY(!r.ok());

    VyByteReader s(data);
    s.seek(11);
    QVERIFY(!s.ok());
    // A seek too far stops at the end of the data, 10, so the position never points outside it.
    QCOMPARE(int(s.pos()), 10);
    VyByteReader t(data);
    t.seek(-1);
    QVERIFY(!t.ok());
    // A negative size is an empty range, not a huge one.
    VyByteReader n(data.constData(), -5);
    QCOMPARE(int(n.size()), 0);
    QCOMPARE(n.u8(), quint8(0));
    QVERIFY(!n.ok());
}

void TestVyBytes::writer_data()
{
    QTest::addColumn<QByteArray>("op");
    QTest::addColumn<quint64>("value");
    QTest::addColumn<QByteArray>("bytes");
    QTest::newRow("u8") << QByteArray("u8") << quint64(0xfe) << QByteArray("\xfe");
    QTest::newRow("u16le") << QByteArray("u16le") << quint64(0x1234) << QByteArray("\x34\x12");
    QTest::newRow("u32le") << QByteArray("u32le") << quint64(0x89abcdef) << QByteArray("\xef\xcd\xab\x89");
    QTest::newRow("u64le") << QByteArray("u64le") << quint64(0x0102030405060708ULL)
                           << QByteArray("\x08\x07\x06\x05\x04\x03\x02\x01");
    QTest::newRow("u16be") << QByteArray("u16be") << quint64(0x1234) << QByteArray("\x12\x34");
    QTest::newRow("u32be") << QByteArray("u32be") << quint64(0x89abcdef) << QByteArray("\x89\xab\xcd\xef");
    QTest::newRow("u64be") << QByteArray("u64be") << quint64(0x0102030405060708ULL)
                           << QByteArray("\x01\x02\x03\x04\x05\x06\x07\x08");
}

void TestVyBytes::writer()
{
    QFETCH(QByteArray, op);
    QFETCH(quint64, value);
    QFETCH(QByteArray, bytes);

    // Existing content shows that the writer appends and doesn't overwrite.
    QByteArray out("head");
    VyByteWriter w(&out);
    if (op == "u8")
        w.u8(quint8(value));
    else if (op == "u16le")
        w.u16le(quint16(value));
    else if (op == "u32le")
        w.u32le(quint32(value));
    else if (op == "u64le")
        w.u64le(value);
    else if (op == "u16be")
        w.u16be(quint16(value));
    else if (op == "u32be")
        w.u32be(quint32(value));
    else
        w.u64be(value);
    QCOMPARE(out, "head" + bytes);

    // What was written reads back.
    VyByteReader r(out);
    // Steps over "head" to the value just written.
    r.skip(4);
    QCOMPARE(readOne(r, op), value);
    // Being exactly at the end proves that the writer used as many bytes as the reader takes.
    QVERIFY(r.ok() && r.atEnd());

    // Patching writes the same bytes in place and nothing around them.
    if (op == "u8")
        return;
    // One guard byte on each side of the value shows a patch that writes too far or starts too
    // early.
    QByteArray patched(bytes.size() + 2, 'x');
    char *at = patched.data() + 1;
    if (op == "u16le")
        VyByteWriter::put16le(at, quint16(value));
    else if (op == "u32le")
        VyByteWriter::put32le(at, quint32(value));
    else if (op == "u64le")
        VyByteWriter::put64le(at, value);
    else if (op == "u16be")
        VyByteWriter::put16be(at, quint16(value));
    else if (op == "u32be")
        VyByteWriter::put32be(at, quint32(value));
    else
        return; // no 64-bit big-endian patch
    QCOMPARE(patched, "x" + bytes + "x");
}

QTEST_GUILESS_MAIN(TestVyBytes)
#include "tst_vybytes.moc"
