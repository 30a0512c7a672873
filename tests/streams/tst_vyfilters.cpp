// bzip2, xz/lzma and zstd filters: the buffer protocol driven directly, the
// raw 7z chains, and interoperability with the real command-line tools.

#include "vycompressiondevice.h"
#include "vytestutil.h"

#include "streams/vybzip2filter.h"
#include "streams/vyxzfilter.h"
#include "streams/vyzstdfilter.h"

#include <QTemporaryDir>
#include <QtTest>

#include <lzma.h>

#include <memory>

using namespace VyTest;

namespace {

// The values index the name table in codecName and travel through the test tables as plain ints,
// so the order here and the order of the names must change together.
enum Codec { Bzip2, Xz, Lzma, Zstd };

QString codecName(Codec c)
{
    // Besides labelling rows, these strings are run as program names by the encoding tests. That
    // works for bzip2, xz and zstd; lzma stays out of those tables and is packed through the xz
    // command instead.
    static const char *names[] = { "bzip2", "xz", "lzma", "zstd" };
    return QString::fromLatin1(names[c]);
}

// Both xz formats get the same filter, and the tests start it with a plain init(ReadOnly), so the
// filter itself has to tell an .xz container from a legacy .lzma stream.
std::unique_ptr<VyFilterBase> makeFilter(Codec c)
{
    switch (c) {
    case Bzip2:
        return std::make_unique<VyBzip2Filter>();
    case Xz:
    case Lzma:
        return std::make_unique<VyXzFilter>();
    case Zstd:
        return std::make_unique<VyZstdFilter>();
    }
    return nullptr;
}

// Compressing command of the real tool, reading stdin.
QStringList toolCompress(Codec c)
{
    switch (c) {
    case Bzip2:
        return { "bzip2", "-1", "-c" }; // 100k blocks: several blocks per stream
    case Xz:
        // Blocks of 131072 bytes split the 1 MiB test data into 8 blocks, so the decoder has to
        // cross block borders inside one stream. The 96 KiB data still fits in a single block.
        return { "xz", "-c", "--block-size=131072" };
    case Lzma:
        return { "xz", "--format=lzma", "-c" };
    case Zstd:
        return { "zstd", "-q", "-c" };
    }
    return {};
}

// Mirrors makeFilter for the device tests: Lzma maps to the Xz type as well, since the device has
// to recognise the legacy format through the same filter.
VyCompressionDevice::CompressionType deviceType(Codec c)
{
    switch (c) {
    case Bzip2:
        return VyCompressionDevice::BZip2;
    case Xz:
    case Lzma:
        return VyCompressionDevice::Xz;
    case Zstd:
        return VyCompressionDevice::Zstd;
    }
    return VyCompressionDevice::None;
}

// A failing tool only causes a warning, and whatever it wrote to stdout is still returned. Tests
// therefore check for empty output or compare the decoded data to notice the failure. The list
// must not be empty, because first() is taken from it.
QByteArray toolRun(const QStringList &cmd, const QByteArray &input)
{
    RunResult r = run(cmd.first(), cmd.mid(1), QString(), input);
    if (r.exitCode != 0)
        qWarning() << cmd << "failed:" << r.err;
    return r.out;
}

// The same size and seed give the same bytes on each run, so a failure can be repeated.
QByteArray randomBytes(int size, quint32 seed)
{
    QByteArray out(size, '\0');
    quint32 x = seed;
    for (char &c : out) {
        // The product wraps modulo 2^32, and only the top byte is used, because the low bits of
        // such a generator repeat after very short periods. Seed 9 gives 1028884948 in the first
        // step, whose top byte is 0x3d.
        x = x * 1664525u + 1013904223u;
        c = char(x >> 24);
    }
    return out;
}

// Text with long repeats broken by incompressible blocks, from a fixed seed.
QByteArray mixedData(int size, quint32 seed = 12345)
{
    QByteArray out;
    out.reserve(size);
    quint32 x = seed;
    // Xorshift generator: a state of zero would stay zero for good, so the seed must not be 0. The
    // lambda changes x by reference, so the choice of block and the content of the block draw from
    // one sequence.
    auto next = [&x] {
        x ^= x << 13;
        x ^= x >> 17;
        x ^= x << 5;
        return x;
    };
    static const char *words[]
        = { "archive ", "stream ", "filter ", "buffer ", "device ", "codec\n", "block ", "entry " };
    while (out.size() < size) {
        // About one round in four adds up to 4096 random bytes, the others up to 1500 words of 6
        // to 8 characters. Both inner loops also test the size, so that a small request stops
        // early.
        if (next() % 4 == 0) {
            for (int i = 0; i < 4096 && out.size() < size; ++i)
                out.append(char(next()));
        } else {
            for (int i = 0; i < 1500 && out.size() < size; ++i)
                out.append(words[next() % 8]);
        }
    }
    // The last word can run past the requested size by up to 7 bytes, so the surplus is cut off to
    // give exactly size bytes.
    out.truncate(size);
    return out;
}

// Outcome of a decode run. If last is still Ok, the input ran out before a stream end; Error also
// covers a failed init between two streams. Output gathered before a failure is kept, so tests can
// check how far decoding got.
struct Decoded
{
    QByteArray out;
    VyFilterBase::Result last = VyFilterBase::Ok;
    int streams = 0;
};

// Drives a decoder the way a device does: input in pieces of inChunk, output
// space of outChunk; with @p concatenated a stream end followed by more input
// starts the next stream on the rest of the input.
Decoded decode(VyFilterBase *f, const QByteArray &in, int inChunk, int outChunk, bool concatenated = true)
{
    // The caller must have called init on the filter already; only the later streams are started
    // here. The output buffer is set once and then reused each time it fills up.
    Decoded d;
    QByteArray buf(outChunk, '\0');
    f->setOutBuffer(buf.data(), outChunk);
    int pos = 0; // end of the input handed in so far
    int idle = 0;
    for (;;) {
        // New input is handed over only when the filter has used up the previous piece, because
        // setInBuffer replaces what is there and unread bytes would be lost.
        if (f->inBufferEmpty() && pos < in.size()) {
            const int n = qMin(inChunk, in.size() - pos);
            f->setInBuffer(in.constData() + pos, n);
            pos += n;
        }
        const int inBefore = f->inBufferAvailable();
        const int outBefore = f->outBufferAvailable();
        d.last = f->uncompress();
        const int produced = outBefore - f->outBufferAvailable();
        // The buffer is not rewound after each step, so new bytes start where the free space
        // began. With outChunk 13, 5 bytes free before the call and 3 written, the copy starts at
        // offset 8 and takes 3 bytes.
        d.out.append(buf.constData() + (outChunk - outBefore), produced);
        if (d.last == VyFilterBase::Error)
            return d;
        if (f->outBufferFull())
            f->setOutBuffer(buf.data(), outChunk);
        if (d.last == VyFilterBase::End) {
            ++d.streams;
            // The unread count has to be taken before init, which drops pending input. With 8192
            // bytes handed in and 192 unread, the next stream starts at offset 8000.
            const int left = f->inBufferAvailable();
            // A stream end finishes the run only if nothing is left in the filter and nothing is
            // left to hand in; otherwise the remaining bytes must form another stream. Without
            // concatenated, bytes after the first end are ignored.
            if (!concatenated || (left == 0 && pos == in.size()))
                return d;
            // The rest of the current piece belongs to the next stream.
            const char *rest = in.constData() + pos - left;
            if (!f->init(QIODevice::ReadOnly)) {
                d.last = VyFilterBase::Error;
                return d;
            }
            f->setInBuffer(rest, left);
            // All output so far has been copied to d.out, so the next stream can start again at
            // the front of the buffer.
            f->setOutBuffer(buf.data(), outChunk);
            continue;
        }
        // Consuming input counts as progress even when nothing comes out, since a decoder may have
        // to gather a good deal of data before it can deliver a byte.
        const bool progress = produced > 0 || f->inBufferAvailable() != inBefore;
        // A filter may still hold output after taking the last input, so one idle step is not
        // proof of the end. The run gives up on the third idle step; the counter is never set
        // back.
        if (!progress && pos == in.size() && ++idle > 2)
            return d; // input exhausted without a stream end
    }
}

// The ok flag is set only when the filter reported End and terminate() then succeeded. On an early
// return it stays false, and out may lack bytes that were still in the buffer.
struct Encoded
{
    QByteArray out;
    bool ok = false;
};

// Encodes @p in fed in pieces of inChunk, draining output space of outChunk.
// The output buffer is set before init, as the device does.
Encoded encode(
    VyFilterBase *f, const QByteArray &in, int inChunk, int outChunk, VyXzFilter::Flag xzFlag = VyXzFilter::AUTO)
{
    Encoded e;
    QByteArray buf(outChunk, '\0');
    f->setOutBuffer(buf.data(), outChunk);
    // AUTO goes through the base class init and works for each codec. Any other flag needs the
    // overload of VyXzFilter, and the cast is unchecked, so the caller must pass a VyXzFilter in
    // that case.
    const bool started = xzFlag == VyXzFilter::AUTO
        ? f->init(QIODevice::WriteOnly)
        : static_cast<VyXzFilter *>(f)->init(QIODevice::WriteOnly, xzFlag, {});
    if (!started)
        return e;
    // Saves the filled part of the buffer and gives the filter the whole buffer again. It may be
    // called with a partly filled buffer, as only outChunk minus the free space is copied.
    auto drain = [&] {
        e.out.append(buf.constData(), outChunk - f->outBufferAvailable());
        f->setOutBuffer(buf.data(), outChunk);
    };
    for (int pos = 0; pos < in.size(); pos += inChunk) {
        f->setInBuffer(in.constData() + pos, qMin(inChunk, in.size() - pos));
        // One step need not take the whole piece, above all when the output is only 3 bytes wide,
        // so the same piece is offered until it is used up. Draining a full buffer in between is
        // what lets the filter go on.
        while (!f->inBufferEmpty()) {
            if (f->compress(false) == VyFilterBase::Error)
                return e;
            if (f->outBufferFull())
                drain();
        }
    }
    // Finishing takes as many steps as the held-back data needs, draining after each. The guard
    // ends the loop if End never comes: with 3-byte output it still allows 3,000,000 bytes, far
    // more than the 70000-byte row can need. Empty input skips the loop above and gets its whole
    // stream from here.
    for (int guard = 0; guard < 1000000; ++guard) {
        const VyFilterBase::Result r = f->compress(true);
        if (r == VyFilterBase::Error)
            return e;
        drain();
        if (r == VyFilterBase::End) {
            e.ok = f->terminate();
            return e;
        }
    }
    return e;
}

// Text with x86 near calls and jumps (E8/E9 and a 32-bit displacement whose
// top byte is 00 or FF), which the x86 branch converter rewrites.
QByteArray x86Like(int size)
{
    QByteArray out = mixedData(size, 4242);
    quint32 x = 99;
    // The gap between instructions varies from 40 to 62 bytes, and the bound keeps all five bytes
    // of an instruction inside the array. Later ones never overlap earlier ones.
    for (int i = 0; i + 5 <= out.size(); i += 40 + int(x % 23)) {
        x = x * 1664525u + 1013904223u;
        out[i] = char(x & 1 ? 0xe8 : 0xe9);
        out[i + 1] = char(x >> 8);
        out[i + 2] = char(x >> 16);
        out[i + 3] = char(x >> 24 & 0x0f);
        // The displacement is little-endian, so this fifth byte is its top byte: 00 makes a short
        // forward jump and FF a short backward one. Other values would be left alone by the
        // converter.
        out[i + 4] = char(x & 2 ? 0x00 : 0xff);
    }
    return out;
}

// Reads a device to its end in pieces of @p chunk bytes (1: getChar).
// Returns what was delivered and the last read's result.
QPair<QByteArray, qint64> readDevice(QIODevice *dev, int chunk)
{
    // The second value tells how reading stopped: 0 for a proper end, -1 for an error. Data
    // delivered before an error is returned as well, which the damage tests rely on.
    QByteArray out;
    QByteArray buf(chunk, '\0');
    for (;;) {
        qint64 n;
        if (chunk == 1) {
            char c;
            // getChar only says whether it got a byte, so atEnd() is asked to tell the end of the
            // data from a failure, to match what read() reports.
            n = dev->getChar(&c) ? 1 : (dev->atEnd() ? 0 : -1);
            buf[0] = c;
        } else {
            n = dev->read(buf.data(), chunk);
        }
        if (n <= 0)
            return { out, n };
        out.append(buf.constData(), int(n));
    }
}

QByteArray xzRawEncode(const lzma_filter *filters, const QByteArray &in)
{
    lzma_stream s = LZMA_STREAM_INIT;
    if (lzma_raw_encoder(&s, filters) != LZMA_OK)
        return QByteArray();
    // The encoder gets a single call, so the output must be large enough from the start. Half the
    // input size extra, plus 4096 bytes for tiny inputs, leaves ample room even for data that does
    // not compress.
    QByteArray out(in.size() + in.size() / 2 + 4096, '\0');
    s.next_in = reinterpret_cast<const uint8_t *>(in.constData());
    s.avail_in = size_t(in.size());
    s.next_out = reinterpret_cast<uint8_t *>(out.data());
    s.avail_out = size_t(out.size());
    // LZMA_FINISH with the whole input present completes the stream in this one call. Anything but
    // LZMA_STREAM_END, such as a full output buffer, makes the function return an empty array.
    const lzma_ret r = lzma_code(&s, LZMA_FINISH);
    out.truncate(int(s.total_out));
    lzma_end(&s);
    return r == LZMA_STREAM_END ? out : QByteArray();
}

// Builds the property bytes that a 7z archive stores for a coder. For LZMA1 that is one byte (pb *
// 5 + lp) * 9 + lc, then the dictionary size in 32 bits, little-endian. With lc 3, lp 0, pb 2 the
// first byte is 93, or 0x5d.
QVector<unsigned char> lzmaProps(const lzma_filter &f)
{
    uint32_t size = 0;
    lzma_properties_size(&size, &f);
    QVector<unsigned char> props(static_cast<int>(size));
    lzma_properties_encode(&f, props.data());
    return props;
}

QByteArray fromHex(const char *hex)
{
    return QByteArray::fromHex(hex);
}

} // namespace

