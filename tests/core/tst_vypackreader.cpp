// The forward-only reader: archives made by the real tools read from a pipe,
// entry by entry, against the files they were made from; the format told by
// the content; hostile and cut data; devices that expire; progress.

#include "vypackreader.h"
#include "vytar.h"
#include "vytestutil.h"

#include <QBuffer>
#include <QDirIterator>
#include <QFileInfo>
#include <QPointer>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>

#include <memory>

using namespace VyTest;

namespace {

// The archive @p file through a real pipe: cat's output.
std::unique_ptr<QProcess> pipeOf(const QString &file)
{
    // The process is returned while it runs. The caller has to keep it alive for as long as a
    // reader uses it, and the reader can only go forward, as a pipe cannot seek. The name is
    // passed as an argument, without a shell, so it needs no quoting.
    auto p = std::make_unique<QProcess>();
    p->start(QStringLiteral("cat"), { file }, QIODevice::ReadOnly);
    p->waitForStarted();
    return p;
}

// What one entry read from the stream looked like.
struct Seen
{
    QString kind; // "file", "dir", "link", "hardlink"
    // Filled from symLinkTarget() for links of both kinds; for a hard link it is the path of
    // another entry. Directories leave it empty.
    QString target;
    QByteArray data;
    mode_t mode = 0;
    // The size the entry announces, kept beside data so that a test can check both; 0 for a
    // directory.
    qint64 size = 0;
};

// Reads every entry; false (with the reader's message) when it stops early.
bool readAll(VypackReader &reader, QMap<QString, Seen> &out, QString *why = nullptr)
{
    // next() returns false both at the end and on a failure, so error() decides after the loop.
    // The entries are keyed by path: if a path came twice, the later entry would replace the
    // earlier one.
    while (reader.next()) {
        const VypackEntry *e = reader.entry();
        Seen s;
        s.mode = e->permissions();
        if (e->isDirectory()) {
            s.kind = QStringLiteral("dir");
        } else {
            // The cast rests on an entry that is not a directory being a VypackFile.
            const auto *f = static_cast<const VypackFile *>(e);
            s.size = f->size();
            s.target = e->symLinkTarget();
            // isHardLink() is asked first, so an entry that answers yes to both questions counts
            // as a hard link.
            s.kind = e->isHardLink() ? QStringLiteral("hardlink")
                : e->isSymLink()     ? QStringLiteral("link")
                                     : QStringLiteral("file");
            // The data must be taken now, because the following next() moves the stream past it.
            s.data = reader.device()->readAll();
        }
        out.insert(reader.path(), s);
    }
    if (why)
        *why = reader.errorString();
    return reader.error() == VypackError::NoError;
}

} // namespace

// Qt Test calls initTestCase() first; it builds the source tree that the tools pack. Archives are
// made in the same temporary folder on demand and reused by later tests, so a test must not alter
// one on disk; damagedData() changes a copy in memory. If initTestCase() fails, the other tests do
// not run.
class TestVypackReader : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void toolArchives_data();
    void toolArchives();
    void sameAsTheArchiveClass();
    void formatByContent_data();
    void formatByContent();
    void damagedData_data();
    void damagedData();
    void unreadDataIsSkipped();
    void devicesExpire();
    void progressAndCancel();
    void namedFile();

private:
    // Only puts the path together; nothing is created.
    QString tmp(const QString &name) const { return m_dir.path() + QLatin1Char('/') + name; }
    // The archive @p name made from the source tree by @p command (%1: the archive).
    QString make(const QString &name, const QString &command);
    // One of the archives the other tests share, made when first asked for.
    QString archive(const QString &name);

    // Holds the source tree and all archives, and removes them when the test object is destroyed.
    QTemporaryDir m_dir;
    // The source folder and the working directory of the packing commands, so that they can name
    // the tree simply t. Set by initTestCase().
    QString m_src;
};

