// The core's interface as applications use it: the reasons of failures,
// entry information, progress and cancel while writing, and remove and
// rename as the core hands them to a format.
#include "vyar.h"
#include "vypack.h"
#include "vytar.h"
#include "vytestutil.h"
#include "vyzip.h"

#include <QBuffer>
#include <QTemporaryDir>
#include <QtTest>

#include <sys/stat.h>
#include <unistd.h>

namespace {

// A format for the contract alone: it lists what it is told to, refuses what
// it is told to with a message only (no reason), and serves remove and
// rename when asked to.
class TestArchive : public Vypack
{
public:
    explicit TestArchive(QIODevice *dev)
        : Vypack(dev)
    {
    }
    explicit TestArchive(const QString &fileName)
        : Vypack(fileName)
    {
    }
    // The archive has to be closed here and not left to the base destructor: by then the
    // TestArchive part is gone and virtual calls no longer reach closeArchive() below.
    ~TestArchive() override
    {
        if (isOpen())
            close();
    }

    // Read once, in openArchive(), so it must be filled before open(); later changes do not reach
    // the tree.
    QStringList members; // "path" or "path/" for a directory
    bool refuseOpen = false;
    // Looked up at each write call, so a test can switch it while the archive is open.
    bool refuseWrites = false;
    // While false, remove and rename requests fall through to the base class, which makes the core
    // answer UnsupportedMethod.
    bool servesChanges = false;
    // The request still counts as handled, but with ok false. This is a failure of the format, not
    // a missing feature.
    bool changeFails = false;
    // The requests that reached the format, in order. Each is noted before its outcome is set, so
    // failed ones are listed too, and an empty list proves the core refused by itself.
    QStringList changes;

protected:
    // Builds the entry tree from members. The open mode is ignored, so the listing is the same for
    // reading, writing and both.
    bool openArchive(QIODevice::OpenMode) override
    {
        // Only the text is set, no VypackError, which leaves the choice of reason to the core.
        if (refuseOpen) {
            setErrorString(QStringLiteral("no such format here"));
            return false;
        }
        for (const QString &m : members) {
            const bool dir = m.endsWith(QLatin1Char('/'));
            // The trailing slash has to go before the last slash is searched for; otherwise "d/"
            // would split into the parent "d" and an empty name.
            const QString path = dir ? m.chopped(1) : m;
            const int slash = path.lastIndexOf(QLatin1Char('/'));
            // For "dir/deeper/x" the last slash is at 10, so the parent is "dir/deeper", made on
            // demand, and the name is "x". Without a slash the index is -1: the parent is the root
            // and mid(0) below keeps the whole path as the name.
            VypackDirectory *parent = slash < 0 ? rootDir() : findOrCreate(path.left(slash));
            const QString name = path.mid(slash + 1);
            // The modes are octal and include the file type bits: 040000 for a directory and
            // 0100000 for a regular file, in front of the permissions.
            if (dir)
                parent->addEntry(new VypackDirectory(this, name, 040755, QDateTime(), {}, {}, {}));
            else
                parent->addEntry(new VypackFile(this, name, 0100644, QDateTime(), {}, {}, {}, 0, 0));
        }
        return true;
    }
    bool closeArchive() override { return true; }
    // The write functions drop their arguments and store nothing. Their result depends on
    // refuseWrites alone, so a test sees just what the core makes of a yes or a no.
    bool doWriteDir(const QString &, const QString &, const QString &, mode_t, const QDateTime &, const QDateTime &,
        const QDateTime &) override
    {
        return refused();
    }
    bool doWriteSymLink(const QString &, const QString &, const QString &, const QString &, mode_t, const QDateTime &,
        const QDateTime &, const QDateTime &) override
    {
        return refused();
    }
    bool doPrepareWriting(const QString &, const QString &, const QString &, qint64, mode_t, const QDateTime &,
        const QDateTime &, const QDateTime &) override
    {
        return refused();
    }
    bool doFinishWriting(qint64) override { return refused(); }
    // The id tells which request structure data points to, so each cast is valid only after its id
    // has matched. Whatever is not served here must go on to the base class.
    void virtual_hook(int id, void *data) override
    {
        if (servesChanges && id == RemoveHook) {
            auto *r = static_cast<RemoveRequest *>(data);
            // The path is logged as the core passes it, which lets removeAndRename() check how the
            // core cleans up what the caller wrote.
            changes << QStringLiteral("remove ") + r->path;
            // handled says that the format knows the request, ok says how it went. Both are needed
            // to tell a failed change from an unsupported one.
            r->handled = true;
            r->ok = !changeFails;
            if (changeFails)
                setErrorString(QStringLiteral("cannot"));
            return;
        }
        if (servesChanges && id == RenameHook) {
            auto *r = static_cast<RenameRequest *>(data);
            changes << QStringLiteral("rename ") + r->from + QStringLiteral(" ") + r->to;
            r->handled = true;
            r->ok = !changeFails;
            return;
        }
        Vypack::virtual_hook(id, data);
    }

private:
    // Despite the name, true means the write is accepted: the value is handed straight back as the
    // result of the write functions. With refuseWrites set it leaves a message and returns false.
    bool refused()
    {
        if (!refuseWrites)
            return true;
        setErrorString(QStringLiteral("refused"));
        return false;
    }
};

// Keeps the order of the entries, so comparing the result checks the order as well as the paths.
QStringList pathsOf(const QVector<VypackPathEntry> &entries)
{
    QStringList out;
    for (const VypackPathEntry &e : entries)
        out << e.path;
    return out;
}

} // namespace

