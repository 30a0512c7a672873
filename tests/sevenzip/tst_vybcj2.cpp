/*
 * Checks a BCJ2 decoder against streams made by the 7zz tool and against small streams written out
 * by hand. For real data, 7zz packs an input, HeaderCursor walks the archive's plain header, and
 * splitWith7zz cuts out the four packed streams for decoding, both in one call and in tiny pieces.
 * The damaged cases reuse one set of streams that initTestCase prepares, shortening a copy and
 * expecting failure with empty output. Tests that need 7zz skip themselves when it is absent,
 * while the hand-made ones run regardless.
 */
#include "vytestutil.h"

#include "sevenzip/vybcj2_p.h"

#include <QTemporaryDir>
#include <QtTest>

#include <random>

namespace {

// The four streams that 7zz stores raw for `-m0=BCJ2 -mhc=off`: one folder of
// one BCJ2 coder whose inputs are packed streams 0 to 3 in file order.
struct Bcj2Streams
{
    QByteArray main, call, jump, range;
    // Stays -1 until splitWith7zz has parsed a header; decodeInPieces sizes its buffer from it, so
    // it needs a filled struct.
    qint64 outSize = -1;
};

/// The streams through VyBcj2Decoder in pieces of @p inPiece bytes, into
/// @p outPiece bytes of room at a time; empty on failure.
QByteArray decodeInPieces(const Bcj2Streams &s, qsizetype inPiece, qsizetype outPiece)
{
    VyBcj2Decoder decoder(s.outSize);
    // Indexed by the VyBcj2Decoder::Input value that needed() returns, so this order has to match
    // that enum.
    const QByteArray *streams[] = { &s.main, &s.call, &s.jump, &s.range };
    qsizetype fed[VyBcj2Decoder::InputCount] = {};
    QByteArray out(int(s.outSize), '\0');
    qsizetype got = 0;
    for (;;) {
        qsizetype produced = 0;
        // The room shrinks to zero once outSize bytes are out, and the loop then goes on until the
        // decoder reports End, an error or a need for input. A status not handled below just means
        // another round with fresh room.
        const VyBcj2Decoder::Status status
            = decoder.decode(reinterpret_cast<uchar *>(out.data()) + got, qMin(out.size() - got, outPiece), &produced);
        got += produced;
        if (status == VyBcj2Decoder::End)
            return got == s.outSize ? out : QByteArray();
        if (status == VyBcj2Decoder::Error)
            return QByteArray();
        if (status == VyBcj2Decoder::NeedInput) {
            const VyBcj2Decoder::Input which = decoder.needed();
            // A stream with nothing left gives n == 0, which is passed on as the end of that
            // input; otherwise the decoder would ask for it forever.
            const qsizetype n = qMin(inPiece, streams[which]->size() - fed[which]);
            if (n == 0)
                decoder.setInputEnded(which);
            else
                decoder.setInput(which, reinterpret_cast<const uchar *>(streams[which]->constData()) + fed[which], n);
            fed[which] += n;
        }
    }
}

// Reads the header front to back. Running past the end clears m_ok for good instead of stopping,
// so a caller can chain reads and check ok() once at the end.
class HeaderCursor
{
public:
    explicit HeaderCursor(const QByteArray &bytes)
        : m_bytes(bytes)
    {
    }
    bool ok() const { return m_ok; }
    // Returns 0 to 255, or -1 past the end. The uchar cast keeps bytes from 0x80 up from turning
    // negative and being taken for that -1.
    int byte()
    {
        if (m_pos >= m_bytes.size()) {
            m_ok = false;
            return -1;
        }
        return uchar(m_bytes.at(m_pos++));
    }
    // Decodes 7z's variable-length number: each leading one bit of the first byte announces one
    // more little-endian byte, and the bits below the first zero bit are the top of the value. For
    // 81 02, the set 0x80 takes in 0x02, then the clear 0x40 leaves 0x81 & 0x3F = 1, shifted by 8,
    // giving 0x102. A first byte of FF is followed by eight full bytes. If the header ends midway
    // the result is meaningless and only ok() tells.
    quint64 number()
    {
        const int first = byte();
        if (first < 0)
            return 0;
        quint64 value = 0;
        int mask = 0x80;
        for (int i = 0; i < 8; ++i) {
            if ((first & mask) == 0)
                return value | (quint64(first & (mask - 1)) << (8 * i));
            value |= quint64(uint(byte())) << (8 * i);
            mask >>= 1;
        }
        return value;
    }
    QByteArray bytes(int n)
    {
        // A refused read leaves the position where it was.
        if (n < 0 || m_pos + n > m_bytes.size()) {
            m_ok = false;
            return QByteArray();
        }
        m_pos += n;
        return m_bytes.mid(m_pos - n, n);
    }

private:
    QByteArray m_bytes;
    int m_pos = 0;
    bool m_ok = true;
};

// Has no bounds check: the caller must have made sure that eight bytes exist from index at.
quint64 le64(const QByteArray &b, int at)
{
    quint64 v = 0;
    for (int i = 7; i >= 0; --i)
        v = (v << 8) | uchar(b.at(at + i));
    return v;
}

// Lets 7zz split @p input and pulls the streams out of the plain header.
bool splitWith7zz(const QByteArray &input, Bcj2Streams *s, QString *why)
{
    // The directory goes away on return, so everything needed from the archive is read into memory
    // first.
    QTemporaryDir dir;
    if (!VyTest::writeFile(dir.filePath(QStringLiteral("in.bin")), input)) {
        *why = QStringLiteral("cannot write the input");
        return false;
    }
    const VyTest::RunResult r = VyTest::run(QStringLiteral("7zz"),
        { QStringLiteral("a"), QStringLiteral("-mhc=off"), QStringLiteral("-m0=BCJ2"), QStringLiteral("a.7z"),
            QStringLiteral("in.bin") },
        dir.path());
    if (r.exitCode != 0) {
        *why = QString::fromLocal8Bit(r.out + r.err);
        return false;
    }
    const QByteArray file = VyTest::readFile(dir.filePath(QStringLiteral("a.7z")));
    // The fixed signature header takes 32 bytes; this check also covers both le64 reads below,
    // which end at byte 28.
    if (file.size() < 32) {
        *why = QStringLiteral("no archive");
        return false;
    }
    const quint64 nextOffset = le64(file, 12);
    const quint64 nextSize = le64(file, 20);
    // The next header's offset counts from the end of the signature header, hence the added 32.
    HeaderCursor h(file.mid(int(32 + nextOffset), int(nextSize)));
    // kHeader, kMainStreamsInfo, kPackInfo
    if (h.byte() != 1 || h.byte() != 4 || h.byte() != 6) {
        *why = QStringLiteral("unexpected header start");
        return false;
    }
    const quint64 packPos = h.number();
    const quint64 numPack = h.number();
    // The || matters: each byte() call moves the cursor, so these checks must stay in the order of
    // the fields.
    if (numPack != 4 || h.byte() != 9) {
        *why = QStringLiteral("expected four packed streams");
        return false;
    }
    QList<QByteArray> packed;
    // The pack position is also relative to byte 32, and the packed streams lie back to back from
    // there.
    qint64 at = qint64(32 + packPos);
    for (int i = 0; i < 4; ++i) {
        const qint64 size = qint64(h.number());
        packed.append(file.mid(int(at), int(size)));
        at += size;
    }
    // Serves as an if, since the body returns. In the good case the condition itself consumes the
    // 0 that closes the pack information.
    while (h.ok() && h.byte() != 0) {
        // pack CRCs or other sub-records are not expected here
        *why = QStringLiteral("unexpected pack sub-record");
        return false;
    }
    // kUnpackInfo, kFolder, one folder, not external, one coder
    if (h.byte() != 7 || h.byte() != 11 || h.number() != 1 || h.byte() != 0 || h.number() != 1) {
        *why = QStringLiteral("expected one folder of one coder");
        return false;
    }
    const int flags = h.byte();
    // The low four bits of the flags give the length of the coder id, 4 bytes here, and the 0x10
    // bit says that input and output counts follow: 4 and 1.
    if (flags != 0x14 || h.bytes(4) != QByteArray::fromHex("0303011b") || h.number() != 4 || h.number() != 1) {
        *why = QStringLiteral("expected a BCJ2 coder with four inputs");
        return false;
    }
    // Packed stream i must feed coder input i, because the assignments below pick the streams by
    // position alone.
    for (int i = 0; i < 4; ++i) {
        const quint64 fed = h.number();
        if (fed != quint64(i)) {
            *why = QStringLiteral("packed streams not in input order");
            return false;
        }
    }
    if (h.byte() != 12) { // kCodersUnpackSize
        *why = QStringLiteral("expected the unpack size");
        return false;
    }
    // The output is written before the last ok() check, so *s may be filled even when false is
    // returned.
    s->outSize = qint64(h.number());
    s->main = packed.at(0);
    s->call = packed.at(1);
    s->jump = packed.at(2);
    s->range = packed.at(3);
    if (!h.ok()) {
        *why = QStringLiteral("header cut short");
        return false;
    }
    return true;
}

// x86-like bytes: runs of filler with CALL, JMP and Jcc opcodes whose targets
// fall inside the buffer, so that the encoder converts many of them.
QByteArray branchy(int size, quint32 seed)
{
    // The standard fixes the sequence of mt19937, so a seed gives the same bytes on every run.
    std::mt19937 rng(seed);
    QByteArray b;
    // The last instruction may start at size - 1 and take 6 bytes, reaching size + 5 before the
    // truncation.
    b.reserve(size + 8);
    while (b.size() < size) {
        const int kind = int(rng() % 8);
        // Between -2048 and 2047. It is drawn for filler bytes too, so moving this draw into the
        // branches would change the data for every seed.
        const qint32 rel = qint32(rng() % 4096) - 2048;
        auto put32 = [&](qint32 v) {
            for (int i = 0; i < 4; ++i)
                b.append(char(quint32(v) >> (8 * i)));
        };
        if (kind == 0) {
            b.append(char(0xE8));
            put32(rel);
        } else if (kind == 1) {
            b.append(char(0xE9));
            put32(rel);
        } else if (kind == 2) {
            b.append(char(0x0F));
            b.append(char(0x80 | (rng() % 16)));
            put32(rel);
        } else {
            b.append(char(rng() % 256));
        }
    }
    // May cut the last instruction in the middle of its target.
    b.truncate(size);
    return b;
}

QByteArray randomBytes(int size, quint32 seed)
{
    std::mt19937 rng(seed);
    QByteArray b(size, Qt::Uninitialized);
    for (char &c : b)
        c = char(rng());
    return b;
}

} // namespace

