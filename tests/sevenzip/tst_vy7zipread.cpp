// Reading 7z members on demand: opening reads the headers alone, a folder is
// decoded as its members are read, in any order, in memory bounded by its
// coders whatever the archive holds; what cannot be had (memory, a cancel)
// is an error, never a crash.
#include "vy7zip.h"
#include "vy7ziptestutil.h"
#include "vytestutil.h"

#include "sevenzip/vy7zip_p.h"

#include <QBuffer>
#include <QStorageInfo>
#include <QTemporaryDir>
#include <QtTest>

#include <lzma.h>
#include <zlib.h>

#include <memory>
#include <sys/resource.h>

namespace {

using namespace Vy7zTest;

/// A buffer that counts the bytes read from it.
class CountingBuffer : public QBuffer
{
public:
    explicit CountingBuffer(QByteArray *bytes)
        : QBuffer(bytes)
    {
    }
    qint64 taken = 0;

protected:
    qint64 readData(char *data, qint64 maxSize) override
    {
        const qint64 n = QBuffer::readData(data, maxSize);
        taken += qMax<qint64>(n, 0);
        return n;
    }
};

// ---- an archive of zeros of any size, made in milliseconds

constexpr qint64 ChunkSize = 2 << 20; // what one LZMA2 chunk holds
constexpr unsigned char DictionaryProp = 22; // 8 MiB

/// 2 MiB of zeros as raw LZMA2 without the end mark: the first unit resets
/// the dictionary, the other one only the coder's state (its dictionary is
/// preset with zeros), so it repeats for any length.
QByteArray zeroUnit(bool first)
{
    lzma_options_lzma options;
    if (lzma_lzma_preset(&options, 1))
        return QByteArray();
    options.dict_size = 8 << 20;
    const QByteArray zeros(int(ChunkSize), '\0');
    if (!first) {
        options.preset_dict = reinterpret_cast<const uint8_t *>(zeros.constData());
        options.preset_dict_size = uint32_t(zeros.size());
    }
    const lzma_filter chain[] = { { LZMA_FILTER_LZMA2, &options }, { LZMA_VLI_UNKNOWN, nullptr } };
    lzma_stream strm = LZMA_STREAM_INIT;
    if (lzma_raw_encoder(&strm, chain) != LZMA_OK)
        return QByteArray();
    QByteArray out(1 << 20, '\0');
    strm.next_in = reinterpret_cast<const uint8_t *>(zeros.constData());
    strm.avail_in = size_t(zeros.size());
    strm.next_out = reinterpret_cast<uint8_t *>(out.data());
    strm.avail_out = size_t(out.size());
    const lzma_ret ret = lzma_code(&strm, LZMA_FINISH);
    out.resize(out.size() - int(strm.avail_out));
    lzma_end(&strm);
    if (ret != LZMA_STREAM_END || !out.endsWith('\0'))
        return QByteArray();
    out.chop(1);
    return out;
}

/// CRC-32 of @p units times 2 MiB of zeros, without running over them.
quint32 zerosCrc(int units)
{
    const QByteArray chunk(int(ChunkSize), '\0');
    const uLong unitCrc = crc32(0, reinterpret_cast<const Bytef *>(chunk.constData()), uInt(chunk.size()));
    uLong crc = 0;
    for (int i = 0; i < units; ++i)
        crc = crc32_combine(crc, unitCrc, ChunkSize);
    return quint32(crc);
}

/// The header of one folder of @p coder holding the files "zeros" (@p units
/// times 2 MiB) and "tail" (@p tail), from @p packed bytes at packPos 0.
QByteArray zerosHeader(const QByteArray &coder, quint64 packed, int units, const QByteArray &tail)
{
    const quint64 zeroSize = quint64(units) * quint64(ChunkSize);
    QByteArray h("\x01\x04", 2); // kHeader, kMainStreamsInfo
    h += char(0x06) + num(0) + num(1) + char(0x09) + num(packed) + char(0x00);
    h += char(0x07) + QByteArray(1, 0x0B) + num(1) + char(0) + coder;
    h += char(0x0C) + num(zeroSize + quint64(tail.size())) + char(0x00);
    h += char(0x08) + QByteArray(1, 0x0D) + num(2) + char(0x09) + num(zeroSize);
    h += bytesOf("\x0a\x01") + le32(zerosCrc(units)) + le32(vyCrc32(0, tail.constData(), tail.size())) + char(0x00);
    h += char(0x00);
    h += filesInfo({ QStringLiteral("zeros"), QStringLiteral("tail") }) + char(0x00);
    return h;
}

/// One LZMA2 folder of @p units times 2 MiB of zeros, then the bytes of
/// @p tail; the files "zeros" and "tail" cut from it, with their CRCs.
QByteArray zerosArchive(int units, const QByteArray &tail)
{
    const QByteArray first = zeroUnit(true);
    const QByteArray next = zeroUnit(false);
    // The unit must reset the coder's state and not the dictionary.
    if (first.isEmpty() || next.isEmpty() || (uchar(next.at(0)) & 0xE0) != 0xC0)
        return QByteArray();
    QByteArray packed = first;
    for (int i = 1; i < units; ++i)
        packed += next;
    packed += char(0x02); // stored, the dictionary kept
    packed += char((tail.size() - 1) >> 8);
    packed += char((tail.size() - 1) & 0xFF);
    packed += tail;
    packed += char(0x00);
    const QByteArray coder = num(1) + bytesOf("\x21\x21\x01") + char(DictionaryProp);
    return archive(packed, zerosHeader(coder, quint64(packed.size()), units, tail));
}

/// The same files stored, in a file whose zeros are a hole: gigabytes that
/// take no disk and read at the speed of memory.
bool storedZerosArchive(const QString &file, int units, const QByteArray &tail)
{
    const qint64 packed = qint64(units) * ChunkSize + tail.size();
    const QByteArray next = zerosHeader(num(1) + bytesOf("\x01\x00"), quint64(packed), units, tail);
    const QByteArray start = archive(QByteArray(), next, 4, quint64(packed)).left(32);
    QFile f(file);
    return f.open(QIODevice::WriteOnly) && f.write(start) == 32 && f.seek(32 + packed - tail.size())
        && f.write(tail) == tail.size() && f.write(next) == next.size();
}

constexpr int BigUnits = 2304; // 4.5 GiB
constexpr int LimitUnits = 768; // 1.5 GiB
const QByteArray BigTail("the end\n");

qint64 peakRssKb()
{
    struct rusage usage;
    return getrusage(RUSAGE_SELF, &usage) == 0 ? usage.ru_maxrss : -1;
}

/// Reads @p size bytes of @p dev (all when -1); false unless they were all
/// there, zeros, and the read at the end passed its checks.
bool readZeros(QIODevice *dev, qint64 size)
{
    QByteArray chunk(1 << 20, '\0');
    const QByteArray zeros(chunk.size(), '\0');
    qint64 total = 0;
    while (size < 0 || total < size) {
        const qint64 n = dev->read(chunk.data(), size < 0 ? chunk.size() : qMin<qint64>(chunk.size(), size - total));
        if (n <= 0)
            return n == 0 && size < 0 && total == dev->size();
        if (memcmp(chunk.constData(), zeros.constData(), size_t(n)) != 0)
            return false;
        total += n;
    }
    return true;
}

// The jobs the big test runs in a process of their own, so that each peak
// memory is its own. They print "ok" and the peak in KB, or what failed.
int child(const QString &job, const QString &file)
{
    Vy7Zip zip(file);
    if (!zip.open(QIODevice::ReadOnly)) {
        printf("open failed: %s\n", qPrintable(zip.errorString()));
        return 1;
    }
    const VypackFile *zeros = zip.directory()->file(QStringLiteral("zeros"));
    const VypackFile *tail = zip.directory()->file(QStringLiteral("tail"));
    const qint64 units = job == QLatin1String("limited") ? LimitUnits : BigUnits;
    if (!zeros || zeros->size() != units * ChunkSize || !tail || tail->size() != BigTail.size()) {
        printf("listed wrong\n");
        return 1;
    }
    std::unique_ptr<QIODevice> dev(zeros->createDevice());
    if (job == QLatin1String("list")) {
        // The decoder at work, in its dictionary's memory.
        if (!readZeros(dev.get(), 256 << 20)) {
            printf("reading the first 256 MiB failed: %s\n", qPrintable(dev->errorString()));
            return 1;
        }
    } else if (job == QLatin1String("read")) {
        // To the end, through the CRC check there, then what follows.
        if (!readZeros(dev.get(), -1) || tail->data() != BigTail) {
            printf("reading failed: %s\n", qPrintable(zip.errorString()));
            return 1;
        }
        // Only data() holds a member whole: more than a byte array holds is refused.
        if (!zeros->data().isEmpty() || zip.error() != VypackError::TooLarge) {
            printf("data() of 4.5 GiB did not fail with TooLarge\n");
            return 1;
        }
    } else if (job == QLatin1String("limited")) {
        // Memory that cannot be had is an error of the call, not a crash.
        struct rlimit limit
        {
            768u << 20, 768u << 20
        };
        setrlimit(RLIMIT_AS, &limit);
        if (!zeros->data().isEmpty() || zip.error() != VypackError::TooLarge) {
            printf("data() under the limit: %s\n", qPrintable(zip.errorString()));
            return 1;
        }
    }
    printf("ok %lld\n", static_cast<long long>(peakRssKb()));
    return 0;
}

} // namespace

