// Vypack::forFile and forDevice: every format the library reads, made by the
// real tools, chosen by content; new archives chosen by name and accepted by
// the real tools; the reasons of the refusals; and the compression device's
// content probe.
#include "vy7zip.h"
#include "vyar.h"
#include "vycompressiondevice.h"
#include "vypack.h"
#include "vyrcc.h"
#include "vytar.h"
#include "vytestutil.h"
#include "vyzip.h"

#include <QBuffer>
#include <QSaveFile>
#include <QTemporaryDir>
#include <QtTest>

#include <unistd.h>

namespace {

const QByteArray Hello = "hello from the real tools\n";

// What class forFile made.
QString kindOf(const Vypack *a)
{
    if (dynamic_cast<const VyTar *>(a))
        return QStringLiteral("tar");
    if (dynamic_cast<const VyZip *>(a))
        return QStringLiteral("zip");
    if (dynamic_cast<const Vy7Zip *>(a))
        return QStringLiteral("7z");
    if (dynamic_cast<const VyAr *>(a))
        return QStringLiteral("ar");
    if (dynamic_cast<const VyRcc *>(a))
        return QStringLiteral("rcc");
    return QStringLiteral("?");
}

} // namespace

class TestVypackOpen : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void readByContent_data();
    void readByContent();
    void selfExtractors();
    void writeByName_data();
    void writeByName();
    void refusals_data();
    void refusals();
    void readWriteKeepsOtherFiles();
    void onDevice_data();
    void onDevice();
    void deviceRefusals();
    void setupRunsBeforeOpen();
    void compressionTypeForContent_data();
    void compressionTypeForContent();
    void contentProbeLeavesPipeWhole();

private:
    QString path(const QString &name) const { return m_tmp.filePath(name); }
    // The folder "src" with hello.txt, packed by @p command run in the temporary folder.
    bool make(const QString &command, const QString &tool);

    QTemporaryDir m_tmp;
};

void TestVypackOpen::initTestCase()
{
    QVERIFY(m_tmp.isValid());
    QVERIFY(VyTest::writeFile(path(QStringLiteral("src/hello.txt")), Hello));
}

bool TestVypackOpen::make(const QString &command, const QString &tool)
{
    if (!VyTest::haveTool(tool)) {
        qWarning("%s is missing", qPrintable(tool));
        return false;
    }
    const VyTest::RunResult r = VyTest::sh(command, m_tmp.path());
    if (r.exitCode != 0)
        qWarning("%s: %s", qPrintable(command), r.err.constData());
    return r.exitCode == 0;
}

