// Big tar archives in bounded memory and disk: a plain archive read once,
// a compressed one read from its decoded stream without a full copy, a
// bomb listed in a little disk, progress and cancel while decoding.

#include "vytar.h"
#include "vytartestutil.h"
#include "vytestutil.h"

#include "tar/vytar_p.h"
#include "tar/vytardevices_p.h"

#include <QBuffer>
#include <QDirIterator>
#include <QTemporaryDir>
#include <QTest>

#include <algorithm>
#include <memory>
#include <vector>

#include <sys/statvfs.h>

using namespace VyTest;

namespace {

// Counts what is read from it.
class CountingBuffer : public QBuffer
{
public:
    using QBuffer::QBuffer;
    qint64 bytesRead = 0;

protected:
    qint64 readData(char *data, qint64 maxlen) override
    {
        const qint64 n = QBuffer::readData(data, maxlen);
        if (n > 0)
            bytesRead += n;
        return n;
    }
};

// Takes what is written to it, front to back, like a pipe.
class PipeSink : public QIODevice
{
public:
    QByteArray written;
    bool isSequential() const override { return true; }

protected:
    qint64 readData(char *, qint64) override { return -1; }
    qint64 writeData(const char *data, qint64 len) override
    {
        written.append(data, int(len));
        return len;
    }
};

// The files of an open archive in archive order.
std::vector<const VypackFile *> filesInOrder(const Vypack &archive)
{
    std::vector<const VypackFile *> files;
    for (const VypackEntry *e : entriesOf(archive)) {
        if (e->isFile() && e->symLinkTarget().isEmpty())
            files.push_back(static_cast<const VypackFile *>(e));
    }
    std::sort(files.begin(), files.end(),
        [](const VypackFile *a, const VypackFile *b) { return a->position() < b->position(); });
    return files;
}

QByteArray readThrough(const VypackFile *f)
{
    std::unique_ptr<QIODevice> dev(f->createDevice());
    if (!dev)
        return QByteArray("<no device>");
    QByteArray out;
    char chunk[65536];
    qint64 n;
    while ((n = dev->read(chunk, sizeof chunk)) > 0)
        out.append(chunk, int(n));
    return out;
}

// Bytes in the files below @p dir that this process holds open: temporary
// files may have no name there (O_TMPFILE).
qint64 tempBytesHeld(const QString &dir)
{
    qint64 total = 0;
    const QString prefix = QDir(dir).canonicalPath() + QLatin1Char('/');
    QDirIterator it(QStringLiteral("/proc/self/fd"), QDir::System | QDir::Files | QDir::NoDotAndDotDot);
    while (it.hasNext()) {
        const QString fd = it.next();
        const QFileInfo link(fd);
        if (link.symLinkTarget().startsWith(prefix) || QFile::symLinkTarget(fd).startsWith(prefix))
            total += link.size();
    }
    return total;
}

qint64 peakRssKb()
{
    const QByteArray status = readFile(QStringLiteral("/proc/self/status"));
    const int at = status.indexOf("VmHWM:");
    return at < 0 ? -1
                  : status.mid(at + 6, status.indexOf('\n', at) - at - 6).trimmed().split(' ').value(0).toLongLong();
}

qint64 freeBytes(const QString &dir)
{
    struct statvfs st;
    if (statvfs(QFile::encodeName(dir).constData(), &st) != 0)
        return -1;
    return qint64(st.f_bavail) * qint64(st.f_frsize);
}

// A zstd frame holding @p header, then @p zeros zero bytes (a multiple of
// 128 KiB), then two end blocks: the raw and RLE blocks of the format, which
// is how zstd itself stores data it cannot shrink and runs of one byte.
QByteArray zstdZeros(const QByteArray &header, qint64 zeros)
{
    const auto block = [](int type, qint64 size, bool last) {
        const quint32 v = quint32(last ? 1 : 0) | quint32(type) << 1 | quint32(size) << 3;
        return QByteArray(1, char(v & 0xff)) + char((v >> 8) & 0xff) + char((v >> 16) & 0xff);
    };
    constexpr qint64 BlockMax = 128 * 1024;
    // Magic; no content size, no checksum; a window of 128 KiB.
    QByteArray frame = QByteArray::fromHex("28b52ffd0038");
    frame += block(0, header.size(), false) + header;
    frame.reserve(frame.size() + int(zeros / BlockMax + 2) * 4);
    for (qint64 left = zeros; left > 0; left -= BlockMax)
        frame += block(1, BlockMax, false) + '\0';
    frame += block(1, 1024, true) + '\0';
    return frame;
}

// A header for @p size bytes, in base 256 where octal does not reach.
QByteArray bigHeader(const QByteArray &name, qint64 size)
{
    QByteArray h = header(name, 0);
    h[124] = char(0x80);
    for (int i = 11; i > 0; --i, size >>= 8)
        h[124 + i] = char(size & 0xff);
    setChecksum(h.data());
    return h;
}

} // namespace

