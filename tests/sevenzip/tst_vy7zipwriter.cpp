#include "vy7zip.h"
#include "vytestutil.h"

#include "sevenzip/vy7zipwriter_p.h"
#include "streams/vyxzfilter.h"

#include <QBuffer>
#include <QDirIterator>
#include <QTemporaryDir>
#include <QtTest>

#include <csignal>
#include <memory>
#include <random>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

QByteArray randomBytes(int size, quint32 seed)
{
    std::mt19937 rng(seed);
    QByteArray b(size, Qt::Uninitialized);
    for (char &c : b)
        c = char(rng());
    return b;
}

quint64 fileTime(qint64 unixSeconds)
{
    return quint64(unixSeconds) * 10000000ULL + 116444736000000000ULL;
}

Vy7zWriteItem fileItem(const QString &path, const QByteArray &data, uint mode = 0100644, qint64 mtime = 1700000000)
{
    Vy7zWriteItem item;
    item.path = path;
    item.data = data;
    item.attributes = 0x20 | 0x8000 | (mode << 16);
    item.mTime = fileTime(mtime);
    item.mTimeDefined = true;
    return item;
}

Vy7zWriteItem dirItem(const QString &path, uint mode = 040755)
{
    Vy7zWriteItem item = fileItem(path, QByteArray(), mode);
    item.attributes = 0x10 | 0x8000 | (mode << 16);
    item.isDir = true;
    return item;
}

// What one extracted tree holds: path -> type, mode bits, bytes or link target.
struct Node
{
    char type = '?';
    uint mode = 0;
    QByteArray content;
    bool operator==(const Node &o) const { return type == o.type && mode == o.mode && content == o.content; }
};

QMap<QString, Node> scanTree(const QString &root)
{
    QMap<QString, Node> tree;
    QDirIterator it(
        root, QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString path = it.next();
        struct stat st;
        if (lstat(QFile::encodeName(path).constData(), &st) != 0)
            continue;
        Node n;
        n.mode = st.st_mode & 07777;
        if (S_ISLNK(st.st_mode)) {
            n.type = 'l';
            char buf[4096];
            const ssize_t len = readlink(QFile::encodeName(path).constData(), buf, sizeof buf);
            n.content = QByteArray(buf, int(qMax<ssize_t>(len, 0)));
            n.mode = 0; // link modes are not kept by every file system
        } else if (S_ISDIR(st.st_mode)) {
            n.type = 'd';
        } else {
            n.type = 'f';
            n.content = VyTest::readFile(path);
        }
        tree.insert(QDir(root).relativeFilePath(path), n);
    }
    return tree;
}

QString describe(const QMap<QString, Node> &tree)
{
    QStringList lines;
    for (auto it = tree.cbegin(); it != tree.cend(); ++it)
        lines << QStringLiteral("%1 %2 %3 %4")
                     .arg(it.key(), QString(QChar::fromLatin1(it->type)), QString::number(it->mode, 8))
                     .arg(it->content.size());
    return lines.join(QLatin1Char('\n'));
}

QMap<QString, Node> expectedTree(const QVector<Vy7zWriteItem> &items)
{
    QMap<QString, Node> tree;
    for (const Vy7zWriteItem &item : items) {
        Node n;
        const uint mode = item.attributes >> 16;
        n.mode = mode & 07777;
        if (item.isDir) {
            n.type = 'd';
        } else if ((mode & 0170000) == 0120000) {
            n.type = 'l';
            n.mode = 0;
            n.content = item.data;
        } else {
            n.type = 'f';
            n.content = item.data;
        }
        tree.insert(item.path, n);
    }
    return tree;
}

// Runs @p filter over all of @p input; false on a filter error.
bool runFilter(VyXzFilter &filter, const QByteArray &input, bool compress, QByteArray *output)
{
    char buf[65536];
    filter.setInBuffer(input.constData(), uint(input.size()));
    for (;;) {
        filter.setOutBuffer(buf, sizeof buf);
        const VyFilterBase::Result r = compress ? filter.compress(true) : filter.uncompress();
        if (r == VyFilterBase::Error)
            return false;
        output->append(buf, int(sizeof buf) - filter.outBufferAvailable());
        if (r == VyFilterBase::End)
            return true;
        if (!compress && filter.inBufferAvailable() == 0 && filter.outBufferAvailable() > 0)
            return false;
    }
}

// 7zz applies the process's umask to the modes it restores.
QMap<QString, Node> masked(QMap<QString, Node> tree)
{
    const mode_t mask = umask(0);
    umask(mask);
    for (Node &n : tree)
        n.mode &= ~uint(mask);
    return tree;
}

QMap<QString, Node> extractWith7zz(const QString &archive, const QString &outDir, QString *log)
{
    const VyTest::RunResult x = VyTest::run(QStringLiteral("7zz"),
        { QStringLiteral("x"), QStringLiteral("-snld"), QStringLiteral("-o") + outDir, archive });
    if (x.exitCode != 0) {
        *log = QString::fromLocal8Bit(x.out + x.err);
        return {};
    }
    return scanTree(outDir);
}

// The tree that the library reads from an archive, in the same terms.
QMap<QString, Node> readWithLibrary(const QString &archive, QString *error)
{
    Vy7Zip zip(archive);
    if (!zip.open(QIODevice::ReadOnly)) {
        *error = zip.errorString();
        return {};
    }
    QMap<QString, Node> tree;
    const QMap<QString, const VypackEntry *> all = VyTest::entriesOf(zip);
    for (auto it = all.cbegin(); it != all.cend(); ++it) {
        const VypackEntry *e = it.value();
        Node n;
        n.mode = e->permissions() & 07777;
        if (e->isDirectory()) {
            n.type = 'd';
        } else if (!e->symLinkTarget().isEmpty()) {
            n.type = 'l';
            n.mode = 0;
            n.content = e->symLinkTarget().toUtf8();
        } else {
            n.type = 'f';
            n.content = static_cast<const VypackFile *>(e)->data();
        }
        tree.insert(it.key(), n);
    }
    return tree;
}

// A tree on disk made for the real tool to pack.
void makeSampleTree(const QString &root)
{
    QDir().mkpath(root + QStringLiteral("/docs/empty-dir"));
    VyTest::writeFile(root + QStringLiteral("/docs/readme.txt"), QByteArray("read me\n").repeated(500));
    VyTest::writeFile(root + QStringLiteral("/docs/r\u00e9sum\u00e9.txt"), "accents");
    VyTest::writeFile(root + QStringLiteral("/data/random.bin"), randomBytes(150000, 5));
    VyTest::writeFile(root + QStringLiteral("/data/empty"), QByteArray());
    VyTest::writeFile(root + QStringLiteral("/run.sh"), "#!/bin/sh\n");
    chmod(QFile::encodeName(root + QStringLiteral("/run.sh")).constData(), 0755);
    QFile::link(QStringLiteral("docs/readme.txt"), root + QStringLiteral("/readme-link"));
}

