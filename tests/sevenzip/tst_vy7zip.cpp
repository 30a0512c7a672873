#include "vy7zip.h"
#include "vycompressiondevice.h"
#include "vytestutil.h"

#include "core/vycrc32_p.h"
#include "sevenzip/vy7zip_p.h"
#include "sevenzip/vy7zipwriter_p.h"

#include <QBuffer>
#include <QJsonArray>
#include <QJsonObject>
#include <QTemporaryDir>
#include <QtTest>

#include <memory>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// ---- building crafted archives

QByteArray num(quint64 v)
{
    // The smallest form: k leading one bits, then the low 8k bits little-endian.
    int k = 0;
    while (k < 8 && v >= (quint64(1) << (7 * (k + 1))))
        ++k;
    QByteArray out;
    if (k == 8) {
        out.append(char(0xFF));
    } else {
        const quint8 high = quint8(v >> (8 * k));
        out.append(char(quint8(0xFF00 >> k) | high));
    }
    for (int i = 0; i < k; ++i)
        out.append(char(quint8(v >> (8 * i))));
    return out;
}

/// A literal with its zero bytes.
template<int N> QByteArray bytesOf(const char (&s)[N])
{
    return QByteArray(s, N - 1);
}

QByteArray le32(quint32 v)
{
    QByteArray b(4, '\0');
    VyByteWriter::put32le(b.data(), v);
    return b;
}

QByteArray le64(quint64 v)
{
    QByteArray b(8, '\0');
    VyByteWriter::put64le(b.data(), v);
    return b;
}

QByteArray utf16z(const QString &s)
{
    QByteArray out;
    for (QChar c : s) {
        out.append(char(c.unicode() & 0xFF));
        out.append(char(c.unicode() >> 8));
    }
    out.append(2, '\0');
    return out;
}

/// A whole file: signature header, @p packed from byte 32, then @p next.
QByteArray archive(
    const QByteArray &packed, const QByteArray &next, quint8 minor = 4, quint64 offset = ~0ULL, quint64 size = ~0ULL)
{
    QByteArray rest;
    rest += le64(offset == ~0ULL ? quint64(packed.size()) : offset);
    rest += le64(size == ~0ULL ? quint64(next.size()) : size);
    rest += le32(vyCrc32(0, next.constData(), next.size()));
    QByteArray out("7z\xBC\xAF\x27\x1C", 6);
    out += char(0);
    out += char(minor);
    out += le32(vyCrc32(0, rest.constData(), rest.size()));
    out += rest;
    out += packed;
    out += next;
    return out;
}

/// Main streams information for one folder: @p folder its record from the
/// coder count on, one packed stream of @p packed bytes, @p unpackSizes the
/// coders' output sizes, and the substreams of @p sizes.
QByteArray folderStreams(const QByteArray &folder, quint64 packed, const QList<quint64> &unpackSizes,
    const QList<quint64> &sizes, const QByteArray &folderCrcs = QByteArray())
{
    QByteArray h;
    h += char(0x04); // kMainStreamsInfo
    h += char(0x06) + num(0) + num(1) + char(0x09) + num(packed) + char(0x00);
    h += char(0x07) + QByteArray(1, 0x0B) + num(1) + char(0) + folder;
    h += char(0x0C);
    for (quint64 u : unpackSizes)
        h += num(u);
    h += folderCrcs;
    h += char(0x00);
    h += char(0x08) + QByteArray(1, 0x0D) + num(quint64(sizes.size()));
    if (sizes.size() > 1) {
        h += char(0x09);
        for (int i = 0; i + 1 < sizes.size(); ++i)
            h += num(sizes.at(i));
    }
    h += char(0x00);
    h += char(0x00);
    return h;
}

/// Main streams information for one stored (copy) folder holding @p sizes.
QByteArray copyStreams(const QList<int> &sizes)
{
    quint64 total = 0;
    QList<quint64> list;
    for (int s : sizes) {
        total += quint64(s);
        list << quint64(s);
    }
    return folderStreams(num(1) + char(0x01) + char(0x00), total, { total }, list);
}

/// @p data as a raw LZMA2 stream.
QByteArray lzma2(const QByteArray &data)
{
    QByteArray out;
    QBuffer buffer(&out);
    buffer.open(QIODevice::WriteOnly);
    Vy7zLzma2Encoder encoder;
    if (!encoder.begin(&buffer, 16) || !encoder.write(data.constData(), data.size()) || !encoder.finish())
        return QByteArray();
    return out;
}

/// A files-information record (after kFilesInfo) naming @p names, then @p extra records.
QByteArray filesInfo(const QStringList &names, const QByteArray &extra = QByteArray())
{
    QByteArray namesData(1, '\0');
    for (const QString &n : names)
        namesData += utf16z(n);
    QByteArray h;
    h += char(0x05) + num(quint64(names.size()));
    h += char(0x11) + num(quint64(namesData.size())) + namesData;
    h += extra;
    h += char(0x00);
    return h;
}

// ---- comparing with the file system

struct Expected
{
    QString type; // file, dir, symlink
    mode_t mode = 0;
    QByteArray data;
    QString link;
    qint64 mtime = 0;
};

void scanTree(const QString &root, const QString &prefix, QMap<QString, Expected> &out)
{
    QDir dir(root);
    for (const QFileInfo &fi :
        dir.entryInfoList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden | QDir::System)) {
        struct stat st;
        if (lstat(QFile::encodeName(fi.filePath()).constData(), &st) != 0)
            continue;
        Expected e;
        e.mode = st.st_mode;
        e.mtime = st.st_mtime;
        const QString path = prefix + fi.fileName();
        if (S_ISLNK(st.st_mode)) {
            e.type = QStringLiteral("symlink");
            char buf[4096];
            const ssize_t n = readlink(QFile::encodeName(fi.filePath()).constData(), buf, sizeof buf);
            e.link = QString::fromLocal8Bit(buf, int(n));
        } else if (S_ISDIR(st.st_mode)) {
            e.type = QStringLiteral("dir");
            scanTree(fi.filePath(), path + QLatin1Char('/'), out);
        } else {
            e.type = QStringLiteral("file");
            e.data = VyTest::readFile(fi.filePath());
        }
        out.insert(path, e);
    }
}

void compareWithTree(const Vy7Zip &zip, const QMap<QString, Expected> &expected, bool checkModes = true)
{
    const QMap<QString, const VypackEntry *> entries = VyTest::entriesOf(zip);
    QCOMPARE(entries.keys(), expected.keys());
    for (auto it = expected.cbegin(); it != expected.cend(); ++it) {
        const VypackEntry *e = entries.value(it.key());
        const Expected &x = it.value();
        if (checkModes)
            QCOMPARE(e->permissions(), x.mode);
        QCOMPARE(e->date().toSecsSinceEpoch(), x.mtime);
        if (x.type == QLatin1String("dir")) {
            QVERIFY2(e->isDirectory(), qPrintable(it.key()));
            continue;
        }
        QVERIFY2(e->isFile(), qPrintable(it.key()));
        const auto *f = static_cast<const VypackFile *>(e);
        if (x.type == QLatin1String("symlink")) {
            QCOMPARE(e->symLinkTarget(), x.link);
            QCOMPARE(f->size(), qint64(0));
            continue;
        }
        QVERIFY(e->symLinkTarget().isEmpty());
        QCOMPARE(f->size(), qint64(x.data.size()));
        QVERIFY2(f->data() == x.data, qPrintable(it.key()));
        std::unique_ptr<QIODevice> dev(f->createDevice());
        QVERIFY(dev);
        QVERIFY2(dev->readAll() == x.data, qPrintable(it.key()));
    }
}

QByteArray pseudoRandom(int size, quint32 seed)
{
    QByteArray out(size, Qt::Uninitialized);
    for (int i = 0; i < size; ++i) {
        seed = seed * 1103515245u + 12345u;
        out[i] = char(seed >> 23);
    }
    return out;
}