class TestVyBcj2 : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase();
    void realStreams_data();
    void realStreams();
    void handMade_data();
    void handMade();
    void damaged_data();
    void damaged();

private:
    // Filled once by initTestCase and only copied afterwards; it stays empty without 7zz.
    Bcj2Streams m_branchy;
};

void TestVyBcj2::initTestCase()
{
    // Returns rather than skips: a QSKIP in initTestCase would skip the whole class, including
    // handMade, which needs no tool.
    if (!VyTest::haveTool(QStringLiteral("7zz")))
        return;
    QString why;
    QVERIFY2(splitWith7zz(branchy(50000, 7), &m_branchy, &why), qPrintable(why));
}

void TestVyBcj2::realStreams_data()
{
    QTest::addColumn<QByteArray>("input");
    // The test program serves as a sample of real compiled code, so this input differs from build
    // to build.
    QFile self(QCoreApplication::applicationFilePath());
    QVERIFY(self.open(QIODevice::ReadOnly));
    QTest::newRow("this test's own machine code") << self.readAll();
    QTest::newRow("dense branches") << branchy(200000, 1);
    QTest::newRow("random bytes") << randomBytes(65536, 2);
    // The last opcode has no room, or just room, for a target behind it.
    const QByteArray body = branchy(4000, 3);
    QTest::newRow("ends with E8") << body + QByteArray::fromHex("e8");
    QTest::newRow("E8 and 1 byte at the end") << body + QByteArray::fromHex("e810");
    QTest::newRow("E8 and 3 bytes at the end") << body + QByteArray::fromHex("e8100000");
    QTest::newRow("E8 and 4 bytes at the end") << body
            + QByteArray::fromHex("e8100000"
                                  "00");
    QTest::newRow("ends with 0F 85") << body + QByteArray::fromHex("0f85");
    QTest::newRow("no branch opcode at all") << QByteArray(3000, 'x');
}