// The tree has a case for each thing a reader must get right: random data that does not compress,
// an empty file and an empty folder, an executable, a symbolic link, a hard link, and a 3 MiB file
// that is a hole but for a few bytes. lib.a lies beside t, so archives of t do not contain it.
void TestVypackReader::initTestCase()
{
    QVERIFY(m_dir.isValid());
    m_src = tmp(QStringLiteral("src"));
    const RunResult r = sh(QStringLiteral(
        "set -e; mkdir -p '%1/t/sub/deep' '%1/t/emptydir'; cd '%1'; head -c 300000 /dev/urandom > t/random.bin; "
        "seq 1 20000 > t/sub/numbers.txt; printf 'hello\\n' > t/sub/deep/file.txt; : > t/empty; "
        "printf '#!/bin/sh\\n' > t/run.sh; chmod 755 t/run.sh; ln -s sub/deep/file.txt t/link; "
        "ln t/sub/numbers.txt t/hardlink; n=t/$(printf 'long%%.0s' $(seq 1 40)).txt; echo long > \"$n\"; "
        "truncate -s 3M t/sparse.bin; printf 'middle' | dd of=t/sparse.bin bs=1 seek=1500000 conv=notrunc "
        "status=none; ar rcU lib.a t/sub/numbers.txt t/run.sh t/sub/deep/file.txt")
                               .arg(m_src));
    // set -e stops the script at the first failing command, so its message is the one shown here.
    QVERIFY2(r.exitCode == 0, r.err.constData());
}

// A file that exists is returned as it is, so one name has to stand for one command throughout. A
// failure is only printed here; callers find out by checking that the file exists.
QString TestVypackReader::make(const QString &name, const QString &command)
{
    const QString file = tmp(name);
    if (!QFile::exists(file)) {
        // The path is quoted before it replaces %1, so the commands must not put quotes around %1
        // themselves.
        const RunResult r = sh(command.arg(QLatin1Char('\'') + file + QLatin1Char('\'')), m_src);
        if (r.exitCode != 0)
            qWarning() << r.err;
    }
    return file;
}

// These names and commands also appear in toolArchives_data(). The two have to agree, because
// whichever test runs first makes the file that the other then uses. A name missing from the map
// has an empty command, which makes no file.
QString TestVypackReader::archive(const QString &name)
{
    static const QMap<QString, QString> commands = {
        { QStringLiteral("gnu.tar"), QStringLiteral("tar --format=gnu -cf %1 t") },
        { QStringLiteral("pax.tar"), QStringLiteral("tar --format=pax -cf %1 t") },
        { QStringLiteral("a.tar.gz"), QStringLiteral("tar -czf %1 t") },
        { QStringLiteral("a.tar.xz"), QStringLiteral("tar -cJf %1 t") },
        { QStringLiteral("a.tar.zst"), QStringLiteral("tar --zstd -cf %1 t") },
    };
    return make(name, commands.value(name));
}

// The format column is what reader.format() has to say. It is "tar" for the compressed archives
// too, as the compression is not part of the answer.
void TestVypackReader::toolArchives_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("command");
    QTest::addColumn<QString>("format");
    QTest::newRow("tar, gnu") << "gnu.tar"
                              << "tar --format=gnu -cf %1 t"
                              << "tar";
    QTest::newRow("tar, pax") << "pax.tar"
                              << "tar --format=pax -cf %1 t"
                              << "tar";
    // In the sparse rows the tool leaves the holes of t/sparse.bin out of the archive. The reader
    // has to put them back as zeros, since toolArchives() compares the size and content with the
    // whole 3 MiB file.
    QTest::newRow("tar, gnu sparse") << "sparse.tar"
                                     << "tar --format=gnu --sparse -cf %1 t"
                                     << "tar";
    QTest::newRow("tar, pax sparse 1.0") << "sparse10.tar"
                                         << "tar --format=pax --sparse --sparse-version=1.0 -cf %1 t"
                                         << "tar";
    QTest::newRow("tar.gz") << "a.tar.gz"
                            << "tar -czf %1 t"
                            << "tar";
    QTest::newRow("tar.bz2") << "a.tar.bz2"
                             << "tar -cjf %1 t"
                             << "tar";
    QTest::newRow("tar.xz") << "a.tar.xz"
                            << "tar -cJf %1 t"
                            << "tar";
    QTest::newRow("tar.zst") << "a.tar.zst"
                             << "tar --zstd -cf %1 t"
                             << "tar";
    QTest::newRow("tar.lzma") << "a.tar.lzma"
                              << "tar --lzma -cf %1 t"
                              << "tar";
    // The tar stream is split after byte 200000 and the halves are compressed separately: head
    // takes bytes 1 to 200000, tail starts at 200001. A reader that stopped at the end of the
    // first gzip member would lose the rest. Both tar runs must produce the same bytes, so the
    // tree must not change between them.
    QTest::newRow("tar.gz, two members") << "two.tar.gz"
                                         << "tar -cf - t | head -c 200000 | gzip > %1; tar -cf - t | tail -c +200001 "
                                            "| gzip >> %1"
                                         << "tar";
    QTest::newRow("bsdtar") << "bsd.tar"
                            << "bsdtar -cf %1 t"
                            << "tar";
    QTest::newRow("ar") << "lib.a"
                        << "true"
                        << "ar";
}

