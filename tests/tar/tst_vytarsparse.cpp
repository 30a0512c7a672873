// Sparse members of tar archives: the forms GNU tar writes, the members
// that follow them, and maps that cannot be right.

#include "vytar.h"
#include "vytartestutil.h"
#include "vytestutil.h"

#include <QBuffer>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTest>

#include <memory>
#include <sys/stat.h>

using namespace VyTest;

namespace {

// GNU tar's sparse forms: the old GNU header map and the three pax versions.
const struct
{
    const char *name;
    const char *options;
} sparseKinds[] = {
    { "gnu", "--format=gnu --sparse" },
    { "pax 0.0", "--format=pax --sparse --sparse-version=0.0" },
    { "pax 0.1", "--format=pax --sparse --sparse-version=0.1" },
    { "pax 1.0", "--format=pax --sparse --sparse-version=1.0" },
};

// One pax record: "<length> <key>=<value>\n", the length counting itself.
QByteArray paxRecord(const QByteArray &key, const QByteArray &value)
{
    const QByteArray body = ' ' + key + '=' + value + '\n';
    int length = body.size() + 1;
    while (QByteArray::number(length).size() + body.size() != length)
        ++length;
    return QByteArray::number(length) + body;
}

// What extraction and both ways of reading make of @p f.
QString readsAs(const VypackFile *f, const QByteArray &expected)
{
    if (f->size() != expected.size())
        return QStringLiteral("size %1, not %2").arg(f->size()).arg(expected.size());
    if (f->data() != expected)
        return QStringLiteral("data()");
    std::unique_ptr<QIODevice> dev(f->createDevice());
    if (!dev || dev->readAll() != expected)
        return QStringLiteral("createDevice()");
    // Reads that start inside a fragment and inside a hole.
    for (const qint64 at : { qint64(expected.size() / 3), qint64(4096 * 25 + 1), qint64(4096 * 25 - 1) }) {
        if (at >= expected.size())
            continue;
        if (!dev->seek(at) || dev->readAll() != expected.mid(int(at)))
            return QStringLiteral("read from %1").arg(at);
    }
    return QString();
}

} // namespace

class TestVyTarSparse : public QObject
{
    Q_OBJECT

    QTemporaryDir m_tmp;
    QString m_src; // the files packed

    QString tmp(const QString &rel) const { return m_tmp.path() + QLatin1Char('/') + rel; }
    // Packs @p files from the source folder with GNU tar and @p options.
    bool pack(const QString &archive, const QString &options, const QString &files);

private Q_SLOTS:
    void initTestCase();
    void followingMembers_data();
    void followingMembers();
    void manyFragments_data();
    void manyFragments();
    void badMaps_data();
    void badMaps();
    void deviceOutlivesArchive_data();
    void deviceOutlivesArchive();
};

void TestVyTarSparse::initTestCase()
{
    QVERIFY(m_tmp.isValid());
    if (!haveTool(QStringLiteral("tar")))
        QSKIP("GNU tar is needed");
    m_src = tmp(QStringLiteral("src"));
    QVERIFY(QDir().mkpath(m_src));
    // Holes made by seeking. The data starts on a 4 KiB boundary (what the
    // file system reports as data, and so where GNU tar's fragments start)
    // with a byte that is not zero, so that a hole one byte too long shows.
    // multi.bin has 30 fragments: the old GNU form needs two extension blocks.
    const RunResult r = sh(QStringLiteral(R"(set -e
        seq 1 3000 | head -c 6000 | dd of=sparse.bin bs=4096 seek=25 conv=notrunc status=none
        seq 5000 9000 | head -c 3000 | dd of=sparse.bin bs=4096 seek=75 conv=notrunc status=none
        truncate -s 500000 sparse.bin
        for i in $(seq 0 29); do
          seq $((i * 100 + 1)) 9999 | head -c 1500 | dd of=multi.bin bs=4096 seek=$((i * 3 + 1)) conv=notrunc status=none
        done
        truncate -s 400000 multi.bin
        printf 'regular file\n' > regular.txt
        mkdir dir; printf inner > dir/inner.txt
        ln -s regular.txt link
        ln sparse.bin hard
        )"),
        m_src);
    QVERIFY2(r.exitCode == 0, r.err.constData());
}

bool TestVyTarSparse::pack(const QString &archive, const QString &options, const QString &files)
{
    const RunResult r = sh(QStringLiteral("tar %1 -cf '%2' %3").arg(options, archive, files), m_src);
    if (r.exitCode != 0)
        qWarning() << r.err;
    return r.exitCode == 0;
}

