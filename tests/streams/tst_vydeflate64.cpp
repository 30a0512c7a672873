// The Deflate64 decoder: streams 7-Zip writes into zip and 7z archives, in
// input and output pieces down to one byte; hand-made streams for what
// 7-Zip never writes (the longest lengths, the farthest distances) and for
// damage; zlib's deflate through the same decoder's deflate reading.

#include "vy7zztestutil.h"
#include "vytestutil.h"

#include "streams/vycompressiondevice_p.h"
#include "streams/vydeflate64_p.h"

#include <QBuffer>
#include <QtTest>

#include <zlib.h>

using namespace VyTest;

namespace {

// Deflate's bits, least significant first; Huffman codes go in from their
// first bit.
class BitWriter
{
public:
    void bits(uint32_t value, int n)
    {
        for (int i = 0; i < n; ++i)
            bit((value >> i) & 1);
    }
    void code(uint32_t code, int len)
    {
        for (int i = len - 1; i >= 0; --i)
            bit((code >> i) & 1);
    }
    // The fixed code of a literal/length symbol.
    void fixedSymbol(int sym)
    {
        if (sym < 144)
            code(0x30 + uint32_t(sym), 8);
        else if (sym < 256)
            code(0x190 + uint32_t(sym - 144), 9);
        else if (sym < 280)
            code(uint32_t(sym - 256), 7);
        else
            code(0xc0 + uint32_t(sym - 280), 8);
    }
    void align()
    {
        while (m_count != 0)
            bit(0);
    }
    void byte(char c) { bits(uchar(c), 8); }
    QByteArray bytes()
    {
        align();
        return m_out;
    }

private:
    void bit(uint32_t b)
    {
        m_acc |= b << m_count;
        if (++m_count == 8) {
            m_out.append(char(m_acc));
            m_acc = 0;
            m_count = 0;
        }
    }
    QByteArray m_out;
    uint32_t m_acc = 0;
    int m_count = 0;
};

void storedBlock(BitWriter &w, const QByteArray &data, bool final)
{
    w.bits(final ? 1 : 0, 1);
    w.bits(0, 2);
    w.align();
    w.bits(uint32_t(data.size()), 16);
    w.bits(~uint32_t(data.size()) & 0xffff, 16);
    for (char c : data)
        w.byte(c);
}

Decoded decode(const QByteArray &stream, int inChunk = 1 << 30, int outChunk = 1 << 20,
    VyDeflate64Filter::Format format = VyDeflate64Filter::Deflate64)
{
    VyDeflate64Filter f(format);
    if (!f.init(QIODevice::ReadOnly))
        return Decoded();
    return decodePieces(&f, stream, inChunk, outChunk);
}

// The member data of @p content packed by 7zz into a zip with Deflate64.
QByteArray zipDeflate64(const QByteArray &content)
{
    QString why;
    const QByteArray zip = packWith7zz(content, QStringLiteral("zip"), { QStringLiteral("-mm=Deflate64") }, &why);
    QVector<ZipMember> members;
    if (!zipMembers(zip, &members) || members.at(0).method != 9) {
        qWarning() << "no Deflate64 member:" << why;
        return QByteArray();
    }
    return members.at(0).data;
}

QByteArray zlibRaw(const QByteArray &data, int level, int strategy)
{
    z_stream z {};
    if (deflateInit2(&z, level, Z_DEFLATED, -15, 8, strategy) != Z_OK)
        return QByteArray();
    QByteArray out(int(deflateBound(&z, uLong(data.size()))), '\0');
    z.next_in = reinterpret_cast<Bytef *>(const_cast<char *>(data.constData()));
    z.avail_in = uInt(data.size());
    z.next_out = reinterpret_cast<Bytef *>(out.data());
    z.avail_out = uInt(out.size());
    const int r = deflate(&z, Z_FINISH);
    out.truncate(int(z.total_out));
    deflateEnd(&z);
    return r == Z_STREAM_END ? out : QByteArray();
}

} // namespace

