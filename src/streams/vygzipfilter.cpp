#include "vygzipfilter.h"
#include "vyparallel_p.h"

#include "core/vybytes_p.h"
#include "core/vycrc32_p.h"

#include <QIODevice>

#include <atomic>
#include <cstring>
#include <ctime>
#include <memory>
#include <zlib.h>

#if VYPACK_HAVE_ISAL
#include "core/vyisal_p.h"

#include <isa-l/igzip_lib.h>
#endif

namespace {

// Blocks of the threaded encoder, each primed with the 32 KiB before it, so
// that the stream stays within a fraction of a percent of one thread's.
const int ParallelBlockSize = 128 * 1024;
const int DeflateWindow = 32 * 1024;

bool deflateStart(z_stream *s, int level)
{
    return deflateInit2(s, level, Z_DEFLATED, -MAX_WBITS, 8, Z_DEFAULT_STRATEGY) == Z_OK;
}

// One block of the threaded encoder, on a worker: a run of deflate blocks
// ending on a byte boundary (sync flush), the last one ending the stream.
bool deflateBlock(VyParallelEncoder::Block &b, int level)
{
    struct Worker
    {
        z_stream s {};
        bool ready = false;
        int level = 0;
        ~Worker()
        {
            if (ready)
                deflateEnd(&s);
        }
    };
    // A worker's state is kept between blocks, and made again for another level.
    thread_local Worker w;
    if (w.ready && w.level != level) {
        deflateEnd(&w.s);
        w.ready = false;
    }
    if (!w.ready) {
        if (!deflateStart(&w.s, level))
            return false;
        w.ready = true;
        w.level = level;
    } else if (deflateReset(&w.s) != Z_OK) {
        return false;
    }
    if (!b.dictionary.isEmpty()
        && deflateSetDictionary(
               &w.s, reinterpret_cast<const Bytef *>(b.dictionary.constData()), uInt(b.dictionary.size()))
            != Z_OK)
        return false;

    b.output.resize(int(deflateBound(&w.s, uLong(b.input.size()))) + 16);
    w.s.next_in = reinterpret_cast<Bytef *>(const_cast<char *>(b.input.constData()));
    w.s.avail_in = uInt(b.input.size());
    w.s.next_out = reinterpret_cast<Bytef *>(b.output.data());
    w.s.avail_out = uInt(b.output.size());
    for (;;) {
        const int r = deflate(&w.s, b.last ? Z_FINISH : Z_SYNC_FLUSH);
        if (r == Z_STREAM_ERROR)
            return false;
        if (b.last ? r == Z_STREAM_END : w.s.avail_out > 0)
            break;
        const int produced = b.output.size() - int(w.s.avail_out);
        b.output.resize(b.output.size() * 2);
        w.s.next_out = reinterpret_cast<Bytef *>(b.output.data()) + produced;
        w.s.avail_out = uInt(b.output.size() - produced);
    }
    b.output.resize(b.output.size() - int(w.s.avail_out));
    return true;
}

#if VYPACK_HAVE_ISAL
// A state of 87 KiB freed at the top of the heap is given back to the
// system (glibc trims above 128 KiB) and faulted in again by the next
// filter: with one filter per zip member that cost four times zlib's time
// on small members. A few states per thread are kept for reuse.
struct IsalStatePool
{
    static const int Kept = 4;
    inflate_state *states[Kept] = {};
    int count = 0;
    // A filter that outlives its thread's pool (a static one at exit) frees
    // its state itself.
    bool gone = false;
    ~IsalStatePool()
    {
        for (int i = 0; i < count; ++i)
            delete states[i];
        count = 0;
        gone = true;
    }
};
thread_local IsalStatePool isalStatePool;

inflate_state *takeIsalState()
{
    IsalStatePool &pool = isalStatePool;
    if (pool.gone || pool.count == 0)
        return new inflate_state;
    return pool.states[--pool.count];
}

const uInt GzipFlagOffset = 3;
const Bytef GzipReservedFlags = 0xe0;
std::atomic<VyGzipFilter::Decoder> decoderInUse { VyGzipFilter::IsalDecoder };
#else
std::atomic<VyGzipFilter::Decoder> decoderInUse { VyGzipFilter::ZlibDecoder };
#endif
} // namespace