QByteArray fileTail(const QByteArray &archive)
{
    // Where the archive ends by its own start header.
    if (archive.size() < 32)
        return QByteArray();
    quint64 off = 0, size = 0;
    for (int i = 7; i >= 0; --i) {
        off = (off << 8) | uchar(archive.at(12 + i));
        size = (size << 8) | uchar(archive.at(20 + i));
    }
    return archive.mid(int(32 + off + size));
}

// A buffer like a disk that fills up: no write takes it past @p capacity
// bytes, and the write that crosses @p failAfter bytes written in all falls
// short once (an I/O error that passes).
class FailingBuffer : public QBuffer
{
public:
    FailingBuffer(QByteArray *bytes, qint64 capacity, qint64 failAfter)
        : QBuffer(bytes)
        , m_capacity(capacity)
        , m_failAfter(failAfter)
    {
    }
    bool failed() const { return m_failed; }

protected:
    qint64 writeData(const char *data, qint64 len) override
    {
        qint64 take = qMin(len, qMax<qint64>(0, m_capacity - pos()));
        if (take < len)
            m_failed = true;
        if (!m_failed && m_failAfter >= 0 && m_written + take > m_failAfter) {
            take = m_failAfter - m_written;
            m_failed = true;
        }
        const qint64 n = take > 0 ? QBuffer::writeData(data, take) : 0;
        m_written += qMax<qint64>(0, n);
        return n == 0 && len > 0 ? -1 : n;
    }

private:
    qint64 m_capacity;
    qint64 m_failAfter;
    qint64 m_written = 0;
    bool m_failed = false;
};

} // namespace

Q_DECLARE_METATYPE(Vy7zWriteItem)

class TestVy7ZipWriter : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void numbers_data();
    void numbers();
    void records();
    void encoderKeepsToDeclaredDictionary();
    void lzma2Property_data();
    void lzma2Property();
    void archiveForRealTools_data();
    void archiveForRealTools();
    void emptyArchive();
    void sequentialDevice();

    void writeThroughLibrary();
    void readWriteAddsFile_data();
    void readWriteAddsFile();
    void readWriteOnDevice_data();
    void readWriteOnDevice();
    void failedUpdateOnDevice_data();
    void failedUpdateOnDevice();
    void killedDuringRewrite();
    void deepTreeOnSmallStack();
    void damagedArchiveNotRewritten();
    void failedReadWriteOpen_data();
    void failedReadWriteOpen();
    void selfExtractorUpdate();
    void unchangedUpdateKeepsBytes();
    void refusals_data();
    void refusals();
    void refusedCallsKeepSession_data();
    void refusedCallsKeepSession();
};

void TestVy7ZipWriter::numbers_data()
{
    QTest::addColumn<quint64>("value");
    QTest::addColumn<QByteArray>("encoded");
    QTest::newRow("0") << quint64(0) << QByteArray::fromHex("00");
    QTest::newRow("127") << quint64(127) << QByteArray::fromHex("7f");
    QTest::newRow("128") << quint64(128) << QByteArray::fromHex("8080");
    QTest::newRow("300") << quint64(300) << QByteArray::fromHex("812c");
    QTest::newRow("16383") << quint64(16383) << QByteArray::fromHex("bfff");
    QTest::newRow("16384") << quint64(16384) << QByteArray::fromHex("c00040");
    QTest::newRow("2^28") << (quint64(1) << 28) << QByteArray::fromHex("f000000010");
    QTest::newRow("2^56-1") << ((quint64(1) << 56) - 1) << QByteArray::fromHex("feffffffffffffff");
    QTest::newRow("2^56") << (quint64(1) << 56) << QByteArray::fromHex("ff0000000000000001");
    QTest::newRow("2^64-1") << ~quint64(0) << QByteArray::fromHex("ffffffffffffffffff");
}

void TestVy7ZipWriter::numbers()
{
    QFETCH(quint64, value);
    QFETCH(QByteArray, encoded);
    QByteArray h("x");
    QCOMPARE(Vy7zWrite::number(h, value), encoded.size());
    QCOMPARE(h.mid(1).toHex(), encoded.toHex());
}

void TestVy7ZipWriter::records()
{
    QByteArray h;
    // Nine items take two bytes; item 8 is the top bit of the second.
    QCOMPARE(Vy7zWrite::boolVector(h, { true, false, false, false, false, false, false, true, true }), 2);
    QCOMPARE(h.toHex(), QByteArray("8180"));

    h.clear();
    QCOMPARE(Vy7zWrite::hashDigests(h, { false, false }, { 1, 2 }), 0);
    QVERIFY(h.isEmpty());
    QCOMPARE(Vy7zWrite::hashDigests(h, { true, false, true }, { 0x11223344, 0, 0x55667788 }), 11);
    QCOMPARE(h.toHex(), QByteArray("0a00a04433221188776655"));

    h.clear();
    QCOMPARE(Vy7zWrite::uint64DefVector(h, { 5, 6 }, { false, false }, 20), 0);
    QCOMPARE(Vy7zWrite::uint64DefVector(h, { 5, 6 }, { false, true }, 20), 13);
    // id, size 8 + 2 + 1, not all defined, vector 01000000, not external, the value
    QCOMPARE(h.toHex(), QByteArray("140b0040000600000000000000"));
}

// Decoders allocate the dictionary the property byte declares; a match
// reaching further back than that cannot be decoded.
void TestVy7ZipWriter::encoderKeepsToDeclaredDictionary()
{
    const QByteArray block = randomBytes(100000, 9);
    const QByteArray input = block + block; // repeats at a distance of 100000
    const QVector<unsigned char> prop64k { 8 };
    VyXzFilter encoder;
    QVERIFY(encoder.init(QIODevice::WriteOnly, VyXzFilter::LZMA2, prop64k));
    QByteArray packed;
    QVERIFY(runFilter(encoder, input, true, &packed));
    encoder.terminate();

    VyXzFilter decoder;
    QVERIFY(decoder.init(QIODevice::ReadOnly, VyXzFilter::LZMA2, prop64k));
    QByteArray unpacked;
    QVERIFY(runFilter(decoder, packed, false, &unpacked));
    decoder.terminate();
    QVERIFY(unpacked == input);

    VyXzFilter tooLarge;
    QVERIFY(!tooLarge.init(QIODevice::WriteOnly, VyXzFilter::LZMA2, { 41 }));
}

