// The PPMd decoders: variant H from 7z archives (7-Zip's and libarchive's
// encoders) and variant I from zip archives (7-Zip's), over orders, model
// sizes and data that fills the model, in input and output pieces down to
// one byte; properties refused, truncation, damage, and the device that zip
// will read such members through.

#include "vy7zztestutil.h"
#include "vytestutil.h"

#include "streams/vycompressiondevice_p.h"
#include "streams/vyppmd_p.h"

#include <QBuffer>
#include <QtTest>

#include <sys/resource.h>

using namespace VyTest;

namespace {

struct Stream
{
    QByteArray packed;
    QVector<unsigned char> properties; // 7z only
    qint64 size = -1;
    VyPpmdFilter::Variant variant = VyPpmdFilter::Zip;
};

std::unique_ptr<VyPpmdFilter> makeFilter(const Stream &s)
{
    auto f = std::make_unique<VyPpmdFilter>(s.variant);
    if (s.variant == VyPpmdFilter::SevenZip) {
        f->setProperties(s.properties);
        f->setUncompressedSize(s.size);
    }
    return f;
}

Decoded decode(const Stream &s, int inChunk = 1 << 30, int outChunk = 1 << 20)
{
    auto f = makeFilter(s);
    if (!f->init(QIODevice::ReadOnly)) {
        Decoded d;
        d.last = VyFilterBase::Error;
        d.error = f->errorString();
        return d;
    }
    return decodePieces(f.get(), s.packed, inChunk, outChunk);
}

// 7zz's PPMd stream of @p content in a zip (variant I) or a 7z (variant H;
// @p bsdtar makes it with libarchive's encoder instead), or an empty stream
// and the reason.
Stream pack(const QByteArray &content, bool zip, const QString &params, QString *why, bool bsdtar = false)
{
    Stream s;
    if (zip) {
        const QByteArray archive
            = packWith7zz(content, QStringLiteral("zip"), { QStringLiteral("-mm=PPMd") + params }, why);
        QVector<ZipMember> members;
        if (!zipMembers(archive, &members) || members.at(0).method != 98) {
            *why += QStringLiteral(" (no PPMd member)");
            return s;
        }
        s.packed = members.at(0).data;
        return s;
    }
    QByteArray archive;
    if (bsdtar) {
        QTemporaryDir dir;
        writeFile(dir.filePath(QStringLiteral("f")), content);
        const RunResult r = run(QStringLiteral("bsdtar"),
            { QStringLiteral("--format"), QStringLiteral("7zip"), QStringLiteral("--options"),
                QStringLiteral("7zip:compression=ppmd"), QStringLiteral("-cf"), QStringLiteral("a.7z"),
                QStringLiteral("f") },
            dir.path());
        *why = QString::fromLocal8Bit(r.err);
        archive = readFile(dir.filePath(QStringLiteral("a.7z")));
    } else {
        archive = packWith7zz(
            content, QStringLiteral("7z"), { QStringLiteral("-m0=PPMd") + params, QStringLiteral("-mhc=off") }, why);
    }
    QVector<SevenZipFolder> folders;
    if (!SevenZipHeader(archive).folders(&folders, why) || folders.at(0).method != QByteArray::fromHex("030401")) {
        *why += QStringLiteral(" (no PPMd folder)");
        return s;
    }
    s.variant = VyPpmdFilter::SevenZip;
    s.packed = folders.at(0).packed;
    const QByteArray props = folders.at(0).properties;
    s.properties = QVector<unsigned char>(props.begin(), props.end());
    s.size = folders.at(0).unpackSize;
    return s;
}

// The properties of a 7z stream: an order and a memory size.
QVector<unsigned char> properties7z(int order, quint32 memory)
{
    return { uchar(order), uchar(memory), uchar(memory >> 8), uchar(memory >> 16), uchar(memory >> 24) };
}

} // namespace