#if VYPACK_HAVE_ISAL
// The filter may end on another thread than it started on; the state then
// joins that thread's pool, which is as good.
struct IsalStateRelease
{
    void operator()(inflate_state *s) const
    {
        IsalStatePool &pool = isalStatePool;
        if (!pool.gone && pool.count < IsalStatePool::Kept)
            pool.states[pool.count++] = s;
        else
            delete s;
    }
};
#endif

class VyGzipFilter::Private
{
public:
    Private() { memset(&zStream, 0, sizeof(zStream)); }

    // The buffer positions live in zStream whichever decoder runs, so the
    // buffer protocol has one implementation.
    z_stream zStream;
    bool headerWritten = false;
    bool footerWritten = false;
    bool compressed = false;
    int mode = 0;
    unsigned long crc = 0;
    bool isInitialized = false;
    Flag flag = GZipHeader;
    // Where the current input buffer starts: bytes ISA-L read ahead past the
    // end of a stream are handed back only from there.
    const Bytef *inStart = nullptr;
#if VYPACK_HAVE_ISAL
    bool useIsal = false;
    // gzip or zlib framing is told by the first byte of each stream.
    bool wrapperPending = false;
    // Bytes of the current gzip member consumed so far, up to its flag byte,
    // which ISA-L does not check for reserved bits (zlib does).
    uInt gzipHeaderSeen = 0;
    // About 90 KiB; kept across streams and members.
    std::unique_ptr<inflate_state, IsalStateRelease> isal;

    void startIsal();
    Result isalInflate();
#endif
    Result zlibInflate();

    int threads = 1;
    int level = Z_DEFAULT_COMPRESSION;
    // Writing with threads: the blocks, and the length the trailer records.
    std::unique_ptr<VyParallelEncoder> parallel;
    VyParallelEncoder *newParallel()
    {
        const int blockLevel = level;
        return new VyParallelEncoder(threads, ParallelBlockSize, DeflateWindow,
            [blockLevel](VyParallelEncoder::Block &b) { return deflateBlock(b, blockLevel); });
    }
    quint64 totalIn = 0;
    Result compressParallel(bool finish);
};

VyGzipFilter::VyGzipFilter()
    : d(new Private)
{
}

VyGzipFilter::~VyGzipFilter()
{
    if (d->isInitialized)
        terminate();
    delete d;
}

bool VyGzipFilter::init(int mode)
{
    switch (filterFlags()) {
    case NoHeaders:
        return init(mode, RawDeflate);
    case WithHeaders:
        return init(mode, GZipHeader);
    case ZlibHeaders:
        return init(mode, ZlibHeader);
    }
    return false;
}

void VyGzipFilter::setDefaultDecoder(Decoder decoder)
{
    decoderInUse = isalAvailable() ? decoder : ZlibDecoder;
}

VyGzipFilter::Decoder VyGzipFilter::defaultDecoder()
{
    return decoderInUse;
}

bool VyGzipFilter::isalAvailable()
{
    return VYPACK_HAVE_ISAL;
}

bool VyGzipFilter::init(int mode, Flag flag)
{
    if (d->isInitialized)
        terminate();
    d->zStream.next_in = Z_NULL;
    d->zStream.avail_in = 0;
    d->inStart = nullptr;

    int result;
    if (mode == QIODevice::ReadOnly) {
#if VYPACK_HAVE_ISAL
        d->useIsal = decoderInUse == IsalDecoder;
        if (d->useIsal) {
            if (!d->isal)
                d->isal.reset(takeIsalState());
            d->flag = flag;
            d->startIsal();
            result = Z_OK;
        } else
#endif
        {
            const int windowBits = flag == RawDeflate ? -MAX_WBITS : flag == GZipHeader ? MAX_WBITS + 32 : MAX_WBITS;
            result = inflateInit2(&d->zStream, windowBits);
        }
    } else if (mode == QIODevice::WriteOnly) {
        result = deflateStart(&d->zStream, d->level) ? Z_OK : Z_STREAM_ERROR;
        d->parallel.reset();
        d->totalIn = 0;
        if (result == Z_OK && d->threads > 1)
            d->parallel.reset(d->newParallel());
    } else {
        return false;
    }
    if (result != Z_OK)
        return false;

    d->mode = mode;
    d->flag = flag;
    d->compressed = true;
    d->headerWritten = false;
    d->footerWritten = false;
    d->isInitialized = true;
    return true;
}

