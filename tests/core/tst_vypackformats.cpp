// The core's rules as every format shows them: the writing session's
// refusals and failures, and what extraction makes of the archives the real
// tools write.
#include "vy7zip.h"
#include "vyar.h"
#include "vypack.h"
#include "vytar.h"
#include "vytestutil.h"
#include "vyzip.h"

#include <QBuffer>
#include <QRandomGenerator>
#include <QTemporaryDir>
#include <QtTest>

#include <cerrno>
#include <cstring>
#include <memory>
#include <sys/stat.h>

using namespace VyTest;

namespace {

// Any format not matched here goes to VyTar, so "tar" and "tar.gz" both end there. VyTar is told
// the file name and not the format. The archive comes back unopened; the caller picks the mode
// with open().
std::unique_ptr<Vypack> archiveFor(const QString &format, const QString &file)
{
    if (format == QLatin1String("ar"))
        return std::unique_ptr<Vypack>(new VyAr(file));
    if (format == QLatin1String("zip"))
        return std::unique_ptr<Vypack>(new VyZip(file));
    if (format == QLatin1String("7z"))
        return std::unique_ptr<Vypack>(new Vy7Zip(file));
    return std::unique_ptr<Vypack>(new VyTar(file));
}

// There is no branch for ar here, so "ar" would give a VyTar. The device stays the caller's: the
// tests pass the address of a local object, which has to outlive the archive.
std::unique_ptr<Vypack> archiveFor(const QString &format, QIODevice *dev)
{
    if (format == QLatin1String("zip"))
        return std::unique_ptr<Vypack>(new VyZip(dev));
    if (format == QLatin1String("7z"))
        return std::unique_ptr<Vypack>(new Vy7Zip(dev));
    return std::unique_ptr<Vypack>(new VyTar(dev));
}

// The member names the format's own tool lists, sorted.
QStringList listedByTool(const QString &format, const QString &file)
{
    RunResult r;
    // zipinfo -1 and tar -tf print one name per line. 7zz -slt prints "Path = " lines instead, the
    // first of them for the archive itself, which tail -n +2 drops. The path goes between single
    // quotes in that shell command, so it must not contain one.
    if (format == QLatin1String("zip"))
        r = run(QStringLiteral("zipinfo"), { QStringLiteral("-1"), file });
    else if (format == QLatin1String("7z"))
        r = sh(QStringLiteral("7zz l -slt '%1' | sed -n 's/^Path = //p' | tail -n +2").arg(file));
    else
        r = run(QStringLiteral("tar"), { QStringLiteral("-tf"), file });
    // A failed listing becomes a single entry holding the tool's message, so the caller's
    // comparison fails and shows the reason.
    if (r.exitCode != 0)
        return { QStringLiteral("<listing failed: %1>").arg(QString::fromLocal8Bit(r.err)) };
    // The output ends in a newline, which would otherwise leave an empty last name. Sorting frees
    // the comparison from the order in which a format stores or lists its members.
    QStringList names = QString::fromLocal8Bit(r.out).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    names.sort();
    return names;
}

QString toolFor(const QString &format)
{
    return format == QLatin1String("zip") ? QStringLiteral("zipinfo")
        : format == QLatin1String("7z")   ? QStringLiteral("7zz")
                                          : QStringLiteral("tar");
}

// Accepts a budget of bytes, then fails every write, like a full disk.
class FullDevice : public QBuffer
{
public:
    explicit FullDevice(qint64 budget)
        : m_budget(budget)
    {
    }

protected:
    // The limit is on the position, not on a running total, so going back to rewrite earlier bytes
    // still works. A write that would cross it stores nothing: with a budget of 4096, 4000 bytes
    // at position 0 are taken, and 200 more are refused because 4200 exceeds it.
    qint64 writeData(const char *data, qint64 len) override
    {
        if (pos() + len > m_budget) {
            setErrorString(QStringLiteral("No space left on device"));
            return -1;
        }
        return QBuffer::writeData(data, len);
    }

private:
    // The highest position a write may end at; ending exactly there is still accepted.
    qint64 m_budget;
};

} // namespace