/// The content most tests pack: text, random bytes, an empty file, an empty
/// directory, several modes, a non-ASCII name, and optionally a link.
void makeTree(const QString &root, bool withLink, int extraFiles = 0)
{
    QDir().mkpath(root + QStringLiteral("/tree/sub/deeper"));
    QDir().mkpath(root + QStringLiteral("/tree/empty-dir"));
    QByteArray text;
    for (int i = 0; i < 3000; ++i)
        text += "line " + QByteArray::number(i) + " of some compressible text\n";
    VyTest::writeFile(root + QStringLiteral("/tree/text.txt"), text);
    VyTest::writeFile(root + QStringLiteral("/tree/sub/random.bin"), pseudoRandom(70000, 7));
    VyTest::writeFile(root + QStringLiteral("/tree/sub/deeper/small"), "abc");
    VyTest::writeFile(root + QStringLiteral("/tree/sub/empty"), QByteArray());
    VyTest::writeFile(root + QString::fromUtf8("/tree/r\u00e9sum\u00e9-\u65e5\u672c.txt"), "unicode name\n");
    VyTest::writeFile(root + QStringLiteral("/tree/run.sh"), "#!/bin/sh\necho hi\n");
    for (int i = 0; i < extraFiles; ++i)
        VyTest::writeFile(root + QStringLiteral("/tree/many/f%1").arg(i, 3, 10, QLatin1Char('0')),
            "file " + QByteArray::number(i) + '\n');
    chmod(QFile::encodeName(root + QStringLiteral("/tree/run.sh")).constData(), 0755);
    chmod(QFile::encodeName(root + QStringLiteral("/tree/sub/deeper/small")).constData(), 0600);
    chmod(QFile::encodeName(root + QStringLiteral("/tree/empty-dir")).constData(), 0700);
    if (withLink)
        QFile::link(QStringLiteral("sub/deeper/small"), root + QStringLiteral("/tree/link"));
    // Fixed times, with odd seconds, one per file.
    VyTest::sh(QStringLiteral("i=0; find tree -depth | while read -r p; do i=$((i+1)); "
                              "touch -h -d @$((1700000001 + i * 3607)) \"$p\"; done"),
        root);
}

} // namespace

class TestVy7Zip : public QObject
{
    Q_OBJECT

private slots:
    void numbers_data();
    void numbers();
    void strings();
    void corpus_data();
    void corpus();
    void madeByTools_data();
    void madeByTools();
    void bcjFilters_data();
    void bcjFilters();
    void unsupportedCoders_data();
    void unsupportedCoders();
    void damagedData_data();
    void damagedData();
    void badInput_data();
    void badInput();
    void fileInfoRecords_data();
    void fileInfoRecords();
    void sizeDisagreements_data();
    void sizeDisagreements();
    void concatenatedBzip2();
    void linksAndDuplicates();
    void itemTimes_data();
    void itemTimes();
    void antiItems();
    void selfExtractor_data();
    void selfExtractor();
    void reopen();
    void deviceAfterClose_data();
    void deviceAfterClose();
    void sevenzipprobe();
};

// ---------------------------------------------------------------- primitives

void TestVy7Zip::numbers_data()
{
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<quint64>("value");
    QTest::addColumn<int>("consumed");
    QTest::addColumn<bool>("ok");

    QTest::newRow("0") << QByteArray(1, '\0') << quint64(0) << 1 << true;
    QTest::newRow("127") << QByteArray("\x7f") << quint64(127) << 1 << true;
    QTest::newRow("128") << QByteArray("\x80\x80") << quint64(128) << 2 << true;
    QTest::newRow("300") << QByteArray("\x81\x2c") << quint64(300) << 2 << true;
    QTest::newRow("16383") << QByteArray("\xbf\xff") << quint64(16383) << 2 << true;
    QTest::newRow("16384") << QByteArray("\xc0\x00\x40", 3) << quint64(16384) << 3 << true;
    QTest::newRow("2^56-1") << QByteArray("\xfe\xff\xff\xff\xff\xff\xff\xff") << quint64((1ULL << 56) - 1) << 8 << true;
    QTest::newRow("2^56") << QByteArray("\xff\x00\x00\x00\x00\x00\x00\x00\x01", 9) << quint64(1ULL << 56) << 9 << true;
    QTest::newRow("2^64-1") << QByteArray(9, char(0xff)) << ~quint64(0) << 9 << true;
    // A short number at the very end of the header is read like any other.
    QTest::newRow("last byte") << QByteArray("\x05") << quint64(5) << 1 << true;
    QTest::newRow("cut 2-byte") << QByteArray("\x81") << quint64(0) << -1 << false;
    QTest::newRow("cut 9-byte") << QByteArray("\xff\x01\x02\x03\x04\x05\x06\x07") << quint64(0) << -1 << false;
    QTest::newRow("empty") << QByteArray() << quint64(0) << -1 << false;
}

void TestVy7Zip::numbers()
{
    QFETCH(QByteArray, bytes);
    QFETCH(quint64, value);
    QFETCH(int, consumed);
    QFETCH(bool, ok);

    QBuffer none;
    Vy7Zip zip(&none);
    Vy7ZipPrivate d(&zip);
    d.setHeader(bytes);
    QCOMPARE(d.readNumber(), value);
    QCOMPARE(d.cursorOk(), ok);
    if (ok) {
        QCOMPARE(int(d.cursor.pos()), consumed);
        // The encoding the tests use for crafted headers is the same one.
        QCOMPARE(num(value), bytes);
    }
}

void TestVy7Zip::strings()
{
    QBuffer none;
    Vy7Zip zip(&none);
    Vy7ZipPrivate d(&zip);

    QByteArray names
        = utf16z(QStringLiteral("abc")) + utf16z(QString()) + utf16z(QString::fromUtf8("\u65e5\U0001F600"));
    d.setHeader(names);
    QCOMPARE(d.readString(), QStringLiteral("abc"));
    QCOMPARE(int(d.cursor.pos()), 8);
    const QString empty = d.readString();
    QVERIFY(empty.isEmpty() && !empty.isNull());
    QCOMPARE(d.readString(), QString::fromUtf8("\u65e5\U0001F600"));
    QVERIFY(d.atHeaderEnd());
    QVERIFY(d.cursorOk());

    // No terminator: no name, and the header is damaged from here on.
    const QByteArray cut("a\0b\0", 4);
    d.setHeader(cut);
    QVERIFY(d.readString().isNull());
    QVERIFY(!d.cursorOk());

    // Nine items take two bytes; item 8 is the top bit of the second.
    const QByteArray bits("\xa0\x80", 2);
    d.setHeader(bits);
    QVector<bool> v;
    d.readBoolVector(9, v);
    QCOMPARE(v, QVector<bool>({ true, false, true, false, false, false, false, false, true }));
    QVERIFY(d.atHeaderEnd());
    // All-defined byte: exactly one byte, every item true.
    const QByteArray allDefined("\x01\x55", 2);
    d.setHeader(allDefined);
    v.clear();
    d.readBoolVector2(5, v);
    QCOMPARE(v, QVector<bool>(5, true));
    QCOMPARE(int(d.cursor.pos()), 1);
    // A CRC list that runs out fails instead of reading past the header.
    const QByteArray cutCrcs("\x01\x11\x22\x33\x44\x55", 6);
    d.setHeader(cutCrcs);
    QVector<bool> defined;
    QVector<quint32> crcs;
    d.readHashDigests(2, defined, crcs);
    QVERIFY(!d.cursorOk());

    QCOMPARE(vy7zToTimeT(116444736000000000ULL), qint64(0));
    QCOMPARE(vy7zRtlSecondsSince1970ToSpecTime(0), 116444736000000000ULL);
    QCOMPARE(vy7zToTimeT(vy7zRtlSecondsSince1970ToSpecTime(1700000001u) + 9999999), qint64(1700000001));
    QCOMPARE(vy7zLzma2DicSizeFromProp(8), quint64(65536));
    QCOMPARE(vy7zLzma2DicSizeFromProp(9), quint64(98304));
}

// ---------------------------------------------------------------- real archives

void TestVy7Zip::corpus_data()
{
    QTest::addColumn<QString>("file");
    QTest::addColumn<QJsonObject>("record");
    if (!VyTest::haveCorpus())
        QSKIP("corpus not available");
    for (const QJsonObject &a : VyTest::corpusArchives(QStringLiteral("7z"))) {
        if (a.value(QLatin1String("expect")).toString() != QLatin1String("ok"))
            continue;
        const QString file = a.value(QLatin1String("file")).toString();
        QTest::newRow(qPrintable(file)) << file << a;
    }
}

