/*
 * Compresses and decompresses xz, .lzma and raw LZMA data by driving one liblzma lzma_stream.
 * init() picks the coder from the mode and the flag; the caller then supplies memory through
 * setInBuffer() and setOutBuffer() and calls uncompress() or compress() repeatedly, refilling
 * between calls, until the result is End or Error. The stream keeps the buffer positions between
 * calls, and the filter does not own the buffers, so they must stay valid while a call uses them.
 * terminate() frees the coder, and init() does so itself when one is still active.
 */
#include "vyxzfilter.h"
#include "vypacklog.h"

#include <QIODevice>

#include <lzma.h>

#include <cstdlib>

class VyXzFilter::Private
{
public:
    // liblzma requires this initial value before the first coder is set up on a stream; later
    // coders may reuse the same stream.
    lzma_stream zStream = LZMA_STREAM_INIT;
    // Stays 0 until the first successful init() and keeps its value after terminate(), because
    // reset() reads it afterwards.
    int mode = 0;
    bool isInitialized = false;
};

namespace {

// Memory limit of the automatic xz/lzma decoder.
constexpr uint64_t kDecoderMemLimit = 100 * 1024 * 1024;

// LZMA1 options of the x86 chain when the caller supplies none:
// lc 3, lp 0, pb 2, 512 KiB dictionary.
const uint8_t kBcjDefaultProps[5] = { 0x5d, 0x00, 0x00, 0x08, 0x00 };

// Folds liblzma's codes into three results. Whatever is neither LZMA_OK nor LZMA_STREAM_END counts
// as an error, including LZMA_BUF_ERROR, which liblzma gives when repeated calls make no progress.
VyFilterBase::Result mapResult(lzma_ret ret)
{
    switch (ret) {
    case LZMA_OK:
        return VyFilterBase::Ok;
    case LZMA_STREAM_END:
        return VyFilterBase::End;
    default:
        return VyFilterBase::Error;
    }
}

} // namespace

VyXzFilter::VyXzFilter()
    : d(new Private)
{
}

VyXzFilter::~VyXzFilter()
{
    // Without a coder there is nothing for lzma_end() to free.
    if (d->isInitialized)
        terminate();
    delete d;
}

bool VyXzFilter::init(int mode)
{
    return init(mode, AUTO, QVector<unsigned char>());
}

