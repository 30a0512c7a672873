/*
 * Compresses data with VyXzFilter and decodes it again under the same small LZMA2 dictionary, to
 * show that the encoder never refers back further than the declared size allows.
 */
#include "vyxzfilter.h"

#include <QtTest>

#include <random>

namespace {

QByteArray randomBytes(int size, quint32 seed)
{
    // The fixed seed gives the same bytes on every run.
    std::mt19937 rng(seed);
    QByteArray b(size, Qt::Uninitialized);
    for (char &c : b)
        c = char(rng());
    return b;
}

// Runs @p filter over all of @p input; false on a filter error.
bool runFilter(VyXzFilter &filter, const QByteArray &input, bool compress, QByteArray *output)
{
    char buf[65536];
    filter.setInBuffer(input.constData(), uint(input.size()));
    for (;;) {
        filter.setOutBuffer(buf, sizeof buf);
        const VyFilterBase::Result r = compress ? filter.compress(true) : filter.uncompress();
        if (r == VyFilterBase::Error)
            return false;
        output->append(buf, int(sizeof buf) - filter.outBufferAvailable());
        if (r == VyFilterBase::End)
            return true;
        // Input used up with room left in the buffer means a truncated stream; without this check
        // the loop might never end.
        if (!compress && filter.inBufferAvailable() == 0 && filter.outBufferAvailable() > 0)
            return false;
    }
}

} // namespace

class TestVy7ZipWriter : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void encoderKeepsToDeclaredDictionary();
};

// Decoders allocate the dictionary the property byte declares; a match
// reaching further back than that cannot be decoded.
void TestVy7ZipWriter::encoderKeepsToDeclaredDictionary()
{
    const QByteArray block = randomBytes(100000, 9);
    const QByteArray input = block + block; // repeats at a distance of 100000
    // Property 8 declares 2 << 15 = 65536 bytes, less than the repeat distance of 100000. An
    // encoder with a larger window would match the second block against the first, and decoding
    // would fail.
    const QVector<unsigned char> prop64k { 8 };
    VyXzFilter encoder;
    QVERIFY(encoder.init(QIODevice::WriteOnly, VyXzFilter::LZMA2, prop64k));
    QByteArray packed;
    QVERIFY(runFilter(encoder, input, true, &packed));
    encoder.terminate();

    VyXzFilter decoder;
    QVERIFY(decoder.init(QIODevice::ReadOnly, VyXzFilter::LZMA2, prop64k));
    QByteArray unpacked;
    QVERIFY(runFilter(decoder, packed, false, &unpacked));
    decoder.terminate();
    QVERIFY(unpacked == input);

    // 40 is the highest dictionary property LZMA2 defines.
    VyXzFilter tooLarge;
    QVERIFY(!tooLarge.init(QIODevice::WriteOnly, VyXzFilter::LZMA2, { 41 }));
}

QTEST_GUILESS_MAIN(TestVy7ZipWriter)
#include "tst_vy7zipwriter.moc"