class TestVyDeflate64 : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase()
    {
        if (!haveTool(QStringLiteral("7zz")))
            QSKIP("7zz (package 7zip) is needed to make the streams");
    }

    void sevenZipStreams_data()
    {
        QTest::addColumn<QByteArray>("content");
        QTest::addColumn<bool>("small"); // small enough for byte-at-a-time runs
        QTest::addColumn<bool>("zip"); // or 7z, which keeps the coder for data it cannot shrink
        QTest::newRow("one byte") << QByteArray("x") << true << false;
        QTest::newRow("text") << sampleData(QStringLiteral("text"), 200000) << true << true;
        QTest::newRow("random") << sampleData(QStringLiteral("random"), 150000, 7) << true << false;
        QTest::newRow("runs") << sampleData(QStringLiteral("runs"), 300000, 3) << true << true;
        // Repeats 40 000 and 60 000 bytes back: distance codes 30 and 31.
        const QByteArray far = sampleData(QStringLiteral("random"), 40000, 11);
        const QByteArray farther = sampleData(QStringLiteral("random"), 60000, 12);
        QTest::newRow("far repeats") << far + far + farther + farther << true << true;
        QTest::newRow("mixed, many blocks") << sampleData(QStringLiteral("mixed"), 3000000, 5) << false << true;
    }

    // 7-Zip's Deflate64 in a zip member (method 9) or a 7z folder (coder
    // 04 01 09), decoded in pieces of every size, against what 7zz extracts.
    void sevenZipStreams()
    {
        QFETCH(QByteArray, content);
        QFETCH(bool, small);
        QFETCH(bool, zip);
        const QString suffix = zip ? QStringLiteral("zip") : QStringLiteral("7z");
        QString why;
        const QStringList args = zip ? QStringList { QStringLiteral("-mm=Deflate64") }
                                     : QStringList { QStringLiteral("-m0=Deflate64"), QStringLiteral("-mhc=off") };
        const QByteArray archive = packWith7zz(content, suffix, args, &why);
        QVERIFY2(!archive.isEmpty(), qPrintable(why));
        bool ok = false;
        QVERIFY(extractWith7zz(archive, suffix, &ok) == content && ok);
        QByteArray stream;
        if (zip) {
            QVector<ZipMember> members;
            QVERIFY(zipMembers(archive, &members));
            QCOMPARE(members.at(0).method, 9);
            stream = members.at(0).data;
        } else {
            QVector<SevenZipFolder> folders;
            QVERIFY2(SevenZipHeader(archive).folders(&folders, &why), qPrintable(why));
            QCOMPARE(folders.at(0).method, QByteArray::fromHex("040109"));
            QCOMPARE(folders.at(0).unpackSize, qint64(content.size()));
            stream = folders.at(0).packed;
        }

        const QVector<QPair<int, int>> pieces = small
            ? QVector<QPair<int, int>> { { 1 << 30, 1 << 20 }, { 1, 1 }, { 1, 65536 }, { 5, 3 }, { 8192, 65536 } }
            : QVector<QPair<int, int>> { { 1 << 30, 1 << 20 }, { 8192, 8192 }, { 16, 100003 }, { 65536, 7 } };
        for (const auto &p : pieces) {
            const Decoded d = decode(stream, p.first, p.second);
            QCOMPARE(d.last, VyFilterBase::End);
            QVERIFY2(d.out == content, qPrintable(QStringLiteral("pieces %1 in, %2 out").arg(p.first).arg(p.second)));
            QCOMPARE(d.inLeft, 0);
        }
    }

    // What 7-Zip's encoder never writes: lengths past 258 (code 285 with 16
    // extra bits), the full 64 KiB distance, and an empty final block.
    void handMadeStreams()
    {
        BitWriter empty;
        empty.bits(1, 1);
        empty.bits(1, 2);
        empty.fixedSymbol(256);
        Decoded d = decode(empty.bytes());
        QCOMPARE(d.last, VyFilterBase::End);
        QVERIFY(d.out.isEmpty());

        BitWriter longest;
        longest.bits(1, 1);
        longest.bits(1, 2);
        longest.fixedSymbol('a');
        longest.fixedSymbol(285);
        longest.bits(65535, 16); // 3 + 65535
        longest.code(0, 5); // distance 1
        longest.fixedSymbol(285);
        longest.bits(0, 16); // 3
        longest.code(0, 5);
        longest.fixedSymbol(256);
        const QByteArray longStream = longest.bytes();
        for (int piece : { 1 << 30, 1 }) {
            d = decode(longStream, piece, piece == 1 ? 4096 : 1 << 20);
            QCOMPARE(d.last, VyFilterBase::End);
            QVERIFY(d.out == QByteArray(1 + 65538 + 3, 'a'));
        }

        // 65 536 stored bytes, then 10 bytes copied from 65 536 back
        // (code 31, base 49 153, 16 383 in its 14 extra bits).
        const QByteArray history = sampleData(QStringLiteral("random"), 65536, 21);
        BitWriter farthest;
        storedBlock(farthest, history.left(65535), false);
        storedBlock(farthest, history.right(1), false);
        farthest.bits(1, 1);
        farthest.bits(1, 2);
        farthest.fixedSymbol(264); // length 10
        farthest.code(31, 5);
        farthest.bits(16383, 14);
        farthest.fixedSymbol(256);
        d = decode(farthest.bytes(), 4096, 1000);
        QCOMPARE(d.last, VyFilterBase::End);
        QVERIFY(d.out == history + history.left(10));
    }

    void damagedStreams_data()
    {
        QTest::addColumn<QByteArray>("stream");
        QTest::addColumn<QString>("reason");
        BitWriter type3;
        type3.bits(1, 1);
        type3.bits(3, 2);
        QTest::newRow("block type 3") << type3.bytes() << "invalid block type";
        BitWriter lengths;
        lengths.bits(1, 3);
        lengths.align();
        lengths.bits(5, 16);
        lengths.bits(5, 16);
        QTest::newRow("stored lengths disagree") << lengths.bytes() << "invalid stored block lengths";
        BitWriter reserved;
        reserved.bits(1, 1);
        reserved.bits(1, 2);
        reserved.fixedSymbol('a');
        reserved.fixedSymbol(286);
        QTest::newRow("length code 286") << reserved.bytes() << "invalid literal/length code";
        BitWriter tooFar;
        tooFar.bits(1, 1);
        tooFar.bits(1, 2);
        tooFar.fixedSymbol('a');
        tooFar.fixedSymbol(257);
        tooFar.code(1, 5); // distance 2, one byte written
        QTest::newRow("distance past the start") << tooFar.bytes() << "invalid distance too far back";
        BitWriter over;
        over.bits(1, 1);
        over.bits(2, 2);
        over.bits(0, 5);
        over.bits(0, 5);
        over.bits(15, 4);
        for (int i = 0; i < 19; ++i)
            over.bits(1, 3); // nineteen codes of one bit
        QTest::newRow("oversubscribed code") << over.bytes() << "invalid code lengths set";
    }

    // Damage the format lets a decoder see is an error, with the reason.
    void damagedStreams()
    {
        QFETCH(QByteArray, stream);
        QFETCH(QString, reason);
        for (int piece : { 1 << 30, 1 }) {
            const Decoded d = decode(stream + QByteArray(16, '\0'), piece, 1);
            QCOMPARE(d.last, VyFilterBase::Error);
            QCOMPARE(d.error, reason);
        }
    }

    // A stream cut short is no error by itself (more input may come); it
    // gives a prefix of its bytes and never reaches its end.
    void truncatedStreams()
    {
        const QByteArray content = sampleData(QStringLiteral("mixed"), 500000, 4);
        const QByteArray stream = zipDeflate64(content);
        QVERIFY(!stream.isEmpty());
        for (int cut : { 0, 1, 2, int(stream.size() / 3), int(stream.size() - 1) }) {
            const Decoded d = decode(stream.left(cut), 4096, 4096);
            QCOMPARE(d.last, VyFilterBase::Ok);
            QVERIFY(d.out.size() < content.size());
            QVERIFY(content.startsWith(d.out));
        }
    }

    // zlib's own deflate, read by the deflate rules of the same decoder:
    // every block type and code shape zlib writes.
    void zlibStreams_data()
    {
        QTest::addColumn<int>("level");
        QTest::addColumn<int>("strategy");
        QTest::newRow("stored") << 0 << int(Z_DEFAULT_STRATEGY);
        QTest::newRow("level 1") << 1 << int(Z_DEFAULT_STRATEGY);
        QTest::newRow("level 6") << 6 << int(Z_DEFAULT_STRATEGY);
        QTest::newRow("level 9") << 9 << int(Z_DEFAULT_STRATEGY);
        QTest::newRow("fixed codes") << 6 << int(Z_FIXED);
        QTest::newRow("Huffman only") << 6 << int(Z_HUFFMAN_ONLY);
        QTest::newRow("runs") << 6 << int(Z_RLE);
    }

    void zlibStreams()
    {
        QFETCH(int, level);
        QFETCH(int, strategy);
        const QByteArray content = sampleData(QStringLiteral("mixed"), 600000, 8);
        const QByteArray stream = zlibRaw(content, level, strategy);
        QVERIFY(!stream.isEmpty());
        for (int piece : { 1 << 30, 3 }) {
            const Decoded d = decode(stream, piece, 65536, VyDeflate64Filter::Deflate);
            QCOMPARE(d.last, VyFilterBase::End);
            QVERIFY(d.out == content);
        }
    }

    // The device zip will read members through: the filter over the
    // member's bytes, truncation and damage surfacing as read errors.
    void throughTheDevice()
    {
        const QByteArray content = sampleData(QStringLiteral("text"), 100000, 6);
        const QByteArray stream = zipDeflate64(content);
        QVERIFY(!stream.isEmpty());

        QBuffer whole;
        whole.setData(stream);
        std::unique_ptr<VyCompressionDevice> dev(
            VyCompressionDevicePrivate::create(&whole, false, new VyDeflate64Filter));
        QCOMPARE(dev->compressionType(), VyCompressionDevice::None);
        QVERIFY(dev->open(QIODevice::ReadOnly));
        QByteArray got;
        char c;
        while (dev->getChar(&c))
            got.append(c);
        QVERIFY(got == content);
        QVERIFY(dev->atEnd());
        dev->close();

        auto *cut = new QBuffer;
        cut->setData(stream.left(stream.size() / 2));
        dev.reset(VyCompressionDevicePrivate::create(cut, true, new VyDeflate64Filter));
        QVERIFY(dev->open(QIODevice::ReadOnly));
        const QByteArray part = dev->readAll();
        QVERIFY(content.startsWith(part));
        QCOMPARE(dev->read(&c, 1), qint64(-1));
        QCOMPARE(dev->errorString(), QStringLiteral("Unexpected end of compressed data"));

        QBuffer bad;
        bad.setData(QByteArray("\x07", 1));
        dev.reset(VyCompressionDevicePrivate::create(&bad, false, new VyDeflate64Filter));
        QVERIFY(dev->open(QIODevice::ReadOnly));
        QCOMPARE(dev->read(&c, 1), qint64(-1));
        QCOMPARE(dev->errorString(), QStringLiteral("invalid block type"));

        // Decoding only: a device for writing does not open.
        QBuffer sink;
        dev.reset(VyCompressionDevicePrivate::create(&sink, false, new VyDeflate64Filter));
        QVERIFY(!dev->open(QIODevice::WriteOnly));
    }
};

QTEST_GUILESS_MAIN(TestVyDeflate64)
#include "tst_vydeflate64.moc"
