/*
 * Checks the compression device and its filters against outside references: the gzip, bzip2, xz
 * and zstd tools, Python's zlib module, zlib's own functions and a corpus of sample streams.
 * Helpers at the top make reproducible input, push it through a device over an in-memory buffer
 * and return plain byte arrays for the slots to compare. A slot ending in _data lists rows, and
 * the slot of the same name without that ending runs once per row. Reads go either through the
 * generic QIODevice layer or straight into readData, because the two reach the decoder with
 * different request sizes. The gzip decoder is chosen by a static default that decodeWith switches
 * and puts back, so it must not stay changed from one row to the next.
 */
#include "vycompressiondevice.h"
#include "vyfilterbase.h"
#include "vyfilterdev.h"
#include "vytestutil.h"

#include "core/vycrc32_p.h"
#include "streams/vygzipfilter.h"
#include "streams/vynonefilter.h"

#include <QBuffer>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QPointer>
#include <QRandomGenerator>
#include <QRegularExpression>
#include <QSaveFile>
#include <QTemporaryDir>
#include <QtTest>

#include <ctime>

#include <sys/mman.h>
#include <zlib.h>

using namespace VyTest;
using Type = VyCompressionDevice::CompressionType;

namespace {

// Exposes the protected entry points, so that reads reach readData with
// exactly the sizes a test picks (the generic layer would read ahead).
class ProbeDevice : public VyCompressionDevice
{
public:
    using VyCompressionDevice::VyCompressionDevice;
    // Returns readData's own result, including 0 and -1, and leaves pos() alone. Do not mix it
    // with read() on one device: bytes already waiting in the QIODevice buffer would be passed
    // over.
    qint64 rawRead(char *data, qint64 maxlen) { return readData(data, maxlen); }
    VyFilterBase *filter() { return filterBase(); }
};

// An in-memory device that hands out at most `chunk` bytes per read, can fail
// reads from a given offset, and can accept only a limited number of bytes.
class TestDevice : public QIODevice
{
public:
    // Only stores the content. The test opens the device itself and sets the limits below before
    // handing it on.
    explicit TestDevice(const QByteArray &content = QByteArray())
        : data(content)
    {
    }
    // The base class reports 0 for a random-access device, which would make bytesAvailable() 0 and
    // atEnd() true from the start.
    qint64 size() const override { return data.size(); }
    QByteArray data;
    // Upper bound for one readData call. With 1, each compressed byte reaches the decoder in a
    // read of its own.
    qint64 chunk = 8192;
    // Absolute offset from which reads fail; -1 turns this off. Bytes before the offset are still
    // delivered.
    qint64 failReadAt = -1;
    // Total number of bytes accepted over the device's life, not per call; -1 means no limit.
    qint64 writeLimit = -1;
    // Refused writes count too, so a test can prove that no further write was even tried.
    int writeCalls = 0;

protected:
    // Works from QIODevice's own pos(). That equals the bytes handed out so far because the tests
    // that read from this class open it Unbuffered.
    qint64 readData(char *out, qint64 maxlen) override
    {
        // Tested before the length is worked out, so that reaching the offset gives -1 and not the
        // 0 of a normal end.
        if (failReadAt >= 0 && pos() >= failReadAt) {
            setErrorString(QStringLiteral("Simulated read failure"));
            return -1;
        }
        // The smallest of request, chunk and remainder wins: with 100 bytes of content, pos() 96,
        // chunk 5 and a request of 8192, the result is 4.
        qint64 n = qMin(qMin(maxlen, chunk), qint64(data.size()) - pos());
        // Stops the read right at the failing offset. With failReadAt 500 and chunk 1000, the
        // first call gives 500 bytes and the next one fails.
        if (failReadAt >= 0)
            n = qMin(n, failReadAt - pos());
        // At the end of the content the remainder is 0, and beyond it negative; both are reported
        // as a plain end.
        if (n <= 0)
            return 0;
        memcpy(out, data.constData() + pos(), size_t(n));
        return n;
    }
    // Returns a short count once the limit is reached, the way a full disk does, and sets no error
    // text of its own.
    qint64 writeData(const char *in, qint64 len) override
    {
        ++writeCalls;
        qint64 n = len;
        // With a limit of 100 and 60 bytes held, a write of 50 takes 40 and the next takes 0. The
        // outer qMax keeps the count from turning negative if more than the limit is already held.
        if (writeLimit >= 0)
            n = qMax(qint64(0), qMin(len, writeLimit - data.size()));
        data.append(in, int(n));
        return n;
    }
};

// Counts what it is given without keeping it.
class SinkDevice : public QIODevice
{
public:
    // Must be 64 bits wide: hugeRequestsAreSplit sends 4 GiB + 10 bytes, which a 32-bit counter
    // would show as 10.
    qint64 received = 0;

protected:
    // Write-only by design, so any attempt to read is an error.
    qint64 readData(char *, qint64) override { return -1; }
    qint64 writeData(const char *, qint64 len) override
    {
        received += len;
        return len;
    }
};

// Returns exactly size bytes of compressible text. The generator is seeded, so the same size and
// seed give the same bytes in each run, and callers vary the seed to get different texts.
QByteArray sampleText(int size, quint32 seed = 1)
{
    static const char *const words[] = { "archive ", "stream ", "deflate ", "buffer ", "entry\n", "device ", "member ",
        "header ", "block ", "the ", "of ", "and ", "filter ", "codec ", "zlib ", "window ", "trailer\n" };
    QRandomGenerator rng(seed);
    QByteArray out;
    // The longest word has 8 bytes, so the loop overshoots by at most 7 and the extra 16 avoid a
    // reallocation before truncate cuts the text to length.
    out.reserve(size + 16);
    while (out.size() < size)
        out += words[rng.bounded(int(sizeof(words) / sizeof(words[0])))];
    out.truncate(size);
    return out;
}

// The counterpart to sampleText: reproducible bytes that no codec can shrink, which forces
// encoders to put out at least as much as they take in.
QByteArray randomBytes(int size, quint32 seed = 2)
{
    // Leaving the array uninitialized is fine because the loop below assigns each byte.
    QByteArray out(size, Qt::Uninitialized);
    QRandomGenerator rng(seed);
    for (int i = 0; i < size; ++i)
        out[i] = char(rng.bounded(256));
    return out;
}

// Has no answer for None and returns a null string, so callers must leave that type out before
// they run a tool.
QString toolFor(Type type)
{
    switch (type) {
    case VyCompressionDevice::GZip:
        return QStringLiteral("gzip");
    case VyCompressionDevice::BZip2:
        return QStringLiteral("bzip2");
    case VyCompressionDevice::Xz:
        return QStringLiteral("xz");
    case VyCompressionDevice::Zstd:
        return QStringLiteral("zstd");
    default:
        return QString();
    }
}

// Compresses with the real tool, reading from standard input.
QByteArray tool(Type type, const QByteArray &input, const QStringList &extra = QStringList())
{
    // Caller options come first, then -c for standard output. Input arrives on standard input, so
    // gzip has no file name to record in the header.
    QStringList args = extra;
    args << QStringLiteral("-c");
    if (type == VyCompressionDevice::Zstd)
        args << QStringLiteral("-q");
    const RunResult r = run(toolFor(type), args, QString(), input);
    // Only warns, since this mostly runs inside _data slots. A missing tool therefore shows up as
    // empty or short output, which the rows' own checks have to catch.
    if (r.exitCode != 0)
        qWarning() << "compressing with" << toolFor(type) << "failed:" << r.err;
    return r.out;
}

// Makes or decodes the formats that the command line tools do not offer directly: raw deflate and
// zlib framing. Failure is handled as in tool().
QByteArray python(const QString &script, const QByteArray &input)
{
    const RunResult r = run(QStringLiteral("python3"), { QStringLiteral("-c"), script }, QString(), input);
    if (r.exitCode != 0)
        qWarning() << "python failed:" << r.err;
    return r.out;
}

// The window size of -15 tells zlib to write bare deflate data with a 32 KiB window, without
// header or check value.
QByteArray rawDeflate(const QByteArray &input)
{
    return python(QStringLiteral("import sys,zlib; c=zlib.compressobj(6, zlib.DEFLATED, -15); "
                                 "sys.stdout.buffer.write(c.compress(sys.stdin.buffer.read())+c.flush())"),
        input);
}

// The values index the name table in readModeName, so a new mode needs an entry at the same place
// there as well as a case in readThrough.
enum ReadMode { GenericReadAll, GenericByteByByte, RawSingleBytes, RawOddBlocks, RawLargeBlocks };

const char *readModeName(ReadMode m)
{
    static const char *const names[]
        = { "generic read-all", "generic byte by byte", "raw single bytes", "raw odd blocks", "raw large blocks" };
    return names[m];
}

// Reads until the device gives 0 or -1; *last receives that final result.
QByteArray readThrough(ProbeDevice &dev, ReadMode mode, qint64 *last = nullptr)
{
    // Tiny requests mixed with sizes just beside 8192 and just above 16384, used in rotation, so
    // that request ends and the codec's own block ends rarely meet.
    static const int odd[] = { 1, 3, 7, 13, 101, 4093, 8191, 8193, 2, 16385 };
    QByteArray out;
    // Has to hold the largest request of any mode: 1 MiB here, against 16385 for the odd sizes.
    QByteArray chunk(1 << 20, Qt::Uninitialized);
    qint64 n = 0;
    // The counter only picks the odd size. The loop has no limit of its own and relies on the
    // device giving 0 or -1 in the end.
    for (int i = 0;; ++i) {
        qint64 want = 0;
        switch (mode) {
        case GenericReadAll:
            n = dev.read(chunk.data(), chunk.size());
            break;
        case GenericByteByByte:
            // The caller gets one byte at a time, but QIODevice fills its own buffer behind this,
            // so readData still sees larger requests than in the raw single-byte mode.
            n = dev.read(chunk.data(), 1);
            break;
        case RawSingleBytes:
            n = dev.rawRead(chunk.data(), 1);
            break;
        case RawOddBlocks:
            want = odd[i % int(sizeof(odd) / sizeof(odd[0]))];
            n = dev.rawRead(chunk.data(), want);
            break;
        case RawLargeBlocks:
            n = dev.rawRead(chunk.data(), chunk.size());
            break;
        }
        // What was read before stays in the result, so a damaged stream gives its decoded start
        // together with a final -1.
        if (n <= 0)
            break;
        out.append(chunk.constData(), int(n));
    }
    if (last)
        *last = n;
    return out;
}

// The buffer is handed over closed and the device opens it. The false argument keeps ownership
// here, which it must, as the buffer lives on the stack.
QByteArray decodeBuffer(const QByteArray &compressed, Type type, ReadMode mode = GenericReadAll,
    bool skipHeaders = false, qint64 *last = nullptr)
{
    QBuffer buf;
    buf.setData(compressed);
    ProbeDevice dev(&buf, false, type);
    // Set before open(), where the device starts to read with the chosen framing.
    if (skipHeaders)
        dev.setSkipHeaders();
    // No row expects this text, so the comparison fails visibly. The last result stays untouched
    // here, so callers preset it to a value they do not expect.
    if (!dev.open(QIODevice::ReadOnly))
        return "<open failed>";
    return readThrough(dev, mode, last);
}

// Encodes through the device and returns the stream, or an empty array on any failure. Empty data
// with type None gives an empty array too, and writeRoundTrip tells the two apart.
QByteArray encodeBuffer(const QByteArray &data, Type type, const QVector<int> &pieces = {})
{
    QBuffer buf;
    // Here the buffer is open before the device gets it, unlike in decodeBuffer, so both ways of
    // handing over a device are in use.
    buf.open(QIODevice::WriteOnly);
    {
        // The inner scope destroys the device before the buffer's content is taken, so nothing can
        // be added to the stream afterwards.
        VyCompressionDevice dev(&buf, false, type);
        if (!dev.open(QIODevice::WriteOnly))
            return QByteArray();
        if (pieces.isEmpty()) {
            if (dev.write(data) != data.size())
                return QByteArray();
        } else {
            // The piece sizes are used in rotation: { 1, 7 } cuts 10 bytes into 1, 7, 1 and 1. A
            // piece of 0 would keep this loop from ending.
            for (int pos = 0, i = 0; pos < data.size(); ++i) {
                const int n = qMin(pieces[i % pieces.size()], data.size() - pos);
                if (dev.write(data.constData() + pos, n) != n)
                    return QByteArray();
                pos += n;
            }
        }
        // Closed by hand because closing writes the rest of the stream. An error in that last step
        // can be read only while the object still exists.
        dev.close();
        if (dev.error() != QFileDevice::NoError)
            return QByteArray();
    }
    return buf.data();
}

// The types that have a real codec and a tool. None is missing on purpose; tests that also cover
// pass-through add it themselves.
const QVector<Type> &codecTypes()
{
    static const QVector<Type> types { VyCompressionDevice::GZip, VyCompressionDevice::BZip2, VyCompressionDevice::Xz,
        VyCompressionDevice::Zstd };
    return types;
}

const char *typeName(Type type)
{
    switch (type) {
    case VyCompressionDevice::GZip:
        return "gzip";
    case VyCompressionDevice::BZip2:
        return "bzip2";
    case VyCompressionDevice::Xz:
        return "xz";
    case VyCompressionDevice::None:
        return "none";
    case VyCompressionDevice::Zstd:
        return "zstd";
    }
    // Placed after the switch and not in a default case, so compilers can still warn when an
    // enumerator is missing above.
    return "?";
}

} // namespace