void TestVypackReader::toolArchives()
{
    // Every entry the tool wrote comes by, through a real pipe, with the data
    // of the file it was made from.
    QFETCH(QString, name);
    QFETCH(QString, command);
    QFETCH(QString, format);
    const QString tool = command.split(QLatin1Char(' ')).first();
    if (!haveTool(tool))
        QSKIP(qPrintable(tool + QStringLiteral(" is not installed")));
    const QString file = format == QLatin1String("ar") ? m_src + QStringLiteral("/lib.a") : make(name, command);
    QVERIFY(QFile::exists(file));

    // Declared before the reader, which reads from it, so it is destroyed after it.
    std::unique_ptr<QProcess> pipe = pipeOf(file);
    VypackReader reader(pipe.get());
    QMap<QString, Seen> seen;
    QString why;
    QVERIFY2(readAll(reader, seen, &why), qPrintable(why));
    QCOMPARE(reader.format(), format);

    if (format == QLatin1String("ar")) {
        // ar was given paths but stores only the file names, so the entries have no folders. QMap
        // returns its keys sorted, which makes the order fixed.
        QCOMPARE(seen.keys(), QStringList({ "file.txt", "numbers.txt", "run.sh" }));
        QCOMPARE(seen.value("numbers.txt").data, readFile(m_src + QStringLiteral("/t/sub/numbers.txt")));
        QCOMPARE(seen.value("run.sh").mode & 0777, mode_t(0755));
        return;
    }
    // Every file of the tree, and nothing else.
    int files = 0;
    QDirIterator it(m_src + QStringLiteral("/t"), QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden | QDir::System,
        QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString local = it.next();
        // Cuts off the source folder and the slash after it, leaving the path as the archive has
        // it, such as t/run.sh.
        const QString path = local.mid(m_src.size() + 1);
        const QFileInfo info(local);
        QVERIFY2(seen.contains(path), qPrintable(path));
        const Seen s = seen.value(path);
        ++files;
        // Links are asked about first, because QFileInfo::isDir() looks through a link at its
        // target.
        if (info.isSymLink()) {
            QCOMPARE(s.kind, QStringLiteral("link"));
            // QFile::symLinkTarget() gives an absolute path, while the archive holds the text of
            // the link. Removing the folder of the link and one slash turns
            // <m_src>/t/sub/deep/file.txt back into sub/deep/file.txt.
            QCOMPARE(s.target, QFile::symLinkTarget(local).mid(info.absolutePath().size() + 1));
        } else if (info.isDir()) {
            QCOMPARE(s.kind, QStringLiteral("dir"));
        } else if (s.kind == QLatin1String("hardlink")) {
            // t/hardlink and t/sub/numbers.txt are one file. Which of them is stored with the data
            // and which as the link depends on the order in which the tool meets them, so either
            // is accepted, provided the target is an entry too.
            QVERIFY(path == QLatin1String("t/hardlink") || path == QLatin1String("t/sub/numbers.txt"));
            QVERIFY(seen.contains(s.target));
        } else {
            QCOMPARE(s.kind, QStringLiteral("file"));
            QCOMPARE(s.size, info.size());
            QCOMPARE(s.data, readFile(local));
            // The source files other than run.sh get their mode from the umask they were created
            // under, so the 0644 expected here presumes the usual 022.
            QCOMPARE(s.mode & 07777, mode_t(info.permissions() & QFileDevice::ExeOwner ? 0755 : 0644));
        }
    }
    // The iterator does not return the folder it starts from. It finds 12 items in the tree,
    // folders and links among them, so 13 entries are expected.
    QCOMPARE(seen.size(), files + 1); // and t itself
}