void TestVy7ZipWriter::lzma2Property_data()
{
    QTest::addColumn<quint64>("size");
    QTest::addColumn<int>("prop");
    QTest::newRow("empty") << quint64(0) << 8;
    QTest::newRow("100 bytes") << quint64(100) << 8;
    QTest::newRow("64 KiB") << quint64(65536) << 8;
    QTest::newRow("64 KiB + 1") << quint64(65537) << 9;
    QTest::newRow("100000") << quint64(100000) << 10;
    QTest::newRow("8 MiB") << quint64(8 << 20) << 22;
    QTest::newRow("beyond the encoder's dictionary") << (quint64(3) << 30) << 22;
}

void TestVy7ZipWriter::lzma2Property()
{
    QFETCH(quint64, size);
    QFETCH(int, prop);
    QCOMPARE(int(vy7zLzma2PropForSize(size)), prop);
}

void TestVy7ZipWriter::archiveForRealTools_data()
{
    QTest::addColumn<QVector<Vy7zWriteItem>>("items");

    QVector<Vy7zWriteItem> mixed;
    mixed << dirItem(QStringLiteral("dir")) << fileItem(QStringLiteral("dir/a.txt"), "hello\n")
          << fileItem(QStringLiteral("dir/empty"), QByteArray()) << dirItem(QStringLiteral("dir/sub"), 040700)
          << fileItem(QStringLiteral("dir/sub/run.sh"), "#!/bin/sh\necho hi\n", 0100755)
          << fileItem(QStringLiteral("dir/ro"), "read only", 0100440)
          << fileItem(QStringLiteral("dir/link"), "a.txt", 0120777)
          << fileItem(QStringLiteral("dir/r\u00e9sum\u00e9-\u65e5\u672c.txt"), "utf-8 name")
          << fileItem(QStringLiteral("dir/random.bin"), randomBytes(200000, 1)) << dirItem(QStringLiteral("emptydir"));
    QTest::newRow("files, links, modes, names") << mixed;

    QTest::newRow("one file") << QVector<Vy7zWriteItem> { fileItem(QStringLiteral("only"), QByteArray(70000, 'x')) };

    QVector<Vy7zWriteItem> noData;
    noData << dirItem(QStringLiteral("d")) << fileItem(QStringLiteral("d/empty1"), QByteArray())
           << fileItem(QStringLiteral("empty2"), QByteArray());
    QTest::newRow("no item has data") << noData;

    QVector<Vy7zWriteItem> many { dirItem(QStringLiteral("many")) };
    for (int i = 0; i < 500; ++i)
        many << fileItem(QStringLiteral("many/f%1").arg(i), QByteArray::number(i * 7919));
    QTest::newRow("500 small files") << many;
}

void TestVy7ZipWriter::archiveForRealTools()
{
    if (!VyTest::haveTool(QStringLiteral("7zz")))
        QSKIP("7zz is not installed");
    QFETCH(QVector<Vy7zWriteItem>, items);
    QTemporaryDir dir;
    const QString archive = dir.filePath(QStringLiteral("out.7z"));
    {
        QFile f(archive);
        QVERIFY(f.open(QIODevice::WriteOnly));
        QString error;
        QVERIFY2(vy7zWriteArchive(&f, 0, items, &error), qPrintable(error));
    }

    const VyTest::RunResult t = VyTest::run(QStringLiteral("7zz"), { QStringLiteral("t"), archive });
    QVERIFY2(t.exitCode == 0, t.out.constData());

    const QString outDir = dir.filePath(QStringLiteral("x"));
    const VyTest::RunResult x = VyTest::run(QStringLiteral("7zz"),
        { QStringLiteral("x"), QStringLiteral("-snld"), QStringLiteral("-o") + outDir, archive });
    QVERIFY2(x.exitCode == 0, x.out.constData());
    const QMap<QString, Node> got = scanTree(outDir);
    const QMap<QString, Node> want = expectedTree(items);
    QVERIFY2(got == want, qPrintable(describe(got) + QStringLiteral("\n--- expected\n") + describe(want)));

    if (VyTest::haveTool(QStringLiteral("bsdtar"))) {
        const VyTest::RunResult l = VyTest::run(QStringLiteral("bsdtar"), { QStringLiteral("-tf"), archive });
        QVERIFY2(l.exitCode == 0, l.err.constData());
        QStringList listed = QString::fromUtf8(l.out).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
        for (QString &p : listed) {
            if (p.endsWith(QLatin1Char('/')))
                p.chop(1);
        }
        listed.sort();
        QStringList paths;
        for (const Vy7zWriteItem &item : items)
            paths << item.path;
        paths.sort();
        QCOMPARE(listed, paths);
    }
}

void TestVy7ZipWriter::emptyArchive()
{
    QByteArray bytes;
    QBuffer buffer(&bytes);
    QVERIFY(buffer.open(QIODevice::WriteOnly));
    QVector<Vy7zWriteItem> none;
    QString error;
    QVERIFY2(vy7zWriteArchive(&buffer, 0, none, &error), qPrintable(error));
    QCOMPARE(bytes.size(), 32);
    {
        QBuffer in(&bytes);
        Vy7Zip zip(&in);
        QVERIFY2(zip.open(QIODevice::ReadOnly), qPrintable(zip.errorString()));
        QVERIFY(zip.directory()->entries().isEmpty());
    }
    if (!VyTest::haveTool(QStringLiteral("7zz")))
        QSKIP("7zz is not installed");
    QTemporaryDir dir;
    const QString archive = dir.filePath(QStringLiteral("empty.7z"));
    QVERIFY(VyTest::writeFile(archive, bytes));
    const VyTest::RunResult t = VyTest::run(QStringLiteral("7zz"), { QStringLiteral("t"), archive });
    QVERIFY2(t.exitCode == 0, t.out.constData());
}

// A pipe cannot go back to the start header, so the archive is assembled first.
void TestVy7ZipWriter::sequentialDevice()
{
    class Pipe : public QBuffer
    {
    public:
        using QBuffer::QBuffer;
        bool isSequential() const override { return true; }
    };
    QVector<Vy7zWriteItem> items { fileItem(QStringLiteral("a"), "first"), fileItem(QStringLiteral("b"), "second") };
    QByteArray viaPipe;
    {
        Pipe pipe(&viaPipe);
        QVERIFY(pipe.open(QIODevice::WriteOnly));
        QString error;
        QVERIFY2(vy7zWriteArchive(&pipe, 0, items, &error), qPrintable(error));
    }
    QByteArray direct;
    {
        QBuffer buffer(&direct);
        QVERIFY(buffer.open(QIODevice::WriteOnly));
        QString error;
        QVERIFY2(vy7zWriteArchive(&buffer, 0, items, &error), qPrintable(error));
    }
    QVERIFY(viaPipe.startsWith(QByteArray::fromHex("377abcaf271c0003")));
    QCOMPARE(viaPipe, direct);
}

