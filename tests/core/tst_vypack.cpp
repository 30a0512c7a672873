/*
 * Exercises the archive core through a small line-based format: building and searching the entry
 * tree, opening and closing, writing members and extracting them to disk. LineArchive turns header
 * lines into entries when opened for reading, and when writing it notes the calls that reach it
 * and emits the same lines, so what one instance writes another can read back. The helper devices
 * and entries make failures, reads and destructions visible. Tests share a temporary folder, from
 * which freshDir() hands out numbered subfolders, and are otherwise independent. Warnings a test
 * expects are announced with ignoreMessage() before the call that emits them.
 */
#include "vypack.h"
#include "vytestutil.h"

#include "core/vypack_p.h"
#include "core/vypacklog.h"

#include <QBuffer>
#include <QDir>
#include <QFileInfo>
#include <QPointer>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTest>
#include <QThread>

#include <functional>
#include <grp.h>
#include <memory>
#include <pwd.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

// What reached one of the format's do* operations.
struct Record
{
    char kind; // D directory, L link, F file header, E end of file
    QString name;
    // Filled for 'L' records alone; directories, files and end markers leave it empty.
    QString target;
    QString user;
    QString group;
    // The mode as the core handed it over, file type bits included, so a regular file shows
    // 0100644 rather than 0644. End markers carry 0.
    mode_t perm;
    // For 'F' the size announced before the data, for 'E' the size given when finishing.
    // Directories and links carry 0.
    qint64 size;
};

// A small line-based format for exercising the core: every member is one
// header line "<kind> <octal mode> <size> <path>[\t<link target>]", a file's
// bytes follow its header.
class LineArchive : public Vypack
{
public:
    explicit LineArchive(const QString &fileName)
        : Vypack(fileName)
    {
    }
    explicit LineArchive(QIODevice *dev)
        : Vypack(dev)
    {
    }
    ~LineArchive() override
    {
        // Closing has to happen in this destructor. Once the base class destructor runs, virtual
        // calls no longer reach this class, so closeArchive() below would not be called.
        if (isOpen())
            close();
    }

    // When false, openArchive() returns at once with an empty tree. Tests then add entries by
    // hand, and the device may hold plain data that is no valid header line.
    bool parse = true;
    // Makes openArchive() fail after the device has been created and opened, which is a different
    // state from a device that could not be made.
    bool failOpen = false;
    bool failClose = false;
    // A member whose header fails with nothing but an error string set. The core treats this as a
    // failed write and gives up the whole archive, unlike declineName.
    QString refuseName;
    QString declineName; // refused before anything is written
    // Takes the place of the device the base class made, in write mode only. The test keeps
    // ownership, so it has to be declared before the archive in order to outlive it.
    QIODevice *frontDevice = nullptr;
    // Runs inside doPrepareWriting(), when the size is already fixed but neither header nor data
    // has been written. A test can change the local file at exactly this point.
    std::function<void(const QString &)> onPrepare;

    // Grows in call order and is not cleared by opening or closing, so tests can still inspect it
    // after close() and can compare its length before and after a call.
    QList<Record> records;
    // Holds one deep copy per writeData() call, since the caller's buffer may be reused
    // afterwards. The split into chunks stays visible.
    QList<QByteArray> written;
    int writeDataCalls = 0;
    int closeArchiveCalls = 0;

    using Vypack::findOrCreate;
    using Vypack::rootDir;
    using Vypack::setDevice;
    using Vypack::setRootDir;

    bool writeData(const char *data, qint64 size) override
    {
        // Counted and copied before the base class decides, so a call that the core refuses shows
        // up here as well.
        ++writeDataCalls;
        written << QByteArray(data, int(size));
        return Vypack::writeData(data, size);
    }

protected:
    bool createDevice(QIODevice::OpenMode mode) override
    {
        // The base class goes first, so its own failure is reported as usual and frontDevice is
        // not touched in that case.
        if (!Vypack::createDevice(mode))
            return false;
        if (frontDevice && mode == QIODevice::WriteOnly) {
            // The base class has already done its opening by now, so the replacement must be
            // opened here before it is handed over.
            frontDevice->open(QIODevice::WriteOnly);
            setDevice(frontDevice);
        }
        return true;
    }

    bool openArchive(QIODevice::OpenMode mode) override
    {
        // Checked before the mode, so that reading and writing can both be made to fail.
        if (failOpen) {
            setErrorString(QStringLiteral("open refused"));
            return false;
        }
        // There is nothing to parse when writing. An empty tree is a success, not an error.
        if (mode == QIODevice::WriteOnly || !parse)
            return true;
        QIODevice *dev = device();
        while (!dev->atEnd()) {
            QByteArray line = dev->readLine();
            // readLine() returns a line without a newline only when the device ends in the middle
            // of it. Such a header was cut off, and opening fails.
            if (!line.endsWith('\n'))
                return false;
            line.chop(1);
            // A path may contain spaces and then splits into more than four fields. That is why
            // only the minimum is checked and the path is taken from the line itself further down,
            // not from the fourth field.
            const QList<QByteArray> fields = line.split(' ');
            if (fields.size() < 4)
                return false;
            const char kind = fields[0].at(0);
            // The mode is written in octal: "100644" becomes 0100644, a regular file with
            // rw-r--r--. Text that is no octal number gives 0.
            const int perm = fields[1].toInt(nullptr, 8);
            const qint64 size = fields[2].toLongLong();
            // Skips three fields and the three spaces after them. For "F 100644 5 a/b.txt" that is
            // 1 + 6 + 1 + 3 = 11, the index of the "a", so spaces inside the path survive.
            QString rest = QString::fromUtf8(line.mid(fields[0].size() + fields[1].size() + fields[2].size() + 3));
            QString target;
            // Links carry their target behind a tab. The target must be read first, because the
            // next statement cuts it off the path. Everything after the first tab belongs to the
            // target, further tabs included.
            if (kind == 'L' || kind == 'H') {
                target = rest.section(QLatin1Char('\t'), 1);
                rest = rest.section(QLatin1Char('\t'), 0, 0);
            }
            // findOrCreate() makes the directory and any missing parents. The mode from the header
            // is not passed on; directories made this way take their attributes from the root.
            // There is no data to skip.
            if (kind == 'D') {
                if (!findOrCreate(rest))
                    return false;
                continue;
            }
            // Without a slash the index is -1, so the parent is the root and mid(slash + 1) below
            // yields the whole path. For "a/b.txt" the index is 1, the parent is "a" and the name
            // "b.txt".
            const int slash = rest.lastIndexOf(QLatin1Char('/'));
            VypackDirectory *parent = slash < 0 ? rootDir() : findOrCreate(rest.left(slash));
            // readLine() has just consumed the header, so this is the first byte of the member's
            // data. It has to be noted before any seek.
            const qint64 pos = dev->pos();
            // As the readers do: a member beneath a file or a link is skipped.
            if (!parent) {
                // The data must be skipped even though the member is dropped. Otherwise the next
                // round would read the member's bytes as a header line.
                dev->seek(pos + size);
                continue;
            }
            // The entry only notes where its bytes lie in the device; nothing is copied. Owner and
            // group are fixed strings because the format does not store them, and the date stays
            // invalid.
            auto *file = new VypackFile(this, rest.mid(slash + 1), perm, QDateTime(), QStringLiteral("u"),
                QStringLiteral("g"), target, pos, size);
            // 'H': a hard link, as tar stores one
            VypackEntryPrivate::get(file)->hardLink = kind == 'H';
            // From here on the directory owns the entry and deletes it together with the tree.
            parent->addEntry(file);
            // Jumps over the data to the next header, which follows without padding: in "F 100644
            // 1 a\nxH ..." the "x" is the data and "H" starts the next line.
            dev->seek(pos + size);
        }
        return true;
    }

    bool closeArchive() override
    {
        // Counted even when the call is going to fail. Tests use the count to tell a close that
        // reached the format from one that the core cut short after a cancelled write.
        ++closeArchiveCalls;
        if (failClose) {
            setErrorString(QStringLiteral("trailer refused"));
            return false;
        }
        return true;
    }

    bool doWriteDir(const QString &name, const QString &user, const QString &group, mode_t perm, const QDateTime &,
        const QDateTime &, const QDateTime &) override
    {
        // The record is made before the header is written, so it exists even when the write then
        // fails. The three dates are not recorded.
        records << Record { 'D', name, QString(), user, group, perm, 0 };
        return header('D', perm, 0, name);
    }

    bool doWriteSymLink(const QString &name, const QString &target, const QString &user, const QString &group,
        mode_t perm, const QDateTime &, const QDateTime &, const QDateTime &) override
    {
        records << Record { 'L', name, target, user, group, perm, 0 };
        // The tab is what openArchive() splits on, so the link comes back with the same path and
        // target.
        return header('L', perm, 0, name + QLatin1Char('\t') + target);
    }

    bool doPrepareWriting(const QString &name, const QString &user, const QString &group, qint64 size, mode_t perm,
        const QDateTime &, const QDateTime &, const QDateTime &) override
    {
        // The order matters here: record, hook, refusals, header. A refused member therefore
        // leaves a record but no byte in the archive.
        records << Record { 'F', name, QString(), user, group, perm, size };
        if (onPrepare)
            onPrepare(name);
        // refuseName and declineName are empty by default. They can't match by accident, because
        // the core refuses empty member names before they get here.
        if (name == refuseName) {
            setErrorString(QStringLiteral("refused ") + name);
            return false;
        }
        // refuseCall() fails this one call and leaves the archive usable, which is allowed because
        // nothing has been written for the member yet. Returning false with a bare error string,
        // as above, ends the whole archive.
        if (name == declineName)
            return VypackPrivate::get(this)->refuseCall(
                VypackError::InvalidArgument, QStringLiteral("declined ") + name);
        return header('F', perm, size, name);
    }

    bool doFinishWriting(qint64 size) override
    {
        // The format needs no trailer or padding after a member, so noting the size is all there
        // is to do.
        records << Record { 'E', QString(), QString(), QString(), QString(), 0, size };
        return true;
    }

private:
    bool header(char kind, mode_t perm, qint64 size, const QString &rest)
    {
        // A cancelled write drops the device, so a late call could find none.
        if (!device()) {
            setErrorString(QStringLiteral("no device"));
            return false;
        }
        // For example header('F', 0100644, 5, "a/b.txt") gives "F 100644 5 a/b.txt" and a newline.
        // QByteArray::number() prints no leading zero, and toInt() with base 8 doesn't need one.
        const QByteArray line = QByteArray(1, kind) + ' ' + QByteArray::number(uint(perm), 8) + ' '
            + QByteArray::number(size) + ' ' + rest.toUtf8() + '\n';
        // A short write counts as a failure too, since the next reader would take the cut line for
        // a broken header.
        return device()->write(line) == line.size();
    }
};

// Accepts a budget of bytes, then fails every write.
class FailingDevice : public QIODevice
{
public:
    explicit FailingDevice(qint64 budget)
        : m_budget(budget)
    {
    }
    // A sequential device is a plain stream, so code that uses it can't rely on seeking or on a
    // size.
    bool isSequential() const override { return true; }

protected:
    // Every read is an error rather than an end of data, which is what the read error row of
    // extractIncompleteFile() needs.
    qint64 readData(char *, qint64) override { return -1; }
    qint64 writeData(const char *, qint64 len) override
    {
        // A chunk is taken whole or not at all, and a refused one costs nothing. With a budget of
        // 30, the header "F 100644 100 a" and its newline use 15 bytes, then 100 bytes of data
        // fail. The remaining 15 would still take a small write, so later failures in the tests
        // come from the archive, not from this device.
        if (len > m_budget) {
            setErrorString(QStringLiteral("disk on fire"));
            return -1;
        }
        m_budget -= len;
        return len;
    }

private:
    qint64 m_budget;
};

// Counts the reads that reach it.
class CountingBuffer : public QBuffer
{
public:
    // Counts calls, not bytes.
    int reads = 0;

protected:
    qint64 readData(char *data, qint64 len) override
    {
        // QIODevice may serve small reads from its own buffer, so the count shows whether the
        // device was touched, not how often somebody called read().
        ++reads;
        return QBuffer::readData(data, len);
    }
};

// A file entry whose device is chosen by the test.
class DeviceFile : public VypackFile
{
public:
    DeviceFile(Vypack *archive, const QString &name, qint64 size, std::function<QIODevice *()> make)
        : VypackFile(archive, name, 0100644, QDateTime(), QString(), QString(), QString(), 0, size)
        , m_make(std::move(make))
    {
    }
    // Calls the function anew for each request. As with ordinary members the caller owns the
    // device it gets, and a null result stands for a member that can't be read at all.
    QIODevice *createDevice() const override { return m_make(); }

private:
    std::function<QIODevice *()> m_make;
};

// A file entry that shows when it is destroyed, for checking who owns an entry. The counter
// belongs to the test and must outlive the object, so tests declare it before the directory and
// the entries.
class CountedFile : public VypackFile
{
public:
    CountedFile(const QString &name, int *counter)
        : VypackFile(nullptr, name, 0100644, QDateTime(), QString(), QString(), QString(), 0, 0)
        , m_counter(counter)
    {
    }
    ~CountedFile() override { ++*m_counter; }

private:
    int *m_counter;
};

// Returns the text stored in the link itself. QFileInfo::symLinkTarget() would turn a relative
// target into an absolute path and so hide what was really written. A path that is no link gives a
// null string.
QString readLinkText(const QString &path)
{
    char buf[4096];
    // readlink() adds no terminating zero, so the length it returns has to be passed on.
    const ssize_t n = ::readlink(QFile::encodeName(path).constData(), buf, sizeof buf);
    return n < 0 ? QString() : QString::fromLocal8Bit(buf, int(n));
}

// Returns the paths of everything below a folder, relative to it: a folder "a" with a file "b"
// gives "a" and "a/b". Hidden names are included, and the System filter adds dangling links and
// special files, so nothing left behind by an extraction is missed.
QStringList listRecursively(const QString &dir)
{
    QStringList out;
    const QDir d(dir);
    const auto infos = d.entryInfoList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot);
    for (const QFileInfo &fi : infos) {
        out << fi.fileName();
        // isDir() follows links, so the second test is needed to list a link to a folder without
        // walking into it. Otherwise files outside the tree would seem to be inside it.
        if (fi.isDir() && !fi.isSymLink()) {
            for (const QString &sub : listRecursively(fi.filePath()))
                out << fi.fileName() + QLatin1Char('/') + sub;
        }
    }
    // The result is in plain string order, not in folder order, and expected lists have to be
    // sorted the same way. "sub/y" comes before "x", for example.
    out.sort();
    return out;
}

} // namespace

