// VyZip against archives of Info-ZIP, bsdtar, Python's zipfile and 7-Zip,
// and the archives VyZip writes against those tools.

#include "vytestutil.h"
#include "vyzip.h"

#include "core/vybytes_p.h"
#include "core/vycrc32_p.h"

#include <QBuffer>
#include <QDirIterator>
#include <QElapsedTimer>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRandomGenerator>
#include <QTemporaryDir>
#include <QTest>

#include <csignal>
#include <memory>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

using namespace VyTest;

namespace {

// Reads a device to its end; false if a read failed.
bool drain(QIODevice *dev, QByteArray *out)
{
    char chunk[4096];
    for (;;) {
        const qint64 n = dev->read(chunk, sizeof chunk);
        if (n < 0)
            return false;
        if (n == 0)
            return true;
        out->append(chunk, int(n));
    }
}

// Hand-made records for crafted archives.
struct Member
{
    Member(const QByteArray &n, const QByteArray &d)
        : name(n)
        , data(d)
    {
    }
    QByteArray name;
    QByteArray data; // as stored
    quint16 method = 0;
    quint16 flags = 0;
    QByteArray localExtra;
    quint16 mode = 0100644;
    quint8 host = 3;
    QByteArray content; // uncompressed, when it differs from data
    QByteArray trailer; // bytes between the data and the next header

    const QByteArray &plain() const { return method == 0 ? data : content; }
};

QByteArray localHeader(const Member &m)
{
    QByteArray out;
    VyByteWriter w(&out);
    w.u32le(0x04034b50);
    w.u16le(20);
    w.u16le(m.flags);
    w.u16le(m.method);
    w.u16le(0x6000); // 12:00:00
    w.u16le(0x5821); // 2024-01-01
    w.u32le(vyCrc32(0, m.plain().constData(), m.plain().size()));
    w.u32le(quint32(m.data.size()));
    w.u32le(quint32(m.plain().size()));
    w.u16le(quint16(m.name.size()));
    w.u16le(quint16(m.localExtra.size()));
    w.bytes(m.name);
    w.bytes(m.localExtra);
    return out;
}

QByteArray centralHeader(const Member &m, quint32 offset, const QByteArray &name)
{
    QByteArray out;
    VyByteWriter w(&out);
    w.u32le(0x02014b50);
    w.u8(20);
    w.u8(m.host);
    w.u16le(20);
    w.u16le(m.flags);
    w.u16le(m.method);
    w.u16le(0x6000);
    w.u16le(0x5821);
    w.u32le(vyCrc32(0, m.plain().constData(), m.plain().size()));
    w.u32le(quint32(m.data.size()));
    w.u32le(quint32(m.plain().size()));
    w.u16le(quint16(name.size()));
    w.u16le(0);
    w.u16le(0);
    w.u16le(0);
    w.u16le(0);
    w.u16le(0);
    w.u16le(m.mode);
    w.u32le(offset);
    w.bytes(name);
    return out;
}

QByteArray endRecord(int count, qint64 cdSize, qint64 cdOffset)
{
    QByteArray out;
    VyByteWriter w(&out);
    w.u32le(0x06054b50);
    w.u32le(0);
    w.u16le(quint16(count));
    w.u16le(quint16(count));
    w.u32le(quint32(cdSize));
    w.u32le(quint32(cdOffset));
    w.u16le(0);
    return out;
}

// A whole stored archive; @p centralNames may differ from the local names.
QByteArray craftZip(const QList<Member> &members, const QList<QByteArray> &centralNames = {})
{
    QByteArray out;
    QList<quint32> offsets;
    for (const Member &m : members) {
        offsets << quint32(out.size());
        out += localHeader(m) + m.data + m.trailer;
    }
    const qint64 cdStart = out.size();
    for (int i = 0; i < members.size(); ++i)
        out += centralHeader(members[i], offsets[i], i < centralNames.size() ? centralNames[i] : members[i].name);
    return out + endRecord(members.size(), out.size() - cdStart, cdStart);
}

// Raw deflate data, as zip members hold it.
QByteArray deflated(const QByteArray &plain)
{
    const QByteArray z = qCompress(plain);
    return z.mid(4 + 2, z.size() - 4 - 2 - 4); // length prefix, zlib header, Adler-32
}

// Offset of the central record of the @p index-th member.
int centralAt(const QByteArray &zip, int index)
{
    int at = -1;
    for (int i = 0; i <= index; ++i)
        at = zip.indexOf(QByteArray("PK\x01\x02", 4), at + 1);
    return at;
}

const char *const pythonZip = R"(
import os, sys, zipfile
out, mode, root = sys.argv[1], sys.argv[2], sys.argv[3]
comp = zipfile.ZIP_STORED if mode == 'stored' else zipfile.ZIP_DEFLATED
target = sys.stdout.buffer if mode == 'pipe' else out
with zipfile.ZipFile(target, 'w', comp) as z:
    for d, dirs, files in os.walk(root):
        dirs.sort()
        for n in sorted(dirs) + sorted(files):
            p = os.path.join(d, n)
            if os.path.islink(p):
                i = zipfile.ZipInfo(p)
                i.external_attr = (0o120777 << 16)
                i.create_system = 3
                z.writestr(i, os.readlink(p))
            else:
                z.write(p)
)";

} // namespace

class TestVyZip : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();

    void readToolArchives_data();
    void readToolArchives();
    void readCorpus_data();
    void readCorpus();
    void manyMembers();
    void descriptorSignatureInData_data();
    void descriptorSignatureInData();
    void refusedArchives_data();
    void refusedArchives();
    void encryptedMember();
    void craftedInput_data();
    void craftedInput();
    void localAndCentralNamesDisagree();
    void descriptorWithoutFlag_data();
    void descriptorWithoutFlag();
    void centralModes_data();
    void centralModes();
    void treeRules();
    void storedZipInsideZip();
    void damagedMembers_data();
    void damagedMembers();
    void extractionStaysInside();

    void writeForTools_data();
    void writeForTools();
    void mimetypeFirst();
    void threadedDeflate();
    void writeSemantics();
    void extraFieldsAndTimes();

    void update_data();
    void update();
    void updateWithoutWritingLeavesFileAlone();
    void interruptedUpdate();
    void updateOnAFullDisk();
    void failingDevice();

private:
    QString tmp(const QString &name) const { return m_tmp.path() + QLatin1Char('/') + name; }
    void compareWithTree(const VyZip &zip, bool links, bool modes, bool emptyDir);

    QTemporaryDir m_tmp;
    QString m_work; // holds the content tree "src"
};

void TestVyZip::initTestCase()
{
    QVERIFY(m_tmp.isValid());
    m_work = tmp(QStringLiteral("work"));
    QDir().mkpath(m_work);
    const RunResult r = sh(QStringLiteral(R"(set -e
        mkdir -p src/dir/sub src/emptydir
        chmod 0700 src/emptydir
        printf 'hello\n' > src/a.txt
        : > src/empty.dat
        printf '#!/bin/sh\necho hi\n' > src/run.sh; chmod 0755 src/run.sh
        head -c 70000 /dev/urandom > src/dir/random.bin
        seq 1 40000 > src/dir/numbers.txt
        printf 'unicode\n' > 'src/dir/résumé-日本語.txt'
        printf 'deep\n' > src/dir/sub/deep.txt
        ln -s dir/sub/deep.txt src/link
        find src -exec touch -h -d '2023-11-14 22:13:20 UTC' {} +
        touch -d '2021-01-02 03:04:05 UTC' src/run.sh
        )"),
        m_work);
    QVERIFY2(r.exitCode == 0, r.err.constData());
}