void TestVy7ZipWriter::writeThroughLibrary()
{
    QTemporaryDir dir;
    const QString archive = dir.filePath(QStringLiteral("lib.7z"));
    const QByteArray huge = randomBytes(300000, 3);
    const QDateTime dated(QDate(2021, 3, 4), QTime(5, 6, 7), Qt::UTC);
    {
        Vy7Zip zip(archive);
        QVERIFY2(zip.open(QIODevice::WriteOnly), qPrintable(zip.errorString()));
        QVERIFY(zip.writeDir(QStringLiteral("aaaemptydir")));
        QVERIFY(zip.writeFile(QStringLiteral("test1"), "Hallo", 0100440));
        QVERIFY(zip.writeFile(QStringLiteral("my/dir/test3"), "Noch so einer"));
        QVERIFY(zip.writeFile(QStringLiteral("empty"), QByteArray()));
        QVERIFY(zip.writeFile(QStringLiteral("hugefile"), huge));
        QVERIFY(zip.writeFile(QStringLiteral("executableAll"), "#!/bin/sh\n", 0100755));
        QVERIFY(zip.writeSymLink(QStringLiteral("z/test3_symlink"), QStringLiteral("test3")));
        QVERIFY(zip.writeFile(QStringLiteral("z/test3"), "xyz"));
        QVERIFY(zip.prepareWriting(QStringLiteral("streamed"), QString(), QString(), 8));
        QVERIFY(zip.writeData("New ", 4));
        QVERIFY(zip.writeData("File", 4));
        QVERIFY(zip.finishWriting(8));
        QVERIFY(zip.writeFile(QStringLiteral("d\u00e9j\u00e0/\u65e5\u672c.txt"), "utf"));
        // A directory first made for a path inside it takes the mode given later.
        QVERIFY(zip.writeDir(QStringLiteral("my/dir"), QString(), QString(), 0700));
        QVERIFY(zip.writeFile(QStringLiteral("dated"), "old", 0100644, QString(), QString(), QDateTime(), dated));
        QVERIFY2(zip.close(), qPrintable(zip.errorString()));
    }

    auto file = [](const QByteArray &content, uint mode = 0644) { return Node { 'f', mode, content }; };
    auto directory = [](uint mode) { return Node { 'd', mode, QByteArray() }; };
    QMap<QString, Node> want;
    want.insert(QStringLiteral("aaaemptydir"), directory(0755));
    want.insert(QStringLiteral("test1"), file("Hallo", 0440));
    // Directories only implied by a path take the default mode of the tree.
    want.insert(QStringLiteral("my"), directory(0777));
    want.insert(QStringLiteral("my/dir"), directory(0700));
    want.insert(QStringLiteral("my/dir/test3"), file("Noch so einer"));
    want.insert(QStringLiteral("empty"), file(QByteArray()));
    want.insert(QStringLiteral("hugefile"), file(huge));
    want.insert(QStringLiteral("executableAll"), file("#!/bin/sh\n", 0755));
    want.insert(QStringLiteral("z"), directory(0777));
    want.insert(QStringLiteral("z/test3_symlink"), Node { 'l', 0, "test3" });
    want.insert(QStringLiteral("z/test3"), file("xyz"));
    want.insert(QStringLiteral("streamed"), file("New File"));
    want.insert(QStringLiteral("d\u00e9j\u00e0"), directory(0777));
    want.insert(QStringLiteral("d\u00e9j\u00e0/\u65e5\u672c.txt"), file("utf"));
    want.insert(QStringLiteral("dated"), file("old"));

    QString error;
    const QMap<QString, Node> back = readWithLibrary(archive, &error);
    QVERIFY2(back == want, qPrintable(error + describe(back)));
    {
        Vy7Zip zip(archive);
        QVERIFY(zip.open(QIODevice::ReadOnly));
        QCOMPARE(zip.directory()->entry(QStringLiteral("dated"))->date().toSecsSinceEpoch(), dated.toSecsSinceEpoch());
    }

    if (!VyTest::haveTool(QStringLiteral("7zz")))
        QSKIP("7zz is not installed");
    const VyTest::RunResult t = VyTest::run(QStringLiteral("7zz"), { QStringLiteral("t"), archive });
    QVERIFY2(t.exitCode == 0, t.out.constData());
    QString log;
    const QMap<QString, Node> got = extractWith7zz(archive, dir.filePath(QStringLiteral("x")), &log);
    QVERIFY2(got == masked(want), qPrintable(log + describe(got)));
    const VyTest::RunResult slt = VyTest::sh(QStringLiteral("TZ=UTC 7zz l -slt '%1'").arg(archive));
    QVERIFY2(slt.out.contains("Modified = 2021-03-04 05:06:07"), slt.out.constData());
    if (VyTest::haveTool(QStringLiteral("bsdtar"))) {
        const VyTest::RunResult l = VyTest::run(QStringLiteral("bsdtar"), { QStringLiteral("-tf"), archive });
        QVERIFY2(l.exitCode == 0, l.err.constData());
        QCOMPARE(l.out.count('\n'), want.size());
    }
}

void TestVy7ZipWriter::readWriteAddsFile_data()
{
    QTest::addColumn<QString>("source"); // corpus file, or empty: made here by 7zz
    QTest::newRow("made by 7zz") << QString();
    for (const char *name :
        { "lzma2.7z", "lzma.7z", "bzip2.7z", "bcj2.7z", "lzma2-hc-off.7z", "lzma2-symlink.7z", "bsdtar-lzma2.7z" })
        QTest::newRow(name) << QStringLiteral("7z/") + QLatin1String(name);
}