void TestVypackOpen::readByContent_data()
{
    QTest::addColumn<QString>("file");
    QTest::addColumn<QString>("command");
    QTest::addColumn<QString>("tool");
    QTest::addColumn<QString>("kind");
    QTest::addColumn<QString>("member");
    // Names that do not tell: the content decides.
    QTest::newRow("tar") << "a.bin"
                         << "tar -cf a.bin -C src hello.txt"
                         << "tar"
                         << "tar"
                         << "hello.txt";
    QTest::newRow("tar v7 (no magic)") << "v7.bin"
                                       << "tar --format=v7 -cf v7.bin -C src hello.txt"
                                       << "tar"
                                       << "tar"
                                       << "hello.txt";
    QTest::newRow("tar.gz") << "gz.bin"
                            << "tar -czf gz.bin -C src hello.txt"
                            << "gzip"
                            << "tar"
                            << "hello.txt";
    QTest::newRow("tar.bz2") << "bz2.bin"
                             << "tar -cjf bz2.bin -C src hello.txt"
                             << "bzip2"
                             << "tar"
                             << "hello.txt";
    QTest::newRow("tar.xz") << "xz.bin"
                            << "tar -cJf xz.bin -C src hello.txt"
                            << "xz"
                            << "tar"
                            << "hello.txt";
    QTest::newRow("tar.lzma") << "lzma.bin"
                              << "tar -cf - -C src hello.txt | lzma > lzma.bin"
                              << "lzma"
                              << "tar"
                              << "hello.txt";
    QTest::newRow("tar.zst") << "zst.bin"
                             << "tar -cf - -C src hello.txt | zstd -q > zst.bin"
                             << "zstd"
                             << "tar"
                             << "hello.txt";
    QTest::newRow("empty tar") << "empty.bin"
                               << "tar -cf empty.bin -T /dev/null"
                               << "tar"
                               << "tar" << QString();
    QTest::newRow("zip") << "z.bin"
                         << "cd src && zip -q ../z.bin hello.txt"
                         << "zip"
                         << "zip"
                         << "hello.txt";
    QTest::newRow("zip behind a stub") << "stub.bin"
                                       << "cd src && zip -q ../s.zip hello.txt && cd .. && head -c 3000 /dev/urandom "
                                          "> stub.bin && cat s.zip >> stub.bin && zip -qA stub.bin"
                                       << "zip"
                                       << "zip"
                                       << "hello.txt";
    QTest::newRow("7z") << "s.bin"
                        << "cd src && 7zz a -bd -t7z ../s.bin hello.txt >/dev/null"
                        << "7zz"
                        << "7z"
                        << "hello.txt";
    QTest::newRow("ar") << "lib.bin"
                        << "cd src && ar rc ../lib.bin hello.txt"
                        << "ar"
                        << "ar"
                        << "hello.txt";
    QTest::newRow("rcc") << "res.bin"
                         << "printf '<RCC><qresource><file>src/hello.txt</file></qresource></RCC>' > r.qrc && rcc "
                            "--binary r.qrc -o res.bin"
                         << "rcc"
                         << "rcc"
                         << "src/hello.txt";
}

void TestVypackOpen::readByContent()
{
    QFETCH(QString, file);
    QFETCH(QString, command);
    QFETCH(QString, tool);
    QFETCH(QString, kind);
    QFETCH(QString, member);
    if (!make(command, tool))
        QSKIP("the tool could not make the archive");
    VypackError error = VypackError::Unspecified;
    QString why = QStringLiteral("untouched");
    const std::unique_ptr<Vypack> archive = Vypack::forFile(path(file), QIODevice::ReadOnly, &error, &why);
    QVERIFY2(archive, qPrintable(why));
    QCOMPARE(error, VypackError::NoError);
    QVERIFY(why.isEmpty());
    QCOMPARE(kindOf(archive.get()), kind);
    QVERIFY(archive->isOpen());
    QCOMPARE(archive->mode(), QIODevice::ReadOnly);
    if (member.isEmpty()) {
        QVERIFY(archive->directory()->entries().isEmpty());
        return;
    }
    const VypackFile *f = archive->directory()->file(member);
    QVERIFY2(f, qPrintable(archive->directory()->entries().join(QLatin1Char(' '))));
    QCOMPARE(f->data(), Hello);
}

void TestVypackOpen::selfExtractors()
{
    // p7zip's console self-extractor: an ELF stub, then the 7z archive.
    if (!QFile::exists(QStringLiteral("/usr/lib/p7zip/7zCon.sfx"))
        || !make(QStringLiteral("cd src && 7z a -bd -sfx ../sfx.bin hello.txt >/dev/null"), QStringLiteral("7z")))
        QSKIP("p7zip's self-extractor module is missing");
    VypackError error = VypackError::NoError;
    QString why;
    const std::unique_ptr<Vypack> archive
        = Vypack::forFile(path(QStringLiteral("sfx.bin")), QIODevice::ReadOnly, &error, &why);
    // Chosen as 7z; whether the 7z reader finds the signature behind the stub is its own affair.
    if (!archive) {
        QVERIFY2(error != VypackError::NotAnArchive, qPrintable(why));
        return;
    }
    QCOMPARE(kindOf(archive.get()), QStringLiteral("7z"));
    QCOMPARE(archive->directory()->file(QStringLiteral("hello.txt"))->data(), Hello);
}