class TestVypackApi : public QObject
{
    Q_OBJECT

private slots:
    // Qt Test runs none of the test functions when this one fails, so they can all rely on the
    // directory.
    void initTestCase() { QVERIFY(m_tmp.isValid()); }
    void openReasons();
    void formatFailuresGetAReason();
    void truncatedMemberData();
    void entryKinds();
    void entryTimes();
    void archiveOrder();
    void arOwnerIds();
    void writingProgress();
    void cancelWriting_data();
    void cancelWriting();
    void removeAndRename();
    void removeAndRenameRefusals_data();
    void removeAndRenameRefusals();
    void formatsWithoutChanges();
    void versionMacros();

private:
    // All tests share one directory and files stay there until the end, so a new test needs names
    // that do not clash with those of the others.
    QString path(const QString &name) const { return m_tmp.filePath(name); }
    QTemporaryDir m_tmp;
};

void TestVypackApi::openReasons()
{
    // A directory or an unreadable file says so, whatever the format.
    const QString dir = path(QStringLiteral("a-folder.tar.gz"));
    // The folder carries an archive's name, so its name alone gives no ground for the refusal.
    QVERIFY(QDir().mkpath(dir));
    VyTar tar(dir);
    QVERIFY(!tar.open(QIODevice::ReadOnly));
    QCOMPARE(tar.error(), VypackError::IsDirectory);
    QCOMPARE(tar.errorString(), QStringLiteral("%1 is a directory").arg(dir));
    VyZip zip(dir);
    QVERIFY(!zip.open(QIODevice::ReadWrite));
    QCOMPARE(zip.error(), VypackError::IsDirectory);

    // Permission bits do not stop root from reading, so the open below would not fail for the
    // expected reason.
    if (geteuid() == 0)
        QSKIP("root reads every file");
    const QString locked = path(QStringLiteral("locked.tar"));
    // Two zero blocks of 512 bytes are a valid empty tar, so the missing permission is the one
    // obstacle to opening it.
    QVERIFY(VyTest::writeFile(locked, QByteArray(1024, 0)));
    // 0200 leaves the owner write permission but no read permission.
    QVERIFY(::chmod(QFile::encodeName(locked).constData(), 0200) == 0);
    VyTar lockedTar(locked);
    QVERIFY(!lockedTar.open(QIODevice::ReadOnly));
    QCOMPARE(lockedTar.error(), VypackError::PermissionDenied);
    QVERIFY2(lockedTar.errorString().contains(QLatin1String("ermission")), qPrintable(lockedTar.errorString()));
}