// Each test slot with a matching _data slot runs once per table row. The rows share the test data,
// the temporary directory and the checksums, but make their own filters and devices.
class TestVyFilters : public QObject
{
    Q_OBJECT

private:
    QByteArray m_data; // 1 MiB of mixed content
    QByteArray m_small; // 96 KiB, for byte-at-a-time runs
    // Holds the files exchanged with the command-line tools; the directory is removed together
    // with the test object.
    QTemporaryDir m_tmp;

private Q_SLOTS:
    // QtTest calls this before the other tests and skips them all if it fails, so a missing tool
    // stops the run here, with the tool's name as the message.
    void initTestCase()
    {
        QVERIFY(m_tmp.isValid());
        for (const char *tool : { "bzip2", "xz", "zstd" })
            QVERIFY2(haveTool(QString::fromLatin1(tool)), tool);
        m_data = mixedData(1 << 20);
        m_small = mixedData(96 * 1024, 777);
    }

    void decodeToolOutput_data()
    {
        QTest::addColumn<int>("codec");
        QTest::addColumn<bool>("small");
        QTest::addColumn<int>("inChunk");
        QTest::addColumn<int>("outChunk");
        // Each codec is run with extreme buffer sizes, since errors in a filter tend to show up
        // where input or output ends in the middle of a header or block. Single-byte buffers use
        // the 96 KiB data to keep the number of steps bearable.
        for (Codec c : { Bzip2, Xz, Lzma, Zstd }) {
            const QByteArray n = codecName(c).toLatin1();
            QTest::newRow((n + " byte by byte").constData()) << int(c) << true << 1 << 1;
            QTest::newRow((n + " odd blocks").constData()) << int(c) << false << 7 << 13;
            QTest::newRow((n + " odd large").constData()) << int(c) << false << 8191 << 65537;
            // The input size here only means everything at once, as the test limits it to the
            // packed size. The 4 MiB output buffer holds the whole 1 MiB result, so it never fills
            // up.
            QTest::newRow((n + " whole").constData()) << int(c) << false << (1 << 30) << (4 << 20);
        }
    }

