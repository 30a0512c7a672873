/*
 * Updates existing 7z archives through Vy7Zip opened read-write, either by file name or over a
 * caller's device, and checks what is on disk afterwards. A test makes an archive with 7-Zip, the
 * library or by hand, keeps a copy of its bytes, changes it and closes it, since the changes reach
 * the archive in close(). The outcome is then held against that copy and against a map of expected
 * members, read back by the library, by 7-Zip or by both. Failures are brought about by a device
 * that refuses bytes, a progress handler that cancels or kills the process, damaged data or a
 * withheld password, and the old content must survive them. Tests that need an external tool are
 * skipped where it is missing.
 */
#include "vy7zip.h"
#include "vy7ziptestutil.h"
#include "vytestutil.h"

#include "sevenzip/vy7zip_p.h"

#include <QBuffer>
#include <QElapsedTimer>
#include <QTemporaryDir>
#include <QThread>
#include <QtEndian>
#include <QtTest>

#include <csignal>
#include <memory>

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

using namespace Vy7zTest;

namespace {

// Bytes from byte 32 on that the archive's folders take: what an update
// copies as it is.
qint64 packedLength(const QString &archive)
{
    // Opened without a password, so an archive whose headers are encrypted gives -1 here; one with
    // only its data encrypted can still be measured.
    Vy7Zip zip(archive);
    if (!zip.open(QIODevice::ReadOnly))
        return -1;
    // The two header fields are reached through the private class, and the pointer is used only
    // while zip is alive.
    const Vy7ZipPrivate *d = Vy7ZipPrivate::get(&zip);
    qint64 length = qint64(d->packPos);
    // The gap before the first packed stream counts as well: a pack position of 16 and one stream
    // of 5 bytes give 21, so bytes 32 to 52 of the archive.
    for (quint64 size : d->packSizes)
        length += qint64(size);
    return length;
}

// What `7zz l -slt` tells of each member, by path.
QMap<QString, QString> listWith7zz(const QString &archive, const QString &password = QString())
{
    // The password is glued to -p as one argument and no shell is involved, so neither it nor the
    // path needs quoting.
    const VyTest::RunResult l = VyTest::run(QStringLiteral("7zz"),
        { QStringLiteral("l"), QStringLiteral("-slt"), QStringLiteral("-p") + password, archive });
    QMap<QString, QString> members;
    const QString out = QString::fromUtf8(l.out);
    // The line of ten dashes separates what 7-Zip says of the archive from what it says of the
    // members. With its two line breaks it is 12 characters long, hence the 12 skipped below;
    // after it, blank lines part the members' blocks.
    const int start = out.indexOf(QLatin1String("\n----------\n"));
    for (const QString &block : out.mid(start + 12).split(QLatin1String("\n\n"), Qt::SkipEmptyParts)) {
        // Another writer ends a directory's name with '/'; the library does not.
        QString path = block.section(QLatin1Char('\n'), 0, 0).section(QLatin1String(" = "), 1);
        // Taking everything after the first " = " keeps a name that holds the same characters:
        // "Path = a = b" gives "a = b". The slashes are cut so that a directory has the same key
        // before and after an update.
        while (path.endsWith(QLatin1Char('/')))
            path.chop(1);
        // The first line is rebuilt from the trimmed path and the rest of the block is kept as
        // printed, so two listings can be compared as plain text, member by member.
        if (!path.isEmpty())
            members.insert(path, QStringLiteral("Path = ") + path + block.mid(block.indexOf(QLatin1Char('\n'))));
    }
    return members;
}

// A tree on disk made for the real tool to pack.
void makeSampleTree(const QString &root)
{
    // Makes the root and docs on the way to the empty directory. The tree holds one of each kind
    // of member: an empty directory, an empty file, compressible text, bytes that do not compress,
    // a name outside ASCII, an executable and a symbolic link.
    QDir().mkpath(root + QStringLiteral("/docs/empty-dir"));
    VyTest::writeFile(root + QStringLiteral("/docs/readme.txt"), QByteArray("read me\n").repeated(500));
    VyTest::writeFile(root + QStringLiteral("/docs/r\u00e9sum\u00e9.txt"), "accents");
    VyTest::writeFile(root + QStringLiteral("/data/random.bin"), randomBytes(150000, 5));
    VyTest::writeFile(root + QStringLiteral("/data/empty"), QByteArray());
    VyTest::writeFile(root + QStringLiteral("/run.sh"), "#!/bin/sh\n");
    // Set explicitly, so that the umask of whoever runs the test has no say in the mode the
    // archive records.
    chmod(QFile::encodeName(root + QStringLiteral("/run.sh")).constData(), 0755);
    // The target is relative and stored as text, so the link means the same wherever the tree is
    // unpacked.
    QFile::link(QStringLiteral("docs/readme.txt"), root + QStringLiteral("/readme-link"));
}

// The sample tree packed by 7-Zip under the password "secret" into dir/a.7z,
// its headers encrypted or not; empty when 7-Zip failed.
QString makeEncryptedSample(const QTemporaryDir &dir, bool headers)
{
    // The archive lies beside the tree and not in it, so packing "." from inside the tree cannot
    // take in the archive itself.
    const QString archive = dir.filePath(QStringLiteral("a.7z"));
    makeSampleTree(dir.filePath(QStringLiteral("tree")));
    const VyTest::RunResult a = VyTest::sh(QStringLiteral("7zz a -bso0 -snl -psecret -mhe=%1 '%2' .")
                                               .arg(headers ? QLatin1String("on") : QLatin1String("off"), archive),
        dir.filePath(QStringLiteral("tree")));
    // 7-Zip's output goes to the test log here, because the caller sees no more than an empty
    // name.
    if (a.exitCode != 0)
        qWarning("%s", a.out.constData());
    return a.exitCode == 0 ? archive : QString();
}

// Returns the bytes that follow the archive's end, which shows whether a device was cut to the new
// length. For a header offset of 260000 and a header size of 90 the archive ends at 32 + 260000 +
// 90 = 260122, and what lies from there on is returned. Input too short for a start header gives
// an empty array.
QByteArray fileTail(const QByteArray &archive)
{
    // Where the archive ends by its own start header.
    if (archive.size() < 32)
        return QByteArray();
    // Both numbers are 8 bytes long with the lowest byte first, at bytes 12 and 20. Going from the
    // highest byte down, each step shifts what is there and adds the next byte, whatever the byte
    // order of the machine.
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
    // QBuffer works on the caller's array and not on a copy, so the array must outlive the device
    // and can be compared once the update has failed. A negative failAfter turns the one-time
    // error off.
    FailingBuffer(QByteArray *bytes, qint64 capacity, qint64 failAfter)
        : QBuffer(bytes)
        , m_capacity(capacity)
        , m_failAfter(failAfter)
    {
    }
    // Lets a test make sure that the fault was really met, and that close() did not fail before
    // reaching it.
    bool failed() const { return m_failed; }

protected:
    // Applies the capacity first, then the one-time error, and passes on what is left of the
    // request. Nothing taken from a non-empty request is reported as -1, an error; a part taken is
    // reported as a short count, which the caller has to notice.
    qint64 writeData(const char *data, qint64 len) override
    {
        // The room depends on the position and not on the bytes written so far. Writes that go
        // back below the capacity still succeed on a full disk, which is what lets old bytes be
        // put back.
        qint64 take = qMin(len, qMax<qint64>(0, m_capacity - pos()));
        if (take < len)
            m_failed = true;
        // The flag disarms the error after its first use, so the writes that restore the archive
        // get through. The sum counts what was written in all, wherever it went.
        if (!m_failed && m_failAfter >= 0 && m_written + take > m_failAfter) {
            // With failAfter 20000 and 16384 bytes written, a request for 8192 is cut to 3616.
            // With failAfter 0 the very first write is cut to nothing and returns -1.
            take = m_failAfter - m_written;
            m_failed = true;
        }
        const qint64 n = take > 0 ? QBuffer::writeData(data, take) : 0;
        // Bytes written twice at the same place count twice, so this total can be larger than the
        // device.
        m_written += qMax<qint64>(0, n);
        return n == 0 && len > 0 ? -1 : n;
    }

private:
    // An absolute position in the device, so bytes lying before the archive use it up too.
    qint64 m_capacity;
    qint64 m_failAfter;
    qint64 m_written = 0;
    bool m_failed = false;
};

} // namespace