void TestVypackApi::formatFailuresGetAReason()
{
    // A format that fails with a message only: the core gives the reason it can tell.
    QBuffer buf;
    TestArchive a(&buf);
    a.refuseOpen = true;
    QVERIFY(!a.open(QIODevice::ReadOnly));
    QCOMPARE(a.error(), VypackError::Corrupt);
    QCOMPARE(a.errorString(), QStringLiteral("no such format here"));
    a.close();
    // refuseOpen is still set, yet the reason is not Corrupt: the core notices the missing device
    // before it asks the format.
    QVERIFY(!a.open(QIODevice::ReadOnly));
    QCOMPARE(a.error(), VypackError::InvalidArgument); // no device any more

    QBuffer out;
    TestArchive w(&out);
    w.refuseWrites = true;
    // The same refusal is tried in two modes. Opened for writing it becomes WriteFailed, and
    // opened for reading, further down, InvalidArgument.
    QVERIFY(w.open(QIODevice::WriteOnly));
    QVERIFY(!w.writeDir(QStringLiteral("d")));
    QCOMPARE(w.error(), VypackError::WriteFailed);
    QCOMPARE(w.errorString(), QStringLiteral("refused"));

    // Writing into an archive opened for reading is the caller's mistake.
    QBuffer in;
    TestArchive r(&in);
    r.refuseWrites = true;
    QVERIFY(r.open(QIODevice::ReadOnly));
    QVERIFY(!r.writeFile(QStringLiteral("f"), "x"));
    QCOMPARE(r.error(), VypackError::InvalidArgument);
    // A success leaves the last reason alone.
    r.refuseWrites = false;
    // The archive is still open for reading, but the core passes the call on and this format now
    // accepts it. Since success does not reset error(), a caller must look at the return value
    // first.
    QVERIFY(r.writeDir(QStringLiteral("d")));
    QCOMPARE(r.error(), VypackError::InvalidArgument);
}

void TestVypackApi::truncatedMemberData()
{
    // GNU tar's archive cut in the middle of its only member.
    QVERIFY(VyTest::writeFile(path(QStringLiteral("cut/big.bin")), QByteArray(20000, 'x')));
    // The cut leaves the 512-byte header whole and 7680 of the 20000 data bytes, so the member can
    // still be listed.
    if (VyTest::sh(QStringLiteral("tar -cf cut.tar -C cut big.bin && truncate -s 8192 cut.tar"), m_tmp.path()).exitCode
        != 0)
        QSKIP("tar is missing");
    VyTar tar(path(QStringLiteral("cut.tar")));
    if (!tar.open(QIODevice::ReadOnly))
        QSKIP("this tar reader refuses a cut archive at open");
    const VypackFile *f = tar.directory()->file(QStringLiteral("big.bin"));
    QVERIFY(f);
    // data() hands out the bytes that are there, 8192 - 512 = 7680, instead of nothing. A short
    // result is therefore recognised by error(), not by being empty.
    QCOMPARE(f->data().size(), 8192 - 512);
    QCOMPARE(tar.error(), VypackError::Truncated);
    QVERIFY2(tar.errorString().contains(QLatin1String("big.bin")), qPrintable(tar.errorString()));
}

void TestVypackApi::entryKinds()
{
    QVERIFY(VyTest::writeFile(path(QStringLiteral("kinds/file.txt")), "content\n"));
    // The order of the names matters: tar stores the first name of an inode as the file and later
    // ones as hard links. With hard before file.txt the two would swap roles.
    const VyTest::RunResult r = VyTest::sh(QStringLiteral("cd kinds && ln -s file.txt link && ln file.txt hard && "
                                                          "tar -cf ../kinds.tar file.txt link hard"),
        m_tmp.path());
    if (r.exitCode != 0)
        QSKIP("tar is missing");
    VyTar tar(path(QStringLiteral("kinds.tar")));
    QVERIFY(tar.open(QIODevice::ReadOnly));
    const VypackEntry *file = tar.directory()->entry(QStringLiteral("file.txt"));
    const VypackEntry *link = tar.directory()->entry(QStringLiteral("link"));
    const VypackEntry *hard = tar.directory()->entry(QStringLiteral("hard"));
    QVERIFY(file && link && hard);
    QVERIFY(!file->isSymLink() && !file->isHardLink() && file->hardLinkTarget().isEmpty());
    QVERIFY(link->isSymLink() && !link->isHardLink());
    QCOMPARE(link->symLinkTarget(), QStringLiteral("file.txt"));
    QVERIFY(hard->isHardLink() && !hard->isSymLink());
    QCOMPARE(hard->hardLinkTarget(), QStringLiteral("file.txt"));
    // entry() returns the base type; the cast is valid because this member is known to be a
    // regular file.
    QVERIFY(!static_cast<const VypackFile *>(file)->isEncrypted());
    // Links count nothing towards what extraction writes.
    QCOMPARE(tar.directory()->totalSize(), qint64(8));
}