    void decodeToolOutput()
    {
        QFETCH(int, codec);
        QFETCH(bool, small);
        QFETCH(int, inChunk);
        QFETCH(int, outChunk);
        const QByteArray &plain = small ? m_small : m_data;
        const QByteArray packed = toolRun(toolCompress(Codec(codec)), plain);
        QVERIFY(!packed.isEmpty());
        auto f = makeFilter(Codec(codec));
        QVERIFY(f->init(QIODevice::ReadOnly));
        const Decoded d = decode(f.get(), packed, qMin(inChunk, packed.size()), outChunk);
        QCOMPARE(d.last, VyFilterBase::End);
        QCOMPARE(d.streams, 1);
        QCOMPARE(d.out.size(), plain.size());
        QVERIFY(d.out == plain);
        QVERIFY(f->terminate());
    }

    // Streams made separately by the tool and concatenated, decoded by
    // re-initialising at each end as the device does.
    void concatenatedStreams_data()
    {
        QTest::addColumn<int>("codec");
        QTest::addColumn<int>("count");
        QTest::addColumn<int>("inChunk");
        // Lzma is left out because its legacy format cannot be concatenated. Pieces of 333 bytes
        // make it likely that a stream ends inside a piece, so the unread rest has to be carried
        // over.
        for (Codec c : { Bzip2, Xz, Zstd }) {
            const QByteArray n = codecName(c).toLatin1();
            QTest::newRow((n + " x2").constData()) << int(c) << 2 << 8192;
            QTest::newRow((n + " x3 odd").constData()) << int(c) << 3 << 333;
        }
    }

    void concatenatedStreams()
    {
        QFETCH(int, codec);
        QFETCH(int, count);
        QFETCH(int, inChunk);
        QByteArray packed, plain;
        for (int i = 0; i < count; ++i) {
            // Parts differ in length (50000, 57777, 65554 bytes) and in seed, so a stream that is
            // lost, repeated or out of order cannot go unnoticed.
            const QByteArray part = mixedData(50000 + 7777 * i, 100 + i);
            plain += part;
            packed += toolRun(toolCompress(Codec(codec)), part);
        }
        auto f = makeFilter(Codec(codec));
        QVERIFY(f->init(QIODevice::ReadOnly));
        const Decoded d = decode(f.get(), packed, inChunk, 4096);
        QCOMPARE(d.last, VyFilterBase::End);
        QCOMPARE(d.streams, count);
        QVERIFY(d.out == plain);
    }

    void encodeForTool_data()
    {
        QTest::addColumn<int>("codec");
        QTest::addColumn<int>("size");
        QTest::addColumn<int>("inChunk");
        QTest::addColumn<int>("outChunk");
        // Lzma is missing because VyXzFilter writes the .xz container by default, which the checks
        // on the tool's listing confirm.
        for (Codec c : { Bzip2, Xz, Zstd }) {
            const QByteArray n = codecName(c).toLatin1();
            QTest::newRow((n + " 8k buffers").constData()) << int(c) << (1 << 20) << 8192 << 8192;
            // With 3 bytes of output space, even the headers and trailers have to be written
            // across many calls.
            QTest::newRow((n + " tiny output").constData()) << int(c) << 70000 << 1000 << 3;
            // With size 0 no input is ever set, so the filter must make a valid stream from the
            // finishing calls alone.
            QTest::newRow((n + " empty").constData()) << int(c) << 0 << 1 << 8192;
        }
    }