void TestVy7Zip::corpus()
{
    QFETCH(QString, file);
    QFETCH(QJsonObject, record);

    Vy7Zip zip(VyTest::corpusPath(file));
    QVERIFY2(zip.open(QIODevice::ReadOnly), qPrintable(zip.errorString()));
    const QMap<QString, const VypackEntry *> entries = VyTest::entriesOf(zip);
    const QJsonArray listed = record.value(QLatin1String("entries")).toArray();
    QStringList expectedPaths;
    for (const QJsonValue &v : listed) {
        const QJsonObject e = v.toObject();
        const QString path = e.value(QLatin1String("path")).toString();
        expectedPaths << path;
        const VypackEntry *entry = entries.value(path);
        QVERIFY2(entry, qPrintable(path));
        QCOMPARE(entry->permissions(), mode_t(e.value(QLatin1String("mode")).toString().toUInt(nullptr, 8)));
        QCOMPARE(entry->date().toSecsSinceEpoch(), qint64(e.value(QLatin1String("mtime")).toDouble()));
        const QString type = e.value(QLatin1String("type")).toString();
        if (type == QLatin1String("dir")) {
            QVERIFY(entry->isDirectory());
            continue;
        }
        QVERIFY(entry->isFile());
        const auto *f = static_cast<const VypackFile *>(entry);
        if (type == QLatin1String("symlink")) {
            QCOMPARE(entry->symLinkTarget(), e.value(QLatin1String("link")).toString());
            continue;
        }
        QCOMPARE(f->size(), qint64(e.value(QLatin1String("size")).toDouble()));
        const QByteArray sha = e.value(QLatin1String("sha256")).toString().toLatin1();
        QCOMPARE(VyTest::sha256Hex(f->data()), sha);
        std::unique_ptr<QIODevice> dev(f->createDevice());
        QVERIFY(dev);
        QCOMPARE(VyTest::sha256Hex(dev->readAll()), sha);
    }
    for (const QJsonValue &v : record.value(QLatin1String("implied_dirs")).toArray())
        expectedPaths << v.toString();
    expectedPaths.sort();
    QCOMPARE(entries.keys(), expectedPaths);
    QVERIFY(zip.close());
}

void TestVy7Zip::madeByTools_data()
{
    QTest::addColumn<QString>("command");
    QTest::addColumn<bool>("withLink");
    QTest::addColumn<int>("extraFiles");

    const QString a = QStringLiteral("7zz a -bd -bso0 -mmt=1 ");
    QTest::newRow("lzma2") << a + QStringLiteral("-m0=lzma2 out.7z tree") << false << 0;
    QTest::newRow("lzma") << a + QStringLiteral("-m0=lzma out.7z tree") << false << 0;
    QTest::newRow("bzip2") << a + QStringLiteral("-m0=bzip2 out.7z tree") << false << 0;
    QTest::newRow("bzip2 small blocks") << QStringLiteral("7zz a -bd -bso0 -mmt=4 -m0=bzip2:d=100k out.7z tree")
                                        << false << 0;
    QTest::newRow("copy") << a + QStringLiteral("-m0=copy out.7z tree") << false << 0;
    QTest::newRow("non-solid") << a + QStringLiteral("-ms=off out.7z tree") << false << 0;
    QTest::newRow("solid blocks of 3") << a + QStringLiteral("-ms=3f out.7z tree") << false << 0;
    QTest::newRow("header plain") << a + QStringLiteral("-mhc=off out.7z tree") << false << 0;
    QTest::newRow("symlink") << a + QStringLiteral("-snl out.7z tree") << true << 0;
    QTest::newRow("500 files") << a + QStringLiteral("out.7z tree") << false << 500;
    QTest::newRow("p7zip") << QStringLiteral("7z a -bd -bso0 -mmt=1 out.7z tree") << false << 0;
    const QString b = QStringLiteral("bsdtar -c --format 7zip --options 7zip:compression=%1 -f out.7z tree");
    QTest::newRow("bsdtar lzma1") << b.arg(QStringLiteral("lzma1")) << true << 0;
    QTest::newRow("bsdtar lzma2") << b.arg(QStringLiteral("lzma2")) << true << 0;
    QTest::newRow("bsdtar bzip2") << b.arg(QStringLiteral("bzip2")) << true << 0;
    QTest::newRow("bsdtar store") << b.arg(QStringLiteral("store")) << true << 0;
}

void TestVy7Zip::madeByTools()
{
    QFETCH(QString, command);
    QFETCH(bool, withLink);
    QFETCH(int, extraFiles);
    const QString tool = command.section(QLatin1Char(' '), 0, 0);
    if (!VyTest::haveTool(tool))
        QSKIP(qPrintable(tool + QStringLiteral(" missing")));

    QTemporaryDir tmp;
    QVERIFY(tmp.isValid());
    makeTree(tmp.path(), withLink, extraFiles);
    const VyTest::RunResult made = VyTest::sh(command, tmp.path());
    QVERIFY2(made.exitCode == 0, made.err.constData());

    QMap<QString, Expected> expected;
    scanTree(tmp.filePath(QStringLiteral("tree")), QStringLiteral("tree/"), expected);
    struct stat st;
    QVERIFY(lstat(QFile::encodeName(tmp.filePath(QStringLiteral("tree"))).constData(), &st) == 0);
    expected.insert(QStringLiteral("tree"), Expected { QStringLiteral("dir"), st.st_mode, {}, {}, st.st_mtime });

    Vy7Zip zip(tmp.filePath(QStringLiteral("out.7z")));
    QVERIFY2(zip.open(QIODevice::ReadOnly), qPrintable(zip.errorString()));
    compareWithTree(zip, expected);
}

// x86 code through the BCJ and BCJ2 filters, whatever order the coders are
// stored in: 7zz puts the filter after its LZMA coder and BCJ2 last or first.
void TestVy7Zip::bcjFilters_data()
{
    QTest::addColumn<QString>("options");
    QTest::newRow("bcj lzma2") << QStringLiteral("-mf=BCJ -m0=lzma2");
    QTest::newRow("bcj lzma") << QStringLiteral("-mf=BCJ -m0=lzma");
    QTest::newRow("bcj2") << QStringLiteral("-mf=BCJ2");
    QTest::newRow("bcj2 lzma") << QStringLiteral("-m0=BCJ2 -m1=LZMA:d=1m -m2=LZMA:d=64k -m3=LZMA:d=64k -mb0:1 "
                                                 "-mb0s1:2 -mb0s2:3");
    QTest::newRow("bcj2 non-solid") << QStringLiteral("-mf=BCJ2 -ms=off");
    // 7-Zip puts the x86 filter in front of other coders as well.
    QTest::newRow("bcj bzip2") << QStringLiteral("-mf=BCJ -m0=bzip2");
    QTest::newRow("bcj copy") << QStringLiteral("-mf=BCJ -m0=copy");
}

void TestVy7Zip::bcjFilters()
{
    QFETCH(QString, options);
    if (!VyTest::haveTool(QStringLiteral("7zz")))
        QSKIP("7zz missing");
    QTemporaryDir tmp;
    QVERIFY(tmp.isValid());
    // This test's own executable is x86 code with plenty of calls and jumps.
    const QByteArray code = VyTest::readFile(QCoreApplication::applicationFilePath());
    QVERIFY(code.size() > 100000);
    VyTest::writeFile(tmp.filePath(QStringLiteral("tree/code.bin")), code.left(600000));
    VyTest::writeFile(tmp.filePath(QStringLiteral("tree/code2.bin")), code.right(300000));
    const VyTest::RunResult made = VyTest::sh(
        QStringLiteral("7zz a -bd -bso0 -mmt=1 %1 out.7z tree/code.bin tree/code2.bin").arg(options), tmp.path());
    QVERIFY2(made.exitCode == 0, made.err.constData());

    Vy7Zip zip(tmp.filePath(QStringLiteral("out.7z")));
    QVERIFY2(zip.open(QIODevice::ReadOnly), qPrintable(zip.errorString()));
    const VypackFile *f = zip.directory()->file(QStringLiteral("tree/code.bin"));
    QVERIFY(f);
    QVERIFY(f->data() == code.left(600000));
    f = zip.directory()->file(QStringLiteral("tree/code2.bin"));
    QVERIFY(f);
    QVERIFY(f->data() == code.right(300000));
}