void TestVy7ZipWriter::readWriteAddsFile()
{
    if (!VyTest::haveTool(QStringLiteral("7zz")))
        QSKIP("7zz is not installed");
    QFETCH(QString, source);
    QTemporaryDir dir;
    const QString archive = dir.filePath(QStringLiteral("work/a.7z"));
    QDir().mkpath(dir.filePath(QStringLiteral("work")));
    if (source.isEmpty()) {
        makeSampleTree(dir.filePath(QStringLiteral("tree")));
        const VyTest::RunResult a = VyTest::run(QStringLiteral("7zz"),
            { QStringLiteral("a"), QStringLiteral("-snl"), archive, QStringLiteral(".") },
            dir.filePath(QStringLiteral("tree")));
        QVERIFY2(a.exitCode == 0, a.out.constData());
    } else {
        if (!QFile::exists(VyTest::corpusPath(source)))
            QSKIP("corpus not found");
        QVERIFY(QFile::copy(VyTest::corpusPath(source), archive));
    }
    QVERIFY(QFile::setPermissions(archive, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ReadGroup));
    QString log;
    QMap<QString, Node> want = extractWith7zz(archive, dir.filePath(QStringLiteral("before")), &log);
    QVERIFY2(!want.isEmpty(), qPrintable(log));

    {
        Vy7Zip zip(archive);
        QVERIFY2(zip.open(QIODevice::ReadWrite), qPrintable(zip.errorString()));
        QVERIFY(zip.writeFile(QStringLiteral("newfile"), "New File", 0100440));
        QVERIFY2(zip.close(), qPrintable(zip.errorString()));
    }
    want.insert(QStringLiteral("newfile"), Node { 'f', 0440, "New File" });

    const VyTest::RunResult t = VyTest::run(QStringLiteral("7zz"), { QStringLiteral("t"), archive });
    QVERIFY2(t.exitCode == 0, t.out.constData());
    const QMap<QString, Node> got = extractWith7zz(archive, dir.filePath(QStringLiteral("after")), &log);
    // Items the old archive had no mode for are now stored with the default ones.
    QVERIFY2(got == want, qPrintable(log + describe(got) + QStringLiteral("\n--- expected\n") + describe(want)));
    // Replaced beside the old file: same permissions, nothing left over.
    QCOMPARE(QFileInfo(archive).permissions(),
        QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ReadGroup | QFileDevice::ReadUser
            | QFileDevice::WriteUser);
    QCOMPARE(QDir(dir.filePath(QStringLiteral("work"))).entryList(QDir::Files | QDir::Hidden),
        QStringList { QStringLiteral("a.7z") });
}

void TestVy7ZipWriter::readWriteOnDevice_data()
{
    QTest::addColumn<int>("prefix");
    QTest::newRow("at the start") << 0;
    QTest::newRow("behind other bytes") << 100;
}

// Without a file name the archive is rewritten over the device where it was
// found, and the device ends where the new archive ends.
void TestVy7ZipWriter::readWriteOnDevice()
{
    QFETCH(int, prefix);
    if (!VyTest::haveTool(QStringLiteral("7zz")))
        QSKIP("7zz is not installed");
    QTemporaryDir dir;
    const QString stored = dir.filePath(QStringLiteral("stored.7z"));
    VyTest::writeFile(dir.filePath(QStringLiteral("in/text")), QByteArray("compressible ").repeated(20000));
    const VyTest::RunResult a = VyTest::run(QStringLiteral("7zz"),
        { QStringLiteral("a"), QStringLiteral("-mx=0"), stored, QStringLiteral("text") },
        dir.filePath(QStringLiteral("in")));
    QVERIFY2(a.exitCode == 0, a.out.constData());
    const QByteArray head(prefix, 'p');
    QByteArray bytes = head + VyTest::readFile(stored);
    const int before = bytes.size();
    {
        QBuffer buffer(&bytes);
        QVERIFY(buffer.open(QIODevice::ReadWrite));
        QVERIFY(buffer.seek(prefix));
        Vy7Zip zip(&buffer);
        QVERIFY2(zip.open(QIODevice::ReadWrite), qPrintable(zip.errorString()));
        QVERIFY(zip.writeFile(QStringLiteral("added"), "more"));
        QVERIFY2(zip.close(), qPrintable(zip.errorString()));
    }
    QVERIFY(bytes.size() < before);
    QVERIFY(bytes.startsWith(head));
    bytes.remove(0, prefix);
    QVERIFY(fileTail(bytes).isEmpty());
    const QString rewritten = dir.filePath(QStringLiteral("rewritten.7z"));
    QVERIFY(VyTest::writeFile(rewritten, bytes));
    QString error;
    const QMap<QString, Node> back = readWithLibrary(rewritten, &error);
    QCOMPARE(back.keys(), (QStringList { QStringLiteral("added"), QStringLiteral("text") }));
    QCOMPARE(back.value(QStringLiteral("text")).content, QByteArray("compressible ").repeated(20000));
    const VyTest::RunResult t = VyTest::run(QStringLiteral("7zz"), { QStringLiteral("t"), rewritten });
    QVERIFY2(t.exitCode == 0, t.out.constData());
}

// An update over a caller's device that fails half-way (a full disk, a
// write error) puts the old archive back: the same bytes, the same length.
void TestVy7ZipWriter::failedUpdateOnDevice_data()
{
    QTest::addColumn<int>("prefix");
    QTest::addColumn<qint64>("capacity"); // room beyond the old archive; -1: no limit
    QTest::addColumn<qint64>("failAfter"); // bytes written; -1: never; -2: just short of the headers' end
    QTest::newRow("full disk") << 0 << qint64(4000) << qint64(-1);
    QTest::newRow("full disk, archive behind other bytes") << 100 << qint64(4000) << qint64(-1);
    QTest::newRow("error at once") << 0 << qint64(-1) << qint64(0);
    QTest::newRow("error after the start") << 0 << qint64(-1) << qint64(32);
    QTest::newRow("error in the data") << 100 << qint64(-1) << qint64(20000);
    QTest::newRow("error in the headers") << 0 << qint64(-1) << qint64(-2);
}

void TestVy7ZipWriter::failedUpdateOnDevice()
{
    QFETCH(int, prefix);
    QFETCH(qint64, capacity);
    QFETCH(qint64, failAfter);
    if (!VyTest::haveTool(QStringLiteral("7zz")))
        QSKIP("7zz is not installed");
    QTemporaryDir dir;
    const QString stored = dir.filePath(QStringLiteral("stored.7z"));
    VyTest::writeFile(dir.filePath(QStringLiteral("in/text")), QByteArray("compressible ").repeated(20000));
    VyTest::writeFile(dir.filePath(QStringLiteral("in/random")), randomBytes(30000, 4));
    const VyTest::RunResult a = VyTest::run(QStringLiteral("7zz"),
        { QStringLiteral("a"), stored, QStringLiteral("text"), QStringLiteral("random") },
        dir.filePath(QStringLiteral("in")));
    QVERIFY2(a.exitCode == 0, a.out.constData());
    const QByteArray original = QByteArray(prefix, 'p') + VyTest::readFile(stored);
    const QByteArray added = randomBytes(60000, 5);
    if (failAfter == -2) {
        QByteArray whole = original;
        QBuffer plain(&whole);
        QVERIFY(plain.open(QIODevice::ReadWrite) && plain.seek(prefix));
        Vy7Zip zip(&plain);
        QVERIFY(zip.open(QIODevice::ReadWrite) && zip.writeFile(QStringLiteral("added"), added) && zip.close());
        failAfter = whole.size() - prefix - 40;
    }

    QByteArray bytes = original;
    FailingBuffer device(&bytes, capacity < 0 ? qint64(1) << 40 : original.size() + capacity, failAfter);
    QVERIFY(device.open(QIODevice::ReadWrite));
    QVERIFY(device.seek(prefix));
    Vy7Zip zip(&device);
    QVERIFY2(zip.open(QIODevice::ReadWrite), qPrintable(zip.errorString()));
    QVERIFY(zip.writeFile(QStringLiteral("added"), added));
    QVERIFY(!zip.close());
    QVERIFY(device.failed());
    QCOMPARE(zip.error(), VypackError::WriteFailed);
    QCOMPARE(bytes.size(), original.size());
    QVERIFY(bytes == original);
}