    void encodeForTool()
    {
        QFETCH(int, codec);
        QFETCH(int, size);
        QFETCH(int, inChunk);
        QFETCH(int, outChunk);
        const QByteArray plain = m_data.left(size);
        auto f = makeFilter(Codec(codec));
        const Encoded e = encode(f.get(), plain, inChunk, outChunk);
        QVERIFY(e.ok);

        const QString path = m_tmp.filePath(QStringLiteral("enc.") + codecName(Codec(codec)));
        QVERIFY(writeFile(path, e.out));
        const QString tool = codecName(Codec(codec));
        // The tool's own integrity test comes first, so a malformed stream is reported with the
        // tool's message before the content is compared.
        const RunResult t = run(tool, { "-t", path });
        QVERIFY2(t.exitCode == 0, t.err.constData());
        const RunResult back = run(tool, { "-dc", path });
        QCOMPARE(back.exitCode, 0);
        QVERIFY(back.out == plain);

        if (codec == Xz) {
            // The listing names the integrity check between tabs. The filter has to write CRC32,
            // whereas the xz tool normally uses CRC64.
            const RunResult l = run("xz", { "--robot", "-lvv", path });
            QCOMPARE(l.exitCode, 0);
            QVERIFY2(l.out.contains("\tCRC32\t"), l.out.constData());
        } else if (codec == Zstd) {
            // Input arrives in many pieces, 128 of them for 1 MiB in 8192-byte steps, yet it must
            // all end up in one frame rather than one frame per call.
            const RunResult l = run("zstd", { "-lv", path });
            QVERIFY2(l.out.contains("Frames: 1\n"), l.out.constData());
        }

        // And our own decoder reads it back.
        auto dec = makeFilter(Codec(codec));
        QVERIFY(dec->init(QIODevice::ReadOnly));
        const Decoded d = decode(dec.get(), e.out, 4096, 4096, false);
        QCOMPARE(d.last, VyFilterBase::End);
        QVERIFY(d.out == plain);
    }

    // Streams in the shared corpus, made by the real tools.
    void corpusStreams_data()
    {
        QTest::addColumn<QString>("file");
        QTest::addColumn<int>("codec");
        // Skipping in the data slot skips the whole test, so without a corpus the test body does
        // not run.
        if (!haveCorpus())
            QSKIP("no corpus");
        for (const QJsonObject &a : corpusArchives(QStringLiteral("stream"))) {
            const QString comp = a.value("compression").toString();
            const int codec = comp == "bzip2" ? Bzip2
                : comp == "xz"                ? Xz
                : comp == "lzma"              ? Lzma
                : comp == "zstd"              ? Zstd
                                              : -1;
            // Archives with a compression that these filters do not handle are passed over without
            // a row.
            if (codec < 0)
                continue;
            QTest::newRow(a.value("file").toString().toUtf8()) << a.value("file").toString() << codec;
            // Checksums are not a table column but go into a member as a side effect. The test
            // body looks them up by file name, which works because QtTest fills the table before
            // running the rows.
            m_corpusSha[a.value("file").toString()]
                = a.value("content").toObject().value("sha256").toString().toLatin1();
        }
    }

    void corpusStreams()
    {
        QFETCH(QString, file);
        QFETCH(int, codec);
        const QByteArray packed = readFile(corpusPath(file));
        QVERIFY(!packed.isEmpty());
        auto f = makeFilter(Codec(codec));
        QVERIFY(f->init(QIODevice::ReadOnly));
        // Decoding goes on past stream ends, so a corpus file made of several streams is also
        // compared as a whole.
        const Decoded d = decode(f.get(), packed, 8192, 8192);
        QCOMPARE(d.last, VyFilterBase::End);
        QCOMPARE(sha256Hex(d.out), m_corpusSha.value(file));
    }

    void rawLzma2RoundTrip_data()
    {
        QTest::addColumn<int>("size");
        QTest::addColumn<int>("outChunk");
        QTest::newRow("1 MiB") << (1 << 20) << 8192;
        QTest::newRow("small, tiny output") << 5000 << 7;
        QTest::newRow("empty") << 0 << 8192;
    }

    void rawLzma2RoundTrip()
    {
        QFETCH(int, size);
        QFETCH(int, outChunk);
        const QByteArray plain = m_data.left(size);
        VyXzFilter enc;
        // The flag makes the filter write a bare LZMA2 stream, so nothing in the output states the
        // dictionary size. The decoder below has to be told it separately.
        const Encoded e = encode(&enc, plain, 8192, outChunk, VyXzFilter::LZMA2);
        QVERIFY(e.ok);
        QVERIFY(!e.out.startsWith("\xfd"
                                  "7zXZ")); // no container

        // Property 0x12 declares a 2 MiB dictionary, at least the data's size,
        // as the 7z writer chooses it.
        VyXzFilter dec;
        // The property byte encodes the size as (2 | (p & 1)) << (p / 2 + 11). For 0x12, which is
        // 18, that is 2 << 20, or 2 MiB, and so covers the largest row of 1 MiB.
        QVERIFY(dec.init(QIODevice::ReadOnly, VyXzFilter::LZMA2, { 0x12 }));
        const Decoded d = decode(&dec, e.out, 4096, 4096, false);
        QCOMPARE(d.last, VyFilterBase::End);
        QVERIFY(d.out == plain);
    }

    // Raw LZMA1 and x86+LZMA1 data from liblzma's raw encoder, decoded from
    // the 7z coder properties.
    void rawLzmaDecode_data()
    {
        QTest::addColumn<int>("flag");
        QTest::addColumn<int>("lc");
        QTest::addColumn<int>("lp");
        QTest::addColumn<int>("pb");
        QTest::addColumn<int>("dict");
        QTest::addColumn<bool>("passProps");
        QTest::newRow("lzma defaults") << int(VyXzFilter::LZMA) << 3 << 0 << 2 << (1 << 20) << true;
        QTest::newRow("lzma lc0 lp2 pb2") << int(VyXzFilter::LZMA) << 0 << 2 << 2 << (64 << 10) << true;
        // Here the decoder gets no properties and must fall back on its own, so the data has to be
        // encoded with the lc 3, lp 0, pb 2 that the fallback expects.
        QTest::newRow("bcj fixed props") << int(VyXzFilter::BCJ) << 3 << 0 << 2 << (512 << 10) << false;
        QTest::newRow("bcj given props") << int(VyXzFilter::BCJ) << 0 << 2 << 2 << (4 << 20) << true;
    }