// Qt Test runs the private slots in the order of their declaration. A slot with a _data twin runs
// once per row, with QFETCH reading the row's columns by name. The parts of the class are entries,
// findOrCreate, lifecycle, writing and extraction.
class TestVypack : public QObject
{
    Q_OBJECT

private:
    // The folder and all that the tests put into it are removed when this object is destroyed.
    QTemporaryDir m_tmp;
    int m_case = 0;

    // Creates and returns the folders "case1", "case2" and so on. Because the counter goes up with
    // each call, rows of the same test don't see each other's files.
    QString freshDir()
    {
        const QString p = m_tmp.filePath(QStringLiteral("case%1").arg(++m_case));
        QDir().mkpath(p);
        return p;
    }

    // Writes members through the public interface into a buffer, then
    // reopens that buffer for reading.
    static QByteArray build(const std::function<void(LineArchive &)> &fill)
    {
        // The buffer works directly on this array, and both are declared before the archive, so
        // they are still there when its destructor runs.
        QByteArray bytes;
        QBuffer buf(&bytes);
        LineArchive w(&buf);
        if (!w.open(QIODevice::WriteOnly))
            return QByteArray();
        // A failing QVERIFY inside the callback returns from the callback only. The test is marked
        // as failed, but build() goes on and returns what was written up to then.
        fill(w);
        // Closing must come before the bytes are returned, since a member or the archive may only
        // be completed then.
        w.close();
        return bytes;
    }

private Q_SLOTS:
    // Runs before all other tests. Without a temporary folder it fails, and Qt Test then skips the
    // rest instead of letting the tests work on wrong paths.
    void initTestCase() { QVERIFY(m_tmp.isValid()); }

    // ------------------------------------------------------------ entries

    void deepTreeTeardown()
    {
        // Ten thousand levels on a 256 KiB stack: a recursive teardown needs
        // several megabytes and crashes.
        struct Builder : QThread
        {
            // Set as the last step of run(). A stack overflow would end the whole process, so this
            // flag merely confirms that the thread got through.
            bool done = false;
            void run() override
            {
                QBuffer buf;
                LineArchive a(&buf);
                // The archive is not open yet. rootDir() still gives a root, as rootDefaults()
                // checks for directory().
                VypackDirectory *dir = a.rootDir();
                for (int i = 0; i < 10000; ++i) {
                    auto *sub = new VypackDirectory(&a, QStringLiteral("d"), 040755, QDateTime(), {}, {}, {});
                    dir->addEntry(sub);
                    dir = sub;
                }
                // A file at the lowest level, so that the teardown meets both kinds of entry.
                dir->addEntry(new VypackFile(&a, QStringLiteral("f"), 0100644, QDateTime(), {}, {}, {}, 0, 0));
                // Drops the tree here, while still on the thread's small stack. That is the step
                // under test.
                a.setRootDir(nullptr);
                done = true;
            }
        } builder;
        // The stack size only takes effect if it is set before the thread starts.
        builder.setStackSize(256 * 1024);
        builder.start();
        QVERIFY(builder.wait(60000));
        QVERIFY(builder.done);
    }

    void tooDeepPathHasAMessage()
    {
        QBuffer buf;
        LineArchive a(&buf);
        a.parse = false;
        QVERIFY(a.open(QIODevice::ReadOnly));
        QStringList parts;
        // 3000 directories are well above the limit of 2501 components that
        // findOrCreateRecursionLimit() pins down.
        for (int i = 0; i < 3000; ++i)
            parts << QStringLiteral("d");
        const QString path = parts.join(QLatin1Char('/')) + QStringLiteral("/f");
        VypackTreeBuilder tree(&a);
        // Must be announced before the call. Qt Test also fails a test when an announced message
        // does not arrive, so this line checks that the warning is given.
        QTest::ignoreMessage(QtWarningMsg, "path recursion limit exceeded, bailing out");
        QCOMPARE(tree.insert(path, new VypackFile(&a, QStringLiteral("f"), 0100644, QDateTime(), {}, {}, {}, 0, 0)),
            VypackTreeBuilder::NoParent);
        // The warning doesn't name the path, the error string does. A caller who only sees the
        // archive's error can tell which member was meant.
        QCOMPARE(a.errorString(), QStringLiteral("The path %1 is nested too deeply").arg(path));
    }

    void openFailureReasons_data()
    {
        QTest::addColumn<QString>("name"); // below a fresh folder; "." is the folder itself
        QTest::addColumn<int>("mode");
        QTest::addColumn<VypackError>("error");
        QTest::newRow("missing, read") << QStringLiteral("missing") << int(QIODevice::ReadOnly)
                                       << VypackError::NotFound;
        QTest::newRow("missing folder, write")
            << QStringLiteral("no/such/a.x") << int(QIODevice::WriteOnly) << VypackError::NotFound;
        QTest::newRow("directory, read") << QStringLiteral(".") << int(QIODevice::ReadOnly) << VypackError::IsDirectory;
        QTest::newRow("directory, write")
            << QStringLiteral(".") << int(QIODevice::WriteOnly) << VypackError::IsDirectory;
        // The file is missing as well, yet the expected reason is the mode: it is checked before
        // the archive looks for the file.
        QTest::newRow("bad mode") << QStringLiteral("missing") << int(QIODevice::Append)
                                  << VypackError::InvalidArgument;
    }

    void openFailureReasons()
    {
        QFETCH(QString, name);
        QFETCH(int, mode);
        QFETCH(VypackError, error);
        // cleanPath() turns the "." row into the folder itself, without a trailing "/.".
        const QString file = QDir::cleanPath(freshDir() + QLatin1Char('/') + name);
        LineArchive a(file);
        QVERIFY(!a.open(QIODevice::OpenMode(mode)));
        QCOMPARE(a.error(), error);
        QVERIFY(!a.errorString().isEmpty());
    }

    // The provider is asked only when no password is set, and its answer is
    // kept: a format asks for every encrypted member.
    void passwordProvider()
    {
        QBuffer buf;
        LineArchive a(&buf);
        VypackPrivate *d = VypackPrivate::get(&a);
        QVERIFY(!d->mayHavePassword());
        // With neither a password nor a provider the answer is a null string and nobody is asked.
        QCOMPARE(d->password(QStringLiteral("x")), QString());
        QStringList asked;
        a.setPasswordProvider([&asked](const QString &what) {
            asked << what;
            return QStringLiteral("secret");
        });
        // Having a provider is enough for a yes. The provider is not called for this question,
        // since the list checked below holds a single name.
        QVERIFY(d->mayHavePassword());
        QCOMPARE(d->password(QStringLiteral("dir/one")), QStringLiteral("secret"));
        QCOMPARE(d->password(QStringLiteral("dir/two")), QStringLiteral("secret"));
        // Only the first member led to a question; the second got the stored answer.
        QCOMPARE(asked, QStringList { QStringLiteral("dir/one") });
        // Rejecting drops the answer that came from the provider, so the next member asks again
        // and its own name is passed on.
        d->passwordRejected();
        QCOMPARE(d->password(QStringLiteral("dir/two")), QStringLiteral("secret"));
        QCOMPARE(asked, (QStringList { QStringLiteral("dir/one"), QStringLiteral("dir/two") }));
        a.setPassword(QStringLiteral("other"));
        // A password set by the caller is not dropped when it is rejected. The provider stays out
        // of it, and the number of questions remains 2.
        d->passwordRejected();
        QCOMPARE(d->password(QStringLiteral("dir/three")), QStringLiteral("other"));
        QCOMPARE(asked.size(), 2);
    }

    void memberBeneathAFileOrLink_data()
    {
        QTest::addColumn<QString>("obstacleTarget"); // empty: a file with data
        QTest::addColumn<int>("obstacles");
        QTest::addColumn<int>("result");
        // Each kind of obstacle is combined with each policy. The results differ so that a reader
        // can tell the two apart: NoParent for the breaking policy, Refused for the one that gives
        // up a single member.
        QTest::newRow("file, breaks") << QString() << int(VypackTreeBuilder::ObstacleBreaks)
                                      << int(VypackTreeBuilder::NoParent);
        QTest::newRow("link, breaks") << QStringLiteral("elsewhere") << int(VypackTreeBuilder::ObstacleBreaks)
                                      << int(VypackTreeBuilder::NoParent);
        QTest::newRow("file, refused") << QString() << int(VypackTreeBuilder::ObstacleRefusesMember)
                                       << int(VypackTreeBuilder::Refused);
        QTest::newRow("link, refused") << QStringLiteral("elsewhere") << int(VypackTreeBuilder::ObstacleRefusesMember)
                                       << int(VypackTreeBuilder::Refused);
    }

    // A member below a file or a link never replaces it; with the refusing
    // policy only that member goes and the next one still goes in.
    void memberBeneathAFileOrLink()
    {
        QFETCH(QString, obstacleTarget);
        QFETCH(int, obstacles);
        QFETCH(int, result);
        QBuffer buf;
        LineArchive a(&buf);
        a.parse = false;
        QVERIFY(a.open(QIODevice::ReadOnly));
        VypackTreeBuilder tree(&a, VypackTreeBuilder::FirstWins, VypackTreeBuilder::Obstacles(obstacles));
        // 0120777 carries the file type bits of a symbolic link, 0100644 those of a regular file.
        const mode_t mode = obstacleTarget.isEmpty() ? 0100644 : 0120777;
        // A link of size 0 would otherwise look like the empty file that is taken for a directory.
        QCOMPARE(tree.insert(QStringLiteral("lnk"),
                     new VypackFile(&a, QStringLiteral("lnk"), int(mode), QDateTime(), {}, {}, obstacleTarget, 0,
                         obstacleTarget.isEmpty() ? 5 : 0)),
            VypackTreeBuilder::Inserted);
        QTest::ignoreMessage(QtWarningMsg, QRegularExpression(QStringLiteral("lnk")));
        QCOMPARE(int(tree.insert(QStringLiteral("lnk/victim"),
                     new VypackFile(&a, QStringLiteral("victim"), 0100644, QDateTime(), {}, {}, {}, 0, 1))),
            result);
        // The obstacle must still be there, as a file entry with its old target. A directory in
        // its place would mean that the second member had replaced it.
        const VypackEntry *kept = a.directory()->entry(QStringLiteral("lnk"));
        QVERIFY(kept && kept->isFile());
        QCOMPARE(kept->symLinkTarget(), obstacleTarget);
        QCOMPARE(tree.insert(QStringLiteral("other"),
                     new VypackFile(&a, QStringLiteral("other"), 0100644, QDateTime(), {}, {}, {}, 0, 1)),
            VypackTreeBuilder::Inserted);
    }

    void ownerLookupsFromTwoThreads()
    {
        // Every open looks the process's user and group up for the root; run
        // under ThreadSanitizer this shows the lookups do not race.
        const struct passwd *pw = getpwuid(getuid());
        const struct group *gr = getgrgid(getgid());
        // getpwuid() and getgrgid() return pointers to static storage, so the names are copied
        // before the threads start. An id without a name falls back to its number, as the archive
        // is expected to do.
        const QString user = pw ? QString::fromLocal8Bit(pw->pw_name) : QString::number(getuid());
        const QString group = gr ? QString::fromLocal8Bit(gr->gr_name) : QString::number(getgid());
        // A local class can't use the variables of the function around it, so the expected names
        // are members, set before start(). The results are read after wait(), and no lock is
        // needed.
        struct Opener : QThread
        {
            QString user, group;
            bool same = true;
            void run() override
            {
                // Many short rounds give the two threads a good chance of doing the lookup at the
                // same time.
                for (int i = 0; i < 200; ++i) {
                    QBuffer buf;
                    LineArchive a(&buf);
                    if (!a.open(QIODevice::ReadOnly)) {
                        same = false;
                        return;
                    }
                    // Combined with the old value, so that one wrong round is not hidden by later
                    // good ones.
                    same = same && a.directory()->user() == user && a.directory()->group() == group;
                }
            }
        } one, two;
        one.user = two.user = user;
        one.group = two.group = group;
        one.start();
        two.start();
        QVERIFY(one.wait(60000) && two.wait(60000));
        QVERIFY(one.same);
        QVERIFY(two.same);
    }

    void memberDeviceOpenRewinds()
    {
        QBuffer buf;
        buf.setData(build([](LineArchive &w) {
            QVERIFY(w.writeFile(QStringLiteral("a"), "first member"));
            QVERIFY(w.writeFile(QStringLiteral("b"), "second member"));
        }));
        LineArchive r(&buf);
        QVERIFY(r.open(QIODevice::ReadOnly));
        // createDevice() returns a device that is already open, and the caller owns it.
        std::unique_ptr<QIODevice> a(r.directory()->file(QStringLiteral("a"))->createDevice());
        QCOMPARE(a->read(6), QByteArray("first "));
        std::unique_ptr<QIODevice> b(r.directory()->file(QStringLiteral("b"))->createDevice());
        // Both member devices read from the same archive device. Reading here moves that device
        // away from where the first one stopped, so each has to keep a position of its own.
        QCOMPARE(b->read(7), QByteArray("second "));
        // Opening the device a second time starts it from the beginning, although it is open
        // already.
        QVERIFY(a->open(QIODevice::ReadOnly));
        QCOMPARE(a->pos(), qint64(0));
        QCOMPARE(a->readAll(), QByteArray("first member"));
        // Rewinding the first device left the second alone: it goes on after the 7 bytes "second "
        // that it had delivered.
        QCOMPARE(b->readAll(), QByteArray("member"));
    }

    void entryAccessors()
    {
        const QDateTime when = QDateTime::fromSecsSinceEpoch(1000000000);
        // No archive is needed for an entry's plain data. The values all differ, so two swapped
        // constructor arguments would show.
        const VypackFile f(nullptr, QStringLiteral("name"), 0100755, when, QStringLiteral("alice"),
            QStringLiteral("staff"), QStringLiteral("tgt"), 42, 7);
        QCOMPARE(f.name(), QStringLiteral("name"));
        QCOMPARE(f.permissions(), mode_t(0100755));
        QCOMPARE(f.date(), when);
        QCOMPARE(f.user(), QStringLiteral("alice"));
        QCOMPARE(f.group(), QStringLiteral("staff"));
        QCOMPARE(f.symLinkTarget(), QStringLiteral("tgt"));
        QCOMPARE(f.position(), qint64(42));
        QCOMPARE(f.size(), qint64(7));
        QVERIFY(f.isFile());
        QVERIFY(!f.isDirectory());

        const VypackDirectory d(nullptr, QStringLiteral("d"), 040700, QDateTime(), QString(), QString(), QString());
        QVERIFY(d.isDirectory());
        QVERIFY(!d.isFile());
        QVERIFY(d.entries().isEmpty());
    }

