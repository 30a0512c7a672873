#include "vyxzfilter.h"

#include "core/vypacklog.h"

#include <QIODevice>

#include <lzma.h>

#include <cstdlib>

class VyXzFilter::Private
{
public:
    lzma_stream zStream = LZMA_STREAM_INIT;
    int mode = 0;
    bool isInitialized = false;
    int threads = 1;
    uint32_t preset = LZMA_PRESET_DEFAULT;
    // Reading with threads: the decoder is chosen by the stream's first byte.
    bool decoderPending = false;
    // Known decoded size of a raw LZMA1 stream, or -1.
    qint64 rawSize = -1;

    bool startDecoder(Flag flag, const QVector<unsigned char> &properties);
    bool startEncoder(Flag flag, const QVector<unsigned char> &properties);
    bool startContainerDecoder(bool threaded);
    bool startRawDecoder(lzma_filter *chain, const char *propsWarning, const uint8_t *props, size_t propsSize);
};

namespace {

// Memory limit of the automatic xz/lzma decoder, and what one block of a
// threaded decode may need: larger dictionaries are refused as bombs.
constexpr uint64_t kDecoderMemLimit = 100 * 1024 * 1024;
// What all threads of one decoder may hold together (blocks in and out and
// their decoders): a quarter of the RAM, as xz takes, but no more than this.
constexpr uint64_t kThreadingMemCap = uint64_t(2) << 30;

// LZMA1 options of the x86 chain when the caller supplies none:
// lc 3, lp 0, pb 2, 512 KiB dictionary.
const uint8_t kBcjDefaultProps[5] = { 0x5d, 0x00, 0x00, 0x08, 0x00 };

// The first byte of the xz magic; an lzma file starts with its lc/lp/pb
// byte, which is at most 224.
constexpr uint8_t kXzMagic0 = 0xfd;

lzma_vli filterId(VyXzFilter::Flag flag)
{
    switch (flag) {
    case VyXzFilter::BCJ:
        return LZMA_FILTER_X86;
    case VyXzFilter::POWERPC:
        return LZMA_FILTER_POWERPC;
    case VyXzFilter::IA64:
        return LZMA_FILTER_IA64;
    case VyXzFilter::ARM:
        return LZMA_FILTER_ARM;
    case VyXzFilter::ARMTHUMB:
        return LZMA_FILTER_ARMTHUMB;
    case VyXzFilter::SPARC:
        return LZMA_FILTER_SPARC;
    case VyXzFilter::ARM64:
        return LZMA_FILTER_ARM64;
    case VyXzFilter::DELTA:
        return LZMA_FILTER_DELTA;
    default:
        return LZMA_VLI_UNKNOWN;
    }
}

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

// liblzma has no text for its codes.
QString errorText(lzma_ret ret)
{
    switch (ret) {
    case LZMA_FORMAT_ERROR:
        return QStringLiteral("file format not recognized");
    case LZMA_DATA_ERROR:
        return QStringLiteral("compressed data is corrupt");
    case LZMA_BUF_ERROR:
        return QStringLiteral("unexpected end of input");
    case LZMA_MEM_ERROR:
        return QStringLiteral("cannot allocate memory");
    case LZMA_MEMLIMIT_ERROR:
        return QStringLiteral("memory usage limit reached");
    case LZMA_OPTIONS_ERROR:
        return QStringLiteral("unsupported options");
    case LZMA_UNSUPPORTED_CHECK:
        return QStringLiteral("unsupported integrity check");
    default:
        return QStringLiteral("error %1").arg(int(ret));
    }
}

} // namespace

VyXzFilter::VyXzFilter()
    : d(new Private)
{
}

VyXzFilter::~VyXzFilter()
{
    if (d->isInitialized)
        terminate();
    delete d;
}

void VyXzFilter::setThreadCount(int threads)
{
    d->threads = qMax(1, threads);
}

void VyXzFilter::setCompressionLevel(int level)
{
    d->preset = level < 0 ? uint32_t(LZMA_PRESET_DEFAULT) : uint32_t(qMin(level, 9));
}