// Qt Test runs the slots in the order they are declared, and a slot with a partner ending in _data
// once for each row that partner adds. Each run makes its archive in a temporary directory of its
// own, so no test depends on what another left behind.
class TestVy7ZipUpdate : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void readWriteAddsFile_data();
    void readWriteAddsFile();
    void readWriteOnDevice_data();
    void readWriteOnDevice();
    void failedUpdateOnDevice_data();
    void failedUpdateOnDevice();
    void killedAtAnyMoment_data();
    void killedAtAnyMoment();
    void changesByPath_data();
    void changesByPath();
    void reencodingNeedsTheData();
    void encryptedUpdate();
    void progressWhileClosing_data();
    void progressWhileClosing();
    void packedDataNotAtTheStart_data();
    void packedDataNotAtTheStart();
    void damagedFolderKeptOrRefused();
    void failedReadWriteOpen_data();
    void failedReadWriteOpen();
    void selfExtractorUpdate();
    void unchangedUpdateKeepsBytes();
};

// The rows vary how the old folders were coded, grouped and described, since an update has to
// carry all of that over without understanding every coder. The corpus rows bring archives that
// were not made on the spot and are skipped where the corpus is not installed.
void TestVy7ZipUpdate::readWriteAddsFile_data()
{
    QTest::addColumn<QString>("source"); // corpus file, or empty: made here by 7zz with the options
    QTest::addColumn<QString>("options");
    QTest::addColumn<QString>("password");
    QTest::newRow("made by 7zz") << QString() << QString() << QString();
    QTest::newRow("a folder per file") << QString() << QStringLiteral("-ms=off") << QString();
    QTest::newRow("stored") << QString() << QStringLiteral("-mx=0") << QString();
    QTest::newRow("ppmd") << QString() << QStringLiteral("-m0=PPMd") << QString();
    QTest::newRow("no times") << QString() << QStringLiteral("-mtm=off") << QString();
    QTest::newRow("all three times") << QString() << QStringLiteral("-mtc=on -mta=on") << QString();
    // Copied as they are: no password is needed to add to it.
    QTest::newRow("encrypted") << QString() << QStringLiteral("-psecret -mhe=off") << QStringLiteral("secret");
    for (const char *name :
        { "lzma2.7z", "lzma.7z", "bzip2.7z", "bcj2.7z", "lzma2-hc-off.7z", "lzma2-symlink.7z", "bsdtar-lzma2.7z" })
        QTest::newRow(name) << QStringLiteral("7z/") + QLatin1String(name) << QString() << QString();
}