// Lets the type travel through QTest::addColumn and QFETCH. The macro has to stand outside any
// namespace and ahead of the first use.
Q_DECLARE_METATYPE(VyCompressionDevice::CompressionType)

class TestCompressionDevice : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    // Qt Test runs the slots in this order, but each makes its own devices and data, so none
    // depends on an earlier one.
    void noneFilterProtocol();
    void filterBufferProtocol_data();
    void filterBufferProtocol();
    void gzipFilterZlibFraming();
    void gzipFilterDeferredTrailer();
    void gzipFilterRejectsUnknownFlags();

    void decode_data();
    void decode();
    void corpusStreams();
    void concatenatedStreamsAnyBoundary_data();
    void concatenatedStreamsAnyBoundary();

    void writeRoundTrip_data();
    void writeRoundTrip();
    void gzipHeaderAndTrailer();
    void gzipLongAndOddNames();
    void emptyGzipStream();
    void bigIncompressibleWrite();

    void seekMatchesStraightRead_data();
    void seekMatchesStraightRead();
    void seekToMarker_data();
    void seekToMarker();
    void seekAheadWithinBuffer_data();
    void seekAheadWithinBuffer();

    void damagedStreams_data();
    void damagedStreams();
    void damagedStreamReadLoops_data();
    void damagedStreamReadLoops();
    void damageHandsOutOnlyDecodedBytes();
    void endOfData_data();
    void endOfData();
    void trailingGarbage_data();
    void trailingGarbage();
    void halfThenRest();
    void underlyingReadFailure();

    void openInMissingDirectory();
    void shortWrite();
    void fullDevice();
    void underlyingDeviceReopenedReadOnly();
    void overOpenSaveFile();
    void invalidTypeAndModes();
    void reopenAfterClose();
    void hugeRequestsAreSplit();

    void mimeTypes_data();
    void mimeTypes();
    void fileNameSuffix_data();
    void fileNameSuffix();
    void filterDev();

    void decodersAgree_data();
    void decodersAgree();
    void crc32MatchesZlib();

    void threadedWriteForTools_data();
    void threadedWriteForTools();
    void threadedStreamShape();
    void threadedXzRead_data();
    void threadedXzRead();
};

// Walks through the buffer contract that the device relies on, using the simplest filter, where
// input and output can be followed byte by byte.
void TestCompressionDevice::noneFilterProtocol()
{
    VyNoneFilter f;
    QCOMPARE(f.mode(), 0);
    QVERIFY(f.init(7)); // stores whatever it is given
    QCOMPARE(f.mode(), 7);
    QVERIFY(f.readHeader());
    QVERIFY(f.writeHeader("name"));

    const char in[] = "abcde";
    char out[8] = {};
    // Five bytes in, room for three out: the call stops at the full output, with 2 input bytes
    // left for the next one.
    f.setInBuffer(in, 5);
    f.setOutBuffer(out, 3);
    QCOMPARE(f.uncompress(), VyFilterBase::Ok);
    QCOMPARE(f.inBufferAvailable(), 2);
    QCOMPARE(f.outBufferAvailable(), 0);
    QVERIFY(f.outBufferFull());
    QVERIFY(!f.inBufferEmpty());
    QCOMPARE(QByteArray(out, 3), QByteArray("abc"));

    // New output space alone is enough to go on. The remaining "de" lands behind "abc", which
    // leaves 3 of the 5 bytes free, and compress takes up where uncompress stopped since both just
    // copy.
    f.setOutBuffer(out + 3, 5);
    QCOMPARE(f.compress(false), VyFilterBase::Ok);
    QCOMPARE(QByteArray(out, 5), QByteArray("abcde"));
    QCOMPARE(f.outBufferAvailable(), 3);
    QVERIFY(f.inBufferEmpty());
    QVERIFY(!f.outBufferFull());

    // Without input this filter answers End in both directions, whatever the finish flag says. For
    // pass-through data End means no input now, not the end of a stream.
    QCOMPARE(f.uncompress(), VyFilterBase::End);
    QCOMPARE(f.compress(true), VyFilterBase::End);
    QCOMPARE(f.compress(false), VyFilterBase::End);
    QVERIFY(f.terminate());
}

// One row per codec and direction, because encoder and decoder set up their state separately.
void TestCompressionDevice::filterBufferProtocol_data()
{
    QTest::addColumn<Type>("type");
    QTest::addColumn<int>("mode");
    for (Type t : codecTypes()) {
        QTest::addRow("%s read", typeName(t)) << t << int(QIODevice::ReadOnly);
        QTest::addRow("%s write", typeName(t)) << t << int(QIODevice::WriteOnly);
    }
}

// Checks that the codec filters keep the same buffer accounting whatever library is behind them.
// No data is coded here.
void TestCompressionDevice::filterBufferProtocol()
{
    QFETCH(Type, type);
    QFETCH(int, mode);
    // The factory hands ownership to the caller, hence the scoped pointer.
    QScopedPointer<VyFilterBase> f(VyCompressionDevice::filterForCompressionType(type));
    QVERIFY(f);
    QCOMPARE(f->mode(), 0);
    // A filter works in one direction only, so a combined mode must be refused at init.
    QVERIFY(!f->init(QIODevice::ReadWrite));

    char out[64];
    const char in[] = "some input";
    f->setOutBuffer(out, sizeof(out));
    // sizeof includes the terminating zero, so 11 bytes are offered, and init must drop all of
    // them.
    f->setInBuffer(in, sizeof(in));
    QVERIFY(f->init(mode));
    QCOMPARE(f->mode(), mode);
    // init keeps the output space that was set before it, drops the input.
    QCOMPARE(f->inBufferAvailable(), 0);
    QVERIFY(f->inBufferEmpty());
    QCOMPARE(f->outBufferAvailable(), int(sizeof(out)));
    QVERIFY(!f->outBufferFull());

    // Output space of size 0 counts as full, so a caller that waits for room sees the right state
    // even before anything is written.
    f->setOutBuffer(out, 0);
    QVERIFY(f->outBufferFull());
    f->setInBuffer(in, 4);
    QCOMPARE(f->inBufferAvailable(), 4);
    QVERIFY(!f->inBufferEmpty());

    // A second init starts afresh in the same mode.
    f->setOutBuffer(out, 10);
    // The output space of 10 set just above must survive, while the 4 input bytes set earlier must
    // be gone.
    QVERIFY(f->init(mode));
    QCOMPARE(f->inBufferAvailable(), 0);
    QCOMPARE(f->outBufferAvailable(), 10);
    QVERIFY(f->terminate());
}

// Zlib framing can be reached only through the filter, so the test drives it by hand, first in one
// go and then in the smallest steps.
void TestCompressionDevice::gzipFilterZlibFraming()
{
    const QByteArray text = sampleText(5000);
    // compressBound gives the worst-case size, so compress2 cannot run out of room. It then
    // shortens packedLen to what was really written.
    QByteArray packed(int(compressBound(uLong(text.size()))), Qt::Uninitialized);
    uLongf packedLen = uLongf(packed.size());
    QCOMPARE(compress2(reinterpret_cast<Bytef *>(packed.data()), &packedLen,
                 reinterpret_cast<const Bytef *>(text.constData()), uLong(text.size()), 1),
        Z_OK);
    packed.truncate(int(packedLen));

    VyGzipFilter f;
    // The framing is read by init, so the flag has to be set first.
    f.setFilterFlags(VyFilterBase::ZlibHeaders);
    QVERIFY(f.init(QIODevice::ReadOnly));
    QByteArray out(8192, '\0');
    f.setInBuffer(packed.constData(), uint(packed.size()));
    f.setOutBuffer(out.data(), uint(out.size()));
    QCOMPARE(f.uncompress(), VyFilterBase::End);
    QCOMPARE(out.left(out.size() - f.outBufferAvailable()), text);

    // The same stream fed one byte at a time into 100-byte output pieces.
    QVERIFY(f.init(QIODevice::ReadOnly));
    QByteArray got;
    VyFilterBase::Result r = VyFilterBase::Ok;
    // Stops early on End or Error. If the input runs out first, r is still Ok and the check after
    // the loop fails.
    for (int i = 0; i < packed.size() && r == VyFilterBase::Ok; ++i) {
        f.setInBuffer(packed.constData() + i, 1);
        // One input byte can release more than 100 output bytes, so the output is drained until a
        // call leaves room. Moving on at a full buffer would lose track of what the decoder still
        // holds.
        do {
            f.setOutBuffer(out.data(), 100);
            r = f.uncompress();
            got += out.left(100 - f.outBufferAvailable());
        } while (r == VyFilterBase::Ok && f.outBufferFull());
    }
    QCOMPARE(r, VyFilterBase::End);
    QCOMPARE(got, text);
}

// The trailer may not fit into the space left behind the deflate data. compress(true) must then
// return Ok, keep the rest and deliver it on the next call.
void TestCompressionDevice::gzipFilterDeferredTrailer()
{
    const QByteArray input = sampleText(3000);
    // Encodes with firstSpace bytes of room and, if that was too little, with 64 more. It reports
    // the first call's result, so the caller can tell which way was taken.
    auto encode = [&](uint firstSpace, VyFilterBase::Result *firstResult) {
        VyGzipFilter f;
        QByteArray out(8192, '\0');
        // Output space is set before init, which keeps it, so that writeHeader has somewhere to
        // put the header.
        f.setOutBuffer(out.data(), firstSpace);
        f.init(QIODevice::WriteOnly);
        f.writeHeader("n");
        f.setInBuffer(input.constData(), uint(input.size()));
        *firstResult = f.compress(true);
        // Header and deflate data together; the second call writes right behind this point, so the
        // result is in one piece.
        const int used = int(firstSpace) - f.outBufferAvailable();
        if (*firstResult == VyFilterBase::End)
            return out.left(used);
        // 64 bytes are ample for what may be outstanding, at most a part of the 8-byte trailer in
        // this test.
        f.setOutBuffer(out.data() + used, 64);
        if (f.compress(true) != VyFilterBase::End)
            return QByteArray();
        return out.left(used + 64 - f.outBufferAvailable());
    };
    VyFilterBase::Result first;
    // 8192 bytes hold the whole stream for 3000 bytes of text, which gives the reference size for
    // the tight second run.
    const QByteArray whole = encode(8192, &first);
    QCOMPARE(first, VyFilterBase::End);
    QVERIFY(whole.size() > 20);
    // Room for the deflate stream but only 3 bytes of the 8-byte trailer.
    const QByteArray split = encode(uint(whole.size() - 5), &first);
    QCOMPARE(first, VyFilterBase::Ok);
    QCOMPARE(split.size(), whole.size());
    // The time stamp sits in bytes 4 to 7 and can differ if the clock ticks between the two runs.
    // The decode below covers the first bytes.
    QCOMPARE(split.mid(8), whole.mid(8)); // all but the time stamp
    QCOMPARE(decodeBuffer(split, VyCompressionDevice::GZip), input);
}

void TestCompressionDevice::gzipFilterRejectsUnknownFlags()
{
    VyGzipFilter f;
    f.setFilterFlags(VyFilterBase::FilterFlags(3)); // within the enum's range, but no framing
    QVERIFY(!f.init(QIODevice::ReadOnly));
    QVERIFY(!f.init(QIODevice::WriteOnly));
    // Passing the framing to init directly makes the unusable flags set above irrelevant.
    QVERIFY(f.init(QIODevice::ReadOnly, VyGzipFilter::RawDeflate));
}