class TestVyTarLarge : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanup();
    void openReadsHeadersOnly();
    void decodedStream_data();
    void decodedStream();
    void smallArchiveKeepsACopy();
    void slowCodecsKeepAFramedCopy_data();
    void slowCodecsKeepAFramedCopy();
    void zstdBomb();
    void openProgress_data();
    void openProgress();
    void sequentialDeviceRefused();

private:
    QString tmp(const QString &name) const { return m_dir.path() + QLatin1Char('/') + name; }
    // A folder of files with some bytes of each kind; made once.
    QString sourceTree();

    QTemporaryDir m_dir;
    QString m_tree;
};

void TestVyTarLarge::initTestCase()
{
    QVERIFY(m_dir.isValid());
}

void TestVyTarLarge::cleanup()
{
    vyTarSetCopyLimit(64 * 1024 * 1024);
    qunsetenv("TMPDIR");
}

QString TestVyTarLarge::sourceTree()
{
    if (m_tree.isEmpty()) {
        const QString dir = tmp(QStringLiteral("src"));
        const RunResult r = sh(QStringLiteral("set -e; mkdir -p '%1/in/sub'; cd '%1'; head -c 1000000 /dev/urandom > "
                                              "in/random.bin; seq 1 200000 > in/numbers.txt; for i in $(seq 1 40); do "
                                              "echo \"small $i\" > in/sub/s$i.txt; done; : > in/empty")
                                   .arg(dir));
        if (r.exitCode == 0)
            m_tree = dir;
    }
    return m_tree;
}

void TestVyTarLarge::openReadsHeadersOnly()
{
    // Headers with long names and pax records, and members small and large:
    // open reads the headers (and the end block) and no data; reading every
    // member in archive order then reads each data byte once.
    const QByteArray longName = QByteArray("long/") + QByteArray(150, 'n');
    const QByteArray pax = "31 path=pax/renamed-by-pax.txt\n";
    const auto padded = [](const QByteArray &d) {
        return d + QByteArray(int(VyTarLayout::roundUpToBlock(d.size()) - d.size()), '\0');
    };
    QByteArray archive;
    qint64 metadata = 0;
    qint64 data = 0;
    const auto add = [&](const QByteArray &name, int size) {
        archive += member(name, QByteArray(size, char('a' + archive.size() % 26)));
        metadata += 512;
        data += size;
    };
    // Long links and pax records are headers, read at open.
    const auto addHeaders = [&](const QByteArray &blocks) {
        archive += blocks;
        metadata += blocks.size();
    };
    add("empty", 0);
    add("tiny", 10);
    add("block", 512);
    add("medium", 70000);
    addHeaders(header("././@LongLink", longName.size() + 1, 'L') + padded(longName + '\0'));
    add("ignored", 3);
    addHeaders(header("paxheader", pax.size(), 'x') + padded(pax));
    add("plain-name", 1 << 20);
    archive += QByteArray(1024, '\0');
    metadata += 512; // the end block; the second one is not read

    CountingBuffer buffer;
    buffer.setData(archive);
    VyTar tar(&buffer);
    QVERIFY(tar.open(QIODevice::ReadOnly));
    QCOMPARE(buffer.bytesRead, metadata);
    QVERIFY(tar.directory()->file(QString::fromLatin1(longName)));
    QVERIFY(tar.directory()->file(QStringLiteral("pax/renamed-by-pax.txt")));

    buffer.bytesRead = 0;
    qint64 read = 0;
    for (const VypackFile *f : filesInOrder(tar))
        read += readThrough(f).size();
    QCOMPARE(read, data);
    QCOMPARE(buffer.bytesRead, data);
}