    void lookup_data()
    {
        QTest::addColumn<QString>("path");
        QTest::addColumn<QString>("expected"); // name of the entry found; empty: null

        QTest::newRow("file") << "hugefile"
                              << "hugefile";
        QTest::newRow("dot file") << "./hugefile"
                                  << "hugefile";
        QTest::newRow("nested") << "my/dir/test3"
                                << "test3";
        QTest::newRow("dot nested") << "./my/dir/test3"
                                    << "test3";
        QTest::newRow("absolute") << "/my/dir/test3"
                                  << "test3";
        QTest::newRow("double slash") << "my//dir/test3"
                                      << "test3";
        QTest::newRow("inner dot") << "my/./dir/test3"
                                   << "test3";
        // The ".." removes the component before it, and what is left is looked up.
        QTest::newRow("dotdot cancels") << "my/../hugefile"
                                        << "hugefile";
        QTest::newRow("dir") << "my"
                             << "my";
        QTest::newRow("dir slash") << "my/"
                                   << "my";
        QTest::newRow("dot dir slash") << "./my/"
                                       << "my";
        QTest::newRow("root") << "/"
                              << "/";
        // The empty path and "." find nothing, while "/" finds the root. findOrCreate() differs
        // here and gives the root for all three.
        QTest::newRow("empty") << "" << QString();
        QTest::newRow("dot") << "." << QString();
        // A file has no children, so going on below it gives null rather than the file.
        QTest::newRow("through file") << "hugefile/x" << QString();
        QTest::newRow("other case") << "HugeFile" << QString();
        // A ".." with nothing before it is not dropped, so this doesn't find the file in the root.
        QTest::newRow("leading dotdot") << "../hugefile" << QString();
        QTest::newRow("missing child") << "my/nothing/test3" << QString();
    }

    void lookup()
    {
        QFETCH(QString, path);
        QFETCH(QString, expected);
        QBuffer buf;
        LineArchive a(&buf);
        a.parse = false;
        QVERIFY(a.open(QIODevice::ReadOnly));
        // The tree for all rows is my/dir/test3 and hugefile, the latter directly in the root.
        VypackDirectory *dir = a.findOrCreate(QStringLiteral("my/dir"));
        QVERIFY(dir);
        dir->addEntry(
            new VypackFile(&a, QStringLiteral("test3"), 0100644, QDateTime(), QString(), QString(), QString(), 0, 0));
        a.rootDir()->addEntry(new VypackFile(
            &a, QStringLiteral("hugefile"), 0100644, QDateTime(), QString(), QString(), QString(), 0, 0));

        const VypackEntry *e = a.directory()->entry(path);
        if (expected.isEmpty()) {
            QVERIFY(!e);
        } else {
            QVERIFY(e);
            QCOMPARE(e->name(), expected);
        }
        // The root must come back as the very same object, not as one that merely has the same
        // name.
        if (path == QLatin1String("/"))
            QCOMPARE(e, static_cast<const VypackEntry *>(a.directory()));
    }

    void lookupReportsContainingDirectory()
    {
        QBuffer buf;
        LineArchive a(&buf);
        a.parse = false;
        QVERIFY(a.open(QIODevice::ReadOnly));
        VypackDirectory *dir = a.findOrCreate(QStringLiteral("my/dir"));
        dir->addEntry(
            new VypackFile(&a, QStringLiteral("f"), 0100644, QDateTime(), QString(), QString(), QString(), 0, 0));
        a.rootDir()->addEntry(
            new VypackDirectory(&a, QStringLiteral("aaaemptydir"), 040755, QDateTime(), QString(), QString(), {}));

        // The private class offers a lookup that also reports the directory holding the entry
        // found. The public entry() has no such parameter.
        VypackDirectoryPrivate *root = VypackDirectoryPrivate::get(a.rootDir());
        VypackDirectory *containing = nullptr;
        QCOMPARE(root->entry(QStringLiteral("my/dir/f"), &containing)->name(), QStringLiteral("f"));
        // The directory that directly holds the last component: "my/dir" for "my/dir/f", and the
        // root for "my".
        QCOMPARE(containing, dir);
        QCOMPARE(root->entry(QStringLiteral("my"), &containing)->name(), QStringLiteral("my"));
        QCOMPARE(containing, a.rootDir());

        QVERIFY(a.directory()->entry(QStringLiteral("aaaemptydir")));
        // file() gives null for a name that belongs to a directory, while entry() finds it.
        QVERIFY(!a.directory()->file(QStringLiteral("aaaemptydir")));
        QVERIFY(a.directory()->file(QStringLiteral("my/dir/f")));
    }

    void addEntryFirstWins()
    {
        int destroyed = 0;
        VypackDirectory dir(nullptr, QStringLiteral("d"), 040755, QDateTime(), QString(), QString(), QString());
        auto *first = new CountedFile(QStringLiteral("a"), &destroyed);
        QVERIFY(dir.addEntryV2(first));
        QTest::ignoreMessage(QtWarningMsg, QRegularExpression("directory .*has entry .*\"a\" already"));
        // The second entry with the same name is refused and deleted by addEntryV2(), which is
        // what the count of 1 shows. After a false result the caller must not use the pointer any
        // more.
        QVERIFY(!dir.addEntryV2(new CountedFile(QStringLiteral("a"), &destroyed)));
        QCOMPARE(destroyed, 1);
        QCOMPARE(dir.entry(QStringLiteral("a")), first);
        QCOMPARE(dir.entries(), QStringList { QStringLiteral("a") });
    }

    void removeEntry()
    {
        int destroyed = 0;
        VypackDirectory dir(nullptr, QStringLiteral("d"), 040755, QDateTime(), QString(), QString(), QString());
        auto *stored = new CountedFile(QStringLiteral("a"), &destroyed);
        dir.addEntry(stored);

        // Has the stored entry's name but is another object. Removal goes by the pointer, not by
        // the name alone. The object lives on the stack, so deleting it would be an error as well.
        CountedFile impostor(QStringLiteral("a"), &destroyed);
        QTest::ignoreMessage(QtWarningMsg, QRegularExpression("has another entry for name .*\"a\""));
        dir.removeEntry(&impostor);
        QCOMPARE(dir.entry(QStringLiteral("a")), stored);

        CountedFile stranger(QStringLiteral("b"), &destroyed);
        QTest::ignoreMessage(QtWarningMsg, QRegularExpression("has no entry with name .*\"b\""));
        dir.removeEntry(&stranger);
        // Null is accepted and changes nothing.
        dir.removeEntry(nullptr);
        QCOMPARE(dir.entries().size(), 1);

        // Removing gives the ownership back to the caller and does not destroy the entry: the
        // count stays 0 until the explicit delete.
        dir.removeEntry(stored);
        QVERIFY(!dir.entry(QStringLiteral("a")));
        QCOMPARE(destroyed, 0);
        delete stored;
        QCOMPARE(destroyed, 1);
    }

    void destroyingRootDestroysTree()
    {
        int destroyed = 0;
        auto *root = new VypackDirectory(nullptr, QStringLiteral("/"), 040755, QDateTime(), QString(), QString(), {});
        auto *sub = new VypackDirectory(nullptr, QStringLiteral("sub"), 040755, QDateTime(), QString(), QString(), {});
        auto *subsub = new VypackDirectory(nullptr, QStringLiteral("s"), 040755, QDateTime(), QString(), QString(), {});
        root->addEntry(sub);
        sub->addEntry(subsub);
        // One counted file per level, so a count of 3 proves that the whole tree went, not just
        // the first level.
        root->addEntry(new CountedFile(QStringLiteral("a"), &destroyed));
        sub->addEntry(new CountedFile(QStringLiteral("b"), &destroyed));
        subsub->addEntry(new CountedFile(QStringLiteral("c"), &destroyed));
        delete root;
        QCOMPARE(destroyed, 3);
    }

    void fileDataAndDevice()
    {
        CountingBuffer buf;
        buf.setData("0123456789ABCDEF");
        LineArchive a(&buf);
        a.parse = false;
        QVERIFY(a.open(QIODevice::ReadOnly));
        VypackDirectory *root = a.rootDir();
        // The last two arguments are position and size. "mid" covers 4 to 9 of the sixteen bytes,
        // and "cut" starts at 12 and claims 10 bytes of which four exist.
        root->addEntry(new VypackFile(&a, "mid", 0100644, QDateTime(), {}, {}, {}, 4, 6));
        root->addEntry(new VypackFile(&a, "empty", 0100644, QDateTime(), {}, {}, {}, 2, 0));
        root->addEntry(new VypackFile(&a, "cut", 0100644, QDateTime(), {}, {}, {}, 12, 10));
        root->addEntry(new VypackFile(&a, "huge", 0100644, QDateTime(), {}, {}, {}, 8, qint64(1) << 40));

        QCOMPARE(a.directory()->file("mid")->data(), QByteArray("456789"));
        // An empty member must be answered without touching the device, which the unchanged count
        // shows.
        const int readsBefore = buf.reads;
        QCOMPARE(a.directory()->file("empty")->data(), QByteArray());
        QCOMPARE(buf.reads, readsBefore);
        QCOMPARE(a.directory()->file("cut")->data(), QByteArray("CDEF"));
        // A size far beyond the device gives what is there, without reserving the claimed size.
        QCOMPARE(a.directory()->file("huge")->data(), QByteArray("89ABCDEF"));

        // The device shows the member alone: its size is 6 and reading stops there, although the
        // archive goes on.
        std::unique_ptr<QIODevice> dev(a.directory()->file("mid")->createDevice());
        QVERIFY(dev->isOpen());
        QCOMPARE(dev->size(), qint64(6));
        QCOMPARE(dev->readAll(), QByteArray("456789"));
    }

    // ------------------------------------------------------------ findOrCreate

    void findOrCreate()
    {
        QBuffer buf;
        LineArchive a(&buf);
        a.parse = false;
        QVERIFY(a.open(QIODevice::ReadOnly));
        // A root with unusual attributes. Directories that findOrCreate() makes on the way copy
        // the mode, date, user and group from it, so defaults would be noticed.
        auto *custom = new VypackDirectory(&a, QStringLiteral("/"), 040700, QDateTime::fromSecsSinceEpoch(5),
            QStringLiteral("alice"), QStringLiteral("staff"), QString());
        // Replaces the root that open() made. The archive owns the new one from now on, which is
        // why it is allocated with new.
        a.setRootDir(custom);

        VypackDirectory *dir = a.findOrCreate(QStringLiteral("my/dir"));
        QVERIFY(dir);
        QCOMPARE(dir->name(), QStringLiteral("dir"));
        const VypackEntry *my = a.directory()->entry(QStringLiteral("my"));
        QVERIFY(my && my->isDirectory());
        for (const VypackEntry *e : { static_cast<const VypackEntry *>(dir), my }) {
            QCOMPARE(e->permissions(), mode_t(040700));
            QCOMPARE(e->date(), QDateTime::fromSecsSinceEpoch(5));
            QCOMPARE(e->user(), QStringLiteral("alice"));
            QCOMPARE(e->group(), QStringLiteral("staff"));
            QVERIFY(e->symLinkTarget().isEmpty());
        }
        // Asking again gives the existing directory, and slashes at either end make no difference.
        // The last check of this test shows that no further entries appeared.
        QCOMPARE(a.findOrCreate(QStringLiteral("my/dir")), dir);
        QCOMPARE(a.findOrCreate(QStringLiteral("my/dir/")), dir);
        QCOMPARE(a.findOrCreate(QStringLiteral("/my/dir")), dir);
        for (const char *p : { "", "/", "." })
            QCOMPARE(a.findOrCreate(QString::fromLatin1(p)), custom);
        QCOMPARE(a.directory()->entries(), QStringList { QStringLiteral("my") });
    }

    void findOrCreateOverFile_data()
    {
        QTest::addColumn<qint64>("size");
        // An entry of size 0 may be a directory that the archive stored like a file, so it gives
        // way. A single byte of data is enough to keep it.
        QTest::newRow("empty file is replaced") << qint64(0);
        QTest::newRow("non-empty file blocks") << qint64(1);
    }

    void findOrCreateOverFile()
    {
        QFETCH(qint64, size);
        QBuffer buf;
        LineArchive a(&buf);
        a.parse = false;
        QVERIFY(a.open(QIODevice::ReadOnly));
        a.rootDir()->addEntry(new VypackFile(&a, "x", 0100644, QDateTime(), {}, {}, {}, 0, size));
        // The second obstacle lies one level down, so the replacement has to happen in a
        // subdirectory and not just in the root.
        a.findOrCreate(QStringLiteral("p"))
            ->addEntry(new VypackFile(&a, "y", 0100644, QDateTime(), {}, {}, {}, 0, size));

        for (const QString &path : { QStringLiteral("x/sub"), QStringLiteral("p/y/sub") }) {
            if (size > 0)
                QTest::ignoreMessage(QtWarningMsg, QRegularExpression("is normal file, but there are file paths"));
            VypackDirectory *dir = a.findOrCreate(path);
            // The path without its last component, which is the file in the way: "p/y/sub" gives
            // "p/y".
            const VypackEntry *blocker = a.directory()->entry(path.section('/', 0, -2));
            QVERIFY(blocker);
            if (size == 0) {
                QVERIFY(dir);
                QCOMPARE(dir->name(), QStringLiteral("sub"));
                QVERIFY(blocker->isDirectory());
                QCOMPARE(a.directory()->entry(path), dir);
            } else {
                QVERIFY(!dir);
                QVERIFY(blocker->isFile());
            }
        }
    }

    void findOrCreateRecursionLimit_data()
    {
        QTest::addColumn<int>("components");
        QTest::addColumn<bool>("ok");
        // The two rows sit directly on either side of the limit, so a shift by one component fails
        // one of them.
        QTest::newRow("2501") << 2501 << true;
        QTest::newRow("2502") << 2502 << false;
    }

    void findOrCreateRecursionLimit()
    {
        QFETCH(int, components);
        QFETCH(bool, ok);
        QBuffer buf;
        LineArchive a(&buf);
        a.parse = false;
        QVERIFY(a.open(QIODevice::ReadOnly));
        QStringList parts;
        for (int i = 0; i < components; ++i)
            parts << QStringLiteral("d%1").arg(i);
        if (!ok)
            QTest::ignoreMessage(QtWarningMsg, "path recursion limit exceeded, bailing out");
        VypackDirectory *dir = a.findOrCreate(parts.join(QLatin1Char('/')));
        // Beyond the limit the result is null. Callers have to check it before they add an entry.
        QCOMPARE(dir != nullptr, ok);
        if (ok)
            QCOMPARE(dir->name(), parts.last());
    }