void TestVypackOpen::writeByName_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("kind");
    QTest::addColumn<QString>("check"); // run in the temporary folder; must list hello.txt
    QTest::addColumn<QString>("tool");
    QTest::newRow(".tar") << "w.tar"
                          << "tar"
                          << "tar -tf w.tar"
                          << "tar";
    QTest::newRow(".tar.gz") << "w.tar.gz"
                             << "tar"
                             << "gzip -t w.tar.gz && tar -tzf w.tar.gz"
                             << "gzip";
    QTest::newRow(".tgz") << "w.TGZ"
                          << "tar"
                          << "gzip -t w.TGZ && tar -tzf w.TGZ"
                          << "gzip";
    QTest::newRow(".tar.bz2") << "w.tar.bz2"
                              << "tar"
                              << "bzip2 -t w.tar.bz2 && tar -tjf w.tar.bz2"
                              << "bzip2";
    QTest::newRow(".tbz2") << "w.tbz2"
                           << "tar"
                           << "bzip2 -t w.tbz2 && tar -tjf w.tbz2"
                           << "bzip2";
    QTest::newRow(".tar.xz") << "w.tar.xz"
                             << "tar"
                             << "xz -t w.tar.xz && tar -tJf w.tar.xz"
                             << "xz";
    QTest::newRow(".txz") << "w.txz"
                          << "tar"
                          << "xz -t w.txz && tar -tJf w.txz"
                          << "xz";
    QTest::newRow(".tar.lzma") << "w.tar.lzma"
                               << "tar"
                               << "lzma -t w.tar.lzma && lzma -dc w.tar.lzma | tar -tf -"
                               << "lzma";
    QTest::newRow(".tar.zst") << "w.tar.zst"
                              << "tar"
                              << "zstd -qt w.tar.zst && zstd -qdc w.tar.zst | tar -tf -"
                              << "zstd";
    QTest::newRow(".tzst") << "w.tzst"
                           << "tar"
                           << "zstd -qdc w.tzst | tar -tf -"
                           << "zstd";
    QTest::newRow(".zip") << "w.zip"
                          << "zip"
                          << "unzip -tq w.zip && unzip -Z1 w.zip"
                          << "unzip";
    QTest::newRow(".7z") << "w.7z"
                         << "7z"
                         << "7zz t w.7z >/dev/null && 7zz l -ba w.7z"
                         << "7zz";
}

void TestVypackOpen::writeByName()
{
    QFETCH(QString, name);
    QFETCH(QString, kind);
    QFETCH(QString, check);
    QFETCH(QString, tool);
    {
        VypackError error = VypackError::Unspecified;
        const std::unique_ptr<Vypack> archive = Vypack::forFile(path(name), QIODevice::WriteOnly, &error);
        QVERIFY(archive);
        QCOMPARE(error, VypackError::NoError);
        QCOMPARE(kindOf(archive.get()), kind);
        QVERIFY(archive->writeFile(QStringLiteral("hello.txt"), Hello));
        QVERIFY2(archive->close(), qPrintable(archive->errorString()));
    }
    if (VyTest::haveTool(tool)) {
        const VyTest::RunResult r = VyTest::sh(check, m_tmp.path());
        QVERIFY2(r.exitCode == 0, r.err.constData());
        QVERIFY2(r.out.contains("hello.txt"), r.out.constData());
    }
    // Read back by content, then updated read-write in the same format.
    {
        const std::unique_ptr<Vypack> archive = Vypack::forFile(path(name), QIODevice::ReadWrite);
        QVERIFY(archive);
        QCOMPARE(kindOf(archive.get()), kind);
        QCOMPARE(archive->directory()->file(QStringLiteral("hello.txt"))->data(), Hello);
        QVERIFY(archive->writeFile(QStringLiteral("second.txt"), "two\n"));
        QVERIFY2(archive->close(), qPrintable(archive->errorString()));
    }
    const std::unique_ptr<Vypack> archive = Vypack::forFile(path(name));
    QVERIFY(archive);
    QCOMPARE(archive->directory()->file(QStringLiteral("second.txt"))->data(), QByteArray("two\n"));
    QCOMPARE(archive->directory()->file(QStringLiteral("hello.txt"))->data(), Hello);
}