int VyGzipFilter::mode() const
{
    return d->mode;
}

bool VyGzipFilter::terminate()
{
    if (d->mode == QIODevice::ReadOnly) {
#if VYPACK_HAVE_ISAL
        if (!d->useIsal)
#endif
            if (inflateEnd(&d->zStream) != Z_OK)
                return false;
    } else if (d->mode == QIODevice::WriteOnly) {
        d->parallel.reset();
        if (deflateEnd(&d->zStream) != Z_OK)
            return false;
    }
    d->isInitialized = false;
    return true;
}

void VyGzipFilter::reset()
{
    if (d->mode == QIODevice::ReadOnly) {
#if VYPACK_HAVE_ISAL
        if (d->useIsal) {
            d->startIsal();
            return;
        }
#endif
        inflateReset(&d->zStream);
    } else if (d->mode == QIODevice::WriteOnly) {
        deflateReset(&d->zStream);
        if (d->parallel)
            d->parallel.reset(d->newParallel());
        d->totalIn = 0;
        d->headerWritten = false;
        d->footerWritten = false;
    }
}

bool VyGzipFilter::readHeader()
{
    d->compressed = false;
    const unsigned char *p = d->zStream.next_in;
    if (d->zStream.avail_in > 9 && p[0] == 0x1f && p[1] == 0x8b) {
        d->compressed = true;
        return true;
    }
    return false;
}

bool VyGzipFilter::writeHeader(const QByteArray &fileName)
{
    static const int fixedSize = 10;
    if (d->zStream.avail_out < uInt(fixedSize + 1))
        return false;
    // A zero byte would end the name early and turn the rest into stream
    // data; an over-long name must not run past the output space.
    QByteArray name = fileName;
    const int nul = name.indexOf('\0');
    if (nul >= 0)
        name.truncate(nul);
    const int room = int(d->zStream.avail_out) - fixedSize - 1;
    if (name.size() > room)
        name.truncate(room);

    const quint32 mtime = quint32(time(nullptr));
    unsigned char *p = d->zStream.next_out;
    p[0] = 0x1f;
    p[1] = 0x8b;
    p[2] = Z_DEFLATED;
    p[3] = 0x08; // file name present
    VyByteWriter::put32le(reinterpret_cast<char *>(p + 4), mtime);
    p[8] = 0; // extra flags
    p[9] = 3; // Unix
    memcpy(p + fixedSize, name.constData(), size_t(name.size()));
    p[fixedSize + name.size()] = 0;

    const uInt written = uInt(fixedSize + name.size() + 1);
    d->zStream.next_out += written;
    d->zStream.avail_out -= written;
    d->crc = 0;
    d->headerWritten = true;
    return true;
}

void VyGzipFilter::writeFooter()
{
    char *p = reinterpret_cast<char *>(d->zStream.next_out);
    VyByteWriter::put32le(p, quint32(d->crc));
    VyByteWriter::put32le(p + 4, quint32(d->parallel ? d->totalIn : d->zStream.total_in));
    d->zStream.next_out += 8;
    d->zStream.avail_out -= 8;
    d->footerWritten = true;
}

void VyGzipFilter::setOutBuffer(char *data, uint maxlen)
{
    d->zStream.next_out = reinterpret_cast<Bytef *>(data);
    d->zStream.avail_out = maxlen;
}

void VyGzipFilter::setInBuffer(const char *data, uint size)
{
    d->zStream.next_in = reinterpret_cast<Bytef *>(const_cast<char *>(data));
    d->zStream.avail_in = size;
    d->inStart = d->zStream.next_in;
}

int VyGzipFilter::inBufferAvailable() const
{
    return int(d->zStream.avail_in);
}

int VyGzipFilter::outBufferAvailable() const
{
    return int(d->zStream.avail_out);
}