// Qt Test runs a slot once for each row that the slot of the same name with _data adds, and QFETCH
// finds the columns by name. The class has no fields, so a row depends on no other and can be run
// alone.
class TestVypackFormats : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void refusedCallsFailAlone_data();
    void refusedCallsFailAlone();
    void failedWritesAreSticky_data();
    void failedWritesAreSticky();
    void extractedPermissions_data();
    void extractedPermissions();
    void extractionOnFullDisk_data();
    void extractionOnFullDisk();
    void memberDeviceAfterClose_data();
    void memberDeviceAfterClose();
};

// Seven rows: tar, zip and 7z with both kinds of target, and tar.gz with a named file only. The
// values are streamed in the order of the columns.
void TestVypackFormats::refusedCallsFailAlone_data()
{
    QTest::addColumn<QString>("format");
    QTest::addColumn<bool>("named");
    for (const char *format : { "tar", "tar.gz", "zip", "7z" })
        for (bool named : { true, false })
            // A tar compresses only into a file it names.
            if (named || strcmp(format, "tar.gz") != 0)
                QTest::addRow("%s, %s", format, named ? "named file" : "caller's device")
                    << QString::fromLatin1(format) << named;
}

// A call refused before it wrote anything fails that call alone: the
// members before and after it are in the archive, which the format's own
// tool lists.
void TestVypackFormats::refusedCallsFailAlone()
{
    QFETCH(QString, format);
    QFETCH(bool, named);
    if (!haveTool(toolFor(format)))
        QSKIP("the format's tool is not installed");
    QTemporaryDir dir;
    // The format doubles as the suffix. For "tar.gz" the name out.tar.gz is all that sets the
    // archive apart from a plain tar, since archiveFor() makes a VyTar for both.
    const QString file = dir.filePath(QStringLiteral("out.") + format);
    // Declared before the archive, so it is destroyed after it. It is handed over unopened, which
    // leaves opening it to the archive's own open().
    QBuffer buffer;
    std::unique_ptr<Vypack> a = named ? archiveFor(format, file) : archiveFor(format, &buffer);
    QVERIFY(a->open(QIODevice::WriteOnly));
    QVERIFY(a->writeFile(QStringLiteral("first"), "1"));

    const QString empty = QStringLiteral("Application error: a member needs a name");
    // From here to finishWriting() the calls must all be refused, between two members that are
    // accepted. The message is compared right after a call, because the next refusal replaces it.
    QVERIFY(!a->writeFile(QString(), "lost"));
    QCOMPARE(a->errorString(), empty);
    QVERIFY(!a->writeFile(QStringLiteral("dir/"), "lost"));
    QCOMPARE(a->errorString(), QStringLiteral("Application error: dir/ names a directory, not a file or link"));
    QVERIFY(!a->prepareWriting(QStringLiteral("./"), QString(), QString(), 4));
    QVERIFY(!a->writeSymLink(QString(), QStringLiteral("first")));
    QCOMPARE(a->errorString(), empty);
    QVERIFY(!a->writeDir(QString()));
    QCOMPARE(a->errorString(), empty);
    // No prepareWriting() has succeeded at this point: the one for "./" was refused and must not
    // have left a member open. Data, and the finishWriting() after it, therefore have nothing to
    // belong to.
    QVERIFY(!a->writeData("x", 1));
    QCOMPARE(a->errorString(), QStringLiteral("Application error: no file is being written"));
    QVERIFY(!a->finishWriting(0));

    QVERIFY2(a->writeFile(QStringLiteral("second"), "2"), qPrintable(a->errorString()));
    QVERIFY2(a->close(), qPrintable(a->errorString()));
    // The listing tools are given a file name, so an archive written to memory is saved first, and
    // only after close() has completed it.
    if (!named)
        QVERIFY(writeFile(file, buffer.data()));
    // Exactly two names: a refused call that left so much as an empty member behind would show up
    // as a third.
    QCOMPARE(listedByTool(format, file), (QStringList { "first", "second" }));
}