void TestVyTarSparse::followingMembers_data()
{
    QTest::addColumn<QString>("options");
    QTest::addColumn<QString>("follower"); // packed right after sparse.bin
    for (const auto &kind : sparseKinds) {
        for (const char *follower : { "regular.txt", "dir", "link", "hard" })
            QTest::addRow("%s, then %s", kind.name, follower) << QString::fromLatin1(kind.options) << follower;
    }
    QTest::newRow("pax 1.0, gzip, then regular.txt") << "--format=pax --sparse --sparse-version=1.0 -z"
                                                     << "regular.txt";
}

void TestVyTarSparse::followingMembers()
{
    // The sparse member reads as its whole file (zeros in the holes), and
    // the member after it as itself, not as the sparse one once more.
    QFETCH(QString, options);
    QFETCH(QString, follower);
    const QString file = tmp(QStringLiteral("follow-%1.tar").arg(qHash(options + follower)));
    QVERIFY(pack(file, options, QStringLiteral("sparse.bin ") + follower));
    VyTar tar(file);
    QVERIFY2(tar.open(QIODevice::ReadOnly), qPrintable(tar.errorString()));
    const QByteArray original = readFile(m_src + QStringLiteral("/sparse.bin"));
    const QString problem = readsAs(tar.directory()->file(QStringLiteral("sparse.bin")), original);
    QVERIFY2(problem.isEmpty(), qPrintable(problem));

    const VypackEntry *e = tar.directory()->entry(follower);
    QVERIFY(e);
    const QString dest = tmp(QStringLiteral("follow-out-%1").arg(qHash(options + follower)));
    QVERIFY(tar.directory()->copyTo(dest));
    QVERIFY(readFile(dest + QStringLiteral("/sparse.bin")) == original);
    if (follower == QLatin1String("dir")) {
        QVERIFY(e->isDirectory());
        const VypackFile *inner = tar.directory()->file(QStringLiteral("dir/inner.txt"));
        QVERIFY(inner);
        QCOMPARE(inner->data(), QByteArray("inner"));
        QCOMPARE(readFile(dest + QStringLiteral("/dir/inner.txt")), QByteArray("inner"));
        return;
    }
    QVERIFY(e->isFile());
    const auto *f = static_cast<const VypackFile *>(e);
    if (follower == QLatin1String("regular.txt")) {
        QVERIFY(f->symLinkTarget().isEmpty());
        const QString same = readsAs(f, "regular file\n");
        QVERIFY2(same.isEmpty(), qPrintable(same));
        QCOMPARE(readFile(dest + QStringLiteral("/regular.txt")), QByteArray("regular file\n"));
    } else if (follower == QLatin1String("link")) {
        QCOMPARE(f->symLinkTarget(), QStringLiteral("regular.txt"));
        QCOMPARE(f->size(), qint64(0));
        QCOMPARE(QFileInfo(dest + QStringLiteral("/link")).symLinkTarget(), dest + QStringLiteral("/regular.txt"));
    } else {
        // A hard link to the sparse file: no data of its own.
        QCOMPARE(f->symLinkTarget(), QStringLiteral("sparse.bin"));
        QCOMPARE(f->size(), qint64(0));
        struct stat a, b;
        QCOMPARE(::stat(QFile::encodeName(dest + QStringLiteral("/sparse.bin")).constData(), &a), 0);
        QCOMPARE(::stat(QFile::encodeName(dest + QStringLiteral("/hard")).constData(), &b), 0);
        QCOMPARE(a.st_ino, b.st_ino);
    }
}

void TestVyTarSparse::manyFragments_data()
{
    QTest::addColumn<QString>("options");
    for (const auto &kind : sparseKinds)
        QTest::newRow(kind.name) << QString::fromLatin1(kind.options);
}

void TestVyTarSparse::manyFragments()
{
    // Thirty fragments: the old GNU map goes on in two extension blocks.
    QFETCH(QString, options);
    const QString file = tmp(QStringLiteral("many-%1.tar").arg(qHash(options)));
    QVERIFY(pack(file, options, QStringLiteral("multi.bin regular.txt")));
    if (options.contains(QLatin1String("gnu"))) {
        // Spelled out: the header's "extended" flag at 482, each extension block's at 504.
        const QByteArray raw = readFile(file);
        QCOMPARE(raw.at(156), 'S');
        QVERIFY(raw.at(482) != 0);
        QVERIFY(raw.at(512 + 504) != 0);
        QCOMPARE(raw.at(1024 + 504), '\0');
    }
    VyTar tar(file);
    QVERIFY2(tar.open(QIODevice::ReadOnly), qPrintable(tar.errorString()));
    const QString problem
        = readsAs(tar.directory()->file(QStringLiteral("multi.bin")), readFile(m_src + QStringLiteral("/multi.bin")));
    QVERIFY2(problem.isEmpty(), qPrintable(problem));
    const VypackFile *after = tar.directory()->file(QStringLiteral("regular.txt"));
    QVERIFY(after);
    QCOMPARE(after->data(), QByteArray("regular file\n"));
}