// Lists streams made by the tools themselves, so that the decoder is measured against other
// encoders and not against its own.
void TestCompressionDevice::decode_data()
{
    QTest::addColumn<Type>("type");
    QTest::addColumn<bool>("skipHeaders");
    QTest::addColumn<QByteArray>("compressed");
    QTest::addColumn<QByteArray>("expected");

    const QByteArray text = sampleText(300000);
    const QByteArray small = sampleText(4000, 9);
    const QByteArray noise = randomBytes(100000);
    const Type gz = VyCompressionDevice::GZip;

    QTemporaryDir dir;
    const QString named = dir.filePath(QStringLiteral("named.txt"));
    // Has to be a real file: gzip stores a name only when it is given a file and not standard
    // input.
    writeFile(named, text);
    const QByteArray withName = run(QStringLiteral("gzip"), { QStringLiteral("-c"), named }).out;
    // Bit 0x08 of the fourth byte is the name flag. If it is missing, the row below would not test
    // what it says, so no rows are added at all.
    QVERIFY(withName.size() > 10 && (withName.at(3) & 0x08));

    QTest::newRow("gzip -n") << gz << false << tool(gz, text, { QStringLiteral("-n") }) << text;
    QTest::newRow("gzip with name") << gz << false << withName << text;
    QTest::newRow("gzip -1 noise") << gz << false << tool(gz, noise, { QStringLiteral("-1") }) << noise;
    QTest::newRow("gzip two members") << gz << false << tool(gz, "foo\n") + tool(gz, "bar\n")
                                      << QByteArray("foo\nbar\n");
    QTest::newRow("gzip three members") << gz << false << tool(gz, "foo\n") + tool(gz, text) + tool(gz, "bar\n")
                                        << "foo\n" + text + "bar\n";
    QTest::newRow("gzip empty") << gz << false << tool(gz, QByteArray()) << QByteArray();
    // Input without a gzip header is passed through unchanged, so the expected output is the input
    // itself.
    QTest::newRow("plain bytes through gzip") << gz << false << small << small;
    // Starts with the gzip magic but is shorter than the 10-byte fixed header, so it must be
    // passed through. The literal is split because the letters a to f would otherwise be read as
    // part of the hex escape.
    QTest::newRow("nine plain bytes through gzip") << gz << false
                                                   << QByteArray("\x1f\x8b"
                                                                 "abcdefg")
                                                   << QByteArray("\x1f\x8b"
                                                                 "abcdefg");
    // The second column asks for setSkipHeaders, without which bare deflate data would be taken
    // for plain bytes.
    QTest::newRow("raw deflate") << gz << true << rawDeflate(text) << text;
    QTest::newRow("raw deflate noise") << gz << true << rawDeflate(noise) << noise;
    QTest::newRow("raw deflate empty") << gz << true << rawDeflate(QByteArray()) << QByteArray();
    // Found by search: decoding this one byte at a time, inflate consumes
    // the last input byte while the final match is still being copied out.
    const QByteArray pending(
        "a ba   ababaa  b aba bb bab bbaaab abbab ab b  b aa aaaaa abb  bbbbaba  ba  abababaaba  ba"
        "  a abbb  abbaaba  aabaaaa baaba aa abb b b bbaa baaab  bbbbba");
    QTest::newRow("raw deflate, output held back") << gz << true << rawDeflate(pending) << pending;

    for (Type t : { VyCompressionDevice::BZip2, VyCompressionDevice::Xz, VyCompressionDevice::Zstd }) {
        QTest::addRow("%s", typeName(t)) << t << false << tool(t, text) << text;
        QTest::addRow("%s noise", typeName(t)) << t << false << tool(t, noise) << noise;
        // The second stream starts wherever the first ends, usually in the middle of the input the
        // decoder already holds.
        QTest::addRow("%s two streams", typeName(t)) << t << false << tool(t, text) + tool(t, small) << text + small;
        QTest::addRow("%s two tiny streams", typeName(t))
            << t << false << tool(t, "foo\n") + tool(t, "bar\n") << QByteArray("foo\nbar\n");
        QTest::addRow("%s empty", typeName(t)) << t << false << tool(t, QByteArray()) << QByteArray();
    }
    // Zero padding behind or between streams, shorter and longer than the
    // staging buffer, as blocked writers and xz stream padding leave it.
    for (Type t : codecTypes()) {
        if (t == VyCompressionDevice::Zstd)
            continue; // zero bytes are no valid zstd frame; the zstd tool rejects them as well
        // The padding lengths used here, 4, 12, 9000 and 20000, are all multiples of four, as the
        // xz format demands for padding after a stream.
        QTest::addRow("%s zero padded", typeName(t)) << t << false << tool(t, small) + QByteArray(4, '\0') << small;
        QTest::addRow("%s long zero padding", typeName(t))
            << t << false << tool(t, small) + QByteArray(20000, '\0') << small;
        QTest::addRow("%s padding between streams", typeName(t))
            << t << false
            << tool(t, small) + QByteArray(12, '\0') + tool(t, text) + QByteArray(9000, '\0') + tool(t, "end\n")
            << small + text + "end\n";
    }
    const Type xz = VyCompressionDevice::Xz;
    // The older .lzma container differs from .xz but is read through the same type.
    QTest::newRow("lzma") << xz << false << tool(xz, text, { QStringLiteral("--format=lzma") }) << text;
    // Without a checksum the frame has no bytes behind its last block, so
    // the decoder can hold output back after all input has been consumed.
    QTest::newRow("zstd without checksum")
        << VyCompressionDevice::Zstd << false << tool(VyCompressionDevice::Zstd, text, { QStringLiteral("--no-check") })
        << text;
    // Pass-through: output must equal input in all read modes.
    QTest::newRow("none") << VyCompressionDevice::None << false << noise << noise;
}

// Each row is read in five ways that must give the same bytes and a clean final 0, then once more
// through an unmodified device with readAll().
void TestCompressionDevice::decode()
{
    QFETCH(Type, type);
    QFETCH(bool, skipHeaders);
    QFETCH(QByteArray, compressed);
    QFETCH(QByteArray, expected);
    // Catches a tool that failed in the _data slot: empty input is acceptable only where empty
    // output is expected.
    QVERIFY(!compressed.isEmpty() || expected.isEmpty());

    for (ReadMode mode : { GenericReadAll, GenericByteByByte, RawSingleBytes, RawOddBlocks, RawLargeBlocks }) {
        // Preset to 1, which the read loop cannot leave behind, so a decode that never started
        // cannot pass for a good end.
        qint64 last = 1;
        const QByteArray got = decodeBuffer(compressed, type, mode, skipHeaders, &last);
        // Reports the read mode and the two sizes, since a dump of up to 300000 bytes would say
        // little.
        if (got != expected)
            QFAIL(qPrintable(QStringLiteral("%1: got %2 bytes, expected %3")
                                 .arg(QLatin1String(readModeName(mode)))
                                 .arg(got.size())
                                 .arg(expected.size())));
        QVERIFY2(last == 0, readModeName(mode));
    }

    QBuffer buf;
    buf.setData(compressed);
    VyCompressionDevice dev(&buf, false, type);
    if (skipHeaders)
        dev.setSkipHeaders();
    QVERIFY(dev.open(QIODevice::ReadOnly));
    QCOMPARE(dev.readAll(), expected);
    // A read past the end must give nothing and must not start the stream again.
    QCOMPARE(dev.read(10), QByteArray());
    // Pass-through data has no end marker, so only codec streams reach End.
    const QByteArray tag(QTest::currentDataTag());
    if (!tag.startsWith("plain") && !tag.startsWith("nine"))
        QVERIFY(dev.atEnd());
}

// Decodes each stream of the corpus and compares size and SHA-256 with the values recorded in its
// index.
void TestCompressionDevice::corpusStreams()
{
    if (!haveCorpus())
        QSKIP("corpus not available");
    int checked = 0;
    for (const QJsonObject &a : corpusArchives(QStringLiteral("stream"))) {
        const QString file = a.value(QStringLiteral("file")).toString();
        const QJsonObject content = a.value(QStringLiteral("content")).toObject();
        for (ReadMode mode : { GenericReadAll, RawOddBlocks }) {
            // Built from the path alone, so the file name also has to lead to the right type,
            // which the next line checks.
            ProbeDevice dev(corpusPath(file));
            QVERIFY2(dev.compressionType() != VyCompressionDevice::None, qPrintable(file));
            QVERIFY2(dev.open(QIODevice::ReadOnly), qPrintable(file));
            qint64 last = 1;
            const QByteArray got = readThrough(dev, mode, &last);
            QVERIFY2(last == 0, qPrintable(file));
            // Size first: a mismatch here points to a cut or doubled stream, while a wrong digest
            // points to wrong bytes.
            QVERIFY2(got.size() == content.value(QStringLiteral("size")).toInt(), qPrintable(file));
            QVERIFY2(sha256Hex(got) == content.value(QStringLiteral("sha256")).toString().toLatin1(), qPrintable(file));
        }
        ++checked;
    }
    // Without this a shrunken or unreadable index would let the test pass after checking next to
    // nothing.
    QVERIFY(checked >= 14);
}

// Puts the seam between two streams at as many places as possible relative to the ends of the
// reads.
void TestCompressionDevice::concatenatedStreamsAnyBoundary_data()
{
    QTest::addColumn<Type>("type");
    QTest::addColumn<QByteArray>("compressed");
    QTest::addColumn<QByteArray>("expected");
    QTest::addColumn<int>("chunk");

    const QByteArray a = sampleText(60000, 3);
    const QByteArray b = sampleText(7000, 4);
    for (Type t : codecTypes()) {
        const QByteArray big = tool(t, a) + tool(t, b) + tool(t, "tail\n");
        // Streams so short that several fit into one read, so the decoder has to restart more than
        // once on the same input.
        const QByteArray tiny = tool(t, "one\n") + tool(t, "two\n") + tool(t, "three\n");
        // With 1 the input ends after each byte, so the seam, headers and trailers are all cut
        // everywhere. The larger values leave a varying rest behind the seam.
        for (int chunk : { 1, 5, 333, 4096, 8192 }) {
            QTest::addRow("%s big, %d-byte reads", typeName(t), chunk) << t << big << a + b + "tail\n" << chunk;
            QTest::addRow("%s tiny, %d-byte reads", typeName(t), chunk)
                << t << tiny << QByteArray("one\ntwo\nthree\n") << chunk;
        }
    }
}

// A decoder must go on with a following stream whether its first bytes are already at hand or
// still have to be read.
void TestCompressionDevice::concatenatedStreamsAnyBoundary()
{
    QFETCH(Type, type);
    QFETCH(QByteArray, compressed);
    QFETCH(QByteArray, expected);
    QFETCH(int, chunk);

    for (ReadMode mode : { GenericReadAll, RawOddBlocks }) {
        TestDevice under(compressed);
        under.chunk = chunk;
        // Unbuffered, or QIODevice would put its own buffer in between and the short reads would
        // not reach the device as set.
        QVERIFY(under.open(QIODevice::ReadOnly | QIODevice::Unbuffered));
        ProbeDevice dev(&under, false, type);
        QVERIFY(dev.open(QIODevice::ReadOnly));
        qint64 last = 1;
        const QByteArray got = readThrough(dev, mode, &last);
        QCOMPARE(got.size(), expected.size());
        QCOMPARE(got, expected);
        QCOMPARE(last, qint64(0));
    }
}

// Crosses each type, pass-through included, with empty, tiny, compressible and incompressible
// data, written at once or in pieces.
void TestCompressionDevice::writeRoundTrip_data()
{
    QTest::addColumn<Type>("type");
    QTest::addColumn<QByteArray>("data");
    QTest::addColumn<QVector<int>>("pieces");

    const QByteArray text = sampleText(300000, 5);
    const QByteArray noise = randomBytes(200000, 6);
    for (Type t : codecTypes() + QVector<Type> { VyCompressionDevice::None }) {
        QTest::addRow("%s empty", typeName(t)) << t << QByteArray() << QVector<int>();
        QTest::addRow("%s hello", typeName(t)) << t << QByteArray("Hello world\n") << QVector<int>();
        QTest::addRow("%s text, one write", typeName(t)) << t << text << QVector<int>();
        // Sizes just below and above 8192 between very small ones, so that writes end at shifting
        // places in any block-sized buffer.
        QTest::addRow("%s text, odd writes", typeName(t)) << t << text << QVector<int> { 1, 7, 8191, 3, 8193, 20000 };
        QTest::addRow("%s noise, one write", typeName(t)) << t << noise << QVector<int>();
        QTest::addRow("%s noise, 8192-byte writes", typeName(t)) << t << noise << QVector<int> { 8192 };
    }
}

// Output is checked twice, by the real tool and by the device's own reader, so an encoder and
// decoder that share a mistake do not pass.
void TestCompressionDevice::writeRoundTrip()
{
    QFETCH(Type, type);
    QFETCH(QByteArray, data);
    QFETCH(QVector<int>, pieces);

    const QByteArray encoded = encodeBuffer(data, type, pieces);
    // Even empty data must give a complete stream in each codec; only pass-through of nothing may
    // be empty.
    QVERIFY(!encoded.isEmpty() || (type == VyCompressionDevice::None && data.isEmpty()));
    if (type == VyCompressionDevice::None) {
        QCOMPARE(encoded, data);
    } else {
        QTemporaryDir dir;
        const QString path = dir.filePath(QStringLiteral("out"));
        QVERIFY(writeFile(path, encoded));
        // First the tool's integrity test, whose message is shown on failure, then a real decode
        // that compares the content.
        const RunResult test = run(toolFor(type), { QStringLiteral("-t"), QStringLiteral("-q"), path });
        QVERIFY2(test.exitCode == 0, test.err.constData());
        const RunResult dec = run(toolFor(type), { QStringLiteral("-d"), QStringLiteral("-c"), path });
        QCOMPARE(dec.exitCode, 0);
        QCOMPARE(dec.out, data);
    }
    QCOMPARE(decodeBuffer(encoded, type, RawOddBlocks), data);
}