// Coders without a decoder here: the archive still lists, its files have no
// data to give, nothing passes as content, and what stands in the way is
// named: the method, or the encryption. A rewrite, which needs the bytes,
// says the same.
void TestVy7Zip::unsupportedCoders_data()
{
    QTest::addColumn<QString>("options");
    QTest::addColumn<QString>("method");
    QTest::addColumn<bool>("encrypted");
    QTest::addColumn<QString>("error"); // of the open; empty: it opens
    QTest::newRow("ppmd") << QStringLiteral("-m0=PPMd") << QStringLiteral("PPMD") << false << QString();
    QTest::newRow("delta") << QStringLiteral("-mf=Delta:4") << QStringLiteral("Delta") << false << QString();
    QTest::newRow("arm") << QStringLiteral("-mf=ARM") << QStringLiteral("ARM") << false << QString();
    QTest::newRow("arm64") << QStringLiteral("-mf=ARM64") << QStringLiteral("ARM64") << false << QString();
    QTest::newRow("deflate") << QStringLiteral("-m0=Deflate") << QStringLiteral("Deflate") << false << QString();
    QTest::newRow("aes") << QStringLiteral("-psecret -mhe=off") << QStringLiteral("7zAES") << true << QString();
    QTest::newRow("aes header") << QStringLiteral("-psecret -mhe=on") << QStringLiteral("7zAES") << true
                                << QStringLiteral("The archive has encrypted headers (7zAES), which are not supported");
}

void TestVy7Zip::unsupportedCoders()
{
    QFETCH(QString, options);
    QFETCH(QString, method);
    QFETCH(bool, encrypted);
    QFETCH(QString, error);
    if (!VyTest::haveTool(QStringLiteral("7zz")))
        QSKIP("7zz missing");
    QTemporaryDir tmp;
    QVERIFY(tmp.isValid());
    VyTest::writeFile(tmp.filePath(QStringLiteral("a.txt")), QByteArray(5000, 'a') + "end");
    const VyTest::RunResult made
        = VyTest::sh(QStringLiteral("7zz a -bd -bso0 -mmt=1 %1 out.7z a.txt").arg(options), tmp.path());
    QVERIFY2(made.exitCode == 0, made.err.constData());

    const VypackError code = encrypted ? VypackError::Encrypted : VypackError::UnsupportedMethod;
    Vy7Zip zip(tmp.filePath(QStringLiteral("out.7z")));
    if (!error.isEmpty()) {
        QVERIFY(!zip.open(QIODevice::ReadOnly));
        QCOMPARE(zip.errorString(), error);
        QCOMPARE(zip.error(), code);
        return;
    }
    QVERIFY2(zip.open(QIODevice::ReadWrite), qPrintable(zip.errorString()));
    const auto *f = static_cast<const Vy7ZipFileEntry *>(zip.directory()->file(QStringLiteral("a.txt")));
    QVERIFY(f);
    QCOMPARE(f->size(), qint64(5003));
    QVERIFY(f->isDamaged());
    QCOMPARE(f->failure(), encrypted ? Vy7zFailure::Encrypted : Vy7zFailure::Unsupported);
    QCOMPARE(f->method(), method);
    QVERIFY(f->data().isEmpty());
    QVERIFY(!f->createDevice());

    QVERIFY(zip.writeFile(QStringLiteral("b.txt"), "b"));
    QVERIFY(!zip.close());
    QCOMPARE(zip.errorString(),
        (encrypted ? QStringLiteral("Cannot rewrite the archive: %1 is encrypted (%2), which is not supported")
                   : QStringLiteral("Cannot rewrite the archive: %1 is compressed with %2, which is not supported"))
            .arg(QStringLiteral("a.txt"), method));
    QCOMPARE(zip.error(), code);
}

// Damage in the data: only the files it touches lose their bytes.
void TestVy7Zip::damagedData_data()
{
    QTest::addColumn<QString>("options");
    QTest::addColumn<QString>("damage");
    QTest::addColumn<QStringList>("lost");
    // Stored data: only the CRCs tell.
    QTest::newRow("copy, byte flipped") << QStringLiteral("-m0=copy") << QStringLiteral("flip:40")
                                        << QStringList { QStringLiteral("a.txt") };
    QTest::newRow("lzma2 solid, byte flipped") << QStringLiteral("-m0=lzma2") << QStringLiteral("flip:60")
                                               << QStringList { QStringLiteral("a.txt"), QStringLiteral("b.txt") };
    QTest::newRow("lzma2 non-solid, first folder")
        << QStringLiteral("-m0=lzma2 -ms=off") << QStringLiteral("flip:50") << QStringList { QStringLiteral("a.txt") };
    QTest::newRow("lzma non-solid, first folder")
        << QStringLiteral("-m0=lzma -ms=off") << QStringLiteral("flip:50") << QStringList { QStringLiteral("a.txt") };
}

void TestVy7Zip::damagedData()
{
    QFETCH(QString, options);
    QFETCH(QString, damage);
    QFETCH(QStringList, lost);
    if (!VyTest::haveTool(QStringLiteral("7zz")))
        QSKIP("7zz missing");
    QTemporaryDir tmp;
    QVERIFY(tmp.isValid());
    const QByteArray a = pseudoRandom(3000, 1).toHex();
    const QByteArray b = pseudoRandom(2000, 2).toHex();
    VyTest::writeFile(tmp.filePath(QStringLiteral("a.txt")), a);
    VyTest::writeFile(tmp.filePath(QStringLiteral("b.txt")), b);
    const VyTest::RunResult made
        = VyTest::sh(QStringLiteral("7zz a -bd -bso0 -mmt=1 -mhc=off %1 out.7z a.txt b.txt").arg(options), tmp.path());
    QVERIFY2(made.exitCode == 0, made.err.constData());
    QByteArray bytes = VyTest::readFile(tmp.filePath(QStringLiteral("out.7z")));
    const int at = damage.section(QLatin1Char(':'), 1).toInt();
    bytes[at] = char(bytes.at(at) ^ 0x55);

    QBuffer buffer(&bytes);
    Vy7Zip zip(&buffer);
    QVERIFY2(zip.open(QIODevice::ReadOnly), qPrintable(zip.errorString()));
    const QMap<QString, QByteArray> contents { { QStringLiteral("a.txt"), a }, { QStringLiteral("b.txt"), b } };
    for (auto it = contents.cbegin(); it != contents.cend(); ++it) {
        const auto *f = static_cast<const Vy7ZipFileEntry *>(zip.directory()->file(it.key()));
        QVERIFY(f);
        QCOMPARE(f->size(), qint64(it.value().size()));
        if (lost.contains(it.key())) {
            QVERIFY2(f->isDamaged(), qPrintable(it.key()));
            QVERIFY(f->data().isEmpty());
            QVERIFY(!f->createDevice());
        } else {
            QVERIFY2(!f->isDamaged(), qPrintable(it.key()));
            QVERIFY(f->data() == it.value());
        }
    }
}

// ---------------------------------------------------------------- crafted headers

