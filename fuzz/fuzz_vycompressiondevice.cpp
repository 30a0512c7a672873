// Decodes arbitrary bytes through a compression device of every type, in
// varied read sizes and with seeks, and checks that seeking gives back the
// bytes a straight read produced. Deflate goes through the build's default
// decoder (ISA-L when built with it) and, for comparison, through zlib: the
// two must fail on the same inputs and agree on the data of all others.

#include "vycompressiondevice.h"

#include "streams/vygzipfilter.h"

#include <QBuffer>
#include <QByteArray>

#include <cstddef>
#include <cstdint>

namespace {

const qint64 MAX_OUTPUT = 1 << 20; // bounds decompression bombs

void quiet(QtMsgType, const QMessageLogContext &, const QString &) { }

void check(bool ok)
{
    if (!ok)
        __builtin_trap();
}

struct Decoded
{
    QByteArray data;
    QString error;
    bool failed = false;
    bool complete = false;
};

Decoded decodeAll(QIODevice *input, bool raw)
{
    Decoded out;
    if (input->isOpen())
        input->reset();
    VyCompressionDevice dev(input, false, VyCompressionDevice::GZip);
    if (raw)
        dev.setSkipHeaders();
    if (!dev.open(QIODevice::ReadOnly))
        return out;
    QByteArray chunk(65536, '\0');
    while (out.data.size() < MAX_OUTPUT) {
        const qint64 n = dev.read(chunk.data(), chunk.size());
        if (n <= 0) {
            out.failed = n < 0;
            out.error = dev.errorString();
            out.complete = true;
            break;
        }
        out.data.append(chunk.constData(), int(n));
    }
    return out;
}

void compareDecoders(QIODevice *input, bool raw)
{
    if (!VyGzipFilter::isalAvailable())
        return;
    const Decoded isal = decodeAll(input, raw);
    VyGzipFilter::setDefaultDecoder(VyGzipFilter::ZlibDecoder);
    const Decoded zlib = decodeAll(input, raw);
    VyGzipFilter::setDefaultDecoder(VyGzipFilter::IsalDecoder);
    if (!isal.complete || !zlib.complete)
        return;
    if (isal.failed != zlib.failed) {
        // ISA-L builds Huffman tables from code-length sets that zlib
        // refuses as incomplete; the CRCs of gzip and zip still catch what
        // comes out of such a stream. Any other disagreement is a fault.
        static const char *const incomplete[]
            = { "invalid code lengths set", "invalid literal/lengths set", "invalid distances set" };
        bool tolerated = false;
        for (const char *reason : incomplete)
            tolerated = tolerated || zlib.error.contains(QLatin1String(reason));
        check(!isal.failed && tolerated);
        return;
    }
    if (!isal.failed)
        check(isal.data == zlib.data);
}

// The everyday loop, reading until atEnd(): it meets the failure the
// straight read met (atEnd() never turns true first) and the same bytes,
// cut at another place at most; it never spins on reads of nothing.
void checkEndLoop(
    QBuffer *input, VyCompressionDevice::CompressionType type, bool raw, const QByteArray &straight, bool failed)
{
    VyCompressionDevice dev(input, false, type);
    if (raw)
        dev.setSkipHeaders();
    input->reset();
    if (!dev.open(QIODevice::ReadOnly))
        return;
    QByteArray got;
    QByteArray chunk(65536, '\0');
    bool sawFailure = false;
    int empty = 0;
    while (!dev.atEnd() && got.size() <= straight.size()) {
        const qint64 n = dev.read(chunk.data(), chunk.size());
        if (n < 0) {
            sawFailure = true;
            break;
        }
        check(n > 0 || ++empty < 4);
        got.append(chunk.constData(), int(n));
    }
    check(sawFailure == failed);
    if (failed)
        check(got.startsWith(straight) || straight.startsWith(got));
    else
        check(got == straight);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    static const bool installed = (qInstallMessageHandler(quiet), true);
    (void)installed;
    if (size < 1)
        return 0;

    static const VyCompressionDevice::CompressionType types[] = { VyCompressionDevice::GZip, VyCompressionDevice::BZip2,
        VyCompressionDevice::Xz, VyCompressionDevice::None, VyCompressionDevice::Zstd };
    static const int patterns[4][6] = { { 1, 1, 1, 1, 1, 1 }, { 7, 13, 4093, 1, 8193, 101 },
        { 8192, 16384, 8192, 3, 65536, 8191 }, { 100000, 1, 50000, 2, 3, 7 } };

    const uint8_t selector = data[0];
    const VyCompressionDevice::CompressionType type = types[selector % 5];
    const bool raw = (selector & 0x08) != 0;
    const int *pattern = patterns[(selector >> 4) & 3];
    const bool genericRead = (selector & 0x40) != 0;

    QBuffer buffer;
    buffer.setData(reinterpret_cast<const char *>(data + 1), int(size - 1));
    VyCompressionDevice dev(&buffer, false, type);
    if (raw)
        dev.setSkipHeaders();
    if (!dev.open(QIODevice::ReadOnly))
        return 0;

    // Straight read, in the chosen chunk sizes.
    QByteArray straight;
    QByteArray chunk(100000, '\0');
    qint64 last = 0;
    for (int i = 0; straight.size() < MAX_OUTPUT; ++i) {
        const qint64 want = pattern[i % 6];
        last = dev.read(chunk.data(), want);
        check(last <= want);
        if (last <= 0)
            break;
        straight.append(chunk.constData(), int(last));
    }
    dev.atEnd();
    if (straight.size() < MAX_OUTPUT)
        checkEndLoop(&buffer, type, raw, straight, last < 0);

    // Seeks backward, to 0 and forward must reproduce what was read.
    const qint64 len = straight.size();
    const qint64 targets[] = { len / 2, 0, len / 3 + 1, len - 1, len / 4, len };
    for (qint64 pos : targets) {
        if (pos < 0)
            continue;
        if (!dev.seek(pos))
            continue;
        check(dev.pos() == pos);
        const qint64 want = genericRead ? 4096 : 1;
        const qint64 n = dev.read(chunk.data(), want);
        if (n > 0 && pos + n <= len)
            check(memcmp(chunk.constData(), straight.constData() + pos, size_t(n)) == 0);
    }
    dev.close();

    if (type == VyCompressionDevice::GZip)
        compareDecoders(&buffer, raw);
    return 0;
}