// Checks the gzip layout byte by byte against RFC 1952, where a mistake could go unnoticed in a
// plain round trip.
void TestCompressionDevice::gzipHeaderAndTrailer()
{
    const QByteArray five("12345");
    QBuffer named;
    named.open(QIODevice::WriteOnly);
    // Taken before and after the write, so the stored time only has to lie between the two and a
    // tick of the clock does no harm.
    const quint32 before = quint32(time(nullptr));
    {
        // No close() here: leaving the scope must finish the stream, trailer included.
        VyCompressionDevice dev(&named, false, VyCompressionDevice::GZip);
        dev.setOrigFileName("hello.txt");
        QVERIFY(dev.open(QIODevice::WriteOnly));
        QCOMPARE(dev.write(five), qint64(5));
    }
    const quint32 after = quint32(time(nullptr));
    const QByteArray g = named.data();
    // Magic bytes, method 8 for deflate, and the flag byte with only the name bit set.
    QCOMPARE(g.left(4), QByteArray("\x1f\x8b\x08\x08", 4));
    const quint32 mtime = qFromLittleEndian<quint32>(g.constData() + 4);
    QVERIFY(mtime >= before && mtime <= after);
    // Byte 8 holds the extra flags, unused here, and byte 9 the operating system, where 3 stands
    // for Unix.
    QCOMPARE(int(uchar(g.at(8))), 0);
    QCOMPARE(int(uchar(g.at(9))), 3);
    // Nine letters and the terminating zero. The explicit length keeps the zero in the comparison.
    QCOMPARE(g.mid(10, 10), QByteArray("hello.txt\0", 10));
    const quint32 crc = quint32(crc32(0, reinterpret_cast<const Bytef *>(five.constData()), 5));
    // The last 8 bytes are the CRC-32 of the plain data and then its length, both little-endian.
    QCOMPARE(qFromLittleEndian<quint32>(g.constData() + g.size() - 8), crc);
    QCOMPARE(qFromLittleEndian<quint32>(g.constData() + g.size() - 4), quint32(5));
    // The gzip tool reads the recorded name back.
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("stored.gz"));
    QVERIFY(writeFile(path, g));
    const RunResult list = run(QStringLiteral("gzip"), { QStringLiteral("-l"), QStringLiteral("-N"), path });
    QCOMPARE(list.exitCode, 0);
    // gzip prints the stored name behind the directory of the archive, so only the end of the line
    // is fixed.
    QVERIFY2(list.out.trimmed().endsWith("/hello.txt"), list.out.constData());

    // Without a name the terminating zero follows the fixed header at once.
    const QByteArray unnamed = encodeBuffer(five, VyCompressionDevice::GZip);
    // The name flag is set even without a name, which makes an empty name field of just the zero.
    QCOMPARE(uchar(unnamed.at(3)), uchar(0x08));
    QCOMPARE(unnamed.at(10), '\0');
    // Only the 9 letters of "hello.txt" are missing; all other fields have a fixed size and the
    // deflate data is the same.
    QCOMPARE(unnamed.size(), g.size() - 9);
    QCOMPARE(decodeBuffer(unnamed, VyCompressionDevice::GZip), five);

    // Raw deflate: no header, no trailer, just what zlib produced.
    QBuffer raw;
    raw.open(QIODevice::WriteOnly);
    {
        VyCompressionDevice dev(&raw, false, VyCompressionDevice::GZip);
        dev.setSkipHeaders();
        // Bare deflate has no place for a name, so this must have no effect on the output.
        dev.setOrigFileName("ignored");
        QVERIFY(dev.open(QIODevice::WriteOnly));
        QCOMPARE(dev.write(five), qint64(5));
    }
    // Cuts the 20 bytes of header (10 fixed, 10 for the name) and the 8 of trailer off the first
    // stream, hence 28 in all.
    QCOMPARE(raw.data(), g.mid(20, g.size() - 28));
    const QByteArray inflated = python(
        QStringLiteral("import sys,zlib; sys.stdout.buffer.write(zlib.decompress(sys.stdin.buffer.read(), -15))"),
        raw.data());
    QCOMPARE(inflated, five);
}

// Names that do not fit the header as given: one with a zero inside, which would end the field
// early, and one longer than 8192 bytes.
void TestCompressionDevice::gzipLongAndOddNames()
{
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("n.gz"));
    for (const QByteArray &name : { QByteArray("a\0b", 3), QByteArray(9000, 'x') }) {
        QFile::remove(path);
        {
            VyCompressionDevice dev(path, VyCompressionDevice::GZip);
            dev.setOrigFileName(name);
            QVERIFY(dev.open(QIODevice::WriteOnly));
            QCOMPARE(dev.write("payload"), qint64(7));
        }
        const RunResult test = run(QStringLiteral("gzip"), { QStringLiteral("-t"), path });
        QVERIFY2(test.exitCode == 0, test.err.constData());
        const QByteArray g = readFile(path);
        // The search starts behind the fixed header, as earlier bytes may be zero for other
        // reasons.
        const int end = g.indexOf('\0', 10);
        QVERIFY(end > 10);
        // The stored name may be shortened but must be a non-empty start of the given one. For
        // "a\0b" that leaves only "a".
        QVERIFY(name.startsWith(g.mid(10, end - 10)));
        QCOMPARE(run(QStringLiteral("gzip"), { QStringLiteral("-dc"), path }).out, QByteArray("payload"));
    }
}

// Opening and closing without a write must still give a valid gzip file that decodes to nothing.
void TestCompressionDevice::emptyGzipStream()
{
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("empty.gz"));
    {
        // No type is given, so it has to come from the .gz suffix.
        VyCompressionDevice dev(path);
        QCOMPARE(dev.compressionType(), VyCompressionDevice::GZip);
        QVERIFY(dev.open(QIODevice::WriteOnly));
        dev.close();
        QCOMPARE(dev.error(), QFileDevice::NoError);
    }
    const RunResult test = run(QStringLiteral("gzip"), { QStringLiteral("-t"), path });
    QVERIFY2(test.exitCode == 0, test.err.constData());
    const RunResult dec = run(QStringLiteral("gzip"), { QStringLiteral("-dc"), path });
    QCOMPARE(dec.exitCode, 0);
    QVERIFY(dec.out.isEmpty());
    VyCompressionDevice dev(path);
    QVERIFY(dev.open(QIODevice::ReadOnly));
    QCOMPARE(dev.readAll(), QByteArray());
    QVERIFY(dev.atEnd());
}

// Incompressible data makes deflate fall back to stored blocks, so the encoder puts out more than
// it gets and has to empty its output several times for a single write.
void TestCompressionDevice::bigIncompressibleWrite()
{
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("noise.gz"));
    const QByteArray noise = randomBytes(1 << 20, 11);
    {
        VyCompressionDevice dev(path);
        QVERIFY(dev.open(QIODevice::WriteOnly));
        QCOMPARE(dev.write(noise), qint64(noise.size()));
    }
    // Shows that the growth really happened; if the file were smaller, the test would miss its
    // point.
    QVERIFY(QFileInfo(path).size() > noise.size());
    VyCompressionDevice dev(path);
    QVERIFY(dev.open(QIODevice::ReadOnly));
    QCOMPARE(dev.readAll(), noise);
}

void TestCompressionDevice::seekMatchesStraightRead_data()
{
    QTest::addColumn<Type>("type");
    for (Type t : codecTypes() + QVector<Type> { VyCompressionDevice::None })
        QTest::addRow("%s", typeName(t)) << t;
}

// Seeking in a compressed stream means decoding up to the target, and a step back means starting
// again. Either way the bytes must match those at the same place in the plain text.
void TestCompressionDevice::seekMatchesStraightRead()
{
    QFETCH(Type, type);
    const QByteArray text = sampleText(150000, 8);
    QBuffer buf;
    buf.setData(encodeBuffer(text, type));
    VyCompressionDevice dev(&buf, false, type);
    QVERIFY(dev.open(QIODevice::ReadOnly));

    struct Step
    {
        qint64 pos;
        int len;
    };
    // forward, forward far, backward, to 0, to where we already are, the end.
    const Step steps[]
        = { { 1000, 500 }, { 70000, 40000 }, { 500, 3000 }, { 0, 10 }, { 10, 100 }, { 149990, 10 }, { 3, 1 } };
    // After 1000 + 500 the position is 1500, so the next step skips 68500 bytes forward; going to
    // 500 after that is a step back. { 10, 100 } starts just where { 0, 10 } ended, and { 149990,
    // 10 } ends at the last byte.
    for (const Step &s : steps) {
        QVERIFY2(dev.seek(s.pos), qPrintable(QString::number(s.pos)));
        QCOMPARE(dev.pos(), s.pos);
        QCOMPARE(dev.read(s.len), text.mid(int(s.pos), s.len));
    }
    QVERIFY(dev.seek(0));
    QCOMPARE(dev.readAll(), text);
    // One past the end has to fail. The readAll() just before leaves the device at the end, so
    // this is a short step forward that finds no data.
    QVERIFY(!dev.seek(text.size() + 1));
}

// Both markers lie on a multiple of 8192, 98304 being 12 times that, so a seek that miscounts at a
// block boundary lands beside them.
void TestCompressionDevice::seekToMarker_data()
{
    QTest::addColumn<Type>("type");
    QTest::addColumn<int>("size");
    QTest::addColumn<int>("marker");
    for (Type t : codecTypes() + QVector<Type> { VyCompressionDevice::None }) {
        QTest::addRow("%s 12288", typeName(t)) << t << 12288 << 8192;
        QTest::addRow("%s 122880", typeName(t)) << t << 122880 << 98304;
    }
}

void TestCompressionDevice::seekToMarker()
{
    QFETCH(Type, type);
    QFETCH(int, size);
    QFETCH(int, marker);
    // Zeros everywhere except for the bytes 0 to 9 at the marker, so a position wrong by even one
    // byte shows as a shifted sequence.
    QByteArray data(size, '\0');
    for (int i = 0; i < 10; ++i)
        data[marker + i] = char(i);
    QBuffer buf;
    buf.setData(encodeBuffer(data, type));
    VyCompressionDevice dev(&buf, false, type);
    QVERIFY(dev.open(QIODevice::ReadOnly));
    QVERIFY(dev.seek(marker));
    QCOMPARE(dev.read(10), data.mid(marker, 10));
    // Back to the start and forward again, so the second jump runs on a decoder that has been
    // restarted.
    QVERIFY(dev.seek(0));
    QCOMPARE(dev.read(1), QByteArray(1, '\0'));
    QVERIFY(dev.seek(marker + 5));
    QCOMPARE(dev.read(5), data.mid(marker + 5, 5));
}

void TestCompressionDevice::seekAheadWithinBuffer_data()
{
    QTest::addColumn<Type>("type");
    for (Type t : codecTypes())
        QTest::addRow("%s", typeName(t)) << t;
}

void TestCompressionDevice::seekAheadWithinBuffer()
{
    // Small reads and short seeks ahead, as windows over the device make
    // them: the stream is decoded once, front to back, never from its start again.
    struct RewindCounter : QBuffer
    {
        int rewinds = 0;
        bool seek(qint64 pos) override
        {
            // Counts only a jump to 0 from further on. A seek to 0 on a buffer that is still at
            // its start is no rewind.
            if (pos == 0 && this->pos() > 0)
                ++rewinds;
            return QBuffer::seek(pos);
        }
    };
    QFETCH(Type, type);
    const QByteArray text = sampleText(300000, 8);
    RewindCounter buf;
    buf.setData(encodeBuffer(text, type));
    VyCompressionDevice dev(&buf, false, type);
    QVERIFY(dev.open(QIODevice::ReadOnly));
    // Each round reads 600 bytes and leaves 900 to skip, 200 rounds in all. Decoding from the
    // start for each of them would be correct but very slow, which is why the rewinds are counted.
    for (qint64 at = 0; at + 600 < text.size(); at += 1500) {
        QVERIFY(dev.seek(at));
        QCOMPARE(dev.read(600), text.mid(int(at), 600));
    }
    QCOMPARE(buf.rewinds, 0);
}

// Streams that are cut, altered inside, or wrong only in their check values. All of them must end
// in an error and not in a quiet end of data.
void TestCompressionDevice::damagedStreams_data()
{
    QTest::addColumn<Type>("type");
    QTest::addColumn<bool>("skipHeaders");
    QTest::addColumn<QByteArray>("compressed");
    QTest::addColumn<QByteArray>("original");
    QTest::addColumn<bool>("exactPrefix"); // what came out is exactly the original's start
    // Part of a warning the codec is expected to print; empty if none is expected.
    QTest::addColumn<QString>("warning");

    const QByteArray text = sampleText(400000, 12);
    // Changes 16 bytes around the middle. XOR with a value other than 0 alters each of them for
    // certain.
    const auto flipMiddle = [](QByteArray c) {
        for (int i = c.size() / 2; i < c.size() / 2 + 16; ++i)
            c[i] = char(c[i] ^ 0x5a);
        return c;
    };
    const QString bzWarning = QStringLiteral("bzDecompress returned");
    const QString zstdWarning = QStringLiteral("ZSTD_decompressStream returned");
    for (Type t : codecTypes()) {
        const QByteArray c = tool(t, text);
        const QString warning = t == VyCompressionDevice::Zstd ? zstdWarning : QString();
        QTest::addRow("%s truncated", typeName(t)) << t << false << c.left(c.size() / 2) << text << true << QString();
        // All the data is there and only the end of the stream is missing, so the decoder must not
        // be content with having got the text out.
        QTest::addRow("%s cut before trailer", typeName(t))
            << t << false << c.left(c.size() - 3) << text << true << QString();
        // Not an exact prefix: wrong bytes may decode to something before the codec notices.
        QTest::addRow("%s corrupted", typeName(t))
            << t << false << flipMiddle(c) << text << false << (t == VyCompressionDevice::BZip2 ? bzWarning : warning);
    }
    const QByteArray raw = rawDeflate(text);
    QTest::newRow("raw deflate truncated")
        << VyCompressionDevice::GZip << true << raw.left(raw.size() / 2) << text << true << QString();
    // The CRC takes the bytes 8 to 5 from the end, so the sixth from the end lies inside it and
    // the length field stays right.
    QByteArray badCrc = tool(VyCompressionDevice::GZip, text);
    badCrc[badCrc.size() - 6] = char(badCrc[badCrc.size() - 6] ^ 1);
    QTest::newRow("gzip bad crc") << VyCompressionDevice::GZip << false << badCrc << text << true << QString();
    // A valid 10-byte header followed by 0xff bytes. Their first three bits announce a last block
    // of the reserved type 3, so no output may appear, and the empty original enforces that.
    QTest::newRow("gzip header then garbage")
        << VyCompressionDevice::GZip << false << QByteArray("\x1f\x8b\x08\0\0\0\0\0\0\x03\xff\xff\xff\xff", 14)
        << QByteArray() << true << QString();
}