// Adding a file copies the old folders byte for byte, with every item as
// 7-Zip lists it (sizes, times to the tick, attributes, CRCs, methods).
void TestVy7ZipUpdate::readWriteAddsFile()
{
    // 7-Zip is needed for the corpus rows too, as it is the judge of the members before and after
    // the update.
    if (!VyTest::haveTool(QStringLiteral("7zz")))
        QSKIP("7zz is not installed");
    QFETCH(QString, source);
    QFETCH(QString, options);
    QFETCH(QString, password);
    QTemporaryDir dir;
    const QString archive = dir.filePath(QStringLiteral("work/a.7z"));
    // The archive gets a directory to itself, so that the last check can list it and find any
    // temporary file the update left.
    QDir().mkpath(dir.filePath(QStringLiteral("work")));
    if (source.isEmpty()) {
        makeSampleTree(dir.filePath(QStringLiteral("tree")));
        const VyTest::RunResult a
            = VyTest::sh(QStringLiteral("7zz a -bso0 -snl %1 '%2' .").arg(options, archive), dir.filePath("tree"));
        QVERIFY2(a.exitCode == 0, a.out.constData());
    } else {
        if (!QFile::exists(VyTest::corpusPath(source)))
            QSKIP("corpus not found");
        QVERIFY(QFile::copy(VyTest::corpusPath(source), archive));
    }
    // Read and write for the owner and read for the group is unlikely to be what a newly made file
    // gets by default, so a replacement that forgets to carry permissions over shows up at the
    // end.
    QVERIFY(QFile::setPermissions(archive, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ReadGroup));
    QString log;
    // The expected members come from 7-Zip's own extraction before the update and not from the
    // library, so a mistake in the library's reader cannot hide one in its writer.
    QMap<QString, Node> want = extractWith7zz(archive, dir.filePath(QStringLiteral("before")), &log, password);
    QVERIFY2(!want.isEmpty(), qPrintable(log));
    const QMap<QString, QString> listed = listWith7zz(archive, password);
    const QByteArray before = VyTest::readFile(archive);
    // Measured before the update, as the new member's data makes the total larger afterwards.
    const qint64 packed = packedLength(archive);

    {
        Vy7Zip zip(archive);
        QVERIFY2(zip.open(QIODevice::ReadWrite), qPrintable(zip.errorString()));
        // The mode is given with the bits of a regular file (0100000) in front of the permissions
        // 0440; what comes out on disk is compared by the permissions alone. No password is set,
        // not even for the encrypted row.
        QVERIFY(zip.writeFile(QStringLiteral("newfile"), "New File", 0100440));
        QVERIFY2(zip.close(), qPrintable(zip.errorString()));
    }
    want.insert(QStringLiteral("newfile"), Node { 'f', 0440, "New File" });

    const QByteArray after = VyTest::readFile(archive);
    // A length of 0 would have the next check compare two empty arrays, so every source but this
    // one must show some packed data.
    QVERIFY(packed > 0 || source == QLatin1String("7z/lzma2-hc-off.7z"));
    // The first 32 bytes are left out because the start header points at the headers, which have
    // moved behind the new member and changed.
    QVERIFY(after.mid(32, int(packed)) == before.mid(32, int(packed)));
    const VyTest::RunResult t
        = VyTest::run(QStringLiteral("7zz"), { QStringLiteral("t"), QStringLiteral("-p") + password, archive });
    QVERIFY2(t.exitCode == 0, t.out.constData());
    const QMap<QString, Node> got = extractWith7zz(archive, dir.filePath(QStringLiteral("after")), &log, password);
    QVERIFY2(got == want, qPrintable(log + describe(got) + QStringLiteral("\n--- expected\n") + describe(want)));
    QMap<QString, QString> listedAfter = listWith7zz(archive, password);
    QVERIFY(listedAfter.contains(QStringLiteral("newfile")));
    listedAfter.remove(QStringLiteral("newfile"));
    // Comparing old items one by one finds an altered or lost item, and the equal count below
    // finds one that was added, once the new file is taken out.
    for (auto it = listed.cbegin(); it != listed.cend(); ++it)
        QCOMPARE(listedAfter.value(it.key()), it.value());
    QCOMPARE(listedAfter.size(), listed.size());
    // Replaced beside the old file: same permissions, nothing left over.
    QCOMPARE(QFileInfo(archive).permissions(),
        QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ReadGroup | QFileDevice::ReadUser
            | QFileDevice::WriteUser);
    QCOMPARE(QDir(dir.filePath(QStringLiteral("work"))).entryList(QDir::Files | QDir::Hidden),
        QStringList { QStringLiteral("a.7z") });
}

// The second row puts 100 foreign bytes before the archive, so offsets taken from the start of the
// device instead of the start of the archive would go wrong.
void TestVy7ZipUpdate::readWriteOnDevice_data()
{
    QTest::addColumn<int>("prefix");
    QTest::newRow("at the start") << 0;
    QTest::newRow("behind other bytes") << 100;
}