void TestVyTarLarge::decodedStream_data()
{
    // %1 is the archive to make from the folder "in".
    QTest::addColumn<QString>("command");
    QTest::addColumn<QString>("suffix");
    QTest::addColumn<int>("threads");
    QTest::newRow("gzip") << "tar -cf - in | gzip -1 > %1"
                          << ".gz" << 1;
    QTest::newRow("bzip2") << "tar -cf - in | bzip2 -1 > %1"
                           << ".bz2" << 1;
    QTest::newRow("xz") << "tar -cf - in | xz -0 > %1"
                        << ".xz" << 1;
    QTest::newRow("lzma") << "tar -cf - in | xz --format=lzma -0 > %1"
                          << ".lzma" << 1;
    QTest::newRow("zstd") << "tar -cf - in | zstd -q -1 > %1"
                          << ".zst" << 1;
    // Several xz blocks, decoded on threads.
    QTest::newRow("xz blocks, threads") << "tar -cf - in | xz -0 -T2 --block-size=1MiB > %1"
                                        << ".xz" << 2;
    // Streams one after another.
    QTest::newRow("two gzip members")
        << "tar -cf in.tar in && { head -c 300000 in.tar | gzip -1; tail -c +300001 in.tar | gzip -1; } > %1"
        << ".gz" << 1;
    QTest::newRow("two zstd frames")
        << "tar -cf in.tar in && { head -c 300000 in.tar | zstd -q; tail -c +300001 in.tar | zstd -q; } > %1"
        << ".zst" << 1;
}

void TestVyTarLarge::decodedStream()
{
    // Without a copy: members come from the decoded stream. In archive order
    // the decoder starts once more after the listing and never again; out of
    // order it starts again, and the data is right either way. Nothing is
    // written to the temporary folder.
    QFETCH(QString, command);
    QFETCH(QString, suffix);
    QFETCH(int, threads);
    const QString src = sourceTree();
    QVERIFY(!src.isEmpty());
    const QString tag = QString::fromLatin1(QTest::currentDataTag()).replace(QLatin1Char(' '), QLatin1Char('_'));
    const QString file = tmp(QStringLiteral("decoded-%1.tar%2").arg(tag, suffix));
    const RunResult made = sh(command.arg(QLatin1Char('\'') + file + QLatin1Char('\'')), src);
    QVERIFY2(made.exitCode == 0, made.err.constData());

    const QString tmpDir = tmp(QStringLiteral("tmpdir-") + tag);

    QVERIFY(QDir().mkpath(tmpDir));
    qputenv("TMPDIR", QFile::encodeName(tmpDir));
    vyTarSetCopyLimit(0);

    VyTar tar(file);
    tar.setThreadCount(threads);
    QVERIFY(tar.open(QIODevice::ReadOnly));
    auto *stream = dynamic_cast<VyTarDecodedStream *>(tar.device());
    QVERIFY(stream);
    QCOMPARE(tempBytesHeld(tmpDir), qint64(0));

    const std::vector<const VypackFile *> files = filesInOrder(tar);
    QCOMPARE(int(files.size()), 43);
    QMap<QString, const VypackEntry *> byPath = entriesOf(tar);
    for (const VypackFile *f : files) {
        const QString path = byPath.key(f);
        QCOMPARE(readThrough(f), readFile(src + QLatin1Char('/') + path));
    }
    QCOMPARE(stream->restarts(), 1);

    // Out of order, through data() as well.
    for (const size_t i : { files.size() - 1, size_t(0), files.size() / 2, size_t(1) })
        QCOMPARE(files[i]->data(), readFile(src + QLatin1Char('/') + byPath.key(files[i])));
    QCOMPARE(stream->restarts(), 3);
    QCOMPARE(tempBytesHeld(tmpDir), qint64(0));
}