void TestVyTarSparse::badMaps_data()
{
    QTest::addColumn<QByteArray>("map"); // GNU.sparse.map of a 1024-byte file storing 1024 bytes
    QTest::addColumn<bool>("opens");
    QTest::newRow("two fragments") << QByteArray("0,512,512,512") << true;
    QTest::newRow("overlapping") << QByteArray("0,512,256,512") << false;
    QTest::newRow("out of order") << QByteArray("512,512,0,512") << false;
    QTest::newRow("past the real size") << QByteArray("0,512,768,512") << false;
    QTest::newRow("less than stored") << QByteArray("0,512") << false;
    QTest::newRow("more than stored") << QByteArray("0,512,512,513") << false;
}

void TestVyTarSparse::badMaps()
{
    // A pax 0.1 member whose map cannot describe the data it stores.
    QFETCH(QByteArray, map);
    QFETCH(bool, opens);
    const QByteArray records = paxRecord("GNU.sparse.major", "0") + paxRecord("GNU.sparse.minor", "1")
        + paxRecord("GNU.sparse.name", "f") + paxRecord("GNU.sparse.size", "1024")
        + paxRecord("GNU.sparse.numblocks", QByteArray::number(map.count(',') / 2 + 1))
        + paxRecord("GNU.sparse.map", map);
    const QByteArray data = QByteArray(512, 'a') + QByteArray(512, 'b');
    QByteArray archive = member("./PaxHeaders/f", records, 'x') + member("./GNUSparseFile.0/f", data)
        + member("after", "after") + QByteArray(1024, '\0');
    QBuffer buf(&archive);
    VyTar tar(&buf);
    if (!opens)
        QTest::ignoreMessage(QtWarningMsg, QRegularExpression("Invalid sparse map"));
    QCOMPARE(tar.open(QIODevice::ReadOnly), opens);
    if (!opens) {
        QCOMPARE(tar.errorString(), QStringLiteral("Could not read tar header"));
        return;
    }
    QCOMPARE(tar.directory()->file(QStringLiteral("f"))->data(), data);
    QCOMPARE(tar.directory()->file(QStringLiteral("after"))->data(), QByteArray("after"));
}

void TestVyTarSparse::deviceOutlivesArchive_data()
{
    QTest::addColumn<QString>("options");
    QTest::addColumn<bool>("destroyed"); // the archive object too, not only closed
    QTest::newRow("plain, closed") << "--format=gnu --sparse" << false;
    QTest::newRow("plain, destroyed") << "--format=gnu --sparse" << true;
    QTest::newRow("gzip, closed") << "--format=gnu --sparse -z" << false;
    QTest::newRow("gzip, destroyed") << "--format=gnu --sparse -z" << true;
}

void TestVyTarSparse::deviceOutlivesArchive()
{
    // A sparse member's device read after its archive is closed fails its
    // reads: the archive's device is gone (or closed) by then.
    QFETCH(QString, options);
    QFETCH(bool, destroyed);
    const QString file = tmp(QStringLiteral("outlive-%1.tar").arg(qHash(options)));
    QVERIFY(pack(file, options, QStringLiteral("sparse.bin")));
    auto tar = std::make_unique<VyTar>(file);
    QVERIFY(tar->open(QIODevice::ReadOnly));
    std::unique_ptr<QIODevice> dev(tar->directory()->file(QStringLiteral("sparse.bin"))->createDevice());
    QVERIFY(dev);
    QVERIFY(dev->seek(4096 * 25));
    QCOMPARE(dev->read(4), QByteArray("1\n2\n"));
    QVERIFY(tar->close());
    if (destroyed)
        tar.reset();
    char buf[4096];
    QVERIFY(dev->seek(4096 * 25));
    QCOMPARE(dev->read(buf, sizeof buf), qint64(-1));
}

QTEST_GUILESS_MAIN(TestVyTarSparse)

#include "tst_vytarsparse.moc"