// Checks the final result, the error code and text, and atEnd() after a failure, for both read
// layers and then for a plain loop.
void TestCompressionDevice::damagedStreams()
{
    QFETCH(Type, type);
    QFETCH(bool, skipHeaders);
    QFETCH(QByteArray, compressed);
    QFETCH(QByteArray, original);
    QFETCH(bool, exactPrefix);
    QFETCH(QString, warning);

    for (ReadMode mode : { GenericReadAll, RawOddBlocks }) {
        // Asked for again in each round because every device prints its own warning. Qt Test also
        // fails the slot if an announced message does not come.
        if (!warning.isEmpty())
            QTest::ignoreMessage(QtWarningMsg, QRegularExpression(QRegularExpression::escape(warning)));
        QBuffer buf;
        buf.setData(compressed);
        ProbeDevice dev(&buf, false, type);
        if (skipHeaders)
            dev.setSkipHeaders();
        QVERIFY(dev.open(QIODevice::ReadOnly));
        qint64 last = 0;
        const QByteArray got = readThrough(dev, mode, &last);
        QVERIFY2(last == -1, readModeName(mode));
        if (exactPrefix)
            QVERIFY2(original.startsWith(got), readModeName(mode));
        // The failure leaves a trace, and a loop reading until atEnd() stops.
        QCOMPARE(dev.error(), QFileDevice::ReadError);
        QVERIFY(!dev.errorString().isEmpty());
        // "Unknown error" is what QIODevice answers when nobody has set a text.
        QVERIFY2(dev.errorString() != QLatin1String("Unknown error"), qPrintable(dev.errorString()));
        QVERIFY(dev.atEnd());
    }

    // The everyday loop of a new user, bounded so that a fault fails instead of hanging.
    if (!warning.isEmpty())
        QTest::ignoreMessage(QtWarningMsg, QRegularExpression(QRegularExpression::escape(warning)));
    QBuffer buf;
    buf.setData(compressed);
    VyCompressionDevice dev(&buf, false, type);
    if (skipHeaders)
        dev.setSkipHeaders();
    QVERIFY(dev.open(QIODevice::ReadOnly));
    int rounds = 0;
    // 10000 rounds of 4096 bytes would cover about 41 MB, far more than the 400000 bytes of text,
    // so only a stuck atEnd() can reach the limit.
    while (!dev.atEnd() && rounds < 10000) {
        // The result is ignored on purpose: this loop trusts atEnd() alone to stop it.
        dev.read(4096);
        ++rounds;
    }
    QVERIFY(rounds < 10000);
    QCOMPARE(dev.error(), QFileDevice::ReadError);
}

// Builds streams with a single flipped bit and, for each, the output that is known to be good up
// to there.
void TestCompressionDevice::damagedStreamReadLoops_data()
{
    QTest::addColumn<Type>("type");
    QTest::addColumn<QByteArray>("compressed");
    QTest::addColumn<QByteArray>("good"); // the output that must come out before the failure

    // About 1.3 MB of stream: text with incompressible stretches.
    QByteArray original;
    // Pieces of 65536 bytes, text and noise in turn; 25 of them make 1638400 bytes, the first
    // total to reach the limit.
    for (quint32 i = 0; original.size() < 1600000; ++i)
        original += i % 2 ? randomBytes(65536, 40 + i) : sampleText(65536, 40 + i);
    for (Type t : codecTypes()) {
        const QByteArray c = tool(t, original);
        // Damage in the middle: what comes before it, as the tool itself
        // decodes the stream cut there, is good.
        QByteArray middle = c;
        const int at = c.size() / 2;
        middle[at] = char(middle[at] ^ 0x10);
        // The tool ends with an error on the cut input, which is expected. Only what it wrote
        // until then is used.
        const RunResult cut = run(toolFor(t), { QStringLiteral("-dc") }, QString(), c.left(at));
        QTest::addRow("%s, byte flipped in the middle", typeName(t)) << t << middle << cut.out;
        // Damage in the check value after the data: every byte is good.
        QByteArray trailer = c;
        // Three bytes from the end is inside bzip2's final CRC however many padding bits follow
        // it. Two from the end hits gzip's length field, the closing magic of xz and the checksum
        // of zstd.
        const int check = t == VyCompressionDevice::BZip2 ? c.size() - 3 : c.size() - 2;
        trailer[check] = char(trailer[check] ^ 0x10);
        QTest::addRow("%s, byte flipped in the trailer", typeName(t)) << t << trailer << original;
    }
}

// Good data before a damaged spot must reach the caller, and the failure must be seen as a failed
// read before atEnd() ends the loop.
void TestCompressionDevice::damagedStreamReadLoops()
{
    QFETCH(Type, type);
    QFETCH(QByteArray, compressed);
    QFETCH(QByteArray, good);
    const QByteArray warning = type == VyCompressionDevice::BZip2 ? "bzDecompress returned"
        : type == VyCompressionDevice::Zstd                       ? "ZSTD_decompressStream returned"
                                                                  : "";
    // Covers one message, so it is called again ahead of each device that will fail.
    const auto silence = [&] {
        if (!warning.isEmpty())
            QTest::ignoreMessage(QtWarningMsg, QRegularExpression(QString::fromLatin1(warning)));
    };

    // The everyday loop: a read returns -1 before atEnd() turns true.
    silence();
    QBuffer buf;
    buf.setData(compressed);
    VyCompressionDevice dev(&buf, false, type);
    QVERIFY(dev.open(QIODevice::ReadOnly));
    QByteArray got;
    QByteArray chunk(64 * 1024, Qt::Uninitialized);
    bool failed = false;
    int rounds = 0;
    // The limit only keeps the test from hanging; 1000 rounds of 64 KiB are about 40 times the
    // data.
    while (!dev.atEnd() && rounds++ < 1000) {
        const qint64 n = dev.read(chunk.data(), chunk.size());
        if (n < 0) {
            failed = true;
            break;
        }
        got.append(chunk.constData(), int(n));
    }
    // If atEnd() came first, a caller with this loop would take the shortened data for the whole.
    QVERIFY2(failed,
        qPrintable(QStringLiteral("atEnd() after %1 of %2 bytes, no read failed").arg(got.size()).arg(good.size())));
    QCOMPARE(dev.error(), QFileDevice::ReadError);
    // Only the start is compared, since the decoder may put out some more bytes before it notices
    // the damage.
    QVERIFY2(got.startsWith(good), qPrintable(QStringLiteral("%1 of %2 good bytes").arg(got.size()).arg(good.size())));
    QVERIFY(dev.atEnd());

    // readAll hands out the same, and the error stays.
    silence();
    QBuffer buf2;
    buf2.setData(compressed);
    VyCompressionDevice dev2(&buf2, false, type);
    QVERIFY(dev2.open(QIODevice::ReadOnly));
    const QByteArray all = dev2.readAll();
    QCOMPARE(dev2.error(), QFileDevice::ReadError);
    QVERIFY2(all.startsWith(good), qPrintable(QStringLiteral("%1 of %2 good bytes").arg(all.size()).arg(good.size())));
    // Both ways of reading must stop at the same place, whatever the sizes of their requests.
    QCOMPARE(all.size(), got.size());
    QVERIFY(dev2.atEnd());
}

// Raw deflate: a stored block of @p stored bytes 'a', then a block of fixed
// codes with some literals and a match from farther back than anything
// decoded, then more literals. What comes before the match is all a decoder
// may hand out.
QByteArray distanceTooFarBack(int stored, QByteArray *good)
{
    QByteArray out;
    quint32 acc = 0;
    int n = 0;
    // Collects bits in acc and puts out a byte after each eighth. For example, bits(1, 2) adds a 1
    // and then a 0.
    const auto bits = [&](quint32 v, int count) { // least significant first
        for (int i = 0; i < count; ++i) {
            acc |= ((v >> i) & 1u) << n;
            if (++n == 8) {
                out += char(acc);
                acc = 0;
                n = 0;
            }
        }
    };
    const auto code = [&](quint32 c, int len) { // Huffman codes go most significant first
        for (int i = len - 1; i >= 0; --i)
            bits((c >> i) & 1u, 1);
    };
    *good = QByteArray(stored, 'a');
    // With 0 there is no stored block, so the match comes after the 40 literals alone.
    if (stored > 0) {
        bits(0, 3); // a stored block, not the last
        // The length of a stored block starts on a byte boundary, so the 3 header bits are filled
        // up to a full byte.
        if (n) {
            out += char(acc);
            acc = 0;
            n = 0;
        }
        // Length and its complement, low byte first: 1000 is 0x03e8, which gives e8 03 17 fc.
        out += char(stored & 0xff);
        out += char(stored >> 8);
        out += char(~stored & 0xff);
        out += char((~stored >> 8) & 0xff);
        out += *good;
    }
    bits(1, 1); // the last block
    bits(1, 2); // fixed codes
    for (int i = 0; i < 40; ++i) {
        // Fixed codes for the literals 0 to 143 are 8 bits long and start at 0x30, so 'x' (0x78)
        // becomes 0xa8.
        code(0x30 + 'x', 8);
        *good += 'x';
    }
    // At most 2000 stored bytes and 40 literals come before this match, 2040 in all, so it points
    // to before the start of the output in each case the test builds.
    code(0xc5, 8); // length 258
    code(23, 5); // distances 2049 to 3072
    bits(3000 - 2049, 10);
    // These are not added to good: if they turn up in the output, the decoder went on after the
    // invalid match.
    for (int i = 0; i < 300; ++i)
        code(0x30 + 'y', 8);
    // The end-of-block symbol is seven zero bits in the fixed code.
    code(0, 7); // end of block
    // Writes the last, partly filled byte; its unused high bits stay zero.
    if (n)
        out += char(acc);
    return out;
}

void TestCompressionDevice::damageHandsOutOnlyDecodedBytes()
{
    // A decoder state used before holds another stream's window: what a bad
    // distance would copy from there must not come out.
    const QByteArray earlier = randomBytes(100000, 45);
    for (int stored : { 0, 1000, 2000 }) {
        // Decodes 100000 bytes of noise first, more than the 32 KiB window holds, so leftovers
        // from that window would be noise and easy to tell from 'a', 'x' and 'y'.
        QCOMPARE(decodeBuffer(rawDeflate(earlier), VyCompressionDevice::GZip, GenericReadAll, true), earlier);
        QByteArray good;
        const QByteArray stream = distanceTooFarBack(stored, &good);
        for (ReadMode mode : { GenericReadAll, RawLargeBlocks, RawSingleBytes }) {
            qint64 last = 0;
            const QByteArray got = decodeBuffer(stream, VyCompressionDevice::GZip, mode, true, &last);
            QCOMPARE(last, qint64(-1));
            // The output may be shorter than the good part but not go beyond it, and no wrong byte
            // may appear in it.
            QVERIFY2(good.startsWith(got),
                qPrintable(QStringLiteral("%1 bytes after %2 good ones, %3")
                               .arg(got.size() - good.size())
                               .arg(good.size())
                               .arg(QString::fromLatin1(readModeName(mode)))));
        }
    }
}

// Sound input of each kind, including empty files and data that only passes through.
void TestCompressionDevice::endOfData_data()
{
    QTest::addColumn<Type>("type");
    QTest::addColumn<QByteArray>("input");
    QTest::addColumn<QByteArray>("expected");
    const QByteArray text = sampleText(50000, 21);
    QTest::newRow("plain data through gzip") << VyCompressionDevice::GZip << text << text;
    QTest::newRow("none") << VyCompressionDevice::None << text << text;
    for (Type t : codecTypes() + QVector<Type> { VyCompressionDevice::None }) {
        QTest::addRow("%s empty file", typeName(t)) << t << QByteArray() << QByteArray();
        // None has no tool that could make a stream for it.
        if (t != VyCompressionDevice::None)
            QTest::addRow("%s stream", typeName(t)) << t << tool(t, text) << text;
    }
}

void TestCompressionDevice::endOfData()
{
    // A plain end of data is atEnd() too, whatever the input was.
    QFETCH(Type, type);
    QFETCH(QByteArray, input);
    QFETCH(QByteArray, expected);
    QBuffer buf;
    buf.setData(input);
    VyCompressionDevice dev(&buf, false, type);
    QVERIFY(dev.open(QIODevice::ReadOnly));
    QByteArray got;
    int rounds = 0;
    // 50000 bytes take 50 reads of 1000 bytes, so the limit is reached only if atEnd() stays
    // false.
    while (!dev.atEnd() && rounds < 10000) {
        got += dev.read(1000);
        ++rounds;
    }
    QVERIFY(rounds < 10000);
    QCOMPARE(got, expected);
    // Separates a plain end from the damaged streams, which also make atEnd() true but leave a
    // ReadError.
    QCOMPARE(dev.error(), QFileDevice::NoError);
}