    // ------------------------------------------------------------ lifecycle

    void rootDefaults()
    {
        QBuffer buf;
        LineArchive a(&buf);
        const VypackDirectory *root = a.directory();
        QVERIFY(root);
        QCOMPARE(root->name(), QStringLiteral("/"));
        QCOMPARE(root->permissions(), mode_t(040777));
        // A root that doesn't come from the archive's contents has no date.
        QVERIFY(!root->date().isValid());
        QCOMPARE(root->user(), QString::fromLocal8Bit(getpwuid(getuid())->pw_name));
        QCOMPARE(root->group(), QString::fromLocal8Bit(getgrgid(getgid())->gr_name));
        QVERIFY(root->symLinkTarget().isEmpty());
        // A second call returns the same root rather than a new one, so pointers from the first
        // call stay usable.
        QCOMPARE(a.directory(), root);
        // A root made while closed does not survive into an open.
        buf.setData("F 100644 1 a\nx");
        QVERIFY(a.open(QIODevice::ReadOnly));
        QVERIFY(a.directory()->file(QStringLiteral("a")));
    }

    void timeConversion()
    {
        // The largest 32-bit value, which is -1 seen as unsigned, gives no date. The value one
        // below is still valid and lies in 2106, so seconds are not read as signed numbers, which
        // would end in 2038.
        QVERIFY(!VypackPrivate::time_tToDateTime(4294967295u).isValid());
        const QDateTime epoch = VypackPrivate::time_tToDateTime(0);
        QVERIFY(epoch.isValid());
        QCOMPARE(epoch.timeSpec(), Qt::LocalTime);
        QCOMPARE(epoch.toUTC(), QDateTime(QDate(1970, 1, 1), QTime(0, 0), Qt::UTC));
        QCOMPARE(VypackPrivate::time_tToDateTime(4294967294u).toSecsSinceEpoch(), qint64(4294967294u));

        // Entries that keep raw seconds show the same dates; the date given
        // to the constructor no longer counts.
        for (uint secs : { 0u, 1700000000u, 4294967294u, 4294967295u }) {
            VypackFile f(nullptr, QStringLiteral("f"), 0100644, QDateTime::fromSecsSinceEpoch(7, Qt::UTC), QString(),
                QString(), QString(), 0, 0);
            // Overrides the date of seven seconds after the epoch that the constructor got.
            VypackEntryPrivate::get(&f)->setUnixTime(secs);
            const QDateTime expected = VypackPrivate::time_tToDateTime(secs);
            QCOMPARE(f.date().isValid(), expected.isValid());
            QCOMPARE(f.date(), expected);
            // Comparing two QDateTime values looks at the instant only. The time spec and the
            // offset are checked separately, because two dates for the same instant can still be
            // displayed differently.
            QCOMPARE(f.date().timeSpec(), expected.timeSpec());
            QCOMPARE(f.date().offsetFromUtc(), expected.offsetFromUtc());
        }
    }

    void noFileNameOrDevice()
    {
        // The warning already comes from the constructor, so it has to be announced before the
        // object is created.
        QTest::ignoreMessage(QtWarningMsg, "Vypack: No file name specified");
        // The braces matter: with round brackets this line would declare a function instead of an
        // object.
        LineArchive named { QString() };
        QVERIFY(!named.open(QIODevice::ReadOnly));
        QCOMPARE(named.errorString(), QStringLiteral("No filename or device was specified"));
        QVERIFY(!named.isOpen());

        QTest::ignoreMessage(QtWarningMsg, "Vypack: Null device specified");
        LineArchive onDevice(static_cast<QIODevice *>(nullptr));
        // The constructor only warns. The error string keeps its initial text until a call fails.
        QCOMPARE(onDevice.errorString(), QStringLiteral("Unknown error"));
        QVERIFY(!onDevice.open(QIODevice::ReadOnly));
        QCOMPARE(onDevice.errorString(), QStringLiteral("No filename or device was specified"));
    }

    void unsupportedMode_data()
    {
        QTest::addColumn<int>("mode");
        QTest::newRow("read+truncate") << int(QIODevice::ReadOnly | QIODevice::Truncate);
        QTest::newRow("write+append") << int(QIODevice::WriteOnly | QIODevice::Append);
        QTest::newRow("read+text") << int(QIODevice::ReadOnly | QIODevice::Text);
    }

    void unsupportedMode()
    {
        QFETCH(int, mode);
        // The file doesn't exist either, but the mode is refused first, before any device is made.
        LineArchive a(m_tmp.filePath(QStringLiteral("nonexistent.line")));
        QVERIFY(!a.open(QIODevice::OpenMode(mode)));
        // The number is the sum of the flags: ReadOnly is 1 and Truncate is 8, so the first row
        // reports mode 9.
        QCOMPARE(a.errorString(), QStringLiteral("Unsupported mode %1").arg(mode));
        QVERIFY(!a.isOpen());
    }

    void closeWhenClosed()
    {
        QBuffer buf;
        LineArchive a(&buf);
        QVERIFY(!a.close());
        QCOMPARE(a.errorString(), QStringLiteral("Archive already closed"));
    }

    void openFailures()
    {
        const QString missing = m_tmp.filePath(QStringLiteral("missing.line"));
        LineArchive a(missing);
        for (int i = 0; i < 2; ++i) { // a second attempt must not trip over the first one's device
            QVERIFY(!a.open(QIODevice::ReadOnly));
            // Mode 1 is QIODevice::ReadOnly.
            QCOMPARE(a.errorString(), QStringLiteral("Could not open device in mode 1"));
        }

        const QString unwritable = m_tmp.filePath(QStringLiteral("no/such/dir/out.line"));
        LineArchive b(unwritable);
        QVERIFY(!b.open(QIODevice::WriteOnly));
        QVERIFY2(b.errorString().startsWith(QStringLiteral("QSaveFile creation for %1 failed: ").arg(unwritable)),
            qPrintable(b.errorString()));
        // The text must be longer than the fixed part, which means that the reason for the failure
        // follows it.
        QVERIFY(b.errorString().size() > QStringLiteral("QSaveFile creation for %1 failed: ").arg(unwritable).size());
    }

    void namedFileRoundTrip()
    {
        const QString dir = freshDir();
        const QString name = dir + QStringLiteral("/out.line");
        {
            LineArchive w(name);
            QVERIFY(w.open(QIODevice::WriteOnly));
            QCOMPARE(w.mode(), QIODevice::WriteOnly);
            QVERIFY(w.writeFile(QStringLiteral("a/b.txt"), "hello"));
            // Writing goes to a temporary file through QSaveFile, which takes the target's name on
            // commit. Until then a reader sees the old file or none.
            QVERIFY2(!QFile::exists(name), "the target appears only on commit");
            QVERIFY(w.close());
            QVERIFY(!w.device());
        }
        // The complete file: one header line and the five bytes, with nothing before, between or
        // after.
        QCOMPARE(VyTest::readFile(name), QByteArray("F 100644 5 a/b.txt\nhello"));

        LineArchive r(name);
        QVERIFY(r.open(QIODevice::ReadOnly));
        // A QPointer turns null when its object is deleted, so the check after close() can tell a
        // deleted device from one that was only closed.
        QPointer<QIODevice> dev = r.device();
        QVERIFY(dev && dev->isOpen());
        QCOMPARE(r.directory()->file(QStringLiteral("a/b.txt"))->data(), QByteArray("hello"));
        QVERIFY(r.close());
        QVERIFY2(dev.isNull(), "the archive deletes a file device it made");
        QVERIFY(!r.device());
        QVERIFY(!r.isOpen());
        QCOMPARE(r.mode(), QIODevice::NotOpen);
        // A named archive makes a fresh device for every open.
        QVERIFY(r.open(QIODevice::ReadOnly));
        QVERIFY(r.directory()->file(QStringLiteral("a/b.txt")));
    }

    void callerDevice()
    {
        QBuffer buf;
        buf.setData("F 100644 3 x\nabc");
        {
            LineArchive a(&buf);
            QVERIFY(a.open(QIODevice::ReadOnly));
            QCOMPARE(a.device(), &buf);
            QVERIFY(buf.isOpen());
            QCOMPARE(a.directory()->file(QStringLiteral("x"))->data(), QByteArray("abc"));
            QVERIFY(a.close());
            // Closing the archive closes the caller's device as well, even though it is not owned,
            // and then forgets it. A second open() therefore has nothing to work on, while an
            // archive with a file name can be opened again.
            QVERIFY(!buf.isOpen());
            QVERIFY(!a.device());
            QVERIFY(!a.open(QIODevice::ReadOnly));
            QCOMPARE(a.errorString(), QStringLiteral("No filename or device was specified"));
        }
        // The buffer outlived the archive: it was never owned.
        QCOMPARE(buf.data(), QByteArray("F 100644 3 x\nabc"));

        // An already open device is used in whatever mode it has.
        QVERIFY(buf.open(QIODevice::ReadWrite));
        LineArchive b(&buf);
        QVERIFY(b.open(QIODevice::ReadOnly));
        // The archive reports the mode it was asked for. The device remains writable, which shows
        // that it was not closed and opened again.
        QCOMPARE(b.mode(), QIODevice::ReadOnly);
        QVERIFY(buf.isWritable());
    }

    void failedOpenArchiveStaysOpen()
    {
        const QString name = freshDir() + QStringLiteral("/x.line");
        QVERIFY(VyTest::writeFile(name, "F 100644 1 a\nx"));
        LineArchive a(name);
        a.failOpen = true;
        QVERIFY(!a.open(QIODevice::ReadOnly));
        QCOMPARE(a.errorString(), QStringLiteral("open refused"));
        // A failed openArchive() leaves the archive open with its device, unlike a device that
        // could not be made. The caller still has to call close(), which reaches the format once
        // and then frees the device.
        QVERIFY(a.isOpen());
        QCOMPARE(a.mode(), QIODevice::ReadOnly);
        QPointer<QIODevice> dev = a.device();
        QVERIFY(dev && dev->isOpen());
        QVERIFY(a.close());
        QCOMPARE(a.closeArchiveCalls, 1);
        QVERIFY(dev.isNull());
        QVERIFY(!a.isOpen());
    }

    void setDeviceReleasesOnlyOwnedDevices()
    {
        const QString name = freshDir() + QStringLiteral("/x.line");
        QVERIFY(VyTest::writeFile(name, "F 100644 1 a\nx"));
        LineArchive a(name);
        QVERIFY(a.open(QIODevice::ReadOnly));
        // The archive made this device from the file name and therefore owns it.
        QPointer<QIODevice> made = a.device();
        QBuffer replacement;
        replacement.setData("F 100644 2 b\nyy");
        QVERIFY(replacement.open(QIODevice::ReadOnly));
        a.setDevice(&replacement);
        QVERIFY2(made.isNull(), "a device the archive made is deleted when replaced");
        QCOMPARE(a.device(), &replacement);
        QVERIFY(a.close());
        // On close() the replacement is closed but not deleted, as with a device passed to the
        // constructor.
        QVERIFY(!replacement.isOpen());
        QCOMPARE(replacement.data(), QByteArray("F 100644 2 b\nyy"));
    }

    void openOnOpenCommitsPendingWrite()
    {
        const QString name = freshDir() + QStringLiteral("/x.line");
        LineArchive a(name);
        QVERIFY(a.open(QIODevice::WriteOnly));
        QVERIFY(a.writeFile(QStringLiteral("a"), "hello"));
        // Opening an open archive closes it first. The pending write is committed before the file
        // is opened again, or the read below would not find the member.
        QVERIFY(a.open(QIODevice::ReadOnly));
        QCOMPARE(a.closeArchiveCalls, 1);
        QCOMPARE(a.mode(), QIODevice::ReadOnly);
        QCOMPARE(a.directory()->file(QStringLiteral("a"))->data(), QByteArray("hello"));
    }

    void failedWriteKeepsExistingFile_data()
    {
        QTest::addColumn<QString>("failure");
        QTest::addColumn<QString>("message");
        QTest::addColumn<bool>("closeResult");
        QTest::newRow("closeArchive fails") << "close"
                                            << "trailer refused" << false;
        QTest::newRow("writeData fails") << "write"
                                         << "Writing failed: disk on fire" << false;
        QTest::newRow("header refused") << "prepare"
                                        << "refused a" << false;
    }

    void failedWriteKeepsExistingFile()
    {
        QFETCH(QString, failure);
        QFETCH(QString, message);
        QFETCH(bool, closeResult);

        const QString dir = freshDir();
        const QString name = dir + QStringLiteral("/x.line");
        QVERIFY(VyTest::writeFile(name, "old content"));

        // Enough for the header of 15 bytes, but not for the 100 bytes of data that follow, so the
        // failure happens in the middle of a member.
        FailingDevice front(30);
        LineArchive a(name);
        a.failClose = failure == QLatin1String("close");
        if (failure == QLatin1String("write"))
            a.frontDevice = &front;
        if (failure == QLatin1String("prepare"))
            a.refuseName = QStringLiteral("a");
        QVERIFY(a.open(QIODevice::WriteOnly));

        // The three rows fail at different points. "prepare" stops before the header, "write"
        // within the data, and "close" writes the member in full and fails at the very end.
        const bool wrote = a.writeFile(QStringLiteral("a"), QByteArray(100, 'n'));
        QCOMPARE(wrote, failure == QLatin1String("close"));
        if (!wrote) {
            QCOMPARE(a.errorString(), message);
            QVERIFY2(!a.device(), "a cancelled write drops the device");
            QVERIFY(!front.isOpen());
            QVERIFY(!a.writeFile(QStringLiteral("b"), "more"));
            QVERIFY(!a.writeData("more", 4));
        }
        QCOMPARE(a.close(), closeResult);
        if (!closeResult)
            QCOMPARE(a.errorString(), message);
        // After a cancelled write the format is not asked to finish the archive, so the count
        // stays 0. It is 1 when closeArchive() itself is what failed.
        QCOMPARE(a.closeArchiveCalls, failure == QLatin1String("close") ? 1 : 0);
        // The target still has its old content, because the temporary file was not committed. The
        // next check shows that this temporary file is gone too.
        QCOMPARE(VyTest::readFile(name), QByteArray("old content"));
        QCOMPARE(QDir(dir).entryList(QDir::Files | QDir::Hidden), QStringList { QStringLiteral("x.line") });
    }

