#include "vylimitediodevice.h"

#include <QCoreApplication>

VyLimitedIODevice::VyLimitedIODevice(QIODevice *dev, qint64 start, qint64 length)
    : m_dev(dev)
    , m_start(start)
    , m_length(length)
{
    // A sequential device cannot seek; its reader must have left it at start.
    if (!m_dev->isSequential())
        m_dev->seek(m_start);
    setOpenMode(QIODevice::ReadOnly);
}

VyLimitedIODevice::~VyLimitedIODevice() = default;

bool VyLimitedIODevice::usable()
{
    if (m_dev && m_dev->isOpen())
        return true;
    setErrorString(QCoreApplication::translate("VyLimitedIODevice", "The archive of this member is closed"));
    return false;
}

bool VyLimitedIODevice::isSequential() const
{
    return m_dev && m_dev->isSequential();
}

bool VyLimitedIODevice::open(QIODevice::OpenMode mode)
{
    if ((mode & QIODevice::ReadOnly) && usable() && !m_dev->isSequential())
        m_dev->seek(m_start);
    m_taken = 0;
    // Reopening rewinds: the underlying device now stands at the window's
    // start, so the logical position and any buffered bytes must follow.
    return QIODevice::open(QIODevice::ReadOnly);
}

void VyLimitedIODevice::close()
{
    // Stays open on purpose: the window is only a view, and callers that
    // close it may still hand it on.
}

qint64 VyLimitedIODevice::size() const
{
    // A window that runs past the end of a device of known size (a damaged
    // archive) shows only what is there, so readAll() does not reserve the
    // claimed length. A size of 0 is unknown (a decompressing device).
    if (!m_dev)
        return 0;
    if (!m_dev->isSequential()) {
        const qint64 devSize = m_dev->size();
        if (devSize > 0)
            return qBound<qint64>(0, devSize - m_start, m_length);
    }
    return m_length;
}

bool VyLimitedIODevice::seek(qint64 pos)
{
    if (pos < 0 || !usable())
        return false;
    pos = qMin(pos, m_length);
    const bool ok = m_dev->seek(m_start + pos);
    if (ok)
        QIODevice::seek(pos);
    return ok;
}

qint64 VyLimitedIODevice::bytesAvailable() const
{
    // QIODevice counts only its own buffer for sequential devices, which
    // would make the window look finished before it is read.
    if (m_dev && m_dev->isSequential())
        return QIODevice::bytesAvailable() + qMin(m_length - m_taken, m_dev->bytesAvailable());
    return QIODevice::bytesAvailable();
}

qint64 VyLimitedIODevice::readData(char *data, qint64 maxlen)
{
    if (!usable())
        return -1;
    // QIODevice keeps no position for sequential devices; count instead.
    const qint64 at = m_dev->isSequential() ? m_taken : pos();
    const qint64 left = qMax<qint64>(0, m_length - at);
    // Another window (or anything else) may have moved the shared device
    // since this one last read: start where this window stands. Asking for
    // the position costs nothing, so a lone reader pays no extra seek.
    if (!m_dev->isSequential() && m_dev->pos() != m_start + at && !m_dev->seek(m_start + at))
        return -1;
    const qint64 n = m_dev->read(data, qMin(maxlen, left));
    if (n > 0)
        m_taken += n;
    return n;
}

qint64 VyLimitedIODevice::writeData(const char *, qint64)
{
    return -1;
}