void TestVypackOpen::refusals_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<QByteArray>("content"); // null: no file of that name
    QTest::addColumn<int>("mode");
    QTest::addColumn<VypackError>("error");
    QTest::addColumn<QString>("message"); // a part of the message
    QTest::newRow("text") << "notes.txt" << QByteArray("just a line of text\n") << int(QIODevice::ReadOnly)
                          << VypackError::NotAnArchive << "is not an archive";
    QTest::newRow("text named .zip") << "notes.zip" << QByteArray("just a line of text\n") << int(QIODevice::ReadOnly)
                                     << VypackError::NotAnArchive << "notes.zip";
    QTest::newRow("missing") << "missing.tar" << QByteArray() << int(QIODevice::ReadOnly) << VypackError::NotFound
                             << "does not exist";
    QTest::newRow("name names no format")
        << "out.unknown" << QByteArray() << int(QIODevice::WriteOnly) << VypackError::NotAnArchive << "out.unknown";
    QTest::newRow("ar cannot be written")
        << "lib.a" << QByteArray() << int(QIODevice::WriteOnly) << VypackError::UnsupportedMethod << "AR";
    QTest::newRow("a directory") << "dir" << QByteArray() << int(QIODevice::ReadOnly) << VypackError::IsDirectory
                                 << "is a directory";
    QTest::newRow("bad mode") << "notes.txt" << QByteArray("x") << int(QIODevice::ReadOnly | QIODevice::Append)
                              << VypackError::InvalidArgument << "Unsupported mode";
}

void TestVypackOpen::refusals()
{
    QFETCH(QString, name);
    QFETCH(QByteArray, content);
    QFETCH(int, mode);
    QFETCH(VypackError, error);
    QFETCH(QString, message);
    QTemporaryDir dir;
    const QString file = dir.filePath(name);
    if (name == QLatin1String("dir"))
        QVERIFY(QDir().mkpath(file));
    if (!content.isNull())
        QVERIFY(VyTest::writeFile(file, content));
    VypackError got = VypackError::NoError;
    QString why;
    QVERIFY(!Vypack::forFile(file, QIODevice::OpenMode(mode), &got, &why));
    QCOMPARE(got, error);
    QVERIFY2(why.contains(message), qPrintable(why));
    // Either out-parameter may be left out.
    QVERIFY(!Vypack::forFile(file, QIODevice::OpenMode(mode)));
    if (!content.isNull())
        QCOMPARE(VyTest::readFile(file), content);
}

void TestVypackOpen::readWriteKeepsOtherFiles()
{
    // A read-write open chooses by content: a file that is no archive is never taken for an empty one.
    const QString gz = path(QStringLiteral("text.tar.gz"));
    {
        VyCompressionDevice out(gz, VyCompressionDevice::GZip);
        QVERIFY(out.open(QIODevice::WriteOnly));
        out.write(QByteArray("a gzip file, but no tar inside\n").repeated(40));
    }
    const QByteArray before = VyTest::readFile(gz);
    const QString text = path(QStringLiteral("notes.tar"));
    QVERIFY(VyTest::writeFile(text, "a line of text\n"));
    for (const QString &file : { gz, text }) {
        VypackError error = VypackError::NoError;
        QString why;
        QVERIFY(!Vypack::forFile(file, QIODevice::ReadWrite, &error, &why));
        QCOMPARE(error, VypackError::NotAnArchive);
        QVERIFY2(why.contains(file), qPrintable(why));
    }
    QCOMPARE(VyTest::readFile(gz), before);
    QCOMPARE(VyTest::readFile(text), QByteArray("a line of text\n"));
    // An empty file becomes what its name says.
    const QString empty = path(QStringLiteral("fresh.zip"));
    QVERIFY(VyTest::writeFile(empty, QByteArray()));
    const std::unique_ptr<Vypack> archive = Vypack::forFile(empty, QIODevice::ReadWrite);
    QVERIFY(archive);
    QCOMPARE(kindOf(archive.get()), QStringLiteral("zip"));
}