    // After a failed write every writing call fails with the first message,
    // and close() reports it; a named target stays as it was.
    void writeAfterFailure_data()
    {
        QTest::addColumn<bool>("named");
        QTest::addColumn<int>("next");
        // The index is the case number in writeAfterFailure(), so both have to stay in the same
        // order.
        const char *calls[] = { "writeFile", "writeDir", "writeSymLink", "prepareWriting", "writeData", "finishWriting",
            "addLocalFile", "addLocalDirectory" };
        for (bool named : { true, false })
            for (int i = 0; i < 8; ++i)
                QTest::addRow("%s, then %s", named ? "named file" : "caller device", calls[i]) << named << i;
    }

    void writeAfterFailure()
    {
        QFETCH(bool, named);
        QFETCH(int, next);
        const QString dir = freshDir();
        const QString name = dir + QStringLiteral("/x.line");
        QVERIFY(VyTest::writeFile(name, "old content"));
        QVERIFY(VyTest::writeFile(dir + "/local/f", "local"));

        FailingDevice failing(30);
        // A pointer, because the constructor depends on the row. It is declared after the device
        // and so destroyed first, while the device it may still refer to exists.
        std::unique_ptr<LineArchive> a(named ? new LineArchive(name) : new LineArchive(&failing));
        if (named)
            a->frontDevice = &failing;
        QVERIFY(a->open(QIODevice::WriteOnly));
        QVERIFY(!a->writeFile(QStringLiteral("a"), QByteArray(100, 'n')));
        const QString first = QStringLiteral("Writing failed: disk on fire");
        QCOMPARE(a->errorString(), first);
        const int recorded = a->records.size();

        // Starts as true so that an index without a case fails the test instead of passing as a
        // refusal.
        bool ok = true;
        switch (next) {
        case 0:
            ok = a->writeFile(QStringLiteral("b"), "more");
            break;
        case 1:
            ok = a->writeDir(QStringLiteral("d"));
            break;
        case 2:
            ok = a->writeSymLink(QStringLiteral("l"), QStringLiteral("b"));
            break;
        case 3:
            ok = a->prepareWriting(QStringLiteral("b"), QString(), QString(), 4);
            break;
        case 4:
            // The device has room left for these four bytes. The refusal must come from the
            // archive, which remembers the first failure.
            ok = a->writeData("more", 4);
            break;
        case 5:
            // The size is the one that was announced, so a size check can't be the reason for the
            // refusal.
            ok = a->finishWriting(100);
            break;
        case 6:
            ok = a->addLocalFile(dir + "/local/f", QStringLiteral("f"));
            break;
        case 7:
            ok = a->addLocalDirectory(dir + "/local", QStringLiteral("t"));
            break;
        }
        QVERIFY(!ok);
        QCOMPARE(a->errorString(), first);
        QCOMPARE(a->records.size(), recorded); // the format was not asked again
        // close() has to fail as well and must repeat the first message. A caller who checks
        // nothing but close() would otherwise miss the failure.
        QVERIFY(!a->close());
        QCOMPARE(a->errorString(), first);
        QCOMPARE(VyTest::readFile(name), QByteArray("old content"));
        // Files only, so the folder "local" made above is not listed. Hidden ones are included to
        // catch a leftover temporary file.
        QCOMPARE(QDir(dir).entryList(QDir::Files | QDir::Hidden), QStringList { QStringLiteral("x.line") });

        // The next open starts clean.
        QBuffer buf;
        LineArchive b(&buf);
        QVERIFY(b.open(QIODevice::WriteOnly));
        QVERIFY(b.writeFile(QStringLiteral("a"), "x"));
        QVERIFY(b.close());
    }

    // A call out of sequence is refused before it reaches the format: it
    // fails alone, and the member being written can still be completed. Only
    // closing with a member unfinished fails the archive.
    void writingOutOfOrder_data()
    {
        QTest::addColumn<int>("sequence");
        QTest::addColumn<QString>("message");
        // The sequence number selects a case in writingOutOfOrder(). Number 8 is the one that ends
        // the archive; the others must leave it usable.
        QTest::newRow("writeData without prepareWriting") << 0 << "Application error: no file is being written";
        QTest::newRow("finishWriting without prepareWriting") << 1 << "Application error: no file is being written";
        QTest::newRow("more data than announced")
            << 2 << "Application error: more than the 8 bytes announced for f written";
        QTest::newRow("finished short") << 3 << "Application error: 6 of the 8 bytes announced for f written";
        QTest::newRow("finished with another size")
            << 4 << "Application error: f was announced with 8 bytes, finished with 6";
        QTest::newRow("next file before the end") << 5 << "Application error: f is still being written";
        QTest::newRow("directory before the end") << 6 << "Application error: f is still being written";
        QTest::newRow("link before the end") << 7 << "Application error: f is still being written";
        QTest::newRow("closed before the end") << 8 << "Application error: f is still being written";
    }

    void writingOutOfOrder()
    {
        QFETCH(int, sequence);
        QFETCH(QString, message);
        const QString dir = freshDir();
        const QString name = dir + QStringLiteral("/x.line");
        QVERIFY(VyTest::writeFile(name, "old content"));
        LineArchive a(name);
        QVERIFY(a.open(QIODevice::WriteOnly));
        QVERIFY(a.writeFile(QStringLiteral("good"), "fine"));
        // Announces a member "f" of 8 bytes. Each case below then breaks the sequence at another
        // point.
        const auto start = [&] { return a.prepareWriting(QStringLiteral("f"), QString(), QString(), 8); };
        bool ok = true;
        // What is left of f, written after the refusal.
        QByteArray rest;
        // For each case "rest" holds what is missing from f. Null means that no member was
        // started, while the empty but non-null "" in case 4 means that all data is there and only
        // finishWriting() is left.
        switch (sequence) {
        case 0:
            ok = a.writeData("abc", 3);
            break;
        case 1:
            ok = a.finishWriting(0);
            break;
        case 2:
            QVERIFY(start() && a.writeData("12345", 5));
            // 5 + 4 = 9 bytes would exceed the announced 8. The call is refused as a whole and
            // none of its bytes count, so the member is completed with three more: 5 + 3 = 8.
            ok = a.writeData("6789", 4);
            rest = "678";
            break;
        case 3:
            QVERIFY(start() && a.writeData("123456", 6));
            // The right size, but only 6 of the 8 bytes have been written.
            ok = a.finishWriting(8);
            rest = "78";
            break;
        case 4:
            QVERIFY(start() && a.writeData("12345678", 8));
            // The opposite case: all 8 bytes are there, but the size given here is wrong.
            ok = a.finishWriting(6);
            rest = "";
            break;
        case 5:
            QVERIFY(start() && a.writeData("1234", 4));
            ok = a.prepareWriting(QStringLiteral("g"), QString(), QString(), 1);
            rest = "5678";
            break;
        case 6:
            QVERIFY(start());
            ok = a.writeDir(QStringLiteral("d"));
            rest = "12345678";
            break;
        case 7:
            QVERIFY(start());
            ok = a.writeSymLink(QStringLiteral("l"), QStringLiteral("good"));
            rest = "12345678";
            break;
        case 8:
            ok = start() && a.writeData("1", 1) && a.close();
            break;
        }
        QVERIFY(!ok);
        QCOMPARE(a.errorString(), message);
        // With a member unfinished the archive can't be completed. It still ends up closed, and
        // the old file remains.
        if (sequence == 8) {
            QVERIFY(!a.isOpen());
            QCOMPARE(VyTest::readFile(name), QByteArray("old content"));
            return;
        }
        // Taken after the refusal, as the base for the count below.
        const int records = a.records.size();
        if (!rest.isNull()) {
            QVERIFY(a.writeData(rest.constData(), rest.size()));
            QVERIFY2(a.finishWriting(8), qPrintable(a.errorString()));
        }
        QVERIFY2(a.writeFile(QStringLiteral("later"), "x"), qPrintable(a.errorString()));
        // The member "later" adds a header and an end record, which makes 2. Completing f adds its
        // end record, which makes 3.
        QCOMPARE(a.records.size(), records + (rest.isNull() ? 2 : 3));
        QVERIFY2(a.close(), qPrintable(a.errorString()));

        LineArchive b(name);
        QVERIFY(b.open(QIODevice::ReadOnly));
        QCOMPARE(b.directory()->file(QStringLiteral("good"))->data(), QByteArray("fine"));
        QCOMPARE(b.directory()->file(QStringLiteral("later"))->data(), QByteArray("x"));
        const VypackFile *f = b.directory()->file(QStringLiteral("f"));
        QCOMPARE(f ? f->data() : QByteArray(), rest.isNull() ? QByteArray() : QByteArray("12345678"));
        // Only "good", "later" and possibly "f" may be in the archive. The refused "g", "d" and
        // "l" would make the number too high.
        QCOMPARE(b.directory()->entries().size(), rest.isNull() ? 2 : 3);
    }

    // Names no member can have are refused by the call alone, before the
    // format sees them; so is a format's own refusal made before it wrote.
    void refusedNames_data()
    {
        QTest::addColumn<int>("call");
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("message");
        const QString empty = QStringLiteral("Application error: a member needs a name");
        // Builds the message for names that can only mean a directory, either because of a
        // trailing slash or because nothing is left once the dots are resolved.
        const auto dirName = [](const char *n) {
            return QStringLiteral("Application error: %1 names a directory, not a file or link").arg(QLatin1String(n));
        };
        QTest::newRow("file, empty") << 0 << "" << empty;
        QTest::newRow("file, trailing slash") << 0 << "dir/" << dirName("dir/");
        QTest::newRow("file, dot") << 0 << "./" << dirName("./");
        QTest::newRow("file, root") << 0 << "/" << dirName("/");
        QTest::newRow("file, cancelled out") << 0 << "a/.." << dirName("a/..");
        QTest::newRow("streamed, empty") << 1 << "" << empty;
        QTest::newRow("streamed, trailing slash") << 1 << "f/" << dirName("f/");
        QTest::newRow("link, empty") << 2 << "" << empty;
        QTest::newRow("link, trailing slash") << 2 << "l/" << dirName("l/");
        QTest::newRow("directory, empty") << 3 << "" << empty;
        QTest::newRow("local file, empty") << 4 << "" << empty;
        // Uses an ordinary name that the format itself turns down by refuseCall(), to show that
        // this too costs only the one call.
        QTest::newRow("format refuses") << 5 << "declined"
                                        << "declined declined";
    }

    void refusedNames()
    {
        QFETCH(int, call);
        QFETCH(QString, name);
        QFETCH(QString, message);
        const QString dir = freshDir();
        const QString target = dir + QStringLiteral("/x.line");
        QVERIFY(VyTest::writeFile(dir + "/local", "local"));
        LineArchive a(target);
        a.declineName = QStringLiteral("declined");
        QVERIFY(a.open(QIODevice::WriteOnly));
        QVERIFY(a.writeFile(QStringLiteral("before"), "1"));
        const int records = a.records.size();
        bool ok = true;
        switch (call) {
        case 0:
        case 5:
            ok = a.writeFile(name, "lost");
            break;
        case 1:
            ok = a.prepareWriting(name, QString(), QString(), 4);
            break;
        case 2:
            ok = a.writeSymLink(name, QStringLiteral("before"));
            break;
        case 3:
            ok = a.writeDir(name);
            break;
        case 4:
            ok = a.addLocalFile(dir + "/local", name);
            break;
        }
        QVERIFY(!ok);
        QCOMPARE(a.errorString(), message);
        QCOMPARE(a.error(), VypackError::InvalidArgument);
        // The core refuses bad names before the format sees them, so nothing is recorded. In case
        // 5 the format did see the name and recorded it before declining.
        QCOMPARE(a.records.size(), records + (call == 5 ? 1 : 0));
        QVERIFY(a.writeFile(QStringLiteral("after"), "2"));
        QVERIFY2(a.close(), qPrintable(a.errorString()));
        // Comparing the whole file shows that the refused call left no byte between its
        // neighbours.
        QCOMPARE(VyTest::readFile(target), QByteArray("F 100644 1 before\n1F 100644 1 after\n2"));
    }

    void openModesFormatsCannotHonour_data()
    {
        QTest::addColumn<int>("mode");
        QTest::newRow("write+append") << int(QIODevice::WriteOnly | QIODevice::Append);
        QTest::newRow("read-write+truncate") << int(QIODevice::ReadWrite | QIODevice::Truncate);
        QTest::newRow("read+unbuffered") << int(QIODevice::ReadOnly | QIODevice::Unbuffered);
        QTest::newRow("not open") << int(QIODevice::NotOpen);
    }

    void openModesFormatsCannotHonour()
    {
        // Refused at open whether the archive makes its device or gets one.
        QFETCH(int, mode);
        QByteArray bytes("F 100644 1 a\nx");
        QBuffer buf(&bytes);
        LineArchive a(&buf);
        QVERIFY(!a.open(QIODevice::OpenMode(mode)));
        QCOMPARE(a.errorString(), QStringLiteral("Unsupported mode %1").arg(mode));
        QVERIFY(!a.isOpen());
        QVERIFY(!buf.isOpen());
        // The Truncate row must not have emptied the caller's data, so the mode is refused before
        // the buffer is opened.
        QCOMPARE(bytes, QByteArray("F 100644 1 a\nx"));
    }

    // ------------------------------------------------------------ writing

    void writeModes_data()
    {
        QTest::addColumn<int>("op");
        QTest::addColumn<char>("kind");
        QTest::addColumn<uint>("perm");
        QTest::newRow("writeDir default") << 0 << 'D' << 040755u;
        // The caller passes 0755 without type bits and the format gets 040755: the core adds the
        // directory bit.
        QTest::newRow("writeDir 0755") << 1 << 'D' << 040755u;
        QTest::newRow("writeSymLink default") << 2 << 'L' << 0120755u;
        QTest::newRow("writeFile default") << 3 << 'F' << 0100644u;
        QTest::newRow("writeFile 0100755") << 4 << 'F' << 0100755u;
        QTest::newRow("older writeFile") << 5 << 'F' << 0100644u;
        QTest::newRow("prepareWriting default") << 6 << 'F' << 0100644u;
    }

