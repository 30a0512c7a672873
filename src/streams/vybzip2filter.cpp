/*
 * Adapts libbzip2 to the VyFilterBase interface, with one bz_stream holding both the codec state
 * and the caller's input and output windows. init picks decompression or compression. The caller
 * then sets the windows and calls uncompress or compress repeatedly, reading progress from how far
 * the available counts have dropped. With more than one thread, compress hands those same windows
 * to a VyParallelEncoder, whose workers turn each block into a complete bzip2 stream.
 */
#include "vybzip2filter.h"
#include "vyparallel_p.h"

#include "core/vypacklog.h"

#include <QIODevice>

#include <bzlib.h>

#include <memory>

namespace {

// The default block size: most of -9's ratio at half its memory.
const int DefaultBlockSize100k = 5;
// Input of one stream of the threaded encoder: a little under one bzip2
// block, so that each stream holds one block after the run-length stage.
int parallelBlockSize(int blockSize100k)
{
    // At the default of 5 this gives 490000 bytes of input per stream, against a block size of
    // 500000.
    return blockSize100k * 100000 - 10000;
}

// One block of the threaded encoder, on a worker: a complete bzip2 stream.
// Readers take concatenated streams as one file.
bool bzip2Block(VyParallelEncoder::Block &b, int blockSize100k)
{
    bz_stream s {};
    if (BZ2_bzCompressInit(&s, blockSize100k, 0, 0) != BZ_OK)
        return false;
    // libbzip2's documented worst case is 1% growth plus 600 bytes: 490000 bytes of input get
    // 495500 bytes of output space.
    b.output.resize(b.input.size() + b.input.size() / 100 + 600);
    s.next_in = const_cast<char *>(b.input.constData());
    s.avail_in = unsigned(b.input.size());
    s.next_out = b.output.data();
    s.avail_out = unsigned(b.output.size());
    int r;
    // BZ_FINISH_OK means that output ran out before the stream ended. The resize may move the
    // array, so the count produced is taken first and next_out is rebuilt from it.
    while ((r = BZ2_bzCompress(&s, BZ_FINISH)) == BZ_FINISH_OK) {
        const int produced = b.output.size() - int(s.avail_out);
        b.output.resize(b.output.size() * 2);
        s.next_out = b.output.data() + produced;
        s.avail_out = unsigned(b.output.size() - produced);
    }
    b.output.resize(b.output.size() - int(s.avail_out));
    BZ2_bzCompressEnd(&s);
    return r == BZ_STREAM_END;
}

} // namespace

class VyBzip2Filter::Private
{
public:
    bz_stream zStream {};
    // Keeps its value after terminate, because reset passes it to init again.
    int mode = 0;
    bool isInitialized = false;
    int threads = 1;
    int blockSize100k = DefaultBlockSize100k;
    // Set only between an init for writing with more than one thread and the next terminate;
    // compress tests it to choose its path.
    std::unique_ptr<VyParallelEncoder> parallel;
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

    // Input left from an earlier stream is dropped here, so a caller that still needs it must set
    // it again after init. The output window is left alone, since VyCompressionDevice::open sets
    // it before init.
    d->zStream.next_in = nullptr;
    d->zStream.avail_in = 0;

    int result;
    if (mode == QIODevice::ReadOnly) {
        result = BZ2_bzDecompressInit(&d->zStream, 0, 0);
    } else if (mode == QIODevice::WriteOnly) {
        // Initialised even when the parallel encoder does the work, because terminate ends this
        // state in either case.
        result = BZ2_bzCompressInit(&d->zStream, d->blockSize100k, 0, 0);
        d->parallel.reset();
        if (result == BZ_OK && d->threads > 1) {
            const int blockSize = d->blockSize100k;
            d->parallel.reset(new VyParallelEncoder(d->threads, parallelBlockSize(blockSize), 0,
                [blockSize](VyParallelEncoder::Block &b) { return bzip2Block(b, blockSize); }));
        }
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
    if (d->mode == QIODevice::ReadOnly) {
        result = BZ2_bzDecompressEnd(&d->zStream);
    } else if (d->mode == QIODevice::WriteOnly) {
        // Must leave no encoder behind, or a later compress would still take the parallel path.
        d->parallel.reset();
        result = BZ2_bzCompressEnd(&d->zStream);
    } else {
        return false;
    }
    if (result != BZ_OK)
        return false;
    d->isInitialized = false;
    return true;
}

void VyBzip2Filter::reset()
{
    terminate();
    init(d->mode);
}

bool VyBzip2Filter::readHeader()
{
    return true;
}

bool VyBzip2Filter::writeHeader(const QByteArray &)
{
    // The bzip2 format has no field for a file name, so the argument is dropped.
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
    // Callers find the unread bytes by counting this many back from the end of their buffer.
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
    // Marks the end of one stream only. Bytes behind it stay in the input window, where the caller
    // looks for a following stream.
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
    default:
        setErrorString(QStringLiteral("error %1").arg(result));
    }
    return Error;
}

void VyBzip2Filter::setThreadCount(int threads)
{
    d->threads = qMax(1, threads);
}

void VyBzip2Filter::setCompressionLevel(int level)
{
    // Any negative level selects 5, while 0 becomes 1 and 12 becomes 9.
    d->blockSize100k = level < 0 ? DefaultBlockSize100k : qBound(1, level, 9);
}

VyFilterBase::Result VyBzip2Filter::compress(bool finish)
{
    if (d->isInitialized && d->mode != QIODevice::WriteOnly)
        return Error;
    if (d->parallel) {
        // next_in is a plain char pointer, so the input position goes through a const local and is
        // written back after the step.
        const char *in = d->zStream.next_in;
        switch (d->parallel->step(in, d->zStream.avail_in, d->zStream.next_out, d->zStream.avail_out, finish)) {
        case VyParallelEncoder::NeedInput:
        case VyParallelEncoder::OutputFull:
            d->zStream.next_in = const_cast<char *>(in);
            return Ok;
        case VyParallelEncoder::Failed:
            return Error;
        case VyParallelEncoder::Finished:
            d->zStream.next_in = const_cast<char *>(in);
            return End;
        }
    }
    // Once BZ_FINISH has been given, libbzip2 accepts only BZ_FINISH until the stream ends, so a
    // finishing caller repeats the call until it gets End.
    const int result = BZ2_bzCompress(&d->zStream, finish ? BZ_FINISH : BZ_RUN);
    // The range spans BZ_OK (0) to BZ_FINISH_OK (3), which covers BZ_RUN_OK (1); BZ_STREAM_END (4)
    // lies just above it.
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
