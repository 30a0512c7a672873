// Decodes arbitrary bytes as PPMd, all input at once and in small pieces,
// which must agree on every byte, on the outcome and on the reason. Layout
// of an input: a selector byte (bit 0: 7z's variant H, else zip's variant
// I; bits 1-2: the pieces), for 7z five property bytes and a three-byte
// size (all ones: none), then the stream.

#include "fuzzfilter.h"

#include "streams/vyppmd_p.h"

#include <QByteArray>
#include <QIODevice>
#include <QVector>

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>

using namespace VyFuzz;

namespace {

// Bounds decompression bombs; output in small pieces is slow to collect.
const int MaxOutput = 64 << 10;
const int MaxPiecewiseOutput = 16 << 10;
// Large models cost the sanitizer a shadow of their size at every
// allocation, though the model touches little of them: 16 MiB at most.
const quint32 MaxFuzzModel = 16 << 20;
const unsigned MaxFuzzZipMemoryField = 15;

Run start(VyPpmdFilter &f, const uint8_t *data, size_t size, int inChunk, int outChunk, int limit)
{
    if (f.init(QIODevice::ReadOnly))
        return decode(f, data, size, inChunk, outChunk, limit);
    Run refused;
    refused.outcome = Outcome::Error;
    refused.error = f.errorString();
    return refused;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size < 9 || size > (1u << 20))
        return 0;
    static const int pieces[4][2] = { { 1, 1 }, { 3, 7 }, { 17, 4096 }, { 1, 65536 } };
    const bool sevenZip = (data[0] & 1) != 0;
    const int *piece = pieces[(data[0] >> 1) & 3];
    QVector<unsigned char> properties;
    qint64 outSize = -1;
    QByteArray zipStream;
    if (sevenZip) {
        properties = QVector<unsigned char>(data + 1, data + 6);
        const quint32 memory = 2048
            + (quint32(data[2]) | quint32(data[3]) << 8 | quint32(data[4]) << 16 | quint32(data[5]) << 24)
                % MaxFuzzModel;
        for (int i = 0; i < 4; ++i)
            properties[1 + i] = uchar(memory >> (8 * i));
        const quint32 n = quint32(data[6]) | quint32(data[7]) << 8 | quint32(data[8]) << 16;
        outSize = n == 0xFFFFFF ? -1 : qint64(n);
        data += 9;
        size -= 9;
    } else {
        // The zip header's memory field (bits 4 to 11) kept small.
        QByteArray copy(reinterpret_cast<const char *>(data + 1), int(size - 1));
        const unsigned value = uchar(copy[0]) | unsigned(uchar(copy[1])) << 8;
        const unsigned field = ((value >> 4) & 0xFF) % (MaxFuzzZipMemoryField + 1);
        const unsigned bounded = (value & 0xF00F) | field << 4;
        copy[0] = char(bounded);
        copy[1] = char(bounded >> 8);
        zipStream = copy;
        data = reinterpret_cast<const uint8_t *>(zipStream.constData());
        size = size_t(zipStream.size());
    }

    const auto make = [&] {
        VyPpmdFilter *f = new VyPpmdFilter(sevenZip ? VyPpmdFilter::SevenZip : VyPpmdFilter::Zip);
        f->setProperties(properties);
        f->setUncompressedSize(outSize);
        return f;
    };
    std::unique_ptr<VyPpmdFilter> f(make());
    const Run whole = start(*f, data, size, 1 << 30, 65536, MaxOutput);
    // The same filter again: a second stream must not inherit the first's state.
    checkSameRun(whole, start(*f, data, size, 1 << 30, 65536, MaxOutput));
    std::unique_ptr<VyPpmdFilter> g(make());
    checkSameRun(whole, start(*g, data, size, piece[0], piece[1], MaxPiecewiseOutput));
    if (outSize >= 0 && whole.outcome == Outcome::End)
        check(whole.out.size() == outSize);
    return 0;
}
