#ifndef FUZZFILTER_H
#define FUZZFILTER_H

// What the raw-codec fuzz targets share: a filter driven over arbitrary
// bytes in chosen pieces, the outcome kept for comparing two runs.

#include "vyfilterbase.h"

#include <QByteArray>
#include <QString>

#include <cstddef>
#include <cstdint>
#include <cstring>

namespace VyFuzz {

inline void check(bool ok)
{
    if (!ok)
        __builtin_trap();
}

enum class Outcome { End, Error, NeedInput, Limit };

struct Run
{
    QByteArray out;
    Outcome outcome = Outcome::NeedInput;
    QString error;
};

/// Drives @p f, initialised, over @p data in pieces of @p inChunk with
/// output space of @p outChunk, until End, Error, @p limit bytes, or a
/// step without progress once the input is all in.
inline Run decode(VyFilterBase &f, const uint8_t *data, size_t size, int inChunk, int outChunk, int limit)
{
    Run r;
    QByteArray buf(outChunk, '\0');
    size_t fed = 0;
    for (int idle = 0; idle < 3;) {
        if (f.inBufferEmpty() && fed < size) {
            const size_t n = size - fed < size_t(inChunk) ? size - fed : size_t(inChunk);
            f.setInBuffer(reinterpret_cast<const char *>(data) + fed, uint(n));
            fed += n;
        }
        f.setOutBuffer(buf.data(), uint(outChunk));
        const int inBefore = f.inBufferAvailable();
        const VyFilterBase::Result result = f.uncompress();
        const int produced = outChunk - f.outBufferAvailable();
        check(produced >= 0 && produced <= outChunk);
        r.out.append(buf.constData(), produced);
        if (result != VyFilterBase::Ok) {
            r.outcome = result == VyFilterBase::End ? Outcome::End : Outcome::Error;
            r.error = f.errorString();
            return r;
        }
        if (r.out.size() >= limit) {
            r.outcome = Outcome::Limit;
            return r;
        }
        idle = produced == 0 && f.inBufferAvailable() == inBefore ? idle + 1 : 0;
        if (idle > 0 && fed == size)
            break;
    }
    return r;
}

/// The two runs agree as far as both went.
inline bool samePrefix(const QByteArray &a, const QByteArray &b)
{
    const int n = a.size() < b.size() ? a.size() : b.size();
    return memcmp(a.constData(), b.constData(), size_t(n)) == 0;
}

/// Two runs of one input in different pieces: the same bytes, outcome and
/// reason, or, where one stopped at its limit, the same bytes as far as both
/// went.
inline void checkSameRun(const Run &a, const Run &b)
{
    if (a.outcome == Outcome::Limit || b.outcome == Outcome::Limit) {
        check(samePrefix(a.out, b.out));
        return;
    }
    check(a.outcome == b.outcome && a.error == b.error && a.out == b.out);
}

} // namespace VyFuzz

#endif
