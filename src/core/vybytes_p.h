#ifndef VYBYTES_P_H
#define VYBYTES_P_H

// Fixed-width integers in archive records. Every format reads records out of
// bytes that came from outside, so the reader never leaves its range: a read
// past the end yields zeros and sets a sticky flag that the caller checks once
// after a whole record instead of after every field.

#include <QByteArray>
#include <QtGlobal>

class VyByteReader
{
public:
    VyByteReader() = default;
    VyByteReader(const char *data, qsizetype size)
        : m_data(reinterpret_cast<const uchar *>(data))
        , m_size(size < 0 ? 0 : size)
    {
    }
    explicit VyByteReader(const QByteArray &bytes)
        : VyByteReader(bytes.constData(), bytes.size())
    {
    }

    /// False once any read asked for more than was left; stays false.
    bool ok() const { return m_ok; }
    qsizetype pos() const { return m_pos; }
    qsizetype size() const { return m_size; }
    qsizetype remaining() const { return m_size - m_pos; }
    bool atEnd() const { return m_pos >= m_size; }
    /// The unread bytes (valid while the underlying buffer lives).
    const char *current() const { return reinterpret_cast<const char *>(m_data + m_pos); }

    quint8 u8() { return quint8(take<1>()); }
    quint16 u16le() { return quint16(take<2>()); }
    quint32 u32le() { return quint32(take<4>()); }
    quint64 u64le() { return take<8>(); }
    quint16 u16be() { return quint16(takeBig<2>()); }
    quint32 u32be() { return quint32(takeBig<4>()); }
    quint64 u64be() { return takeBig<8>(); }

    /// Pointer to the next @p n bytes and moves past them, or null (and not
    /// ok) when fewer are left.
    const char *raw(qsizetype n)
    {
        if (!claim(n))
            return nullptr;
        const char *p = reinterpret_cast<const char *>(m_data + m_pos);
        m_pos += n;
        return p;
    }
    /// A copy of the next @p n bytes; empty when fewer are left.
    QByteArray bytes(qsizetype n)
    {
        const char *p = raw(n);
        return p ? QByteArray(p, int(n)) : QByteArray();
    }
    /// A reader over the next @p n bytes; this one moves past them.
    VyByteReader sub(qsizetype n)
    {
        const char *p = raw(n);
        VyByteReader r(p, p ? n : 0);
        r.m_ok = p != nullptr;
        return r;
    }
    void skip(qsizetype n) { raw(n); }
    /// Moves to @p pos within the range; beyond it is a failed read.
    void seek(qsizetype pos)
    {
        if (pos < 0 || pos > m_size) {
            m_ok = false;
            m_pos = m_size;
        } else {
            m_pos = pos;
        }
    }

private:
    bool claim(qsizetype n)
    {
        if (n < 0 || n > m_size - m_pos) {
            m_ok = false;
            m_pos = m_size;
            return false;
        }
        return true;
    }
    template<int N> quint64 take()
    {
        if (!claim(N))
            return 0;
        quint64 v = 0;
        for (int i = N - 1; i >= 0; --i)
            v = (v << 8) | m_data[m_pos + i];
        m_pos += N;
        return v;
    }
    template<int N> quint64 takeBig()
    {
        if (!claim(N))
            return 0;
        quint64 v = 0;
        for (int i = 0; i < N; ++i)
            v = (v << 8) | m_data[m_pos + i];
        m_pos += N;
        return v;
    }

    const uchar *m_data = nullptr;
    qsizetype m_size = 0;
    qsizetype m_pos = 0;
    bool m_ok = true;
};

/// Appends fixed-width integers to a byte array; the static put functions
/// patch a value into bytes already written (sizes known only at the end).
class VyByteWriter
{
public:
    explicit VyByteWriter(QByteArray *out)
        : m_out(out)
    {
    }

    void u8(quint8 v) { m_out->append(char(v)); }
    void u16le(quint16 v) { appendLittle<2>(v); }
    void u32le(quint32 v) { appendLittle<4>(v); }
    void u64le(quint64 v) { appendLittle<8>(v); }
    void u16be(quint16 v) { appendBig<2>(v); }
    void u32be(quint32 v) { appendBig<4>(v); }
    void u64be(quint64 v) { appendBig<8>(v); }
    void bytes(const QByteArray &b) { m_out->append(b); }
    void bytes(const char *p, qsizetype n) { m_out->append(p, int(n)); }
    void zeros(qsizetype n) { m_out->append(int(n), '\0'); }

    static void put16le(char *at, quint16 v) { putLittle<2>(at, v); }
    static void put32le(char *at, quint32 v) { putLittle<4>(at, v); }
    static void put64le(char *at, quint64 v) { putLittle<8>(at, v); }
    static void put16be(char *at, quint16 v) { putBig<2>(at, v); }
    static void put32be(char *at, quint32 v) { putBig<4>(at, v); }

private:
    template<int N> static void putLittle(char *at, quint64 v)
    {
        for (int i = 0; i < N; ++i)
            at[i] = char(uchar(v >> (8 * i)));
    }
    template<int N> static void putBig(char *at, quint64 v)
    {
        for (int i = 0; i < N; ++i)
            at[i] = char(uchar(v >> (8 * (N - 1 - i))));
    }
    template<int N> void appendLittle(quint64 v)
    {
        char b[N];
        putLittle<N>(b, v);
        m_out->append(b, N);
    }
    template<int N> void appendBig(quint64 v)
    {
        char b[N];
        putBig<N>(b, v);
        m_out->append(b, N);
    }

    QByteArray *m_out;
};

#endif
