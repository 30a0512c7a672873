// VyCompressionDevice as applications use it beside reading and writing:
// compression levels, progress and cancel, and the reasons of failures.
#include "vycompressiondevice.h"
#include "vytestutil.h"

#include <QBuffer>
#include <QRandomGenerator>
#include <QTemporaryDir>
#include <QtTest>

namespace {

// Text that compresses, but differently at different levels.
QByteArray sample()
{
    QByteArray text;
    // The fixed seed makes each call return the same bytes, so separately compressed copies can be
    // compared.
    QRandomGenerator rng(7);
    const char *words[] = { "archive", "stream", "level", "block", "member", "header", "device", "tree" };
    while (text.size() < 512 * 1024) {
        text += words[rng.bounded(8)];
        text += rng.bounded(10) == 0 ? '\n' : ' ';
        if (rng.bounded(50) == 0)
            text += QByteArray::number(rng.generate());
    }
    return text;
}

// Level -1 leaves the choice to the device. A failed open or a short write gives an empty array,
// which callers must check for, as levels() does.
QByteArray compress(const QByteArray &data, VyCompressionDevice::CompressionType type, int level, int threads = 1)
{
    // Declared before the device, so it is destroyed after the device that writes into it.
    QBuffer out;
    VyCompressionDevice dev(&out, false, type);
    dev.setCompressionLevel(level);
    dev.setThreadCount(threads);
    if (!dev.open(QIODevice::WriteOnly) || dev.write(data) != data.size())
        return QByteArray();
    // Closing writes out what the encoder still holds, so the buffer may only be taken after it.
    dev.close();
    return out.data();
}

// A failed open gives an empty array and a read error leaves only what was decoded before it, so
// callers compare the result with the original data.
QByteArray decompress(const QByteArray &data, VyCompressionDevice::CompressionType type)
{
    QBuffer in;
    in.setData(data);
    VyCompressionDevice dev(&in, false, type);
    return dev.open(QIODevice::ReadOnly) ? dev.readAll() : QByteArray();
}

} // namespace

class TestVyCompressionDeviceApi : public QObject
{
    Q_OBJECT

private slots:
    void levels_data();
    void levels();
    void readingProgress();
    void cancelReading();
    void writingProgressAndCancel();
    void reasons();

private:
    // Used by reasons() only, as a folder known to hold none of the paths it asks for.
    QTemporaryDir m_tmp;
};

void TestVyCompressionDeviceApi::levels_data()
{
    QTest::addColumn<int>("type");
    QTest::addColumn<int>("low");
    QTest::addColumn<int>("high");
    QTest::addColumn<QString>("tool"); // the codec's own tool decodes what was written, from stdin
    QTest::newRow("gzip") << int(VyCompressionDevice::GZip) << 1 << 9 << "gzip -dc";
    QTest::newRow("bzip2") << int(VyCompressionDevice::BZip2) << 1 << 9 << "bzip2 -dc";
    QTest::newRow("xz") << int(VyCompressionDevice::Xz) << 0 << 9 << "xz -dc";
    QTest::newRow("zstd") << int(VyCompressionDevice::Zstd) << 1 << 19 << "zstd -qdc";
}