bool VyXzFilter::init(int mode, Flag flag, const QVector<unsigned char> &properties)
{
    // Frees the coder of an earlier init(), so one filter object can be set up again for another
    // stream or direction.
    if (d->isInitialized)
        terminate();

    // Drops the input left from an earlier use, so that the new coder cannot read from a buffer
    // the caller may have released.
    d->zStream.next_in = nullptr;
    d->zStream.avail_in = 0;

    lzma_ret result;
    if (mode == QIODevice::ReadOnly) {
        if (flag == AUTO) {
            // Recognises the container from its first bytes. A stream that needs more memory than
            // the limit fails later, in uncompress(), not here.
            result = lzma_auto_decoder(&d->zStream, kDecoderMemLimit, 0);
            if (result != LZMA_OK) {
                qCWarning(VypackLog) << "lzma_auto_decoder returned" << result;
                return false;
            }
        } else {
            // Room for two filters and the LZMA_VLI_UNKNOWN entry that ends a liblzma chain.
            // Presetting the ids means a chain of one or two filters is terminated without further
            // work.
            lzma_filter filters[3];
            for (lzma_filter &f : filters) {
                f.id = LZMA_VLI_UNKNOWN;
                f.options = nullptr;
            }
            lzma_filter *lzmaFilter = nullptr;
            // Raw streams have no header, so the dictionary size and, for LZMA1, the lc/lp/pb
            // values must come from the caller: five bytes for LZMA1, one for LZMA2.
            const uint8_t *props = properties.constData();
            size_t propsSize = 0;
            const char *warning = "lzma_properties_decode returned";
            switch (flag) {
            case LZMA:
                lzmaFilter = &filters[0];
                lzmaFilter->id = LZMA_FILTER_LZMA1;
                propsSize = 5;
                break;
            case LZMA2:
                lzmaFilter = &filters[0];
                lzmaFilter->id = LZMA_FILTER_LZMA2;
                propsSize = 1;
                break;
            case BCJ:
                // Encoding order: x86 first, then LZMA1; decoding runs it backwards.
                filters[0].id = LZMA_FILTER_X86;
                lzmaFilter = &filters[1];
                lzmaFilter->id = LZMA_FILTER_LZMA1;
                propsSize = 5;
                // The BCJ coder itself carries no LZMA options; a caller that knows the
                // LZMA coder's five bytes may pass them, otherwise fixed ones apply.
                if (properties.size() < 5)
                    props = kBcjDefaultProps;
                warning = "lzma_properties_decode1 returned";
                break;
            default:
                // No chain: liblzma refuses the empty filter list.
                break;
            }
            if (lzmaFilter) {
                // Compares pointers, not contents: the built-in table always has its five bytes,
                // while a caller's vector must be checked before liblzma reads propsSize bytes
                // from it.
                if (props != kBcjDefaultProps && size_t(properties.size()) < propsSize) {
                    qCWarning(VypackLog) << "lzma coder properties too short:" << properties.size();
                    return false;
                }
                // With no allocator given, liblzma allocates the options with malloc(), which is
                // why they are released with free() below.
                result = lzma_properties_decode(lzmaFilter, nullptr, props, propsSize);
                if (result != LZMA_OK) {
                    qCWarning(VypackLog) << warning << result;
                    return false;
                }
            }
            result = lzma_raw_decoder(&d->zStream, filters);
            // Runs before the result is checked so that a failed set-up does not leak the options.
            // Entries without options hold null, which free() ignores.
            for (lzma_filter &f : filters)
                free(f.options);
            if (result != LZMA_OK) {
                qCWarning(VypackLog) << "lzma_raw_decoder returned" << result;
                return false;
            }
        }
    } else if (mode == QIODevice::WriteOnly) {
        if (flag == AUTO) {
            result = lzma_easy_encoder(&d->zStream, LZMA_PRESET_DEFAULT, LZMA_CHECK_CRC32);
        } else if (flag == LZMA2) {
            // May live on the stack: the encoder takes what it needs from the options while it is
            // being set up.
            lzma_options_lzma options;
            if (lzma_lzma_preset(&options, LZMA_PRESET_DEFAULT)) {
                qCWarning(VypackLog) << "lzma_lzma_preset failed";
                return false;
            }
            lzma_filter filters[2];
            filters[0].id = LZMA_FILTER_LZMA2;
            filters[0].options = &options;
            filters[1].id = LZMA_VLI_UNKNOWN;
            filters[1].options = nullptr;
            result = lzma_raw_encoder(&d->zStream, filters);
        } else if (flag == LZMA_ALONE) {
            lzma_options_lzma options;
            if (lzma_lzma_preset(&options, LZMA_PRESET_DEFAULT)) {
                qCWarning(VypackLog) << "lzma_lzma_preset failed";
                return false;
            }
            result = lzma_alone_encoder(&d->zStream, &options);
        } else {
            // Only xz and lzma files and raw LZMA2 (7z) are ever written.
            qCWarning(VypackLog) << "no xz encoder chain for flag" << flag;
            return false;
        }
        if (result != LZMA_OK) {
            qCWarning(VypackLog) << "lzma_easy_encoder returned" << result;
            return false;
        }
    } else {
        return false;
    }

    // Reached only when a coder was set up, so a failed init() leaves isInitialized false.
    d->mode = mode;
    d->isInitialized = true;
    return true;
}

int VyXzFilter::mode() const
{
    return d->mode;
}

bool VyXzFilter::terminate()
{
    if (d->mode != QIODevice::ReadOnly && d->mode != QIODevice::WriteOnly)
        return false;
    lzma_end(&d->zStream);
    d->isInitialized = false;
    return true;
}

void VyXzFilter::reset()
{
    terminate();
    init(d->mode);
}

bool VyXzFilter::readHeader()
{
    // Nothing to parse separately: a container's header is part of the stream that lzma_code()
    // consumes.
    return true;
}

bool VyXzFilter::writeHeader(const QByteArray &)
{
    return true;
}

void VyXzFilter::setOutBuffer(char *data, uint maxlen)
{
    d->zStream.next_out = reinterpret_cast<uint8_t *>(data);
    d->zStream.avail_out = maxlen;
}

void VyXzFilter::setInBuffer(const char *data, uint size)
{
    d->zStream.next_in = reinterpret_cast<const uint8_t *>(data);
    d->zStream.avail_in = size;
}

int VyXzFilter::inBufferAvailable() const
{
    return int(uint32_t(d->zStream.avail_in));
}

int VyXzFilter::outBufferAvailable() const
{
    return int(uint32_t(d->zStream.avail_out));
}

VyFilterBase::Result VyXzFilter::uncompress()
{
    // LZMA_RUN suffices for decoding, as the decoder finds the end of the stream itself and
    // reports it as End.
    return mapResult(lzma_code(&d->zStream, LZMA_RUN));
}

VyFilterBase::Result VyXzFilter::compress(bool finish)
{
    // Once finish has been true, it must stay true on further calls until End is returned; liblzma
    // rejects going back to LZMA_RUN. An Ok in that phase means that more output space is needed.
    return mapResult(lzma_code(&d->zStream, finish ? LZMA_FINISH : LZMA_RUN));
}

void VyXzFilter::virtual_hook(int id, void *data)
{
    VyFilterBase::virtual_hook(id, data);
}