    void rawLzmaDecode()
    {
        QFETCH(int, flag);
        QFETCH(int, lc);
        QFETCH(int, lp);
        QFETCH(int, pb);
        QFETCH(int, dict);
        QFETCH(bool, passProps);
        const QByteArray plain = x86Like(300000);

        lzma_options_lzma opt;
        // lzma_lzma_preset returns true on failure, hence the negation. It fills in all options,
        // of which only the four below are then replaced by the row's values.
        QVERIFY(!lzma_lzma_preset(&opt, 6));
        opt.lc = uint32_t(lc);
        opt.lp = uint32_t(lp);
        opt.pb = uint32_t(pb);
        opt.dict_size = uint32_t(dict);
        // Room for the longest chain: the x86 converter, LZMA1 and the end marker. liblzma reads
        // the array up to the entry with LZMA_VLI_UNKNOWN, and LZMA1 must be the last real filter.
        lzma_filter filters[3];
        int i = 0;
        if (flag == VyXzFilter::BCJ)
            filters[i++] = { LZMA_FILTER_X86, nullptr };
        filters[i++] = { LZMA_FILTER_LZMA1, &opt };
        filters[i] = { LZMA_VLI_UNKNOWN, nullptr };
        const QByteArray packed = xzRawEncode(filters, plain);
        QVERIFY(!packed.isEmpty());
        // At this point i is the index of the end marker, so i - 1 is the LZMA1 entry with or
        // without the converter in front: 0 in a plain chain, 1 in a BCJ chain.
        const QVector<unsigned char> props = lzmaProps(filters[i - 1]);
        QCOMPARE(props.size(), 5);

        VyXzFilter dec;
        QVERIFY(dec.init(QIODevice::ReadOnly, VyXzFilter::Flag(flag), passProps ? props : QVector<unsigned char>()));
        const Decoded d = decode(&dec, packed, 1000, 8191, false);
        // Ending without End is accepted here, as long as there was no error. The size and content
        // checks that follow decide whether everything came out.
        QVERIFY(d.last != VyFilterBase::Error);
        QCOMPARE(d.out.size(), plain.size());
        QVERIFY(d.out == plain);

        if (flag == VyXzFilter::BCJ) {
            // Without the converter the call targets stay absolute: proof that
            // the BCJ chain really undoes the conversion.
            VyXzFilter lzmaOnly;
            QVERIFY(lzmaOnly.init(QIODevice::ReadOnly, VyXzFilter::LZMA, props));
            const Decoded raw = decode(&lzmaOnly, packed, 1000, 8191, false);
            QCOMPARE(raw.out.size(), plain.size());
            QVERIFY(raw.out != plain);
        }
    }

    // 7-Zip's own LZMA and BCJ+LZMA folders: the packed stream of the single
    // folder starts right after the 32-byte signature header.
    void sevenZipFolders_data()
    {
        QTest::addColumn<QString>("file");
        QTest::addColumn<int>("flag");
        QTest::addColumn<QByteArray>("props");
        QTest::newRow("lzma.7z") << "7z/lzma.7z" << int(VyXzFilter::LZMA) << fromHex("5d00000800");
        QTest::newRow("bsdtar-lzma1.7z") << "7z/bsdtar-lzma1.7z" << int(VyXzFilter::LZMA) << fromHex("5d00008000");
        QTest::newRow("lzma2.7z") << "7z/lzma2.7z" << int(VyXzFilter::LZMA2) << fromHex("0e");
        QTest::newRow("bcj-lzma.7z") << "7z/bcj-lzma.7z" << int(VyXzFilter::BCJ) << QByteArray();
    }

    void sevenZipFolders()
    {
        QFETCH(QString, file);
        QFETCH(int, flag);
        QFETCH(QByteArray, props);
        if (!haveCorpus())
            QSKIP("no corpus");
        const QJsonObject archive = corpusArchive(file);
        QVERIFY(!archive.isEmpty());
        // Files of folder 0 in archive order, back to back.
        QList<QPair<int, QByteArray>> files;
        int unpackSize = 0;
        for (const QJsonValue &v : archive.value("entries").toArray()) {
            const QJsonObject e = v.toObject();
            // Only the presence of a folder number is tested, not its value, so this holds just
            // for archives with a single folder. Directories and empty files without a folder add
            // nothing to the unpacked data.
            if (e.value("type").toString() == "file" && e.contains("folder")) {
                files.append({ e.value("size").toInt(), e.value("sha256").toString().toLatin1() });
                unpackSize += e.value("size").toInt();
            }
        }
        QVERIFY(unpackSize > 0);

        const QByteArray all = readFile(corpusPath(file));
        QVERIFY(all.size() > 32);
        VyXzFilter dec;
        QVector<unsigned char> p;
        for (char c : props)
            p.append(uchar(c));
        QVERIFY(dec.init(QIODevice::ReadOnly, VyXzFilter::Flag(flag), p));
        // As 7z drives it: all input at once, output space of the unpack size.
        QByteArray out(unpackSize, '\0');
        // The input runs to the end of the file, so it also contains the archive's own header
        // after the packed data. That is harmless only because the loop stops as soon as the
        // output is full.
        dec.setInBuffer(all.constData() + 32, uint(all.size() - 32));
        dec.setOutBuffer(out.data(), uint(out.size()));
        VyFilterBase::Result r = VyFilterBase::Ok;
        // With extra bytes behind the packed data, the input normally does not run empty. A full
        // output buffer or a result other than Ok ends the loop; an end marker is not required.
        while (!dec.inBufferEmpty() && !dec.outBufferFull() && r == VyFilterBase::Ok)
            r = dec.uncompress();
        QVERIFY(r != VyFilterBase::Error);
        // No free space left means that the full unpack size was produced, which a decoder
        // stopping early would not manage.
        QCOMPARE(dec.outBufferAvailable(), 0);
        int pos = 0;
        for (const auto &f : files) {
            // The folder is one continuous stream of all files, so each file is cut out by the
            // sizes listed before it. A single lost byte would shift all later files and fail
            // their checksums.
            QCOMPARE(sha256Hex(out.mid(pos, f.first)), f.second);
            pos += f.first;
        }
    }

    // init forgets pending input but keeps the output space set before it.
    void initKeepsOutputDropsInput_data()
    {
        QTest::addColumn<int>("codec");
        QTest::addColumn<int>("mode");
        for (Codec c : { Bzip2, Xz, Zstd }) {
            const QByteArray n = codecName(c).toLatin1();
            QTest::newRow((n + " read").constData()) << int(c) << int(QIODevice::ReadOnly);
            QTest::newRow((n + " write").constData()) << int(c) << int(QIODevice::WriteOnly);
        }
    }

