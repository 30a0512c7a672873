#ifndef VYBCJ2_P_H
#define VYBCJ2_P_H

// The x86 branch converter of 7z that splits code into four streams: the
// bytes without branch targets, the CALL targets, the JMP and Jcc targets,
// and a range-coded stream of one bit per candidate opcode saying whether its
// target was moved out. It takes four inputs, so it is no filter.

#include <QByteArray>
#include <QtGlobal>

/// Joins the four streams step by step, as their bytes arrive: the driver
/// hands in a piece of whichever input decode() says it needs.
class VyBcj2Decoder
{
public:
    enum Input { Main, Call, Jump, Range, InputCount };
    enum Status {
        Ok, ///< the output space is full
        NeedInput, ///< needed() has no bytes left: hand in more, or say it ended
        End, ///< all outSize bytes are out
        Error, ///< a stream ran out or is malformed
    };

    /// A decoder of @p outSize bytes of output.
    explicit VyBcj2Decoder(qint64 outSize);

    /// The next bytes of @p input; they must stay valid until inputAvailable() is 0.
    void setInput(Input input, const uchar *data, qsizetype size);
    /// No more bytes of @p input will come.
    void setInputEnded(Input input);
    qsizetype inputAvailable(Input input) const { return m_in[input].size; }
    /// The input that NeedInput asked for.
    Input needed() const { return m_needed; }

    /// Decodes into @p out, at most @p size bytes; @p produced says how many.
    Status decode(uchar *out, qsizetype size, qsizetype *produced);

private:
    struct Buffer
    {
        const uchar *data = nullptr;
        qsizetype size = 0;
        bool ended = false;
    };
    /// What comes next: plain bytes, the bit of a candidate opcode, or the target of a converted one.
    enum class Step { Scan, Bit, Target };

    Status need(Input input);
    /// The next byte of the range stream into the coder; false when none is left.
    bool rangeByte(quint32 *into);
    /// Reads a 32-bit target from the call or jump stream into m_target.
    Status takeTarget(Input input);
    /// The target of a converted opcode into the pending output.
    Status convertTarget();
    /// Reads the five bytes that start the range coder.
    Status startRange();
    Status decodeBit(int *bit);

    Buffer m_in[InputCount];
    Input m_needed = Main;
    qint64 m_total;
    qint64 m_out = 0; ///< bytes decided, the pending ones included
    uchar m_pending[4] = {};
    int m_pendingAt = 4; ///< m_pending[m_pendingAt..4) are still to be handed out
    uchar m_target[4] = {};
    int m_targetHave = 0;
    quint32 m_range = 0xFFFFFFFFu;
    quint32 m_code = 0;
    int m_initBytes = 0; ///< of the five that start the range coder
    uint m_prevByte = 0;
    uint m_opcode = 0;
    Step m_step = Step::Scan;
    // 0-255: E8 by the byte before it; 256: E9; 257: Jcc (0F 80-8F).
    quint16 m_probs[258];
};

/// Joins four whole streams into @p outSize bytes at @p out. False when a
/// stream runs out or is malformed before @p outSize bytes are produced;
/// bytes left over in any stream after that are ignored.
bool vyBcj2Decode(const QByteArray &mainStream, const QByteArray &callStream, const QByteArray &jumpStream,
    const QByteArray &rangeStream, qint64 outSize, QByteArray *out);

#endif
