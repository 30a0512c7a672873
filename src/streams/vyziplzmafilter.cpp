/*
 * Frames liblzma's raw LZMA coder as a zip member's data, for a driver that sets the buffers and
 * calls uncompress() or compress() until it gets End. Both directions pass a 9-byte header (4
 * bytes of version and size, 5 of properties) before any coded data. The encoder starts in init(),
 * which also builds its header; the decoder can start only inside uncompress(), once the header
 * has arrived. One lzma_stream holds both the coder and the driver's buffer pointers, so ending or
 * restarting the coder has to preserve the output buffer.
 */
#include "vyziplzmafilter_p.h"

#include "core/vypacklog.h"

#include <QIODevice>

#include <cstring>
#include <lzma.h>

namespace {

constexpr int VersionSize = 2;
constexpr int PropertiesSizeField = 2;
constexpr int HeaderSize = VersionSize + PropertiesSizeField;
constexpr int LzmaPropertiesSize = 5;
// Written as the encoder's version, as Python's zipfile does; readers ignore it.
constexpr unsigned char WrittenVersion[VersionSize] = { 9, 4 };
// A dictionary no larger than the member is all a decoder needs.
constexpr quint64 MinDictionary = 4096;

} // namespace

class VyZipLzmaFilter::Private
{
public:
    ~Private() { end(); }
    // Ends the coder; the caller's buffers stay set, as the driver set them before init().
    void end()
    {
        if (started)
            lzma_end(&stream);
        started = false;
        uint8_t *out = stream.next_out;
        const size_t space = stream.avail_out;
        // This also clears next_in and avail_in: input must be set after init(), while output may
        // be set before it.
        stream = LZMA_STREAM_INIT;
        stream.next_out = out;
        stream.avail_out = space;
    }
    bool startDecoder();
    bool startEncoder();

    lzma_stream stream = LZMA_STREAM_INIT;
    int mode = QIODevice::NotOpen;
    // True only while stream holds a live coder; in decoding, false also means that the header is
    // still being gathered.
    bool started = false;
    // -1 is unknown: the declared dictionary is then not reduced, and only an end marker can end
    // the stream.
    qint64 size = -1;
    bool endMarker = true;
    int level = -1;
    // Decoding: the header bytes gathered so far. Encoding: the header, and
    // how much of it went out.
    unsigned char header[HeaderSize + LzmaPropertiesSize] = {};
    int headerDone = 0;
};

VyZipLzmaFilter::VyZipLzmaFilter()
    : d(new Private)
{
}

VyZipLzmaFilter::~VyZipLzmaFilter() = default;

// Only stores the values: startDecoder() reads them when the header is complete, so a later call
// has no effect on a running decoder.
void VyZipLzmaFilter::setUncompressedSize(qint64 size, bool endMarker)
{
    d->size = size;
    d->endMarker = endMarker;
}

void VyZipLzmaFilter::setCompressionLevel(int level)
{
    d->level = level;
}

bool VyZipLzmaFilter::init(int mode)
{
    d->end();
    d->headerDone = 0;
    // Stays NotOpen if the start fails, so that uncompress() and compress() both return Error.
    d->mode = QIODevice::NotOpen;
    if (mode == QIODevice::WriteOnly && !d->startEncoder())
        return false;
    if (mode != QIODevice::ReadOnly && mode != QIODevice::WriteOnly)
        return false;
    d->mode = mode;
    return true;
}

bool VyZipLzmaFilter::Private::startEncoder()
{
    lzma_options_lzma options;
    // lzma_lzma_preset() returns true on failure. Level -1 gives preset 6, and 12 is clamped to 9.
    if (lzma_lzma_preset(&options, uint32_t(level < 0 ? 6 : qBound(0, level, 9)))) {
        qCWarning(VypackLog) << "lzma_lzma_preset failed";
        return false;
    }
    // The raw LZMA1 encoder always ends its stream with an end marker.
    lzma_filter chain[] = { { LZMA_FILTER_LZMA1, &options }, { LZMA_VLI_UNKNOWN, nullptr } };
    if (lzma_properties_encode(chain, header + HeaderSize) != LZMA_OK) {
        qCWarning(VypackLog) << "lzma_properties_encode failed";
        return false;
    }
    header[0] = WrittenVersion[0];
    header[1] = WrittenVersion[1];
    header[2] = LzmaPropertiesSize;
    header[3] = 0;
    const lzma_ret result = lzma_raw_encoder(&stream, chain);
    if (result != LZMA_OK) {
        qCWarning(VypackLog) << "lzma_raw_encoder returned" << result;
        return false;
    }
    started = true;
    return true;
}

