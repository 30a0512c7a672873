// Decodes arbitrary bytes as Deflate64 in two ways, all input at once and
// in small pieces chosen by the first byte, which must agree; and reads the
// same bytes by plain deflate's rules against zlib's inflate, which must
// agree on where the stream ends or fails and on every byte before.

#include "fuzzfilter.h"

#include "streams/vydeflate64_p.h"

#include <QByteArray>
#include <QIODevice>

#include <zlib.h>

#include <cstddef>
#include <cstdint>
#include <cstring>

using namespace VyFuzz;

namespace {

// Bounds decompression bombs; output in small pieces is slow to collect.
const int MaxOutput = 1 << 20;
const int MaxPiecewiseOutput = 128 << 10;

Run decode(const uint8_t *data, size_t size, VyDeflate64Filter::Format format, int inChunk, int outChunk,
    int limit = MaxOutput)
{
    VyDeflate64Filter f(format);
    check(f.init(QIODevice::ReadOnly));
    return VyFuzz::decode(f, data, size, inChunk, outChunk, limit);
}

Run inflateWithZlib(const uint8_t *data, size_t size)
{
    Run r;
    z_stream z {};
    check(inflateInit2(&z, -15) == Z_OK);
    z.next_in = const_cast<Bytef *>(data);
    z.avail_in = uInt(size);
    QByteArray buf(65536, '\0');
    for (;;) {
        z.next_out = reinterpret_cast<Bytef *>(buf.data());
        z.avail_out = uInt(buf.size());
        const int ret = inflate(&z, Z_NO_FLUSH);
        r.out.append(buf.constData(), buf.size() - int(z.avail_out));
        if (ret == Z_STREAM_END) {
            r.outcome = Outcome::End;
            break;
        }
        if (ret == Z_DATA_ERROR || ret == Z_MEM_ERROR) {
            r.outcome = Outcome::Error;
            break;
        }
        if (r.out.size() >= MaxOutput) {
            r.outcome = Outcome::Limit;
            break;
        }
        if (ret == Z_BUF_ERROR || z.avail_in == 0)
            break; // wants more input
    }
    inflateEnd(&z);
    return r;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size < 1 || size > (1u << 20))
        return 0;
    static const int pieces[4][2] = { { 1, 1 }, { 3, 7 }, { 17, 4096 }, { 1, 65536 } };
    const int *piece = pieces[data[0] & 3];
    ++data;
    --size;

    const Run whole = decode(data, size, VyDeflate64Filter::Deflate64, 1 << 30, 65536);
    const Run cut = decode(data, size, VyDeflate64Filter::Deflate64, piece[0], piece[1], MaxPiecewiseOutput);
    checkSameRun(whole, cut);

    const Run mine = decode(data, size, VyDeflate64Filter::Deflate, 1 << 30, 65536);
    const Run zlib = inflateWithZlib(data, size);
    check(samePrefix(mine.out, zlib.out));
    if (mine.outcome == Outcome::Limit || zlib.outcome == Outcome::Limit)
        return 0;
    // zlib reads a code-length code without any code as all lengths zero,
    // one bit each, and fails at the missing end-of-block code only after
    // them; the decoder fails at once.
    if (mine.outcome == Outcome::Error && zlib.outcome == Outcome::NeedInput
        && mine.error == QLatin1String("invalid code lengths set"))
        return 0;
    check(mine.outcome == zlib.outcome);
    check(mine.out == zlib.out);
    return 0;
}
