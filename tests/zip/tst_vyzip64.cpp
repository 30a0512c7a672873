// ZIP64 as the library writes it: a member past 4 GiB, more than 65,535
// members, offsets past 4 GiB; each checked with Info-ZIP, 7-Zip and
// Python's zipfile. Generated data and sparse files keep them to seconds
// and a few megabytes of disk.

#include "vyziptestutil.h"

#include <QFile>
#include <QStorageInfo>
#include <QTemporaryDir>
#include <QTest>

#include <memory>
#include <sys/stat.h>

using namespace VyTest;

namespace {

constexpr qint64 HugeSize = qint64(5) << 30;
constexpr int ManyMembers = 70000;
// A hole this large stands in front of the archive of far offsets.
constexpr qint64 HoleSize = qint64(4608) << 20;

// The ZIP64 end record and its locator stand in the archive's last bytes.
bool hasZip64End(const QString &file)
{
    QFile f(file);
    if (!f.open(QIODevice::ReadOnly) || !f.seek(qMax<qint64>(0, f.size() - 200)))
        return false;
    const QByteArray tail = f.readAll();
    return tail.contains(QByteArray("PK\x06\x06", 4)) && tail.contains(QByteArray("PK\x06\x07", 4));
}

} // namespace

class TestVyZip64 : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();

    void hugeMember();
    void manyMembers();
    void farOffsets();

private:
    QString tmp(const QString &name) const { return m_tmp.path() + QLatin1Char('/') + name; }

    QTemporaryDir m_tmp;
};

void TestVyZip64::initTestCase()
{
    QVERIFY(m_tmp.isValid());
}

// 5 GiB of zeros, announced up front and streamed: zstd keeps the archive
// (and the time) small; the records are those of any method.
void TestVyZip64::hugeMember()
{
    const QString file = tmp(QStringLiteral("huge.zip"));
    {
        VyZip zip(file);
        zip.setCompression(VyZip::ZstdCompression);
        QVERIFY(zip.open(QIODevice::WriteOnly));
        QVERIFY(zip.writeFile(QStringLiteral("before.txt"), "before\n"));
        QVERIFY(zip.prepareWriting(QStringLiteral("zeros.bin"), QString(), QString(), HugeSize));
        const QByteArray zeros(1 << 20, '\0');
        for (qint64 done = 0; done < HugeSize; done += zeros.size())
            QVERIFY(zip.writeData(zeros.constData(), zeros.size()));
        QVERIFY(zip.finishWriting(HugeSize));
        QVERIFY(zip.writeFile(QStringLiteral("after.txt"), "after\n"));
        QVERIFY2(zip.close(), qPrintable(zip.errorString()));
    }
    QVERIFY(QFileInfo(file).size() < (8 << 20));

    {
        VyZip zip(file);
        QVERIFY2(zip.open(QIODevice::ReadOnly), qPrintable(zip.errorString()));
        const auto *zeros = static_cast<const VyZipFileEntry *>(zip.directory()->file("zeros.bin"));
        QVERIFY(zeros);
        QCOMPARE(zeros->size(), HugeSize);
        // The local header marks its 32-bit sizes and holds the real ones in its ZIP64 field.
        const QByteArray head = readFile(file).mid(int(zeros->headerStart()), 30 + 9 + 20);
        QCOMPARE(VyByteReader(head.constData() + 18, 4).u32le(), 0xffffffffu);
        QCOMPARE(VyByteReader(head.constData() + 39, 2).u16le(), quint16(1));
        QCOMPARE(qint64(VyByteReader(head.constData() + 43, 8).u64le()), HugeSize);
        // Read whole: the device checks the size and the CRC at the end.
        std::unique_ptr<QIODevice> dev(zeros->createDevice());
        QVERIFY(dev);
        QByteArray chunk(1 << 20, 'x');
        qint64 total = 0;
        qint64 n;
        while ((n = dev->read(chunk.data(), chunk.size())) > 0)
            total += n;
        QCOMPARE(n, qint64(0));
        QCOMPARE(total, HugeSize);
        QCOMPARE(zip.directory()->file(QStringLiteral("after.txt"))->data(), QByteArray("after\n"));
    }

    // Python and Info-ZIP list it (neither reads zstd); 7-Zip tests every byte.
    if (haveTool(QStringLiteral("python3"))) {
        const RunResult r = run(QStringLiteral("python3"),
            { QStringLiteral("-c"),
                QStringLiteral(
                    "import sys, zipfile; print(zipfile.ZipFile(sys.argv[1]).getinfo('zeros.bin').file_size)"),
                file });
        QCOMPARE(r.out.trimmed(), QByteArray::number(HugeSize));
    }
    if (haveTool(QStringLiteral("zipinfo"))) {
        const RunResult r = run(QStringLiteral("zipinfo"), { QStringLiteral("-l"), file });
        QVERIFY2(r.exitCode == 0 && r.out.contains(QByteArray::number(HugeSize)), r.out.constData());
    }
    if (haveTool(QStringLiteral("7zz"))) {
        const RunResult r = run(QStringLiteral("7zz"), { QStringLiteral("t"), file });
        QVERIFY2(r.exitCode == 0 && r.out.contains("Everything is Ok"), (r.out + r.err).constData());
    }
}

