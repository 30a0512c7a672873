#include "vyzstdfilter.h"

#include "core/vypacklog.h"

#include <QIODevice>

#include <zstd.h>

namespace {
// The decoder's input hint includes the header of the block after the one
// it is loading.
constexpr size_t BlockHeaderSize = 3;
} // namespace

class VyZstdFilter::Private
{
public:
    union {
        ZSTD_CStream *cStream;
        ZSTD_DStream *dStream;
    };
    int mode = 0;
    bool isInitialized = false;
    int threads = 1;
    int level = 0; // 0: libzstd's default
    ZSTD_inBuffer inBuffer { nullptr, 0, 0 };
    ZSTD_outBuffer outBuffer { nullptr, 0, 0 };
    // Reading: the input the decoder asked for last (0: as much as there is),
    // and whether it may still hold decoded bytes the last call had no room for.
    size_t inputHint = 0;
    bool outputPending = false;

    Private()
        : cStream(nullptr)
    {
    }
};

VyZstdFilter::VyZstdFilter()
    : d(new Private)
{
}

VyZstdFilter::~VyZstdFilter()
{
    if (d->isInitialized)
        terminate();
}

bool VyZstdFilter::init(int mode)
{
    if (d->isInitialized)
        terminate();

    d->inBuffer = ZSTD_inBuffer { nullptr, 0, 0 };

    d->inputHint = 0;
    d->outputPending = false;
    if (mode == QIODevice::ReadOnly) {
        d->dStream = ZSTD_createDStream();
        if (d->dStream)
            d->inputHint = ZSTD_initDStream(d->dStream);
    } else if (mode == QIODevice::WriteOnly) {
        d->cStream = ZSTD_createCStream();
    } else {
        return false;
    }
    // Both union members alias the same pointer.
    if (!d->cStream) {
        qCWarning(VypackLog) << "libzstd could not create a stream";
        return false;
    }
    if (mode == QIODevice::WriteOnly && d->level != 0) {
        const size_t r = ZSTD_CCtx_setParameter(d->cStream, ZSTD_c_compressionLevel, d->level);
        if (ZSTD_isError(r))
            qCWarning(VypackLog) << "libzstd refused level" << d->level << ":" << ZSTD_getErrorName(r);
    }
    if (mode == QIODevice::WriteOnly && d->threads > 1) {
        const size_t r = ZSTD_CCtx_setParameter(d->cStream, ZSTD_c_nbWorkers, d->threads);
        // A libzstd built without threads refuses; one thread still works.
        if (ZSTD_isError(r))
            qCWarning(VypackLog) << "libzstd refused" << d->threads << "workers:" << ZSTD_getErrorName(r);
    }
    d->mode = mode;
    d->isInitialized = true;
    return true;
}

void VyZstdFilter::setThreadCount(int threads)
{
    d->threads = qMax(1, threads);
}

void VyZstdFilter::setCompressionLevel(int level)
{
    d->level = level < 0 ? 0 : qBound(1, level, ZSTD_maxCLevel());
}

int VyZstdFilter::mode() const
{
    return d->mode;
}

bool VyZstdFilter::terminate()
{
    if (d->mode == QIODevice::ReadOnly) {
        ZSTD_freeDStream(d->dStream);
    } else if (d->mode == QIODevice::WriteOnly) {
        ZSTD_freeCStream(d->cStream);
    } else {
        return false;
    }
    d->cStream = nullptr;
    d->isInitialized = false;
    return true;
}

void VyZstdFilter::reset()
{
    terminate();
    init(d->mode);
}

bool VyZstdFilter::readHeader()
{
    return true;
}

bool VyZstdFilter::writeHeader(const QByteArray &)
{
    return true;
}

void VyZstdFilter::setOutBuffer(char *data, uint maxlen)
{
    d->outBuffer = ZSTD_outBuffer { data, maxlen, 0 };
}

void VyZstdFilter::setInBuffer(const char *data, uint size)
{
    d->inBuffer = ZSTD_inBuffer { data, size, 0 };
}

int VyZstdFilter::inBufferAvailable() const
{
    return int(uint32_t(d->inBuffer.size - d->inBuffer.pos));
}

int VyZstdFilter::outBufferAvailable() const
{
    return int(uint32_t(d->outBuffer.size - d->outBuffer.pos));
}

VyFilterBase::Result VyZstdFilter::uncompress()
{
    // libzstd does not accept a null stream.
    if (!d->isInitialized || d->mode != QIODevice::ReadOnly)
        return Error;
    // A failing call does not say how much output it wrote before it failed
    // (a bad checksum after the last block would swallow that block): so no
    // call both hands out decoded bytes and decodes the next unit. A call
    // that may still hold output gets no input; any other gets no more than
    // ends the unit being loaded, so its decoding comes last in the call.
    ZSTD_inBuffer in = d->inBuffer;
    if (d->outputPending)
        in.size = in.pos;
    else if (d->inputHint > 0)
        in.size = qMin(in.size, in.pos + qMax<size_t>(1, d->inputHint - qMin<size_t>(d->inputHint, BlockHeaderSize)));
    const size_t result = ZSTD_decompressStream(d->dStream, &d->outBuffer, &in);
    if (ZSTD_isError(result)) {
        qCWarning(VypackLog) << "ZSTD_decompressStream returned" << result << ZSTD_getErrorName(result);
        setErrorString(QString::fromLatin1(ZSTD_getErrorName(result)));
        return Error;
    }
    d->inBuffer.pos = in.pos;
    // 0: the frame is decoded and all of it handed out.
    d->outputPending = result != 0 && d->outBuffer.pos == d->outBuffer.size;
    d->inputHint = result;
    return result == 0 ? End : Ok;
}

VyFilterBase::Result VyZstdFilter::compress(bool finish)
{
    if (!d->isInitialized || d->mode != QIODevice::WriteOnly)
        return Error;
    const size_t result
        = ZSTD_compressStream2(d->cStream, &d->outBuffer, &d->inBuffer, finish ? ZSTD_e_end : ZSTD_e_continue);
    if (ZSTD_isError(result))
        return Error;
    return finish && result == 0 ? End : Ok;
}

void VyZstdFilter::virtual_hook(int id, void *data)
{
    VyFilterBase::virtual_hook(id, data);
}
