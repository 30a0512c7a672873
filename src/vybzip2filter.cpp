/*
 * Adapts libbzip2's streaming calls to the step-by-step filter interface. init() selects
 * decompression or compression, the caller then lends input and output buffers, and uncompress()
 * or compress() moves the pointers and counts inside the shared zStream. Library codes are reduced
 * to Ok, End or Error, and the stored mode decides which library call later frees the state.
 */
#include "vybzip2filter.h"
#include "vypacklog.h"

#include <QIODevice>

#include <bzlib.h>

class VyBzip2Filter::Private
{
public:
    // Zeroed so that the allocator pointers are null, which makes libbzip2 use malloc and free.
    bz_stream zStream {};
    int mode = 0;
    bool isInitialized = false;
};

VyBzip2Filter::VyBzip2Filter()
    : d(new Private)
{
}

VyBzip2Filter::~VyBzip2Filter()
{
    if (d->isInitialized)
        terminate();
    delete d;
}

bool VyBzip2Filter::init(int mode)
{
    if (d->isInitialized)
        terminate();

    d->zStream.next_in = nullptr;
    d->zStream.avail_in = 0;

    int result;
    if (mode == QIODevice::ReadOnly) {
        result = BZ2_bzDecompressInit(&d->zStream, 0, 0);
    } else if (mode == QIODevice::WriteOnly) {
        // Block size 5 means 500,000-byte blocks; the last 0 selects the library's default work
        // factor.
        result = BZ2_bzCompressInit(&d->zStream, 5, 0, 0);
    } else {
        return false;
    }
    if (result != BZ_OK) {
        qCWarning(VypackLog) << "bzip2 init returned" << result;
        return false;
    }
    d->mode = mode;
    d->isInitialized = true;
    return true;
}

int VyBzip2Filter::mode() const
{
    return d->mode;
}

bool VyBzip2Filter::terminate()
{
    int result;
    // The mode stored by a successful init() picks the matching End call; before that it is 0 and
    // false is returned.
    if (d->mode == QIODevice::ReadOnly) {
        result = BZ2_bzDecompressEnd(&d->zStream);
    } else if (d->mode == QIODevice::WriteOnly) {
        result = BZ2_bzCompressEnd(&d->zStream);
    } else {
        return false;
    }
    if (result != BZ_OK)
        return false;
    d->isInitialized = false;
    return true;
}

// Rebuilds the library state, since libbzip2 has no reset call. The mode outlives terminate(), but
// init() clears the input fields, so unread input has to be set again.
void VyBzip2Filter::reset()
{
    terminate();
    init(d->mode);
}

bool VyBzip2Filter::readHeader()
{
    // Nothing to consume here: libbzip2 parses the stream signature itself during uncompress().
    return true;
}

bool VyBzip2Filter::writeHeader(const QByteArray &)
{
    return true;
}

void VyBzip2Filter::setOutBuffer(char *data, uint maxlen)
{
    d->zStream.next_out = data;
    d->zStream.avail_out = maxlen;
}

void VyBzip2Filter::setInBuffer(const char *data, uint size)
{
    // libbzip2 never writes through next_in.
    d->zStream.next_in = const_cast<char *>(data);
    d->zStream.avail_in = size;
}

int VyBzip2Filter::inBufferAvailable() const
{
    return int(d->zStream.avail_in);
}

int VyBzip2Filter::outBufferAvailable() const
{
    return int(d->zStream.avail_out);
}

VyFilterBase::Result VyBzip2Filter::uncompress()
{
    // libbzip2 cannot tell a compression state from a decompression state.
    if (d->isInitialized && d->mode != QIODevice::ReadOnly)
        return Error;
    const int result = BZ2_bzDecompress(&d->zStream);
    if (result == BZ_OK)
        return Ok;
    if (result == BZ_STREAM_END)
        return End;
    if (result < 0)
        qCWarning(VypackLog) << "bzDecompress returned" << result;
    switch (result) {
    case BZ_DATA_ERROR:
        setErrorString(QStringLiteral("data integrity error"));
        break;
    case BZ_DATA_ERROR_MAGIC:
        setErrorString(QStringLiteral("not a bzip2 stream"));
        break;
    case BZ_MEM_ERROR:
        setErrorString(QStringLiteral("out of memory"));
        break;
    // BZ_PARAM_ERROR, for instance, arrives here and becomes "error -2".
    default:
        setErrorString(QStringLiteral("error %1").arg(result));
    }
    return Error;
}

VyFilterBase::Result VyBzip2Filter::compress(bool finish)
{
    if (d->isInitialized && d->mode != QIODevice::WriteOnly)
        return Error;
    const int result = BZ2_bzCompress(&d->zStream, finish ? BZ_FINISH : BZ_RUN);
    // Covers the codes 0 to 3. BZ_FINISH_OK is 3 and means output is still pending, so finish must
    // be requested again until End.
    if (result >= BZ_OK && result <= BZ_FINISH_OK)
        return Ok;
    if (result == BZ_STREAM_END)
        return End;
    return Error;
}

void VyBzip2Filter::virtual_hook(int id, void *data)
{
    VyFilterBase::virtual_hook(id, data);
}