    void initKeepsOutputDropsInput()
    {
        QFETCH(int, codec);
        QFETCH(int, mode);
        auto f = makeFilter(Codec(codec));
        QByteArray out(4096, '\0');
        const QByteArray junk(100, 'x');
        for (int round = 0; round < 2; ++round) { // fresh, then already initialised
            f->setOutBuffer(out.data(), uint(out.size()));
            // Bytes that belong to no valid stream: if init kept them, the counts below would show
            // 100 instead of 0.
            f->setInBuffer(junk.constData(), uint(junk.size()));
            QVERIFY(f->init(mode));
            QCOMPARE(f->mode(), mode);
            QCOMPARE(f->inBufferAvailable(), 0);
            QVERIFY(f->inBufferEmpty());
            QCOMPARE(f->outBufferAvailable(), out.size());
            QVERIFY(!f->outBufferFull());
        }
        if (mode == QIODevice::WriteOnly) {
            // The empty stream lands in the buffer given before init.
            VyFilterBase::Result r;
            // An empty stream fits easily in the 4096 bytes, so the buffer is never drained, and
            // the loop runs until the filter says End.
            do {
                r = f->compress(true);
            } while (r == VyFilterBase::Ok);
            QCOMPARE(r, VyFilterBase::End);
            // Had init lost the output buffer, nothing would have been written here. The length is
            // the buffer size minus the space still free.
            const QByteArray packed = out.left(out.size() - f->outBufferAvailable());
            QVERIFY(!packed.isEmpty());
            auto dec = makeFilter(Codec(codec));
            QVERIFY(dec->init(QIODevice::ReadOnly));
            const Decoded d = decode(dec.get(), packed, 64, 64, false);
            QCOMPARE(d.last, VyFilterBase::End);
            QVERIFY(d.out.isEmpty());
        }
        QVERIFY(f->terminate());
    }

    void bufferCountsAgree()
    {
        // Only the bookkeeping is tested, without any decoding step, so the content of the array
        // does not matter.
        for (Codec c : { Bzip2, Xz, Zstd }) {
            auto f = makeFilter(c);
            QVERIFY(f->init(QIODevice::ReadOnly));
            char b[3];
            f->setInBuffer(b, 3);
            // Output space of length 0 has to count as full even though its pointer is valid, and
            // a null input of length 0 has to count as empty. The loops that drive the filters
            // depend on both.
            f->setOutBuffer(b, 0);
            QCOMPARE(f->inBufferAvailable(), 3);
            QVERIFY(!f->inBufferEmpty());
            QVERIFY(f->outBufferFull());
            f->setInBuffer(nullptr, 0);
            f->setOutBuffer(b, 2);
            QVERIFY(f->inBufferEmpty());
            QCOMPARE(f->outBufferAvailable(), 2);
            QVERIFY(!f->outBufferFull());
        }
    }

    void refusedInits()
    {
        for (Codec c : { Bzip2, Xz, Zstd }) {
            auto f = makeFilter(c);
            QVERIFY2(!f->terminate(), "terminate before init");
            // The mode must be exactly ReadOnly or WriteOnly. No mode, both at once or an
            // additional flag is refused, and the filter stays uninitialised, which the step below
            // relies on.
            QVERIFY(!f->init(0));
            QVERIFY(!f->init(QIODevice::ReadWrite));
            QVERIFY(!f->init(QIODevice::ReadOnly | QIODevice::Unbuffered));
            // A step on an uninitialised filter fails instead of crashing.
            char b[16];
            f->setInBuffer(b, sizeof b);
            f->setOutBuffer(b, sizeof b);
            QCOMPARE(f->uncompress(), VyFilterBase::Error);
            // Nor does a step of the other direction (liblzma's streams take
            // both actions safely; libbzip2 and libzstd states do not).
            if (c != Xz) {
                QVERIFY(f->init(QIODevice::WriteOnly));
                QCOMPARE(f->uncompress(), VyFilterBase::Error);
                QVERIFY(f->init(QIODevice::ReadOnly));
                QCOMPARE(f->compress(false), VyFilterBase::Error);
            }
        }
        VyXzFilter xz;
        // These branch converters are refused although the property bytes passed along are
        // well-formed, so it is the flag alone that causes the failure.
        for (VyXzFilter::Flag fl :
            { VyXzFilter::POWERPC, VyXzFilter::IA64, VyXzFilter::ARM, VyXzFilter::ARMTHUMB, VyXzFilter::SPARC })
            QVERIFY(!xz.init(QIODevice::ReadOnly, fl, { 0x5d, 0, 0, 1, 0 }));
        QVERIFY(!xz.init(QIODevice::ReadOnly, VyXzFilter::LZMA, { 0x5d, 0, 0 })); // short properties
        QVERIFY(!xz.init(QIODevice::ReadOnly, VyXzFilter::LZMA2, {}));
        // The first byte can be at most (4 * 5 + 4) * 9 + 8 = 224, so 255 stands for no valid
        // combination.
        QVERIFY(!xz.init(QIODevice::ReadOnly, VyXzFilter::LZMA, { 0xff, 0, 0, 1, 0 })); // lc/lp/pb out of range
        // The largest defined dictionary property is 40, which makes 41 the first invalid value.
        QVERIFY(!xz.init(QIODevice::ReadOnly, VyXzFilter::LZMA2, { 41 })); // dictionary property out of range
        // Raw writing is refused for LZMA1, while LZMA2 can be written raw, as the round trip test
        // does.
        QVERIFY(!xz.init(QIODevice::WriteOnly, VyXzFilter::LZMA, {}));
        QVERIFY(xz.init(QIODevice::ReadOnly, VyXzFilter::LZMA2, { 0x10, 0x99 })); // extra bytes ignored
        QVERIFY(xz.terminate());
    }

    // reset() returns to the container decoder whatever chain came before.
    void xzResetBackToAuto()
    {
        const QByteArray plain = m_data.left(200000);
        const QByteArray packed = toolRun({ "xz", "-c" }, plain);
        VyXzFilter f;
        // Puts the filter into a raw chain that could not read the .xz header of the packed data,
        // so the decoding below succeeds only if reset really changed the chain.
        QVERIFY(f.init(QIODevice::ReadOnly, VyXzFilter::LZMA2, { 0x10 }));
        f.reset();
        // The reset keeps the direction, so decoding can go on without another init.
        QCOMPARE(f.mode(), int(QIODevice::ReadOnly));
        const Decoded d = decode(&f, packed, 8192, 8192, false);
        QCOMPARE(d.last, VyFilterBase::End);
        QVERIFY(d.out == plain);
        // And again after a full stream.
        f.reset();
        // The previous run left the filter at a stream end; reset alone must make it ready for a
        // new stream. The different input size moves the borders between pieces.
        QVERIFY(decode(&f, packed, 777, 8192, false).out == plain);
    }