void TestVy7Zip::badInput_data()
{
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<QString>("error");

    const QByteArray good = archive(QByteArray(), QByteArray("\x01\x00", 2));
    QTest::newRow("short") << good.left(20) << QStringLiteral("Read header failed");
    QByteArray sig = good;
    sig[2] = 'x';
    QTest::newRow("signature") << sig << QStringLiteral("Check signature failed");
    QByteArray startCrc = good;
    startCrc[30] = char(startCrc.at(30) ^ 1);
    QTest::newRow("start crc") << startCrc << QStringLiteral("Bad CRC");
    QTest::newRow("size 2^32") << archive(QByteArray(), bytesOf("\x01\x00"), 4, 0, qint64(1) << 32)
                               << QStringLiteral("Next header size is too big");
    QTest::newRow("size 2^40") << archive(QByteArray(), bytesOf("\x01\x00"), 4, 0, qint64(1) << 40)
                               << QStringLiteral("Next header size is too big");
    QTest::newRow("negative offset") << archive(QByteArray(), bytesOf("\x01\x00"), 4, quint64(-8))
                                     << QStringLiteral("Next header size is less than zero");
    QTest::newRow("past the end") << archive(QByteArray(), bytesOf("\x01\x00\x00"), 4, 0, 100)
                                  << QStringLiteral("Failed read next header size; should read 100, read 3");
    QTest::newRow("offset far away") << archive(QByteArray(), bytesOf("\x01\x00"), 4, qint64(1) << 50, 2)
                                     << QStringLiteral("Failed read next header size; should read 2, read 0");
    QByteArray nextCrc = good;
    nextCrc[33] = '\x05';
    QTest::newRow("next header crc") << nextCrc << QStringLiteral("Bad next header CRC");
    QTest::newRow("first id") << archive(QByteArray(), "\x02\x00") << QStringLiteral("Error in header");
    QTest::newRow("archive properties") << archive(QByteArray(), "\x01\x02\x00") << QStringLiteral("Not implemented");
    QTest::newRow("additional streams") << archive(QByteArray(), "\x01\x03\x00") << QStringLiteral("Not implemented");
    QTest::newRow("nothing after header id")
        << archive(QByteArray(), "\x01") << QStringLiteral("Error while reading header");
    QTest::newRow("unknown id after header")
        << archive(QByteArray(), "\x01\x07\x00") << QStringLiteral("Error while reading header");

    // Streams information that runs out, names a folder that does not exist,
    // or claims absurd counts.
    const QString streamsError = QStringLiteral("Error while reading main streams information");
    QTest::newRow("streams run out") << archive(QByteArray(), QByteArray("\x01\x04\x06\x00\x01", 5)) << streamsError;
    QTest::newRow("2^31 pack streams") << archive(
        QByteArray(), QByteArray("\x01\x04\x06\x00", 4) + num(1ULL << 31) + "\x09\x00")
                                       << streamsError;
    QTest::newRow("2^31 folders") << archive(
        QByteArray(), QByteArray("\x01\x04\x07\x0b", 4) + num(1ULL << 31) + QByteArray(3, '\0'))
                                  << streamsError;
    QTest::newRow("external folders") << archive(
        QByteArray(), QByteArray("\x01\x04\x07\x0b\x01\x01\x00\x0c\x00\x00\x00\x00", 12))
                                      << streamsError;
    QTest::newRow("codec id size 9") << archive(
        QByteArray(), QByteArray("\x01\x04\x07\x0b\x01\x00\x01\x09", 8) + QByteArray(12, '\0'))
                                     << streamsError;
    QTest::newRow("alternative methods") << archive(
        QByteArray(), QByteArray("\x01\x04\x07\x0b\x01\x00\x01\x81\x21\x0c\x05\x00\x00\x00", 14))
                                         << streamsError;
    // 2^32 + 1 inputs is no count of 1.
    QTest::newRow("coder of 2^32+1 inputs") << archive(QByteArray(5, 'x'),
        "\x01" + folderStreams(num(1) + char(0x11) + char(0x00) + num(4294967297ULL) + num(1), 5, { 5 }, { 5 })
            + filesInfo({ QStringLiteral("a") }) + '\0')
                                            << streamsError;
    QTest::newRow("bind pair out of range") << archive(
        QByteArray(), QByteArray("\x01\x04\x07\x0b\x01\x00\x02\x01\x21\x01\x21\x07\x07\x0c\x05\x05\x00\x00\x00", 19))
                                            << streamsError;
    QTest::newRow("sizes beyond folder") << archive(QByteArray(),
        "\x01" + copyStreams({ 5 }).replace(QByteArray("\x08\x0d\x01", 3), QByteArray("\x08\x0d\x02\x09\x07", 5)))
                                         << streamsError;
    QTest::newRow("2^40 substreams") << archive(QByteArray(),
        "\x01"
            + QByteArray(copyStreams({ 5 }))
                  .replace(QByteArray("\x08\x0d\x01", 3), QByteArray("\x08\x0d", 2) + num(1ULL << 40)))
                                     << streamsError;

    // Files information.
    const QByteArray hdr("\x01", 1);
    const QString headerError = QStringLiteral("Error while reading header");
    QTest::newRow("files run out") << archive(QByteArray(), hdr + "\x05\x01\x11\x05\x00a\x00\x00") << headerError;
    QTest::newRow("2^31 files") << archive(QByteArray(), hdr + "\x05" + num(1ULL << 31) + QByteArray(2, '\0'))
                                << headerError;
    QTest::newRow("name without end") << archive(QByteArray(), hdr + bytesOf("\x05\x01\x11\x05\x00\x61\x00\x62\x00"))
                                      << headerError;
    QTest::newRow("mtime bad index") << archive(
        QByteArray(), hdr + "\x05\x01\x14" + num(7) + bytesOf("\x01\x01") + num(0x80000000ULL) + bytesOf("\x00\x00"))
                                     << QStringLiteral("Error reading modification time");
    QTest::newRow("mtime cut") << archive(QByteArray(), hdr + QByteArray("\x05\x01\x14\x0a\x01\x00\x01\x02", 8))
                               << QStringLiteral("Error reading modification time");
    QTest::newRow("start positions cut") << archive(
        QByteArray(), hdr + QByteArray("\x05\x01\x18\x0a\x01\x00\x01\x02", 8))
                                         << QStringLiteral("Error reading MTime");
    QTest::newRow("dummy not zero") << archive(QByteArray(), hdr + QByteArray("\x05\x01\x19\x02\x00\x01\x00\x00", 8))
                                    << QStringLiteral("Invalid");
    QTest::newRow("dummy past the end") << archive(QByteArray(), hdr + QByteArray("\x05\x01\x19\x09\x00\x00", 6))
                                        << QStringLiteral("Invalid");
    QTest::newRow("record size") << archive(
        QByteArray(), hdr + filesInfo({ QStringLiteral("a") }).replace("\x11\x05", "\x11\x07") + '\0')
                                 << QStringLiteral("Read size failed (checkRecordsSize: 1, d->pos - ppp: 5, size: 7)");
    QTest::newRow("encoded header undecodable") << archive(
        QByteArray(4, 'x'), bytesOf("\x17\x06\x00\x01\x09\x04\x00\x07\x0b\x01\x00\x01\x21\x21\x01\x10\x0c\x10\x00\x00"))
                                                << QStringLiteral("Wrong header type");
    QTest::newRow("too much data") << archive(QByteArray(),
        QByteArray("\x01\x04\x06\x00\x01\x09\x00\x00\x07\x0b\x01\x00\x01\x00\x0c", 15) + num(1ULL << 33)
            + QByteArray("\x00\x00\x05\x01\x00",
                5)) << QStringLiteral("The archive holds 8589934592 bytes of data, more than can be held in memory");
}

void TestVy7Zip::badInput()
{
    QFETCH(QByteArray, bytes);
    QFETCH(QString, error);
    QBuffer buffer(&bytes);
    Vy7Zip zip(&buffer);
    QVERIFY(!zip.open(QIODevice::ReadOnly));
    QCOMPARE(zip.errorString(), error);
}

