#include "vylimitediodevice.h"

VyLimitedIODevice::VyLimitedIODevice(QIODevice *dev, qint64 start, qint64 length)
    : m_dev(dev)
    , m_start(start)
    , m_length(length)
{
    m_dev->seek(m_start);
    setOpenMode(QIODevice::ReadOnly);
}

VyLimitedIODevice::~VyLimitedIODevice() = default;

bool VyLimitedIODevice::isSequential() const
{
    return m_dev->isSequential();
}

bool VyLimitedIODevice::open(QIODevice::OpenMode mode)
{
    if (mode & QIODevice::ReadOnly)
        m_dev->seek(m_start);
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
    return m_length;
}

bool VyLimitedIODevice::seek(qint64 pos)
{
    if (pos < 0)
        return false;
    pos = qMin(pos, m_length);
    const bool ok = m_dev->seek(m_start + pos);
    if (ok)
        QIODevice::seek(pos);
    return ok;
}

qint64 VyLimitedIODevice::bytesAvailable() const
{
    return QIODevice::bytesAvailable();
}

qint64 VyLimitedIODevice::readData(char *data, qint64 maxlen)
{
    const qint64 left = qMax<qint64>(0, m_length - pos());
    return m_dev->read(data, qMin(maxlen, left));
}

qint64 VyLimitedIODevice::writeData(const char *, qint64)
{
    return -1;
}