// The test writes to a FullDevice, so tar.gz, which needs a named file, has no row.
void TestVypackFormats::failedWritesAreSticky_data()
{
    QTest::addColumn<QString>("format");
    for (const char *format : { "tar", "zip", "7z" })
        QTest::newRow(format) << QString::fromLatin1(format);
}

// Once bytes reached the device and a write failed, nothing more is
// accepted and close() fails with the first message.
void TestVypackFormats::failedWritesAreSticky()
{
    QFETCH(QString, format);
    // 4096 bytes are far fewer than the 300000 of the member, so the member cannot fit even though
    // its beginning may be accepted.
    FullDevice dev(4096);
    std::unique_ptr<Vypack> a = archiveFor(format, &dev);
    QVERIFY(a->open(QIODevice::WriteOnly));
    // Incompressible, so that the compressed formats reach the device too.
    QByteArray big(300000, Qt::Uninitialized);
    // The fixed seed gives the same bytes in every run, so a failure can be repeated.
    QRandomGenerator rng(7);
    for (char &c : big)
        c = char(rng.bounded(256));
    const bool wrote = a->writeFile(QStringLiteral("big"), big);
    // 7z holds the members until close().
    QCOMPARE(wrote, format == QLatin1String("7z"));
    // Kept before the next call, to show that later refusals repeat this message and do not put
    // their own in its place.
    const QString first = a->errorString();
    if (!wrote) {
        QVERIFY(!a->writeFile(QStringLiteral("small"), "x"));
        QCOMPARE(a->errorString(), first);
    }
    // For 7z this is the first call that can meet the full device, so there is no earlier message
    // to compare with. For tar and zip the failure is already known and close() has to report it
    // again.
    QVERIFY(!a->close());
    if (!wrote)
        QCOMPARE(a->errorString(), first);
}

void TestVypackFormats::extractedPermissions_data()
{
    QTest::addColumn<QString>("format");
    QTest::addColumn<QString>("command"); // packs the folder src into the archive a.<format>
    QTest::addColumn<int>("mask");
    // The U makes ar record the real modes; in its deterministic mode it would store the same one
    // for all members. The ar command names its tool first like the others, since the test looks
    // for the first word with haveTool().
    const QList<QPair<QString, QString>> tools {
        { QStringLiteral("tar"), QStringLiteral("tar -cf ../a.tar *") },
        { QStringLiteral("zip"), QStringLiteral("zip -q ../a.zip *") },
        { QStringLiteral("7z"), QStringLiteral("7zz a -bd -bso0 ../a.7z *") },
        { QStringLiteral("ar"), QStringLiteral("ar rcU ../a.ar *") },
    };
    // Twelve rows, four tools by three masks. Mask 0 shows that the stored mode arrives whole, 022
    // and 077 that the mask is taken off: 0751 stays 0751 under 022 and becomes 0700 under 077.
    for (const auto &t : tools)
        for (int mask : { 022, 077, 0 })
            QTest::addRow("%s, umask %03o", qPrintable(t.first), mask) << t.first << t.second << mask;
}