class TestVy7ZipRead : public QObject
{
    Q_OBJECT

private slots:
    void openReadsHeadersOnly();
    void anyOrder();
    void bigContent_data();
    void bigContent();
    void progressAndCancel();
};

// Listing decodes nothing: not the members, not the targets of links, which
// are read only when asked for.
void TestVy7ZipRead::openReadsHeadersOnly()
{
    if (!VyTest::haveTool(QStringLiteral("7zz")))
        QSKIP("7zz missing");
    QTemporaryDir tmp;
    QVERIFY(tmp.isValid());
    const QByteArray noise = pseudoRandom(3 << 20, 4);
    QVERIFY(VyTest::writeFile(tmp.filePath(QStringLiteral("t/noise")), noise));
    QVERIFY(VyTest::writeFile(tmp.filePath(QStringLiteral("t/z/after")), "after the link\n"));
    QVERIFY(QFile::link(QStringLiteral("noise"), tmp.filePath(QStringLiteral("t/link"))));
    const VyTest::RunResult made = VyTest::sh(QStringLiteral("7zz a -bd -bso0 -mmt=1 -snl out.7z t"), tmp.path());
    QVERIFY2(made.exitCode == 0, made.err.constData());

    QByteArray bytes = VyTest::readFile(tmp.filePath(QStringLiteral("out.7z")));
    QVERIFY(bytes.size() > (3 << 20));
    CountingBuffer buffer(&bytes);
    Vy7Zip zip(&buffer);
    QVERIFY2(zip.open(QIODevice::ReadOnly), qPrintable(zip.errorString()));
    const VypackEntry *link = zip.directory()->entry(QStringLiteral("t/link"));
    QVERIFY(link);
    QVERIFY(link->isSymLink());
    QCOMPARE(zip.directory()->totalSize(), qint64(noise.size()) + 15);
    QVERIFY2(buffer.taken < 4096, qPrintable(QString::number(buffer.taken)));
    QCOMPARE(link->symLinkTarget(), QStringLiteral("noise"));
    // Decoding the link's target kept the folder going: the member after it
    // reads on from there.
    QCOMPARE(zip.directory()->file(QStringLiteral("t/z/after"))->data(), QByteArray("after the link\n"));
    QVERIFY(zip.directory()->file(QStringLiteral("t/noise"))->data() == noise);
    const QString out = tmp.filePath(QStringLiteral("out"));
    QVERIFY2(zip.directory()->copyTo(out), qPrintable(zip.errorString()));
    QCOMPARE(QFileInfo(out + QStringLiteral("/t/link")).symLinkTarget(), out + QStringLiteral("/t/noise"));
}