// Runs once per row of levels_data(). The same text is packed at the low, high and default level,
// then compared by size, by bytes and by decoding.
void TestVyCompressionDeviceApi::levels()
{
    QFETCH(int, type);
    QFETCH(int, low);
    QFETCH(int, high);
    QFETCH(QString, tool);
    const auto t = VyCompressionDevice::CompressionType(type);
    const QByteArray data = sample();
    const QByteArray fast = compress(data, t, low);
    const QByteArray small = compress(data, t, high);
    const QByteArray byDefault = compress(data, t, -1);
    QVERIFY(!fast.isEmpty() && !small.isEmpty() && !byDefault.isEmpty());
    QVERIFY2(small.size() < fast.size(), qPrintable(QStringLiteral("%1 %2").arg(small.size()).arg(fast.size())));
    // The default is what a device without a level writes, byte for byte.
    QBuffer plain;
    {
        // There is no explicit close here: the end of the scope destroys the device, and that has
        // to finish the stream before plain is compared below.
        VyCompressionDevice dev(&plain, false, t);
        QCOMPARE(dev.compressionLevel(), -1);
        QVERIFY(dev.open(QIODevice::WriteOnly));
        QCOMPARE(dev.write(data), qint64(data.size()));
    }
    // (A gzip header carries the time it was written.)
    const int stamp = t == VyCompressionDevice::GZip ? 8 : 0;
    // In a gzip header the time fills bytes 4 to 7, so comparing from byte 8 skips it; the other
    // formats are compared from byte 0.
    QCOMPARE(byDefault.mid(stamp), plain.data().mid(stamp));
    // Out-of-range levels take the nearest end.
    QCOMPARE(compress(data, t, 1000).mid(stamp), compress(data, t, t == VyCompressionDevice::Zstd ? 22 : 9).mid(stamp));
    for (const QByteArray &packed : { fast, small }) {
        QCOMPARE(decompress(packed, t), data);
        // The first word of the command is the program, "gzip" from "gzip -dc". Without it, only
        // the device's own round trip is checked.
        if (VyTest::haveTool(tool.section(QLatin1Char(' '), 0, 0))) {
            const VyTest::RunResult r
                = VyTest::run(QStringLiteral("/bin/sh"), { QStringLiteral("-c"), tool }, QString(), packed);
            QCOMPARE(r.exitCode, 0);
            QVERIFY(r.out == data);
        }
    }
    // The threaded encoders take the level too.
    if (t != VyCompressionDevice::Xz) {
        const QByteArray threaded = compress(data, t, low, 4);
        QCOMPARE(decompress(threaded, t), data);
        QVERIFY(threaded.size() > small.size());
    }
}

void TestVyCompressionDeviceApi::readingProgress()
{
    const QByteArray data = sample();
    QBuffer in;
    // Progress in reading counts compressed bytes, so the sizes below are compared with this
    // buffer and not with the text.
    in.setData(compress(data, VyCompressionDevice::GZip, 6));
    VyCompressionDevice dev(&in, false, VyCompressionDevice::GZip);
    QList<VypackProgress> seen;
    dev.setProgressHandler([&](const VypackProgress &p) {
        seen << p;
        return true;
    });
    QVERIFY(dev.open(QIODevice::ReadOnly));
    QCOMPARE(dev.readAll(), data);
    QVERIFY(seen.size() >= int(in.size() / (64 * 1024)));
    qint64 last = 0;
    for (const VypackProgress &p : seen) {
        QCOMPARE(p.total, in.size());
        // A report may repeat the last position but may not go back or pass the total.
        QVERIFY(p.done >= last && p.done <= p.total);
        // A step may exceed 64 KiB by up to 8192 bytes, 73 728 in all.
        QVERIFY(p.done - last <= 64 * 1024 + 8192);
        last = p.done;
    }
    // No report at the very end is required; the last may fall short of it by one such step.
    QVERIFY(in.size() - last <= 64 * 1024 + 8192);
}

void TestVyCompressionDeviceApi::cancelReading()
{
    // Random bytes: the stream is as long as the data, so there is a middle to stop in.
    QByteArray data(512 * 1024, Qt::Uninitialized);
    // fillRange() counts 32-bit words, not bytes: 524 288 / 4 = 131 072.
    QRandomGenerator(3).fillRange(reinterpret_cast<quint32 *>(data.data()), data.size() / 4);
    QBuffer in;
    in.setData(compress(data, VyCompressionDevice::Zstd, 3));
    VyCompressionDevice dev(&in, false, VyCompressionDevice::Zstd);
    // Returning false cancels, here at the first report of 102 400 compressed bytes or more.
    dev.setProgressHandler([](const VypackProgress &p) { return p.done < 100 * 1024; });
    QVERIFY(dev.open(QIODevice::ReadOnly));
    QByteArray got;
    char buf[16384];
    qint64 n;
    // Small reads keep what was delivered before the cancel. The loop ends on 0 as well as -1, so
    // the check after it tells a clean end from a failure.
    while ((n = dev.read(buf, sizeof buf)) > 0)
        got.append(buf, int(n));
    QCOMPARE(n, qint64(-1));
    QVERIFY(got.size() < data.size());
    QVERIFY(data.startsWith(got));
    QCOMPARE(dev.vypackError(), VypackError::Cancelled);
    QCOMPARE(dev.error(), QFileDevice::ReadError);
    QVERIFY(!dev.errorString().isEmpty());
    // The cancel sticks: a later read fails too.
    QCOMPARE(dev.read(buf, sizeof buf), qint64(-1));
}