void TestVypackApi::entryTimes()
{
    QVERIFY(VyTest::writeFile(path(QStringLiteral("times/old.txt")), "old\n"));
    // The second, 06, is even on purpose: the basic ZIP time field has steps of two seconds, so
    // one expected value can serve both formats.
    if (VyTest::sh(QStringLiteral("touch -d '2001-02-03 04:05:06 UTC' times/old.txt && tar -cf times.tar -C times "
                                  "old.txt && cd times && zip -q ../times.zip old.txt"),
            m_tmp.path())
            .exitCode
        != 0)
        QSKIP("tar or zip is missing");
    const qint64 expected = QDateTime(QDate(2001, 2, 3), QTime(4, 5, 6), Qt::UTC).toSecsSinceEpoch();
    for (const QString &name : { QStringLiteral("times.tar"), QStringLiteral("times.zip") }) {
        // forFile() returns an archive that is already open, which is why its directory is read
        // without a call to open().
        const std::unique_ptr<Vypack> a = Vypack::forFile(path(name));
        QVERIFY(a);
        const VypackEntry *e = a->directory()->entry(QStringLiteral("old.txt"));
        QCOMPARE(e->dateSecsSinceEpoch(), expected);
        QCOMPARE(e->date().toSecsSinceEpoch(), expected);
    }
    // An entry without a time, and the root made by the core.
    VyTar written(path(QStringLiteral("notime.tar")));
    QVERIFY(written.open(QIODevice::WriteOnly));
    QCOMPARE(written.directory()->dateSecsSinceEpoch(), VypackEntry::NoTime);
}

void TestVypackApi::archiveOrder()
{
    for (const char *name : { "order/zeta", "order/alpha/inner", "order/mid" })
        QVERIFY(VyTest::writeFile(path(QString::fromLatin1(name)), "x"));
    // Neither order is alphabetical and the two differ, so a reader that sorts the names cannot
    // pass both checks.
    if (VyTest::sh(QStringLiteral("cd order && tar -cf ../order.tar zeta alpha mid && zip -qr ../order.zip mid alpha "
                                  "zeta"),
            m_tmp.path())
            .exitCode
        != 0)
        QSKIP("tar or zip is missing");
    {
        VyTar tar(path(QStringLiteral("order.tar")));
        QVERIFY(tar.open(QIODevice::ReadOnly));
        QStringList names;
        // entriesInOrder() gives the direct children only, while allEntries() below also descends
        // and puts a directory before its contents.
        for (const VypackEntry *e : tar.directory()->entriesInOrder())
            names << e->name();
        QCOMPARE(names, QStringList({ "zeta", "alpha", "mid" }));
        QCOMPARE(pathsOf(tar.directory()->allEntries()), QStringList({ "zeta", "alpha", "alpha/inner", "mid" }));
        const auto *alpha = static_cast<const VypackDirectory *>(tar.directory()->entry(QStringLiteral("alpha")));
        // Paths are relative to the directory that is asked: "inner" here, "alpha/inner" from the
        // root.
        QCOMPARE(pathsOf(alpha->allEntries()), QStringList({ "inner" }));
        // Three files of one byte each; the directory alpha adds nothing.
        QCOMPARE(tar.directory()->totalSize(), qint64(3));
    }
    VyZip zip(path(QStringLiteral("order.zip")));
    QVERIFY(zip.open(QIODevice::ReadOnly));
    QCOMPARE(pathsOf(zip.directory()->allEntries()), QStringList({ "mid", "alpha", "alpha/inner", "zeta" }));
}

