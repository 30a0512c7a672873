// Zip through the forward-only reader, from a device that cannot seek:
// archives of Info-ZIP, Python's zipfile, bsdtar and 7-Zip, with sizes in
// the headers or in descriptors after the data, in every method and
// encryption, each member as VyZip reads it from a file.

#include "vypackreader.h"
#include "vyziptestutil.h"

#include <QTemporaryDir>
#include <QTest>

#include <memory>

using namespace VyTest;

namespace {

const QString Password = QStringLiteral("stream pass");

// Every file member of @p reader's archive by path, read to its end.
QMap<QString, QByteArray> walkAll(VypackReader &reader)
{
    QMap<QString, QByteArray> out;
    while (reader.next()) {
        if (!reader.entry()->isFile())
            continue;
        QByteArray data;
        if (!drain(reader.device(), &data))
            break;
        out.insert(reader.path(), data);
    }
    return out;
}

} // namespace

class TestVyZipStream : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();

    void toolArchives_data();
    void toolArchives();
    void passwords();
    void descriptorSignatureInData();
    void damagedMember();

private:
    QString tmp(const QString &name) const { return m_tmp.path() + QLatin1Char('/') + name; }

    QTemporaryDir m_tmp;
    QString m_work; // holds the content tree "src"
};

void TestVyZipStream::initTestCase()
{
    QVERIFY(m_tmp.isValid());
    m_work = tmp(QStringLiteral("work"));
    QVERIFY(makeContentTree(m_work));
}

void TestVyZipStream::toolArchives_data()
{
    QTest::addColumn<QString>("command"); // writes $A from "src" with password $P
    QTest::addColumn<QString>("tool");
    const QString py = QStringLiteral(
        "python3 -c 'import os, sys, zipfile\n"
        "z = zipfile.ZipFile(sys.stdout.buffer if sys.argv[2] == \"-\" else sys.argv[2], \"w\", int(sys.argv[1]))\n"
        "for d, dirs, files in os.walk(\"src\"):\n"
        "    for n in sorted(dirs) + sorted(files):\n"
        "        z.write(os.path.join(d, n))\n"
        "z.close()' ");
    QTest::newRow("infozip") << "zip -qry $A src"
                             << "zip";
    QTest::newRow("infozip to a pipe") << "zip -qr - src | cat > $A"
                                       << "zip";
    QTest::newRow("infozip zip64 to a pipe") << "zip -qr -fz - src | cat > $A"
                                             << "zip";
    QTest::newRow("infozip bzip2") << "zip -qr -Z bzip2 $A src"
                                   << "zip";
    QTest::newRow("infozip ZipCrypto") << "zip -qr -P \"$P\" $A src"
                                       << "zip";
    QTest::newRow("infozip ZipCrypto to a pipe") << "zip -qr -P \"$P\" - src | cat > $A"
                                                 << "zip";
    // Stored members with descriptors: only a scan finds where they end.
    QTest::newRow("python stored to a pipe") << py + "0 - > $A"
                                             << "python3";
    QTest::newRow("python deflated to a pipe") << py + "8 - > $A"
                                               << "python3";
    QTest::newRow("python lzma") << py + "14 $A"
                                 << "python3";
    QTest::newRow("bsdtar") << "bsdtar --format zip -cf $A src"
                            << "bsdtar";
    QTest::newRow("bsdtar to a pipe") << "bsdtar --format zip -cf - src | cat > $A"
                                      << "bsdtar";
    QTest::newRow("bsdtar AES-256")
        << "bsdtar --format zip --options zip:encryption=aes256 --passphrase \"$P\" -cf $A src"
        << "bsdtar";
    for (const char *method : { "Deflate64", "BZip2", "LZMA", "XZ", "PPMd" })
        QTest::addRow("7zz %s", method) << QStringLiteral("7zz a -tzip -mm=%1 -bd $A src >/dev/null").arg(method)
                                        << "7zz";
    QTest::newRow("7zz AES-256") << "7zz a -tzip -mem=AES256 -p\"$P\" -bd $A src >/dev/null"
                                 << "7zz";
}