VyFilterBase::Result VyGzipFilter::uncompress_noop()
{
    if (d->zStream.avail_in == 0)
        return End;
    const uInt n = qMin(d->zStream.avail_in, d->zStream.avail_out);
    if (n > 0) {
        memcpy(d->zStream.next_out, d->zStream.next_in, n);
        d->zStream.next_out += n;
        d->zStream.next_in += n;
        d->zStream.avail_out -= n;
        d->zStream.avail_in -= n;
    }
    return Ok;
}

VyFilterBase::Result VyGzipFilter::uncompress()
{
    if (!d->compressed)
        return uncompress_noop();
    if (!d->isInitialized || d->mode != QIODevice::ReadOnly)
        return Error;

    for (;;) {
#if VYPACK_HAVE_ISAL
        const Result result = d->useIsal ? d->isalInflate() : d->zlibInflate();
#else
        const Result result = d->zlibInflate();
#endif
        if (result == Error) {
            // zlib says why; ISA-L only returns a code.
            setErrorString(QString::fromLatin1(d->zStream.msg ? d->zStream.msg : "invalid compressed data"));
            return Error;
        }
        if (result != End)
            return result;
        // A raw stream ends where it ends: what follows it is the driver's
        // (a zip read from a pipe has its next header there).
        if (filterFlags() == NoHeaders)
            return End;
        // Zero padding after a member is not another member; the driver
        // decides what the rest of its input holds.
        while (d->zStream.avail_in > 0 && *d->zStream.next_in == 0) {
            ++d->zStream.next_in;
            --d->zStream.avail_in;
        }
        if (d->zStream.avail_in == 0)
            return End;
        // Only a gzip member can follow one; anything else (or a start too
        // short to tell) is left to the driver, which decides what it is.
        if (filterFlags() == WithHeaders
            && (d->zStream.avail_in < 2 || d->zStream.next_in[0] != 0x1f || d->zStream.next_in[1] != 0x8b))
            return End;

        // Another member follows within the same input.
        Bytef *next = d->zStream.next_in;
        const uInt avail = d->zStream.avail_in;
        const Bytef *start = d->inStart;
        if (!init(d->mode))
            return End;
        d->zStream.next_in = next;
        d->zStream.avail_in = avail;
        d->inStart = start;
    }
}

VyFilterBase::Result VyGzipFilter::Private::zlibInflate()
{
    // Called without input, inflate still hands out what it holds back
    // from an earlier step whose output space ran full (a raw deflate
    // stream has no trailer that would keep input pending).
    const bool hadInput = zStream.avail_in > 0;
    const int result = inflate(&zStream, Z_SYNC_FLUSH);
    if (result == Z_OK)
        return Ok;
    if (result == Z_BUF_ERROR && !hadInput)
        return Ok;
    return result == Z_STREAM_END ? End : Error;
}

#if VYPACK_HAVE_ISAL
void VyGzipFilter::Private::startIsal()
{
    isal_inflate_init(isal.get());
    // hist_bits 0: the full 32 KiB window, as zlib's 15 window bits.
    isal->hist_bits = 0;
    wrapperPending = flag == GZipHeader;
    isal->crc_flag = flag == ZlibHeader ? ISAL_ZLIB : ISAL_DEFLATE;
}