// Without a file name the archive is updated over the device where it was
// found: its packed data stays where it is, the new member and headers
// follow it, and the device ends where the new archive ends.
void TestVy7ZipUpdate::readWriteOnDevice()
{
    QFETCH(int, prefix);
    if (!VyTest::haveTool(QStringLiteral("7zz")))
        QSKIP("7zz is not installed");
    QTemporaryDir dir;
    const QString stored = dir.filePath(QStringLiteral("stored.7z"));
    // 13 bytes 20000 times make 260000 bytes. Stored with -mx=0 they take just as many in the
    // archive, which is where the 260000 compared below comes from, and the text would shrink
    // visibly if it were compressed again.
    VyTest::writeFile(dir.filePath(QStringLiteral("in/text")), QByteArray("compressible ").repeated(20000));
    const VyTest::RunResult a = VyTest::run(QStringLiteral("7zz"),
        { QStringLiteral("a"), QStringLiteral("-mx=0"), stored, QStringLiteral("text") },
        dir.filePath(QStringLiteral("in")));
    QVERIFY2(a.exitCode == 0, a.out.constData());
    const QByteArray head(prefix, 'p');
    QByteArray bytes = head + VyTest::readFile(stored);
    const int before = bytes.size();
    {
        // The buffer has to be gone before the prefix is removed from the array it works on, hence
        // the block.
        QBuffer buffer(&bytes);
        QVERIFY(buffer.open(QIODevice::ReadWrite));
        // The device is handed over open and placed at the archive's first byte; its position
        // tells where the archive begins.
        QVERIFY(buffer.seek(prefix));
        Vy7Zip zip(&buffer);
        QVERIFY2(zip.open(QIODevice::ReadWrite), qPrintable(zip.errorString()));
        QVERIFY(zip.writeFile(QStringLiteral("added"), "more"));
        QVERIFY2(zip.close(), qPrintable(zip.errorString()));
    }
    QVERIFY(bytes.startsWith(head));
    bytes.remove(0, prefix);
    const QByteArray old = VyTest::readFile(stored);
    // The bounds are loose because the headers may grow or shrink a little. A second copy of the
    // packed data would add 260000 bytes and fail the upper one, a compressed copy would fail the
    // lower one.
    QVERIFY(bytes.size() > old.size() - 200 && bytes.size() < before + 200);
    QVERIFY(bytes.mid(32, 260000) == old.mid(32, 260000));
    // Nothing may follow the new headers: bytes of the old archive, or of work done past the end,
    // would show up here.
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
void TestVy7ZipUpdate::failedUpdateOnDevice_data()
{
    // A capacity fault stays, as a full disk does, while a failAfter fault happens once and is
    // over. The rows place the latter at the first byte, just behind a start header's length,
    // within the new member's data and near the end of the headers.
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

// Runs the same update over a FailingBuffer and expects close() to fail with the device's content
// untouched as seen from outside. Opening and writeFile() must still succeed, so the fault belongs
// to closing.
void TestVy7ZipUpdate::failedUpdateOnDevice()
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
    // Random bytes do not compress, so the new member takes about 60000 bytes: far more than the
    // 4000 of room in the full disk rows, and enough to cross byte 20000 in the row that fails in
    // the data.
    const QByteArray added = randomBytes(60000, 5);
    // How long the new archive gets depends on the compressor, so a trial update on a plain buffer
    // finds it out first. The fault is then set 40 bytes short of that length, without the prefix,
    // and the check of failed() below confirms that the real run reached it.
    if (failAfter == -2) {
        QByteArray whole = original;
        QBuffer plain(&whole);
        QVERIFY(plain.open(QIODevice::ReadWrite) && plain.seek(prefix));
        Vy7Zip zip(&plain);
        QVERIFY(zip.open(QIODevice::ReadWrite) && zip.writeFile(QStringLiteral("added"), added) && zip.close());
        failAfter = whole.size() - prefix - 40;
    }

    QByteArray bytes = original;
    // Without a limit the capacity is 2 to the 40th, far beyond anything written here. Otherwise
    // it is counted from the end of the old content, prefix included, so the old bytes always fit
    // back in.
    FailingBuffer device(&bytes, capacity < 0 ? qint64(1) << 40 : original.size() + capacity, failAfter);
    QVERIFY(device.open(QIODevice::ReadWrite));
    QVERIFY(device.seek(prefix));
    Vy7Zip zip(&device);
    QVERIFY2(zip.open(QIODevice::ReadWrite), qPrintable(zip.errorString()));
    QVERIFY(zip.writeFile(QStringLiteral("added"), added));
    QVERIFY(!zip.close());
    QVERIFY(device.failed());
    QCOMPARE(zip.error(), VypackError::WriteFailed);
    // Compared apart from the content, so that a device left too long or too short is reported
    // with both lengths.
    QCOMPARE(bytes.size(), original.size());
    QVERIFY(bytes == original);
}

// A process killed at any moment of an update leaves an archive that reads
// as the old one or as the new: a named archive is replaced only when its
// new copy is complete; over a caller's file the old headers are copied
// past the end before their place is written over. The child kills itself
// from the progress handler when closing has written the given share.
void TestVy7ZipUpdate::killedAtAnyMoment_data()
{
    // The share is a part of the total that closing announces: 0.0 kills at the first report, 1.0
    // at the one that reaches the total. Five shares for each of two ways of opening give ten
    // rows.
    QTest::addColumn<bool>("onDevice");
    QTest::addColumn<double>("share");
    for (bool onDevice : { false, true }) {
        for (double share : { 0.0, 0.01, 0.5, 0.99, 1.0 })
            QTest::newRow(qPrintable(QStringLiteral("%1, %2 written").arg(onDevice ? "device" : "named").arg(share)))
                << onDevice << share;
    }
}

// The update runs in a forked child that shares nothing but the file with the test, so its sudden
// death leaves on disk what a crash would. SIGKILL cannot be caught, so no destructor and no
// handler gets to tidy up.
void TestVy7ZipUpdate::killedAtAnyMoment()
{
    QFETCH(bool, onDevice);
    QFETCH(double, share);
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
    // 8 MiB stored at level 0 give closing many reports to choose from, so shares such as 0.01 and
    // 0.5 fall at different places.
    const QByteArray big = randomBytes(8 << 20, 12);

    const pid_t child = fork();
    QVERIFY(child >= 0);
    if (child == 0) {
        QFile file(archive);
        std::unique_ptr<Vy7Zip> zip(onDevice ? new Vy7Zip(&file) : new Vy7Zip(archive));
        // Reports may also come while writeFile() takes in the data. The flag keeps the handler
        // from killing the child before close() has begun, which would prove nothing.
        bool closing = false;
        zip->setProgressHandler([&](const VypackProgress &p) {
            // A total of 0 is passed over, because any amount done would count as the full share
            // of it. With a total of 8000000 and a share of 0.5 the child dies at the first report
            // of 4000000 or more.
            if (closing && p.total > 0 && p.done >= qint64(share * double(p.total)))
                raise(SIGKILL);
            return true;
        });
        zip->setCompressionLevel(0);
        // The child uses plain conditions and not QVERIFY, which would return from the function
        // and let the child go on as a second test run.
        if ((!onDevice || file.open(QIODevice::ReadWrite)) && zip->open(QIODevice::ReadWrite)
            && zip->writeFile(QStringLiteral("big"), big)) {
            closing = true;
            zip->close();
        }
        // Reached when something failed or the kill never came. Leaving with _exit() skips the
        // destructors, among them the one of the temporary directory the parent still needs, and
        // the parent sees an exit where it waits for a signal.
        _exit(3);
    }
    int status = 0;
    QCOMPARE(waitpid(child, &status, 0), child);
    // Without this check an update that ended early or ran to its end would pass for a killed one.
    QVERIFY2(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL, "the child was not killed while closing");

    QString error;
    const QMap<QString, Node> back = readWithLibrary(archive, &error);
    // The old members must be there whichever state was left. The new one may be missing, but if
    // it is listed it must be whole. A named archive must even be unchanged at share 1.0, since
    // the last report comes before the old file is replaced.
    QVERIFY2(back.contains(QStringLiteral("keep/two")), qPrintable(error));
    QCOMPARE(back.value(QStringLiteral("keep/one")).content, QByteArray("first member"));
    if (back.contains(QStringLiteral("big")))
        QVERIFY(back.value(QStringLiteral("big")).content == big);
    // Over the device the update was under way: what reads is the copy of
    // the old headers, or the new ones.
    QCOMPARE(VyTest::readFile(archive) == original, !onDevice || share == 0.0);
    if (VyTest::haveTool(QStringLiteral("7zz"))) {
        const VyTest::RunResult t = VyTest::run(QStringLiteral("7zz"), { QStringLiteral("t"), archive });
        QVERIFY2(t.exitCode == 0, t.out.constData());
    }
}

// Remove, rename and write again on an archive 7-Zip made. A folder every
// member of which stays is copied as it is; one that loses a member (of a
// solid folder) is compressed again without it.
void TestVy7ZipUpdate::changesByPath_data()
{
    // A change is one string split at spaces, so paths cannot contain any, while the text after
    // "put PATH" may: "put docs/readme.txt new text" writes "new text".
    QTest::addColumn<QString>("options");
    QTest::addColumn<QStringList>("changes"); // "rm PATH", "mv FROM TO", "put PATH TEXT"
    QTest::addColumn<bool>("packedKept"); // the old packed bytes are all there, in place
    const QString solid;
    const QString apart = QStringLiteral("-ms=off");
    // Names live in the headers alone, so a rename leaves each folder its members and the packed
    // bytes stay in place.
    QTest::newRow("rename a file") << solid << QStringList { "mv run.sh bin/run.sh" } << true;
    QTest::newRow("rename a directory") << solid << QStringList { "mv docs papers" } << true;
    QTest::newRow("remove a file, a folder each") << apart << QStringList { "rm data/random.bin" } << false;
    QTest::newRow("remove the last file, a folder each") << apart << QStringList { "rm run.sh" } << false;
    QTest::newRow("remove a file of a solid folder") << solid << QStringList { "rm data/random.bin" } << false;
    QTest::newRow("remove a directory") << solid << QStringList { "rm docs" } << false;
    // The target of a link is its content and lies in the solid folder with the files' bytes, so
    // taking the link out changes the folder.
    QTest::newRow("remove the link") << solid << QStringList { "rm readme-link" } << false;
    // An empty file has no bytes in any folder, so removing it touches only the headers.
    QTest::newRow("remove an empty file") << solid << QStringList { "rm data/empty" } << true;
    QTest::newRow("replace a file") << solid << QStringList { "put docs/readme.txt new text" } << false;
    QTest::newRow("remove, then write the name again")
        << apart << QStringList { "rm run.sh", "put run.sh echo" } << false;
    QTest::newRow("rename, then write the old name")
        << solid << QStringList { "mv run.sh run2.sh", "put run.sh echo" } << true;
    // The member that goes was never in the old archive, so no old folder loses anything. The row
    // after it expects the later of two texts, as a name can stand for one member only.
    QTest::newRow("write, then remove") << solid << QStringList { "put extra one", "rm extra" } << true;
    QTest::newRow("write twice") << solid << QStringList { "put extra one", "put extra two" } << true;
}

// Applies each change twice, to the archive and to the map of expected members, so that the final
// comparison follows from the rules for paths written out here.
void TestVy7ZipUpdate::changesByPath()
{
    QFETCH(QString, options);
    QFETCH(QStringList, changes);
    QFETCH(bool, packedKept);
    if (!VyTest::haveTool(QStringLiteral("7zz")))
        QSKIP("7zz is not installed");
    QTemporaryDir dir;
    const QString archive = dir.filePath(QStringLiteral("a.7z"));
    makeSampleTree(dir.filePath(QStringLiteral("tree")));
    const VyTest::RunResult a
        = VyTest::sh(QStringLiteral("7zz a -bso0 -snl %1 '%2' .").arg(options, archive), dir.filePath("tree"));
    QVERIFY2(a.exitCode == 0, a.out.constData());
    QString log;
    QMap<QString, Node> want = extractWith7zz(archive, dir.filePath(QStringLiteral("before")), &log);
    QVERIFY2(!want.isEmpty(), qPrintable(log));
    const QByteArray before = VyTest::readFile(archive);
    const qint64 packed = packedLength(archive);

    {
        Vy7Zip zip(archive);
        QVERIFY2(zip.open(QIODevice::ReadWrite), qPrintable(zip.errorString()));
        for (const QString &change : qAsConst(changes)) {
            const QStringList words = change.split(QLatin1Char(' '));
            const QString path = words.at(1);
            if (words.at(0) == QLatin1String("rm")) {
                QVERIFY2(zip.remove(path), qPrintable(zip.errorString()));
                // keys() returns a list of its own, so entries can be removed from the map in the
                // loop. The slash in the comparison keeps "docs" from also taking a neighbour such
                // as "docs2".
                for (const QString &key : want.keys()) {
                    if (key == path || key.startsWith(path + QLatin1Char('/')))
                        want.remove(key);
                }
            } else if (words.at(0) == QLatin1String("mv")) {
                QVERIFY2(zip.rename(path, words.at(2)), qPrintable(zip.errorString()));
                // A new map is filled from a copy, since changing keys while walking the same map
                // could meet an entry twice. Renaming docs to papers turns "docs/readme.txt" into
                // "papers" plus what follows the first four characters, "papers/readme.txt".
                const QMap<QString, Node> old = want;
                want.clear();
                for (auto it = old.cbegin(); it != old.cend(); ++it) {
                    const bool moves = it.key() == path || it.key().startsWith(path + QLatin1Char('/'));
                    want.insert(moves ? words.at(2) + it.key().mid(path.size()) : it.key(), it.value());
                }
                // Made for the new path: a directory of the default mode.
                if (words.at(2).contains(QLatin1Char('/')))
                    want.insert(words.at(2).section(QLatin1Char('/'), 0, 0),
                        masked({ { "d", Node { 'd', 0777, QByteArray() } } }).first());
            } else {
                // The words after the path are joined again with the spaces they were split at.
                // Replacing a file takes on the default mode 0644, not the mode of the one
                // replaced.
                const QByteArray text = words.mid(2).join(QLatin1Char(' ')).toUtf8();
                QVERIFY2(zip.writeFile(path, text), qPrintable(zip.errorString()));
                want.insert(path, masked({ { "f", Node { 'f', 0644, text } } }).first());
            }
        }
        QVERIFY2(zip.close(), qPrintable(zip.errorString()));
    }

    const VyTest::RunResult t = VyTest::run(QStringLiteral("7zz"), { QStringLiteral("t"), archive });
    QVERIFY2(t.exitCode == 0, t.out.constData());
    const QMap<QString, Node> got = extractWith7zz(archive, dir.filePath(QStringLiteral("after")), &log);
    QVERIFY2(got == want, qPrintable(log + describe(got) + QStringLiteral("\n--- expected\n") + describe(want)));
    QString error;
    // The same expectation is held against the library's own reader, so an archive that only one
    // of the two programs accepts does not pass.
    QVERIFY2(masked(readWithLibrary(archive, &error)) == want, qPrintable(error));
    // Rows that expect a folder to be compressed again claim nothing about its bytes; for them the
    // members read back are the whole test.
    if (packedKept)
        QVERIFY(VyTest::readFile(archive).mid(32, int(packed)) == before.mid(32, int(packed)));
}

// Compressing a folder again needs its members' bytes: without the
// password of an encrypted solid folder, removing one of its members fails
// and leaves the archive as it was.
void TestVy7ZipUpdate::reencodingNeedsTheData()
{
    if (!VyTest::haveTool(QStringLiteral("7zz")))
        QSKIP("7zz is not installed");
    QTemporaryDir dir;
    // Only the data is encrypted here. The headers can be read, so opening and remove() succeed
    // without the password and the lack of it shows first in close().
    const QString archive = makeEncryptedSample(dir, false);
    QVERIFY(!archive.isEmpty());
    const QByteArray before = VyTest::readFile(archive);
    Vy7Zip zip(archive);
    QVERIFY2(zip.open(QIODevice::ReadWrite), qPrintable(zip.errorString()));
    QVERIFY(zip.remove(QStringLiteral("docs/readme.txt")));
    QVERIFY(!zip.close());
    QCOMPARE(zip.error(), VypackError::Encrypted);
    QVERIFY2(zip.errorString().contains(QLatin1String("encrypted")), qPrintable(zip.errorString()));
    QVERIFY(VyTest::readFile(archive) == before);
}

// An archive with encrypted headers stays so when updated with its
// password; the new members and a folder compressed again are encrypted too.
void TestVy7ZipUpdate::encryptedUpdate()
{
    if (!VyTest::haveTool(QStringLiteral("7zz")))
        QSKIP("7zz is not installed");
    QTemporaryDir dir;
    const QString archive = makeEncryptedSample(dir, true);
    QVERIFY(!archive.isEmpty());
    QString log;
    QMap<QString, Node> want
        = extractWith7zz(archive, dir.filePath(QStringLiteral("before")), &log, QStringLiteral("secret"));
    QVERIFY2(!want.isEmpty(), qPrintable(log));
    {
        // The password has to be set before open(), because the list of members is itself
        // encrypted.
        Vy7Zip zip(archive);
        zip.setPassword(QStringLiteral("secret"));
        QVERIFY2(zip.open(QIODevice::ReadWrite), qPrintable(zip.errorString()));
        // One update takes both paths: the folder that loses a member is decrypted, compressed and
        // encrypted again, and the new file goes into data encrypted from the start.
        QVERIFY(zip.remove(QStringLiteral("docs/readme.txt")));
        QVERIFY(zip.writeFile(QStringLiteral("new.txt"), "added"));
        QVERIFY2(zip.close(), qPrintable(zip.errorString()));
    }
    want.remove(QStringLiteral("docs/readme.txt"));
    want.insert(QStringLiteral("new.txt"), masked({ { "f", Node { 'f', 0644, "added" } } }).first());
    const VyTest::RunResult closed
        = VyTest::run(QStringLiteral("7zz"), { QStringLiteral("l"), QStringLiteral("-p"), archive });
    // Listing without the password must fail and must not give away the new name, which shows that
    // the headers were encrypted again and not just the data.
    QVERIFY(closed.exitCode != 0);
    QVERIFY(!closed.out.contains("new.txt"));
    const VyTest::RunResult t
        = VyTest::run(QStringLiteral("7zz"), { QStringLiteral("t"), QStringLiteral("-psecret"), archive });
    QVERIFY2(t.exitCode == 0, t.out.constData());
    const QMap<QString, Node> got
        = extractWith7zz(archive, dir.filePath(QStringLiteral("after")), &log, QStringLiteral("secret"));
    QVERIFY2(got == want, qPrintable(log + describe(got) + QStringLiteral("\n--- expected\n") + describe(want)));
    // Every member that has content must name the cipher among its methods. Directories and empty
    // files are passed over, as they have no data to encrypt; the line break before "Size" keeps
    // the "Packed Size" line from matching.
    for (const QString &block : listWith7zz(archive, QStringLiteral("secret"))) {
        if (block.contains(QLatin1String("\nSize = ")) && !block.contains(QLatin1String("\nSize = 0\n")))
            QVERIFY2(block.contains(QLatin1String("7zAES")), qPrintable(block));
    }
}

// Closing reports what it writes, ends at its total, and stops when asked:
// a named archive then stays as it was, a device gets its old bytes back.
void TestVy7ZipUpdate::progressWhileClosing_data()
{
    QTest::addColumn<bool>("onDevice");
    QTest::addColumn<bool>("cancel");
    QTest::newRow("named") << false << false;
    QTest::newRow("device") << true << false;
    QTest::newRow("named, cancelled") << false << true;
    QTest::newRow("device, cancelled") << true << true;
}

// Records every report made while closing and checks them as a series, then checks the end: the
// full total, or the old bytes after a cancel.
void TestVy7ZipUpdate::progressWhileClosing()
{
    QFETCH(bool, onDevice);
    QFETCH(bool, cancel);
    QTemporaryDir dir;
    const QString archive = dir.filePath(QStringLiteral("p.7z"));
    {
        Vy7Zip zip(archive);
        QVERIFY(zip.open(QIODevice::WriteOnly) && zip.writeFile(QStringLiteral("old"), randomBytes(300000, 1)));
        QVERIFY(zip.close());
    }
    const QByteArray original = VyTest::readFile(archive);
    QFile file(archive);
    QVERIFY(!onDevice || file.open(QIODevice::ReadWrite));
    std::unique_ptr<Vy7Zip> zip(onDevice ? new Vy7Zip(&file) : new Vy7Zip(archive));
    QVERIFY(zip->open(QIODevice::ReadWrite));
    // At level 0 the random bytes are stored, so the work of closing is well above the 1 MiB of
    // the new member.
    zip->setCompressionLevel(0);
    QVERIFY(zip->writeFile(QStringLiteral("new"), randomBytes(1 << 20, 2)));
    QVector<VypackProgress> seen;
    // Set only after writeFile(), so that the list holds no reports but those of closing. When
    // cancelling, the first report of 200000 bytes or more is answered with stop.
    zip->setProgressHandler([&](const VypackProgress &p) {
        seen.append(p);
        return !cancel || p.done < 200000;
    });
    // A cancel makes close() return false; otherwise it must return true.
    QCOMPARE(zip->close(), !cancel);
    QVERIFY(seen.size() > 4);
    // The amount done may not go back, may not jump by more than 64 KiB and is measured against
    // one fixed total. The bound on the step is what makes a cancel take effect soon: 1 MiB alone
    // needs at least 16 steps.
    for (int i = 1; i < seen.size(); ++i) {
        QVERIFY(seen.at(i).done >= seen.at(i - 1).done);
        QVERIFY2(seen.at(i).done - seen.at(i - 1).done <= 64 * 1024,
            qPrintable(QStringLiteral("%1 %2 %3").arg(i).arg(seen.at(i - 1).done).arg(seen.at(i).done)));
        QCOMPARE(seen.at(i).total, seen.first().total);
    }
    if (cancel) {
        QCOMPARE(zip->error(), VypackError::Cancelled);
        // The file is read by its name, so in the device row the old bytes must have reached the
        // disk while the caller's QFile is still open.
        QVERIFY(VyTest::readFile(archive) == original);
        return;
    }
    QVERIFY(seen.last().total > (1 << 20));
    QCOMPARE(seen.last().done, seen.last().total);
}

// Packed data that another writer put some bytes after the start header
// (its pack position not 0) is moved to where the new headers say it is.
void TestVy7ZipUpdate::packedDataNotAtTheStart_data()
{
    QTest::addColumn<bool>("onDevice");
    QTest::newRow("named") << false;
    QTest::newRow("device") << true;
}

// The header is put together by hand to get a gap of 16 bytes, then the archive is read, updated
// and read again.
void TestVy7ZipUpdate::packedDataNotAtTheStart()
{
    QFETCH(bool, onDevice);
    // A stored folder of "hello" 16 bytes after the start header.
    QByteArray header;
    // One side of the first plus has to be a QByteArray. Two chars would be added up as numbers
    // and give a single byte instead of two.
    header += char(0x01) + QByteArray(1, 0x04); // kHeader, kMainStreamsInfo
    // The 16 is the gap after the start header and the 5 is the packed length of "hello"; both
    // must agree with the bytes handed to archive() below.
    header += char(0x06) + num(16) + num(1) + char(0x09) + num(5) + char(0x00);
    header += char(0x07) + QByteArray(1, 0x0B) + num(1) + char(0) + num(1) + char(0x01) + char(0x00);
    header += char(0x0C) + num(5) + char(0x00) + char(0x00); // kEnd of unpack and of main streams
    header += filesInfo({ QStringLiteral("a") }) + char(0x00);
    // The gap is filled with a letter that is not in "hello", so data read or moved from the wrong
    // offset cannot look right by chance.
    const QByteArray original = archive(QByteArray(16, 'j') + "hello", header);
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("p.7z"));
    QVERIFY(VyTest::writeFile(path, original));
    {
        QFile file(path);
        QVERIFY(!onDevice || file.open(QIODevice::ReadWrite));
        std::unique_ptr<Vy7Zip> zip(onDevice ? new Vy7Zip(&file) : new Vy7Zip(path));
        QVERIFY2(zip->open(QIODevice::ReadWrite), qPrintable(zip->errorString()));
        // Reading before the update shows that the gap is honoured when decoding; the check after
        // it shows that the data and the new headers still agree.
        QCOMPARE(zip->directory()->file(QStringLiteral("a"))->data(), QByteArray("hello"));
        QVERIFY(zip->writeFile(QStringLiteral("b"), "world"));
        QVERIFY2(zip->close(), qPrintable(zip->errorString()));
    }
    QString error;
    const QMap<QString, Node> back = readWithLibrary(path, &error);
    QCOMPARE(back.value(QStringLiteral("a")).content, QByteArray("hello"));
    QCOMPARE(back.value(QStringLiteral("b")).content, QByteArray("world"));
    if (VyTest::haveTool(QStringLiteral("7zz"))) {
        const VyTest::RunResult t = VyTest::run(QStringLiteral("7zz"), { QStringLiteral("t"), path });
        QVERIFY2(t.exitCode == 0, t.out.constData());
    }
}

