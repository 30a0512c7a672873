/*
 * Keeps the state codecs share in a private object: the carried device, the framing flags and the
 * last error text. Codecs supply the buffers and steps, and the empty and full tests here follow
 * from their counts.
 */
#include "vyfilterbase.h"

#include <QIODevice>

class VyFilterBasePrivate
{
public:
    VyFilterBase::FilterFlags m_flags = VyFilterBase::WithHeaders;
    QIODevice *m_dev = nullptr;
    bool m_bAutoDel = false;
    QString m_error;
};

VyFilterBase::VyFilterBase()
    : d(new VyFilterBasePrivate)
{
}

VyFilterBase::~VyFilterBase()
{
    if (d->m_bAutoDel)
        delete d->m_dev;
    delete d;
}

void VyFilterBase::setDevice(QIODevice *dev, bool autodelete)
{
    // Replacing a device does not delete the earlier one, even if that was set with auto-delete.
    d->m_dev = dev;
    d->m_bAutoDel = autodelete;
}

QIODevice *VyFilterBase::device()
{
    return d->m_dev;
}

bool VyFilterBase::terminate()
{
    return true;
}

void VyFilterBase::reset() { }

bool VyFilterBase::inBufferEmpty() const
{
    return inBufferAvailable() == 0;
}

bool VyFilterBase::outBufferFull() const
{
    return outBufferAvailable() == 0;
}

void VyFilterBase::setFilterFlags(FilterFlags flags)
{
    d->m_flags = flags;
}

VyFilterBase::FilterFlags VyFilterBase::filterFlags() const
{
    return d->m_flags;
}

QString VyFilterBase::errorString() const
{
    return d->m_error;
}

void VyFilterBase::setErrorString(const QString &reason)
{
    // The text stays until the next call; reset() here does not clear it.
    d->m_error = reason;
}

void VyFilterBase::virtual_hook(int, void *) { }