// A process that dies while a named archive is rewritten leaves the old one whole.
void TestVy7ZipWriter::killedDuringRewrite()
{
    QTemporaryDir dir;
    const QString archive = dir.filePath(QStringLiteral("old.7z"));
    {
        Vy7Zip zip(archive);
        QVERIFY(zip.open(QIODevice::WriteOnly));
        QVERIFY(zip.writeFile(QStringLiteral("keep/one"), "first member"));
        QVERIFY(zip.writeFile(QStringLiteral("keep/two"), randomBytes(50000, 11)));
        QVERIFY(zip.close());
    }
    const QByteArray original = VyTest::readFile(archive);
    const QByteArray big = randomBytes(24 << 20, 12);

    const pid_t child = fork();
    QVERIFY(child >= 0);
    if (child == 0) {
        Vy7Zip zip(archive);
        if (zip.open(QIODevice::ReadWrite) && zip.writeFile(QStringLiteral("big"), big))
            zip.close();
        _exit(0);
    }
    // Kill once the closing has written its first megabyte.
    const QString io = QStringLiteral("/proc/%1/io").arg(child);
    bool killed = false;
    QElapsedTimer timer;
    timer.start();
    while (timer.elapsed() < 60000) {
        int status;
        if (waitpid(child, &status, WNOHANG) == child)
            break;
        const QByteArray stats = VyTest::readFile(io);
        const int at = stats.indexOf("wchar: ");
        if (at >= 0 && stats.mid(at + 7, stats.indexOf('\n', at) - at - 7).toLongLong() > (1 << 20)) {
            kill(child, SIGKILL);
            waitpid(child, &status, 0);
            killed = true;
            break;
        }
        QThread::usleep(500);
    }
    if (!killed)
        QSKIP("the rewrite ended before it could be interrupted");

    QVERIFY(VyTest::readFile(archive) == original);
    QString error;
    const QMap<QString, Node> back = readWithLibrary(archive, &error);
    QVERIFY2(back.contains(QStringLiteral("keep/two")), qPrintable(error));
    QCOMPARE(back.value(QStringLiteral("keep/one")).content, QByteArray("first member"));
    QVERIFY(!back.contains(QStringLiteral("big")));
}

// Closing walks the whole tree; a deep one must not need a deep stack.
void TestVy7ZipWriter::deepTreeOnSmallStack()
{
    QTemporaryDir dir;
    const QString archive = dir.filePath(QStringLiteral("deep.7z"));
    QStringList parts;
    for (int i = 0; i < 2000; ++i)
        parts << QStringLiteral("d");
    const QString path = parts.join(QLatin1Char('/')) + QStringLiteral("/leaf");
    bool ok = false;
    QString error;
    std::unique_ptr<QThread> thread(QThread::create([&] {
        Vy7Zip zip(archive);
        ok = zip.open(QIODevice::WriteOnly) && zip.writeFile(path, "deep") && zip.close();
        error = zip.errorString();
    }));
    thread->setStackSize(256 * 1024);
    thread->start();
    QVERIFY(thread->wait(60000));
    QVERIFY2(ok, qPrintable(error));
    Vy7Zip zip(archive);
    QVERIFY(zip.open(QIODevice::ReadOnly));
    const VypackEntry *leaf = zip.directory()->entry(path);
    QVERIFY(leaf && leaf->isFile());
    QCOMPARE(static_cast<const VypackFile *>(leaf)->data(), QByteArray("deep"));
}

void TestVy7ZipWriter::damagedArchiveNotRewritten()
{
    if (!VyTest::haveTool(QStringLiteral("7zz")))
        QSKIP("7zz is not installed");
    QTemporaryDir dir;
    const QString archive = dir.filePath(QStringLiteral("d.7z"));
    VyTest::writeFile(dir.filePath(QStringLiteral("in/f")), QByteArray("some text here ").repeated(100));
    const VyTest::RunResult a = VyTest::run(QStringLiteral("7zz"),
        { QStringLiteral("a"), QStringLiteral("-mx=0"), QStringLiteral("-mhc=off"), archive, QStringLiteral("f") },
        dir.filePath(QStringLiteral("in")));
    QVERIFY2(a.exitCode == 0, a.out.constData());
    QByteArray bytes = VyTest::readFile(archive);
    bytes[40] = char(bytes.at(40) ^ 0x55); // inside the stored data
    QVERIFY(VyTest::writeFile(archive, bytes));

    Vy7Zip zip(archive);
    QVERIFY2(zip.open(QIODevice::ReadWrite), qPrintable(zip.errorString()));
    QVERIFY(zip.writeFile(QStringLiteral("new"), "x"));
    QVERIFY(!zip.close());
    QVERIFY2(zip.errorString().contains(QLatin1String("damaged")), qPrintable(zip.errorString()));
    QVERIFY(VyTest::readFile(archive) == bytes);
}

// What the reader refuses is not an archive to update: a read-write open
// fails, and neither the destructor nor a write attempted anyway touches it.
void TestVy7ZipWriter::failedReadWriteOpen_data()
{
    QTest::addColumn<QString>("make"); // shell command making in.7z in a folder holding f.txt
    QTest::addColumn<bool>("onDevice");
    const QString sz = QStringLiteral("7zz a -bd -bso0 ");
    const QList<QPair<const char *, QString>> inputs {
        { "text file", QStringLiteral("printf 'notes of a meeting\\n' > in.7z") },
        { "truncated", sz + QStringLiteral("-mx=0 full.7z f.txt && head -c 2000 full.7z > in.7z") },
        { "encrypted header", sz + QStringLiteral("-psecret -mhe=on in.7z f.txt") },
        { "first volume", sz + QStringLiteral("-mx=0 -v4k vol.7z f.txt && mv vol.7z.001 in.7z") },
        { "zip named 7z", QStringLiteral("zip -q in.7z f.txt") },
        { "random bytes",
            QStringLiteral("head -c 5000 f.txt | sha512sum | head -c 100 > in.7z; "
                           "head -c 3000 /dev/urandom >> in.7z") },
    };
    for (const auto &input : inputs) {
        QTest::newRow(input.first) << input.second << false;
        QTest::newRow(qPrintable(QStringLiteral("%1 on a device").arg(QLatin1String(input.first))))
            << input.second << true;
    }
}