// A damaged folder is copied as it is, damage and all, as 7-Zip does; only
// compressing it again (a member of it removed) needs its bytes, and fails
// saying why, with the archive left as it was.
void TestVy7ZipUpdate::damagedFolderKeptOrRefused()
{
    if (!VyTest::haveTool(QStringLiteral("7zz")))
        QSKIP("7zz is not installed");
    QTemporaryDir dir;
    const QString archive = dir.filePath(QStringLiteral("d.7z"));
    VyTest::writeFile(dir.filePath(QStringLiteral("in/f")), QByteArray("some text here ").repeated(100));
    VyTest::writeFile(dir.filePath(QStringLiteral("in/g")), QByteArray("other text ").repeated(100));
    // -mhc=off leaves the headers uncompressed, so the header offset in the start header is
    // exactly the length of the members' packed data. f comes before g in one solid folder.
    const VyTest::RunResult a = VyTest::run(QStringLiteral("7zz"),
        { QStringLiteral("a"), QStringLiteral("-mx=1"), QStringLiteral("-mhc=off"), archive, QStringLiteral("f"),
            QStringLiteral("g") },
        dir.filePath(QStringLiteral("in")));
    QVERIFY2(a.exitCode == 0, a.out.constData());
    QByteArray bytes = VyTest::readFile(archive);
    // Byte 40 is the ninth byte of the packed data, which begins at 32. The exclusive or flips
    // four of its bits, so the byte changes whatever it was.
    bytes[40] = char(bytes.at(40) ^ 0x55); // inside the solid folder, in f's part
    QVERIFY(VyTest::writeFile(archive, bytes));
    // The packed data: all before the plain header.
    const int packed = int(qFromLittleEndian<quint64>(bytes.constData() + 12));

    {
        Vy7Zip zip(archive);
        QVERIFY2(zip.open(QIODevice::ReadWrite), qPrintable(zip.errorString()));
        // Removing g leaves f to be compressed again, and f is the damaged one. remove() itself
        // succeeds, as it decodes nothing; close() has to report the damage.
        QVERIFY(zip.remove(QStringLiteral("g")));
        QVERIFY(!zip.close());
        QVERIFY2(zip.errorString().contains(QLatin1String("damaged")), qPrintable(zip.errorString()));
        QCOMPARE(zip.error(), VypackError::Corrupt);
        // The refused update must leave the file alone, and the second half of the test relies on
        // it, since it updates the same archive again.
        QVERIFY(VyTest::readFile(archive) == bytes);
    }
    {
        Vy7Zip zip(archive);
        QVERIFY2(zip.open(QIODevice::ReadWrite), qPrintable(zip.errorString()));
        QVERIFY(zip.writeFile(QStringLiteral("new"), "x"));
        QVERIFY2(zip.close(), qPrintable(zip.errorString()));
    }
    const QByteArray after = VyTest::readFile(archive);
    QVERIFY(after.mid(32, packed) == bytes.mid(32, packed));
    Vy7Zip zip(archive);
    QVERIFY(zip.open(QIODevice::ReadOnly));
    QCOMPARE(zip.directory()->file(QStringLiteral("new"))->data(), QByteArray("x"));
    // The new member reads well while f still yields nothing: the damage was carried over and
    // neither hidden nor spread.
    QVERIFY(zip.directory()->file(QStringLiteral("f"))->data().isEmpty());
}