quint32 VyXzFilter::dictionarySize(int level)
{
    lzma_options_lzma options;
    const uint32_t preset = level < 0 ? uint32_t(LZMA_PRESET_DEFAULT) : uint32_t(qMin(level, 9));
    return lzma_lzma_preset(&options, preset) ? 0 : options.dict_size;
}

void VyXzFilter::setUncompressedSize(qint64 size)
{
    d->rawSize = size;
}

bool VyXzFilter::init(int mode)
{
    return init(mode, AUTO, QVector<unsigned char>());
}

bool VyXzFilter::init(int mode, Flag flag, const QVector<unsigned char> &properties)
{
    if (d->isInitialized)
        terminate();

    d->zStream.next_in = nullptr;
    d->zStream.avail_in = 0;
    d->decoderPending = false;

    bool started;
    if (mode == QIODevice::ReadOnly)
        started = d->startDecoder(flag, properties);
    else if (mode == QIODevice::WriteOnly)
        started = d->startEncoder(flag, properties);
    else
        return false;
    if (!started)
        return false;

    d->mode = mode;
    d->isInitialized = true;
    return true;
}

bool VyXzFilter::Private::startDecoder(Flag flag, const QVector<unsigned char> &properties)
{
    lzma_filter lzma { LZMA_VLI_UNKNOWN, nullptr };
    switch (flag) {
    case AUTO:
        // liblzma's threaded decoder reads xz only; which container it is
        // shows with the first input byte.
        if (threads > 1) {
            decoderPending = true;
            return true;
        }
        return startContainerDecoder(false);
    case LZMA: {
        if (properties.size() < 5) {
            qCWarning(VypackLog) << "LZMA coder properties too short:" << properties.size();
            return false;
        }
        lzma.id = LZMA_FILTER_LZMA1;
        lzma_filter chain[] = { lzma, { LZMA_VLI_UNKNOWN, nullptr } };
        return startRawDecoder(chain, "lzma_properties_decode returned", properties.constData(), 5);
    }
    case LZMA2: {
        if (properties.isEmpty()) {
            qCWarning(VypackLog) << "LZMA2 coder properties missing";
            return false;
        }
        lzma.id = LZMA_FILTER_LZMA2;
        lzma_filter chain[] = { lzma, { LZMA_VLI_UNKNOWN, nullptr } };
        return startRawDecoder(chain, "lzma_properties_decode returned", properties.constData(), 1);
    }
    case BCJ: {
        // Encoding order: x86 first, then LZMA1; decoding runs it backwards.
        // The BCJ coder itself carries no LZMA options; a caller that knows
        // the feeding coder's properties passes them: one byte means LZMA2
        // below the x86 filter, five LZMA1. Otherwise fixed LZMA1 ones apply.
        if (properties.size() == 1) {
            lzma.id = LZMA_FILTER_LZMA2;
            lzma_filter chain[] = { { LZMA_FILTER_X86, nullptr }, lzma, { LZMA_VLI_UNKNOWN, nullptr } };
            return startRawDecoder(chain, "lzma_properties_decode1 returned", properties.constData(), 1);
        }
        const uint8_t *props = properties.size() >= 5 ? properties.constData() : kBcjDefaultProps;
        lzma.id = LZMA_FILTER_LZMA1;
        lzma_filter chain[] = { { LZMA_FILTER_X86, nullptr }, lzma, { LZMA_VLI_UNKNOWN, nullptr } };
        return startRawDecoder(chain, "lzma_properties_decode1 returned", props, 5);
    }
    default:
        qCWarning(VypackLog) << "no xz decoder chain for flag" << flag;
        return false;
    }
}

