#ifndef VY7ZZTESTUTIL_H
#define VY7ZZTESTUTIL_H

// What the decoders of zip's and 7z's own methods are tested and measured
// on: streams that 7-Zip writes, taken out of its archives. A zip's members
// are found through their local headers; a 7z archive must have a plain
// header (7zz -mhc=off) whose folders have one coder each. Shared by the
// tests and bench_decoders.

#include "vyfilterbase.h"

#include <QBuffer>
#include <QByteArray>
#include <QString>
#include <QStringList>
#include <QVector>
#include <QtEndian>

namespace VyTest {

/// Test data of a named kind: "text" (words with repeats), "random"
/// (incompressible), "runs" (long runs of one byte), "mixed" (the three in
/// turns of 64 KiB); deterministic for a seed.
inline QByteArray sampleData(const QString &kind, int size, quint32 seed = 1)
{
    static const char *const words[] = { "archive ", "stream ", "filter ", "buffer ", "device ", "codec\n", "block ",
        "entry ", "window ", "symbol ", "model ", "order " };
    QByteArray out;
    out.reserve(size);
    quint32 x = seed * 2654435761u + 1;
    auto next = [&x] {
        x ^= x << 13;
        x ^= x >> 17;
        x ^= x << 5;
        return x;
    };
    for (int block = 0; out.size() < size; ++block) {
        const QString k
            = kind == QLatin1String("mixed") ? QStringList { "text", "random", "runs" }.at(block % 3) : kind;
        const int end = qMin(size, out.size() + 65536);
        while (out.size() < end) {
            if (k == QLatin1String("random"))
                out.append(char(next() >> 24));
            else if (k == QLatin1String("runs"))
                out.append(QByteArray(int(next() % 5000) + 1, char('a' + next() % 3)));
            else
                out.append(words[next() % 12]);
        }
    }
    out.truncate(size);
    return out;
}

struct ZipMember
{
    int method = -1;
    quint32 crc = 0;
    qint64 size = 0; ///< uncompressed
    qint64 offset = 0; ///< of the stored data in the archive
    qint64 packedSize = 0;
    QByteArray data; ///< as stored, when asked for
};

/// The members of the zip on @p dev in file order, read through their local
/// headers (7-Zip writes the sizes there), with their data when
/// @p withData; false at the first one that does not fit.
inline bool zipMembers(QIODevice *dev, QVector<ZipMember> *members, bool withData = true)
{
    members->clear();
    const qint64 end = dev->size();
    for (qint64 at = 0; dev->seek(at);) {
        const QByteArray h = dev->read(30);
        const auto *p = reinterpret_cast<const uchar *>(h.constData());
        if (h.size() < 30 || qFromLittleEndian<quint32>(p) != 0x04034b50)
            break;
        ZipMember m;
        m.method = qFromLittleEndian<quint16>(p + 8);
        m.crc = qFromLittleEndian<quint32>(p + 14);
        m.packedSize = qFromLittleEndian<quint32>(p + 18);
        m.size = qFromLittleEndian<quint32>(p + 22);
        m.offset = at + 30 + qFromLittleEndian<quint16>(p + 26) + qFromLittleEndian<quint16>(p + 28);
        if ((qFromLittleEndian<quint16>(p + 6) & 8) != 0 || m.offset + m.packedSize > end)
            return false;
        if (withData && (!dev->seek(m.offset) || (m.data = dev->read(m.packedSize)).size() != m.packedSize))
            return false;
        members->append(m);
        at = m.offset + m.packedSize;
    }
    return !members->isEmpty();
}

inline bool zipMembers(const QByteArray &zip, QVector<ZipMember> *members)
{
    QBuffer buffer;
    buffer.setData(zip);
    return buffer.open(QIODevice::ReadOnly) && zipMembers(&buffer, members);
}

struct SevenZipFolder
{
    QByteArray method; ///< the coder's method id
    QByteArray properties;
    QByteArray packed;
    qint64 unpackSize = 0;
    bool crcDefined = false;
    quint32 crc = 0;
};

/// Reads the plain header of a 7z archive as far as its folders; each
/// folder must have one coder fed by one packed stream.
class SevenZipHeader
{
public:
    explicit SevenZipHeader(const QByteArray &archive)
        : m_archive(archive)
    {
    }

