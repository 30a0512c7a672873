// Throughput of VyCompressionDevice against the codec libraries called
// directly with the same settings, on the same in-memory data, plus the
// device's peak memory as the stream grows. See bench/README.md.

#include "vycompressiondevice.h"

#include <QBuffer>
#include <QByteArray>
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QStringList>
#include <QTemporaryDir>

#include <bzlib.h>
#include <lzma.h>
#include <zlib.h>
#include <zstd.h>

#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <functional>
#include <string>
#include <vector>

namespace {

// The device's staging buffer; the library runs get the same input and
// output granularity.
constexpr int kStaging = 8192;
// Typed qint64 so that products such as 2048 * kMiB (2^31) do not overflow an int.
constexpr qint64 kMiB = 1024 * 1024;

// Deterministic mixed content: 64 KiB blocks, three of four are word text,
// one is incompressible. Streamable, so a child can make 128 MiB without
// holding it.
class DataGen
{
public:
    // The in-class initialisers run before this body, so next() already has its seed. Every
    // instance draws the same vocabulary and then the same bytes; memoryChild() relies on that to
    // check a file without keeping a copy.
    DataGen()
    {
        // A vocabulary of pseudo-words; a few are frequent, most are rare.
        for (int i = 0; i < 1024; ++i) {
            std::string w;
            // Words have 2 to 11 letters. None is empty, so each word picked in fill() moves the
            // output forward.
            const int len = 2 + int(next() % 10);
            for (int j = 0; j < len; ++j)
                w += char('a' + next() % 26);
            m_words.push_back(w);
        }
    }

    // Writes the next n bytes of one endless sequence. The position within the block and within
    // the word is kept in the members, so the bytes do not depend on how calls cut them up:
    // fill(3) then fill(5) gives what fill(8) gives. Drawing a random number per call would break
    // this.
    void fill(char *dst, qint64 n)
    {
        while (n > 0) {
            if (m_left == 0)
                startBlock();
            // Stops at the end of the block, since the next one may be of the other kind.
            const qint64 take = qMin(n, m_left);
            for (qint64 i = 0; i < take;) {
                if (m_random) {
                    dst[i++] = char(next() >> 56);
                    continue;
                }
                // Also true at the very start, where an empty word and position 0 force the first
                // pick.
                if (m_wordPos == m_word.size()) {
                    const quint64 r = next();
                    // One pick in four takes any of the 1024 words, the rest one of the first 64,
                    // so those 64 make up 3/4 + 1/4 * 1/16 = 49/64 of the text. The choice, the
                    // index and the separator come from separate bits of one draw: 0-1, from 8 up
                    // and from 20 up.
                    m_word = m_words[r % 4 == 0 ? (r >> 8) % 1024 : (r >> 8) % 64];
                    m_word += (r >> 20) % 12 == 0 ? '\n' : (r >> 20) % 12 == 1 ? ',' : ' ';
                    m_wordPos = 0;
                }
                // A word may be cut by the end of the piece or of the block. Its rest stays
                // pending and goes out first in the next text block, even if a random block lies
                // between.
                const qint64 k = qMin<qint64>(take - i, qint64(m_word.size() - m_wordPos));
                memcpy(dst + i, m_word.data() + m_wordPos, size_t(k));
                m_wordPos += size_t(k);
                i += k;
            }
            dst += take;
            n -= take;
            m_left -= take;
        }
    }

private:
    // A 64-bit xorshift step. The state must never be 0, as it would stay 0 for good; from any
    // other value the shifts cannot reach 0.
    quint64 next()
    {
        m_x ^= m_x << 13;
        m_x ^= m_x >> 7;
        m_x ^= m_x << 17;
        return m_x;
    }
    void startBlock()
    {
        m_left = 64 * 1024;
        // Decided by a draw per block, so one random block in four is an average and not a fixed
        // pattern.
        m_random = next() % 4 == 0;
    }