bool VyXzFilter::initDecoderChain(
    const QVector<QPair<Flag, QVector<unsigned char>>> &filters, Flag flag, const QVector<unsigned char> &properties)
{
    if (d->isInitialized)
        terminate();
    d->zStream.next_in = nullptr;
    d->zStream.avail_in = 0;
    d->decoderPending = false;
    const int lzmaSize = flag == LZMA ? 5 : 1;
    if (filters.size() >= LZMA_FILTERS_MAX || (flag != LZMA && flag != LZMA2) || properties.size() < lzmaSize) {
        qCWarning(VypackLog) << "no decoder chain of" << filters.size() << "filters over flag" << flag;
        return false;
    }
    lzma_filter chain[LZMA_FILTERS_MAX + 1];
    int n = 0;
    bool ok = true;
    for (const auto &f : filters) {
        chain[n].id = filterId(f.first);
        chain[n].options = nullptr;
        // Filters without properties take liblzma's defaults (start offset 0).
        if (chain[n].id == LZMA_VLI_UNKNOWN
            || (!f.second.isEmpty()
                && lzma_properties_decode(&chain[n], nullptr, f.second.constData(), size_t(f.second.size()))
                    != LZMA_OK)) {
            qCWarning(VypackLog) << "filter" << f.first << "with" << f.second.size() << "property bytes refused";
            ok = false;
            break;
        }
        ++n;
    }
    if (ok) {
        chain[n].id = flag == LZMA ? LZMA_FILTER_LZMA1 : LZMA_FILTER_LZMA2;
        chain[n + 1] = { LZMA_VLI_UNKNOWN, nullptr };
        ok = d->startRawDecoder(chain, "lzma_properties_decode returned", properties.constData(), size_t(lzmaSize));
    }
    for (int i = 0; i < n; ++i)
        free(chain[i].options);
    if (!ok)
        return false;
    d->mode = QIODevice::ReadOnly;
    d->isInitialized = true;
    return true;
}

bool VyXzFilter::Private::startContainerDecoder(bool threaded)
{
    if (threaded) {
        lzma_mt mt {};
        mt.threads = uint32_t(threads);
        // Threads need a few blocks of memory each; beyond this liblzma
        // uses fewer of them, down to decoding on the calling thread.
        mt.memlimit_threading = qBound(kDecoderMemLimit, lzma_physmem() / 4, kThreadingMemCap);
        // liblzma lowers the threading limit to the stop limit given here,
        // so the stop limit is lowered only once the decoder has started:
        // afterwards it bounds each block's decoder, not the threads.
        mt.memlimit_stop = mt.memlimit_threading;
        lzma_ret result = lzma_stream_decoder_mt(&zStream, &mt);
        if (result == LZMA_OK)
            result = lzma_memlimit_set(&zStream, kDecoderMemLimit);
        if (result != LZMA_OK) {
            qCWarning(VypackLog) << "lzma_stream_decoder_mt returned" << result;
            lzma_end(&zStream);
            return false;
        }
        return true;
    }
    const lzma_ret result = lzma_auto_decoder(&zStream, kDecoderMemLimit, 0);
    if (result != LZMA_OK) {
        qCWarning(VypackLog) << "lzma_auto_decoder returned" << result;
        return false;
    }
    return true;
}

// The last filter of @p chain before its terminator is the LZMA one whose
// options come from @p props.
bool VyXzFilter::Private::startRawDecoder(
    lzma_filter *chain, const char *propsWarning, const uint8_t *props, size_t propsSize)
{
    lzma_filter *lzma = chain;
    while (lzma[1].id != LZMA_VLI_UNKNOWN)
        ++lzma;
    lzma_ret result = lzma_properties_decode(lzma, nullptr, props, propsSize);
    if (result != LZMA_OK) {
        qCWarning(VypackLog) << propsWarning << result;
        return false;
    }
    // LZMA1 in 7z usually has no end marker: with the size the decoder can
    // end the stream, which the x86 filter above it needs to flush its last
    // bytes.
    if (lzma->id == LZMA_FILTER_LZMA1 && rawSize >= 0) {
        auto *opts = static_cast<lzma_options_lzma *>(lzma->options);
        lzma->id = LZMA_FILTER_LZMA1EXT;
        opts->ext_flags = LZMA_LZMA1EXT_ALLOW_EOPM;
        opts->ext_size_low = uint32_t(quint64(rawSize));
        opts->ext_size_high = uint32_t(quint64(rawSize) >> 32);
    }
    result = lzma_raw_decoder(&zStream, chain);
    free(lzma->options);
    if (result != LZMA_OK) {
        qCWarning(VypackLog) << "lzma_raw_decoder returned" << result;
        return false;
    }
    return true;
}