void TestVyBcj2::realStreams()
{
    if (!VyTest::haveTool(QStringLiteral("7zz")))
        QSKIP("7zz is not installed");
    QFETCH(QByteArray, input);
    Bcj2Streams s;
    QString why;
    QVERIFY2(splitWith7zz(input, &s, &why), qPrintable(why));
    QCOMPARE(s.outSize, qint64(input.size()));
    // The old content shows whether the decoder replaces what the caller's array held.
    QByteArray out("stale");
    QVERIFY(vyBcj2Decode(s.main, s.call, s.jump, s.range, s.outSize, &out));
    QCOMPARE(out.size(), input.size());
    QVERIFY(out == input);
    // Step by step, as a folder's streams arrive: every input in pieces of
    // a few bytes, output into a few bytes of room, each step resumed where
    // the last stopped (within a target, between a bit and its target).
    QVERIFY(decodeInPieces(s, 3, 5) == input);
    // With single bytes, each four-byte target is split across calls on both the input and the
    // output side.
    QVERIFY(decodeInPieces(s, 1, 1) == input);
}

void TestVyBcj2::handMade_data()
{
    QTest::addColumn<QByteArray>("mainStream");
    QTest::addColumn<QByteArray>("callStream");
    QTest::addColumn<QByteArray>("jumpStream");
    QTest::addColumn<QByteArray>("rangeStream");
    QTest::addColumn<qint64>("outSize");
    QTest::addColumn<bool>("ok");
    QTest::addColumn<QByteArray>("expected");

    // A range stream whose first bit (probability one half) decodes as 1.
    const QByteArray one = QByteArray::fromHex("0080000000");
    const QByteArray zero = QByteArray::fromHex("0000000000");
    // The absolute target 0x1000 of an E8 that is the fifth byte becomes
    // relative to the end of the instruction: 0x1000 - 9.
    QTest::newRow("converted call") << QByteArray::fromHex("01020304e8") << QByteArray::fromHex("00001000")
                                    << QByteArray() << one << qint64(9) << true
                                    << QByteArray::fromHex("01020304e8f70f0000");
    // Targets are big-endian in their stream and little-endian in the output: 0x105 - 5 = 0x100
    // comes out as 00 01 00 00.
    QTest::newRow("converted jump") << QByteArray::fromHex("e9") << QByteArray() << QByteArray::fromHex("00000105")
                                    << one << qint64(5) << true << QByteArray::fromHex("e900010000");
    // Jcc takes its target from the jump stream, as E9 does. The instruction is 6 bytes long, so
    // target 6 becomes 0.
    QTest::newRow("converted Jcc") << QByteArray::fromHex("0f84") << QByteArray() << QByteArray::fromHex("00000006")
                                   << one << qint64(6) << true << QByteArray::fromHex("0f8400000000");
    // The four bytes after E8 come from the main stream, and the unused call stream is no error.
    QTest::newRow("bit 0 leaves the opcode alone")
        << QByteArray::fromHex("e8aabbccdd") << QByteArray::fromHex("00001000") << QByteArray() << zero << qint64(5)
        << true << QByteArray::fromHex("e8aabbccdd");
    QTest::newRow("no candidate reads no bit") << QByteArray("plain text") << QByteArray() << QByteArray() << one
                                               << qint64(10) << true << QByteArray("plain text");
    QTest::newRow("nothing to produce") << QByteArray() << QByteArray() << QByteArray() << zero << qint64(0) << true
                                        << QByteArray("");
    // The bit is 1, so a target is due, but there is none to read.
    QTest::newRow("call stream empty") << QByteArray::fromHex("e8") << QByteArray() << QByteArray() << one << qint64(5)
                                       << false << QByteArray();
    // After E8 only 3 of the 4 bytes of output remain, too few for a target.
    QTest::newRow("target overruns the size") << QByteArray::fromHex("e800") << QByteArray::fromHex("00001000")
                                              << QByteArray() << one << qint64(4) << false << QByteArray();
    // The range decoder needs five bytes to start, even when no branch opcode occurs.
    QTest::newRow("range stream of 4 bytes") << QByteArray("abc") << QByteArray() << QByteArray()
                                             << QByteArray::fromHex("00000000") << qint64(3) << false << QByteArray();
    QTest::newRow("range stream not starting with 0")
        << QByteArray("abc") << QByteArray() << QByteArray() << QByteArray::fromHex("0100000000") << qint64(3) << false
        << QByteArray();
    QTest::newRow("negative size") << QByteArray("abc") << QByteArray() << QByteArray() << zero << qint64(-1) << false
                                   << QByteArray();
    QTest::newRow("size beyond what the streams hold")
        << QByteArray("abc") << QByteArray() << QByteArray() << zero << qint64(40) << false << QByteArray();
}