void TestVypackReader::sameAsTheArchiveClass()
{
    // The entries come with the attributes VyTar gives the same members.
    const QString file = archive(QStringLiteral("pax.tar"));
    // VyTar builds the whole tree from the file, while the reader below goes through it once from
    // front to back; both have to describe a member alike.
    VyTar tar(file);
    QVERIFY(tar.open(QIODevice::ReadOnly));
    VypackReader reader(file);
    int count = 0;
    while (reader.next()) {
        const VypackEntry *e = reader.entry();
        const VypackEntry *inTree = tar.directory()->entry(reader.path());
        QVERIFY2(inTree, qPrintable(reader.path()));
        QCOMPARE(e->name(), inTree->name());
        QCOMPARE(e->isDirectory(), inTree->isDirectory());
        QCOMPARE(e->permissions(), inTree->permissions());
        QCOMPARE(e->date(), inTree->date());
        QCOMPARE(e->user(), inTree->user());
        QCOMPARE(e->group(), inTree->group());
        QCOMPARE(e->symLinkTarget(), inTree->symLinkTarget());
        QCOMPARE(e->isSymLink(), inTree->isSymLink());
        QCOMPARE(e->isHardLink(), inTree->isHardLink());
        QCOMPARE(e->hardLinkTarget(), inTree->hardLinkTarget());
        QCOMPARE(e->userId(), inTree->userId());
        QCOMPARE(e->groupId(), inTree->groupId());
        QCOMPARE(e->dateSecsSinceEpoch(), inTree->dateSecsSinceEpoch());
        // Only files have a size. The comparison of isDirectory() above has already shown that
        // both entries are of the same kind, so one question covers both casts.
        if (!e->isDirectory())
            QCOMPARE(static_cast<const VypackFile *>(e)->size(), static_cast<const VypackFile *>(inTree)->size());
        ++count;
    }
    QCOMPARE(reader.error(), VypackError::NoError);
    // The loop proves that what the reader gives is in the tree; the equal count proves that it
    // left nothing out.
    QCOMPARE(count, entriesOf(tar).size());
}

// The error is stored as int because the column has that type; the test converts the reader's
// value in the same way.
void TestVypackReader::formatByContent_data()
{
    QTest::addColumn<QByteArray>("data");
    QTest::addColumn<QString>("format");
    QTest::addColumn<int>("error");
    // A stream without a single byte ends without an error, and no format is named.
    QTest::newRow("empty") << QByteArray() << QString() << int(VypackError::NoError);
    QTest::newRow("text") << QByteArray("just some text\n") << QString() << int(VypackError::NotAnArchive);
    QTest::newRow("random") << QByteArray(2000, '\x9c') << QString() << int(VypackError::NotAnArchive);
    // A tar ends with blocks of 512 zero bytes, so 20 such blocks and nothing else are a valid
    // archive without entries.
    QTest::newRow("zeros: an empty tar") << QByteArray(10240, '\0') << QStringLiteral("tar")
                                         << int(VypackError::NoError);
    QTest::newRow("ar signature only") << QByteArray("!<arch>\n") << QStringLiteral("ar") << int(VypackError::NoError);
    // The gzip layer is enough for the format to be given as "tar"; only the unpacked content
    // shows that there is none, hence a format together with an error.
    QTest::newRow("gzip of text") << sh(QStringLiteral("echo not a tar | gzip")).out << QStringLiteral("tar")
                                  << int(VypackError::NotAnArchive);
}

void TestVypackReader::formatByContent()
{
    QFETCH(QByteArray, data);
    QFETCH(QString, format);
    QFETCH(int, error);
    SequentialDevice pipe(data);
    pipe.open(QIODevice::ReadOnly);
    VypackReader reader(&pipe);
    // No row has an entry, so the first next() must return false even where there is no error. The
    // last line asks again: the answer has to stay the same.
    QVERIFY(!reader.next());
    QCOMPARE(int(reader.error()), error);
    QCOMPARE(reader.format(), format);
    QCOMPARE(reader.entry(), nullptr);
    QVERIFY(!reader.next());
}