// Headers that open: what each record does to the entries.
void TestVy7Zip::fileInfoRecords_data()
{
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<QStringList>("listing"); // path type size mode

    const QByteArray data("helloworld!");
    QTest::newRow("no next header") << archive(QByteArray(), QByteArray()) << QStringList();
    QTest::newRow("only kEnd") << archive(QByteArray(), bytesOf("\x01\x00")) << QStringList();
    const QByteArray streams = copyStreams({ 5, 6 });
    QTest::newRow("two files, no attributes")
        << archive(data, "\x01" + streams + filesInfo({ QStringLiteral("d/a"), QStringLiteral("b") }) + '\0')
        << QStringList { QStringLiteral("b file 6 100644"), QStringLiteral("d dir 0 40777"),
               QStringLiteral("d/a file 5 100644") };
    // Empty streams: a directory stored with a trailing '/', an empty file.
    const QByteArray empty("\x0e\x01\x60\x0f\x01\x40", 6);
    QTest::newRow("empty stream items") << archive(data.left(5),
        "\x01" + copyStreams({ 5 })
            + filesInfo({ QStringLiteral("a"), QStringLiteral("dir/"), QStringLiteral("e") }, empty) + '\0')
                                        << QStringList { QStringLiteral("a file 5 100644"),
                                               QStringLiteral("dir dir 0 40755"), QStringLiteral("e file 0 100644") };
    // Unix modes in the attribute word; a link's data is its target.
    const QByteArray attrs = QByteArray("\x15\x0a\x01\x00", 4) + le32(0x81ED8020) + le32(0xA1FF8020);
    QTest::newRow("modes and link") << archive("helloa",
        "\x01" + copyStreams({ 5, 1 }) + filesInfo({ QStringLiteral("x"), QStringLiteral("l") }, attrs)
            + '\0') << QStringList { QStringLiteral("l link:a 0 120777"), QStringLiteral("x file 5 100755") };
    // Unknown records are skipped by their size; a wrong size is tolerated in
    // a version 0.2 archive.
    QTest::newRow("comment skipped") << archive(data.left(5),
        "\x01" + copyStreams({ 5 }) + filesInfo({ QStringLiteral("a") }, QByteArray("\x16\x03xyz", 5)) + '\0')
                                     << QStringList { QStringLiteral("a file 5 100644") };
    QTest::newRow("record size in 0.2") << archive(data.left(5),
        "\x01" + copyStreams({ 5 }) + filesInfo({ QStringLiteral("a") }).replace("\x11\x05", "\x11\x07") + '\0', 2)
                                        << QStringList { QStringLiteral("a file 5 100644") };
    // Streams without substreams information: one file per folder.
    QByteArray noSub = copyStreams({ 5 });
    noSub.replace(QByteArray("\x08\x0d\x01\x00", 4), QByteArray());
    QTest::newRow("no substreams record")
        << archive(data.left(5), "\x01" + noSub + filesInfo({ QStringLiteral("a") }) + '\0')
        << QStringList { QStringLiteral("a file 5 100644") };
    // The folder's CRC is all that covers files without CRCs of their own.
    const QByteArray crc = bytesOf("\x0a\x01") + le32(vyCrc32(0, data.constData(), data.size()));
    QTest::newRow("folder crc, byte flipped") << archive(QByteArray(data).replace('o', 'p'),
        "\x01" + folderStreams(num(1) + char(0x01) + char(0x00), 11, { 11 }, { 5, 6 }, crc)
            + filesInfo({ QStringLiteral("a"), QStringLiteral("b") })
            + '\0') << QStringList { QStringLiteral("a damaged 5 100644"), QStringLiteral("b damaged 6 100644") };
    QTest::newRow("folder crc") << archive(data,
        "\x01" + folderStreams(num(1) + char(0x01) + char(0x00), 11, { 11 }, { 5, 6 }, crc)
            + filesInfo({ QStringLiteral("a"), QStringLiteral("b") }) + '\0')
                                << QStringList { QStringLiteral("a file 5 100644"), QStringLiteral("b file 6 100644") };
    // More items with streams than the streams describe: the extra one has no data.
    QTest::newRow("item without a stream")
        << archive(data.left(5),
               "\x01" + copyStreams({ 5 }) + filesInfo({ QStringLiteral("a"), QStringLiteral("b") }) + '\0')
        << QStringList { QStringLiteral("a file 5 100644"), QStringLiteral("b damaged 0 100644") };
}

void TestVy7Zip::fileInfoRecords()
{
    QFETCH(QByteArray, bytes);
    QFETCH(QStringList, listing);
    QBuffer buffer(&bytes);
    Vy7Zip zip(&buffer);
    QVERIFY2(zip.open(QIODevice::ReadOnly), qPrintable(zip.errorString()));
    QStringList got;
    const QMap<QString, const VypackEntry *> entries = VyTest::entriesOf(zip);
    for (auto it = entries.cbegin(); it != entries.cend(); ++it) {
        const VypackEntry *e = it.value();
        QString type = e->isDirectory() ? QStringLiteral("dir") : QStringLiteral("file");
        qint64 size = 0;
        if (e->isFile()) {
            const auto *f = static_cast<const Vy7ZipFileEntry *>(e);
            size = f->size();
            if (!e->symLinkTarget().isEmpty())
                type = QStringLiteral("link:") + e->symLinkTarget();
            else if (f->isDamaged())
                type = QStringLiteral("damaged");
            else
                QCOMPARE(f->data().size(), int(size));
        }
        got << QStringLiteral("%1 %2 %3 %4").arg(it.key(), type).arg(size).arg(e->permissions(), 0, 8);
    }
    QCOMPARE(got, listing);
}

// Sizes that cannot be, or that the coders do not bear out: the header or
// the folder is refused, never read as far as one of the sizes says.
void TestVy7Zip::sizeDisagreements_data()
{
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<QString>("error"); // of the open; empty: it opens, and file a has no data

    const QString streamsError = QStringLiteral("Error while reading main streams information");
    const QByteArray names = filesInfo({ QStringLiteral("a"), QStringLiteral("b") }) + '\0';
    const QByteArray copy = num(1) + char(0x01) + char(0x00);
    const quint64 all = ~quint64(0);
    QTest::newRow("substream of 2^64-1") << archive(
        "helloworld!", "\x01" + folderStreams(copy, 11, { 11 }, { all, 12 }) + names)
                                         << streamsError;
    QTest::newRow("folder of 2^64-1") << archive(
        "helloworld!", "\x01" + folderStreams(copy, 11, { all }, { 5, all - 5 }) + names)
                                      << streamsError;
    QTest::newRow("folder of 2^63") << archive(
        "helloworld!", "\x01" + folderStreams(copy, 11, { 1ULL << 63 }, { 5, (1ULL << 63) - 5 }) + names)
                                    << streamsError;
    QTest::newRow("pack size of 2^64-1") << archive(
        "helloworld!", "\x01" + folderStreams(copy, all, { 11 }, { 5, 6 }) + names)
                                         << streamsError;
    // Stored bytes are their own size.
    QTest::newRow("copy of 11 bytes declaring 8")
        << archive("helloworld!", "\x01" + folderStreams(copy, 11, { 8 }, { 5, 3 }) + names) << QString();
    // An LZMA2 stream that holds more than the folder declares.
    const QByteArray packed = lzma2("helloworld!");
    QVERIFY(!packed.isEmpty());
    const QByteArray lzma2Coder = num(1) + bytesOf("\x21\x21\x01\x10");
    QTest::newRow("lzma2 of 11 bytes declaring 8")
        << archive(packed, "\x01" + folderStreams(lzma2Coder, quint64(packed.size()), { 8 }, { 5, 3 }) + names)
        << QString();
    // The x86 filter keeps the size of what its LZMA2 coder gives it.
    const QByteArray bcj = num(2) + bytesOf("\x04\x03\x03\x01\x03\x21\x21\x01\x10") + num(0) + num(1);
    QTest::newRow("x86 filter and its coder disagree")
        << archive(packed, "\x01" + folderStreams(bcj, quint64(packed.size()), { 11, 8 }, { 5, 6 }) + names)
        << QString();
    QTest::newRow("x86 filter and its coder agree")
        << archive(packed, "\x01" + folderStreams(bcj, quint64(packed.size()), { 11, 11 }, { 5, 6 }) + names)
        << QStringLiteral("ok");
}

void TestVy7Zip::sizeDisagreements()
{
    QFETCH(QByteArray, bytes);
    QFETCH(QString, error);
    QBuffer buffer(&bytes);
    Vy7Zip zip(&buffer);
    if (!error.isEmpty() && error != QLatin1String("ok")) {
        QVERIFY(!zip.open(QIODevice::ReadOnly));
        QCOMPARE(zip.errorString(), error);
        return;
    }
    QVERIFY2(zip.open(QIODevice::ReadOnly), qPrintable(zip.errorString()));
    const auto *a = static_cast<const Vy7ZipFileEntry *>(zip.directory()->file(QStringLiteral("a")));
    QVERIFY(a);
    QCOMPARE(a->size(), qint64(5));
    if (error == QLatin1String("ok")) {
        QCOMPARE(a->data(), QByteArray("hello"));
        return;
    }
    QCOMPARE(a->failure(), Vy7zFailure::Damaged);
    QVERIFY(a->data().isEmpty());
}

// A bzip2 coder whose packed stream holds two whole bzip2 streams, as a
// writer compressing in parallel pieces may store it: both are decoded.
void TestVy7Zip::concatenatedBzip2()
{
    auto bzip2 = [](const QByteArray &data) {
        QByteArray out;
        QBuffer buffer(&out);
        VyCompressionDevice dev(&buffer, false, VyCompressionDevice::BZip2);
        if (!dev.open(QIODevice::WriteOnly) || dev.write(data) != data.size())
            return QByteArray();
        dev.close();
        return out;
    };
    const QByteArray first = pseudoRandom(3000, 5).toHex();
    const QByteArray second = pseudoRandom(2000, 6).toHex();
    const QByteArray packed = bzip2(first) + bzip2(second);
    QVERIFY(packed.count("BZh") >= 2);
    const quint64 total = quint64(first.size() + second.size());
    QByteArray h;
    h += char(0x04);
    h += char(0x06) + num(0) + num(1) + char(0x09) + num(quint64(packed.size())) + char(0x00);
    h += bytesOf("\x07\x0b\x01\x00\x01\x03\x04\x02\x02\x0c") + num(total) + char(0x00);
    h += char(0x00);
    QByteArray bytes = archive(packed, "\x01" + h + filesInfo({ QStringLiteral("both") }) + '\0');
    QBuffer buffer(&bytes);
    Vy7Zip zip(&buffer);
    QVERIFY2(zip.open(QIODevice::ReadOnly), qPrintable(zip.errorString()));
    const VypackFile *f = zip.directory()->file(QStringLiteral("both"));
    QVERIFY(f);
    QVERIFY(f->data() == first + second);
}

