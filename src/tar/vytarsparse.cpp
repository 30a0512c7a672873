/*
 * Presents a sparse tar member as the full file it stands for, from a list of stored fragments.
 * data() drains a device made by createDevice(), so both ways of reading end in readData(). That
 * maps the current position to a hole, filled with zeros, or to a fragment, read from the
 * archive's own device.
 */
#include "vytarsparse_p.h"

#include <algorithm>
#include <cstring>
#include <limits>
#include <memory>

VyTarSparseFile::VyTarSparseFile(Vypack *archive, const QString &name, int access, const QString &user,
    const QString &group, qint64 pos, qint64 size, QVector<VyTarSparseChunk> chunks)
    : VypackFile(archive, name, access, QDateTime(), user, group, QString(), pos, size)
    , m_chunks(std::move(chunks))
{
}

QByteArray VyTarSparseFile::data() const
{
    std::unique_ptr<QIODevice> dev(createDevice());
    if (!dev || size() <= 0)
        return QByteArray();
    // The whole content is what data() means; the claim was checked
    // against the archive's size when the map was read.
    const qint64 limit = qMin<qint64>(size(), std::numeric_limits<int>::max() - 64);
    QByteArray out(int(limit), Qt::Uninitialized);
    qint64 got = 0;
    while (got < limit) {
        const qint64 n = dev->read(out.data() + got, limit - got);
        if (n <= 0)
            break;
        got += n;
    }
    // A read that stopped early leaves the rest of the buffer uninitialized, so it is cut off.
    out.resize(int(got));
    return out;
}

QIODevice *VyTarSparseFile::createDevice() const
{
    QIODevice *dev = archive() ? archive()->device() : nullptr;
    if (!dev)
        return nullptr;
    return new VyTarSparseDevice(dev, size(), m_chunks);
}

VyTarSparseDevice::VyTarSparseDevice(QIODevice *dev, qint64 size, const QVector<VyTarSparseChunk> &chunks)
    : m_dev(dev)
    , m_size(size)
    , m_chunks(chunks)
{
    setOpenMode(QIODevice::ReadOnly);
}

qint64 VyTarSparseDevice::readData(char *data, qint64 maxlen)
{
    if (!m_dev || !m_dev->isOpen())
        return -1;
    qint64 at = pos();
    qint64 done = 0;
    while (done < maxlen && at < m_size) {
        // The first fragment that ends after this position.
        const auto it = std::upper_bound(m_chunks.cbegin(), m_chunks.cend(), at,
            [](qint64 p, const VyTarSparseChunk &c) { return p < c.offset + c.length; });
        qint64 n;
        // The search needs the fragments sorted by where they end. No match means the hole runs to
        // the end of the file.
        if (it == m_chunks.cend() || it->offset > at) {
            const qint64 holeEnd = it == m_chunks.cend() ? m_size : it->offset;
            n = qMin(maxlen - done, holeEnd - at);
            memset(data + done, 0, size_t(n));
        } else {
            // With a fragment at offset 512, length 512 and dataPos 2048, position 600 is 88 bytes
            // inside, so at most 424 bytes are read from 2136.
            const qint64 inside = at - it->offset;
            const qint64 want = qMin(maxlen - done, it->length - inside);
            const qint64 from = it->dataPos + inside;
            // The archive's device is shared, so its position may have moved since the last read.
            if (m_dev->pos() != from && !m_dev->seek(from))
                return done > 0 ? done : -1;
            n = m_dev->read(data + done, want);
            // Bytes already delivered are returned first; -1 is for a call that got none.
            if (n <= 0)
                return done > 0 ? done : -1;
        }
        done += n;
        at += n;
    }
    return done;
}