// Bytes after a complete stream that do not start another one are dropped with a warning. A
// following stream that does start properly is held to the same rules as the first.
void TestCompressionDevice::trailingGarbage_data()
{
    QTest::addColumn<Type>("type");
    QTest::addColumn<QByteArray>("input");
    QTest::addColumn<QByteArray>("expected");
    QTest::addColumn<bool>("fails");
    const QByteArray text = sampleText(30000, 22);
    // Begins with '<', which starts none of the formats, and is long enough not to be taken for a
    // short remnant.
    const QByteArray garbage = "<html>502 Bad Gateway</html>\n" + randomBytes(3000);
    for (Type t : codecTypes()) {
        QTest::addRow("%s + garbage", typeName(t)) << t << tool(t, text) + garbage << text << false;
        // Cut within what could still be the start of a stream.
        QTest::addRow("%s + one byte", typeName(t)) << t << tool(t, text) + QByteArray("\x1f") << text << false;
        QTest::addRow("%s, two streams + garbage", typeName(t))
            << t << tool(t, text) + tool(t, "tail\n") + garbage << text + "tail\n"
            << false;
    }
    const Type xz = VyCompressionDevice::Xz;
    QTest::newRow("lzma + garbage") << xz << tool(xz, text, { QStringLiteral("--format=lzma") }) + garbage << text
                                    << false;
    // A second stream that starts right but is itself damaged still fails.
    QByteArray second = tool(VyCompressionDevice::GZip, text);
    for (int i = 100; i < 120; ++i)
        second[i] = char(second[i] ^ 0x33);
    // The expected output is left empty because the failing branch does not compare it.
    QTest::newRow("gzip, damaged second member")
        << VyCompressionDevice::GZip << tool(VyCompressionDevice::GZip, "head\n") + second << QByteArray() << true;
}

void TestCompressionDevice::trailingGarbage()
{
    QFETCH(Type, type);
    QFETCH(QByteArray, input);
    QFETCH(QByteArray, expected);
    QFETCH(bool, fails);
    for (ReadMode mode : { GenericReadAll, RawOddBlocks }) {
        // The warning is part of the contract: dropping bytes in silence would fail this test.
        if (!fails)
            QTest::ignoreMessage(QtWarningMsg, QRegularExpression("Ignoring trailing bytes"));
        QBuffer buf;
        buf.setData(input);
        ProbeDevice dev(&buf, false, type);
        QVERIFY(dev.open(QIODevice::ReadOnly));
        qint64 last = 1;
        const QByteArray got = readThrough(dev, mode, &last);
        QVERIFY(dev.atEnd());
        if (fails) {
            QCOMPARE(last, qint64(-1));
            QCOMPARE(dev.error(), QFileDevice::ReadError);
        } else {
            QCOMPARE(last, qint64(0));
            QCOMPARE(got, expected);
            QCOMPARE(dev.error(), QFileDevice::NoError);
        }
    }
}

// Input that ends too early is an error, but not a final one: if the source grows, the decoder
// goes on where it stopped.
void TestCompressionDevice::halfThenRest()
{
    const QByteArray text = sampleText(200000, 13);
    const QByteArray c = tool(VyCompressionDevice::GZip, text);
    QBuffer buf;
    buf.setData(c.left(c.size() / 2));
    VyCompressionDevice dev(&buf, false, VyCompressionDevice::GZip);
    QVERIFY(dev.open(QIODevice::ReadOnly));
    // Must give what the first half can decode, although the read then runs into the missing
    // input.
    const QByteArray first = dev.readAll();
    QVERIFY(first.size() > 0);
    QVERIFY(text.startsWith(first));
    QCOMPARE(dev.read(100), QByteArray()); // cut short: nothing more for now
    QVERIFY(dev.atEnd());
    QCOMPARE(dev.error(), QFileDevice::ReadError);

    // Appends to the array behind the open buffer, so the device finds new bytes at the position
    // where it last met the end.
    buf.buffer().append(c.mid(c.size() / 2));
    QVERIFY(!dev.atEnd());
    const QByteArray rest = dev.readAll();
    // The two parts joined must give the text exactly, with no byte lost or repeated at the seam.
    QCOMPARE(first + rest, text);
    QVERIFY(dev.atEnd());
}

// An error in the device below is different from missing input: its text is passed on and it stays
// in force.
void TestCompressionDevice::underlyingReadFailure()
{
    const QByteArray text = sampleText(200000, 14);
    const QByteArray c = tool(VyCompressionDevice::GZip, text);
    // Failing at 0 means that not even a header was read. Failing halfway means that decoded data
    // must come out first.
    for (qint64 failAt : { qint64(0), qint64(c.size() / 2) }) {
        TestDevice under(c);
        under.failReadAt = failAt;
        under.chunk = 1000;
        QVERIFY(under.open(QIODevice::ReadOnly | QIODevice::Unbuffered));
        ProbeDevice dev(&under, false, VyCompressionDevice::GZip);
        QVERIFY(dev.open(QIODevice::ReadOnly));
        qint64 last = 0;
        const QByteArray got = readThrough(dev, RawOddBlocks, &last);
        QCOMPARE(last, qint64(-1));
        QVERIFY(text.startsWith(got));
        // No output is allowed only when the very first read failed.
        QCOMPARE(got.isEmpty(), failAt == 0);
        QCOMPARE(dev.error(), QFileDevice::ReadError);
        QCOMPARE(dev.errorString(), QStringLiteral("Simulated read failure"));
        // Sticky: the device does not retry.
        under.failReadAt = -1;
        char x;
        // The source would deliver again now, but the device must go on answering -1.
        QCOMPARE(dev.rawRead(&x, 1), qint64(-1));
    }
}

void TestCompressionDevice::openInMissingDirectory()
{
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("no/such/dir/file.gz"));
    // A plain QFile on the same path shows which error text the platform gives, and the device has
    // to pass on just that.
    QFile reference(path);
    QVERIFY(!reference.open(QIODevice::WriteOnly));

    VyCompressionDevice dev(path);
    QVERIFY(!dev.open(QIODevice::WriteOnly));
    QVERIFY(!dev.isOpen());
    QCOMPARE(dev.error(), QFileDevice::OpenError);
    QCOMPARE(dev.errorString(), reference.errorString());
    // The fixed text holds where the system's messages are in English.
    QCOMPARE(dev.errorString(), QStringLiteral("No such file or directory"));
    QVERIFY(!dev.open(QIODevice::ReadOnly));
    QCOMPARE(dev.error(), QFileDevice::OpenError);
}

// When the device below takes less than it is given, write() must return 0 and not a partial
// count, since the bytes already taken are compressed ones.
void TestCompressionDevice::shortWrite()
{
    const QString message = QStringLiteral("Could not write. Partition full?");
    for (Type t : codecTypes() + QVector<Type> { VyCompressionDevice::None }) {
        TestDevice under;
        // Only 100 bytes in total, less than any type here puts out for 1.2 MB of noise.
        under.writeLimit = 100;
        QVERIFY(under.open(QIODevice::WriteOnly));
        VyCompressionDevice dev(&under, false, t);
        QVERIFY(dev.open(QIODevice::WriteOnly));
        // bzip2 keeps up to 500 kB to itself before it writes anything.
        QCOMPARE(dev.write(randomBytes(1200000, 15)), qint64(0));
        QCOMPARE(dev.error(), QFileDevice::WriteError);
        QCOMPARE(dev.errorString(), message);
        QVERIFY(dev.isOpen());
        // Remembered so that the check after close() can show that no write was tried on a device
        // known to have failed.
        const int calls = under.writeCalls;
        dev.close(); // the finishing write is skipped
        QCOMPARE(under.writeCalls, calls);
        QCOMPARE(dev.error(), QFileDevice::WriteError);
    }
}

void TestCompressionDevice::fullDevice()
{
    // A special file of Linux that opens normally but refuses all data as if the disk were full.
    if (!QFileInfo::exists(QStringLiteral("/dev/full")))
        QSKIP("no /dev/full");
    {
        VyCompressionDevice dev(QStringLiteral("/dev/full"), VyCompressionDevice::GZip);
        QVERIFY(dev.open(QIODevice::WriteOnly));
        // Noise does not shrink, so the output is larger than the file's buffer and the failure
        // already shows in write().
        QCOMPARE(dev.write(randomBytes(100000, 16)), qint64(0));
        QCOMPARE(dev.error(), QFileDevice::WriteError);
        QCOMPARE(dev.errorString(), QStringLiteral("Could not write. Partition full?"));
    }
    {
        // Small enough to sit in the file's own buffer: the failure shows
        // when the device closes the file.
        VyCompressionDevice dev(QStringLiteral("/dev/full"), VyCompressionDevice::GZip);
        QVERIFY(dev.open(QIODevice::WriteOnly));
        // Reports success although nothing has reached the disk, which is why callers have to
        // check error() after close().
        QCOMPARE(dev.write("Hello world"), qint64(11));
        dev.close();
        // The file's own error and text, as the file reports them.
        QCOMPARE(dev.error(), QFileDevice::ResourceError);
        QCOMPARE(dev.errorString(), QStringLiteral("No space left on device"));
    }
}

// The device below is swapped to read-only behind the compressing device's back, so the end of the
// stream can no longer be written.
void TestCompressionDevice::underlyingDeviceReopenedReadOnly()
{
    QTemporaryDir dir;
    QFile file(dir.filePath(QStringLiteral("hello.gz")));
    QVERIFY(file.open(QIODevice::WriteOnly));
    VyCompressionDevice dev(&file, false, VyCompressionDevice::GZip);
    QVERIFY(dev.open(QIODevice::WriteOnly));
    QCOMPARE(dev.write("Hello world"), qint64(11));
    file.close();
    QVERIFY(file.open(QIODevice::ReadOnly));
    // This is QIODevice's own warning when write() is called on a device that is open only for
    // reading.
    QTest::ignoreMessage(QtWarningMsg, QRegularExpression(QStringLiteral("ReadOnly device")));
    dev.close();
    // close() returns nothing, so this error code is the only sign that the stream is incomplete.
    QCOMPARE(dev.error(), QFileDevice::WriteError);
    QVERIFY(file.isOpen()); // not ours to close
}

// Writes into a device that the caller has opened and will finish itself. A QSaveFile shows best
// whether the compressing device keeps its hands off.
void TestCompressionDevice::overOpenSaveFile()
{
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("lines.gz"));
    QStringList lines;
    // Lines of changing length: number 53 ends in three 'z', number 100 in none.
    for (int i = 0; i < 2000; ++i)
        lines << QStringLiteral("line %1 %2").arg(i).arg(QString(i % 50, QLatin1Char('z')));
    QSaveFile save(path);
    QVERIFY(save.open(QIODevice::WriteOnly));
    {
        VyCompressionDevice dev(&save, false, VyCompressionDevice::GZip);
        QVERIFY(dev.open(QIODevice::WriteOnly));
        for (const QString &l : qAsConst(lines))
            QVERIFY(dev.write((l + QLatin1Char('\n')).toLatin1()) > 0);
        // Ends the gzip stream only. It must happen before commit(), or the saved file would lack
        // its end.
        dev.close();
        QCOMPARE(dev.error(), QFileDevice::NoError);
    }
    QVERIFY(save.isOpen());
    // A QSaveFile writes to a temporary file, so the real name appears only with commit().
    QVERIFY(!QFileInfo::exists(path));
    QVERIFY(save.commit());

    VyCompressionDevice dev(path);
    QVERIFY(dev.open(QIODevice::ReadOnly));
    for (const QString &l : qAsConst(lines)) {
        // atEnd() has to stay false as long as a line is left, even if the compressed input has
        // already been used up.
        QVERIFY(!dev.atEnd());
        QCOMPARE(dev.readLine(), (l + QLatin1Char('\n')).toLatin1());
    }
    QVERIFY(dev.atEnd());
}

void TestCompressionDevice::invalidTypeAndModes()
{
    // A QPointer turns null when its object is deleted, which shows whether the device took
    // ownership.
    QPointer<QBuffer> buf = new QBuffer;
    {
        // The true argument would hand over ownership, but with an unknown type the device must
        // not take the buffer on.
        VyCompressionDevice dev(buf.data(), true, Type(7));
        QCOMPARE(dev.compressionType(), VyCompressionDevice::None);
        QVERIFY(!dev.open(QIODevice::ReadOnly));
        QVERIFY(!dev.open(QIODevice::WriteOnly));
    }
    QVERIFY(buf); // never attached, so not deleted
    delete buf.data();
    QVERIFY(!VyCompressionDevice::filterForCompressionType(Type(5)));

    QBuffer under;
    for (Type t : codecTypes()) {
        VyCompressionDevice dev(&under, false, t);
        // The device refuses Unbuffered as well as ReadWrite.
        QVERIFY(!dev.open(QIODevice::ReadOnly | QIODevice::Unbuffered));
        QVERIFY(!dev.open(QIODevice::ReadWrite));
        QVERIFY(!under.isOpen()); // opened for the attempt, closed again
    }

    // Opening twice is harmless; a null device cannot be opened.
    VyCompressionDevice dev(&under, false, VyCompressionDevice::GZip);
    QVERIFY(dev.open(QIODevice::ReadOnly));
    // Returns true because the device is open, but does not switch it: the mode stays ReadOnly.
    QVERIFY(dev.open(QIODevice::WriteOnly));
    QCOMPARE(dev.openMode(), QIODevice::ReadOnly);
    VyCompressionDevice orphan(nullptr, false, VyCompressionDevice::GZip);
    QVERIFY(!orphan.open(QIODevice::ReadOnly));
}