// A member beneath a link is refused and the link kept; of two records of
// one path the later one wins, as 7-Zip extracts them.
void TestVy7Zip::linksAndDuplicates()
{
    if (!VyTest::haveTool(QStringLiteral("bsdtar")))
        QSKIP("bsdtar missing");
    QTemporaryDir tmp;
    QVERIFY(tmp.isValid());
    QVERIFY(VyTest::writeFile(tmp.filePath(QStringLiteral("f")), "hello\n"));
    QVERIFY(VyTest::writeFile(tmp.filePath(QStringLiteral("g")), "world!!"));
    QVERIFY(VyTest::writeFile(tmp.filePath(QStringLiteral("spec")),
        "#mtree\n"
        "lnk type=link link=target mode=0777\n"
        "lnk/f type=file contents=f mode=0644\n"
        "after type=file contents=f mode=0644\n"
        "a type=file contents=f mode=0644\n"
        "a type=file contents=g mode=0600\n"
        "d type=file contents=f\n"
        "d type=dir mode=0700\n"
        "..\n"
        "e type=dir mode=0750\n"
        "inside type=file contents=f\n"
        "..\n"));
    const VyTest::RunResult made = VyTest::sh(QStringLiteral("bsdtar -cf out.7z --format 7zip @spec"), tmp.path());
    QVERIFY2(made.exitCode == 0, made.err.constData());

    Vy7Zip zip(tmp.filePath(QStringLiteral("out.7z")));
    QVERIFY2(zip.open(QIODevice::ReadOnly), qPrintable(zip.errorString()));
    const QMap<QString, const VypackEntry *> entries = VyTest::entriesOf(zip);
    QCOMPARE(entries.keys(),
        (QStringList { QStringLiteral("a"), QStringLiteral("after"), QStringLiteral("d"), QStringLiteral("e"),
            QStringLiteral("e/inside"), QStringLiteral("lnk") }));
    QCOMPARE(entries.value(QStringLiteral("lnk"))->symLinkTarget(), QStringLiteral("target"));
    const auto *a = static_cast<const VypackFile *>(entries.value(QStringLiteral("a")));
    QCOMPARE(a->data(), QByteArray("world!!"));
    QCOMPARE(a->permissions(), mode_t(0100600));
    QVERIFY(entries.value(QStringLiteral("d"))->isDirectory());
    QCOMPARE(entries.value(QStringLiteral("d"))->permissions(), mode_t(040700));
    // bsdtar stores directories after their contents: the record gives the
    // mode of the directory made for them.
    QCOMPARE(entries.value(QStringLiteral("e"))->permissions(), mode_t(040750));
    QCOMPARE(static_cast<const VypackFile *>(entries.value(QStringLiteral("after")))->data(), QByteArray("hello\n"));
}

// Times as 7-Zip stores them, on both sides of what 32-bit Unix seconds hold,
// or none at all; an update keeps them.
void TestVy7Zip::itemTimes_data()
{
    QTest::addColumn<QString>("stamp"); // for touch -d
    QTest::addColumn<QString>("options");
    QTest::addColumn<bool>("known");
    QTest::newRow("1960") << QStringLiteral("1960-01-01 00:00:00 UTC") << QString() << true;
    QTest::newRow("2200") << QStringLiteral("2200-06-01 12:00:00 UTC") << QString() << true;
    QTest::newRow("none") << QStringLiteral("2020-02-02 02:02:02 UTC") << QStringLiteral("-mtm=off") << false;
}

void TestVy7Zip::itemTimes()
{
    QFETCH(QString, stamp);
    QFETCH(QString, options);
    QFETCH(bool, known);
    if (!VyTest::haveTool(QStringLiteral("7zz")))
        QSKIP("7zz missing");
    QTemporaryDir tmp;
    QVERIFY(tmp.isValid());
    QVERIFY(VyTest::writeFile(tmp.filePath(QStringLiteral("f")), "x"));
    QDateTime when = QDateTime::fromString(stamp.left(19), QStringLiteral("yyyy-MM-dd hh:mm:ss"));
    when.setTimeSpec(Qt::UTC);
    const qint64 seconds = when.toSecsSinceEpoch();
    const VyTest::RunResult touched = VyTest::sh(QStringLiteral("touch -d '%1' f").arg(stamp), tmp.path());
    if (touched.exitCode != 0
        || QFileInfo(tmp.filePath(QStringLiteral("f"))).lastModified().toSecsSinceEpoch() != seconds)
        QSKIP("the file system does not hold that time");
    const VyTest::RunResult made = VyTest::sh(QStringLiteral("7zz a -bd -bso0 %1 t.7z f").arg(options), tmp.path());
    QVERIFY2(made.exitCode == 0, made.err.constData());
    const QString file = tmp.filePath(QStringLiteral("t.7z"));
    {
        Vy7Zip zip(file);
        QVERIFY2(zip.open(QIODevice::ReadWrite), qPrintable(zip.errorString()));
        const QDateTime date = zip.directory()->entry(QStringLiteral("f"))->date();
        QCOMPARE(date.isValid(), known);
        if (known)
            QCOMPARE(date.toSecsSinceEpoch(), seconds);
        QVERIFY(zip.writeFile(QStringLiteral("g"), "y"));
        QVERIFY2(zip.close(), qPrintable(zip.errorString()));
    }
    if (!known)
        return;
    const VyTest::RunResult listed = VyTest::sh(QStringLiteral("TZ=UTC 7zz l -slt t.7z f"), tmp.path());
    QVERIFY2(listed.out.contains("Modified = " + stamp.left(19).toLatin1()), listed.out.constData());
}

// A differential archive's anti-items say what to delete: they are not
// members, and extracting them must not make empty files.
void TestVy7Zip::antiItems()
{
    if (!VyTest::haveTool(QStringLiteral("7zz")))
        QSKIP("7zz missing");
    QTemporaryDir tmp;
    QVERIFY(tmp.isValid());
    const VyTest::RunResult made = VyTest::sh(
        QStringLiteral(
            "mkdir -p t/dd && echo a > t/a && echo b > t/b && echo c > t/dd/c && cd t && 7zz a -bso0 ../base.7z a b dd "
            "&& rm -r b dd && echo changed > a && echo new > n "
            "&& 7zz u -bso0 ../base.7z -u- '-up0q3r2x2y2z0w2!../diff.7z' '*' && cd .. && 7zz l -slt diff.7z"),
        tmp.path());
    QVERIFY2(made.exitCode == 0, made.err.constData());
    QCOMPARE(made.out.count("Anti = +"), 3);

    Vy7Zip zip(tmp.filePath(QStringLiteral("diff.7z")));
    QVERIFY2(zip.open(QIODevice::ReadOnly), qPrintable(zip.errorString()));
    QCOMPARE(VyTest::entriesOf(zip).keys(), (QStringList { QStringLiteral("a"), QStringLiteral("n") }));
    QCOMPARE(zip.directory()->file(QStringLiteral("a"))->data(), QByteArray("changed\n"));
    const QString out = tmp.filePath(QStringLiteral("out"));
    QVERIFY(zip.directory()->copyTo(out));
    QCOMPARE(QDir(out).entryList(QDir::AllEntries | QDir::NoDotAndDotDot),
        (QStringList { QStringLiteral("a"), QStringLiteral("n") }));
}

// A self-extractor is a program with the archive after it; the archive is
// found behind a stub of up to 4 MiB, as 7-Zip finds it.
void TestVy7Zip::selfExtractor_data()
{
    QTest::addColumn<QString>("make"); // shell command making in.exe from f.txt (and a.7z made by 7zz)
    QTest::addColumn<bool>("opens");
    QTest::newRow("p7zip sfx") << QStringLiteral("7z a -bd -bso0 -sfx in.exe f.txt") << true;
    QTest::newRow("random stub") << QStringLiteral("head -c 3000 /dev/urandom > in.exe && cat a.7z >> in.exe") << true;
    // The stub holds the signature too, without a start header behind it.
    QTest::newRow("false signature in the stub")
        << QStringLiteral("(printf MZ; head -c 6 a.7z; head -c 3000 /dev/zero; cat a.7z) > in.exe") << true;
    QTest::newRow("stub of 4 MiB") << QStringLiteral("(head -c 4194304 /dev/zero; cat a.7z) > in.exe") << true;
    QTest::newRow("stub past the bound") << QStringLiteral("(head -c 4194305 /dev/zero; cat a.7z) > in.exe") << false;
}