// Every file, link and directory of the content tree is in the archive under "src/".
void TestVyZip::compareWithTree(const VyZip &zip, bool links, bool modes, bool emptyDir)
{
    const QMap<QString, const VypackEntry *> entries = entriesOf(zip);
    QDirIterator it(m_work + QStringLiteral("/src"), QDir::AllEntries | QDir::NoDotAndDotDot | QDir::System,
        QDirIterator::Subdirectories);
    int seen = 0;
    while (it.hasNext()) {
        const QString local = it.next();
        const QString path = local.mid(m_work.size() + 1);
        const QFileInfo info(local);
        if (info.isDir() && !info.isSymLink() && path == QLatin1String("src/emptydir") && !emptyDir)
            continue;
        const VypackEntry *e = entries.value(path);
        QVERIFY2(e, qPrintable(path));
        ++seen;
        struct stat st;
        QCOMPARE(lstat(local.toLocal8Bit().constData(), &st), 0);
        if (info.isSymLink() && links) {
            QCOMPARE(e->symLinkTarget(), info.symLinkTarget().mid(info.absolutePath().size() + 1));
            QCOMPARE(e->permissions() & 0170000, 0120000u);
            continue;
        }
        if (info.isDir()) {
            QVERIFY2(e->isDirectory(), qPrintable(path));
            if (modes && path == QLatin1String("src/emptydir"))
                QCOMPARE(e->permissions() & 0777, 0700u);
            continue;
        }
        QVERIFY2(e->isFile() && e->symLinkTarget().isEmpty(), qPrintable(path));
        const auto *f = static_cast<const VypackFile *>(e);
        const QByteArray content = readFile(local);
        QCOMPARE(f->size(), qint64(content.size()));
        QCOMPARE(f->data(), content);
        if (modes && !info.isSymLink())
            QCOMPARE(e->permissions() & 0777, st.st_mode & 0777);
    }
    QVERIFY(seen >= 9);
}

void TestVyZip::readToolArchives_data()
{
    QTest::addColumn<QString>("command"); // writes $A from folder "src"
    QTest::addColumn<QString>("tool");
    QTest::addColumn<bool>("links");
    QTest::addColumn<bool>("modes");
    QTest::addColumn<bool>("emptyDir");
    const QString py = QStringLiteral("python3 -c \"$PYZIP\" ");
    QTest::newRow("infozip") << "zip -qr $A src"
                             << "zip" << false << true << true;
    QTest::newRow("infozip -0") << "zip -qr0 $A src"
                                << "zip" << false << true << true;
    QTest::newRow("infozip -X") << "zip -qrX $A src"
                                << "zip" << false << true << true;
    QTest::newRow("infozip -y") << "zip -qry $A src"
                                << "zip" << true << true << true;
    // Links cannot be stored to a pipe: they are followed.
    QTest::newRow("infozip to a pipe") << "zip -qr - src | cat > $A"
                                       << "zip" << false << true << true;
    QTest::newRow("bsdtar") << "bsdtar --format zip -cf $A src"
                            << "bsdtar" << true << true << true;
    QTest::newRow("python stored") << py + "$A stored src"
                                   << "python3" << true << true << true;
    QTest::newRow("python deflated") << py + "$A deflated src"
                                     << "python3" << true << true << true;
    QTest::newRow("python to a pipe") << py + "- pipe src > $A"
                                      << "python3" << true << true << true;
    QTest::newRow("7zz") << "7zz a -tzip -bd $A src >/dev/null"
                         << "7zz" << false << false << true;
    QTest::newRow("stub in front") << "zip -qry z.zip src && { head -c 3000 /bin/sh; cat z.zip; } > $A && rm z.zip"
                                   << "zip" << true << true << true;
    QTest::newRow("stub in front, adjusted")
        << "zip -qry z.zip src && { head -c 3000 /bin/sh; cat z.zip; } > $A && rm z.zip && zip -qA $A"
        << "zip" << true << true << true;
}

void TestVyZip::readToolArchives()
{
    QFETCH(QString, command);
    QFETCH(QString, tool);
    QFETCH(bool, links);
    QFETCH(bool, modes);
    QFETCH(bool, emptyDir);
    if (!haveTool(tool))
        QSKIP("tool missing");
    const QString file = tmp(QString::fromLatin1(QTest::currentDataTag()).replace(QLatin1Char(' '), QLatin1Char('_'))
        + QStringLiteral(".zip"));
    QFile::remove(file);
    qputenv("PYZIP", pythonZip);
    const RunResult r = sh(QStringLiteral("set -o pipefail; A='%1'; %2").arg(file, command), m_work);
    QVERIFY2(r.exitCode == 0, r.err.constData());

    VyZip zip(file);
    QVERIFY2(zip.open(QIODevice::ReadOnly), qPrintable(zip.errorString()));
    compareWithTree(zip, links, modes, emptyDir);

    // Every name the real tool lists is there.
    if (haveTool(QStringLiteral("zipinfo"))) {
        const RunResult names = run(QStringLiteral("zipinfo"), { QStringLiteral("-1"), file });
        const QMap<QString, const VypackEntry *> entries = entriesOf(zip);
        for (QString n : QString::fromUtf8(names.out).split(QLatin1Char('\n'), Qt::SkipEmptyParts)) {
            if (n.endsWith(QLatin1Char('/')))
                n.chop(1);
            QVERIFY2(entries.contains(n), qPrintable(n));
        }
    }
}

void TestVyZip::readCorpus_data()
{
    QTest::addColumn<QJsonObject>("archive");
    if (!haveCorpus())
        QSKIP("no corpus");
    for (const QJsonObject &a : corpusArchives(QStringLiteral("zip")))
        QTest::newRow(qPrintable(a.value(QLatin1String("file")).toString())) << a;
}

void TestVyZip::readCorpus()
{
    QFETCH(QJsonObject, archive);
    const QString file = corpusPath(archive.value(QLatin1String("file")).toString());
    VyZip zip(file);
    const bool opened = zip.open(QIODevice::ReadOnly);
    if (archive.value(QLatin1String("expect")).toString() != QLatin1String("ok")) {
        if (opened)
            for (const VypackEntry *e : entriesOf(zip))
                if (e->isFile())
                    static_cast<const VypackFile *>(e)->data();
        return;
    }
    QVERIFY2(opened, qPrintable(zip.errorString()));
    const QMap<QString, const VypackEntry *> entries = entriesOf(zip);
    int stored = 0;
    for (const QJsonValue &v : archive.value(QLatin1String("entries")).toArray()) {
        const QJsonObject m = v.toObject();
        const QString path = m.value(QLatin1String("path")).toString();
        const QString type = m.value(QLatin1String("type")).toString();
        const VypackEntry *e = entries.value(path);
        QVERIFY2(e, qPrintable(path));
        ++stored;
        if (m.contains(QLatin1String("mode")))
            QCOMPARE(e->permissions(), m.value(QLatin1String("mode")).toString().toUInt(nullptr, 8));
        if (m.value(QLatin1String("mtime_source")).toString() == QLatin1String("UT-local"))
            QCOMPARE(e->date().toSecsSinceEpoch(), qint64(m.value(QLatin1String("mtime")).toDouble()));
        if (type == QLatin1String("dir")) {
            QVERIFY2(e->isDirectory(), qPrintable(path));
            continue;
        }
        QVERIFY(e->isFile());
        const auto *f = static_cast<const VypackFile *>(e);
        QCOMPARE(f->size(), qint64(m.value(QLatin1String("size")).toDouble()));
        QCOMPARE(QString::fromLatin1(sha256Hex(f->data())), m.value(QLatin1String("sha256")).toString());
        if (type == QLatin1String("symlink"))
            QCOMPARE(e->symLinkTarget(), m.value(QLatin1String("link")).toString());
        else
            QVERIFY(e->symLinkTarget().isEmpty());
    }
    QCOMPARE(entries.size(), stored + archive.value(QLatin1String("implied_dirs")).toArray().size());
}

