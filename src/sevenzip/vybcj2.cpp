#include "vybcj2_p.h"

#include <limits>

namespace {

constexpr quint32 kTopValue = 1u << 24;
constexpr int kNumBitModelTotalBits = 11;
constexpr quint32 kBitModelTotal = 1u << kNumBitModelTotalBits;
constexpr int kNumMoveBits = 5;

// The encoder flushes every byte its decoder will ask for, so reading past
// the end of the range stream means it was cut short.
class RangeDecoder
{
public:
    RangeDecoder(const uchar *data, qsizetype size)
        : m_data(data)
        , m_size(size)
    {
    }

    bool init()
    {
        // The first byte is the empty carry cache of the encoder.
        if (m_size < 5 || m_data[0] != 0)
            return false;
        for (int i = 1; i < 5; ++i)
            m_code = (m_code << 8) | m_data[i];
        m_pos = 5;
        return m_code != 0xFFFFFFFFu;
    }

    // -1 when the stream ran out.
    int decodeBit(quint16 *prob)
    {
        const quint32 bound = (m_range >> kNumBitModelTotalBits) * *prob;
        int bit;
        if (m_code < bound) {
            m_range = bound;
            *prob = quint16(*prob + ((kBitModelTotal - *prob) >> kNumMoveBits));
            bit = 0;
        } else {
            m_range -= bound;
            m_code -= bound;
            *prob = quint16(*prob - (*prob >> kNumMoveBits));
            bit = 1;
        }
        if (m_range < kTopValue) {
            if (m_pos >= m_size)
                return -1;
            m_range <<= 8;
            m_code = (m_code << 8) | m_data[m_pos++];
        }
        return bit;
    }

private:
    const uchar *m_data;
    qsizetype m_size;
    qsizetype m_pos = 0;
    quint32 m_range = 0xFFFFFFFFu;
    quint32 m_code = 0;
};

inline quint32 readBigEndian32(const uchar *p)
{
    return (quint32(p[0]) << 24) | (quint32(p[1]) << 16) | (quint32(p[2]) << 8) | quint32(p[3]);
}

} // namespace

namespace {

// Kept in one piece: the stream cursors stay in locals (registers) through the
// byte scan, where decoding spends its time; steps taking them by reference
// would make the compiler keep them in memory.
bool decode(const QByteArray &mainStream, const QByteArray &callStream, const QByteArray &jumpStream,
    const QByteArray &rangeStream, qint64 outSize, QByteArray *out)
{
    // Every output byte comes from the main stream or from four bytes of a
    // target stream, which bounds what a header may claim before anything
    // is allocated.
    const qint64 most = qint64(mainStream.size()) + callStream.size() + jumpStream.size();
    if (outSize < 0 || outSize > most || outSize > std::numeric_limits<int>::max())
        return false;

    RangeDecoder rc(reinterpret_cast<const uchar *>(rangeStream.constData()), rangeStream.size());
    if (!rc.init())
        return false;

    // 0-255: E8 by the byte before it; 256: E9; 257: Jcc (0F 80-8F).
    quint16 probs[258];
    for (quint16 &p : probs)
        p = kBitModelTotal >> 1;

    const uchar *mainData = reinterpret_cast<const uchar *>(mainStream.constData());
    const qsizetype mainSize = mainStream.size();
    const uchar *call = reinterpret_cast<const uchar *>(callStream.constData());
    const qsizetype callSize = callStream.size();
    const uchar *jump = reinterpret_cast<const uchar *>(jumpStream.constData());
    const qsizetype jumpSize = jumpStream.size();
    qsizetype mainPos = 0;
    qsizetype callPos = 0;
    qsizetype jumpPos = 0;

    out->resize(int(outSize));
    uchar *dst = reinterpret_cast<uchar *>(out->data());
    const qsizetype total = qsizetype(outSize);
    qsizetype n = 0;
    uint prevByte = 0;

    while (n < total) {
        // Copy plain bytes up to and including the next candidate opcode.
        const qsizetype limit = qMin(mainSize - mainPos, total - n);
        if (limit <= 0)
            break;
        const uchar *src = mainData + mainPos;
        qsizetype i = 0;
        uint b = 0;
        bool candidate = false;
        while (i < limit) {
            b = src[i];
            dst[n + i] = uchar(b);
            ++i;
            if ((b & 0xFE) == 0xE8 || (prevByte == 0x0F && (b & 0xF0) == 0x80)) {
                candidate = true;
                break;
            }
            prevByte = b;
        }
        mainPos += i;
        n += i;
        if (!candidate)
            continue;
        // An opcode ending the output carries no target.
        if (n == total)
            break;

        const uint index = b == 0xE8 ? prevByte : (b == 0xE9 ? 256u : 257u);
        const int bit = rc.decodeBit(&probs[index]);
        if (bit < 0)
            return false;
        if (bit == 0) {
            prevByte = b;
            continue;
        }
        if (total - n < 4)
            return false;
        quint32 target;
        if (b == 0xE8) {
            if (callSize - callPos < 4)
                return false;
            target = readBigEndian32(call + callPos);
            callPos += 4;
        } else {
            if (jumpSize - jumpPos < 4)
                return false;
            target = readBigEndian32(jump + jumpPos);
            jumpPos += 4;
        }
        const quint32 dest = target - quint32(n + 4);
        dst[n] = uchar(dest);
        dst[n + 1] = uchar(dest >> 8);
        dst[n + 2] = uchar(dest >> 16);
        dst[n + 3] = uchar(dest >> 24);
        n += 4;
        prevByte = dest >> 24;
    }
    return n == total;
}

} // namespace

bool vyBcj2Decode(const QByteArray &mainStream, const QByteArray &callStream, const QByteArray &jumpStream,
    const QByteArray &rangeStream, qint64 outSize, QByteArray *out)
{
    if (!out)
        return false;
    out->clear();
    if (decode(mainStream, callStream, jumpStream, rangeStream, outSize, out))
        return true;
    out->clear();
    return false;
}