// What the reader refuses is not an archive to update: a read-write open
// fails, and neither the destructor nor a write attempted anyway touches it.
void TestVy7ZipUpdate::failedReadWriteOpen_data()
{
    QTest::addColumn<QString>("make"); // shell command making in.7z in a folder holding f.txt
    QTest::addColumn<bool>("onDevice");
    const QString sz = QStringLiteral("7zz a -bd -bso0 ");
    // The commands run in the test's directory and must leave in.7z there. They cover content that
    // is no 7z archive at all and archives that cannot be read as they stand: cut short before the
    // headers, encrypted with no password given, or a first part whose headers lie in a later one.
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
    // Each input makes two rows, one opened by name and one over a buffer holding the same bytes.
    for (const auto &input : inputs) {
        QTest::newRow(input.first) << input.second << false;
        QTest::newRow(qPrintable(QStringLiteral("%1 on a device").arg(QLatin1String(input.first))))
            << input.second << true;
    }
}

void TestVy7ZipUpdate::failedReadWriteOpen()
{
    QFETCH(QString, make);
    QFETCH(bool, onDevice);
    // Both tools are required for all rows, although a single row needs just one of them or none.
    for (const char *tool : { "7zz", "zip" }) {
        if (!VyTest::haveTool(QLatin1String(tool)))
            QSKIP("7zz or zip is not installed");
    }
    QTemporaryDir dir;
    const QString archive = dir.filePath(QStringLiteral("in.7z"));
    // Written as hexadecimal, 10000 random bytes become 20000 characters of text. That is long
    // enough for the cut at 2000 bytes and for volumes of 4 KiB to leave the headers out.
    QVERIFY(VyTest::writeFile(dir.filePath(QStringLiteral("f.txt")), randomBytes(10000, 3).toHex()));
    const VyTest::RunResult made = VyTest::sh(make, dir.path());
    QVERIFY2(made.exitCode == 0, made.err.constData());
    const QByteArray before = VyTest::readFile(archive);
    QVERIFY(!before.isEmpty());

    // The first round lets the object go straight after the failed open, so only the destructor
    // could do harm. The second also tries to write, which must be refused.
    for (bool write : { false, true }) {
        QByteArray bytes = before;
        QBuffer buffer(&bytes);
        {
            // The object dies at the end of this block, before the bytes are compared, so that
            // whatever its destructor does is part of the test.
            std::unique_ptr<Vy7Zip> zip(onDevice ? new Vy7Zip(&buffer) : new Vy7Zip(archive));
            QVERIFY(!zip->open(QIODevice::ReadWrite));
            if (write)
                QVERIFY(!zip->writeFile(QStringLiteral("added"), "more"));
        }
        // Both the file and the buffer are compared in every row, which also shows that the one
        // not in use was left alone.
        QVERIFY(VyTest::readFile(archive) == before);
        QVERIFY(bytes == before);
    }
}