// After close() and a new open() the device must act like a new one, with no position or decoder
// state left over.
void TestCompressionDevice::reopenAfterClose()
{
    const QByteArray text = sampleText(50000, 17);
    QBuffer buf;
    buf.setData(encodeBuffer(text, VyCompressionDevice::Xz));
    VyCompressionDevice dev(&buf, false, VyCompressionDevice::Xz);
    QVERIFY(dev.open(QIODevice::ReadOnly));
    QCOMPARE(dev.read(30000), text.left(30000));
    dev.close();
    // The device opened this buffer itself, so it closes it too. One that was already open is left
    // open.
    QVERIFY(!buf.isOpen());

    // The position count starts again at 0: a forward seek right after
    // reopening skips from the start, not from where the last session was.
    QVERIFY(dev.open(QIODevice::ReadOnly));
    QCOMPARE(dev.pos(), qint64(0));
    // If the position still stood at 30000, this seek would skip only 10000 bytes and read the
    // wrong part of the text.
    QVERIFY(dev.seek(40000));
    QCOMPARE(dev.read(100), text.mid(40000, 100));
    QVERIFY(dev.seek(0));
    QCOMPARE(dev.read(100), text.left(100));
    QVERIFY(dev.seek(20000));
    QCOMPARE(dev.read(100), text.mid(20000, 100));
    QVERIFY(dev.seek(10));
    QCOMPARE(dev.readAll(), text.mid(10));
}

// Codecs count buffer sizes in 32 bits, while QIODevice uses 64. Requests of 4 GiB and more must
// be cut into parts and not shortened by a conversion.
void TestCompressionDevice::hugeRequestsAreSplit()
{
    const qint64 huge = qint64(4) << 30; // a 32-bit length would be 0
    // Reserves addresses only; memory is used for pages that are touched. The additional 4096
    // bytes cover the 10 that the write below goes beyond 4 GiB.
    void *map = mmap(
        nullptr, size_t(huge + 4096), PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
    if (map == MAP_FAILED)
        QSKIP("cannot reserve address space");
    char *area = static_cast<char *>(map);

    const QByteArray text = sampleText(100000, 18);
    QBuffer buf;
    buf.setData(encodeBuffer(text, VyCompressionDevice::GZip));
    ProbeDevice reader(&buf, false, VyCompressionDevice::GZip);
    QVERIFY(reader.open(QIODevice::ReadOnly));
    // A request of 2^32 bytes must return the 100000 that the stream holds, in one call.
    QCOMPARE(reader.rawRead(area, huge), qint64(text.size()));
    QCOMPARE(QByteArray(area, text.size()), text);
    memset(area, 0, size_t(text.size()));

    // Untouched anonymous pages read as zeros without taking memory.
    SinkDevice sink;
    QVERIFY(sink.open(QIODevice::WriteOnly));
    VyCompressionDevice writer(&sink, false, VyCompressionDevice::None);
    QVERIFY(writer.open(QIODevice::WriteOnly));
    // Cut to 32 bits, this length would be 10, so both a lost high half and a lost remainder would
    // show.
    QCOMPARE(writer.write(area, huge + 10), huge + 10);
    writer.close();
    QCOMPARE(sink.received, huge + 10);
    munmap(map, size_t(huge + 4096));
}

void TestCompressionDevice::mimeTypes_data()
{
    QTest::addColumn<QString>("mime");
    QTest::addColumn<Type>("expected");
    // Includes older names for the same format. The tar type for zstd is expected to give None
    // although application/zstd gives Zstd; unknown and empty names give None as well.
    const struct
    {
        const char *mime;
        Type type;
    } rows[] = {
        { "application/gzip", VyCompressionDevice::GZip },
        { "application/x-gzip", VyCompressionDevice::GZip },
        { "application/x-bzip", VyCompressionDevice::BZip2 },
        { "application/x-bzip2", VyCompressionDevice::BZip2 },
        { "application/x-lzma", VyCompressionDevice::Xz },
        { "application/x-xz", VyCompressionDevice::Xz },
        { "application/zstd", VyCompressionDevice::Zstd },
        { "application/x-gzdvi", VyCompressionDevice::GZip },
        { "image/svg+xml-compressed", VyCompressionDevice::GZip },
        { "application/x-compressed-tar", VyCompressionDevice::GZip },
        { "application/x-bzip-compressed-tar", VyCompressionDevice::BZip2 },
        { "application/x-xz-compressed-tar", VyCompressionDevice::Xz },
        { "application/x-lzma-compressed-tar", VyCompressionDevice::Xz },
        { "application/x-zstd-compressed-tar", VyCompressionDevice::None },
        { "text/plain", VyCompressionDevice::None },
        { "application/x-tar", VyCompressionDevice::None },
        { "application/no-such-type", VyCompressionDevice::None },
        { "", VyCompressionDevice::None },
    };
    // The MIME name also serves as the row name.
    for (const auto &r : rows)
        QTest::newRow(r.mime) << QString::fromLatin1(r.mime) << r.type;
}

void TestCompressionDevice::mimeTypes()
{
    QFETCH(QString, mime);
    QFETCH(Type, expected);
    QCOMPARE(VyCompressionDevice::compressionTypeForMimeType(mime), expected);
    // The static function must give the same answer when called through the other class.
    QCOMPARE(VyFilterDev::compressionTypeForMimeType(mime), expected);
}

void TestCompressionDevice::fileNameSuffix_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<Type>("expected");
    // Test data converts a plain string literal to QString, which matches the column type. Only
    // the last suffix counts, in upper or lower case.
    QTest::newRow("gz") << "a.tar.gz" << VyCompressionDevice::GZip;
    QTest::newRow("GZ") << "A.GZ" << VyCompressionDevice::GZip;
    QTest::newRow("Bz2") << "x.tar.Bz2" << VyCompressionDevice::BZip2;
    QTest::newRow("XZ") << "x.XZ" << VyCompressionDevice::Xz;
    QTest::newRow("lzma") << "x.lzma" << VyCompressionDevice::Xz;
    QTest::newRow("ZST") << "x.ZST" << VyCompressionDevice::Zstd;
    // Combined or spelled-out suffixes such as tgz, gzip and zstd are not recognised.
    QTest::newRow("tgz") << "x.tgz" << VyCompressionDevice::None;
    QTest::newRow("gzip") << "x.gzip" << VyCompressionDevice::None;
    QTest::newRow("zstd") << "x.zstd" << VyCompressionDevice::None;
    QTest::newRow("tar") << "x.tar" << VyCompressionDevice::None;
    QTest::newRow("no dot") << "gz" << VyCompressionDevice::None;
}

void TestCompressionDevice::fileNameSuffix()
{
    QFETCH(QString, name);
    QFETCH(Type, expected);
    // No file of this name is needed, as the type comes from the name alone when the object is
    // made.
    QCOMPARE(VyCompressionDevice(name).compressionType(), expected);
    QCOMPARE(VyFilterDev(name).compressionType(), expected);
}

// The subclass must work like the compression device while keeping a class name of its own.
void TestCompressionDevice::filterDev()
{
    QTemporaryDir dir;
    // The upper-case suffix takes the suffix rule through a real write and read as well.
    const QString path = dir.filePath(QStringLiteral("data.BZ2"));
    const QByteArray text = sampleText(20000, 19);
    {
        VyFilterDev dev(path);
        // Checks that the subclass has its own meta object; without one, the base class name would
        // appear here.
        QCOMPARE(QByteArray(dev.metaObject()->className()), QByteArray("VyFilterDev"));
        QVERIFY(qobject_cast<VyCompressionDevice *>(&dev));
        QCOMPARE(dev.compressionType(), VyCompressionDevice::BZip2);
        QVERIFY(dev.open(QIODevice::WriteOnly));
        QCOMPARE(dev.write(text), qint64(text.size()));
    }
    QCOMPARE(run(QStringLiteral("bzip2"), { QStringLiteral("-dc"), path }).out, text);
    VyFilterDev dev(path);
    QVERIFY(dev.open(QIODevice::ReadOnly));
    QCOMPARE(dev.readAll(), text);
    QCOMPARE(QByteArray(VyCompressionDevice::staticMetaObject.className()), QByteArray("VyCompressionDevice"));
}

namespace {

// The three wrappings of deflate data that the decoder comparison covers.
enum Framing { GzipFraming, RawFraming, ZlibFraming };

// What a decoder made of one stream: the bytes and how it ended, compared together.
struct DecodeOutcome
{
    QByteArray data;
    int status; // 1 end of stream, 0 input ran out, -1 error

    bool operator==(const DecodeOutcome &o) const { return data == o.data && status == o.status; }
};

// Found by QCOMPARE to describe a mismatch. Twelve digits of the digest are enough to see whether
// the data differs when the sizes agree. Qt Test frees the returned string.
char *toString(const DecodeOutcome &o)
{
    return QTest::toString(QStringLiteral("%1 bytes (sha256 %2), status %3")
                               .arg(o.data.size())
                               .arg(QString::fromLatin1(sha256Hex(o.data).left(12)))
                               .arg(o.status));
}

// zlib framing has no device of its own: the filter is driven in small,
// uneven steps, so that the decoders must also agree on where they stop.
DecodeOutcome decodeZlibFraming(const QByteArray &stream)
{
    VyGzipFilter f;
    f.setFilterFlags(VyFilterBase::ZlibHeaders);
    // -2 lies outside the results a decode can have, so a filter that did not start is not
    // mistaken for a damaged stream.
    if (!f.init(QIODevice::ReadOnly))
        return { QByteArray(), -2 };
    DecodeOutcome o { QByteArray(), 0 };
    char out[5];
    int fed = 0;
    for (;;) {
        // Refills only when the last piece is used up, because setInBuffer replaces whatever is
        // left. Pieces of 7 bytes in and 5 out keep the two sides out of step.
        if (f.inBufferEmpty() && fed < stream.size()) {
            const int n = qMin(7, stream.size() - fed);
            f.setInBuffer(stream.constData() + fed, uint(n));
            fed += n;
        }
        f.setOutBuffer(out, sizeof(out));
        const int inBefore = f.inBufferAvailable();
        const VyFilterBase::Result r = f.uncompress();
        o.data.append(out, int(sizeof(out)) - f.outBufferAvailable());
        if (r == VyFilterBase::Error) {
            o.status = -1;
            return o;
        }
        if (r == VyFilterBase::End) {
            o.status = 1;
            return o;
        }
        // With all input handed over, a call that neither takes nor gives a byte cannot get
        // further. This ends the loop for cut streams, with status 0 for input that ran out.
        if (fed == stream.size() && f.inBufferAvailable() == inBefore && f.outBufferAvailable() == int(sizeof(out)))
            return o;
    }
}

DecodeOutcome decodeWith(VyGzipFilter::Decoder decoder, Framing framing, const QByteArray &stream)
{
    // The default is a static setting, so it is saved here and restored below, or later tests
    // would run with the wrong decoder.
    const VyGzipFilter::Decoder before = VyGzipFilter::defaultDecoder();
    // Has to be set before the filter or device is made in the branches below, so that they start
    // with the decoder under test.
    VyGzipFilter::setDefaultDecoder(decoder);
    DecodeOutcome o { QByteArray(), 0 };
    if (framing == ZlibFraming) {
        o = decodeZlibFraming(stream);
    } else {
        qint64 last = 0;
        o.data = decodeBuffer(stream, VyCompressionDevice::GZip, RawOddBlocks, framing == RawFraming, &last);
        // The device tells only success from failure, so a cut stream counts as -1 here and not as
        // 0, as it does for the zlib framing.
        o.status = last < 0 ? -1 : 1;
    }
    VyGzipFilter::setDefaultDecoder(before);
    return o;
}

} // namespace

// Needed for the column type, and placed here because the macro cannot stand inside a namespace.
Q_DECLARE_METATYPE(Framing)