// Members of a solid folder read backwards, interleaved, or after a seek back:
// each read that goes back decodes the folder again from its start.
void TestVy7ZipRead::anyOrder()
{
    if (!VyTest::haveTool(QStringLiteral("7zz")))
        QSKIP("7zz missing");
    QTemporaryDir tmp;
    QVERIFY(tmp.isValid());
    QVector<QByteArray> contents;
    for (int i = 0; i < 16; ++i) {
        contents << pseudoRandom(6000 + i * 97, quint32(i)).toHex();
        QVERIFY(
            VyTest::writeFile(tmp.filePath(QStringLiteral("d/f%1").arg(i, 2, 10, QLatin1Char('0'))), contents.last()));
    }
    const VyTest::RunResult made
        = VyTest::sh(QStringLiteral("7zz a -bd -bso0 -mmt=1 -mx=1 -mqs=off out.7z d"), tmp.path());
    QVERIFY2(made.exitCode == 0, made.err.constData());
    Vy7Zip zip(tmp.filePath(QStringLiteral("out.7z")));
    QVERIFY2(zip.open(QIODevice::ReadOnly), qPrintable(zip.errorString()));
    auto file = [&](int i) { return zip.directory()->file(QStringLiteral("d/f%1").arg(i, 2, 10, QLatin1Char('0'))); };
    for (int i = contents.size() - 1; i >= 0; --i)
        QVERIFY2(file(i)->data() == contents.at(i), qPrintable(QString::number(i)));

    std::unique_ptr<QIODevice> a(file(3)->createDevice());
    std::unique_ptr<QIODevice> b(file(12)->createDevice());
    QByteArray gotA;
    QByteArray gotB;
    // Each turn of a goes back behind b: a few turns, as each costs a pass.
    while (!a->atEnd() || !b->atEnd()) {
        gotA += a->read(4000);
        gotB += b->read(5000);
    }
    QVERIFY(gotA == contents.at(3));
    QVERIFY(gotB == contents.at(12));
    QVERIFY(b->seek(777));
    QVERIFY(b->read(5000) == contents.at(12).mid(777, 5000));
    QVERIFY(b->seek(0));
    QVERIFY(b->readAll() == contents.at(12));
}