    bool folders(QVector<SevenZipFolder> *out, QString *why)
    {
        out->clear();
        if (m_archive.size() < 32 || !m_archive.startsWith("7z\xbc\xaf\x27\x1c")) {
            *why = QStringLiteral("not a 7z archive");
            return false;
        }
        const auto *p = reinterpret_cast<const uchar *>(m_archive.constData());
        m_pos = int(32 + qFromLittleEndian<quint64>(p + 12));
        m_end = m_pos + int(qFromLittleEndian<quint64>(p + 20));
        // kHeader, kMainStreamsInfo, kPackInfo
        if (byte() != 1 || byte() != 4 || byte() != 6) {
            *why = QStringLiteral("no plain header with streams");
            return false;
        }
        qint64 at = 32 + qint64(number());
        const int numPacked = int(number());
        QVector<qint64> packSizes(numPacked);
        if (byte() != 9)
            return fail(why, "no pack sizes");
        for (qint64 &size : packSizes)
            size = qint64(number());
        if (byte() != 0) // kEnd: 7-Zip stores no CRCs of packed streams
            return fail(why, "more than pack sizes");
        // kUnpackInfo, kFolder, the count, not external
        if (byte() != 7 || byte() != 11)
            return fail(why, "no folders");
        out->resize(int(number()));
        if (byte() != 0 || out->size() != packSizes.size())
            return fail(why, "folders and packed streams do not pair");
        for (int i = 0; i < out->size(); ++i) {
            SevenZipFolder &f = (*out)[i];
            if (number() != 1)
                return fail(why, "a folder of more than one coder");
            const int flags = byte();
            if ((flags & 0x10) != 0)
                return fail(why, "a coder of several streams");
            f.method = bytes(flags & 0x0f);
            if (flags & 0x20)
                f.properties = bytes(int(number()));
            f.packed = m_archive.mid(int(at), int(packSizes.at(i)));
            at += packSizes.at(i);
        }
        if (byte() != 12) // kCodersUnpackSize
            return fail(why, "no unpack sizes");
        for (SevenZipFolder &f : *out)
            f.unpackSize = qint64(number());
        int type = byte();
        if (type == 10) { // kCRC
            const bool all = byte() != 0;
            QVector<bool> defined(out->size(), all);
            for (int i = 0; !all && i < out->size(); i += 8) {
                const int mask = byte();
                for (int j = 0; j < 8 && i + j < out->size(); ++j)
                    defined[i + j] = (mask & (0x80 >> j)) != 0;
            }
            for (int i = 0; i < out->size(); ++i) {
                (*out)[i].crcDefined = defined.at(i);
                if (defined.at(i))
                    (*out)[i].crc = qFromLittleEndian<quint32>(bytes(4).constData());
            }
            type = byte();
        }
        if (type != 0 || !m_ok)
            return fail(why, "header cut short");
        return true;
    }

private:
    bool fail(QString *why, const char *text)
    {
        *why = QString::fromLatin1(text);
        return false;
    }
    int byte()
    {
        if (m_pos >= m_end || m_pos >= m_archive.size()) {
            m_ok = false;
            return -1;
        }
        return uchar(m_archive.at(m_pos++));
    }
    QByteArray bytes(int n)
    {
        if (n < 0 || m_pos + n > m_end) {
            m_ok = false;
            return QByteArray();
        }
        m_pos += n;
        return m_archive.mid(m_pos - n, n);
    }
    quint64 number()
    {
        const int first = byte();
        quint64 value = 0;
        int mask = 0x80;
        for (int i = 0; i < 8 && first >= 0; ++i, mask >>= 1) {
            if ((first & mask) == 0)
                return value | (quint64(first & (mask - 1)) << (8 * i));
            value |= quint64(uint(byte())) << (8 * i);
        }
        return value;
    }

    const QByteArray m_archive;
    int m_pos = 0;
    int m_end = 0;
    bool m_ok = true;
};

struct Decoded
{
    QByteArray out;
    VyFilterBase::Result last = VyFilterBase::Ok;
    QString error;
    int inLeft = 0; ///< input the filter gave back after its end
};

/// Drives @p filter, already initialised, over @p in handed in pieces of
/// @p inChunk bytes, with output space of @p outChunk bytes at a time, until
/// End, Error, or a step without progress once all input is in; at most
/// @p limit bytes are collected.
inline Decoded decodePieces(
    VyFilterBase *filter, const QByteArray &in, int inChunk, int outChunk, qint64 limit = qint64(1) << 30)
{
    Decoded d;
    QByteArray buf(outChunk, '\0');
    int fed = 0;
    for (int idle = 0; idle < 3;) {
        if (filter->inBufferEmpty() && fed < in.size()) {
            const int n = qMin(inChunk, in.size() - fed);
            filter->setInBuffer(in.constData() + fed, uint(n));
            fed += n;
        }
        filter->setOutBuffer(buf.data(), uint(outChunk));
        const int inBefore = filter->inBufferAvailable();
        d.last = filter->uncompress();
        const int produced = outChunk - filter->outBufferAvailable();
        d.out.append(buf.constData(), produced);
        if (d.last == VyFilterBase::Error)
            d.error = filter->errorString();
        if (d.last != VyFilterBase::Ok || d.out.size() > limit) {
            d.inLeft = filter->inBufferAvailable() + (in.size() - fed);
            return d;
        }
        // Without progress the filter waits for input that will not come.
        idle = produced == 0 && filter->inBufferAvailable() == inBefore ? idle + 1 : 0;
        if (idle > 0 && fed == in.size())
            break;
    }
    d.inLeft = filter->inBufferAvailable() + (in.size() - fed);
    return d;
}

} // namespace VyTest

#endif