void TestCompressionDevice::decodersAgree_data()
{
    QTest::addColumn<Framing>("framing");
    QTest::addColumn<QByteArray>("stream");

    // Kept short because each byte of each stream adds two rows, one cut there and one with a
    // changed bit.
    const QByteArray text = sampleText(700, 23);
    const QByteArray gz = tool(VyCompressionDevice::GZip, text);
    const QByteArray raw = rawDeflate(text);
    const QByteArray zl = python(
        QStringLiteral("import sys,zlib; sys.stdout.buffer.write(zlib.compress(sys.stdin.buffer.read()))"), text);
    QVERIFY(!gz.isEmpty() && !raw.isEmpty() && !zl.isEmpty());

    const struct
    {
        const char *name;
        Framing framing;
        QByteArray stream;
    } streams[] = { { "gzip", GzipFraming, gz }, { "raw", RawFraming, raw }, { "zlib", ZlibFraming, zl } };
    for (const auto &s : streams) {
        QTest::addRow("%s intact", s.name) << s.framing << s.stream;
        // Starts at 0, so the empty stream is covered too; the full length is the intact row
        // above.
        for (int len = 0; len < s.stream.size(); ++len)
            QTest::addRow("%s cut at %d", s.name, len) << s.framing << s.stream.left(len);
        for (int i = 0; i < s.stream.size(); ++i) {
            QByteArray flipped = s.stream;
            // The bit moves along with the position: byte 0 loses or gains bit 0, byte 9 bit 1,
            // and so on.
            flipped[i] = char(flipped[i] ^ (1 << (i % 8)));
            QTest::addRow("%s bit flip at %d", s.name, i) << s.framing << flipped;
        }
        QTest::addRow("%s trailing garbage", s.name) << s.framing << s.stream + "garbage";
        QTest::addRow("%s zero padding", s.name) << s.framing << s.stream + QByteArray(1000, '\0');
    }

    const auto patched = [](QByteArray c, int fromEnd) {
        c[c.size() - fromEnd] = char(c[c.size() - fromEnd] ^ 1);
        return c;
    };
    // Eight bytes from the end is the first byte of the CRC and four from the end the first of the
    // length, so each check is broken without the other.
    QTest::newRow("gzip bad crc") << GzipFraming << patched(gz, 8);
    QTest::newRow("gzip bad length") << GzipFraming << patched(gz, 4);
    // The Adler-32 value stands at the very end of a zlib stream, so its last byte is changed.
    QTest::newRow("zlib bad adler") << ZlibFraming << patched(zl, 1);
    QTest::newRow("gzip two members") << GzipFraming << gz + tool(VyCompressionDevice::GZip, "second\n");
    QTest::newRow("gzip padding between members")
        << GzipFraming << gz + QByteArray(512, '\0') + tool(VyCompressionDevice::GZip, "second\n");
    QByteArray comment = gz;
    comment[3] = char(comment[3] | 0x10); // the name field now reads as a comment
    QTest::newRow("gzip comment flag") << GzipFraming << comment;
    QByteArray reservedFlag = gz;
    // 0x20 is the lowest of the three flag bits that the gzip format reserves.
    reservedFlag[3] = char(reservedFlag[3] | 0x20);
    QTest::newRow("gzip reserved flag") << GzipFraming << reservedFlag;
    // Level 0 makes zlib store the text instead of compressing it.
    QByteArray stored = python(QStringLiteral("import sys,zlib; c=zlib.compressobj(0, zlib.DEFLATED, -15); "
                                              "sys.stdout.buffer.write(c.compress(sys.stdin.buffer.read())+c.flush())"),
        text);
    QTest::newRow("raw stored block") << RawFraming << stored;
    // Byte 0 holds the three header bits and padding, so the length field starts at byte 1.
    stored[1] = char(stored[1] ^ 0x01); // LEN no longer matches NLEN
    QTest::newRow("raw stored block bad length") << RawFraming << stored;
}

// Runs each stream through zlib and ISA-L and expects the same bytes and the same ending. zlib is
// the reference.
void TestCompressionDevice::decodersAgree()
{
    if (!VyGzipFilter::isalAvailable())
        QSKIP("built without ISA-L: zlib is the only decoder");
    QFETCH(Framing, framing);
    QFETCH(QByteArray, stream);
    const DecodeOutcome zlib = decodeWith(VyGzipFilter::ZlibDecoder, framing, stream);
    const DecodeOutcome isal = decodeWith(VyGzipFilter::IsalDecoder, framing, stream);
    // Before a corrupt spot ISA-L hands out what it decoded in its own
    // batches, zlib symbol by symbol; both are garbage up to a point, so only
    // the failure itself must agree.
    if (zlib.status == -1 && isal.status == -1)
        return;
    // Reached when at least one decoder succeeded or ran out of input; then data and status have
    // to match exactly.
    QCOMPARE(isal, zlib);
}

void TestCompressionDevice::crc32MatchesZlib()
{
    // Odd lengths and offsets reach the fast routine's unaligned head and
    // tail; the split checks that a running value continues correctly.
    const QByteArray data = randomBytes(300007, 31);
    for (int offset : { 0, 1, 3, 7 }) {
        // Values just beside 16 and 64 are where a routine that works in blocks changes its path.
        for (int len : { 0, 1, 2, 15, 16, 17, 63, 64, 65, 255, 4096, 65537, 300000 }) {
            const auto *p = reinterpret_cast<const Bytef *>(data.constData() + offset);
            const quint32 expected = quint32(crc32(0, p, uInt(len)));
            QCOMPARE(vyCrc32(0, p, len), expected);
            // Splits at a third: 65 bytes become 21 and 44, and for lengths below 3 the first part
            // is empty.
            const int half = len / 3;
            QCOMPARE(vyCrc32(vyCrc32(0, p, half), p + half, len - half), expected);
        }
    }
    // No data must leave a running value as it is.
    QCOMPARE(vyCrc32(0x12345678, data.constData(), 0), quint32(0x12345678));
}

namespace {

// Text with incompressible stretches, long enough for several blocks of
// every threaded encoder.
QByteArray mixedData(int size, quint32 seed)
{
    QByteArray out;
    // One piece in four is noise, so compressed blocks come out in very different sizes and finish
    // at different times.
    for (quint32 i = 0; out.size() < size; ++i)
        out += i % 4 == 3 ? randomBytes(65536, seed + i) : sampleText(65536, seed + i);
    out.truncate(size);
    return out;
}

// Like encodeBuffer, but with a thread count set before open(). An empty result means failure, as
// even empty data gives a stream here.
QByteArray encodeThreaded(const QByteArray &data, Type type, int threads, bool skipHeaders = false)
{
    QBuffer buf;
    buf.open(QIODevice::WriteOnly);
    VyCompressionDevice dev(&buf, false, type);
    dev.setThreadCount(threads);
    if (skipHeaders)
        dev.setSkipHeaders();
    if (!dev.open(QIODevice::WriteOnly))
        return QByteArray();
    // Uneven writes: blocks must not depend on how the caller cuts its data.
    for (int pos = 0, i = 0; pos < data.size(); ++i) {
        // Takes 7 and 100003 bytes in turn, so the writes do not line up with the encoder's
        // blocks.
        const int n = qMin(i % 2 ? 100003 : 7, data.size() - pos);
        if (dev.write(data.constData() + pos, n) != n)
            return QByteArray();
        pos += n;
    }
    dev.close();
    return dev.error() == QFileDevice::NoError ? buf.data() : QByteArray();
}

// Reads with requests of 1 MiB. A failed open gives a text that no test expects.
QByteArray decodeThreaded(const QByteArray &compressed, Type type, int threads, qint64 *last = nullptr)
{
    QBuffer buf;
    buf.setData(compressed);
    ProbeDevice dev(&buf, false, type);
    dev.setThreadCount(threads);
    if (!dev.open(QIODevice::ReadOnly))
        return "<open failed>";
    return readThrough(dev, RawLargeBlocks, last);
}

} // namespace

void TestCompressionDevice::threadedWriteForTools_data()
{
    QTest::addColumn<Type>("type");
    QTest::addColumn<int>("size");
    for (Type t : codecTypes()) {
        QTest::addRow("%s empty", typeName(t)) << t << 0;
        QTest::addRow("%s small", typeName(t)) << t << 1000;
        // 1.5 MB is enough for more than one block, while the two rows above leave nothing to
        // share out among threads.
        QTest::addRow("%s several blocks", typeName(t)) << t << 1500000;
    }
}

void TestCompressionDevice::threadedWriteForTools()
{
    QFETCH(Type, type);
    QFETCH(int, size);
    const QByteArray data = mixedData(size, 41);
    // Four threads, also for the rows that fill one block or none, where the result must be a
    // valid stream too.
    const QByteArray packed = encodeThreaded(data, type, 4);
    QVERIFY(!packed.isEmpty());

    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("data"));
    QVERIFY(writeFile(path, packed));
    const RunResult test = run(toolFor(type), { QStringLiteral("-t"), path });
    QVERIFY2(test.exitCode == 0, test.err.constData());
    const RunResult decoded = run(toolFor(type), { QStringLiteral("-dc"), path });
    QCOMPARE(decoded.exitCode, 0);
    QVERIFY(decoded.out == data);
    // Threaded and ordinary reading both have to understand the stream that the tool has just
    // accepted.
    QVERIFY(decodeThreaded(packed, type, 4) == data);
    QVERIFY(decodeBuffer(packed, type) == data);
}

void TestCompressionDevice::threadedStreamShape()
{
    const QByteArray data = mixedData(1500000, 43);
    // Blanks bytes 4 to 7 of the header, the time stamp, so that streams written in different
    // seconds can be compared.
    const auto withoutTime = [](QByteArray gz) { return gz.replace(4, 4, QByteArray(4, '\0')); };

    // Blocks are cut by position, not by thread: any count > 1 writes the
    // same stream, one standard deflate stream close to one thread's size.
    const QByteArray one = encodeThreaded(data, VyCompressionDevice::GZip, 1);
    const QByteArray two = encodeThreaded(data, VyCompressionDevice::GZip, 2);
    const QByteArray six = encodeThreaded(data, VyCompressionDevice::GZip, 6);
    QVERIFY(!one.isEmpty() && !two.isEmpty());
    QVERIFY(withoutTime(two) == withoutTime(six));
    // Proves that the threaded path was really used; otherwise the comparison of two and six
    // threads would mean little.
    QVERIFY(withoutTime(two) != withoutTime(one));
    // Cutting into blocks costs a little; one percent more than the single-threaded stream is
    // allowed.
    QVERIFY2(two.size() <= one.size() + one.size() / 100,
        qPrintable(QStringLiteral("%1 bytes threaded, %2 on one thread").arg(two.size()).arg(one.size())));
    QCOMPARE(two.right(8), one.right(8)); // the same CRC and length

    // Each block starts primed with the 32 KiB before it: a 16 KiB block
    // repeated compresses to little more than one copy either way.
    const QByteArray block = randomBytes(16384, 44);
    QByteArray repeated;
    while (repeated.size() < 1500000)
        repeated += block;
    const QByteArray single = encodeThreaded(repeated, VyCompressionDevice::GZip, 1);
    const QByteArray threaded = encodeThreaded(repeated, VyCompressionDevice::GZip, 4);
    QVERIFY2(threaded.size() <= single.size() + single.size() / 100,
        qPrintable(QStringLiteral("%1 bytes threaded, %2 on one thread").arg(threaded.size()).arg(single.size())));
    QVERIFY(decodeBuffer(threaded, VyCompressionDevice::GZip) == repeated);

    // The same split into blocks without header and trailer, which Python's zlib must accept as
    // one deflate stream.
    const QByteArray raw = encodeThreaded(data, VyCompressionDevice::GZip, 3, true);
    QVERIFY(python(QStringLiteral(
                       "import sys,zlib; sys.stdout.buffer.write(zlib.decompress(sys.stdin.buffer.read(), -15))"),
                raw)
        == data);
    QVERIFY(decodeBuffer(raw, VyCompressionDevice::GZip, RawOddBlocks, true) == data);

    // bzip2: one stream per block.
    const QByteArray bz = encodeThreaded(data, VyCompressionDevice::BZip2, 3);
    // Each stream has its own header, and the 5 announces blocks of 500 kB. Four streams for
    // 1500000 bytes mean that a full block takes slightly less than 500000 bytes.
    QCOMPARE(bz.count("BZh5"), 4);
    QCOMPARE(bz.left(4), QByteArray("BZh5"));
}

// Lists .xz layouts that allow decoding in parallel and others that do not; the caller must see no
// difference.
void TestCompressionDevice::threadedXzRead_data()
{
    QTest::addColumn<QByteArray>("packed");
    QTest::addColumn<QByteArray>("original");
    QTest::addColumn<bool>("complete");

    const QByteArray data = mixedData(600000, 47);
    // Blocks of 65536 bytes split the 600000 bytes into 10, so that several threads have work to
    // do.
    const QByteArray blocks
        = tool(VyCompressionDevice::Xz, data, { QStringLiteral("-T2"), QStringLiteral("--block-size=65536") });
    QVERIFY(!blocks.isEmpty());
    QTest::newRow("blocks") << blocks << data << true;
    QTest::newRow("two streams of blocks") << blocks + blocks << data + data << true;
    // Eight zero bytes are valid stream padding, which comes in multiples of four.
    QTest::newRow("padded streams") << blocks + QByteArray(8, '\0') + blocks << data + data << true;
    QTest::newRow("single block") << tool(VyCompressionDevice::Xz, data) << data << true;
    QTest::newRow("legacy lzma") << tool(VyCompressionDevice::Xz, data, { QStringLiteral("--format=lzma") }) << data
                                 << true;
    // Ends within one of the later blocks, so whole blocks come before the cut.
    QTest::newRow("cut short") << blocks.left(blocks.size() * 2 / 3) << data << false;
}

void TestCompressionDevice::threadedXzRead()
{
    QFETCH(QByteArray, packed);
    QFETCH(QByteArray, original);
    QFETCH(bool, complete);
    qint64 last = 0;
    // Blocks may be finished out of order inside, but must come out in order, which the
    // comparisons below show.
    const QByteArray got = decodeThreaded(packed, VyCompressionDevice::Xz, 4, &last);
    if (complete) {
        QVERIFY(got == original);
        QCOMPARE(last, qint64(0));
    } else {
        QVERIFY(got.size() < original.size());
        // A cut stream may give any part of the start of the data, but nothing from a later block
        // after a gap.
        QVERIFY(original.startsWith(got));
        QCOMPARE(last, qint64(-1));
    }
}

// Starts the slots with a QCoreApplication, so no display is needed. The moc output is included
// after it because the Q_OBJECT class is defined in a .cpp file.
QTEST_GUILESS_MAIN(TestCompressionDevice)
#include "tst_vycompressiondevice.moc"