void TestVyZip::manyMembers()
{
    const QString file = tmp(QStringLiteral("many.zip"));
    const RunResult r = run(QStringLiteral("python3"),
        { QStringLiteral("-c"), QStringLiteral(R"(
import sys, zipfile
with zipfile.ZipFile(sys.argv[1], 'w') as z:
    for i in range(20000):
        z.writestr('d%03d/f%05d.txt' % (i // 100, i), 'member %d\n' % i)
)"),
            file });
    QVERIFY2(r.exitCode == 0, r.err.constData());
    VyZip zip(file);
    QVERIFY2(zip.open(QIODevice::ReadOnly), qPrintable(zip.errorString()));
    QCOMPARE(zip.directory()->entries().size(), 200);
    int files = 0;
    for (const VypackEntry *e : entriesOf(zip))
        files += e->isFile() ? 1 : 0;
    QCOMPARE(files, 20000);
    QCOMPARE(zip.directory()->file(QStringLiteral("d123/f12345.txt"))->data(), QByteArray("member 12345\n"));
    QCOMPARE(zip.directory()->file(QStringLiteral("d199/f19999.txt"))->data(), QByteArray("member 19999\n"));
}

void TestVyZip::descriptorSignatureInData_data()
{
    QTest::addColumn<bool>("misplacedRecord");
    QTest::newRow("as written") << false;
    // The directory cannot be read alone then: the forward scan takes over.
    QTest::newRow("a record points beside its header") << true;
}

// A streaming writer's member whose data holds the descriptor signature:
// the central record tells where it really ends.
void TestVyZip::descriptorSignatureInData()
{
    QFETCH(bool, misplacedRecord);
    const RunResult r = run(QStringLiteral("python3"), { QStringLiteral("-c"), QStringLiteral(R"(
import sys, zipfile
with zipfile.ZipFile(sys.stdout.buffer, 'w', zipfile.ZIP_STORED) as z:
    z.writestr('a.bin', b'abc PK\x07\x08 and more ' * 300)
    z.writestr('b.txt', b'second')
)") });
    QVERIFY2(r.exitCode == 0, r.err.constData());
    QByteArray bytes = r.out;
    QCOMPARE(VyByteReader(bytes.constData() + 6, 2).u16le() & 8, 8);
    if (misplacedRecord) {
        char *offset = bytes.data() + centralAt(bytes, 1) + 42;
        VyByteWriter::put32le(offset, VyByteReader(offset, 4).u32le() + 1);
    }
    QBuffer buffer(&bytes);
    VyZip zip(&buffer);
    QVERIFY2(zip.open(QIODevice::ReadOnly), qPrintable(zip.errorString()));
    QCOMPARE(
        zip.directory()->file(QStringLiteral("a.bin"))->data(), QByteArray("abc PK\x07\x08 and more ").repeated(300));
    QCOMPARE(zip.directory()->file(QStringLiteral("b.txt"))->data(), QByteArray("second"));
}

void TestVyZip::refusedArchives_data()
{
    QTest::addColumn<QString>("script"); // python, writes sys.argv[1]
    QTest::addColumn<QString>("message"); // empty: opens, the member cannot be read
    QTest::newRow("zip64") << R"(
import sys, zipfile
zipfile.ZIP64_LIMIT = 10
with zipfile.ZipFile(sys.argv[1], 'w') as z:
    z.writestr('a.txt', 'x' * 100)
    z.writestr('b.txt', 'y' * 100)
)"
                           << "Invalid ZIP file. Unrecognized header at offset";
    QTest::newRow("bzip2 method") << R"(
import sys, zipfile
with zipfile.ZipFile(sys.argv[1], 'w', zipfile.ZIP_BZIP2) as z:
    z.writestr('a.txt', 'x' * 100)
)"
                                  << "";
}

void TestVyZip::refusedArchives()
{
    QFETCH(QString, script);
    QFETCH(QString, message);
    const QString file = tmp(QStringLiteral("refused.zip"));
    const RunResult r = run(QStringLiteral("python3"), { QStringLiteral("-c"), script, file });
    QVERIFY2(r.exitCode == 0, r.err.constData());
    VyZip zip(file);
    if (!message.isEmpty()) {
        QVERIFY(!zip.open(QIODevice::ReadOnly));
        QVERIFY2(zip.errorString().startsWith(message), qPrintable(zip.errorString()));
        return;
    }
    QVERIFY(zip.open(QIODevice::ReadOnly));
    const auto *f = static_cast<const VyZipFileEntry *>(zip.directory()->file(QStringLiteral("a.txt")));
    QVERIFY(f);
    QCOMPARE(f->encoding(), 12);
    QCOMPARE(f->size(), qint64(100));
    QTest::ignoreMessage(QtCriticalMsg, QRegularExpression(QStringLiteral("method 12 .*not supported")));
    QVERIFY(!std::unique_ptr<QIODevice>(f->createDevice()));
    QVERIFY(f->data().isEmpty());
}

// An encrypted member is refused as such, not read as damaged data.
void TestVyZip::encryptedMember()
{
    if (!haveTool(QStringLiteral("zip")))
        QSKIP("zip missing");
    const QString file = tmp(QStringLiteral("encrypted.zip"));
    const RunResult r = sh(QStringLiteral("rm -f '%1' && zip -q -P secret '%1' src/a.txt").arg(file), m_work);
    QVERIFY2(r.exitCode == 0, r.err.constData());
    VyZip zip(file);
    QVERIFY2(zip.open(QIODevice::ReadOnly), qPrintable(zip.errorString()));
    const VypackFile *f = zip.directory()->file(QStringLiteral("src/a.txt"));
    QVERIFY(f);
    QTest::ignoreMessage(QtWarningMsg, QRegularExpression(QStringLiteral("encrypted")));
    QVERIFY(!std::unique_ptr<QIODevice>(f->createDevice()));
    QTemporaryDir target;
    QTest::ignoreMessage(QtWarningMsg, QRegularExpression(QStringLiteral("encrypted")));
    QVERIFY(!zip.directory()->copyTo(target.path()));
}

void TestVyZip::craftedInput_data()
{
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<QString>("message");
    const QString eof = QStringLiteral("Invalid ZIP file. Unexpected end of file. (Error code: %1)");
    const Member a { "a", "xyz" };
    const QByteArray good = craftZip({ a });

    Member noName { "", "x" };
    Member brokenTime { "a", "x" };
    brokenTime.localExtra = QByteArray("UT\x00\x00", 4);
    Member descriptor { "a", "no signature follows" };
    descriptor.flags = 8;
    Member deflated { "a", QByteArray(40, 'x') };
    deflated.method = 8;
    Member nested { "a/b", "inner" };

    QTest::newRow("three bytes") << QByteArray("PK\x03") << eof.arg(1);
    QTest::newRow("signature only") << QByteArray("PK\x03\x04") << eof.arg(4);
    QTest::newRow("empty file") << QByteArray() << eof.arg(1);
    QTest::newRow("no end record") << good.left(good.size() - 22) << eof.arg(1);
    QTest::newRow("name length 0") << localHeader(noName) + "x"
                                   << "Invalid ZIP file. Negative name length";
    QTest::newRow("name cut short") << localHeader({ "abcdef", "" }).left(33)
                                    << "Invalid ZIP file. Name not completely read (#2)";
    QTest::newRow("broken extended timestamp") << localHeader(brokenTime) + "x" + good.mid(good.indexOf("PK\x01\x02"))
                                               << "Invalid ZIP File. Broken ExtraField.";
    QTest::newRow("descriptor never found")
        << localHeader(descriptor) + descriptor.data << "Could not seek to next header token";
    QTest::newRow("link target cut short") << localHeader({ "l", "0123456789" }) + "012"
                                           << "Invalid ZIP file. Unexpected end of file. (#5)";
    QTest::newRow("data runs past the end")
        << localHeader(deflated) + QByteArray(12, 'x') << "Could not seek to file compressed size";
    QTest::newRow("nothing after the data")
        << localHeader(a) + a.data << "Invalid ZIP file. Unexpected end of file. (#1)";
    QTest::newRow("central record cut short") << localHeader(a) + a.data + QByteArray("PK\x01\x02", 4)
            + QByteArray(10, '\0') << "Invalid ZIP file, central entry too short (not long enough for valid entry)";
    QTest::newRow("central name length 0") << localHeader(a) + a.data + centralHeader(a, 0, QByteArray())
            + endRecord(1, 46, 34) << "Invalid ZIP file, file path name length smaller or equal to zero";
    QTest::newRow("empty entry name") << craftZip({ a }, { "a//" }) << "Invalid ZIP file, found empty entry name";
    QTest::newRow("parent is a file") << craftZip({ a, nested }) << "File b is in folder a, but a is actually a file.";
    QByteArray farExtra = craftZip({ a });
    VyByteWriter::put16le(farExtra.data() + centralAt(farExtra, 0) + 30, 60000);
    QTest::newRow("next central record beyond the end") << farExtra << "Could not seek to next entry";
    QTest::newRow("junk only") << QByteArray("this is not an archive at all")
                               << "Invalid ZIP file. Unexpected end of file.";
    QTest::newRow("unknown record") << localHeader(a) + a.data + QByteArray(12, 'D') + "XXXXYYYY"
                                    << "Invalid ZIP file. Unrecognized header at offset 46";
}

void TestVyZip::craftedInput()
{
    QFETCH(QByteArray, bytes);
    QFETCH(QString, message);
    QBuffer buffer(&bytes);
    VyZip zip(&buffer);
    QVERIFY(!zip.open(QIODevice::ReadOnly));
    QCOMPARE(zip.errorString(), message);
}

// Tools take the name from the central record; the data must still be found
// through the local header that record points to.
void TestVyZip::localAndCentralNamesDisagree()
{
    Member m { "local-name-which-is-longer", "the content" };
    m.localExtra = QByteArray("\x99\x99\x04\x00"
                              "abcd",
        8);
    QByteArray bytes = craftZip({ m }, { "central" });
    QBuffer buffer(&bytes);
    VyZip zip(&buffer);
    QVERIFY2(zip.open(QIODevice::ReadOnly), qPrintable(zip.errorString()));
    QCOMPARE(zip.directory()->entries(), QStringList { QStringLiteral("central") });
    QCOMPARE(zip.directory()->file(QStringLiteral("central"))->data(), QByteArray("the content"));
}

void TestVyZip::descriptorWithoutFlag_data()
{
    QTest::addColumn<int>("method");
    QTest::addColumn<bool>("signature");
    QTest::addColumn<bool>("forwardScan");
    for (int method : { 0, 8 })
        for (bool signature : { true, false })
            for (bool forwardScan : { false, true })
                QTest::addRow("%s, %s, %s", method ? "deflated" : "stored", signature ? "signature" : "no signature",
                    forwardScan ? "forward scan" : "central directory")
                    << method << signature << forwardScan;
}

// Descriptors after members whose flags do not announce them.
void TestVyZip::descriptorWithoutFlag()
{
    QFETCH(int, method);
    QFETCH(bool, signature);
    QFETCH(bool, forwardScan);
    QList<Member> members;
    for (const char *name : { "one.txt", "two.txt" }) {
        const QByteArray content = QByteArray(name).repeated(5000);
        Member m(name, method ? deflated(content) : content);
        m.method = quint16(method);
        m.content = content;
        VyByteWriter w(&m.trailer);
        if (signature)
            w.u32le(0x08074b50);
        w.u32le(vyCrc32(0, content.constData(), content.size()));
        w.u32le(quint32(m.data.size()));
        w.u32le(quint32(content.size()));
        members << m;
    }
    QByteArray bytes = craftZip(members);
    if (forwardScan) {
        char *offset = bytes.data() + centralAt(bytes, 1) + 42;
        VyByteWriter::put32le(offset, VyByteReader(offset, 4).u32le() + 1);
    }
    QBuffer buffer(&bytes);
    VyZip zip(&buffer);
    QVERIFY2(zip.open(QIODevice::ReadOnly), qPrintable(zip.errorString()));
    QCOMPARE(zip.directory()->file(QStringLiteral("one.txt"))->data(), QByteArray("one.txt").repeated(5000));
    QCOMPARE(zip.directory()->file(QStringLiteral("two.txt"))->data(), QByteArray("two.txt").repeated(5000));
}

void TestVyZip::centralModes_data()
{
    QTest::addColumn<QByteArray>("name");
    QTest::addColumn<int>("host");
    QTest::addColumn<int>("mode");
    QTest::addColumn<int>("expected");
    QTest::addColumn<bool>("isDir");
    QTest::newRow("directory 700") << QByteArray("d/") << 3 << 040700 << 040700 << true;
    QTest::newRow("directory 750") << QByteArray("d/") << 3 << 040750 << 040750 << true;
    QTest::newRow("directory 755") << QByteArray("d/") << 3 << 040755 << 040755 << true;
    QTest::newRow("directory 744 without type bits") << QByteArray("d/") << 3 << 0744 << 040744 << true;
    QTest::newRow("file 744 without type bits") << QByteArray("f") << 3 << 0744 << 0744 << false;
    QTest::newRow("directory from another host") << QByteArray("d/") << 0 << 0 << 040755 << true;
    QTest::newRow("file from another host") << QByteArray("f") << 0 << 0 << 0100644 << false;
}

void TestVyZip::centralModes()
{
    QFETCH(QByteArray, name);
    QFETCH(int, host);
    QFETCH(int, mode);
    QFETCH(int, expected);
    QFETCH(bool, isDir);
    Member m(name, isDir ? QByteArray() : QByteArray("content"));
    m.host = quint8(host);
    m.mode = quint16(mode);
    QByteArray bytes = craftZip({ m });
    QBuffer buffer(&bytes);
    VyZip zip(&buffer);
    QVERIFY2(zip.open(QIODevice::ReadOnly), qPrintable(zip.errorString()));
    const VypackEntry *e = zip.directory()->entry(QString::fromLatin1(name));
    QVERIFY(e);
    QCOMPARE(e->isDirectory(), isDir);
    QCOMPARE(e->permissions(), mode_t(expected));
}

// Directories made for a path keep the root's mode; the first of two
// records of one path wins.
void TestVyZip::treeRules()
{
    Member dirRecord("d/", QByteArray());
    dirRecord.mode = 040755;
    Member meta("META-INF/", QByteArray());
    meta.mode = 040700;
    QByteArray bytes = craftZip({ { "d/f", "in d" }, dirRecord, meta, { "META-INF/container.xml", "<x/>" }, meta,
        { "x", "first" }, { "x", "second" } });
    QBuffer buffer(&bytes);
    VyZip zip(&buffer);
    QTest::ignoreMessage(QtWarningMsg, QRegularExpression(QStringLiteral("has entry .*x.* already")));
    QVERIFY2(zip.open(QIODevice::ReadOnly), qPrintable(zip.errorString()));
    const VypackDirectory *root = zip.directory();
    QCOMPARE(root->entry(QStringLiteral("d"))->permissions(), mode_t(040777));
    QCOMPARE(root->entry(QStringLiteral("META-INF"))->permissions(), mode_t(040700));
    QCOMPARE(root->entries().count(QStringLiteral("META-INF")), 1);
    QCOMPARE(root->file(QStringLiteral("x"))->data(), QByteArray("first"));
    QCOMPARE(root->file(QStringLiteral("META-INF/container.xml"))->data(), QByteArray("<x/>"));
}

// A stored member that is itself a zip: one member of its size, and an
// archive of its own through the member's device.
void TestVyZip::storedZipInsideZip()
{
    if (!haveTool(QStringLiteral("zip")))
        QSKIP("zip missing");
    const QString outer = tmp(QStringLiteral("outer.zip"));
    const RunResult r = sh(QStringLiteral("rm -f inner.zip '%1' && zip -qry inner.zip src && zip -q0 '%1' inner.zip "
                                          "src/a.txt && stat -c %s inner.zip")
                               .arg(outer),
        m_work);
    QVERIFY2(r.exitCode == 0, r.err.constData());
    VyZip zip(outer);
    QVERIFY2(zip.open(QIODevice::ReadOnly), qPrintable(zip.errorString()));
    QCOMPARE(zip.directory()->entries().size(), 2);
    const VypackFile *inner = zip.directory()->file(QStringLiteral("inner.zip"));
    QVERIFY(inner);
    QCOMPARE(inner->size(), r.out.trimmed().toLongLong());
    std::unique_ptr<QIODevice> dev(inner->createDevice());
    VyZip nested(dev.get());
    QVERIFY2(nested.open(QIODevice::ReadOnly), qPrintable(nested.errorString()));
    compareWithTree(nested, true, true, true);
}

void TestVyZip::damagedMembers_data()
{
    QTest::addColumn<int>("compression");
    QTest::addColumn<QString>("damage");
    for (const char *damage : { "data byte", "central crc", "size larger", "size smaller" }) {
        QTest::addRow("stored, %s", damage) << int(VyZip::NoCompression) << QString::fromLatin1(damage);
        QTest::addRow("deflated, %s", damage) << int(VyZip::DeflateCompression) << QString::fromLatin1(damage);
    }
}

void TestVyZip::damagedMembers()
{
    QFETCH(int, compression);
    QFETCH(QString, damage);
    QByteArray content;
    for (int i = 0; i < 30000; ++i)
        content += QByteArray::number(i * 7919 % 10007) + ' ';
    QBuffer out;
    {
        VyZip zip(&out);
        zip.setCompression(VyZip::Compression(compression));
        QVERIFY(zip.open(QIODevice::WriteOnly));
        QVERIFY(zip.writeFile(QStringLiteral("m.txt"), content));
        QVERIFY(zip.close());
    }
    QByteArray bytes = out.data();
    const int central = centralAt(bytes, 0);
    if (damage == QLatin1String("data byte")) {
        bytes[37 + 5000] = char(bytes[37 + 5000] ^ 0x55);
    } else if (damage == QLatin1String("central crc")) {
        bytes[central + 16] = char(bytes[central + 16] ^ 1);
    } else {
        const quint32 size = VyByteReader(bytes.constData() + central + 24, 4).u32le();
        VyByteWriter::put32le(
            bytes.data() + central + 24, damage == QLatin1String("size larger") ? size + 1 : size - 1);
    }

    QBuffer buffer(&bytes);
    VyZip zip(&buffer);
    QVERIFY2(zip.open(QIODevice::ReadOnly), qPrintable(zip.errorString()));
    const VypackFile *f = zip.directory()->file(QStringLiteral("m.txt"));
    QVERIFY(f);
    QTest::ignoreMessage(QtWarningMsg, QRegularExpression(QStringLiteral("damaged")));
    QVERIFY(f->data().isEmpty());

    QTest::ignoreMessage(QtWarningMsg, QRegularExpression(QStringLiteral("damaged")));
    std::unique_ptr<QIODevice> dev(f->createDevice());
    QByteArray streamed;
    QVERIFY(!drain(dev.get(), &streamed));
    QVERIFY2(dev->errorString().contains(QLatin1String("m.txt is damaged")), qPrintable(dev->errorString()));
    QVERIFY(streamed.size() < content.size());
    dev.reset();

    QTemporaryDir target;
    QTest::ignoreMessage(QtWarningMsg, QRegularExpression(QStringLiteral("damaged")));
    QTest::ignoreMessage(QtWarningMsg, QRegularExpression(QStringLiteral("delivered")));
    QVERIFY(!zip.directory()->copyTo(target.path()));
    QVERIFY(!QFile::exists(target.path() + QStringLiteral("/m.txt")));
}

void TestVyZip::extractionStaysInside()
{
    QByteArray bytes = craftZip(
        { { "../up.txt", "1" }, { "/tmp/vyzip-abs.txt", "2" }, { "ok/../../up2.txt", "3" }, { "inside.txt", "4" } });
    QBuffer buffer(&bytes);
    VyZip zip(&buffer);
    QVERIFY2(zip.open(QIODevice::ReadOnly), qPrintable(zip.errorString()));
    const QString outer = tmp(QStringLiteral("jail"));
    const QString target = outer + QStringLiteral("/a/b");
    QVERIFY(QDir().mkpath(target));
    QFile::remove(QStringLiteral("/tmp/vyzip-abs.txt"));
    zip.directory()->copyTo(target);
    QCOMPARE(readFile(target + QStringLiteral("/inside.txt")), QByteArray("4"));
    QVERIFY(!QFile::exists(QStringLiteral("/tmp/vyzip-abs.txt")));
    QDirIterator it(outer, QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString p = it.next();
        QVERIFY2(p == outer + QStringLiteral("/a") || p.startsWith(target), qPrintable(p));
    }
}

void TestVyZip::writeForTools_data()
{
    QTest::addColumn<int>("compression");
    QTest::addColumn<int>("extraField");
    QTest::newRow("deflate") << int(VyZip::DeflateCompression) << int(VyZip::NoExtraField);
    QTest::newRow("stored") << int(VyZip::NoCompression) << int(VyZip::NoExtraField);
    QTest::newRow("deflate, timestamps") << int(VyZip::DeflateCompression) << int(VyZip::ModificationTime);
}

void TestVyZip::writeForTools()
{
    QFETCH(int, compression);
    QFETCH(int, extraField);
    for (const char *tool : { "unzip", "zipinfo", "bsdtar", "python3" })
        if (!haveTool(QString::fromLatin1(tool)))
            QSKIP("tool missing");
    const QString file = tmp(QStringLiteral("written.zip"));
    {
        VyZip zip(file);
        zip.setCompression(VyZip::Compression(compression));
        zip.setExtraField(VyZip::ExtraField(extraField));
        QVERIFY(zip.open(QIODevice::WriteOnly));
        QVERIFY(zip.addLocalDirectory(m_work + QStringLiteral("/src"), QStringLiteral("src")));
        QVERIFY2(zip.close(), qPrintable(zip.errorString()));
    }

    RunResult r = run(QStringLiteral("unzip"), { QStringLiteral("-t"), file });
    QVERIFY2(r.exitCode == 0, r.out.constData());
    r = run(QStringLiteral("python3"), { QStringLiteral("-m"), QStringLiteral("zipfile"), QStringLiteral("-t"), file });
    QVERIFY2(r.exitCode == 0 && r.err.isEmpty(), r.err.constData());
    r = run(QStringLiteral("zipinfo"), { file });
    QVERIFY2(r.out.contains("src/dir/résumé-日本語.txt"), r.out.constData());
    if (haveTool(QStringLiteral("7zz"))) {
        r = run(QStringLiteral("7zz"), { QStringLiteral("l"), file });
        QVERIFY2(r.out.contains("résumé-日本語.txt"), r.out.constData());
    }

    // Both extractors give back the same tree: bytes, modes, links, the empty directory.
    for (const QString &cmd : { QStringLiteral("unzip -q '%1' -d out-unzip"),
             QStringLiteral("mkdir out-bsdtar && bsdtar -xf '%1' -C out-bsdtar") }) {
        const QString dir
            = tmp(cmd.contains(QLatin1String("bsdtar")) ? QStringLiteral("out-bsdtar") : QStringLiteral("out-unzip"));
        QDir(dir).removeRecursively();
        r = sh(cmd.arg(file), m_tmp.path());
        QVERIFY2(r.exitCode == 0, r.err.constData());
        r = sh(QStringLiteral(
            "cd '%1/src' && find . -printf '%y %m %p %l\\n' | sort > /tmp/vyzip-a.$$ && cd '%2/src' && "
            "find . -printf '%y %m %p %l\\n' | sort > /tmp/vyzip-b.$$ && diff /tmp/vyzip-a.$$ /tmp/vyzip-b.$$; "
            "s=$?; rm -f /tmp/vyzip-a.$$ /tmp/vyzip-b.$$; exit $s")
                   .arg(m_work, dir));
        QVERIFY2(r.exitCode == 0, r.out.constData());
        r = sh(QStringLiteral("diff -r '%1/src' '%2/src'").arg(m_work, dir));
        QVERIFY2(r.exitCode == 0, r.out.constData());
    }

    VyZip zip(file);
    QVERIFY(zip.open(QIODevice::ReadOnly));
    compareWithTree(zip, true, true, true);
}

void TestVyZip::mimetypeFirst()
{
    QBuffer out;
    VyZip zip(&out);
    zip.setCompression(VyZip::NoCompression);
    QVERIFY(zip.open(QIODevice::WriteOnly));
    QVERIFY(zip.writeFile(QStringLiteral("mimetype"), "application/epub+zip"));
    zip.setCompression(VyZip::DeflateCompression);
    QVERIFY(zip.writeFile(QStringLiteral("OEBPS/content.opf"), QByteArray(5000, 'x')));
    QVERIFY(zip.close());
    const QByteArray bytes = out.data();
    QCOMPARE(bytes.left(4), QByteArray("PK\x03\x04"));
    QCOMPARE(bytes.mid(8, 2), QByteArray("\0\0", 2)); // stored
    QCOMPARE(bytes.mid(28, 2), QByteArray("\0\0", 2)); // no extra field
    QCOMPARE(bytes.mid(30, 8), QByteArray("mimetype"));
    QCOMPARE(bytes.mid(38, 20), QByteArray("application/epub+zip"));
}

// Large members deflated on several threads are one deflate stream as any
// other: the real tools accept them, and so does the reader.
void TestVyZip::threadedDeflate()
{
    if (!haveTool(QStringLiteral("unzip")))
        QSKIP("unzip missing");
    QByteArray big;
    for (int i = 0; big.size() < 3 * 1024 * 1024; ++i)
        big += QByteArray::number(i * 2654435761u % 1000003) + (i % 7 ? ' ' : '\n');
    const QString file = tmp(QStringLiteral("threaded.zip"));
    {
        VyZip zip(file);
        zip.setThreadCount(4);
        QVERIFY(zip.open(QIODevice::WriteOnly));
        QVERIFY(zip.writeFile(QStringLiteral("big.txt"), big));
        QVERIFY(zip.writeFile(QStringLiteral("small.txt"), "small"));
        QVERIFY(zip.close());
    }
    const RunResult r = run(QStringLiteral("unzip"), { QStringLiteral("-t"), file });
    QVERIFY2(r.exitCode == 0, r.out.constData());
    QCOMPARE(run(QStringLiteral("unzip"), { QStringLiteral("-p"), file, QStringLiteral("big.txt") }).out, big);
    VyZip zip(file);
    QVERIFY(zip.open(QIODevice::ReadOnly));
    const auto *f = static_cast<const VyZipFileEntry *>(zip.directory()->file(QStringLiteral("big.txt")));
    QCOMPARE(f->data(), big);
    QVERIFY(f->compressedSize() < big.size() / 2);

    // The setting is honoured: one thread writes a stream of another length.
    QBuffer single;
    {
        VyZip one(&single);
        QVERIFY(one.open(QIODevice::WriteOnly));
        QVERIFY(one.writeFile(QStringLiteral("big.txt"), big));
        QVERIFY(one.close());
    }
    VyZip one(&single);
    QVERIFY(one.open(QIODevice::ReadOnly));
    const auto *g = static_cast<const VyZipFileEntry *>(one.directory()->file(QStringLiteral("big.txt")));
    QCOMPARE(g->data(), big);
    QVERIFY(g->compressedSize() != f->compressedSize());
}

void TestVyZip::writeSemantics()
{
    QBuffer out;
    {
        VyZip zip(&out);
        QVERIFY(zip.open(QIODevice::WriteOnly));
        QVERIFY(zip.writeFile(QStringLiteral("x.txt"), "first version"));
        QVERIFY(zip.writeFile(QStringLiteral("x.txt"), "second"));
        QVERIFY(zip.writeSymLink(QStringLiteral("l"), QStringLiteral("test3")));
        QCOMPARE(zip.compression(), VyZip::DeflateCompression);
        QVERIFY(zip.writeDir(QStringLiteral("empty"), QString(), QString(), 0750));
        QVERIFY(zip.writeFile(QStringLiteral("Привет-мир.txt"), "cyr"));
        for (int n : { 98, 255, 513 })
            QVERIFY(zip.writeFile(QString(n - 4, QLatin1Char('n')) + QStringLiteral(".txt"), QByteArray::number(n)));
        QVERIFY(zip.close());
    }
    {
        // A path through a file that holds data cannot be written; a refused
        // write fails the archive, and no central directory makes it look whole.
        QBuffer refused;
        VyZip zip(&refused);
        QVERIFY(zip.open(QIODevice::WriteOnly));
        QVERIFY(zip.writeFile(QStringLiteral("x.txt"), "data"));
        QTest::ignoreMessage(QtWarningMsg, QRegularExpression(QStringLiteral("is normal file")));
        QVERIFY(!zip.writeFile(QStringLiteral("x.txt/inner"), "no"));
        const QString why = zip.errorString();
        QVERIFY(!zip.writeFile(QStringLiteral("y.txt"), "later"));
        QVERIFY(!zip.close());
        QCOMPARE(zip.errorString(), why);
        QVERIFY(!refused.data().contains(QByteArray("PK\x05\x06", 4)));
    }
    VyZip zip(&out);
    QVERIFY(zip.open(QIODevice::ReadOnly));
    const VypackDirectory *root = zip.directory();
    QCOMPARE(root->file(QStringLiteral("x.txt"))->data(), QByteArray("second"));
    QCOMPARE(root->file(QStringLiteral("x.txt"))->permissions(), mode_t(0100644));
    const auto *link = static_cast<const VyZipFileEntry *>(root->file(QStringLiteral("l")));
    QCOMPARE(link->symLinkTarget(), QStringLiteral("test3"));
    QCOMPARE(link->size(), qint64(5));
    QCOMPARE(link->encoding(), 0);
    QVERIFY(root->entry(QStringLiteral("empty"))->isDirectory());
    QCOMPARE(root->entry(QStringLiteral("empty"))->permissions(), mode_t(040750));
    QCOMPARE(root->file(QStringLiteral("Привет-мир.txt"))->data(), QByteArray("cyr"));
    for (int n : { 98, 255, 513 })
        QCOMPARE(root->file(QString(n - 4, QLatin1Char('n')) + QStringLiteral(".txt"))->data(), QByteArray::number(n));
    // Six file records and one directory record: "x.txt" once.
    QCOMPARE(out.data().count(QByteArray("PK\x01\x02", 4)), 7);
}

void TestVyZip::extraFieldsAndTimes()
{
    const QDateTime mtime = QDateTime::fromSecsSinceEpoch(1700000001, Qt::UTC);
    QBuffer out;
    {
        VyZip zip(&out);
        zip.setExtraField(VyZip::ModificationTime);
        QVERIFY(zip.open(QIODevice::WriteOnly));
        QVERIFY(zip.writeFile(QStringLiteral("t"), "x", 0100644, QString(), QString(), mtime, mtime, mtime));
        QVERIFY(zip.writeFile(QStringLiteral("now"), "y"));
        QVERIFY(zip.close());
    }
    const QByteArray bytes = out.data();
    QCOMPARE(VyByteReader(bytes.constData() + 28, 2).u16le(), quint16(17));
    QCOMPARE(bytes.mid(31, 5), QByteArray("UT\x0d\x00\x07", 5));
    const int central = centralAt(bytes, 0);
    QCOMPARE(VyByteReader(bytes.constData() + central + 30, 2).u16le(), quint16(9));
    QCOMPARE(bytes.mid(central + 47, 5), QByteArray("UT\x05\x00\x07", 5));

    VyZip zip(&out);
    QVERIFY(zip.open(QIODevice::ReadOnly));
    QCOMPARE(zip.directory()->entry(QStringLiteral("t"))->date(), mtime);
    // No time given: the current one, in the extended field and the DOS fields alike.
    const qint64 now = QDateTime::currentSecsSinceEpoch();
    QVERIFY(qAbs(zip.directory()->entry(QStringLiteral("now"))->date().toSecsSinceEpoch() - now) < 10);
    const int second = centralAt(bytes, 1);
    const quint16 dosDate = VyByteReader(bytes.constData() + second + 14, 2).u16le();
    QCOMPARE(int(dosDate >> 9) + 1980, QDate::currentDate().year());
}

void TestVyZip::update_data()
{
    QTest::addColumn<QString>("command"); // makes $A from "src"; empty: written by VyZip
    QTest::addColumn<bool>("onDevice");
    QTest::addColumn<int>("unzipStatus"); // 1: unzip warns about the bytes in front
    QTest::newRow("infozip") << "zip -qry $A src" << false << 0;
    QTest::newRow("infozip to a pipe") << "zip -qr - src | cat > $A" << false << 0;
    QTest::newRow("own") << "" << false << 0;
    QTest::newRow("infozip, on a device") << "zip -qry $A src" << true << 0;
    // Offsets that count from after the stub: the new records must too.
    QTest::newRow("stub in front") << "zip -qry z.zip src && { head -c 3000 /bin/sh; cat z.zip; } > $A && rm z.zip"
                                   << false << 1;
}

void TestVyZip::update()
{
    QFETCH(QString, command);
    QFETCH(bool, onDevice);
    QFETCH(int, unzipStatus);
    if (!haveTool(QStringLiteral("zip")) || !haveTool(QStringLiteral("unzip")))
        QSKIP("tool missing");
    const QString file = tmp(QStringLiteral("update.zip"));
    QFile::remove(file);
    if (command.isEmpty()) {
        VyZip zip(file);
        QVERIFY(zip.open(QIODevice::WriteOnly));
        QVERIFY(zip.addLocalDirectory(m_work + QStringLiteral("/src"), QStringLiteral("src")));
        QVERIFY(zip.close());
    } else {
        const RunResult r = sh(QStringLiteral("set -o pipefail; A='%1'; %2").arg(file, command), m_work);
        QVERIFY2(r.exitCode == 0, r.err.constData());
    }

    {
        QFile dev(file);
        std::unique_ptr<VyZip> zip(onDevice ? new VyZip(&dev) : new VyZip(file));
        QVERIFY2(zip->open(QIODevice::ReadWrite), qPrintable(zip->errorString()));
        QVERIFY(zip->writeFile(QStringLiteral("src/a.txt"), "replaced\n"));
        QVERIFY(zip->writeFile(QStringLiteral("src/new.txt"), QByteArray(100000, 'n')));
        // The old members stay readable while the new ones are written.
        QCOMPARE(zip->directory()->file(QStringLiteral("src/dir/sub/deep.txt"))->data(), QByteArray("deep\n"));
        QVERIFY2(zip->close(), qPrintable(zip->errorString()));
    }

    RunResult r = run(QStringLiteral("unzip"), { QStringLiteral("-t"), file });
    QVERIFY2(r.exitCode == unzipStatus && r.out.contains("No errors detected"), r.out.constData());
    r = run(QStringLiteral("zipinfo"), { QStringLiteral("-1"), file });
    QStringList names = QString::fromUtf8(r.out).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    QCOMPARE(names.count(QStringLiteral("src/a.txt")), 1);
    QCOMPARE(names.count(QStringLiteral("src/new.txt")), 1);
    QCOMPARE(names.count(QStringLiteral("src/dir/random.bin")), 1);
    QCOMPARE(names.removeDuplicates(), 0);
    QVERIFY2(names.contains(QStringLiteral("src/emptydir/")), qPrintable(names.join(QLatin1Char(' '))));
    r = run(QStringLiteral("unzip"), { QStringLiteral("-p"), file, QStringLiteral("src/a.txt") });
    QCOMPARE(r.out, QByteArray("replaced\n"));

    VyZip zip(file);
    QVERIFY(zip.open(QIODevice::ReadOnly));
    QCOMPARE(zip.directory()->file(QStringLiteral("src/new.txt"))->data(), QByteArray(100000, 'n'));
    QCOMPARE(zip.directory()->file(QStringLiteral("src/dir/random.bin"))->data(),
        readFile(m_work + QStringLiteral("/src/dir/random.bin")));
    // The empty directory keeps its record: its mode and time.
    const VypackEntry *empty = zip.directory()->entry(QStringLiteral("src/emptydir"));
    QVERIFY(empty && empty->isDirectory());
    QCOMPARE(empty->permissions(), mode_t(040700));
    QCOMPARE(empty->date().toSecsSinceEpoch(), qint64(1700000000));
}

void TestVyZip::updateWithoutWritingLeavesFileAlone()
{
    const QString file = tmp(QStringLiteral("untouched.zip"));
    const RunResult r = sh(QStringLiteral("rm -f '%1' && zip -qry '%1' src").arg(file), m_work);
    QVERIFY2(r.exitCode == 0, r.err.constData());
    const QByteArray before = readFile(file);
    {
        VyZip zip(file);
        QVERIFY(zip.open(QIODevice::ReadWrite));
        QVERIFY(zip.close());
    }
    QCOMPARE(readFile(file), before);
    // A failed open allows no writing: it could land on the members.
    QByteArray junk = before.left(before.size() / 2);
    QBuffer buffer(&junk);
    VyZip zip(&buffer);
    QVERIFY(!zip.open(QIODevice::ReadWrite));
    QTest::ignoreMessage(QtWarningMsg, QRegularExpression(QStringLiteral("doPrepareWriting failed")));
    QVERIFY(!zip.writeFile(QStringLiteral("x"), "y"));
    QCOMPARE(junk, before.left(before.size() / 2));
}

// An update killed anywhere leaves an archive with the old members or the
// new ones, complete either way.
void TestVyZip::interruptedUpdate()
{
    const QString file = tmp(QStringLiteral("killed.zip"));
    QByteArray block(256 * 1024, Qt::Uninitialized);
    for (int i = 0; i < block.size(); ++i)
        block[i] = char(QRandomGenerator::global()->bounded(256));
    {
        VyZip zip(file);
        zip.setCompression(VyZip::NoCompression);
        QVERIFY(zip.open(QIODevice::WriteOnly));
        for (int i = 0; i < 20; ++i)
            QVERIFY(zip.writeFile(QStringLiteral("old%1").arg(i), block));
        QVERIFY(zip.close());
    }
    // One update in a child process of its own; killed after @p delayUs unless negative.
    const auto updateInChild = [&](int round, int delayUs) {
        const pid_t pid = fork();
        if (pid == 0) {
            VyZip zip(file);
            zip.setCompression(VyZip::NoCompression);
            if (!zip.open(QIODevice::ReadWrite))
                _exit(2);
            for (int i = 0; i < 10; ++i)
                zip.writeFile(QStringLiteral("new%1-%2").arg(round).arg(i), block);
            zip.writeFile(QStringLiteral("old0"), "replaced in round " + QByteArray::number(round));
            _exit(zip.close() ? 0 : 3);
        }
        if (delayUs >= 0) {
            usleep(useconds_t(delayUs));
            kill(pid, SIGKILL);
        }
        int status = 0;
        waitpid(pid, &status, 0);
        return status;
    };
    // Kill times spread over how long a whole update takes.
    QElapsedTimer timer;
    timer.start();
    const int status = updateInChild(0, -1);
    QVERIFY(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    const int span = int(timer.nsecsElapsed() / 1000);

    int sawOld = 0;
    int sawNew = 0;
    for (int round = 1; round <= 12; ++round) {
        updateInChild(round, QRandomGenerator::global()->bounded(span + 1));
        VyZip zip(file);
        QVERIFY2(zip.open(QIODevice::ReadOnly), qPrintable(zip.errorString()));
        const QStringList names = zip.directory()->entries();
        const bool updated = names.contains(QStringLiteral("new%1-9").arg(round));
        (updated ? sawNew : sawOld)++;
        for (int i = 0; i < 10; ++i)
            QCOMPARE(names.contains(QStringLiteral("new%1-%2").arg(round).arg(i)), updated);
        if (updated)
            QCOMPARE(zip.directory()->file(QStringLiteral("old0"))->data(),
                "replaced in round " + QByteArray::number(round));
        QCOMPARE(zip.directory()->file(QStringLiteral("old19"))->data(), block);
    }
    QCOMPARE(sawOld + sawNew, 12);
}

// The disk fills while the new copy is written: the update fails, and the
// archive and its folder are as they were.
void TestVyZip::updateOnAFullDisk()
{
    const QString dir = tmp(QStringLiteral("full"));
    QVERIFY(QDir().mkpath(dir));
    const QString file = dir + QStringLiteral("/a.zip");
    {
        VyZip zip(file);
        QVERIFY(zip.open(QIODevice::WriteOnly));
        QVERIFY(zip.writeFile(QStringLiteral("old"), QByteArray(100000, 'o')));
        QVERIFY(zip.close());
    }
    const QByteArray before = readFile(file);
    const pid_t pid = fork();
    QVERIFY(pid >= 0);
    if (pid == 0) {
        signal(SIGXFSZ, SIG_IGN);
        const struct rlimit limit = { 300000, 300000 };
        setrlimit(RLIMIT_FSIZE, &limit);
        VyZip zip(file);
        zip.setCompression(VyZip::NoCompression);
        if (!zip.open(QIODevice::ReadWrite))
            _exit(2);
        if (zip.writeFile(QStringLiteral("new"), QByteArray(400000, 'n')))
            _exit(3);
        const QString why = zip.errorString();
        if (zip.writeFile(QStringLiteral("more"), "x") || zip.close() || zip.errorString() != why)
            _exit(4);
        _exit(0);
    }
    int status = 0;
    waitpid(pid, &status, 0);
    QVERIFY(WIFEXITED(status));
    QCOMPARE(WEXITSTATUS(status), 0);
    QCOMPARE(readFile(file), before);
    QCOMPARE(QDir(dir).entryList(QDir::Files | QDir::Hidden), QStringList { QStringLiteral("a.zip") });
}

// A device that takes a few bytes and then no more.
class ShortDevice : public QBuffer
{
public:
    qint64 room = 1000;

protected:
    qint64 writeData(const char *data, qint64 len) override
    {
        if (len > room)
            return -1;
        room -= len;
        return QBuffer::writeData(data, len);
    }
};

void TestVyZip::failingDevice()
{
    for (const VyZip::Compression c : { VyZip::NoCompression, VyZip::DeflateCompression }) {
        ShortDevice dev;
        VyZip zip(&dev);
        zip.setCompression(c);
        QVERIFY(zip.open(QIODevice::WriteOnly));
        QVERIFY(zip.writeFile(QStringLiteral("small"), "fits"));
        QByteArray noise(200000, Qt::Uninitialized);
        for (char &b : noise)
            b = char(QRandomGenerator::global()->bounded(256));
        QVERIFY(!zip.writeFile(QStringLiteral("large"), noise));
        QVERIFY2(zip.errorString().startsWith(QLatin1String("Error writing data: ")), qPrintable(zip.errorString()));
        QVERIFY(!zip.writeDir(QStringLiteral("d")));
        QVERIFY(!zip.close());
    }
}

QTEST_GUILESS_MAIN(TestVyZip)
#include "tst_vyzip.moc"