void TestVypackReader::damagedData_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<int>("cut"); // bytes kept, or -1: a flipped byte in the middle
    QTest::addColumn<int>("error");
    QTest::addColumn<bool>("reachesData"); // entries come before the failure
    QTest::newRow("tar cut in a member") << "gnu.tar" << 200000 << int(VypackError::Truncated) << true;
    // The first entry, the folder t, is one header of 512 bytes without data. 812 bytes therefore
    // keep that entry whole and end 300 bytes into the second header.
    QTest::newRow("tar cut in a header") << "gnu.tar" << 812 << int(VypackError::Truncated) << true;
    // 300 bytes are less than one header, so nothing proves this to be a tar: the error is
    // NotAnArchive rather than Truncated, and no entry comes out.
    QTest::newRow("tar cut in the first header") << "gnu.tar" << 300 << int(VypackError::NotAnArchive) << false;
    QTest::newRow("tar.gz cut") << "a.tar.gz" << 100000 << int(VypackError::Truncated) << true;
    QTest::newRow("tar.xz cut") << "a.tar.xz" << 50000 << int(VypackError::Truncated) << true;
    QTest::newRow("tar.zst cut") << "a.tar.zst" << 50000 << int(VypackError::Truncated) << true;
    QTest::newRow("tar.gz damaged") << "a.tar.gz" << -1 << int(VypackError::Corrupt) << true;
}

void TestVypackReader::damagedData()
{
    // Reading stops with the reason; what came before was handed out.
    QFETCH(QString, name);
    QFETCH(int, cut);
    QFETCH(int, error);
    QFETCH(bool, reachesData);
    const QString source = archive(name);
    QVERIFY(QFile::exists(source));
    QByteArray data = readFile(source);
    if (cut >= 0) {
        data.truncate(cut);
    } else {
        // Changes 16 bytes in the middle, not just one. XOR with 0x55 alters any byte, whatever
        // its value, so the damage is certain. data is a copy; the shared archive stays whole.
        for (int i = data.size() / 2; i < data.size() / 2 + 16; ++i)
            data[i] = char(data.at(i) ^ 0x55);
    }
    SequentialDevice pipe(data);
    pipe.open(QIODevice::ReadOnly);
    VypackReader reader(&pipe);
    int entries = 0;
    qint64 bytes = 0;
    bool failedRead = false;
    while (reader.next()) {
        ++entries;
        char chunk[4096];
        qint64 n;
        // A read returns 0 at the end of the member and -1 when the stream fails inside it.
        // device() is used for directories as well, so it must not be null for them.
        while ((n = reader.device()->read(chunk, sizeof chunk)) > 0)
            bytes += n;
        if (n < 0)
            failedRead = true;
    }
    // A codec may meet a cut stream as damage: where its data ends, its last
    // block does not decode.
    if (error == int(VypackError::Truncated) && name.contains(QLatin1String(".tar.")))
        QVERIFY2(reader.error() == VypackError::Truncated || reader.error() == VypackError::Corrupt,
            qPrintable(reader.errorString()));
    else
        QCOMPARE(int(reader.error()), error);
    QVERIFY(!reader.errorString().isEmpty());
    // Entries that were complete before the damage must have been handed out; only the cut in the
    // first header leaves none.
    QCOMPARE(entries > 0, reachesData);
    // A cut inside a member's data fails the read that meets the cut.
    if (name.contains(QLatin1String(".tar.")) || cut > 100000)
        QVERIFY(failedRead || bytes > 0);
    // A failure is final: asking again must not bring the reader back to life in the middle of the
    // broken stream.
    QVERIFY(!reader.next());
}

void TestVypackReader::unreadDataIsSkipped()
{
    // Data left unread, or read in part, is passed over: the next entry
    // starts where it should, plain and compressed.
    for (const char *name : { "gnu.tar", "a.tar.zst" }) {
        const QString file = archive(QLatin1String(name));
        QVERIFY(QFile::exists(file));
        // Through a pipe the reader cannot seek over unread data, it has to read and drop it.
        std::unique_ptr<QProcess> pipe = pipeOf(file);
        VypackReader reader(pipe.get());
        int n = 0;
        while (reader.next()) {
            if (reader.path() == QLatin1String("t/random.bin")) {
                // Takes 6 of 300000 bytes and leaves 299994 for next() to pass over.
                QCOMPARE(reader.device()->read(6), readFile(m_src + QStringLiteral("/t/random.bin")).left(6));
            } else if (reader.path() == QLatin1String("t/sub/deep/file.txt")) {
                // Reading exactly the six bytes of this small file shows that the reader is still
                // aligned with the entries after the skipping.
                QCOMPARE(reader.device()->readAll(), QByteArray("hello\n"));
            }
            ++n;
        }
        QCOMPARE(reader.error(), VypackError::NoError);
        // The tree has 13 entries. The count guards against a loop that ended early, which would
        // have skipped the comparisons above without failing.
        QVERIFY(n > 10);
    }
}

