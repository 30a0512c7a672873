// The table between MIME types and compression types, as the compression
// device and tar each read it.

#include "streams/vymimecompression_p.h"

#include <QMimeDatabase>
#include <QTest>

Q_DECLARE_METATYPE(VyCompressionDevice::CompressionType)

class TestVyMimeCompression : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void bothReadings_data();
    void bothReadings();
};

void TestVyMimeCompression::bothReadings_data()
{
    QTest::addColumn<QString>("mime");
    QTest::addColumn<VyCompressionDevice::CompressionType>("deviceType");
    QTest::addColumn<QString>("tarMime"); // what tar stores when the database detects @c mime

    using T = VyCompressionDevice;
    const QString gz = QStringLiteral("application/x-gzip");
    const QString bz = QStringLiteral("application/x-bzip");
    const QString lz = QStringLiteral("application/x-lzma");
    const QString xz = QStringLiteral("application/x-xz");
    const QString zst = QStringLiteral("application/zstd");
    QTest::newRow("gzip") << QStringLiteral("application/gzip") << T::GZip << gz;
    QTest::newRow("tar.gz") << QStringLiteral("application/x-compressed-tar") << T::GZip << gz;
    QTest::newRow("svgz") << QStringLiteral("image/svg+xml-compressed") << T::GZip << gz;
    QTest::newRow("bzip2") << QStringLiteral("application/x-bzip2") << T::BZip2 << bz;
    QTest::newRow("tar.bz2") << QStringLiteral("application/x-bzip-compressed-tar") << T::BZip2 << bz;
    QTest::newRow("lzma") << lz << T::Xz << lz;
    QTest::newRow("tar.lzma") << QStringLiteral("application/x-lzma-compressed-tar") << T::Xz << lz;
    QTest::newRow("xz") << xz << T::Xz << xz;
    QTest::newRow("tar.xz") << QStringLiteral("application/x-xz-compressed-tar") << T::Xz << xz;
    QTest::newRow("zstd") << zst << T::Zstd << zst;
    // The one place the two readings differ: the device does not follow
    // inheritance to zstd, tar does.
    QTest::newRow("tar.zst") << QStringLiteral("application/x-zstd-compressed-tar") << T::None << zst;
    QTest::newRow("tar") << QStringLiteral("application/x-tar") << T::None << QString();
    QTest::newRow("text") << QStringLiteral("text/plain") << T::None << QString();
}

void TestVyMimeCompression::bothReadings()
{
    QFETCH(QString, mime);
    QFETCH(VyCompressionDevice::CompressionType, deviceType);
    QFETCH(QString, tarMime);
    const QMimeType type = QMimeDatabase().mimeTypeForName(mime);
    QVERIFY2(type.isValid(), qPrintable(mime));
    QCOMPARE(VyCompressionDevice::compressionTypeForMimeType(mime), deviceType);
    QCOMPARE(vyTarMimeForDetected(type), tarMime);
    // What tar stores always names the codec it reads with.
    if (!tarMime.isEmpty())
        QVERIFY(VyCompressionDevice::compressionTypeForMimeType(tarMime) != VyCompressionDevice::None);
}

QTEST_GUILESS_MAIN(TestVyMimeCompression)
#include "tst_vymimecompression.moc"