VyFilterBase::Result VyGzipFilter::Private::isalInflate()
{
    if (wrapperPending) {
        if (zStream.avail_in == 0)
            return Ok;
        // zlib's automatic detection: the gzip magic, else zlib framing
        // (whose first byte can never be 0x1f).
        isal->crc_flag = zStream.next_in[0] == 0x1f ? ISAL_GZIP : ISAL_ZLIB;
        wrapperPending = false;
        gzipHeaderSeen = 0;
    }
    const bool checkFlags = isal->crc_flag == ISAL_GZIP && gzipHeaderSeen <= GzipFlagOffset;
    if (checkFlags && zStream.avail_in > GzipFlagOffset - gzipHeaderSeen
        && (zStream.next_in[GzipFlagOffset - gzipHeaderSeen] & GzipReservedFlags))
        return Error;
    const Bytef *before = zStream.next_in;
    Bytef *const outStart = zStream.next_out;
    const uInt outAvail = zStream.avail_out;
    inflate_state &s = *isal;
    s.next_in = zStream.next_in;
    s.avail_in = zStream.avail_in;
    s.next_out = zStream.next_out;
    s.avail_out = zStream.avail_out;
    const int result = isal_inflate(&s);
    vyIsalCleanUpperState();
    zStream.next_in = s.next_in;
    zStream.avail_in = s.avail_in;
    zStream.next_out = s.next_out;
    zStream.avail_out = s.avail_out;
    if (checkFlags)
        gzipHeaderSeen += uInt(zStream.next_in - before);
    // ISAL_NEED_DICT as well: a preset dictionary is never supplied.
    if (result != ISAL_DECOMP_OK) {
        // A bad checksum follows data decoded whole. Other damage can leave
        // bytes in the output that were never decoded (they differ with the
        // output space given): the step hands out nothing.
        if (result != ISAL_INCORRECT_CHECKSUM) {
            zStream.next_out = outStart;
            zStream.avail_out = outAvail;
        }
        return Error;
    }
    if (s.block_state != ISAL_BLOCK_FINISH)
        return Ok;

    // ISA-L reads whole words ahead; the bytes behind the stream's end go
    // back to the input, as zlib would have left them there.
    const uInt readAhead = uInt(s.read_in_length / 8);
    const uInt back = inStart ? qMin<uInt>(readAhead, uInt(zStream.next_in - inStart)) : 0;
    zStream.next_in -= back;
    zStream.avail_in += back;
    s.read_in_length = 0;
    s.read_in = 0;
    return End;
}
#endif

void VyGzipFilter::setThreadCount(int threads)
{
    d->threads = qMax(1, threads);
}

void VyGzipFilter::setCompressionLevel(int level)
{
    d->level = level < 0 ? Z_DEFAULT_COMPRESSION : qMin(level, 9);
}

VyFilterBase::Result VyGzipFilter::Private::compressParallel(bool finish)
{
    const char *in = reinterpret_cast<const char *>(zStream.next_in);
    unsigned availIn = zStream.avail_in;
    char *out = reinterpret_cast<char *>(zStream.next_out);
    unsigned availOut = zStream.avail_out;
    const VyParallelEncoder::Status status = parallel->step(in, availIn, out, availOut, finish);

    const unsigned consumed = zStream.avail_in - availIn;
    if (headerWritten && consumed > 0)
        crc = vyCrc32(quint32(crc), zStream.next_in, consumed);
    totalIn += consumed;
    zStream.next_in = reinterpret_cast<Bytef *>(const_cast<char *>(in));
    zStream.avail_in = availIn;
    zStream.next_out = reinterpret_cast<Bytef *>(out);
    zStream.avail_out = availOut;

    switch (status) {
    case VyParallelEncoder::NeedInput:
    case VyParallelEncoder::OutputFull:
        return Ok;
    case VyParallelEncoder::Failed:
        return Error;
    case VyParallelEncoder::Finished:
        break;
    }
    return End;
}

VyFilterBase::Result VyGzipFilter::compress(bool finish)
{
    if (!d->isInitialized || d->mode != QIODevice::WriteOnly)
        return Error;
    if (d->parallel) {
        const Result result = d->compressParallel(finish);
        if (result != End || !d->headerWritten || d->footerWritten)
            return result;
        if (d->zStream.avail_out < 8)
            return Ok; // the driver drains its buffer and calls again
        writeFooter();
        return End;
    }
    const Bytef *in = d->zStream.next_in;
    const uInt availIn = d->zStream.avail_in;

    const int result = deflate(&d->zStream, finish ? Z_FINISH : Z_NO_FLUSH);

    if (d->headerWritten) {
        const uInt consumed = availIn - d->zStream.avail_in;
        if (consumed > 0)
            d->crc = vyCrc32(quint32(d->crc), in, consumed);
    }

    if (result == Z_STREAM_END) {
        if (d->headerWritten && !d->footerWritten) {
            if (d->zStream.avail_out >= 8) {
                writeFooter();
                return End;
            }
            // Let the driver drain its buffer; zlib reports the end again.
            return Ok;
        }
        return End;
    }
    return result == Z_OK ? Ok : Error;
}