void TestVy7Zip::selfExtractor()
{
    QFETCH(QString, make);
    QFETCH(bool, opens);
    const QString tool = make.section(QLatin1Char(' '), 0, 0);
    if (!VyTest::haveTool(QStringLiteral("7zz")) || (tool == QLatin1String("7z") && !VyTest::haveTool(tool)))
        QSKIP("7zz or 7z missing");
    QTemporaryDir tmp;
    QVERIFY(tmp.isValid());
    const QByteArray text = pseudoRandom(20000, 9).toHex();
    QVERIFY(VyTest::writeFile(tmp.filePath(QStringLiteral("f.txt")), text));
    const VyTest::RunResult made = VyTest::sh(QStringLiteral("7zz a -bd -bso0 a.7z f.txt && ") + make, tmp.path());
    if (made.exitCode != 0 && tool == QLatin1String("7z"))
        QSKIP("7z cannot make a self-extractor here (no SFX module)");
    QVERIFY2(made.exitCode == 0, made.err.constData());

    Vy7Zip zip(tmp.filePath(QStringLiteral("in.exe")));
    if (!opens) {
        QVERIFY(!zip.open(QIODevice::ReadOnly));
        QCOMPARE(zip.errorString(), QStringLiteral("Check signature failed"));
        return;
    }
    QVERIFY2(zip.open(QIODevice::ReadOnly), qPrintable(zip.errorString()));
    QCOMPARE(zip.directory()->entries(), QStringList { QStringLiteral("f.txt") });
    QVERIFY(zip.directory()->file(QStringLiteral("f.txt"))->data() == text);
}

// A second open of the same object starts from nothing.
void TestVy7Zip::reopen()
{
    QByteArray first = archive("hello", "\x01" + copyStreams({ 5 }) + filesInfo({ QStringLiteral("a") }) + '\0');
    QByteArray second = archive("hi", "\x01" + copyStreams({ 2 }) + filesInfo({ QStringLiteral("b") }) + '\0');
    QTemporaryDir tmp;
    QVERIFY(tmp.isValid());
    const QString file = tmp.filePath(QStringLiteral("x.7z"));
    QVERIFY(VyTest::writeFile(file, first));
    Vy7Zip zip(file);
    QVERIFY(zip.open(QIODevice::ReadOnly));
    const VypackFile *a = zip.directory()->file(QStringLiteral("a"));
    QVERIFY(a);
    QCOMPARE(a->data(), QByteArray("hello"));
    QVERIFY(zip.close());
    QVERIFY(VyTest::writeFile(file, second));
    QVERIFY2(zip.open(QIODevice::ReadOnly), qPrintable(zip.errorString()));
    QCOMPARE(zip.directory()->entries(), QStringList { QStringLiteral("b") });
    QCOMPARE(zip.directory()->file(QStringLiteral("b"))->data(), QByteArray("hi"));
    QVERIFY(zip.close());
}

// A member's device outlives its archive only to fail: the data it read
// from belonged to the archive's open.
void TestVy7Zip::deviceAfterClose_data()
{
    QTest::addColumn<int>("mode");
    QTest::addColumn<bool>("reopen");
    QTest::newRow("read-only") << int(QIODevice::ReadOnly) << false;
    QTest::newRow("read-only, opened again") << int(QIODevice::ReadOnly) << true;
    QTest::newRow("read-write") << int(QIODevice::ReadWrite) << false;
}

void TestVy7Zip::deviceAfterClose()
{
    QFETCH(int, mode);
    QFETCH(bool, reopen);
    QTemporaryDir tmp;
    QVERIFY(tmp.isValid());
    const QString file = tmp.filePath(QStringLiteral("x.7z"));
    QVERIFY(VyTest::writeFile(file,
        archive("helloworld!",
            "\x01" + copyStreams({ 5, 6 }) + filesInfo({ QStringLiteral("a"), QStringLiteral("b") }) + '\0')));
    Vy7Zip zip(file);
    QVERIFY(zip.open(QIODevice::OpenMode(mode)));
    std::unique_ptr<QIODevice> dev(zip.directory()->file(QStringLiteral("b"))->createDevice());
    QVERIFY(dev);
    QCOMPARE(dev->read(2), QByteArray("wo"));
    if (mode == QIODevice::ReadWrite)
        QVERIFY(zip.writeFile(QStringLiteral("c"), "c"));
    QVERIFY2(zip.close(), qPrintable(zip.errorString()));
    if (reopen)
        QVERIFY(zip.open(QIODevice::ReadOnly));
    char buf[8];
    QCOMPARE(dev->read(buf, sizeof buf), qint64(-1));
    QVERIFY(dev->readAll().isEmpty());
    QVERIFY(!dev->errorString().isEmpty());
}

void TestVy7Zip::sevenzipprobe()
{
    const QString probe = VyTest::binDir() + QStringLiteral("/sevenzipprobe");
    if (!QFile::exists(probe))
        QSKIP("sevenzipprobe not built");
    const QByteArray usage(
        "\n Usage :\n ./sevenzipprobe /path/to/existing_file.7z       tests listing an existing .7z\n");
    VyTest::RunResult r = VyTest::run(probe, {});
    QCOMPARE(r.exitCode, 1);
    QCOMPARE(r.out, usage);
    r = VyTest::run(probe, { QStringLiteral("a"), QStringLiteral("b") });
    QCOMPARE(r.exitCode, 1);
    QCOMPARE(r.out, usage);
    r = VyTest::run(probe, { QStringLiteral("/nonexistent/x.7z") });
    QCOMPARE(r.exitCode, 1);
    QCOMPARE(r.out, QByteArray("Could not open /nonexistent/x.7z for reading\n"));

    QTemporaryDir tmp;
    QVERIFY(tmp.isValid());
    const QByteArray bytes = archive("helloa",
        "\x01" + copyStreams({ 5, 1 })
            + filesInfo({ QStringLiteral("d/x"), QStringLiteral("B"), QStringLiteral("d/l") },
                QByteArray("\x15\x0e\x01\x00", 4) + le32(0x81ED8020) + le32(0x41ED8010) + le32(0xA1FF8020)
                    + QByteArray("\x0e\x01\x40\x14\x1a\x01\x00", 7)
                    + le64(vy7zRtlSecondsSince1970ToSpecTime(1700000000))
                    + le64(vy7zRtlSecondsSince1970ToSpecTime(1700003600))
                    + le64(vy7zRtlSecondsSince1970ToSpecTime(1700007200)))
            + '\0');
    const QString file = tmp.filePath(QStringLiteral("t.7z"));
    QVERIFY(VyTest::writeFile(file, bytes));
    r = VyTest::run(probe, { file });
    QCOMPARE(r.exitCode, 0);
    Vy7Zip zip(file);
    QVERIFY(zip.open(QIODevice::ReadOnly));
    const VypackDirectory *root = zip.directory();
    const QString owner = root->user() + QLatin1Char(' ') + root->group();
    auto when
        = [](qint64 t) { return QDateTime::fromSecsSinceEpoch(t).toString(QStringLiteral("yyyy-MM-dd hh:mm:ss")); };
    const QString expected
        = QStringLiteral("mode=0040755 %1 %4 B 0 isdir=1\n"
                         "mode=0040777 %5 %4 d 0 isdir=1\n"
                         "mode=0120777 %3 %4 d/l 0 isdir=0\n"
                         "  (symlink to a)\n"
                         "mode=0100755 %2 %4 d/x 5 isdir=0\n")
              .arg(when(1700003600), when(1700000000), when(1700007200), owner,
                  root->entry(QStringLiteral("d"))->date().toString(QStringLiteral("yyyy-MM-dd hh:mm:ss")));
    QCOMPARE(QString::fromLatin1(r.out), expected);
    // The file's bytes, read both ways, go to the debug log.
    QVERIFY(r.err.contains("data \"hello\""));
    QVERIFY(r.err.contains("contents \"hello\""));
}

QTEST_GUILESS_MAIN(TestVy7Zip)
#include "tst_vy7zip.moc"
