#include "vybcj2_p.h"

#include <limits>

namespace {

constexpr quint32 kTopValue = 1u << 24;
constexpr int kNumBitModelTotalBits = 11;
constexpr quint32 kBitModelTotal = 1u << kNumBitModelTotalBits;
constexpr int kNumMoveBits = 5;
// The range coder starts with the encoder's empty carry byte and four of code.
constexpr int kRangeInitBytes = 5;

inline bool isCandidate(uint prevByte, uint b)
{
    return (b & 0xFE) == 0xE8 || (prevByte == 0x0F && (b & 0xF0) == 0x80);
}

} // namespace

VyBcj2Decoder::VyBcj2Decoder(qint64 outSize)
    : m_total(outSize)
{
    for (quint16 &p : m_probs)
        p = kBitModelTotal >> 1;
}

void VyBcj2Decoder::setInput(Input input, const uchar *data, qsizetype size)
{
    m_in[input].data = data;
    m_in[input].size = size;
}

void VyBcj2Decoder::setInputEnded(Input input)
{
    m_in[input].ended = true;
}

VyBcj2Decoder::Status VyBcj2Decoder::need(Input input)
{
    if (m_in[input].ended)
        return Error;
    m_needed = input;
    return NeedInput;
}

bool VyBcj2Decoder::rangeByte(quint32 *into)
{
    Buffer &range = m_in[Range];
    if (range.size == 0)
        return false;
    *into = (*into << 8) | *range.data++;
    --range.size;
    return true;
}

VyBcj2Decoder::Status VyBcj2Decoder::startRange()
{
    while (m_initBytes < kRangeInitBytes) {
        quint32 byte = 0;
        if (!rangeByte(&byte))
            return need(Range);
        // The first byte is the empty carry cache of the encoder.
        if (m_initBytes == 0 && byte != 0)
            return Error;
        m_code = (m_code << 8) | byte;
        if (++m_initBytes == kRangeInitBytes && m_code == 0xFFFFFFFFu)
            return Error;
    }
    return Ok;
}

VyBcj2Decoder::Status VyBcj2Decoder::decodeBit(int *bit)
{
    // The encoder flushes every byte its decoder will ask for: one must be
    // there for the normalisation below unless the stream has ended, and
    // then a missing one means it was cut short.
    if (m_in[Range].size == 0 && !m_in[Range].ended)
        return need(Range);
    quint16 *prob = &m_probs[m_opcode == 0xE8 ? m_prevByte : (m_opcode == 0xE9 ? 256u : 257u)];
    const quint32 bound = (m_range >> kNumBitModelTotalBits) * *prob;
    if (m_code < bound) {
        m_range = bound;
        *prob = quint16(*prob + ((kBitModelTotal - *prob) >> kNumMoveBits));
        *bit = 0;
    } else {
        m_range -= bound;
        m_code -= bound;
        *prob = quint16(*prob - (*prob >> kNumMoveBits));
        *bit = 1;
    }
    if (m_range < kTopValue) {
        if (!rangeByte(&m_code))
            return Error;
        m_range <<= 8;
    }
    return Ok;
}

VyBcj2Decoder::Status VyBcj2Decoder::takeTarget(Input input)
{
    Buffer &in = m_in[input];
    while (m_targetHave < 4) {
        if (in.size == 0)
            return need(input);
        m_target[m_targetHave++] = *in.data++;
        --in.size;
    }
    return Ok;
}

VyBcj2Decoder::Status VyBcj2Decoder::convertTarget()
{
    const Status status = takeTarget(m_opcode == 0xE8 ? Call : Jump);
    if (status != Ok)
        return status;
    if (m_total - m_out < 4)
        return Error;
    // The absolute target becomes relative to the end of the instruction.
    const quint32 target = (quint32(m_target[0]) << 24) | (quint32(m_target[1]) << 16) | (quint32(m_target[2]) << 8)
        | quint32(m_target[3]);
    const quint32 dest = target - quint32(m_out + 4);
    for (int i = 0; i < 4; ++i)
        m_pending[i] = uchar(dest >> (8 * i));
    m_pendingAt = 0;
    m_targetHave = 0;
    m_out += 4;
    m_prevByte = dest >> 24;
    m_step = Step::Scan;
    return Ok;
}

// Kept in one piece: the cursors stay in locals (registers) through the byte
// scan, where decoding spends its time.
VyBcj2Decoder::Status VyBcj2Decoder::decode(uchar *out, qsizetype size, qsizetype *produced)
{
    qsizetype n = 0;
    // Even a stream without candidates starts with a well-formed range coder.
    Status status = startRange();
    for (; status == Ok;) {
        while (m_pendingAt < 4 && n < size)
            out[n++] = m_pending[m_pendingAt++];
        if (m_out == m_total && m_pendingAt == 4) {
            status = End;
            break;
        }
        if (n == size)
            break;
        if (m_step == Step::Bit) {
            int bit = 0;
            status = decodeBit(&bit);
            if (status != Ok)
                break;
            if (bit == 0) {
                m_prevByte = m_opcode;
                m_step = Step::Scan;
                continue;
            }
            m_step = Step::Target;
        }
        if (m_step == Step::Target) {
            status = convertTarget();
            if (status != Ok)
                break;
            continue;
        }

        // Copy plain bytes up to and including the next candidate opcode.
        Buffer &main = m_in[Main];
        if (main.size == 0) {
            status = need(Main);
            break;
        }
        const qsizetype limit = qMin(qMin(main.size, qsizetype(m_total - m_out)), size - n);
        const uchar *src = main.data;
        uchar *dst = out + n;
        uint prevByte = m_prevByte;
        qsizetype i = 0;
        uint b = 0;
        bool candidate = false;
        while (i < limit) {
            b = src[i];
            dst[i] = uchar(b);
            ++i;
            if (isCandidate(prevByte, b)) {
                candidate = true;
                break;
            }
            prevByte = b;
        }
        main.data += i;
        main.size -= i;
        n += i;
        m_out += i;
        m_prevByte = prevByte;
        // An opcode ending the output carries no target.
        if (candidate && m_out < m_total) {
            m_opcode = b;
            m_step = Step::Bit;
        } else if (candidate) {
            m_prevByte = b;
        }
    }
    *produced = n;
    return status;
}

bool vyBcj2Decode(const QByteArray &mainStream, const QByteArray &callStream, const QByteArray &jumpStream,
    const QByteArray &rangeStream, qint64 outSize, QByteArray *out)
{
    if (!out)
        return false;
    out->clear();
    // Every output byte comes from the main stream or from four bytes of a
    // target stream, which bounds what a header may claim before anything
    // is allocated.
    const qint64 most = qint64(mainStream.size()) + callStream.size() + jumpStream.size();
    if (outSize < 0 || outSize > most || outSize > std::numeric_limits<int>::max())
        return false;
    VyBcj2Decoder decoder(outSize);
    const QByteArray *streams[] = { &mainStream, &callStream, &jumpStream, &rangeStream };
    for (int i = 0; i < VyBcj2Decoder::InputCount; ++i) {
        const auto input = VyBcj2Decoder::Input(i);
        decoder.setInput(input, reinterpret_cast<const uchar *>(streams[i]->constData()), streams[i]->size());
        decoder.setInputEnded(input);
    }
    out->resize(int(outSize));
    qsizetype produced = 0;
    if (decoder.decode(reinterpret_cast<uchar *>(out->data()), out->size(), &produced) == VyBcj2Decoder::End
        && produced == outSize)
        return true;
    out->clear();
    return false;
}