void TestVyTarLarge::smallArchiveKeepsACopy()
{
    // An archive that decodes to no more than the limit is read from a
    // temporary copy; one that decodes to more leaves none behind.
    const QString src = sourceTree();
    QVERIFY(!src.isEmpty());
    const QString file = tmp(QStringLiteral("copy.tar.gz"));
    const RunResult made = sh(QStringLiteral("tar -cf - in | gzip -1 > '%1'").arg(file), src);
    QVERIFY2(made.exitCode == 0, made.err.constData());
    const QString tmpDir = tmp(QStringLiteral("tmpdir-copy"));
    QVERIFY(QDir().mkpath(tmpDir));
    qputenv("TMPDIR", QFile::encodeName(tmpDir));

    for (const qint64 limit : { qint64(64) << 20, qint64(1) << 20 }) {
        vyTarSetCopyLimit(limit);
        VyTar tar(file);
        QVERIFY(tar.open(QIODevice::ReadOnly));
        const bool copied = qobject_cast<QTemporaryFile *>(tar.device()) != nullptr;
        QCOMPARE(copied, limit > (qint64(3) << 20));
        QCOMPARE(tempBytesHeld(tmpDir) > 0, copied);
        const VypackFile *f = tar.directory()->file(QStringLiteral("in/numbers.txt"));
        QVERIFY(f);
        QCOMPARE(f->data(), readFile(src + QStringLiteral("/in/numbers.txt")));
        tar.close();
    }
}

void TestVyTarLarge::slowCodecsKeepAFramedCopy_data()
{
    QTest::addColumn<QString>("command");
    QTest::newRow("xz") << "xz -0";
    QTest::newRow("bzip2") << "bzip2 -1";
}

void TestVyTarLarge::slowCodecsKeepAFramedCopy()
{
    // An archive that decodes slowly is kept in compressed frames, smaller
    // than its data, and read from there in any order; one whose frames
    // would pass the limit is decoded again instead.
    QFETCH(QString, command);
    const QString src = sourceTree();
    QVERIFY(!src.isEmpty());
    const QString file = tmp(QStringLiteral("framed-%1.tar.c").arg(QTest::currentDataTag()));
    const RunResult made = sh(QStringLiteral("tar -cf - in | %1 > '%2'").arg(command, file), src);
    QVERIFY2(made.exitCode == 0, made.err.constData());
    const QString tmpDir = tmp(QStringLiteral("tmpdir-framed-") + QString::fromLatin1(QTest::currentDataTag()));
    QVERIFY(QDir().mkpath(tmpDir));
    qputenv("TMPDIR", QFile::encodeName(tmpDir));

    for (const qint64 limit : { qint64(64) << 20, qint64(64) << 10 }) {
        vyTarSetCopyLimit(limit);
        VyTar tar(file,
            command.startsWith(QLatin1String("xz")) ? QStringLiteral("application/x-xz")
                                                    : QStringLiteral("application/x-bzip"));
        QVERIFY(tar.open(QIODevice::ReadOnly));
        const bool framed = dynamic_cast<VyTarFramedCopy *>(tar.device()) != nullptr;
        QCOMPARE(framed, limit > (qint64(1) << 20));
        QCOMPARE(dynamic_cast<VyTarDecodedStream *>(tar.device()) != nullptr, !framed);
        if (framed) {
            const qint64 held = tempBytesHeld(tmpDir);
            QVERIFY2(held > 0 && held < tar.device()->size(), qPrintable(QString::number(held)));
        }
        const std::vector<const VypackFile *> files = filesInOrder(tar);
        const QMap<QString, const VypackEntry *> byPath = entriesOf(tar);
        for (auto it = files.rbegin(); it != files.rend(); ++it)
            QCOMPARE(readThrough(*it), readFile(src + QLatin1Char('/') + byPath.key(*it)));
    }
}