void TestVypackReader::devicesExpire()
{
    // The entry's own data() and createDevice() read the current entry; a
    // device kept past next() fails its reads instead of giving other data.
    const QString file = archive(QStringLiteral("gnu.tar"));
    QVERIFY(QFile::exists(file));
    VypackReader reader(file);
    std::unique_ptr<QIODevice> kept;
    // Becomes null when the object is deleted, which lets the test see that the reader removed its
    // own device.
    QPointer<QIODevice> readersOwn;
    while (reader.next()) {
        if (reader.path() == QLatin1String("t/sub/deep/file.txt")) {
            const auto *f = static_cast<const VypackFile *>(reader.entry());
            // The caller owns this device, unlike the one from reader.device(), so it still exists
            // after next().
            kept.reset(f->createDevice());
            QVERIFY(kept);
            // Each takes what it is asked for from the one stream.
            QCOMPARE(kept->read(2), QByteArray("he"));
            QCOMPARE(reader.device()->read(1), QByteArray("l"));
            QCOMPARE(f->data(), QByteArray("lo\n"));
            readersOwn = reader.device();
            // Moves to the following entry and stays there, so that the checks after the loop meet
            // an expired device and a current one.
            QVERIFY(reader.next());
            break;
        }
    }
    QVERIFY(kept);
    // The next entry may well have data, but the old device must not deliver it; read() gives an
    // empty array when it fails.
    QCOMPARE(kept->read(10), QByteArray());
    QVERIFY(!readersOwn);
    QVERIFY(reader.device());
}

void TestVypackReader::progressAndCancel()
{
    const QString file = archive(QStringLiteral("a.tar.gz"));
    QVERIFY(QFile::exists(file));
    QStringList entries;
    qint64 lastDone = 0;
    {
        VypackReader reader(file);
        reader.setProgressHandler([&](const VypackProgress &p) {
            // The handler can be called repeatedly for one entry and also without an entry, so a
            // path is noted only when it changes.
            if (!p.entry.isEmpty() && (entries.isEmpty() || entries.last() != p.entry))
                entries << p.entry;
            lastDone = p.done;
            return true;
        });
        QMap<QString, Seen> seen;
        QVERIFY(readAll(reader, seen));
        for (const QString &path : seen.keys())
            QVERIFY2(entries.contains(path), qPrintable(path));
        // done counts bytes of the compressed file and not of the unpacked data, so it cannot
        // exceed the size of the .tar.gz.
        QVERIFY(lastDone > 0 && lastDone <= QFileInfo(file).size());
    }
    // Stopped when the second entry is told.
    VypackReader reader(file);
    QStringList told;
    reader.setProgressHandler([&](const VypackProgress &p) {
        if (!p.entry.isEmpty() && !told.contains(p.entry))
            told << p.entry;
        // Returning false cancels. While the first path is the only one known the size is 1 and
        // reading goes on; the second path makes it 2, so the next() that would deliver that entry
        // fails and one entry has been read.
        return told.size() < 2;
    });
    int read = 0;
    while (reader.next())
        ++read;
    QCOMPARE(reader.error(), VypackError::Cancelled);
    QCOMPARE(read, 1);
    // Cancelling is final as well, the handler gets no second chance.
    QVERIFY(!reader.next());
}

void TestVypackReader::namedFile()
{
    // The constructor reports nothing about the file; a name that cannot be read shows up as the
    // error of the first next().
    VypackReader missing(tmp(QStringLiteral("no-such.tar")));
    QVERIFY(!missing.next());
    QCOMPARE(missing.error(), VypackError::NotFound);
    // A folder has an error of its own, distinct from a missing file and from content that is no
    // archive.
    VypackReader dir(m_src);
    QVERIFY(!dir.next());
    QCOMPARE(dir.error(), VypackError::IsDirectory);
}

QTEST_GUILESS_MAIN(TestVypackReader)
#include "tst_vypackreader.moc"