void TestVypackApi::arOwnerIds()
{
    QVERIFY(VyTest::writeFile(path(QStringLiteral("ar/member.o")), "object\n"));
    // Without D (deterministic mode), ar stores the file's real ids.
    if (VyTest::sh(QStringLiteral("cd ar && ar rcU ../ids.a member.o"), m_tmp.path()).exitCode != 0)
        QSKIP("ar is missing");
    VyAr ar(path(QStringLiteral("ids.a")));
    QVERIFY(ar.open(QIODevice::ReadOnly));
    const VypackEntry *e = ar.directory()->entry(QStringLiteral("member.o"));
    QVERIFY(e);
    QCOMPARE(e->userId(), qint64(getuid()));
    QCOMPARE(e->groupId(), qint64(getgid()));
    // A format without ids says so.
    QBuffer buf;
    TestArchive a(&buf);
    a.members = QStringList { QStringLiteral("f") };
    QVERIFY(a.open(QIODevice::ReadOnly));
    // The value is -1 because 0 would be a real id, that of root.
    QCOMPARE(a.directory()->entry(QStringLiteral("f"))->userId(), qint64(-1));
}

void TestVypackApi::writingProgress()
{
    QVERIFY(VyTest::writeFile(path(QStringLiteral("tree/big.bin")), QByteArray(300 * 1024, 'b')));
    QVERIFY(VyTest::writeFile(path(QStringLiteral("tree/sub/small.txt")), "small\n"));
    QVERIFY(VyTest::writeFile(path(QStringLiteral("tree/sub/empty")), QByteArray()));

    // Declared before the archive, so the list the handler writes to outlives the archive.
    QList<VypackProgress> seen;
    VyTar tar(path(QStringLiteral("progress.tar")));
    tar.setProgressHandler([&](const VypackProgress &p) {
        // Returning true lets the writing go on; cancelWriting() covers the other answer.
        seen << p;
        return true;
    });
    QVERIFY(tar.open(QIODevice::WriteOnly));
    // Data from memory, a tree from disk and a bare directory go into one session, so done has to
    // run on across the different ways of writing.
    QVERIFY(tar.writeFile(QStringLiteral("memory.bin"), QByteArray(200 * 1024, 'm')));
    QVERIFY(tar.addLocalDirectory(path(QStringLiteral("tree")), QStringLiteral("tree")));
    QVERIFY(tar.writeDir(QStringLiteral("last")));
    QVERIFY(tar.close());

    // done counts every member byte taken, never goes back, and steps at most 64 KiB at a time.
    const qint64 all = 200 * 1024 + 300 * 1024 + 6;
    QVERIFY(!seen.isEmpty());
    QCOMPARE(seen.last().done, all);
    qint64 last = 0;
    QSet<QString> entries;
    for (const VypackProgress &p : seen) {
        // Equal values are allowed, since a directory or an empty file is reported without adding
        // bytes.
        QVERIFY(p.done >= last);
        QVERIFY2(p.done - last <= 64 * 1024, qPrintable(QString::number(p.done - last)));
        // No total was announced, and -1 stands for unknown.
        QCOMPARE(p.total, qint64(-1));
        last = p.done;
        entries << p.entry;
    }
    // Every member is heard of, directories and empty files too.
    QCOMPARE(seen.last().entry, QStringLiteral("last"));
    for (const char *name : { "memory.bin", "tree/big.bin", "tree/sub", "tree/sub/small.txt", "tree/sub/empty" })
        QVERIFY2(entries.contains(QString::fromLatin1(name)), name);
}

void TestVypackApi::cancelWriting_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<bool>("local"); // addLocalFile, else writeFile
    QTest::newRow("tar, writeFile") << "cancel.tar" << false;
    QTest::newRow("tar.gz, addLocalFile") << "cancel.tar.gz" << true;
    // Both zip rows use the same file name; that works because cancelWriting() writes the old file
    // anew for each row.
    QTest::newRow("zip, writeFile") << "cancel.zip" << false;
    QTest::newRow("zip, addLocalFile") << "cancel.zip" << true;
}