    // The same through VyCompressionDevice, whose factory makes these filters.
    void factoryMakesTheseFilters()
    {
        std::unique_ptr<VyFilterBase> b(VyCompressionDevice::filterForCompressionType(VyCompressionDevice::BZip2));
        std::unique_ptr<VyFilterBase> x(VyCompressionDevice::filterForCompressionType(VyCompressionDevice::Xz));
        std::unique_ptr<VyFilterBase> z(VyCompressionDevice::filterForCompressionType(VyCompressionDevice::Zstd));
        QVERIFY(dynamic_cast<VyBzip2Filter *>(b.get()));
        QVERIFY(dynamic_cast<VyZstdFilter *>(z.get()));
        auto *xz = dynamic_cast<VyXzFilter *>(x.get());
        QVERIFY(xz);
        // Calling the overload with a flag shows that the factory's object can also be used for
        // raw 7z chains, not just for .xz files.
        QVERIFY(xz->init(QIODevice::ReadOnly, VyXzFilter::LZMA2, { 0x10 }));
    }

    void deviceReadsToolFiles_data()
    {
        QTest::addColumn<int>("codec");
        QTest::addColumn<int>("streams");
        QTest::addColumn<int>("chunk");
        for (Codec c : { Bzip2, Xz, Lzma, Zstd }) {
            const QByteArray n = codecName(c).toLatin1();
            // A chunk of 1 makes readDevice use getChar and makes the test take the small data, as
            // one call per byte would be slow on the larger parts.
            QTest::newRow((n + " getChar").constData()) << int(c) << 1 << 1;
            QTest::newRow((n + " odd blocks").constData()) << int(c) << 1 << 777;
            QTest::newRow((n + " large blocks").constData()) << int(c) << 1 << (1 << 20);
            if (c == Lzma)
                continue; // the legacy format has no concatenation
            QTest::newRow((n + " 2 streams").constData()) << int(c) << 2 << 4096;
            QTest::newRow((n + " 3 streams, odd").constData()) << int(c) << 3 << 1001;
        }
    }

    void deviceReadsToolFiles()
    {
        QFETCH(int, codec);
        QFETCH(int, streams);
        QFETCH(int, chunk);
        QByteArray packed, plain;
        for (int i = 0; i < streams; ++i) {
            // Length and seed vary from part to part, as in the filter test, so that a wrong order
            // or a skipped stream changes the result.
            const QByteArray part = chunk == 1 ? m_small : mixedData(300000 + 4321 * i, 50 + i);
            plain += part;
            packed += toolRun(toolCompress(Codec(codec)), part);
        }
        const QString path = m_tmp.filePath(QStringLiteral("tool.") + codecName(Codec(codec)));
        QVERIFY(writeFile(path, packed));
        VyCompressionDevice dev(path, deviceType(Codec(codec)));
        QVERIFY(dev.open(QIODevice::ReadOnly));
        const auto got = readDevice(&dev, chunk);
        // A result of 0 shows that reading stopped at a proper end. An error after the last byte
        // would give -1 although the data itself was complete.
        QCOMPARE(got.second, qint64(0));
        QCOMPARE(got.first.size(), plain.size());
        QVERIFY(got.first == plain);
        QVERIFY(dev.atEnd());
    }

    // Running the other data slot again also refills the checksum table, so this test works when
    // it is started on its own.
    void deviceCorpusStreams_data() { corpusStreams_data(); }

    void deviceCorpusStreams()
    {
        QFETCH(QString, file);
        QFETCH(int, codec);
        VyCompressionDevice dev(corpusPath(file), deviceType(Codec(codec)));
        QVERIFY(dev.open(QIODevice::ReadOnly));
        QCOMPARE(sha256Hex(dev.readAll()), m_corpusSha.value(file));
        QVERIFY(dev.atEnd());
    }

    void deviceWritesForTool_data()
    {
        QTest::addColumn<int>("codec");
        QTest::addColumn<int>("chunk");
        for (Codec c : { Bzip2, Xz, Zstd }) {
            const QByteArray n = codecName(c).toLatin1();
            // The chunk is cut down to the data size, so 1 << 30 means a single write of the full
            // 1 MiB.
            QTest::newRow((n + " one write").constData()) << int(c) << (1 << 30);
            QTest::newRow((n + " odd writes").constData()) << int(c) << 999;
        }
    }

    void deviceWritesForTool()
    {
        QFETCH(int, codec);
        QFETCH(int, chunk);
        const QString tool = codecName(Codec(codec));
        const QString path = m_tmp.filePath(QStringLiteral("dev.") + tool);
        {
            // The inner scope destroys the device before the tools open the file, so they see it
            // completely written.
            VyCompressionDevice dev(path, deviceType(Codec(codec)));
            QVERIFY(dev.open(QIODevice::WriteOnly));
            for (int pos = 0; pos < m_data.size(); pos += chunk) {
                const int n = qMin(chunk, m_data.size() - pos);
                QCOMPARE(dev.write(m_data.constData() + pos, n), qint64(n));
            }
            dev.close();
            // close() returns nothing, yet it is what writes the end of the stream, so a failure
            // there can only be found through error() afterwards.
            QCOMPARE(dev.error(), QFileDevice::NoError);
        }
        const RunResult t = run(tool, { "-t", path });
        QVERIFY2(t.exitCode == 0, t.err.constData());
        const RunResult back = run(tool, { "-dc", path });
        QVERIFY(back.out == m_data);
        if (codec == Xz)
            QVERIFY(run("xz", { "--robot", "-lvv", path }).out.contains("\tCRC32\t"));
        if (codec == Zstd)
            QVERIFY(run("zstd", { "-lv", path }).out.contains("Frames: 1\n"));

        VyCompressionDevice dev(path, deviceType(Codec(codec)));
        QVERIFY(dev.open(QIODevice::ReadOnly));
        QVERIFY(dev.readAll() == m_data);
    }

    // Damage anywhere: the device hands out what decoded before it, then -1.
    void deviceDamagedStreams_data() { damagedStreams_data(); }

    void deviceDamagedStreams()
    {
        QFETCH(int, codec);
        QFETCH(QString, damage);
        const QByteArray plain = m_data.left(400000);
        QByteArray packed = damaged(Codec(codec), damage, plain);
        QBuffer buf(&packed);
        VyCompressionDevice dev(&buf, false, deviceType(Codec(codec)));
        QVERIFY(dev.open(QIODevice::ReadOnly));
        // With an error the device must end with -1 and not 0, so that a caller cannot take a
        // damaged file for a complete one.
        const auto got = readDevice(&dev, 4096);
        QCOMPARE(got.second, qint64(-1));
        // The damage lies at two thirds of the packed data or later, but a decoder may hold back
        // the block it is working on. So only a quarter of the plain data, 100000 of 400000 bytes,
        // is demanded.
        if (damage == "truncate" || damage == "flip")
            QVERIFY2(got.first.size() > plain.size() / 4, QByteArray::number(got.first.size()).constData());
        // Truncated data is correct up to the cut, so everything delivered must match. After a
        // flipped byte, wrong output may appear before a check notices it, so just the first
        // quarter is compared. Garbage and a bad magic must deliver nothing.
        if (damage == "truncate")
            QVERIFY(plain.startsWith(got.first));
        else if (damage == "flip")
            QVERIFY(plain.startsWith(got.first.left(plain.size() / 4)));
        else
            QVERIFY(got.first.isEmpty());
        QCOMPARE(dev.read(16), QByteArray()); // stays failed
    }