void TestVyTarLarge::zstdBomb()
{
    // 32 GiB of zeros in a 1 MiB tar.zst: listed from the stream, with at
    // most the copy's limit in the temporary folder and memory to match.
    const QString tmpDir = tmp(QStringLiteral("tmpdir-bomb"));
    QVERIFY(QDir().mkpath(tmpDir));
    if (freeBytes(tmpDir) < (qint64(256) << 20))
        QSKIP("Less than 256 MiB free in the temporary folder");
    constexpr qint64 Content = qint64(32) << 30;
    const QString file = tmp(QStringLiteral("bomb.tar.zst"));
    QVERIFY(writeFile(file, zstdZeros(bigHeader("zeros.bin", Content), Content)));
    if (haveTool(QStringLiteral("zstd"))) {
        // The same frames, 1 MiB of them, are a stream zstd reads.
        const QString small = tmp(QStringLiteral("small-bomb.tar.zst"));
        QVERIFY(writeFile(small, zstdZeros(bigHeader("zeros.bin", 1 << 20), 1 << 20)));
        const RunResult t = run(QStringLiteral("zstd"), { QStringLiteral("-t"), small });
        QVERIFY2(t.exitCode == 0, t.err.constData());
    }

    qputenv("TMPDIR", QFile::encodeName(tmpDir));
    const qint64 rssBefore = peakRssKb();
    qint64 mostOnDisk = 0;
    int reports = 0;
    VyTar tar(file);
    tar.setProgressHandler([&](const VypackProgress &) {
        mostOnDisk = qMax(mostOnDisk, tempBytesHeld(tmpDir));
        ++reports;
        return true;
    });
    QVERIFY(tar.open(QIODevice::ReadOnly));
    const VypackFile *f = tar.directory()->file(QStringLiteral("zeros.bin"));
    QVERIFY(f);
    QCOMPARE(f->size(), Content);
    QVERIFY(reports > 4);
    QVERIFY2(mostOnDisk <= (qint64(64) << 20), QByteArray::number(mostOnDisk));
    QCOMPARE(tempBytesHeld(tmpDir), qint64(0));
    QVERIFY2(peakRssKb() - rssBefore < 64 * 1024, QByteArray::number(peakRssKb() - rssBefore));

    // Its end, read without decoding what comes before again and again.
    std::unique_ptr<QIODevice> dev(f->createDevice());
    QVERIFY(dev->seek(Content - 4096));
    QCOMPARE(dev->readAll(), QByteArray(4096, '\0'));
}

void TestVyTarLarge::openProgress_data()
{
    QTest::addColumn<bool>("cancel");
    QTest::newRow("reported") << false;
    QTest::newRow("cancelled") << true;
}

void TestVyTarLarge::openProgress()
{
    // Decoding at open reports the compressed bytes read, up to the file's
    // size; a handler that says stop fails the open with Cancelled.
    QFETCH(bool, cancel);
    const QString src = sourceTree();
    QVERIFY(!src.isEmpty());
    const QString file = tmp(QStringLiteral("progress.tar.xz"));
    if (!QFile::exists(file)) {
        const RunResult made = sh(QStringLiteral("tar -cf - in | xz -0 > '%1'").arg(file), src);
        QVERIFY2(made.exitCode == 0, made.err.constData());
    }
    QVector<VypackProgress> seen;
    VyTar tar(file);
    tar.setProgressHandler([&](const VypackProgress &p) {
        seen.append(p);
        return !cancel;
    });
    QCOMPARE(tar.open(QIODevice::ReadOnly), !cancel);
    QVERIFY(!seen.isEmpty());
    if (cancel) {
        QCOMPARE(seen.size(), 1);
        QCOMPARE(tar.error(), VypackError::Cancelled);
        QVERIFY(!tar.directory()->entry(QStringLiteral("in")));
        return;
    }
    const qint64 size = QFileInfo(file).size();
    QVERIFY(seen.size() >= 2);
    for (int i = 1; i < seen.size(); ++i)
        QVERIFY(seen.at(i).done >= seen.at(i - 1).done);
    QCOMPARE(seen.last().done, size);
    for (const VypackProgress &p : seen) {
        QCOMPARE(p.total, size);
        QVERIFY(p.entry.isEmpty());
    }
}

void TestVyTarLarge::sequentialDeviceRefused()
{
    // A pipe cannot give the members' data once the tree is built: the open
    // says so instead of listing members without data.
    SequentialDevice pipe(member("a.txt", "hello") + QByteArray(1024, '\0'));
    pipe.open(QIODevice::ReadOnly);
    VyTar tar(&pipe);
    QVERIFY(!tar.open(QIODevice::ReadOnly));
    QCOMPARE(tar.error(), VypackError::UnsupportedMethod);
    QVERIFY2(tar.errorString().contains(QLatin1String("VypackReader")), qPrintable(tar.errorString()));

    // Writing to a pipe works.
    PipeSink out;
    out.open(QIODevice::WriteOnly);
    VyTar writer(&out);
    QVERIFY(writer.open(QIODevice::WriteOnly));
    QVERIFY(writer.writeFile(QStringLiteral("b.txt"), "bytes"));
    QVERIFY(writer.close());
    QCOMPARE(out.written.left(5), QByteArray("b.txt"));
    QCOMPARE(out.written.mid(512, 5), QByteArray("bytes"));
}

QTEST_GUILESS_MAIN(TestVyTarLarge)
#include "tst_vytarlarge.moc"
