/*
 * Writes 20,000 numbers through VyCompressionDevice to a .gz path, then reads that path back
 * twice, with the gzip tool and with a second device, and compares both results with the input.
 */
#include "vycompressiondevice.h"
#include "vytestutil.h"

#include <QBuffer>
#include <QTemporaryDir>
#include <QtTest>

using namespace VyTest;

class TestCompressionDevice : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void gzipRoundTrip();
};

void TestCompressionDevice::gzipRoundTrip()
{
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("a.gz"));
    QByteArray text;
    // The largest product, 19999 * 7919 = 158,372,081, fits an int; the numbers start 0, 919, 838.
    for (int i = 0; i < 20000; ++i)
        text += QByteArray::number(i * 7919 % 1000) + ' ';
    {
        VyCompressionDevice dev(path);
        QVERIFY(dev.open(QIODevice::WriteOnly));
        QCOMPARE(dev.write(text), qint64(text.size()));
        dev.close();
        QCOMPARE(dev.error(), QFileDevice::NoError);
    }
    QCOMPARE(run(QStringLiteral("gzip"), {QStringLiteral("-t"), path}).exitCode, 0);
    QCOMPARE(run(QStringLiteral("gzip"), {QStringLiteral("-dc"), path}).out, text);
    VyCompressionDevice dev(path);
    QVERIFY(dev.open(QIODevice::ReadOnly));
    QCOMPARE(dev.readAll(), text);
    QVERIFY(dev.atEnd());
}

QTEST_GUILESS_MAIN(TestCompressionDevice)
#include "tst_vycompressiondevice.moc"