    void damagedStreams_data()
    {
        QTest::addColumn<int>("codec");
        QTest::addColumn<QString>("damage");
        for (Codec c : { Bzip2, Xz, Lzma, Zstd }) {
            const QByteArray n = codecName(c).toLatin1();
            QTest::newRow((n + " garbage").constData()) << int(c) << "garbage";
            QTest::newRow((n + " bad magic").constData()) << int(c) << "magic";
            if (c != Lzma) // the legacy format has no integrity check
                QTest::newRow((n + " flipped byte").constData()) << int(c) << "flip";
            QTest::newRow((n + " truncated").constData()) << int(c) << "truncate";
        }
    }

    void damagedStreams()
    {
        QFETCH(int, codec);
        QFETCH(QString, damage);
        const QByteArray plain = m_data.left(400000);
        const QByteArray packed = damaged(Codec(codec), damage, plain);

        auto f = makeFilter(Codec(codec));
        QVERIFY(f->init(QIODevice::ReadOnly));
        const Decoded d = decode(f.get(), packed, 4096, 4096, false);
        // Whatever the damage, the filter must not report a regular stream end.
        QVERIFY(d.last != VyFilterBase::End);
        if (damage == "truncate") {
            // Nothing is wrong with the bytes present: they decode, and only the
            // driver can tell that no end came.
            QVERIFY(d.out.size() > plain.size() / 4);
            QVERIFY(plain.startsWith(d.out));
        } else {
            // Where bytes are actually wrong, merely running out of input is not enough: the
            // filter itself has to report the error.
            QCOMPARE(d.last, VyFilterBase::Error);
        }
    }

    // Threads decode blocks side by side, each holding its dictionary and
    // its block in and out: blocks that need 33 MiB each run eight at once.
    // A block whose decoder alone needs more than 100 MiB is refused, with
    // threads as without.
    void xzThreadsAndTheStopLimit()
    {
        if (!QDir(QStringLiteral("/proc/self/task")).exists())
            QSKIP("no /proc/self/task to count threads in");
        // 4 MiB in blocks of 256 KiB give 16 blocks, enough to keep eight threads busy twice over.
        const QByteArray plain = mixedData(4 << 20, 31337);
        // With -T8 xz also stores the sizes in the block headers, which liblzma needs to decode
        // blocks in parallel. The large dictionary is only declared: it raises the memory needed
        // per block to about 33 MiB, so eight need about 264 MiB together.
        const QByteArray blocks
            = toolRun({ "xz", "-c", "-T8", "--block-size=256KiB", "--lzma2=preset=0,dict=32MiB" }, plain);
        QVERIFY(!blocks.isEmpty());

        // Linux lists each thread of the process as a directory here, so the number of entries is
        // the number of threads.
        const auto taskCount = [] {
            return int(QDir(QStringLiteral("/proc/self/task")).entryList(QDir::Dirs | QDir::NoDotAndDotDot).size());
        };
        // Taken before the filter starts any threads, so that the difference later counts only the
        // decoding threads.
        const int before = taskCount();
        VyXzFilter threaded;
        threaded.setThreadCount(8);
        QVERIFY(threaded.init(QIODevice::ReadOnly));
        QByteArray out;
        QByteArray buf(65536, '\0');
        int most = 0;
        // All input is offered at once, because threads can only work side by side if several
        // blocks are within reach.
        threaded.setInBuffer(blocks.constData(), uint(blocks.size()));
        for (VyFilterBase::Result r = VyFilterBase::Ok; r == VyFilterBase::Ok;) {
            threaded.setOutBuffer(buf.data(), uint(buf.size()));
            r = threaded.uncompress();
            QVERIFY(r != VyFilterBase::Error);
            out.append(buf.constData(), buf.size() - threaded.outBufferAvailable());
            // The count is taken after each step while the decoder is still at work, and the peak
            // is kept, since threads may come and go.
            most = qMax(most, taskCount() - before);
        }
        QVERIFY(out == plain);
        // Six instead of eight leaves some slack for threads that are not running at the moment of
        // counting, but still rules out a decoder that cuts the threads down to stay under 100 MiB
        // in total.
        QVERIFY2(most >= 6, qPrintable(QStringLiteral("%1 decoding threads").arg(most)));

        // Only 100000 bytes are packed, but the header asks for a 256 MiB dictionary, and the
        // decoder's need follows the header. That puts this single block above the limit of 100
        // MiB.
        const QByteArray bomb = toolRun({ "xz", "-c", "--lzma2=preset=0,dict=256MiB" }, plain.left(100000));
        QVERIFY(!bomb.isEmpty());
        for (int threads : { 1, 8 }) {
            VyXzFilter f;
            f.setThreadCount(threads);
            QVERIFY(f.init(QIODevice::ReadOnly));
            const Decoded d = decode(&f, bomb, 8192, 65536, false);
            QCOMPARE(d.last, VyFilterBase::Error);
            // The refusal has to come before any data is decoded, not after part of the output.
            QVERIFY(d.out.isEmpty());
        }
    }

private:
    static QByteArray damaged(Codec codec, const QString &damage, const QByteArray &plain)
    {
        QByteArray packed = toolRun(toolCompress(codec), plain);
        // Output this small means that the tool failed or had nothing to pack. Returning here also
        // keeps the index calculations below within the array.
        if (packed.size() < 1000)
            return QByteArray();
        // Garbage replaces the packed data altogether. The flip uses XOR with a non-zero value, so
        // the byte is sure to change. Any other name falls through to truncation, which keeps the
        // first two thirds, so a misspelt kind of damage would silently truncate.
        if (damage == "garbage")
            packed = randomBytes(1000, 9);
        else if (damage == "magic")
            packed[0] = codec == Lzma ? char(0xff) : char(packed[0] ^ 0x01); // lzma: lc/lp/pb byte out of range
        else if (damage == "flip")
            packed[packed.size() * 3 / 4] = char(packed[packed.size() * 3 / 4] ^ 0x55);
        else
            packed.chop(packed.size() / 3);
        return packed;
    }

    // Expected SHA-256 of the unpacked content by corpus file name, filled by corpusStreams_data
    // and read by both corpus stream tests.
    QHash<QString, QByteArray> m_corpusSha;
};

// Creates a QCoreApplication without a GUI, so the tests run without a display. The moc file has
// to be included below because the Q_OBJECT class is defined in this source file and not in a
// header.
QTEST_GUILESS_MAIN(TestVyFilters)
#include "tst_vyfilters.moc"