// Needs all 9 header bytes in place; called from uncompress() alone.
bool VyZipLzmaFilter::Private::startDecoder()
{
    lzma_filter chain[] = { { LZMA_FILTER_LZMA1, nullptr }, { LZMA_VLI_UNKNOWN, nullptr } };
    if (lzma_properties_decode(chain, nullptr, header + HeaderSize, LzmaPropertiesSize) != LZMA_OK)
        return false;
    // liblzma allocated these options; they are owned here until the free() below. With 64 MiB
    // declared, a member of 1,000,000 bytes gets a dictionary of that size, and one of 100 bytes
    // gets 4096.
    auto *options = static_cast<lzma_options_lzma *>(chain[0].options);
    // A declared dictionary of up to 4 GiB would be allocated whole; the
    // member's own size is as far back as its stream can refer.
    if (size >= 0)
        options->dict_size = uint32_t(qBound<quint64>(
            LZMA_DICT_SIZE_MIN, qMax<quint64>(quint64(size), MinDictionary), quint64(options->dict_size)));
    // Plain LZMA1 has no field for the uncompressed size; the extended filter does. UINT64_MAX
    // means unknown, so the end marker is required. A known size of 5 GiB is split into low
    // 0x40000000 and high 1.
    chain[0].id = LZMA_FILTER_LZMA1EXT;
    options->ext_flags = LZMA_LZMA1EXT_ALLOW_EOPM;
    const quint64 known = endMarker || size < 0 ? UINT64_MAX : quint64(size);
    options->ext_size_low = uint32_t(known);
    options->ext_size_high = uint32_t(known >> 32);
    const lzma_ret result = lzma_raw_decoder(&stream, chain);
    free(options);
    if (result != LZMA_OK) {
        qCWarning(VypackLog) << "lzma_raw_decoder returned" << result;
        return false;
    }
    started = true;
    return true;
}

int VyZipLzmaFilter::mode() const
{
    return d->mode;
}

bool VyZipLzmaFilter::terminate()
{
    // The mode is kept, so reset() still knows the direction afterwards.
    d->end();
    return true;
}

void VyZipLzmaFilter::reset()
{
    const int mode = d->mode;
    init(mode);
}

bool VyZipLzmaFilter::readHeader()
{
    // Nothing to do here: uncompress() takes the header from the input itself, as it can wait for
    // more.
    return true;
}

bool VyZipLzmaFilter::writeHeader(const QByteArray &)
{
    return true;
}

void VyZipLzmaFilter::setOutBuffer(char *data, uint maxlen)
{
    d->stream.next_out = reinterpret_cast<uint8_t *>(data);
    d->stream.avail_out = maxlen;
}

void VyZipLzmaFilter::setInBuffer(const char *data, uint size)
{
    d->stream.next_in = reinterpret_cast<const uint8_t *>(data);
    d->stream.avail_in = size;
}

int VyZipLzmaFilter::inBufferAvailable() const
{
    return int(d->stream.avail_in);
}

int VyZipLzmaFilter::outBufferAvailable() const
{
    return int(d->stream.avail_out);
}

VyFilterBase::Result VyZipLzmaFilter::uncompress()
{
    if (d->mode != QIODevice::ReadOnly)
        return Error;
    // If 6 bytes come first, they are all consumed and Ok asks for more; the next 3 complete the
    // header and decoding goes on in the same call.
    if (!d->started) {
        // The header may come in pieces.
        while (d->headerDone < int(sizeof d->header) && d->stream.avail_in > 0) {
            d->header[d->headerDone++] = *d->stream.next_in++;
            --d->stream.avail_in;
        }
        if (d->headerDone < int(sizeof d->header))
            return Ok;
        // The size is little-endian: 5, 0 passes, while 5, 1 means 261 and is refused.
        if (d->header[2] != LzmaPropertiesSize || d->header[3] != 0) {
            setErrorString(QStringLiteral("LZMA properties of %1 bytes").arg(d->header[2] | (d->header[3] << 8)));
            return Error;
        }
        if (!d->startDecoder()) {
            setErrorString(QStringLiteral("invalid LZMA properties"));
            return Error;
        }
    }
    const lzma_ret ret = lzma_code(&d->stream, LZMA_RUN);
    switch (ret) {
    case LZMA_OK:
        return Ok;
    case LZMA_STREAM_END:
        return End;
    case LZMA_MEM_ERROR:
        setErrorString(QStringLiteral("out of memory"));
        return Error;
    // Includes LZMA_BUF_ERROR, which liblzma returns when repeated calls can make no progress, as
    // when the input ends early.
    default:
        setErrorString(QStringLiteral("invalid LZMA data"));
        return Error;
    }
}

VyFilterBase::Result VyZipLzmaFilter::compress(bool finish)
{
    if (d->mode != QIODevice::WriteOnly)
        return Error;
    // The output may fill up inside the header; headerDone lets the next call resume at the right
    // byte, with no input consumed yet.
    while (d->headerDone < int(sizeof d->header)) {
        if (d->stream.avail_out == 0)
            return Ok;
        *d->stream.next_out++ = d->header[d->headerDone++];
        --d->stream.avail_out;
    }
    // After the first call with finish, the driver must go on calling with finish, adding no
    // input, until End: liblzma does not accept a return to LZMA_RUN.
    const lzma_ret ret = lzma_code(&d->stream, finish ? LZMA_FINISH : LZMA_RUN);
    if (ret == LZMA_OK)
        return Ok;
    if (ret == LZMA_STREAM_END)
        return End;
    setErrorString(QStringLiteral("LZMA encoding failed (%1)").arg(int(ret)));
    return Error;
}

void VyZipLzmaFilter::virtual_hook(int id, void *data)
{
    VyFilterBase::virtual_hook(id, data);
}