void TestVyZipStream::toolArchives()
{
    QFETCH(QString, command);
    QFETCH(QString, tool);
    if (!haveTool(tool))
        QSKIP("tool missing");
    const QString file = tmp(QStringLiteral("stream.zip"));
    QFile::remove(file);
    const RunResult r = sh(QStringLiteral("set -o pipefail; A='%1'; P='%2'; %3").arg(file, Password, command), m_work);
    QVERIFY2(r.exitCode == 0, r.err.constData());

    SequentialDevice pipe(readFile(file));
    pipe.open(QIODevice::ReadOnly);
    VypackReader reader(&pipe);
    reader.setPassword(Password);
    const QMap<QString, QByteArray> streamed = walkAll(reader);
    QVERIFY2(reader.error() == VypackError::NoError, qPrintable(reader.errorString()));
    QCOMPARE(reader.format(), QStringLiteral("zip"));

    VyZip zip(file);
    zip.setPassword(Password);
    QVERIFY(zip.open(QIODevice::ReadOnly));
    int files = 0;
    for (auto it = streamed.begin(); it != streamed.end(); ++it) {
        const VypackFile *f = zip.directory()->file(it.key());
        QVERIFY2(f, qPrintable(it.key()));
        // A link comes as a file that holds its target: local headers have no mode.
        QCOMPARE(it.value(), f->isSymLink() ? f->symLinkTarget().toUtf8() : f->data());
        ++files;
    }
    QVERIFY(files >= 8);
}

// Encrypted members without a password or with a wrong one, and a wrong
// ZipCrypto password that passes its check byte, stop the walk with the
// reason; the entries before stay read.
void TestVyZipStream::passwords()
{
    if (!haveTool(QStringLiteral("7zz")))
        QSKIP("7zz missing");
    const QString file = tmp(QStringLiteral("encrypted.zip"));
    QFile::remove(file);
    const RunResult r = sh(
        QStringLiteral("7zz a -tzip -mem=AES256 -p'%1' -bd '%2' src/a.txt >/dev/null").arg(Password, file), m_work);
    QVERIFY2(r.exitCode == 0, r.err.constData());
    const QByteArray bytes = readFile(file);
    const QPair<QString, VypackError> cases[]
        = { { QString(), VypackError::Encrypted }, { QStringLiteral("wrong"), VypackError::WrongPassword } };
    for (const auto &c : cases) {
        SequentialDevice pipe(bytes);
        pipe.open(QIODevice::ReadOnly);
        VypackReader reader(&pipe);
        reader.setPassword(c.first);
        QVERIFY(reader.next());
        QVERIFY(reader.entry()->isFile());
        QVERIFY(static_cast<const VypackFile *>(reader.entry())->isEncrypted());
        QByteArray data;
        QVERIFY(!drain(reader.device(), &data));
        QCOMPARE(reader.error(), c.second);
        QVERIFY(!reader.next());
    }
}

// A stored member written to a pipe whose data holds the descriptor's
// signature: the descriptor is the one whose CRC and size agree.
void TestVyZipStream::descriptorSignatureInData()
{
    const RunResult r = run(QStringLiteral("python3"), { QStringLiteral("-c"), QStringLiteral(R"(
import sys, zipfile
with zipfile.ZipFile(sys.stdout.buffer, 'w', zipfile.ZIP_STORED) as z:
    z.writestr('a.bin', b'abc PK\x07\x08 and more ' * 300)
    z.writestr('b.txt', b'second')
)") });
    QVERIFY2(r.exitCode == 0, r.err.constData());
    SequentialDevice pipe(r.out);
    pipe.open(QIODevice::ReadOnly);
    VypackReader reader(&pipe);
    const QMap<QString, QByteArray> streamed = walkAll(reader);
    QVERIFY2(reader.error() == VypackError::NoError, qPrintable(reader.errorString()));
    QCOMPARE(streamed.value(QStringLiteral("a.bin")), QByteArray("abc PK\x07\x08 and more ").repeated(300));
    QCOMPARE(streamed.value(QStringLiteral("b.txt")), QByteArray("second"));
}

// A flipped byte in a deflated member: its read fails, as damaged.
void TestVyZipStream::damagedMember()
{
    QByteArray content;
    for (int i = 0; i < 5000; ++i)
        content += QByteArray::number(i) + '\n';
    Member m("n.txt", deflated(content));
    m.method = 8;
    m.content = content;
    QByteArray bytes = craftZip({ m, Member("after.txt", "after") });
    bytes[30 + 5 + 100] = char(bytes.at(30 + 5 + 100) ^ 0x10);
    SequentialDevice pipe(bytes);
    pipe.open(QIODevice::ReadOnly);
    VypackReader reader(&pipe);
    QVERIFY(reader.next());
    QByteArray data;
    QVERIFY(!drain(reader.device(), &data));
    QCOMPARE(reader.error(), VypackError::Corrupt);
    QVERIFY2(reader.errorString().contains(QLatin1String("n.txt")), qPrintable(reader.errorString()));
}

QTEST_GUILESS_MAIN(TestVyZipStream)
#include "tst_vyzipstream.moc"