void TestVypackApi::cancelWriting()
{
    QFETCH(QString, name);
    QFETCH(bool, local);
    const QString file = path(name);
    QVERIFY(VyTest::writeFile(file, "the old archive, which must stay\n"));
    QVERIFY(VyTest::writeFile(path(QStringLiteral("one-mib.bin")), QByteArray(1024 * 1024, 'c')));
    int calls = 0;
    // The handler is installed in the callback, which gets the archive before forFile() returns
    // it, so it is in place before the first member is written.
    const std::unique_ptr<Vypack> a = Vypack::forFile(file, QIODevice::WriteOnly, nullptr, nullptr, [&](Vypack &v) {
        // Cancels at the first report that is at least the fourth and has 128 KiB or more done.
        // With reports at 64, 128, 192 and 256 KiB, the first three pass and the one at 256 KiB
        // returns false.
        v.setProgressHandler([&](const VypackProgress &p) { return ++calls < 4 || p.done < 128 * 1024; });
    });
    QVERIFY(a);
    const bool ok = local ? a->addLocalFile(path(QStringLiteral("one-mib.bin")), QStringLiteral("big"))
                          : a->writeFile(QStringLiteral("big"), QByteArray(1024 * 1024, 'c'));
    QVERIFY(!ok);
    QCOMPARE(a->error(), VypackError::Cancelled);
    // One MiB in steps of at most 64 KiB needs 16 reports or more, so fewer than 10 shows that the
    // writing stopped early.
    QVERIFY(calls < 10);
    // The session is over: nothing more is written, and the old file stays.
    QVERIFY(!a->writeFile(QStringLiteral("later"), "x"));
    QCOMPARE(a->error(), VypackError::Cancelled);
    // close() must report the failure too, as a caller may check nothing else, and it must not put
    // the new archive in place of the old file.
    QVERIFY(!a->close());
    QCOMPARE(a->error(), VypackError::Cancelled);
    QCOMPARE(VyTest::readFile(file), QByteArray("the old archive, which must stay\n"));
}

void TestVypackApi::removeAndRename()
{
    QBuffer buf;
    TestArchive a(&buf);
    // "dir" and "dir/deeper" are not listed themselves; openArchive() creates them as parents of
    // the files.
    a.members
        = QStringList { QStringLiteral("top.txt"), QStringLiteral("dir/inner.txt"), QStringLiteral("dir/deeper/x") };
    a.servesChanges = true;
    QVERIFY(a.open(QIODevice::ReadWrite));

    // The leading slash is accepted and dropped: the format is told "top.txt".
    QVERIFY(a.remove(QStringLiteral("/top.txt")));
    QVERIFY(!a.directory()->entry(QStringLiteral("top.txt")));
    // One request moves the whole subtree. The trailing slash is dropped, the missing parents
    // new/place are created, and dir/deeper/x is then found below the new name.
    QVERIFY(a.rename(QStringLiteral("dir/"), QStringLiteral("new/place/dir2")));
    QVERIFY(!a.directory()->entry(QStringLiteral("dir")));
    QVERIFY(a.directory()->file(QStringLiteral("new/place/dir2/deeper/x")));
    QCOMPARE(a.directory()->entry(QStringLiteral("new/place/dir2"))->name(), QStringLiteral("dir2"));
    QVERIFY(a.rename(QStringLiteral("new/place/dir2/inner.txt"), QStringLiteral("inner.txt")));
    QVERIFY(a.directory()->file(QStringLiteral("inner.txt")));
    QCOMPARE(a.changes,
        QStringList({ "remove top.txt", "rename dir new/place/dir2", "rename new/place/dir2/inner.txt inner.txt" }));

    // A format that fails keeps the tree as it was.
    a.changeFails = true;
    // The tree may change only after the format has reported success, so inner.txt must still be
    // found after this failure.
    QVERIFY(!a.remove(QStringLiteral("inner.txt")));
    QCOMPARE(a.error(), VypackError::WriteFailed);
    QVERIFY(a.directory()->file(QStringLiteral("inner.txt")));
}