// 4.5 GiB of zeros in a folder of a few hundred KB: listed and decoded in
// memory bounded by the folder's 8 MiB dictionary; stored, read through past
// every 32-bit size and checked; data() refuses what a byte array cannot
// hold, and under a memory limit a member too large for it is an error.
void TestVy7ZipRead::bigContent_data()
{
    QTest::addColumn<QString>("job");
    QTest::newRow("list") << QStringLiteral("list");
    QTest::newRow("read") << QStringLiteral("read");
    QTest::newRow("memory limit") << QStringLiteral("limited");
}

void TestVy7ZipRead::bigContent()
{
    QFETCH(QString, job);
#if defined(__SANITIZE_ADDRESS__)
    // The sanitizer's own memory is more than any bound here.
    QSKIP("peak memory is not the library's under the sanitizer");
#endif
    QTemporaryDir tmp;
    QVERIFY(tmp.isValid());
    if (QStorageInfo(tmp.path()).bytesAvailable() < (64 << 20))
        QSKIP("less than 64 MB free for the archive");
    const QString file = tmp.filePath(QStringLiteral("zeros.7z"));
    if (job == QLatin1String("read")) {
        // Decoding 4.5 GiB of LZMA zeros takes 7-Zip as long as liblzma, a
        // dozen seconds: stored zeros go past 4 GiB in two.
        QVERIFY(storedZerosArchive(file, BigUnits, BigTail));
    } else {
        const QByteArray bytes = zerosArchive(job == QLatin1String("limited") ? LimitUnits : BigUnits, BigTail);
        QVERIFY(!bytes.isEmpty());
        QVERIFY(bytes.size() < (4 << 20));
        QVERIFY(VyTest::writeFile(file, bytes));
    }
    const VyTest::RunResult r
        = VyTest::run(QCoreApplication::applicationFilePath(), { QStringLiteral("--child"), job, file });
    QVERIFY2(r.exitCode == 0 && r.out.startsWith("ok "), r.out.constData());
    const qint64 peakKb = r.out.mid(3).trimmed().toLongLong();
    if (job != QLatin1String("limited"))
        QVERIFY2(peakKb < 50 * 1024, qPrintable(QStringLiteral("peak %1 KB").arg(peakKb)));
}

// data() of a member deep in a solid folder decodes the folder up to it:
// it tells how far it has come, and a handler that says stop stops it.
void TestVy7ZipRead::progressAndCancel()
{
    const QByteArray bytes = zerosArchive(4, BigTail);
    QVERIFY(!bytes.isEmpty());
    QByteArray copy = bytes;
    QBuffer buffer(&copy);
    Vy7Zip zip(&buffer);
    QVERIFY2(zip.open(QIODevice::ReadOnly), qPrintable(zip.errorString()));
    QVector<VypackProgress> calls;
    bool stop = false;
    zip.setProgressHandler([&](const VypackProgress &p) {
        calls << p;
        return !stop || p.done < (1 << 20);
    });
    const VypackFile *tail = zip.directory()->file(QStringLiteral("tail"));
    QCOMPARE(tail->data(), BigTail);
    const qint64 total = 4 * ChunkSize + BigTail.size();
    QVERIFY(calls.size() >= int(4 * ChunkSize / (64 * 1024)));
    for (int i = 0; i < calls.size(); ++i) {
        QCOMPARE(calls.at(i).entry, QStringLiteral("tail"));
        QCOMPARE(calls.at(i).total, total);
        QVERIFY(i == 0 || calls.at(i).done >= calls.at(i - 1).done);
    }
    QVERIFY(calls.last().done >= 4 * ChunkSize);

    stop = true;
    calls.clear();
    QVERIFY(tail->data().isEmpty());
    QCOMPARE(zip.error(), VypackError::Cancelled);
    QVERIFY(calls.last().done >= (1 << 20) && calls.last().done < total);
    stop = false;
    QCOMPARE(tail->data(), BigTail);
}

int main(int argc, char **argv)
{
    if (argc == 4 && qstrcmp(argv[1], "--child") == 0) {
        QCoreApplication app(argc, argv);
        return child(QString::fromLocal8Bit(argv[2]), QString::fromLocal8Bit(argv[3]));
    }
    QCoreApplication app(argc, argv);
    TestVy7ZipRead test;
    QTEST_SET_MAIN_SOURCE_PATH
    return QTest::qExec(&test, argc, argv);
}

#include "tst_vy7zipread.moc"