    void writeModes()
    {
        QFETCH(int, op);
        QFETCH(char, kind);
        QFETCH(uint, perm);
        QByteArray bytes;
        QBuffer buf(&bytes);
        LineArchive a(&buf);
        QVERIFY(a.open(QIODevice::WriteOnly));
        // Two different strings, so that swapped user and group arguments would be noticed.
        const QString u = QStringLiteral("usr"), g = QStringLiteral("grp");
        bool ok = false;
        switch (op) {
        case 0:
            ok = a.writeDir(QStringLiteral("n"), u, g);
            break;
        case 1:
            ok = a.writeDir(QStringLiteral("n"), u, g, 0755);
            break;
        case 2:
            ok = a.writeSymLink(QStringLiteral("n"), QStringLiteral("t"), u, g);
            break;
        case 3:
            ok = a.writeFile(QStringLiteral("n"), "data", 0100644, u, g);
            break;
        case 4:
            ok = a.writeFile(QStringLiteral("n"), "data", 0100755, u, g);
            break;
        case 5:
            // This overload takes user and group before the data, with a separate size. It leads
            // to the same record as the newer one.
            ok = a.writeFile(QStringLiteral("n"), u, g, "data", 4);
            break;
        case 6:
            ok = a.prepareWriting(QStringLiteral("n"), u, g, 4) && a.writeData("data", 4) && a.finishWriting(4);
            break;
        }
        QVERIFY(ok);
        QVERIFY(!a.records.isEmpty());
        // The first record is the header that was asked for. For files an end record follows.
        const Record r = a.records.first();
        QCOMPARE(r.kind, kind);
        QCOMPARE(r.name, QStringLiteral("n"));
        QCOMPARE(uint(r.perm), perm);
        QCOMPARE(r.user, u);
        QCOMPARE(r.group, g);
        if (kind == 'L')
            QCOMPARE(r.target, QStringLiteral("t"));
        if (kind == 'F') {
            QCOMPARE(r.size, qint64(4));
            // The data arrives in a single writeData() call, and both the announced and the final
            // size are 4.
            QCOMPARE(a.written, QList<QByteArray> { "data" });
            QCOMPARE(a.records.last().kind, 'E');
            QCOMPARE(a.records.last().size, qint64(4));
        }
    }

    void writeEmptyAndStreamed()
    {
        const QByteArray bytes = build([](LineArchive &w) {
            QVERIFY(w.writeFile(QStringLiteral("empty"), QByteArray()));
            // An empty file needs no data call, but its header and end still reach the format.
            QCOMPARE(w.writeDataCalls, 0);
            QVERIFY(w.prepareWriting(QStringLiteral("streamed"), QString(), QString(), 8));
            // 6 + 2 = 8 bytes in two calls. The pieces must add up to the announced size before
            // finishWriting() accepts them.
            QVERIFY(w.writeData("abcdef", 6));
            QVERIFY(w.writeData("gh", 2));
            QVERIFY(w.finishWriting(8));
        });
        QBuffer buf;
        buf.setData(bytes);
        LineArchive r(&buf);
        QVERIFY(r.open(QIODevice::ReadOnly));
        QCOMPARE(r.directory()->file(QStringLiteral("empty"))->size(), qint64(0));
        QCOMPARE(r.directory()->file(QStringLiteral("streamed"))->data(), QByteArray("abcdefgh"));
    }

    void addLocalFile()
    {
        const QString dir = freshDir();
        QVERIFY(VyTest::writeFile(dir + "/test3", "three"));
        QVERIFY(VyTest::writeFile(dir + "/tool", "#!/bin/sh\n"));
        QVERIFY(QFile::setPermissions(
            dir + "/tool", QFile::permissions(dir + "/tool") | QFile::ExeOwner | QFile::ExeGroup | QFile::ExeOther));
        QVERIFY(VyTest::writeFile(dir + "/empty", QByteArray()));
        // Links with relative targets, one of them dangling. Both have to be stored as links, so
        // the files they point to must not be read.
        QVERIFY(QFile::link(QStringLiteral("test3"), dir + "/link"));
        QVERIFY(QFile::link(QStringLiteral("nowhere"), dir + "/dangling"));
        // Names are looked up once per id: a file of another owner gets its own.
        if (::getuid() == 0)
            QCOMPARE(::chown(QFile::encodeName(dir + "/empty").constData(), 1, 1), 0);

        QByteArray bytes;
        QBuffer buf(&bytes);
        LineArchive a(&buf);
        QVERIFY(a.open(QIODevice::WriteOnly));
        QVERIFY(a.addLocalFile(dir + "/test3", QStringLiteral("in/test3")));
        QVERIFY(a.addLocalFile(dir + "/tool", QStringLiteral("tool")));
        QVERIFY(a.addLocalFile(dir + "/empty", QStringLiteral("empty")));
        QVERIFY(a.addLocalFile(dir + "/link", QStringLiteral("link")));
        QVERIFY(a.addLocalFile(dir + "/dangling", QStringLiteral("dangling")));
        QVERIFY(a.close());

        struct stat st;
        QCOMPARE(::lstat(QFile::encodeName(dir + "/tool").constData(), &st), 0);
        // Each file gives two records, header and end, so index 2 is the header of "tool". The
        // mode is the one lstat() reports, type bits included.
        QCOMPARE(a.records[2].perm, st.st_mode);
        QVERIFY(S_ISREG(a.records[2].perm));
        QCOMPARE(a.records[2].user, QFileInfo(dir + "/tool").owner());
        for (const Record &rec : qAsConst(a.records)) {
            // Links and end records are left out, and so is "in/test3", whose name in the archive
            // differs from its local path. For the others the two names are equal, so the owner
            // can be looked up on disk.
            if (rec.kind != 'F' || rec.name == QLatin1String("in/test3"))
                continue;
            const QFileInfo local(dir + QLatin1Char('/') + rec.name);
            QCOMPARE(rec.user, local.owner());
            QCOMPARE(rec.group, local.group());
        }

        QBuffer rbuf(&bytes);
        LineArchive r(&rbuf);
        QVERIFY(r.open(QIODevice::ReadOnly));
        QCOMPARE(r.directory()->file("in/test3")->data(), QByteArray("three"));
        QCOMPARE(r.directory()->file("tool")->permissions() & 0111, mode_t(0111));
        QCOMPARE(r.directory()->file("empty")->size(), qint64(0));
        const VypackEntry *link = r.directory()->entry("link");
        // The target is stored as written in the link, not as an absolute path.
        QCOMPARE(link->symLinkTarget(), QStringLiteral("test3"));
        QVERIFY(S_ISLNK(link->permissions()));
        QCOMPARE(r.directory()->entry("dangling")->symLinkTarget(), QStringLiteral("nowhere"));
    }

    void addLocalFileErrors_data()
    {
        QTest::addColumn<QString>("path");
        QTest::newRow("missing") << "missing";
        // The empty name stands for the folder itself.
        QTest::newRow("directory") << "";
        QTest::newRow("fifo") << "fifo";
    }

    void addLocalFileErrors()
    {
        QFETCH(QString, path);
        const QString dir = freshDir();
        const QString local = path.isEmpty() ? dir : dir + QLatin1Char('/') + path;
        // Opening a fifo for reading would block until somebody writes to it, so the type has to
        // be checked before the file is opened.
        if (path == QLatin1String("fifo"))
            QCOMPARE(::mkfifo(QFile::encodeName(local).constData(), 0644), 0);
        QBuffer buf;
        LineArchive a(&buf);
        QVERIFY(a.open(QIODevice::WriteOnly));
        QVERIFY(!a.addLocalFile(local, QStringLiteral("x")));
        QCOMPARE(a.errorString(), QStringLiteral("%1 doesn't exist or is not a regular file.").arg(local));
        // The refusal comes before the format is asked, so no header for "x" got into the archive.
        QVERIFY(a.records.isEmpty());
    }

    // The header announces the size read first; what follows must match it
    // even when the file changes meanwhile.
    void addLocalFileChangingSize_data()
    {
        QTest::addColumn<bool>("grow");
        QTest::newRow("grows") << true;
        QTest::newRow("shrinks") << false;
    }

    void addLocalFileChangingSize()
    {
        QFETCH(bool, grow);
        const QString dir = freshDir();
        const QString local = dir + "/changing";
        const QByteArray original(3000000, 'o'); // more than one copy buffer
        QVERIFY(VyTest::writeFile(local, original));
        const QString name = dir + "/out.line";
        QVERIFY(VyTest::writeFile(name, "old content"));

        LineArchive a(name);
        // Called once the size has been read and handed over, but before any data is copied. That
        // makes the change happen between the two at a fixed point instead of by chance.
        a.onPrepare = [&](const QString &member) {
            // The member "next" also passes through this hook and must not change the file again.
            if (member != QLatin1String("changing"))
                return;
            QFile f(local);
            if (grow) {
                QVERIFY(f.open(QIODevice::Append));
                // The file now has 3005000 bytes, of which the announced 3000000 are archived.
                f.write(QByteArray(5000, 'g'));
            } else {
                QVERIFY(f.resize(1000));
            }
        };
        QVERIFY(a.open(QIODevice::WriteOnly));
        if (grow)
            QTest::ignoreMessage(QtWarningMsg, QRegularExpression("grew while it was being added"));
        const bool added = a.addLocalFile(local, QStringLiteral("changing"));
        QCOMPARE(added, grow);
        if (grow) {
            // A further member shows that the data ended exactly where the header said. One byte
            // too many would spoil the next header.
            QVERIFY(a.writeFile(QStringLiteral("next"), "after"));
            QVERIFY(a.close());
            LineArchive r(name);
            QVERIFY(r.open(QIODevice::ReadOnly));
            const VypackFile *f = r.directory()->file(QStringLiteral("changing"));
            QVERIFY(f);
            QCOMPARE(f->size(), qint64(original.size()));
            QVERIFY(f->data() == original);
            QCOMPARE(r.directory()->file(QStringLiteral("next"))->data(), QByteArray("after"));
        } else {
            QCOMPARE(
                a.errorString(), QStringLiteral("File %1 shrank while it was being added to the archive").arg(local));
            // The header already promises 3000000 bytes and only 1000 exist, so the archive can't
            // be completed. The write is cancelled, and close() repeats the reason.
            QVERIFY(!a.device());
            QVERIFY(!a.close());
            QCOMPARE(
                a.errorString(), QStringLiteral("File %1 shrank while it was being added to the archive").arg(local));
            QCOMPARE(VyTest::readFile(name), QByteArray("old content"));
        }
    }

    void addLocalDirectory()
    {
        const QString dir = freshDir();
        QVERIFY(VyTest::writeFile(dir + "/.hidden", "h"));
        QVERIFY(VyTest::writeFile(dir + "/.hiddendir/inner", "i"));
        QVERIFY(QDir().mkpath(dir + "/empty"));
        QVERIFY(VyTest::writeFile(dir + "/sub/file", "f"));
        QVERIFY(VyTest::writeFile(dir + "/sub/bad", "b"));
        QVERIFY(QDir().mkpath(dir + "/sub/deeper/empty2"));
        // Mode 0700, which differs from the default of 0755, so the check below shows that the
        // folder's real mode is used.
        QVERIFY(QFile::setPermissions(dir + "/empty", QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner));
        QVERIFY(VyTest::writeFile(dir + "/test3", "3"));
        QVERIFY(QFile::link(QStringLiteral("test3"), dir + "/link"));
        QVERIFY(QFile::link(QStringLiteral("sub"), dir + "/dirlink"));
        QVERIFY(QFile::link(QStringLiteral("nowhere"), dir + "/dangling"));
        QCOMPARE(::mkfifo(QFile::encodeName(dir + "/fifo").constData(), 0644), 0);

        QBuffer buf;
        LineArchive a(&buf);
        // The full name inside the archive, since that is what the format gets to see.
        a.refuseName = QStringLiteral("top/sub/bad");
        QVERIFY(a.open(QIODevice::WriteOnly));
        // A refused member fails the archive: the import stops there and says so.
        QVERIFY(!a.addLocalDirectory(dir, QStringLiteral("top")));
        QCOMPARE(a.errorString(), QStringLiteral("refused top/sub/bad"));

        QStringList seen;
        for (const Record &r : qAsConst(a.records)) {
            // End records have no name and would only add noise.
            if (r.kind != 'E')
                seen << QString(QLatin1Char(r.kind)) + QLatin1Char(' ') + r.name;
            if (r.name == QLatin1String("top/empty"))
                QCOMPARE(r.perm, mode_t(040700));
            // A link to a folder is stored as a link with its own text. It is not entered, so
            // nothing appears below "top/dirlink".
            if (r.kind == 'L' && r.name == QLatin1String("top/dirlink"))
                QCOMPARE(r.target, QStringLiteral("sub"));
        }
        seen.sort();
        // Sorted, so the order of the import is not checked here. "top/sub/file", "top/sub/deeper"
        // and "top/test3" are missing because the import stopped at "top/sub/bad". The fifo is
        // missing too, and it caused no failure.
        const QStringList expected = {
            "D top/.hiddendir",
            "D top/empty",
            "D top/sub",
            "F top/.hidden",
            "F top/.hiddendir/inner",
            "F top/sub/bad",
            "L top/dangling",
            "L top/dirlink",
            "L top/link",
        };
        QCOMPARE(seen, expected);

        // Without an archive name the members sit at the top level.
        QBuffer buf2;
        LineArchive b(&buf2);
        QVERIFY(b.open(QIODevice::WriteOnly));
        QVERIFY(b.addLocalDirectory(dir + "/sub", QString()));
        QStringList top;
        for (const Record &r : qAsConst(b.records))
            if (r.kind != 'E')
                top << r.name;
        top.sort();
        // The names carry no leading slash and no folder name from outside, and empty folders are
        // included.
        QCOMPARE(top, (QStringList { "bad", "deeper", "deeper/empty2", "file" }));

        QVERIFY(!b.addLocalDirectory(dir + "/nothing", QString()));
        QCOMPARE(b.errorString(), QStringLiteral("Directory %1 does not exist").arg(dir + "/nothing"));
    }

    // ------------------------------------------------------------ extraction