void TestVyBcj2::handMade()
{
    QFETCH(QByteArray, mainStream);
    QFETCH(QByteArray, callStream);
    QFETCH(QByteArray, jumpStream);
    QFETCH(QByteArray, rangeStream);
    QFETCH(qint64, outSize);
    QFETCH(bool, ok);
    QFETCH(QByteArray, expected);
    QByteArray out("stale");
    QCOMPARE(vyBcj2Decode(mainStream, callStream, jumpStream, rangeStream, outSize, &out), ok);
    // Failing rows expect an empty array, so a failure must also clear the old content.
    QCOMPARE(out, expected);
}

void TestVyBcj2::damaged_data()
{
    QTest::addColumn<int>("stream"); // 0 main, 1 call, 2 jump, 3 range
    // A negative cut is a divisor: -2 takes off half of the stream.
    QTest::addColumn<int>("cut"); // bytes taken off the end
    QTest::addColumn<qint64>("extraSize");

    QTest::newRow("main one byte short") << 0 << 1 << qint64(0);
    QTest::newRow("call one byte short") << 1 << 1 << qint64(0);
    QTest::newRow("jump four bytes short") << 2 << 4 << qint64(0);
    QTest::newRow("range one byte short") << 3 << 1 << qint64(0);
    QTest::newRow("range half gone") << 3 << -2 << qint64(0);
    // Leaves all streams whole and asks for one byte more than they encode.
    QTest::newRow("one byte more asked for") << 0 << 0 << qint64(1);
}

void TestVyBcj2::damaged()
{
    if (!VyTest::haveTool(QStringLiteral("7zz")))
        QSKIP("7zz is not installed");
    QFETCH(int, stream);
    QFETCH(int, cut);
    QFETCH(qint64, extraSize);
    // Works on a copy, so that each row starts from undamaged streams.
    Bcj2Streams s = m_branchy;
    // Without this, chopping an empty stream would change nothing and the row would test intact
    // data.
    QVERIFY(!s.call.isEmpty() && !s.jump.isEmpty() && s.range.size() > 10);
    QByteArray *target[] = { &s.main, &s.call, &s.jump, &s.range };
    QByteArray &t = *target[stream];
    t.chop(cut >= 0 ? cut : t.size() / -cut);

    QByteArray out("stale");
    QVERIFY(!vyBcj2Decode(s.main, s.call, s.jump, s.range, s.outSize + extraSize, &out));
    QVERIFY(out.isEmpty());
}

// The guiless main still creates a QCoreApplication, which applicationFilePath() relies on.
QTEST_GUILESS_MAIN(TestVyBcj2)
#include "tst_vybcj2.moc"