void TestVy7ZipWriter::failedReadWriteOpen()
{
    QFETCH(QString, make);
    QFETCH(bool, onDevice);
    for (const char *tool : { "7zz", "zip" }) {
        if (!VyTest::haveTool(QLatin1String(tool)))
            QSKIP("7zz or zip is not installed");
    }
    QTemporaryDir dir;
    const QString archive = dir.filePath(QStringLiteral("in.7z"));
    QVERIFY(VyTest::writeFile(dir.filePath(QStringLiteral("f.txt")), randomBytes(10000, 3).toHex()));
    const VyTest::RunResult made = VyTest::sh(make, dir.path());
    QVERIFY2(made.exitCode == 0, made.err.constData());
    const QByteArray before = VyTest::readFile(archive);
    QVERIFY(!before.isEmpty());

    for (bool write : { false, true }) {
        QByteArray bytes = before;
        QBuffer buffer(&bytes);
        {
            std::unique_ptr<Vy7Zip> zip(onDevice ? new Vy7Zip(&buffer) : new Vy7Zip(archive));
            QVERIFY(!zip->open(QIODevice::ReadWrite));
            if (write)
                QVERIFY(!zip->writeFile(QStringLiteral("added"), "more"));
        }
        QVERIFY(VyTest::readFile(archive) == before);
        QVERIFY(bytes == before);
    }
}

// Updating a self-extractor keeps its program: the stub before the archive
// is copied as it was, and the result still unpacks itself.
void TestVy7ZipWriter::selfExtractorUpdate()
{
    if (!VyTest::haveTool(QStringLiteral("7z")) || !VyTest::haveTool(QStringLiteral("7zz")))
        QSKIP("7z or 7zz is not installed");
    QTemporaryDir dir;
    const QString archive = dir.filePath(QStringLiteral("in.exe"));
    QVERIFY(VyTest::writeFile(dir.filePath(QStringLiteral("f.txt")), "old member\n"));
    const VyTest::RunResult made
        = VyTest::sh(QStringLiteral("7z a -bd -bso0 -sfx in.exe f.txt && chmod 750 in.exe"), dir.path());
    if (made.exitCode != 0)
        QSKIP("7z cannot make a self-extractor here (no SFX module)");
    const QByteArray before = VyTest::readFile(archive);
    const int stub = before.indexOf(QByteArray("7z\xBC\xAF\x27\x1C", 6), 1000);
    QVERIFY(stub > 0);
    const QFileDevice::Permissions permissions = QFileInfo(archive).permissions();
    QVERIFY(permissions & QFileDevice::ExeOwner);
    {
        Vy7Zip zip(archive);
        QVERIFY2(zip.open(QIODevice::ReadWrite), qPrintable(zip.errorString()));
        QVERIFY(zip.writeFile(QStringLiteral("new.txt"), "new member\n"));
        QVERIFY2(zip.close(), qPrintable(zip.errorString()));
    }
    const QByteArray after = VyTest::readFile(archive);
    QVERIFY(after.left(stub) == before.left(stub));
    QCOMPARE(QFileInfo(archive).permissions(), permissions);
    const VyTest::RunResult t = VyTest::run(QStringLiteral("7zz"), { QStringLiteral("t"), archive });
    QVERIFY2(t.exitCode == 0, t.out.constData());
    const VyTest::RunResult x = VyTest::sh(QStringLiteral("./in.exe -y -oout"), dir.path());
    QVERIFY2(x.exitCode == 0, x.out.constData());
    QCOMPARE(VyTest::readFile(dir.filePath(QStringLiteral("out/f.txt"))), QByteArray("old member\n"));
    QCOMPARE(VyTest::readFile(dir.filePath(QStringLiteral("out/new.txt"))), QByteArray("new member\n"));
}

// Names no member can have fail their own call; what was written before and
// after them is kept, and a file written again under its name replaces the
// first, as the later record wins when any tool reads the archive.
// An update that adds nothing leaves 7-Zip's own archive byte for byte.
void TestVy7ZipWriter::unchangedUpdateKeepsBytes()
{
    if (!VyTest::haveTool(QStringLiteral("7zz")))
        QSKIP("7zz is not installed");
    QTemporaryDir dir;
    const QString archive = dir.filePath(QStringLiteral("u.7z"));
    VyTest::writeFile(dir.filePath(QStringLiteral("in/f")), QByteArray("some text here ").repeated(100));
    const VyTest::RunResult a = VyTest::run(QStringLiteral("7zz"),
        { QStringLiteral("a"), archive, QStringLiteral("f") }, dir.filePath(QStringLiteral("in")));
    QVERIFY2(a.exitCode == 0, a.out.constData());
    const QByteArray before = VyTest::readFile(archive);
    for (bool onDevice : { false, true }) {
        QFile file(archive);
        QVERIFY(!onDevice || file.open(QIODevice::ReadWrite));
        std::unique_ptr<Vy7Zip> zip(onDevice ? new Vy7Zip(&file) : new Vy7Zip(archive));
        QVERIFY2(zip->open(QIODevice::ReadWrite), qPrintable(zip->errorString()));
        QCOMPARE(zip->directory()->file(QStringLiteral("f"))->size(), qint64(1500));
        QVERIFY(zip->close());
        QVERIFY(VyTest::readFile(archive) == before);
    }
}

void TestVy7ZipWriter::refusedCallsKeepSession_data()
{
    QTest::addColumn<int>("openMode");
    QTest::newRow("write-only") << int(QIODevice::WriteOnly);
    QTest::newRow("read-write") << int(QIODevice::ReadWrite);
}

void TestVy7ZipWriter::refusedCallsKeepSession()
{
    QFETCH(int, openMode);
    if (!VyTest::haveTool(QStringLiteral("7zz")))
        QSKIP("7zz is not installed");
    QTemporaryDir dir;
    const QString archive = dir.filePath(QStringLiteral("s.7z"));
    if (openMode == QIODevice::ReadWrite) {
        Vy7Zip zip(archive);
        QVERIFY(zip.open(QIODevice::WriteOnly) && zip.writeFile(QStringLiteral("old"), "kept") && zip.close());
    }
    const QString zero = QStringLiteral("x") + QChar(0) + QStringLiteral("y");
    {
        Vy7Zip zip(archive);
        QVERIFY(zip.open(QIODevice::OpenMode(openMode)));
        QVERIFY(zip.writeFile(QStringLiteral("a"), "first"));
        QVERIFY(!zip.writeFile(QString(), "empty name"));
        QVERIFY(!zip.writeFile(zero, "zero"));
        QVERIFY(!zip.writeDir(zero));
        QVERIFY(!zip.writeSymLink(zero, QStringLiteral("a")));
        QVERIFY(!zip.writeFile(QStringLiteral("d/") + zero, "zero"));
        QVERIFY(zip.writeFile(QStringLiteral("b"), "second"));
        QVERIFY(zip.writeFile(QStringLiteral("a"), "again"));
        QVERIFY(zip.writeSymLink(QStringLiteral("b"), QStringLiteral("a")));
        QVERIFY2(zip.close(), qPrintable(zip.errorString()));
    }
    QString log;
    QMap<QString, Node> want;
    want.insert(QStringLiteral("a"), Node { 'f', 0644, "again" });
    want.insert(QStringLiteral("b"), Node { 'l', 0, "a" });
    if (openMode == QIODevice::ReadWrite)
        want.insert(QStringLiteral("old"), Node { 'f', 0644, "kept" });
    const QMap<QString, Node> got = extractWith7zz(archive, dir.filePath(QStringLiteral("out")), &log);
    QVERIFY2(got == masked(want), qPrintable(log + describe(got)));
}