    void extractTree()
    {
        const QByteArray medium(100, 'm');
        QByteArray huge;
        // The pattern repeats every 253 bytes, an odd length that doesn't fit into blocks of 4096
        // or similar, so a lost, doubled or swapped block changes the content.
        for (int i = 0; i < 20000; ++i)
            huge.append(char(i % 253));
        QBuffer buf;
        buf.setData(build([&](LineArchive &w) {
            QVERIFY(w.writeFile(QStringLiteral("dir/subdir/mediumfile2"), medium));
            QVERIFY(w.writeFile(QStringLiteral("hugefile"), huge));
            QVERIFY(w.writeDir(QStringLiteral("aaaemptydir")));
            QVERIFY(w.writeFile(QStringLiteral("z/test3"), "three"));
            QVERIFY(w.writeSymLink(QStringLiteral("z/test3_symlink"), QStringLiteral("test3")));
            QVERIFY(w.writeFile(QStringLiteral("bin/tool"), "#!", 0100755));
            QVERIFY(w.writeFile(QStringLiteral("bin/plain"), "p", 0100644));
        }));
        LineArchive a(&buf);
        QVERIFY(a.open(QIODevice::ReadOnly));
        // A destination that doesn't exist and contains "." and "..". It resolves to "out", and
        // the listing below shows that no folder "deeper" is created on the way.
        const QString dest = freshDir() + QStringLiteral("/out/./deeper/..");
        QVERIFY(a.directory()->copyTo(dest));
        const QString root = QDir(dest).absolutePath();

        QCOMPARE(listRecursively(root),
            (QStringList { "aaaemptydir", "bin", "bin/plain", "bin/tool", "dir", "dir/subdir", "dir/subdir/mediumfile2",
                "hugefile", "z", "z/test3", "z/test3_symlink" }));
        QVERIFY(VyTest::readFile(root + "/dir/subdir/mediumfile2") == medium);
        QVERIFY(VyTest::readFile(root + "/hugefile") == huge);
        QVERIFY(QFileInfo(root + "/aaaemptydir").isDir());
        QVERIFY(QFileInfo(root + "/z/test3_symlink").isSymLink());
        QCOMPARE(readLinkText(root + "/z/test3_symlink"), QStringLiteral("test3"));
        // Reading through the link works, so its relative target fits the place where it was made.
        QCOMPARE(VyTest::readFile(root + "/z/test3_symlink"), QByteArray("three"));

        const QFile::Permissions exec = QFile::ExeOwner | QFile::ExeGroup | QFile::ExeOther;
        // The execute bits come from the member's mode: 0100755 sets them and 0100644 leaves all
        // three clear.
        QCOMPARE(QFile::permissions(root + "/bin/tool") & exec, exec);
        QCOMPARE(QFile::permissions(root + "/bin/plain") & exec, QFile::Permissions());
    }

    void extractNonRecursiveAndOverwrite()
    {
        QBuffer buf;
        buf.setData(build([](LineArchive &w) {
            QVERIFY(w.writeFile(QStringLiteral("top"), "new"));
            QVERIFY(w.writeSymLink(QStringLiteral("ln"), QStringLiteral("top")));
            QVERIFY(w.writeFile(QStringLiteral("sub/inner"), "i"));
        }));
        LineArchive a(&buf);
        QVERIFY(a.open(QIODevice::ReadOnly));
        const QString dest = freshDir();
        // Longer than the new content, so that old bytes left behind at the end would be noticed.
        QVERIFY(VyTest::writeFile(dest + "/top", "a much longer old content"));
        QVERIFY(a.directory()->copyTo(dest, false));
        // Without recursion the files and links of the directory itself are extracted, but its
        // subdirectory isn't even created.
        QCOMPARE(listRecursively(dest), (QStringList { "ln", "top" }));
        QCOMPARE(VyTest::readFile(dest + "/top"), QByteArray("new"));
        QCOMPARE(readLinkText(dest + "/ln"), QStringLiteral("top"));
    }

    void extractStaysInsideRoot()
    {
        QBuffer buf;
        buf.setData(build([](LineArchive &w) {
            QVERIFY(w.writeFile(QStringLiteral("../foo"), "foo"));
            QVERIFY(w.writeFile(QStringLiteral("../../up/deep"), "deep"));
            QVERIFY(w.writeFile(QStringLiteral("ok"), "ok"));
        }));
        LineArchive a(&buf);
        QVERIFY(a.open(QIODevice::ReadOnly));
        // Names that are not single components, as a careless format might make them.
        VypackDirectory *root = a.rootDir();
        // Added to the tree directly, because the parser would split such a name at its slashes.
        auto *evil = new VypackFile(&a, "../evil", 0100644, QDateTime(), {}, {}, {}, 0, 2);
        root->addEntry(evil);
        root->addEntry(new VypackFile(&a, ".", 0100644, QDateTime(), {}, {}, {}, 0, 2));
        root->addEntry(new VypackFile(&a, "sub/../../evil2", 0100644, QDateTime(), {}, {}, QStringLiteral("/"), 0, 0));

        const QString parent = freshDir();
        const QString dest = parent + QStringLiteral("/root");
        // Two of these warnings are expected, one for each of the two directories named "..".
        QTest::ignoreMessage(QtWarningMsg,
            QRegularExpression("Attempted export into folder .* which is outside of the extraction "
                               "root folder .*Changing export of contained files"));
        QTest::ignoreMessage(QtWarningMsg,
            QRegularExpression("Attempted export into folder .* which is outside of the extraction "
                               "root folder .*Changing export of contained files"));
        QTest::ignoreMessage(QtWarningMsg, QRegularExpression("Skipping file with unusable name"));
        QTest::ignoreMessage(QtWarningMsg, QRegularExpression("Skipping file with unusable name"));
        QTest::ignoreMessage(QtWarningMsg, QRegularExpression("Skipping link with unusable name"));
        // Members with unusable names are left out with a warning and do not make the extraction
        // of the directory fail.
        QVERIFY(a.directory()->copyTo(dest));
        // Lists the folder above the destination, so a file that ended up beside the root would
        // appear. The contents of the ".." directories went into the root instead.
        QCOMPARE(listRecursively(parent), (QStringList { "root", "root/foo", "root/ok", "root/up", "root/up/deep" }));
        QTest::ignoreMessage(QtWarningMsg, QRegularExpression("Refusing to extract a file named"));
        // Extracting a single file has no other members to go on with, so here the unusable name
        // is a failure and not a skip.
        QVERIFY(!evil->copyTo(dest));
        QCOMPARE(VyTest::readFile(dest + "/foo"), QByteArray("foo"));
        QCOMPARE(VyTest::readFile(dest + "/up/deep"), QByteArray("deep"));
    }

    void extractNeverWritesThroughLinks()
    {
        const QString outside = freshDir();
        QVERIFY(VyTest::writeFile(outside + "/victim", "precious"));

        // One extraction: links "x" and "f" to the outside, and a directory and
        // a file that the ".." directory brings to the same places. Links come
        // last, so nothing is written through them; they are not made either,
        // and the extraction says so.
        QBuffer buf;
        buf.setData(build([&](LineArchive &w) {
            QVERIFY(w.writeSymLink(QStringLiteral("x"), outside));
            QVERIFY(w.writeSymLink(QStringLiteral("f"), outside + "/victim"));
            QVERIFY(w.writeFile(QStringLiteral("../x/victim"), "overwritten"));
            QVERIFY(w.writeFile(QStringLiteral("../f"), "overwritten"));
        }));
        LineArchive a(&buf);
        QVERIFY(a.open(QIODevice::ReadOnly));
        const QString dest = freshDir();
        QTest::ignoreMessage(QtWarningMsg, QRegularExpression("Attempted export into folder"));
        QTest::ignoreMessage(QtWarningMsg, QRegularExpression("Could not create the symbolic link .*/f"));
        QTest::ignoreMessage(QtWarningMsg, QRegularExpression("Could not create the symbolic link .*/x"));
        QVERIFY(!a.directory()->copyTo(dest));
        QVERIFY(!QFileInfo(dest + "/x").isSymLink());
        // The file of that name was written by this same extraction and stays. A file that was
        // there before the extraction gives way to a link, as extractLinkOverExistingName() shows.
        QVERIFY(!QFileInfo(dest + "/f").isSymLink());
        // "x" has become a real folder inside the destination, made for the file of the ".."
        // directory.
        QCOMPARE(VyTest::readFile(dest + "/x/victim"), QByteArray("overwritten"));
        QCOMPARE(VyTest::readFile(dest + "/f"), QByteArray("overwritten"));
        QCOMPARE(VyTest::readFile(outside + "/victim"), QByteArray("precious"));

        // Two extractions: a link left by the first is replaced, not followed.
        QBuffer buf1, buf2;
        buf1.setData(build([&](LineArchive &w) { QVERIFY(w.writeSymLink(QStringLiteral("f"), outside + "/victim")); }));
        buf2.setData(build([](LineArchive &w) { QVERIFY(w.writeFile(QStringLiteral("f"), "second")); }));
        const QString dest2 = freshDir();
        LineArchive first(&buf1), second(&buf2);
        QVERIFY(first.open(QIODevice::ReadOnly));
        QVERIFY(second.open(QIODevice::ReadOnly));
        QVERIFY(first.directory()->copyTo(dest2));
        QVERIFY(QFileInfo(dest2 + "/f").isSymLink());
        QVERIFY(second.directory()->copyTo(dest2));
        QVERIFY(!QFileInfo(dest2 + "/f").isSymLink());
        QCOMPARE(VyTest::readFile(dest2 + "/f"), QByteArray("second"));
        QCOMPARE(VyTest::readFile(outside + "/victim"), QByteArray("precious"));
    }

    // Hostile trees and planted links: nothing is written outside the root,
    // checked by looking outside it.
    void extractHostile_data()
    {
        QTest::addColumn<QByteArray>("archive");
        QTest::addColumn<QByteArray>("second"); // extracted into the same folder afterwards
        QTest::addColumn<QString>("plant"); // made in the destination first: "hard f", "dirlink d"
        QTest::addColumn<bool>("result");
        QTest::addColumn<QStringList>("inside");
        // $OUT stands for the folder outside the root
        QTest::newRow("hard link to an absolute path")
            << QByteArray("H 100644 0 h\t$OUT/victim\n") << QByteArray() << QString() << false << QStringList();
        QTest::newRow("hard link up and out") << QByteArray("F 100644 1 a\nxH 100644 0 sub/h\t../../victim\n")
                                              << QByteArray() << QString() << false << QStringList { "a", "sub" };
        QTest::newRow("hard link to a missing member")
            << QByteArray("H 100644 0 h\tnope\n") << QByteArray() << QString() << false << QStringList();
        QTest::newRow("hard link to a directory") << QByteArray("D 40755 0 dir\nH 100644 0 h\tdir\n") << QByteArray()
                                                  << QString() << false << QStringList { "dir" };
        // The parser drops a member beneath a link, so only the link remains in the tree and the
        // extraction succeeds.
        QTest::newRow("link, then a file beneath it") << QByteArray("L 120777 0 ln\t$OUT\nF 100644 4 ln/victim\nevil")
                                                      << QByteArray() << QString() << true << QStringList { "ln" };
        // Within the second archive "ln" is an ordinary directory. On disk it is the link that the
        // first one left, and following it would lead out of the root, so this extraction fails.
        QTest::newRow("link, then a file beneath it in a second archive")
            << QByteArray("L 120777 0 ln\t$OUT\n") << QByteArray("F 100644 4 ln/victim\nevil") << QString() << false
            << QStringList { "ln" };
        // Here the link has the file's own name. It is replaced by a new file and its target is
        // left alone.
        QTest::newRow("link, then a file through it in a second archive")
            << QByteArray("L 120777 0 f\t$OUT/victim\n") << QByteArray("F 100644 4 f\nevil") << QString() << true
            << QStringList { "f" };
        // Two names for the same file on disk. Writing into the existing file would change the
        // victim too, so the name has to be given to a new file.
        QTest::newRow("planted hard link")
            << QByteArray("F 100644 4 f\nevil") << QByteArray() << QString("hard f") << true << QStringList { "f" };
        QTest::newRow("planted directory link") << QByteArray("F 100644 4 d/victim\nevil") << QByteArray()
                                                << QString("dirlink d") << false << QStringList { "d" };
        QTest::newRow("planted directory link, deeper") << QByteArray("F 100644 4 d/sub/new\nevil") << QByteArray()
                                                        << QString("dirlink d") << false << QStringList { "d" };
    }

    void extractHostile()
    {
        QFETCH(QByteArray, archive);
        QFETCH(QByteArray, second);
        QFETCH(QString, plant);
        QFETCH(bool, result);
        QFETCH(QStringList, inside);

        // Holds the destination and the outside folder side by side, so one listing of it shows a
        // stray file in either place.
        const QString base = freshDir();
        const QString outside = base + QStringLiteral("/outside");
        const QString dest = base + QStringLiteral("/dest");
        QVERIFY(VyTest::writeFile(outside + "/victim", "precious"));
        QVERIFY(QDir().mkpath(dest));
        if (plant == QLatin1String("hard f"))
            QCOMPARE(
                ::link(QFile::encodeName(outside + "/victim").constData(), QFile::encodeName(dest + "/f").constData()),
                0);
        if (plant == QLatin1String("dirlink d"))
            QVERIFY(QFile::link(outside, dest + "/d"));

        bool ok = true;
        // The second archive goes into the same destination. "ok" ends up with the result of the
        // last one extracted.
        for (QByteArray bytes : { archive, second }) {
            if (bytes.isEmpty())
                continue;
            // The placeholder occurs in link targets only, and links have no data, so no size in a
            // header is made wrong by the longer text.
            bytes.replace("$OUT", QFile::encodeName(outside));
            QBuffer buf;
            buf.setData(bytes);
            LineArchive a(&buf);
            QVERIFY(a.open(QIODevice::ReadOnly));
            // Which warnings come depends on the row; the outcome is checked on disk.
            const_cast<QLoggingCategory &>(VypackLog()).setEnabled(QtWarningMsg, false);
            ok = a.directory()->copyTo(dest);
            // Switched on again at once, because later tests expect warnings and would fail
            // without them.
            const_cast<QLoggingCategory &>(VypackLog()).setEnabled(QtWarningMsg, true);
        }
        QCOMPARE(ok, result);
        QCOMPARE(listRecursively(outside), QStringList { "victim" });
        QCOMPARE(VyTest::readFile(outside + "/victim"), QByteArray("precious"));
        // The complete expected content of the base folder. Anything missing or extra, inside or
        // outside the destination, fails the comparison.
        QStringList expected { "dest", "outside", "outside/victim" };
        for (const QString &s : inside)
            expected << "dest/" + s;
        expected.sort();
        QCOMPARE(listRecursively(base), expected);
        // What was written inside is the archive's content, not the old bytes.
        if (inside.contains(QStringLiteral("f")) && !QFileInfo(dest + "/f").isSymLink())
            QCOMPARE(VyTest::readFile(dest + "/f"), QByteArray("evil"));
    }