// Updating a self-extractor keeps its program: the stub before the archive
// is copied as it was, and the result still unpacks itself.
void TestVy7ZipUpdate::selfExtractorUpdate()
{
    if (!VyTest::haveTool(QStringLiteral("7z")) || !VyTest::haveTool(QStringLiteral("7zz")))
        QSKIP("7z or 7zz is not installed");
    QTemporaryDir dir;
    const QString archive = dir.filePath(QStringLiteral("in.exe"));
    QVERIFY(VyTest::writeFile(dir.filePath(QStringLiteral("f.txt")), "old member\n"));
    // The mode 750 makes the file executable and differs from a usual default, so the later
    // comparison notices lost permissions.
    const VyTest::RunResult made
        = VyTest::sh(QStringLiteral("7z a -bd -bso0 -sfx in.exe f.txt && chmod 750 in.exe"), dir.path());
    if (made.exitCode != 0)
        QSKIP("7z cannot make a self-extractor here (no SFX module)");
    const QByteArray before = VyTest::readFile(archive);
    // Finds where the archive begins by its six-byte signature. The search starts at byte 1000
    // because a program comes first. The length is given explicitly for the byte array, and a
    // signature not found gives -1, which the next check rejects.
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
    // The program must be the same up to the archive's first byte, and so the archive must also
    // begin at the same offset as before.
    QVERIFY(after.left(stub) == before.left(stub));
    QCOMPARE(QFileInfo(archive).permissions(), permissions);
    const VyTest::RunResult t = VyTest::run(QStringLiteral("7zz"), { QStringLiteral("t"), archive });
    QVERIFY2(t.exitCode == 0, t.out.constData());
    // Running the file is the full proof: the old program has to find the updated archive behind
    // itself and unpack the old and the new member.
    const VyTest::RunResult x = VyTest::sh(QStringLiteral("./in.exe -y -oout"), dir.path());
    QVERIFY2(x.exitCode == 0, x.out.constData());
    QCOMPARE(VyTest::readFile(dir.filePath(QStringLiteral("out/f.txt"))), QByteArray("old member\n"));
    QCOMPARE(VyTest::readFile(dir.filePath(QStringLiteral("out/new.txt"))), QByteArray("new member\n"));
}

// An update that adds nothing leaves 7-Zip's own archive byte for byte.
void TestVy7ZipUpdate::unchangedUpdateKeepsBytes()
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
    // Both ways of opening work on the same file in turn, so the second round starts from what the
    // first left, which the comparison has shown to be the original.
    for (bool onDevice : { false, true }) {
        QFile file(archive);
        QVERIFY(!onDevice || file.open(QIODevice::ReadWrite));
        std::unique_ptr<Vy7Zip> zip(onDevice ? new Vy7Zip(&file) : new Vy7Zip(archive));
        QVERIFY2(zip->open(QIODevice::ReadWrite), qPrintable(zip->errorString()));
        // 15 characters 100 times make 1500. Looking at a member shows that the archive was really
        // opened, and must not count as a change.
        QCOMPARE(zip->directory()->file(QStringLiteral("f"))->size(), qint64(1500));
        QVERIFY(zip->close());
        QVERIFY(VyTest::readFile(archive) == before);
    }
}

// Runs the tests with a QCoreApplication, so no display is needed.
QTEST_GUILESS_MAIN(TestVy7ZipUpdate)
#include "tst_vy7zipupdate.moc"