    quint64 m_x = 0x9e3779b97f4a7c15ull;
    qint64 m_left = 0;
    bool m_random = false;
    std::vector<std::string> m_words;
    std::string m_word;
    size_t m_wordPos = 0;
};

// The whole input in one array, from a generator at its start; the size has to fit the int that is
// passed to QByteArray.
QByteArray makeData(qint64 size)
{
    QByteArray data(int(size), Qt::Uninitialized);
    DataGen().fill(data.data(), size);
    return data;
}

// Direct library runs. Compression takes the caller's chunks and drains an
// 8 KiB output buffer into @p out; decompression reads 8 KiB input pieces and
// decodes into the caller's chunk, handing each full chunk to @p sink.
using Sink = std::function<bool(const char *, qint64)>;

// One codec's name, its type for the device and the two direct library functions that the device
// is measured against. The int is the caller's chunk size in both.
struct Codec
{
    // Matched against --codecs, printed in the rows and used as the suffix of the memory run's
    // file.
    const char *name;
    VyCompressionDevice::CompressionType type;
    // Appends to the output array without clearing it, so the caller passes an empty one.
    std::function<bool(const QByteArray &, int, QByteArray &)> compress;
    // True means that the stream's end was reached, not that the length was right; main() compares
    // the total itself.
    std::function<bool(const QByteArray &, int, const Sink &)> decompress;
};

// Feeds the input in chunks through deflate and empties the 8 KiB buffer after each call. Success
// is judged once, at the end, by whether the last call reported the end of the stream.
bool gzipCompress(const QByteArray &in, int chunk, QByteArray &out)
{
    z_stream s {};
    // Default level, raw deflate with gzip framing (zlib keeps the CRC), as the filter.
    if (deflateInit2(&s, Z_DEFAULT_COMPRESSION, Z_DEFLATED, 15 + 16, 8, Z_DEFAULT_STRATEGY) != Z_OK)
        return false;
    char buf[kStaging];
    qint64 pos = 0;
    int r = Z_OK;
    do {
        const qint64 n = qMin<qint64>(chunk, in.size() - pos);
        s.next_in = reinterpret_cast<Bytef *>(const_cast<char *>(in.constData() + pos));
        s.avail_in = uInt(n);
        pos += n;
        // pos has already moved past this chunk, so the last one is recognised here: 20 bytes in
        // chunks of 8 go as 8, 8 and 4, and only the 4 carry Z_FINISH.
        const int flush = pos == in.size() ? Z_FINISH : Z_NO_FLUSH;
        // A full output buffer may mean that more is waiting, so deflate is called again. When
        // nothing was left, that extra call returns Z_BUF_ERROR, which is harmless because r is
        // overwritten by the next chunk's call.
        do {
            s.next_out = reinterpret_cast<Bytef *>(buf);
            s.avail_out = sizeof buf;
            r = deflate(&s, flush);
            out.append(buf, int(sizeof buf - s.avail_out));
        } while (s.avail_out == 0 || (flush == Z_FINISH && r != Z_STREAM_END));
    } while (pos < in.size());
    deflateEnd(&s);
    return r == Z_STREAM_END;
}

bool gzipDecompress(const QByteArray &in, int chunk, const Sink &sink)
{
    z_stream s {};
    // Adding 32 to the window bits makes zlib detect a gzip or zlib header by itself.
    if (inflateInit2(&s, 15 + 32) != Z_OK)
        return false;
    QByteArray outBuf(chunk, Qt::Uninitialized);
    qint64 pos = 0;
    int r = Z_OK;
    s.next_out = reinterpret_cast<Bytef *>(outBuf.data());
    s.avail_out = uInt(chunk);
    while (r != Z_STREAM_END) {
        // Input is refilled only when used up, while the output position carries on, so input
        // pieces and output chunks need not line up.
        if (s.avail_in == 0) {
            const qint64 n = qMin<qint64>(kStaging, in.size() - pos);
            if (n == 0)
                break;
            s.next_in = reinterpret_cast<Bytef *>(const_cast<char *>(in.constData() + pos));
            s.avail_in = uInt(n);
            pos += n;
        }
        r = inflate(&s, Z_NO_FLUSH);
        if (r != Z_OK && r != Z_STREAM_END)
            break;
        // The sink gets full chunks, and whatever is left at the end of the stream. That last
        // piece can be 0 bytes long, when the data filled a chunk exactly and the trailer was read
        // afterwards.
        if (s.avail_out == 0 || r == Z_STREAM_END) {
            if (!sink(outBuf.constData(), chunk - s.avail_out))
                return false;
            s.next_out = reinterpret_cast<Bytef *>(outBuf.data());
            s.avail_out = uInt(chunk);
        }
    }
    inflateEnd(&s);
    return r == Z_STREAM_END;
}

bool bzip2Compress(const QByteArray &in, int chunk, QByteArray &out)
{
    bz_stream s {};
    // Block size 5 means blocks of 500,000 bytes; the zeros are no verbosity and the default work
    // factor.
    if (BZ2_bzCompressInit(&s, 5, 0, 0) != BZ_OK)
        return false;
    char buf[kStaging];
    qint64 pos = 0;
    int r = BZ_OK;
    do {
        const qint64 n = qMin<qint64>(chunk, in.size() - pos);
        s.next_in = const_cast<char *>(in.constData() + pos);
        s.avail_in = uint(n);
        pos += n;
        const int action = pos == in.size() ? BZ_FINISH : BZ_RUN;
        do {
            s.next_out = buf;
            s.avail_out = sizeof buf;
            r = BZ2_bzCompress(&s, action);
            out.append(buf, int(sizeof buf - s.avail_out));
        } while (r >= 0 && (s.avail_in > 0 || s.avail_out == 0 || (action == BZ_FINISH && r != BZ_STREAM_END)));
    } while (pos < in.size() && r >= 0);
    BZ2_bzCompressEnd(&s);
    return r == BZ_STREAM_END;
}

bool bzip2Decompress(const QByteArray &in, int chunk, const Sink &sink)
{
    bz_stream s {};
    // The second zero selects the faster decoder that uses more memory, rather than the small one.
    if (BZ2_bzDecompressInit(&s, 0, 0) != BZ_OK)
        return false;
    QByteArray outBuf(chunk, Qt::Uninitialized);
    qint64 pos = 0;
    int r = BZ_OK;
    s.next_out = outBuf.data();
    s.avail_out = uint(chunk);
    // Both the end of the stream and the negative error codes differ from BZ_OK, so either ends
    // the loop; the return value tells them apart.
    while (r == BZ_OK) {
        if (s.avail_in == 0) {
            const qint64 n = qMin<qint64>(kStaging, in.size() - pos);
            if (n == 0)
                break;
            s.next_in = const_cast<char *>(in.constData() + pos);
            s.avail_in = uint(n);
            pos += n;
        }
        r = BZ2_bzDecompress(&s);
        if (s.avail_out == 0 || r == BZ_STREAM_END) {
            if (!sink(outBuf.constData(), chunk - s.avail_out))
                return false;
            s.next_out = outBuf.data();
            s.avail_out = uint(chunk);
        }
    }
    BZ2_bzDecompressEnd(&s);
    return r == BZ_STREAM_END;
}

bool xzCompress(const QByteArray &in, int chunk, QByteArray &out)
{
    lzma_stream s = LZMA_STREAM_INIT;
    // Preset 6 with a CRC32 check, where the xz tool would use CRC64 by default.
    if (lzma_easy_encoder(&s, LZMA_PRESET_DEFAULT, LZMA_CHECK_CRC32) != LZMA_OK)
        return false;
    uint8_t buf[kStaging];
    qint64 pos = 0;
    lzma_ret r = LZMA_OK;
    do {
        const qint64 n = qMin<qint64>(chunk, in.size() - pos);
        s.next_in = reinterpret_cast<const uint8_t *>(in.constData() + pos);
        s.avail_in = size_t(n);
        pos += n;
        const lzma_action action = pos == in.size() ? LZMA_FINISH : LZMA_RUN;
        // liblzma wants LZMA_FINISH repeated with the same remaining input until it returns
        // LZMA_STREAM_END, so the input is set outside this loop and only the output is renewed
        // inside it.
        do {
            s.next_out = buf;
            s.avail_out = sizeof buf;
            r = lzma_code(&s, action);
            out.append(reinterpret_cast<const char *>(buf), int(sizeof buf - s.avail_out));
        } while (r == LZMA_OK && (s.avail_in > 0 || s.avail_out == 0 || action == LZMA_FINISH));
    } while (pos < in.size() && r == LZMA_OK);
    lzma_end(&s);
    return r == LZMA_STREAM_END;
}

bool xzDecompress(const QByteArray &in, int chunk, const Sink &sink)
{
    lzma_stream s = LZMA_STREAM_INIT;
    // The decoder fails with a memory limit error if a stream needs more than 100 MiB. Preset 6
    // has an 8 MiB dictionary and stays far below that.
    if (lzma_auto_decoder(&s, 100 * kMiB, 0) != LZMA_OK)
        return false;
    QByteArray outBuf(chunk, Qt::Uninitialized);
    qint64 pos = 0;
    lzma_ret r = LZMA_OK;
    s.next_out = reinterpret_cast<uint8_t *>(outBuf.data());
    s.avail_out = size_t(chunk);
    while (r == LZMA_OK) {
        // No test for exhausted input is needed here. With nothing left, lzma_code makes no
        // progress and returns LZMA_BUF_ERROR on the second such call in a row, which ends the
        // loop with a failure.
        if (s.avail_in == 0) {
            const qint64 n = qMin<qint64>(kStaging, in.size() - pos);
            s.next_in = reinterpret_cast<const uint8_t *>(in.constData() + pos);
            s.avail_in = size_t(n);
            pos += n;
        }
        r = lzma_code(&s, LZMA_RUN);
        if (s.avail_out == 0 || r == LZMA_STREAM_END) {
            if (!sink(outBuf.constData(), chunk - qint64(s.avail_out)))
                return false;
            s.next_out = reinterpret_cast<uint8_t *>(outBuf.data());
            s.avail_out = size_t(chunk);
        }
    }
    lzma_end(&s);
    return r == LZMA_STREAM_END;
}

bool zstdCompress(const QByteArray &in, int chunk, QByteArray &out)
{
    ZSTD_CStream *c = ZSTD_createCStream(); // libzstd defaults, as the filter
    char buf[kStaging];
    qint64 pos = 0;
    size_t r = 0;
    do {
        const qint64 n = qMin<qint64>(chunk, in.size() - pos);
        // The library advances ib.pos itself, so the same ib is passed again until the chunk is
        // consumed.
        ZSTD_inBuffer ib { in.constData() + pos, size_t(n), 0 };
        pos += n;
        const ZSTD_EndDirective dir = pos == in.size() ? ZSTD_e_end : ZSTD_e_continue;
        do {
            ZSTD_outBuffer ob { buf, sizeof buf, 0 };
            // With ZSTD_e_end the result is the number of bytes still to be flushed, and 0 means
            // the frame is complete. With ZSTD_e_continue a non-zero result is only a hint, so the
            // loop looks at ib.pos instead.
            r = ZSTD_compressStream2(c, &ob, &ib, dir);
            out.append(buf, int(ob.pos));
            if (ZSTD_isError(r))
                break;
        } while (ib.pos < ib.size || (dir == ZSTD_e_end && r != 0));
    } while (pos < in.size() && !ZSTD_isError(r));
    ZSTD_freeCStream(c);
    // Error codes are non-zero too, so this one test rejects both an error and an unfinished
    // frame.
    return r == 0;
}

bool zstdDecompress(const QByteArray &in, int chunk, const Sink &sink)
{
    ZSTD_DStream *d = ZSTD_createDStream();
    QByteArray outBuf(chunk, Qt::Uninitialized);
    qint64 pos = 0;
    // Starts at 1 because 0 stands for a completed frame; an empty input thus counts as a failure.
    size_t r = 1;
    // Empty, so that the first pass loads the first piece.
    ZSTD_inBuffer ib { nullptr, 0, 0 };
    ZSTD_outBuffer ob { outBuf.data(), size_t(chunk), 0 };
    while (r != 0) {
        if (ib.pos == ib.size) {
            const qint64 n = qMin<qint64>(kStaging, in.size() - pos);
            if (n == 0)
                break;
            ib = ZSTD_inBuffer { in.constData() + pos, size_t(n), 0 };
            pos += n;
        }
        r = ZSTD_decompressStream(d, &ob, &ib);
        if (ZSTD_isError(r))
            break;
        if (ob.pos == ob.size || r == 0) {
            if (!sink(outBuf.constData(), qint64(ob.pos)))
                return false;
            ob.pos = 0;
        }
    }
    ZSTD_freeDStream(d);
    return r == 0;
}

// The order of this list is the order of the runs; --codecs only filters it. A new codec needs an
// entry here and its two library functions.
const std::vector<Codec> &codecs()
{
    static const std::vector<Codec> list = {
        { "gzip", VyCompressionDevice::GZip, gzipCompress, gzipDecompress },
        { "bzip2", VyCompressionDevice::BZip2, bzip2Compress, bzip2Decompress },
        { "xz", VyCompressionDevice::Xz, xzCompress, xzDecompress },
        { "zstd", VyCompressionDevice::Zstd, zstdCompress, zstdDecompress },
    };
    return list;
}

// Device runs: writes of the caller's chunk size into a device over a QBuffer,
// and reads of the chunk size from a device over a QBuffer.
bool deviceCompress(VyCompressionDevice::CompressionType type, const QByteArray &in, int chunk, QByteArray &out)
{
    // Declared before the device that uses it, so it is destroyed after it.
    QBuffer buf(&out);
    VyCompressionDevice dev(&buf, false, type);
    if (!dev.open(QIODevice::WriteOnly))
        return false;
    for (qint64 pos = 0; pos < in.size(); pos += chunk) {
        const qint64 n = qMin<qint64>(chunk, in.size() - pos);
        if (dev.write(in.constData() + pos, n) != n)
            return false;
    }
    // close() returns nothing, so a failure while closing can only be seen in error(), which is
    // why the test comes after it.
    dev.close();
    return dev.error() == QFileDevice::NoError;
}

bool deviceDecompress(VyCompressionDevice::CompressionType type, const QByteArray &in, int chunk, const Sink &sink)
{
    // QBuffer takes a pointer to a non-const array, so the const input needs a handle of its own.
    QByteArray copy = in; // shared, not copied
    QBuffer buf(&copy);
    VyCompressionDevice dev(&buf, false, type);
    if (!dev.open(QIODevice::ReadOnly))
        return false;
    QByteArray outBuf(chunk, Qt::Uninitialized);
    for (;;) {
        const qint64 n = dev.read(outBuf.data(), chunk);
        if (n < 0)
            return false;
        // A read of 0 bytes is taken as the end. A stream that stops early but without an error
        // also gets here, and is caught by the caller's check of the total.
        if (n == 0)
            return true;
        if (!sink(outBuf.constData(), n))
            return false;
    }
}

// CPU time of this thread: the machine may be shared, and what is compared
// is the work each path does; wall time is kept beside it.
struct Timing
{
    // Larger than any real run, so the first measurement always replaces it. The two minima are
    // kept apart and may come from different rounds.
    double cpu = 1e99;
    double wall = 1e99;
};

double threadCpuSeconds()
{
    // Counts only the calling thread. Work that a codec did on other threads would show in the
    // wall time but not here.
    timespec ts {};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
    return double(ts.tv_sec) + double(ts.tv_nsec) / 1e9;
}

// Runs f once and keeps the lower of the old and new times. In the update of ok, f() stands first
// so that it still runs after an earlier failure; the other way round, it would be skipped and a
// time near zero recorded as the best.
void timeBest(Timing &best, const std::function<bool()> &f, bool *ok)
{
    QElapsedTimer t;
    const double cpu0 = threadCpuSeconds();
    t.start();
    *ok = f() && *ok;
    const double wall = double(t.nsecsElapsed()) / 1e9;
    best.cpu = qMin(best.cpu, threadCpuSeconds() - cpu0);
    best.wall = qMin(best.wall, wall);
}

void printRow(
    const char *codec, const char *op, qint64 size, const Timing &dev, const Timing &lib, const QString &extra)
{
    // The uncompressed size, for both operations. The ratio is library time over device time: 0.9
    // s against 1.0 s prints 90%, and above 100% the device was the faster.
    const double mib = double(size) / kMiB;
    std::printf("%-6s %-10s %9.1f %9.1f %7.1f%%   %9.1f %9.1f %7.1f%%  %s\n", codec, op, mib / dev.cpu, mib / lib.cpu,
        100.0 * lib.cpu / dev.cpu, mib / dev.wall, mib / lib.wall, 100.0 * lib.wall / dev.wall,
        extra.toLatin1().constData());
    std::fflush(stdout);
}

long maxRssKiB()
{
    rusage ru {};
    // ru_maxrss is in KiB on Linux and is a high-water mark that never falls. The figure after
    // reading therefore includes the writing peak, and exceeds it only if reading needed more.
    getrusage(RUSAGE_SELF, &ru);
    return ru.ru_maxrss;
}

// In a fresh child (so that nothing else is resident): compress @p size bytes
// made on the fly through the device into a file, then read it back through
// the device in chunks, checking every byte; report the child's peak RSS.
void memoryChild(const Codec &c, qint64 size, int chunk, const QString &dir)
{
    const QString path = dir + QStringLiteral("/mem.") + QString::fromLatin1(c.name);
    // The baseline, with what the process had resident before any codec work; the growth from here
    // is what matters.
    const long before = maxRssKiB();
    bool ok = true;
    {
        VyCompressionDevice dev(path, c.type);
        ok = dev.open(QIODevice::WriteOnly);
        DataGen gen;
        QByteArray piece(chunk, Qt::Uninitialized);
        // The last piece may be shorter: 64 MiB in chunks of 3,000,000 bytes is 22 full pieces and
        // one of 1,108,864.
        for (qint64 pos = 0; ok && pos < size; pos += chunk) {
            const qint64 n = qMin<qint64>(chunk, size - pos);
            gen.fill(piece.data(), n);
            ok = dev.write(piece.constData(), n) == n;
        }
        dev.close();
    }
    const long afterWrite = maxRssKiB();
    qint64 total = 0;
    {
        VyCompressionDevice dev(path, c.type);
        ok = ok && dev.open(QIODevice::ReadOnly);
        // A second generator from the same seed reproduces the written bytes. It is advanced by n,
        // the count actually read, so short reads do not upset the comparison.
        DataGen gen;
        QByteArray piece(chunk, Qt::Uninitialized), expect(chunk, Qt::Uninitialized);
        while (ok) {
            const qint64 n = dev.read(piece.data(), chunk);
            if (n <= 0) {
                ok = n == 0;
                break;
            }
            gen.fill(expect.data(), n);
            ok = memcmp(piece.constData(), expect.constData(), size_t(n)) == 0;
            total += n;
        }
    }
    const long afterRead = maxRssKiB();
    QFile::remove(path);
    // The total is compared too, since a file that ends early would match in every byte it has.
    std::printf("%-6s %5lld MiB  start %7ld KiB  peak after write %7ld KiB  peak after read %7ld KiB  %s\n", c.name,
        size / kMiB, before, afterWrite, afterRead, ok && total == size ? "ok" : "FAILED");
    std::fflush(stdout);
}

void usage()
{
    std::puts("usage: bench_codecs [--sizes 64,128] [--codecs gzip,bzip2,xz,zstd] [--chunk BYTES]\n"
              "                    [--speed-size MiB] [--repeat N] [--budget SECONDS] [--no-memory] [--no-speed]\n"
              "Memory runs use every size of --sizes; throughput runs use --speed-size (64).\n"
              "Each throughput figure is the best of up to N rounds (5), fewer once a round\n"
              "pushes the time spent on that operation past the budget (40 s).");
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    QList<qint64> sizes { 64 * kMiB, 128 * kMiB };
    QStringList wanted { "gzip", "bzip2", "xz", "zstd" };
    int chunk = 1 << 20;
    int repeat = 5;
    double budget = 40;
    qint64 speedSize = 64 * kMiB;
    bool memory = true, speed = true;
    const QStringList args = app.arguments();
    for (int i = 1; i < args.size(); ++i) {
        const QString &a = args.at(i);
        // A missing value becomes an empty string and converts to 0: --chunk and --speed-size are
        // then refused below, --repeat is raised to 1, and --budget 0 leaves one round per
        // operation.
        const QString v = i + 1 < args.size() ? args.at(i + 1) : QString();
        if (a == "--sizes") {
            sizes.clear();
            for (const QString &s : v.split(','))
                sizes.append(s.toLongLong() * kMiB);
            ++i;
        } else if (a == "--codecs") {
            wanted = v.split(',');
            ++i;
        } else if (a == "--chunk") {
            chunk = v.toInt();
            ++i;
        } else if (a == "--repeat") {
            repeat = qMax(1, v.toInt());
            ++i;
        } else if (a == "--budget") {
            budget = v.toDouble();
            ++i;
        } else if (a == "--speed-size") {
            speedSize = v.toLongLong() * kMiB;
            ++i;
        } else if (a == "--no-memory") {
            memory = false;
        } else if (a == "--no-speed") {
            speed = false;
        } else {
            usage();
            return a == "--help" ? 0 : 2;
        }
    }
    if (sizes.isEmpty() || chunk <= 0 || speedSize <= 0) {
        usage();
        return 2;
    }

    // Memory first, before this process holds any test data: each run is a
    // child of a small parent.
    if (memory) {
        QTemporaryDir dir;
        std::printf("== peak RSS of the device path (getrusage ru_maxrss, fresh child per run, chunk %d)\n", chunk);
        for (const Codec &c : codecs()) {
            if (!wanted.contains(QString::fromLatin1(c.name)))
                continue;
            for (qint64 size : sizes) {
                // Text still buffered at the fork would be copied into the child and printed
                // twice.
                std::fflush(stdout);
                const pid_t pid = fork();
                if (pid == 0) {
                    memoryChild(c, size, chunk, dir.path());
                    // Leaves without unwinding main(). Returning would run the destructor of dir
                    // in the child and delete the folder that the parent still uses for the next
                    // runs.
                    _exit(0);
                }
                int status = 0;
                // Waits before the next fork, so one child runs at a time.
                waitpid(pid, &status, 0);
            }
        }
    }
    if (!speed)
        return 0;

    const qint64 size = speedSize;
    const QByteArray data = makeData(size);
    std::printf("\n== throughput, %lld MiB of mixed data, caller chunk %d, best of up to %d rounds\n"
                "   (MiB/s of uncompressed data; ratio = library time / device time)\n",
        size / kMiB, chunk, repeat);
    std::printf("%-6s %-10s %9s %9s %8s   %9s %9s %8s\n", "codec", "op", "dev cpu", "lib cpu", "ratio", "dev wall",
        "lib wall", "ratio");
    int failures = 0;
    for (const Codec &c : codecs()) {
        if (!wanted.contains(QString::fromLatin1(c.name)))
            continue;
        Timing devC, libC, devD, libD;
        QByteArray devOut, libOut;
        bool ok = true;
        // Rounds alternate which path goes first.
        QElapsedTimer spent;
        spent.start();
        // The first round always runs, and the budget is tested only between rounds. With 40 s and
        // rounds of 15 s, rounds start at 0, 15 and 30 s and the operation ends at 45 s.
        for (int r = 0; r < repeat && (r == 0 || double(spent.elapsed()) < budget * 1000); ++r) {
            const auto dev = [&] {
                // Reset outside the timed part. The library functions append, so without this the
                // second round would double the output and the size printed.
                devOut = QByteArray();
                timeBest(
                    devC, [&] { return deviceCompress(c.type, data, chunk, devOut); }, &ok);
            };
            const auto lib = [&] {
                libOut = QByteArray();
                timeBest(
                    libC, [&] { return c.compress(data, chunk, libOut); }, &ok);
            };
            // Taking turns keeps either path from always having the benefit or the cost of running
            // first.
            if (r % 2) {
                lib();
                dev();
            } else {
                dev();
                lib();
            }
        }
        printRow(c.name, "compress", size, devC, libC,
            QStringLiteral("bytes %1 / %2%3").arg(devOut.size()).arg(libOut.size()).arg(ok ? "" : "  FAILED"));

        // Both decoders read the device's stream, which also shows the library accepts it.
        spent.restart();
        for (int r = 0; r < repeat && (r == 0 || double(spent.elapsed()) < budget * 1000); ++r) {
            qint64 pos = 0;
            // Compares each decoded piece with the original at pos, which is shared by reference
            // with both lambdas and set to 0 before each run. The length test comes first so that
            // surplus output cannot make memcmp read past the data. The comparison is timed,
            // equally for both paths.
            const Sink check = [&](const char *p, qint64 n) {
                const bool same = pos + n <= data.size() && memcmp(p, data.constData() + pos, size_t(n)) == 0;
                pos += n;
                return same;
            };
            const auto dev = [&] {
                pos = 0;
                timeBest(
                    devD, [&] { return deviceDecompress(c.type, devOut, chunk, check); }, &ok);
                // Needed besides the comparison, as output that stops early matches as far as it
                // goes.
                ok = ok && pos == data.size();
            };
            const auto lib = [&] {
                pos = 0;
                timeBest(
                    libD, [&] { return c.decompress(devOut, chunk, check); }, &ok);
                ok = ok && pos == data.size();
            };
            if (r % 2) {
                lib();
                dev();
            } else {
                dev();
                lib();
            }
        }
        printRow(c.name, "decompress", size, devD, libD, ok ? QString() : QStringLiteral("FAILED"));
        // ok is carried over from compression, so a codec counts once whichever operation failed,
        // and a failed compression marks the decompression row as well.
        failures += ok ? 0 : 1;
    }
    return failures ? 1 : 0;
}