class TestVyPpmd : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase()
    {
        if (!haveTool(QStringLiteral("7zz")))
            QSKIP("7zz (package 7zip) is needed to make the streams");
    }

    void streams_data()
    {
        QTest::addColumn<QByteArray>("content");
        QTest::addColumn<bool>("zip");
        QTest::addColumn<QString>("params");
        QTest::addColumn<bool>("small"); // small enough for byte-at-a-time runs
        const QByteArray text = sampleData(QStringLiteral("text"), 150000, 1);
        const QByteArray random = sampleData(QStringLiteral("random"), 100000, 2);
        // Incompressible enough to keep the model busy, not so much that 7zz stores it in a zip.
        const QByteArray mostlyRandom = random + text.left(60000);
        const QByteArray runs = sampleData(QStringLiteral("runs"), 200000, 3);
        // Far more than a model of 1 MiB (zip) or 64 KiB (7z) holds: the
        // model starts again, or is cut down, many times.
        const QByteArray big = sampleData(QStringLiteral("mixed"), 1000000, 4);
        const struct
        {
            const char *name;
            QByteArray content;
            bool zip;
            const char *params;
            bool small;
        } rows[] = {
            { "zip, text, order 2", text, true, ":o=2:mem=1m", true },
            { "zip, text, order 6", text, true, ":o=6:mem=16m", true },
            { "zip, text, order 16", text, true, ":o=16:mem=8m", true },
            { "zip, random", mostlyRandom, true, ":o=8:mem=2m", true },
            { "zip, runs", runs, true, ":o=4:mem=1m", true },
            { "zip, restarts", big, true, ":o=8:mem=1m", false },
            { "zip, cut off", big, true, ":o=16:mem=1m:a=1", false },
            { "7z, one byte", "x", false, ":o=6:mem=16m", true },
            { "7z, text, order 2", text, false, ":o=2:mem=1m", true },
            { "7z, text, order 6", text, false, ":o=6:mem=16m", true },
            { "7z, text, order 32", text, false, ":o=32:mem=32m", true },
            { "7z, random", random, false, ":o=32:mem=4m", true },
            { "7z, runs", runs, false, ":o=8:mem=1m", true },
            { "7z, restarts", big, false, ":o=32:mem=64k", false },
        };
        for (const auto &r : rows)
            QTest::newRow(r.name) << r.content << r.zip << QString::fromLatin1(r.params) << r.small;
    }

    // 7-Zip's streams decode to what 7zz extracts, whatever the pieces the
    // input and output come in.
    void streams()
    {
        QFETCH(QByteArray, content);
        QFETCH(bool, zip);
        QFETCH(QString, params);
        QFETCH(bool, small);
        QString why;
        const Stream s = pack(content, zip, params, &why);
        QVERIFY2(!s.packed.isEmpty(), qPrintable(why));
        QCOMPARE(s.size, zip ? qint64(-1) : qint64(content.size()));

        const QVector<QPair<int, int>> pieces = small
            ? QVector<QPair<int, int>> { { 1 << 30, 1 << 20 }, { 1, 1 }, { 1, 65536 }, { 7, 3 }, { 8192, 8192 } }
            : QVector<QPair<int, int>> { { 1 << 30, 1 << 20 }, { 8192, 8192 }, { 333, 100003 } };
        for (const auto &p : pieces) {
            const Decoded d = decode(s, p.first, p.second);
            QVERIFY2(d.last == VyFilterBase::End, qPrintable(d.error));
            QVERIFY2(d.out == content, qPrintable(QStringLiteral("pieces %1 in, %2 out").arg(p.first).arg(p.second)));
            QCOMPARE(d.inLeft, 0);
        }
    }

    // libarchive writes 7z's variant too, with an encoder of its own.
    void libarchiveStream()
    {
        if (!haveTool(QStringLiteral("bsdtar")))
            QSKIP("bsdtar (package libarchive-tools) is needed");
        const QByteArray content = sampleData(QStringLiteral("mixed"), 400000, 5);
        QString why;
        const Stream s = pack(content, false, QString(), &why, true);
        QVERIFY2(!s.packed.isEmpty(), qPrintable(why));
        const Decoded d = decode(s, 4096, 4096);
        QVERIFY2(d.last == VyFilterBase::End, qPrintable(d.error));
        QVERIFY(d.out == content);
    }

    // A 7z stream of nothing is the coder's flush alone: five zero bytes.
    void emptyStream()
    {
        Stream s;
        s.variant = VyPpmdFilter::SevenZip;
        s.properties = properties7z(6, 1 << 20);
        s.size = 0;
        s.packed = QByteArray(5, '\0');
        for (int piece : { 1 << 30, 1 }) {
            const Decoded d = decode(s, piece, 1);
            QCOMPARE(d.last, VyFilterBase::End);
            QVERIFY(d.out.isEmpty());
        }
        s.packed[4] = '\x01';
        QCOMPARE(decode(s).last, VyFilterBase::Error);
    }

    void refusedParameters_data()
    {
        QTest::addColumn<int>("order");
        QTest::addColumn<quint32>("memory");
        QTest::addColumn<int>("propertyBytes");
        QTest::newRow("order 1") << 1 << quint32(1 << 20) << 5;
        QTest::newRow("order 65") << 65 << quint32(1 << 20) << 5;
        QTest::newRow("memory below 2 KiB") << 6 << quint32(2047) << 5;
        QTest::newRow("memory over the cap") << 6 << quint32(0xFFFFFFDB) << 5;
        QTest::newRow("four property bytes") << 6 << quint32(1 << 20) << 4;
    }

    // 7z properties outside what a model can be fail init with the reason;
    // memory above the cap is never asked for.
    void refusedParameters()
    {
        QFETCH(int, order);
        QFETCH(quint32, memory);
        QFETCH(int, propertyBytes);
        VyPpmdFilter f(VyPpmdFilter::SevenZip);
        f.setProperties(properties7z(order, memory).mid(0, propertyBytes));
        f.setUncompressedSize(10);
        QVERIFY(!f.init(QIODevice::ReadOnly));
        QVERIFY(!f.errorString().isEmpty());
    }

    // Zip's parameter header: order 1, and the restore methods 2 ("freeze",
    // which 7-Zip does not decode either) and 3 are refused.
    void refusedZipHeaders_data()
    {
        QTest::addColumn<QByteArray>("header");
        QTest::addColumn<QString>("reason");
        QTest::newRow("order 1") << QByteArray::fromHex("3000") << "PPMd order 1 out of range";
        QTest::newRow("freeze") << QByteArray::fromHex("3520") << "PPMd restore method 2 (freeze) is not supported";
        QTest::newRow("method 3") << QByteArray::fromHex("3530") << "unknown PPMd restore method 3";
    }

    void refusedZipHeaders()
    {
        QFETCH(QByteArray, header);
        QFETCH(QString, reason);
        Stream s;
        s.packed = header + QByteArray(16, '\0');
        const Decoded d = decode(s, 1, 1);
        QCOMPARE(d.last, VyFilterBase::Error);
        QCOMPARE(d.error, reason);
    }

    // Memory that cannot be had is an error, not an exception.
    void allocationFailure()
    {
#if defined(__SANITIZE_ADDRESS__)
        QSKIP("AddressSanitizer reserves address space beyond any limit");
#else
        rlimit old {};
        QVERIFY(getrlimit(RLIMIT_AS, &old) == 0);
        rlimit tight = old;
        tight.rlim_cur = rlim_t(1) << 30;
        QVERIFY(setrlimit(RLIMIT_AS, &tight) == 0);
        VyPpmdFilter f(VyPpmdFilter::SevenZip);
        f.setProperties(properties7z(6, VyPpmdFilter::MaxModelMemory));
        const bool started = f.init(QIODevice::ReadOnly);
        setrlimit(RLIMIT_AS, &old);
        QVERIFY(!started);
        QCOMPARE(f.errorString(), QStringLiteral("cannot allocate 2147483648 bytes for the PPMd model"));
#endif
    }

    // A stream cut short gives a prefix of its bytes and never its end; a
    // damaged one fails (the coder of a stream whose bytes changed does not
    // end where the encoder flushed it, if nothing fails before).
    void truncatedAndDamaged_data()
    {
        QTest::addColumn<bool>("zip");
        QTest::newRow("zip") << true;
        QTest::newRow("7z") << false;
    }

    void truncatedAndDamaged()
    {
        QFETCH(bool, zip);
        const QByteArray content = sampleData(QStringLiteral("mixed"), 300000, 6);
        QString why;
        const Stream s = pack(content, zip, QStringLiteral(":o=6:mem=4m"), &why);
        QVERIFY2(!s.packed.isEmpty(), qPrintable(why));
        for (int cut : { 0, 1, 3, 6, int(s.packed.size() / 2), int(s.packed.size() - 1) }) {
            Stream t = s;
            t.packed.truncate(cut);
            const Decoded d = decode(t, 4096, 4096);
            QCOMPARE(d.last, VyFilterBase::Ok);
            QVERIFY(content.startsWith(d.out));
        }
        for (int at : { 7, int(s.packed.size() / 3), int(s.packed.size() - 2) }) {
            Stream t = s;
            t.packed[at] = char(t.packed.at(at) ^ 0x10);
            QCOMPARE(decode(t, 4096, 4096).last, VyFilterBase::Error);
        }
    }

    // The device zip will read members through.
    void throughTheDevice()
    {
        const QByteArray content = sampleData(QStringLiteral("text"), 100000, 7);
        QString why;
        const Stream s = pack(content, true, QStringLiteral(":o=6:mem=4m"), &why);
        QVERIFY2(!s.packed.isEmpty(), qPrintable(why));

        QBuffer whole;
        whole.setData(s.packed);
        std::unique_ptr<VyCompressionDevice> dev(
            VyCompressionDevicePrivate::create(&whole, false, new VyPpmdFilter(VyPpmdFilter::Zip)));
        QVERIFY(dev->open(QIODevice::ReadOnly));
        QByteArray got;
        char c;
        while (dev->getChar(&c))
            got.append(c);
        QVERIFY(got == content);
        QVERIFY(dev->atEnd());
        // Reading again from the start decodes the stream again.
        QVERIFY(dev->seek(0));
        QVERIFY(dev->readAll() == content);
        dev->close();

        auto *cut = new QBuffer;
        cut->setData(s.packed.left(s.packed.size() / 2));
        dev.reset(VyCompressionDevicePrivate::create(cut, true, new VyPpmdFilter(VyPpmdFilter::Zip)));
        QVERIFY(dev->open(QIODevice::ReadOnly));
        QVERIFY(content.startsWith(dev->readAll()));
        QCOMPARE(dev->read(&c, 1), qint64(-1));
        QCOMPARE(dev->errorString(), QStringLiteral("Unexpected end of compressed data"));

        QBuffer sink;
        dev.reset(VyCompressionDevicePrivate::create(&sink, false, new VyPpmdFilter(VyPpmdFilter::Zip)));
        QVERIFY(!dev->open(QIODevice::WriteOnly));
    }
};

QTEST_GUILESS_MAIN(TestVyPpmd)
#include "tst_vyppmd.moc"
