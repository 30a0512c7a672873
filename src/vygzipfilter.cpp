/*
 * Runs zlib's inflate and deflate one step at a time over buffers lent by the caller, adding the
 * gzip header and trailer by hand when writing. Reading goes from init() and setInBuffer() through
 * an optional readHeader(), whose verdict makes uncompress() either inflate or copy bytes
 * unchanged. Writing needs writeHeader() before the first compress() if a gzip file is wanted,
 * because that call starts the checksum and makes compress() append the trailer. zStream holds the
 * buffer positions that these methods share.
 */
#include "vygzipfilter.h"
#include "vycrc32_p.h"

#include <QIODevice>

#include <cstring>
#include <ctime>
#include <zlib.h>

class VyGzipFilter::Private
{
public:
    // Null allocator fields make zlib use its own allocation functions; the init calls read them,
    // so they must not be left indeterminate.
    Private() { memset(&zStream, 0, sizeof(zStream)); }

    z_stream zStream;
    bool headerWritten = false;
    bool footerWritten = false;
    // init() sets this, so a stream is inflated unless readHeader() then finds no gzip signature.
    bool compressed = false;
    int mode = 0;
    unsigned long crc = 0;
    bool isInitialized = false;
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

bool VyGzipFilter::init(int mode, Flag flag)
{
    if (d->isInitialized)
        terminate();
    d->zStream.next_in = Z_NULL;
    d->zStream.avail_in = 0;

    int result;
    if (mode == QIODevice::ReadOnly) {
        // zlib reads the framing from this number: with MAX_WBITS at 15, -15 means bare deflate
        // data, 47 detects a gzip or zlib header, and 15 expects zlib framing.
        const int windowBits = flag == RawDeflate ? -MAX_WBITS : flag == GZipHeader ? MAX_WBITS + 32 : MAX_WBITS;
        result = inflateInit2(&d->zStream, windowBits);
    } else if (mode == QIODevice::WriteOnly) {
        result = deflateInit2(&d->zStream, Z_DEFAULT_COMPRESSION, Z_DEFLATED, -MAX_WBITS, 8, Z_DEFAULT_STRATEGY);
    } else {
        return false;
    }
    if (result != Z_OK)
        return false;

    d->mode = mode;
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
        if (inflateEnd(&d->zStream) != Z_OK)
            return false;
    } else if (d->mode == QIODevice::WriteOnly) {
        if (deflateEnd(&d->zStream) != Z_OK)
            return false;
    }
    d->isInitialized = false;
    return true;
}

// Keeps zlib's allocated state and window setting, unlike init(), and leaves the buffer fields
// alone. Another gzip file needs a new writeHeader(), which also restarts the checksum.
void VyGzipFilter::reset()
{
    if (d->mode == QIODevice::ReadOnly) {
        inflateReset(&d->zStream);
    } else if (d->mode == QIODevice::WriteOnly) {
        deflateReset(&d->zStream);
        d->headerWritten = false;
        d->footerWritten = false;
    }
}

bool VyGzipFilter::readHeader()
{
    d->compressed = false;
    const unsigned char *p = d->zStream.next_in;
    // Only peeks: the bytes stay in the input because inflate parses the header itself. Fewer than
    // 10 bytes, the length of the fixed header, count as no gzip data.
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
    // One byte is kept for the terminating zero. With 20 bytes of output space room is 9, so a
    // 12-byte name is cut to 9 and the header fills all 20.
    const int room = int(d->zStream.avail_out) - fixedSize - 1;
    if (name.size() > room)
        name.truncate(room);

    const quint32 mtime = quint32(time(nullptr));
    unsigned char *p = d->zStream.next_out;
    p[0] = 0x1f;
    p[1] = 0x8b;
    p[2] = Z_DEFLATED;
    p[3] = 0x08; // file name present
    p[4] = uchar(mtime);
    p[5] = uchar(mtime >> 8);
    p[6] = uchar(mtime >> 16);
    p[7] = uchar(mtime >> 24);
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

static void putLittleEndian32(unsigned char *p, quint32 v)
{
    p[0] = uchar(v);
    p[1] = uchar(v >> 8);
    p[2] = uchar(v >> 16);
    p[3] = uchar(v >> 24);
}

// The caller must ensure 8 free output bytes; nothing is checked here.
void VyGzipFilter::writeFooter()
{
    unsigned char *p = d->zStream.next_out;
    putLittleEndian32(p, quint32(d->crc));
    // gzip stores the length modulo 2^32, so 5 GiB of input is recorded as 1 GiB.
    putLittleEndian32(p + 4, quint32(d->zStream.total_in));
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
    // End means the input is used up; a full output buffer with input left gives n = 0 and Ok,
    // with nothing moved.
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
        // Called without input, inflate still hands out what it holds back
        // from an earlier step whose output space ran full (a raw deflate
        // stream has no trailer that would keep input pending).
        const bool hadInput = d->zStream.avail_in > 0;
        const int result = inflate(&d->zStream, Z_SYNC_FLUSH);
        if (result == Z_OK)
            return Ok;
        if (result == Z_BUF_ERROR && !hadInput)
            return Ok;
        if (result != Z_STREAM_END)
            return Error;
        // Zero padding after a member is not another member; the driver
        // decides what the rest of its input holds.
        while (d->zStream.avail_in > 0 && *d->zStream.next_in == 0) {
            ++d->zStream.next_in;
            --d->zStream.avail_in;
        }
        if (d->zStream.avail_in == 0)
            return End;

        // Another member follows within the same input.
        Bytef *next = d->zStream.next_in;
        const uInt avail = d->zStream.avail_in;
        if (!init(d->mode))
            return End;
        // init() nulled the input fields but not the output ones, so with these restored the next
        // member's data lands right behind the previous member's.
        d->zStream.next_in = next;
        d->zStream.avail_in = avail;
    }
}

VyFilterBase::Result VyGzipFilter::compress(bool finish)
{
    if (!d->isInitialized || d->mode != QIODevice::WriteOnly)
        return Error;
    // deflate advances next_in, so the start is remembered to checksum exactly what it took: of
    // 100 bytes with 30 left over, 70 enter the CRC now and the rest on a later call.
    const Bytef *in = d->zStream.next_in;
    const uInt availIn = d->zStream.avail_in;

    const int result = deflate(&d->zStream, finish ? Z_FINISH : Z_NO_FLUSH);

    if (d->headerWritten) {
        const uInt consumed = availIn - d->zStream.avail_in;
        if (consumed > 0)
            d->crc = vyCrc32(quint32(d->crc), in, consumed);
    }

    if (result == Z_STREAM_END) {
        // footerWritten keeps a further compress() after End from adding a second trailer.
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