void TestVypackApi::removeAndRenameRefusals_data()
{
    QTest::addColumn<int>("mode");
    QTest::addColumn<QString>("from");
    QTest::addColumn<QString>("to"); // empty: remove
    QTest::addColumn<VypackError>("error");
    const int rw = int(QIODevice::ReadWrite);
    QTest::newRow("remove, read-only") << int(QIODevice::ReadOnly) << "a" << QString() << VypackError::InvalidArgument;
    QTest::newRow("remove, missing") << rw << "nothing" << QString() << VypackError::NotFound;
    QTest::newRow("remove the root") << rw << "/" << QString() << VypackError::NotFound;
    QTest::newRow("rename, missing") << rw << "nothing"
                                     << "b" << VypackError::NotFound;
    // d/b exists already. A rename never replaces a member.
    QTest::newRow("rename onto a member") << rw << "a"
                                          << "d/b" << VypackError::Exists;
    // a is a file, so nothing can be placed below it.
    QTest::newRow("rename through a file") << rw << "d/b"
                                           << "a/b" << VypackError::InvalidArgument;
    // Moving d to d/e would make the directory its own descendant.
    QTest::newRow("rename into itself") << rw << "d"
                                        << "d/e" << VypackError::InvalidArgument;
    QTest::newRow("rename outside") << rw << "a"
                                    << "../a" << VypackError::InvalidArgument;
}

void TestVypackApi::removeAndRenameRefusals()
{
    QFETCH(int, mode);
    QFETCH(QString, from);
    QFETCH(QString, to);
    QFETCH(VypackError, error);
    QBuffer buf;
    TestArchive a(&buf);
    a.members = QStringList { QStringLiteral("a"), QStringLiteral("d/b") };
    // The format would accept every change, so a refusal can come from the core alone.
    a.servesChanges = true;
    QVERIFY(a.open(QIODevice::OpenMode(mode)));
    // An empty target selects remove(), and both branches expect a failure.
    QVERIFY(to.isEmpty() ? !a.remove(from) : !a.rename(from, to));
    QCOMPARE(a.error(), error);
    QVERIFY(!a.errorString().isEmpty());
    // The core has to check before it calls the format, since a real format might already have
    // changed the archive.
    QVERIFY(a.changes.isEmpty());
    QVERIFY(a.directory()->file(QStringLiteral("a")) && a.directory()->file(QStringLiteral("d/b")));
}

void TestVypackApi::formatsWithoutChanges()
{
    // The core's answer for a format that does not serve the requests.
    QBuffer buf;
    TestArchive a(&buf);
    a.members = QStringList { QStringLiteral("a") };
    // The mode allows changes and the member exists, so the lack of support is the one reason left
    // to refuse.
    QVERIFY(a.open(QIODevice::ReadWrite));
    QVERIFY(!a.remove(QStringLiteral("a")));
    QCOMPARE(a.error(), VypackError::UnsupportedMethod);
    QVERIFY(!a.rename(QStringLiteral("a"), QStringLiteral("b")));
    QCOMPARE(a.error(), VypackError::UnsupportedMethod);
    QVERIFY(a.directory()->file(QStringLiteral("a")));
}

void TestVypackApi::versionMacros()
{
    // The string must have exactly three numeric parts that match the separate macros; "1.2.3"
    // would go with 1, 2 and 3.
    const QStringList parts = QString::fromLatin1(VYPACK_VERSION_STR).split(QLatin1Char('.'));
    QCOMPARE(parts.size(), 3);
    QCOMPARE(parts.at(0).toInt(), VYPACK_VERSION_MAJOR);
    QCOMPARE(parts.at(1).toInt(), VYPACK_VERSION_MINOR);
    QCOMPARE(parts.at(2).toInt(), VYPACK_VERSION_PATCH);
    // The packed number must lie from major.minor.0 up to, but not including, the next minor
    // version. This fails if the patch number spills into the minor part.
    QVERIFY(VYPACK_VERSION >= VYPACK_VERSION_CHECK(VYPACK_VERSION_MAJOR, VYPACK_VERSION_MINOR, 0));
    QVERIFY(VYPACK_VERSION < VYPACK_VERSION_CHECK(VYPACK_VERSION_MAJOR, VYPACK_VERSION_MINOR + 1, 0));
}

// Runs with a QCoreApplication, so the tests need no display.
QTEST_GUILESS_MAIN(TestVypackApi)
#include "tst_vypackapi.moc"