void TestVy7ZipWriter::refusals_data()
{
    QTest::addColumn<int>("openMode"); // 0: not open
    QTest::addColumn<QString>("operation");
    QTest::addColumn<QString>("message");
    const QString notOpen = QStringLiteral("Application error: 7-Zip file must be open before being written into");
    const QString readOnly = QStringLiteral("Application error: attempted to write into non-writable 7-Zip file");
    QTest::newRow("file, not open") << 0 << "file" << notOpen;
    QTest::newRow("link, not open") << 0 << "link" << notOpen;
    QTest::newRow("dir, not open") << 0 << "dir" << notOpen;
    QTest::newRow("file, read-only") << int(QIODevice::ReadOnly) << "file" << readOnly;
    QTest::newRow("link, read-only") << int(QIODevice::ReadOnly) << "link" << readOnly;
    QTest::newRow("dir, read-only") << int(QIODevice::ReadOnly) << "dir" << readOnly;
    QTest::newRow("data without a file") << int(QIODevice::WriteOnly) << "data"
                                         << "Application error: no file is being written";
    // A file and a directory of one name cannot both be kept.
    QTest::newRow("a file over a directory") << int(QIODevice::WriteOnly) << "file over dir"
                                             << "Cannot add d: a directory of that name is in the archive";
    QTest::newRow("a link over a directory") << int(QIODevice::WriteOnly) << "link over dir"
                                             << "Cannot add d: a directory of that name is in the archive";
    QTest::newRow("a directory over a file") << int(QIODevice::WriteOnly) << "dir over file"
                                             << "Cannot add a: a file of that name is in the archive";
    QTest::newRow("a directory over a file, read-write") << int(QIODevice::ReadWrite) << "dir over file"
                                                         << "Cannot add a: a file of that name is in the archive";
    QTest::newRow("a path through a file") << int(QIODevice::WriteOnly) << "through file"
                                           << "Cannot add a/b: a part of its path is a file in the archive";
    // Names are stored zero-terminated.
    QTest::newRow("a name with a zero") << int(QIODevice::WriteOnly) << "zero"
                                        << QStringLiteral("Invalid name x") + QChar(0) + QStringLiteral("y");
    QTest::newRow("a size that does not fit") << int(QIODevice::WriteOnly) << "huge"
                                              << "Too much data: at most 2147479552 bytes of new files fit into one "
                                                 "writing session";
}

void TestVy7ZipWriter::refusals()
{
    QFETCH(int, openMode);
    QFETCH(QString, operation);
    QFETCH(QString, message);
    QTemporaryDir dir;
    const QString archive = dir.filePath(QStringLiteral("r.7z"));
    {
        Vy7Zip zip(archive);
        QVERIFY(zip.open(QIODevice::WriteOnly));
        QVERIFY(zip.writeFile(QStringLiteral("a"), "one"));
        QVERIFY(zip.close());
    }
    const QByteArray before = VyTest::readFile(archive);

    // Reaches the format's own checks, which the base class leaves to it.
    class Probe : public Vy7Zip
    {
    public:
        using Vy7Zip::doPrepareWriting;
        using Vy7Zip::doWriteDir;
        using Vy7Zip::doWriteSymLink;
        using Vy7Zip::Vy7Zip;
    };
    Probe zip(archive);
    if (openMode)
        QVERIFY(zip.open(QIODevice::OpenMode(openMode)));
    // A new archive that already holds a finished file.
    if (openMode == QIODevice::WriteOnly)
        QVERIFY(zip.writeFile(QStringLiteral("a"), "one"));
    bool ok = true;
    const QDateTime now = QDateTime::currentDateTime();
    if (operation == QLatin1String("file"))
        ok = zip.doPrepareWriting(QStringLiteral("b"), QString(), QString(), 1, 0100644, now, now, now);
    else if (operation == QLatin1String("link"))
        ok = zip.doWriteSymLink(QStringLiteral("b"), QStringLiteral("a"), QString(), QString(), 0120777, now, now, now);
    else if (operation == QLatin1String("dir"))
        ok = zip.doWriteDir(QStringLiteral("b"), QString(), QString(), 040755, now, now, now);
    else if (operation == QLatin1String("data"))
        ok = zip.writeData("x", 1);
    else if (operation == QLatin1String("zero"))
        ok = zip.writeFile(QStringLiteral("x") + QChar(0) + QStringLiteral("y"), "z");
    else if (operation == QLatin1String("huge"))
        ok = zip.prepareWriting(QStringLiteral("huge"), QString(), QString(), qint64(3) << 30);
    else if (operation == QLatin1String("file over dir"))
        ok = zip.writeDir(QStringLiteral("d")) && zip.writeFile(QStringLiteral("d"), "two");
    else if (operation == QLatin1String("link over dir"))
        ok = zip.writeDir(QStringLiteral("d")) && zip.writeSymLink(QStringLiteral("d"), QStringLiteral("a"));
    else if (operation == QLatin1String("dir over file"))
        ok = zip.writeDir(QStringLiteral("a"));
    else if (operation == QLatin1String("through file"))
        ok = zip.writeFile(QStringLiteral("a/b"), "two");
    QVERIFY(!ok);
    QCOMPARE(zip.errorString(), message);
    // What is refused before it is taken fails that call alone: the session
    // goes on and writes what it had. Otherwise the archive stays as it was.
    if (!(openMode & QIODevice::WriteOnly)) {
        zip.close();
        QVERIFY(VyTest::readFile(archive) == before);
        return;
    }
    QVERIFY2(zip.close(), qPrintable(zip.errorString()));
    QString error;
    const QMap<QString, Node> back = readWithLibrary(archive, &error);
    QStringList names = back.keys();
    names.removeOne(QStringLiteral("d"));
    QCOMPARE(names, QStringList { QStringLiteral("a") });
    QCOMPARE(back.value(QStringLiteral("a")).content, QByteArray("one"));
}

QTEST_GUILESS_MAIN(TestVy7ZipWriter)
#include "tst_vy7zipwriter.moc"