void TestVyCompressionDeviceApi::writingProgressAndCancel()
{
    const QByteArray data = sample();
    {
        QBuffer out;
        VyCompressionDevice dev(&out, false, VyCompressionDevice::BZip2);
        qint64 last = 0;
        int calls = 0;
        dev.setProgressHandler([&](const VypackProgress &p) {
            ++calls;
            // The total is -1 because the final size is unknown while writing. A report that
            // breaks the rule returns false, which cancels the write and so fails the size
            // comparison below.
            const bool steady = p.total == -1 && p.done > last && p.done - last <= 64 * 1024;
            last = p.done;
            return steady;
        });
        QVERIFY(dev.open(QIODevice::WriteOnly));
        // One write of 2 MiB is heard of in 64 KiB steps.
        QCOMPARE(dev.write(data), qint64(data.size()));
        dev.close();
        // Here done counts uncompressed bytes, and a remainder shorter than one step may go
        // unreported.
        QVERIFY(data.size() - last < 64 * 1024);
        QVERIFY(calls >= data.size() / (64 * 1024));
        QCOMPARE(decompress(out.data(), VyCompressionDevice::BZip2), data);
    }
    QBuffer out;
    VyCompressionDevice dev(&out, false, VyCompressionDevice::GZip);
    // With reports every 64 KiB, 256 KiB passes and 320 KiB stops the write.
    dev.setProgressHandler([](const VypackProgress &p) { return p.done < 300 * 1024; });
    QVERIFY(dev.open(QIODevice::WriteOnly));
    const qint64 written = dev.write(data);
    // The cancelled write returns the part it took; only the next write returns -1.
    QVERIFY(written > 0 && written < data.size());
    QCOMPARE(dev.vypackError(), VypackError::Cancelled);
    QCOMPARE(dev.write(data), qint64(-1));
    dev.close();
    // The stream is left unfinished: no reader takes it for whole.
    QBuffer in;
    in.setData(out.data());
    VyCompressionDevice check(&in, false, VyCompressionDevice::GZip);
    QVERIFY(check.open(QIODevice::ReadOnly));
    check.readAll();
    QCOMPARE(check.vypackError(), VypackError::Truncated);
}

void TestVyCompressionDeviceApi::reasons()
{
    QVERIFY(m_tmp.isValid());
    VyCompressionDevice missing(m_tmp.filePath(QStringLiteral("missing.gz")));
    QVERIFY(!missing.open(QIODevice::ReadOnly));
    QCOMPARE(missing.vypackError(), VypackError::NotFound);
    VyCompressionDevice noFolder(m_tmp.filePath(QStringLiteral("no/such/folder.gz")));
    QVERIFY(!noFolder.open(QIODevice::WriteOnly));
    QCOMPARE(noFolder.vypackError(), VypackError::NotFound);

    QByteArray packed = compress(sample(), VyCompressionDevice::Xz, 1);
    QByteArray damaged = packed;
    // Inverting all bits is sure to change the byte, and the length stays the same, so the fault
    // is damage and not truncation.
    damaged[damaged.size() / 2] = char(~damaged[damaged.size() / 2]);
    QBuffer bad;
    bad.setData(damaged);
    VyCompressionDevice corrupt(&bad, false, VyCompressionDevice::Xz);
    QVERIFY(corrupt.open(QIODevice::ReadOnly));
    // Opening does not reveal the damage; the reason is set only once reading reaches it.
    QCOMPARE(corrupt.vypackError(), VypackError::NoError);
    corrupt.readAll();
    QCOMPARE(corrupt.vypackError(), VypackError::Corrupt);

    QBuffer cut;
    // The bytes that remain are all correct, so the missing rest must be reported as Truncated,
    // not Corrupt.
    cut.setData(packed.left(packed.size() / 2));
    VyCompressionDevice truncated(&cut, false, VyCompressionDevice::Xz);
    QVERIFY(truncated.open(QIODevice::ReadOnly));
    truncated.readAll();
    QCOMPARE(truncated.vypackError(), VypackError::Truncated);
}

QTEST_GUILESS_MAIN(TestVyCompressionDeviceApi)
#include "tst_vycompressiondeviceapi.moc"