// More than 65,535 members need the ZIP64 end record; an update keeps it.
void TestVyZip64::manyMembers()
{
    const QString file = tmp(QStringLiteral("many.zip"));
    {
        VyZip zip(file);
        QVERIFY(zip.open(QIODevice::WriteOnly));
        for (int i = 0; i < ManyMembers; ++i)
            QVERIFY(zip.writeFile(QStringLiteral("d%1/f%2").arg(i / 1000).arg(i), QByteArray()));
        QVERIFY2(zip.close(), qPrintable(zip.errorString()));
    }
    QVERIFY(hasZip64End(file));
    {
        VyZip zip(file);
        QVERIFY(zip.open(QIODevice::ReadWrite));
        QVERIFY(zip.writeFile(QStringLiteral("added.txt"), "added\n"));
        QVERIFY2(zip.close(), qPrintable(zip.errorString()));
    }
    VyZip zip(file);
    QVERIFY2(zip.open(QIODevice::ReadOnly), qPrintable(zip.errorString()));
    int files = 0;
    for (const VypackEntry *e : entriesOf(zip))
        files += e->isFile() ? 1 : 0;
    QCOMPARE(files, ManyMembers + 1);
    QCOMPARE(zip.directory()->file(QStringLiteral("added.txt"))->data(), QByteArray("added\n"));

    const QStringList checks { QStringLiteral("unzip -tq '%1'"), QStringLiteral("7zz t '%1'"),
        QStringLiteral("python3 -m zipfile -t '%1'") };
    for (const QString &check : checks) {
        if (!haveTool(check.section(QLatin1Char(' '), 0, 0)))
            continue;
        const RunResult r = sh(check.arg(file));
        QVERIFY2(r.exitCode == 0, qPrintable(check + QLatin1Char(' ') + r.out.right(400) + r.err.right(400)));
    }
    const RunResult count = sh(QStringLiteral("unzip -Z1 '%1' | wc -l").arg(file));
    QCOMPARE(count.out.trimmed().toInt(), ManyMembers + 1);
}

// An archive whose members lie past 4 GiB of a sparse file (Python writes
// the offsets from the file's start), updated in place: the new member's
// offset and the new directory need ZIP64 fields.
void TestVyZip64::farOffsets()
{
    if (QStorageInfo(m_tmp.path()).bytesAvailable() < (qint64(1) << 30))
        QSKIP("less than 1 GiB free");
    if (!haveTool(QStringLiteral("python3")))
        QSKIP("python3 missing");
    const QString file = tmp(QStringLiteral("far.zip"));
    const RunResult made = run(QStringLiteral("python3"),
        { QStringLiteral("-c"), QStringLiteral(R"(
import sys, zipfile
f = open(sys.argv[1], 'wb')
f.truncate(int(sys.argv[2]))
f.seek(int(sys.argv[2]))
with zipfile.ZipFile(f, 'w', zipfile.ZIP_DEFLATED) as z:
    z.writestr('a.txt', 'first\n')
    z.writestr('b.txt', 'second\n' * 100)
)"),
            file, QString::number(HoleSize) });
    QVERIFY2(made.exitCode == 0, made.err.constData());
    struct stat st;
    QCOMPARE(stat(QFile::encodeName(file).constData(), &st), 0);
    if (qint64(st.st_blocks) * 512 > (qint64(64) << 20))
        QSKIP("the file system has no sparse files");

    {
        QFile device(file);
        QVERIFY(device.open(QIODevice::ReadWrite));
        VyZip zip(&device);
        QVERIFY2(zip.open(QIODevice::ReadWrite), qPrintable(zip.errorString()));
        QCOMPARE(zip.directory()->file(QStringLiteral("b.txt"))->data(), QByteArray("second\n").repeated(100));
        QVERIFY(zip.writeFile(QStringLiteral("c.txt"), "third\n"));
        // Its new copy past 4 GiB: a ZIP64 field made anew for the offset.
        QVERIFY2(zip.rename(QStringLiteral("a.txt"), QStringLiteral("moved/a.txt")), qPrintable(zip.errorString()));
        QVERIFY2(zip.close(), qPrintable(zip.errorString()));
    }
    QVERIFY(hasZip64End(file));
    VyZip zip(file);
    QVERIFY2(zip.open(QIODevice::ReadOnly), qPrintable(zip.errorString()));
    const auto *c = static_cast<const VyZipFileEntry *>(zip.directory()->file("c.txt"));
    QVERIFY(c && c->headerStart() > HoleSize);
    QCOMPARE(c->data(), QByteArray("third\n"));
    QCOMPARE(zip.directory()->file(QStringLiteral("moved/a.txt"))->data(), QByteArray("first\n"));
    QVERIFY(!zip.directory()->entry(QStringLiteral("a.txt")));

    // 7-Zip finds no archive behind 4.5 GiB of something else; these two do.
    RunResult r = run(
        QStringLiteral("python3"), { QStringLiteral("-m"), QStringLiteral("zipfile"), QStringLiteral("-t"), file });
    QVERIFY2(r.exitCode == 0 && r.err.isEmpty(), r.err.constData());
    if (haveTool(QStringLiteral("unzip"))) {
        r = run(QStringLiteral("unzip"), { QStringLiteral("-tq"), file });
        QVERIFY2(r.exitCode == 0, r.out.constData());
    }
}

QTEST_GUILESS_MAIN(TestVyZip64)
#include "tst_vyzip64.moc"