void TestVypackOpen::onDevice_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("kind");
    QTest::newRow("tar") << "d.tar"
                         << "tar";
    QTest::newRow("tar.gz") << "d.tar.gz"
                            << "tar";
    QTest::newRow("tar.zst") << "d.tar.zst"
                             << "tar";
    QTest::newRow("zip") << "d.zip"
                         << "zip";
    QTest::newRow("7z") << "d.7z"
                        << "7z";
}

void TestVypackOpen::onDevice()
{
    QFETCH(QString, name);
    QFETCH(QString, kind);
    // Written on a caller's file, the format from its name; read from a buffer, by content.
    QSaveFile out(path(name));
    QVERIFY(out.open(QIODevice::WriteOnly));
    {
        const std::unique_ptr<Vypack> archive = Vypack::forDevice(&out, QIODevice::WriteOnly);
        QVERIFY(archive);
        QCOMPARE(kindOf(archive.get()), kind);
        QVERIFY(archive->writeFile(QStringLiteral("hello.txt"), Hello));
        QVERIFY2(archive->close(), qPrintable(archive->errorString()));
    }
    QVERIFY(out.commit());
    QBuffer in;
    in.setData(VyTest::readFile(path(name)));
    {
        VypackError error = VypackError::Unspecified;
        const std::unique_ptr<Vypack> archive = Vypack::forDevice(&in, QIODevice::ReadOnly, &error);
        QVERIFY(archive);
        QCOMPARE(error, VypackError::NoError);
        QCOMPARE(kindOf(archive.get()), kind);
        QCOMPARE(archive->directory()->file(QStringLiteral("hello.txt"))->data(), Hello);
    }
    // The caller's device is never deleted; the archive's own decompressor goes with it.
    QVERIFY(!in.isOpen());
    QVERIFY(!in.data().isEmpty());
}

void TestVypackOpen::deviceRefusals()
{
    VypackError error = VypackError::NoError;
    QString why;
    QBuffer empty;
    QVERIFY(!Vypack::forDevice(&empty, QIODevice::WriteOnly, &error, &why));
    QCOMPARE(error, VypackError::InvalidArgument);
    QVERIFY(!Vypack::forDevice(nullptr, QIODevice::ReadOnly, &error));
    QCOMPARE(error, VypackError::InvalidArgument);

    QBuffer text;
    text.setData("plain text, no archive\n");
    QVERIFY(!Vypack::forDevice(&text, QIODevice::ReadOnly, &error, &why));
    QCOMPARE(error, VypackError::NotAnArchive);

    VyTest::SequentialDevice pipe(VyTest::readFile(path(QStringLiteral("d.tar"))));
    pipe.open(QIODevice::ReadOnly);
    QVERIFY(!Vypack::forDevice(&pipe, QIODevice::ReadOnly, &error, &why));
    QCOMPARE(error, VypackError::UnsupportedMethod);
    QVERIFY2(why.contains(QLatin1String("pipe")), qPrintable(why));

    if (!make(QStringLiteral("printf '<RCC><qresource><file>src/hello.txt</file></qresource></RCC>' > r2.qrc && rcc "
                             "--binary r2.qrc -o r2.rcc"),
            QStringLiteral("rcc")))
        return;
    QFile rcc(path(QStringLiteral("r2.rcc")));
    QVERIFY(!Vypack::forDevice(&rcc, QIODevice::ReadOnly, &error, &why));
    QCOMPARE(error, VypackError::UnsupportedMethod);
}

void TestVypackOpen::setupRunsBeforeOpen()
{
    bool sawClosed = false;
    const std::unique_ptr<Vypack> archive
        = Vypack::forFile(path(QStringLiteral("setup.tar.gz")), QIODevice::WriteOnly, nullptr, nullptr, [&](Vypack &a) {
              sawClosed = !a.isOpen();
              static_cast<VyTar &>(a).setOrigFileName("ignored");
          });
    QVERIFY(archive);
    QVERIFY(sawClosed);
    QVERIFY(archive->isOpen());
}