// An extracted file gets the permissions the archive gives it, less the
// umask, as tar and unzip do: never more (a private key stays private).
void TestVypackFormats::extractedPermissions()
{
    QFETCH(QString, format);
    QFETCH(QString, command);
    QFETCH(int, mask);
    if (!haveTool(command.section(QLatin1Char(' '), 0, 0)))
        QSKIP("the tool is not installed");
    QTemporaryDir dir;
    // 0444 and 0400 give the owner no write permission, so extraction has to get the content into
    // files whose final mode forbids writing.
    const QList<int> modes { 0600, 0640, 0644, 0700, 0751, 0755, 0444, 0400 };
    QVERIFY(QDir().mkpath(dir.filePath(QStringLiteral("src"))));
    // The file name carries the mode in octal, so 0640 becomes f640 and the check below can find
    // it again. The content goes in before chmod, as a read-only file could refuse it afterwards;
    // chmod is used because the umask does not affect it.
    for (int mode : modes) {
        const QString f = dir.filePath(QStringLiteral("src/f%1").arg(mode, 0, 8));
        QVERIFY(writeFile(f, "secret"));
        QCOMPARE(::chmod(QFile::encodeName(f).constData(), mode_t(mode)), 0);
    }
    const RunResult made = sh(command, dir.filePath(QStringLiteral("src")));
    QVERIFY2(made.exitCode == 0, made.err.constData());

    std::unique_ptr<Vypack> a = archiveFor(format, dir.filePath(QStringLiteral("a.") + format));
    QVERIFY2(a->open(QIODevice::ReadOnly), qPrintable(a->errorString()));
    const QString out = dir.filePath(QStringLiteral("out"));
    // The umask belongs to the whole process, so it is changed around the extraction only.
    const mode_t old = ::umask(mode_t(mask));
    // The result is kept and checked after the umask is restored: QVERIFY returns from the
    // function when it fails and would leave the changed mask to the rows that follow.
    const bool ok = a->directory()->copyTo(out);
    ::umask(old);
    QVERIFY(ok);
    for (int mode : modes) {
        struct stat st;
        const QByteArray f = QFile::encodeName(out + QStringLiteral("/f%1").arg(mode, 0, 8));
        QCOMPARE(::lstat(f.constData(), &st), 0);
        // Comparing with 07777 also catches setuid, setgid and sticky bits that nobody asked for.
        // The octal strings make a failure readable, for example "700" expected for 0751 under
        // mask 077.
        QCOMPARE(QString::number(st.st_mode & 07777, 8), QString::number(mode & ~mask, 8));
        // Reading back works in all rows, as the listed modes all let the owner read and no mask
        // takes that away.
        QCOMPARE(readFile(QFile::decodeName(f)), QByteArray("secret"));
    }
}

void TestVypackFormats::extractionOnFullDisk_data()
{
    QTest::addColumn<QString>("format");
    QTest::addColumn<QString>("command"); // packs big into a.<format>
    QTest::newRow("tar") << "tar"
                         << "tar -cf a.tar big";
    QTest::newRow("zip") << "zip"
                         << "zip -q a.zip big";
    QTest::newRow("7z") << "7z"
                        << "7zz a -bd -bso0 a.7z big";
}

// A full disk is what the failure says, in error() and in the message.
void TestVypackFormats::extractionOnFullDisk()
{
    QFETCH(QString, format);
    QFETCH(QString, command);
    if (!haveTool(command.section(QLatin1Char(' '), 0, 0)))
        QSKIP("the tool is not installed");
    QTemporaryDir dir;
    const QString full = dir.filePath(QStringLiteral("full"));
    QVERIFY(QDir().mkpath(full));
    // A small file system of its own, where this process may mount one.
    if (sh(QStringLiteral("mount -t tmpfs -o size=1m vypack-test '%1'").arg(full)).exitCode != 0)
        QSKIP("cannot mount a small tmpfs here (needs root)");
    // The destructor unmounts on every way out, including a failed QVERIFY. Order matters:
    // declared after dir, it runs before dir removes its tree; declared before the archive, it
    // runs after the archive is gone.
    struct Unmount
    {
        QString path;
        ~Unmount() { sh(QStringLiteral("umount '%1'").arg(path)); }
    } unmount { full };

    // 3 MiB into a file system of 1 MiB, so the extraction runs out of space partway. The source
    // and the archive lie outside the small mount and are not limited by it.
    QByteArray big(3 * 1024 * 1024, Qt::Uninitialized);
    QRandomGenerator rng(11);
    for (char &c : big)
        c = char(rng.bounded(256));
    QVERIFY(writeFile(dir.filePath(QStringLiteral("big")), big));
    const RunResult made = sh(command, dir.path());
    QVERIFY2(made.exitCode == 0, made.err.constData());

    std::unique_ptr<Vypack> a = archiveFor(format, dir.filePath(QStringLiteral("a.") + format));
    QVERIFY(a->open(QIODevice::ReadOnly));
    // The text is taken from the system, so the comparison holds in whatever language strerror()
    // answers.
    const QString noSpace = QString::fromLocal8Bit(strerror(ENOSPC));
    // This has to come before copyTo(). It also demands the warning: Qt Test fails the test if no
    // matching message arrives. The text is escaped because it is to match literally.
    QTest::ignoreMessage(QtWarningMsg, QRegularExpression(QRegularExpression::escape(noSpace)));
    QVERIFY(!a->directory()->copyTo(full + QStringLiteral("/out")));
    QCOMPARE(a->error(), VypackError::WriteFailed);
    QVERIFY2(a->errorString().contains(noSpace), qPrintable(a->errorString()));
    QVERIFY2(a->errorString().contains(QStringLiteral("/out/big")), qPrintable(a->errorString()));
    // The short file does not stay behind as if it were whole.
    QVERIFY(!QFile::exists(full + QStringLiteral("/out/big")));
}