    void extractHardLinks()
    {
        QBuffer buf;
        // Hard links in three forms: a plain path, a path with "./" that names another hard link,
        // and one with a leading slash. All of them are looked up within the archive, not on the
        // disk.
        buf.setData("F 100755 4 dir/data\nbodyH 100644 0 other/h\tdir/data\nH 100644 0 other/h2\t./other/h\n"
                    "H 100644 0 top\t/dir/data\n");
        LineArchive a(&buf);
        QVERIFY(a.open(QIODevice::ReadOnly));
        // The listing is that of a file of size 0 naming its target.
        const VypackFile *h = a.directory()->file(QStringLiteral("other/h"));
        QVERIFY(h);
        QCOMPARE(h->size(), qint64(0));
        QCOMPARE(h->symLinkTarget(), QStringLiteral("dir/data"));

        const QString dest = freshDir();
        QVERIFY(a.directory()->copyTo(dest));
        struct stat data, link1, link2, link3;
        QCOMPARE(::lstat(QFile::encodeName(dest + "/dir/data").constData(), &data), 0);
        QCOMPARE(::lstat(QFile::encodeName(dest + "/other/h").constData(), &link1), 0);
        QCOMPARE(::lstat(QFile::encodeName(dest + "/other/h2").constData(), &link2), 0);
        QCOMPARE(::lstat(QFile::encodeName(dest + "/top").constData(), &link3), 0);
        for (const struct stat *st : { &link1, &link2, &link3 }) {
            QVERIFY(S_ISREG(st->st_mode));
            // The same inode number means the same file, not a copy with equal content.
            QCOMPARE(st->st_ino, data.st_ino);
        }
        // The file itself and its three links.
        QCOMPARE(data.st_nlink, nlink_t(4));
        QCOMPARE(VyTest::readFile(dest + "/other/h2"), QByteArray("body"));

        // Extracting again over the same folder replaces the names, it does not pile up links.
        QVERIFY(a.directory()->copyTo(dest));
        // Still 4 after the second run. Old names that were left in place or linked twice would
        // show in this count.
        QCOMPARE(::lstat(QFile::encodeName(dest + "/dir/data").constData(), &data), 0);
        QCOMPARE(data.st_nlink, nlink_t(4));
    }

    void extractIntoSiblingNamedLikeRoot()
    {
        // "../dest-evil" resolves to a sibling whose name starts with the
        // root's: a prefix test on the text alone would let it through.
        QBuffer buf;
        buf.setData(build([](LineArchive &w) {
            // The files in the two lines below share this directory, so a single warning is
            // expected for all three members.
            QVERIFY(w.writeDir(QStringLiteral("../dest-evil")));
            QVERIFY(w.writeFile(QStringLiteral("../dest-evil/x"), "x"));
            QVERIFY(w.writeFile(QStringLiteral("../dest-evil/sub/y"), "y"));
        }));
        LineArchive a(&buf);
        QVERIFY(a.open(QIODevice::ReadOnly));
        const QString base = freshDir();
        QTest::ignoreMessage(QtWarningMsg, QRegularExpression("Attempted export into folder"));
        QVERIFY(a.directory()->copyTo(base + QStringLiteral("/dest")));
        // The ".." directory's contents land in the root; nothing beside it.
        QCOMPARE(listRecursively(base),
            (QStringList {
                "dest", "dest/dest-evil", "dest/dest-evil/sub", "dest/dest-evil/sub/y", "dest/dest-evil/x" }));
    }

    // A planted link to a sibling whose name starts with the root's name:
    // a test of the text prefix alone would take it for a folder inside.
    void extractThroughLinkToSiblingNamedLikeRoot()
    {
        const QString base = freshDir();
        const QString dest = base + QStringLiteral("/dest");
        const QString evil = base + QStringLiteral("/dest-evil");
        QVERIFY(QDir().mkpath(dest));
        QVERIFY(QDir().mkpath(evil));
        QVERIFY(QFile::link(evil, dest + "/d"));
        QBuffer buf;
        buf.setData("F 100644 4 d/victim\nevil");
        LineArchive a(&buf);
        QVERIFY(a.open(QIODevice::ReadOnly));
        QTest::ignoreMessage(QtWarningMsg, QRegularExpression("leads outside of the extraction root folder"));
        QVERIFY(!a.directory()->copyTo(dest));
        // The error code lets a caller tell this refusal from an ordinary write failure.
        QCOMPARE(a.error(), VypackError::OutsideRoot);
        QCOMPARE(listRecursively(evil), QStringList());
    }

    // A hard link that names itself, or a ring of them, ends in a refusal
    // (in a child process, so that a loop fails the test instead of hanging it).
    void extractHardLinkLoops_data()
    {
        QTest::addColumn<QByteArray>("archive");
        QTest::newRow("itself") << QByteArray("F 100644 1 a\nxH 100644 0 h\th\n");
        QTest::newRow("two in a ring") << QByteArray("H 100644 0 h1\th2\nH 100644 0 h2\th1\n");
        QTest::newRow("three in a ring, through ./") << QByteArray("H 100644 0 d/h1\t./d/h2\nH 100644 0 d/h2\td/h3\n"
                                                                   "H 100644 0 d/h3\t/d/h1\n");
    }

    void extractHardLinkLoops()
    {
        QFETCH(QByteArray, archive);
        const QString dest = freshDir();
        // The child gets a copy of the archive data and the path and reports back through its exit
        // code. The files it leaves in the destination are checked by the parent.
        const pid_t child = fork();
        QVERIFY(child >= 0);
        if (child == 0) {
            QBuffer buf;
            buf.setData(archive);
            LineArchive a(&buf);
            const_cast<QLoggingCategory &>(VypackLog()).setEnabled(QtWarningMsg, false);
            const bool ok = a.open(QIODevice::ReadOnly) && a.directory()->copyTo(dest);
            // _exit() skips destructors and exit handlers. Otherwise the child might remove the
            // temporary folder the parent still uses, or report test results of its own. Code 3
            // means that the archive was refused.
            _exit(ok ? 0 : 3);
        }
        int status = 0;
        pid_t done = 0;
        // Polls up to 200 times with 50 ms in between, about ten seconds, and stops as soon as the
        // child has ended.
        for (int i = 0; i < 200 && done == 0; ++i) {
            done = waitpid(child, &status, WNOHANG);
            if (done == 0)
                QThread::msleep(50);
        }
        if (done == 0) {
            // The child is killed and then waited for, so that it doesn't stay behind as a zombie.
            kill(child, SIGKILL);
            waitpid(child, &status, 0);
            QFAIL("the extraction did not end");
        }
        // False when a signal ended the child, for example after a stack overflow from endless
        // recursion. That is a failure too, not a refusal.
        QVERIFY(WIFEXITED(status));
        QCOMPARE(WEXITSTATUS(status), 3);
        // No link of the ring may have been made. In these archives the links are the names with
        // an "h"; directories are let through, and so is the ordinary file "a".
        for (const QString &f : listRecursively(dest))
            QVERIFY2(!f.contains(QLatin1Char('h')) || QFileInfo(dest + "/" + f).isDir(), qPrintable(f));
    }

    // A link member whose name is taken in the destination replaces a file
    // or link there, as a file member does; a directory stays, and the
    // extraction fails saying why.
    void extractLinkOverExistingName_data()
    {
        QTest::addColumn<QString>("existing");
        QTest::addColumn<bool>("replaced");
        QTest::newRow("file") << "file" << true;
        QTest::newRow("link") << "link" << true;
        QTest::newRow("dangling link") << "dangling" << true;
        // An empty directory could be removed easily, yet it is kept just like a full one.
        QTest::newRow("empty directory") << "dir" << false;
        QTest::newRow("directory") << "full dir" << false;
    }

    void extractLinkOverExistingName()
    {
        QFETCH(QString, existing);
        QFETCH(bool, replaced);
        const QString dest = freshDir();
        const QString l = dest + QStringLiteral("/l");
        if (existing == QLatin1String("file"))
            QVERIFY(VyTest::writeFile(l, "old"));
        else if (existing == QLatin1String("link"))
            QVERIFY(VyTest::writeFile(dest + "/other", "other") && QFile::link(QStringLiteral("other"), l));
        else if (existing == QLatin1String("dangling"))
            QVERIFY(QFile::link(QStringLiteral("nowhere"), l));
        else if (existing == QLatin1String("dir"))
            QVERIFY(QDir().mkpath(l));
        else
            QVERIFY(VyTest::writeFile(l + "/inside", "kept"));

        QBuffer buf;
        // The link comes second of three members, so "z" shows whether the extraction carried on
        // regardless of it.
        buf.setData("F 100644 4 target\ndataL 120777 0 l\ttarget\nF 100644 5 z\nafter");
        LineArchive a(&buf);
        QVERIFY(a.open(QIODevice::ReadOnly));
        if (!replaced)
            QTest::ignoreMessage(QtWarningMsg, QRegularExpression("Could not create the symbolic link .*/l"));
        QCOMPARE(a.directory()->copyTo(dest), replaced);
        // Checked for every row: a link that can't be made turns the result to false, but the
        // ordinary files are still written.
        QCOMPARE(VyTest::readFile(dest + "/z"), QByteArray("after"));
        if (replaced) {
            // QFileInfo gives the target as an absolute path, although the link holds the relative
            // text "target".
            QCOMPARE(QFileInfo(l).symLinkTarget(), dest + QStringLiteral("/target"));
            QCOMPARE(VyTest::readFile(l), QByteArray("data"));
        } else {
            QVERIFY(QFileInfo(l).isDir() && !QFileInfo(l).isSymLink());
            QCOMPARE(a.error(), VypackError::IsDirectory);
            // The message names the path in the way, so the user knows what to move.
            QVERIFY2(a.errorString().contains(l), qPrintable(a.errorString()));
        }
    }

    void extractSamePositionIntoOwnDirectories()
    {
        QBuffer buf;
        buf.setData("abcdefgh");
        LineArchive a(&buf);
        a.parse = false;
        QVERIFY(a.open(QIODevice::ReadOnly));
        const QStringList dirs = { "a", "b", "c/d" };
        // All three entries start at position 0 and have the same name; the sizes are 2, 3 and 4.
        // Each must go to its own folder with its own length, even though position and name don't
        // tell them apart.
        for (int i = 0; i < dirs.size(); ++i)
            a.findOrCreate(dirs[i])->addEntry(new VypackFile(&a, "f", 0100644, QDateTime(), {}, {}, {}, 0, i + 2));
        const QString dest = freshDir();
        QVERIFY(a.directory()->copyTo(dest));
        QCOMPARE(VyTest::readFile(dest + "/a/f"), QByteArray("ab"));
        QCOMPARE(VyTest::readFile(dest + "/b/f"), QByteArray("abc"));
        QCOMPARE(VyTest::readFile(dest + "/c/d/f"), QByteArray("abcd"));
    }

    // A device that delivers less than the entry's size must not give a
    // complete-looking file.
    void extractIncompleteFile_data()
    {
        QTest::addColumn<int>("kind");
        QTest::newRow("truncated archive") << 0;
        QTest::newRow("read error") << 1;
        QTest::newRow("no device") << 2;
    }

    void extractIncompleteFile()
    {
        QFETCH(int, kind);
        QBuffer buf;
        buf.setData(QByteArray(3000, 'd'));
        LineArchive a(&buf);
        a.parse = false;
        QVERIFY(a.open(QIODevice::ReadOnly));
        VypackFile *bad = nullptr;
        switch (kind) {
        case 0:
            // From position 1000 of 3000 bytes there are 2000 left, while the entry claims 5000.
            bad = new VypackFile(&a, "bad", 0100644, QDateTime(), {}, {}, {}, 1000, 5000);
            break;
        case 1:
            // The device opens normally and then fails on the first read.
            bad = new DeviceFile(&a, "bad", 10, [] {
                auto *d = new FailingDevice(0);
                d->open(QIODevice::ReadOnly);
                return d;
            });
            break;
        case 2:
            // createDevice() gives null, so there is no data and also no message about what was
            // delivered.
            bad = new DeviceFile(&a, "bad", 10, [] { return nullptr; });
            break;
        }
        a.rootDir()->addEntry(bad);
        // Written after the bad one (higher position), so never reached.
        a.rootDir()->addEntry(new VypackFile(&a, "later", 0100644, QDateTime(), {}, {}, {}, 2000, 10));
        // Links are made after the files, so this one must not appear once a file has failed.
        a.rootDir()->addEntry(new VypackFile(&a, "ln", 0120777, QDateTime(), {}, {}, QStringLiteral("later"), 0, 0));

        const QString dest = freshDir();
        QVERIFY(VyTest::writeFile(dest + "/bad", "previous"));
        if (kind != 2)
            QTest::ignoreMessage(QtWarningMsg, QRegularExpression("the archive delivered"));
        QVERIFY(!bad->copyTo(dest));
        // Neither a partial file nor the previous one is left under this name. Nobody can take
        // either for the archive's content.
        QVERIFY(!QFile::exists(dest + "/bad"));

        if (kind != 2)
            QTest::ignoreMessage(QtWarningMsg, QRegularExpression("the archive delivered"));
        QVERIFY(!a.directory()->copyTo(dest));
        // The failure stops the extraction of the whole directory: the later file and the link are
        // both missing.
        QCOMPARE(listRecursively(dest), QStringList());
    }

    void extractWriteFailure()
    {
        QBuffer buf;
        buf.setData(QByteArray(300000, 'w'));
        LineArchive a(&buf);
        a.parse = false;
        QVERIFY(a.open(QIODevice::ReadOnly));
        // Built on the stack and not added to the tree, so the test owns it. The archive is needed
        // for its device and for the error.
        const VypackFile f(&a, "big", 0100644, QDateTime(), {}, {}, {}, 0, 300000);
        const QString dest = freshDir();

        // A file size limit makes the writes fail like a full disk would.
        struct rlimit old;
        QCOMPARE(getrlimit(RLIMIT_FSIZE, &old), 0);
        struct rlimit small = old;
        // Only the soft limit is lowered. The hard one stays as it is, so that the old value can
        // be set again without special rights.
        small.rlim_cur = 65536;
        // By default this signal ends the process when the limit is exceeded. When it is ignored,
        // the write fails with EFBIG and the code under test gets to handle it.
        const sighandler_t oldHandler = signal(SIGXFSZ, SIG_IGN);
        QCOMPARE(setrlimit(RLIMIT_FSIZE, &small), 0);
        QTest::ignoreMessage(QtWarningMsg, QRegularExpression("Writing .*big.* failed"));
        // The result is kept and checked later. A failing QVERIFY here would leave the function
        // with the size limit still in force for the tests after it.
        const bool ok = f.copyTo(dest);
        setrlimit(RLIMIT_FSIZE, &old);
        signal(SIGXFSZ, oldHandler);
        QVERIFY(!ok);
        // The first 65536 bytes could be written, but the incomplete file must not remain.
        QVERIFY(!QFile::exists(dest + "/big"));
        // The reason is the system's, not whatever errno said later.
        QCOMPARE(a.error(), VypackError::WriteFailed);
        // The message has to carry the text for EFBIG. Cleaning up after the failure makes further
        // system calls, so the reason must have been saved before them.
        QCOMPARE(a.errorString(), QStringLiteral("Could not write %1/big: %2").arg(dest, qt_error_string(EFBIG)));
    }
};

// Creates a core application without a GUI, so no display is needed. The include below it is
// required because the class with Q_OBJECT is defined in a source file and not in a header.
QTEST_GUILESS_MAIN(TestVypack)
#include "tst_vypack.moc"