void TestVypackOpen::compressionTypeForContent_data()
{
    QTest::addColumn<QString>("command"); // writes out.bin from in.txt
    QTest::addColumn<QString>("tool");
    QTest::addColumn<int>("type");
    QTest::newRow("gzip") << "gzip -c in.txt > out.bin"
                          << "gzip" << int(VyCompressionDevice::GZip);
    QTest::newRow("bzip2") << "bzip2 -c in.txt > out.bin"
                           << "bzip2" << int(VyCompressionDevice::BZip2);
    QTest::newRow("xz") << "xz -c in.txt > out.bin"
                        << "xz" << int(VyCompressionDevice::Xz);
    QTest::newRow("lzma") << "lzma -c in.txt > out.bin"
                          << "lzma" << int(VyCompressionDevice::Xz);
    QTest::newRow("lzma -9e") << "lzma -9e -c in.txt > out.bin"
                              << "lzma" << int(VyCompressionDevice::Xz);
    QTest::newRow("zstd") << "zstd -q -c in.txt > out.bin"
                          << "zstd" << int(VyCompressionDevice::Zstd);
    QTest::newRow("plain text") << "cp in.txt out.bin"
                                << "cp" << int(VyCompressionDevice::None);
    QTest::newRow("tar") << "tar -cf out.bin in.txt"
                         << "tar" << int(VyCompressionDevice::None);
    QTest::newRow("zip") << "zip -q out.zip in.txt && mv out.zip out.bin"
                         << "zip" << int(VyCompressionDevice::None);
    QTest::newRow("empty") << ": > out.bin"
                           << "cp" << int(VyCompressionDevice::None);
}

void TestVypackOpen::compressionTypeForContent()
{
    QFETCH(QString, command);
    QFETCH(QString, tool);
    QFETCH(int, type);
    QVERIFY(VyTest::writeFile(path(QStringLiteral("in.txt")), QByteArray("compress me\n").repeated(100)));
    if (!make(command, tool))
        QSKIP("the tool is missing");
    QFile unopened(path(QStringLiteral("out.bin")));
    QCOMPARE(int(VyCompressionDevice::compressionTypeForContent(&unopened)), type);
    QVERIFY(!unopened.isOpen());
    // From the current position, which stays.
    QFile opened(path(QStringLiteral("out.bin")));
    QVERIFY(opened.open(QIODevice::ReadOnly));
    QCOMPARE(int(VyCompressionDevice::compressionTypeForContent(&opened)), type);
    QCOMPARE(opened.pos(), qint64(0));
    QCOMPARE(int(VyCompressionDevice::compressionTypeForContent(nullptr)), int(VyCompressionDevice::None));
}

void TestVypackOpen::contentProbeLeavesPipeWhole()
{
    // A real pipe, written by another process: the first bytes arrive in pieces.
    const QByteArray text = QByteArray("through a pipe\n").repeated(5000);
    QVERIFY(VyTest::writeFile(path(QStringLiteral("pipe.txt")), text));
    QProcess gzip;
    gzip.setProcessChannelMode(QProcess::SeparateChannels);
    gzip.start(QStringLiteral("sh"),
        { QStringLiteral("-c"),
            QStringLiteral("printf '\\037'; sleep 0.3; gzip -c '%1' | tail -c +2")
                .arg(path(QStringLiteral("pipe.txt"))) });
    QVERIFY(gzip.waitForStarted());
    QCOMPARE(VyCompressionDevice::compressionTypeForContent(&gzip), VyCompressionDevice::GZip);
    gzip.waitForFinished();
    VyCompressionDevice dev(&gzip, false, VyCompressionDevice::GZip);
    QVERIFY(dev.open(QIODevice::ReadOnly));
    QCOMPARE(dev.readAll(), text);
}

QTEST_GUILESS_MAIN(TestVypackOpen)
#include "tst_vypackopen.moc"