// zip has two rows because a stored member and a deflated one are read differently: the first is
// plain bytes in the archive, the second has to be decompressed.
void TestVypackFormats::memberDeviceAfterClose_data()
{
    QTest::addColumn<QString>("format");
    QTest::addColumn<QString>("command"); // packs f into a.<format>
    QTest::newRow("tar") << "tar"
                         << "tar -cf a.tar f";
    QTest::newRow("tar.gz") << "tar.gz"
                            << "tar -czf a.tar.gz f";
    QTest::newRow("ar") << "ar"
                        << "ar rc a.ar f";
    QTest::newRow("zip, stored") << "zip"
                                 << "zip -q0 a.zip f";
    QTest::newRow("zip, deflated") << "zip"
                                   << "zip -q a.zip f";
    QTest::newRow("7z") << "7z"
                        << "7zz a -bd -bso0 a.7z f";
}

// A member's device outlives the archive's open state only as a device
// whose reads fail; it never reads what the closed archive freed.
void TestVypackFormats::memberDeviceAfterClose()
{
    QFETCH(QString, format);
    QFETCH(QString, command);
    if (!haveTool(command.section(QLatin1Char(' '), 0, 0)))
        QSKIP("the tool is not installed");
    QTemporaryDir dir;
    QByteArray content;
    // Counting numbers give at least 200000 bytes of text that compresses but does not simply
    // repeat, so a read from a wrong place would show.
    for (int i = 0; content.size() < 200000; ++i)
        content += QByteArray::number(i) + ' ';
    QVERIFY(writeFile(dir.filePath(QStringLiteral("f")), content));
    const RunResult made = sh(command, dir.path());
    QVERIFY2(made.exitCode == 0, made.err.constData());

    std::unique_ptr<Vypack> a = archiveFor(format, dir.filePath(QStringLiteral("a.") + format));
    QVERIFY(a->open(QIODevice::ReadOnly));
    // The pointer belongs to the archive's tree and must not be used once the archive is closed.
    // The device made from it is the caller's to delete, hence the unique_ptr.
    const VypackFile *f = a->directory()->file(QStringLiteral("f"));
    QVERIFY(f);
    std::unique_ptr<QIODevice> dev(f->createDevice());
    QVERIFY(dev);
    // Reading a little first puts the device in the middle of the member, with whatever it has
    // buffered or begun to decode.
    QCOMPARE(dev->read(1000), content.left(1000));
    QVERIFY(a->close());
    a.reset();

    // Unbuffered reads of more than the device may hold back.
    char buf[65536];
    qint64 got = 0;
    qint64 n;
    while ((n = dev->read(buf, sizeof buf)) > 0)
        got += n;
    // 0 would mean a regular end of the data; the reads have to end in a failure.
    QCOMPARE(n, qint64(-1));
    // The first 1000 bytes were taken before close(). Getting all of the rest would mean that the
    // device went on reading after the archive was gone; only what it had already buffered may
    // still come.
    QVERIFY(got < content.size() - 1000);
    // Going back may be refused, or accepted with the next read failing; both are allowed, data is
    // not.
    QVERIFY(!dev->seek(0) || dev->read(buf, sizeof buf) == -1);
}

// The class with Q_OBJECT is declared in this .cpp, so the moc output has to be included here,
// after it.
QTEST_GUILESS_MAIN(TestVypackFormats)
#include "tst_vypackformats.moc"
