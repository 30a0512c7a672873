/*
 * Copies bytes from an input buffer to an output buffer through the filter interface, with the
 * same code for both directions. The caller sets both buffers, calls uncompress or compress, and
 * reads the remaining counts to see which buffer to replace; pointers and counts stay in Private
 * between calls.
 */
#include "vynonefilter.h"

#include <cstring>

class VyNoneFilter::Private
{
public:
    int mode = 0;
    int avail_out = 0;
    int avail_in = 0;
    const char *next_in = nullptr;
    char *next_out = nullptr;
};

VyNoneFilter::VyNoneFilter()
    : d(new Private)
{
}

VyNoneFilter::~VyNoneFilter()
{
    delete d;
}

bool VyNoneFilter::init(int mode)
{
    d->mode = mode;
    return true;
}

int VyNoneFilter::mode() const
{
    return d->mode;
}

bool VyNoneFilter::terminate()
{
    return true;
}

void VyNoneFilter::reset() { }

bool VyNoneFilter::readHeader()
{
    return true;
}

bool VyNoneFilter::writeHeader(const QByteArray &)
{
    return true;
}

void VyNoneFilter::setOutBuffer(char *data, uint maxlen)
{
    d->next_out = data;
    d->avail_out = int(maxlen);
}

void VyNoneFilter::setInBuffer(const char *data, uint size)
{
    d->next_in = data;
    d->avail_in = int(size);
}

int VyNoneFilter::inBufferAvailable() const
{
    return d->avail_in;
}

int VyNoneFilter::outBufferAvailable() const
{
    return d->avail_out;
}

VyFilterBase::Result VyNoneFilter::uncompress()
{
    return copyData();
}

VyFilterBase::Result VyNoneFilter::compress(bool)
{
    return copyData();
}

VyFilterBase::Result VyNoneFilter::copyData()
{
    // End means that the input buffer is empty. The call that copies the last byte still returns
    // Ok, and the one after it returns End.
    if (d->avail_in <= 0)
        return End;
    const int n = qMin(d->avail_out, d->avail_in);
    if (n > 0) {
        memcpy(d->next_out, d->next_in, size_t(n));
        d->next_out += n;
        d->next_in += n;
        d->avail_out -= n;
        d->avail_in -= n;
    }
    return Ok;
}