bool VyXzFilter::Private::startEncoder(Flag flag, const QVector<unsigned char> &properties)
{
    lzma_ret result;
    switch (flag) {
    case AUTO:
        if (threads > 1) {
            lzma_mt mt {};
            mt.threads = uint32_t(threads);
            mt.preset = preset;
            mt.check = LZMA_CHECK_CRC32;
            // block_size 0: three dictionaries (24 MiB at preset 6), as xz -T.
            result = lzma_stream_encoder_mt(&zStream, &mt);
            if (result != LZMA_OK)
                qCWarning(VypackLog) << "lzma_stream_encoder_mt returned" << result;
            return result == LZMA_OK;
        }
        result = lzma_easy_encoder(&zStream, preset, LZMA_CHECK_CRC32);
        if (result != LZMA_OK)
            qCWarning(VypackLog) << "lzma_easy_encoder returned" << result;
        return result == LZMA_OK;
    case LZMA2:
    case LZMA_ALONE: {
        lzma_options_lzma options;
        if (lzma_lzma_preset(&options, preset)) {
            qCWarning(VypackLog) << "lzma_lzma_preset failed";
            return false;
        }
        if (flag == LZMA_ALONE) {
            result = lzma_alone_encoder(&zStream, &options);
            if (result != LZMA_OK)
                qCWarning(VypackLog) << "lzma_alone_encoder returned" << result;
            return result == LZMA_OK;
        }
        // A property byte declares the dictionary that decoders will
        // allocate, so the encoder must not use a larger one; a small one
        // also spares the match finder's memory for small inputs.
        if (!properties.isEmpty()) {
            const uint p = properties.at(0);
            if (p > 40) {
                qCWarning(VypackLog) << "bad LZMA2 dictionary property" << p;
                return false;
            }
            const uint64_t declared = p == 40 ? 0xFFFFFFFFu : uint64_t(2 | (p & 1)) << (p / 2 + 11);
            if (declared < options.dict_size)
                options.dict_size = uint32_t(declared);
        }
        const lzma_filter chain[] = { { LZMA_FILTER_LZMA2, &options }, { LZMA_VLI_UNKNOWN, nullptr } };
        result = lzma_raw_encoder(&zStream, chain);
        if (result != LZMA_OK)
            qCWarning(VypackLog) << "lzma_raw_encoder returned" << result;
        return result == LZMA_OK;
    }
    default:
        // Only xz and lzma files and raw LZMA2 (7z) are ever written.
        qCWarning(VypackLog) << "no xz encoder chain for flag" << flag;
        return false;
    }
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
    if (d->decoderPending) {
        if (d->zStream.avail_in == 0)
            return Ok;
        // The stream's own input must survive the decoder's start.
        const uint8_t *in = d->zStream.next_in;
        const size_t avail = d->zStream.avail_in;
        if (!d->startContainerDecoder(in[0] == kXzMagic0)) {
            setErrorString(QStringLiteral("cannot start the decoder"));
            return Error;
        }
        d->decoderPending = false;
        d->zStream.next_in = in;
        d->zStream.avail_in = avail;
    }
    const lzma_ret ret = lzma_code(&d->zStream, LZMA_RUN);
    const Result result = mapResult(ret);
    if (result == Error)
        setErrorString(errorText(ret));
    return result;
}

VyFilterBase::Result VyXzFilter::compress(bool finish)
{
    return mapResult(lzma_code(&d->zStream, finish ? LZMA_FINISH : LZMA_RUN));
}

void VyXzFilter::virtual_hook(int id, void *data)
{
    VyFilterBase::virtual_hook(id, data);
}
