// The writing interface: the caller's sequence of members checked in one
// place, then handed to the format; adding local files and folders.
#include "vypack.h"
#include "vypack_p.h"
#include "vypacklog.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSaveFile>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

inline QString tr(const char *text)
{
    return QCoreApplication::translate("Vypack", text);
}

} // namespace

// A file time from the status already read, in UTC: the same instant as the
// local date QFileInfo hands out, without the time-zone lookup (several stat
// calls of the zone file) that Qt makes for every local date. Also the link's
// own time for a symbolic link, where QFileInfo would follow it.
static QDateTime statTime(const struct timespec &ts)
{
    return QDateTime::fromMSecsSinceEpoch(qint64(ts.tv_sec) * 1000 + ts.tv_nsec / 1000000, Qt::UTC);
}

// What adding a local file or folder needs of it, from one statx call that
// does not follow links (QFileInfo makes four or five calls, and its birth
// time is a local date: three more stat calls of the zone file).
struct VypackLocalStatus
{
    mode_t mode = 0;
    uint uid = 0;
    uint gid = 0;
    qint64 size = 0;
    struct timespec atime = {};
    struct timespec mtime = {};
    qint64 birthMSecs = 0; // 0: not known, as for QFileInfo

    bool read(const QByteArray &native)
    {
        struct statx sx;
        if (::statx(AT_FDCWD, native.constData(), AT_SYMLINK_NOFOLLOW, STATX_BASIC_STATS | STATX_BTIME, &sx) != 0)
            return false;
        mode = sx.stx_mode;
        uid = sx.stx_uid;
        gid = sx.stx_gid;
        size = qint64(sx.stx_size);
        atime = { time_t(sx.stx_atime.tv_sec), long(sx.stx_atime.tv_nsec) };
        mtime = { time_t(sx.stx_mtime.tv_sec), long(sx.stx_mtime.tv_nsec) };
        birthMSecs
            = (sx.stx_mask & STATX_BTIME) ? qint64(sx.stx_btime.tv_sec) * 1000 + sx.stx_btime.tv_nsec / 1000000 : 0;
        return true;
    }
    QDateTime birthTime() const
    {
        return birthMSecs ? QDateTime::fromMSecsSinceEpoch(birthMSecs, Qt::UTC) : QDateTime();
    }
};

void VypackPrivate::failWriting()
{
    if (writing() && !writeFailed) {
        writeFailed = true;
        writeError = errorStr;
        writeErrorCode = error;
    }
    abortWriting();
}

bool VypackPrivate::failWriting(VypackError code, const QString &message)
{
    fail(code, message);
    failWriting();
    return false;
}

bool VypackPrivate::refuseCall(VypackError code, const QString &message)
{
    fail(code, message);
    refusedDepth = formatCalls;
    return false;
}

bool VypackPrivate::writingRefused()
{
    if (!writeFailed)
        return false;
    errorStr = writeError;
    error = writeErrorCode;
    return true;
}

bool VypackPrivate::acceptData(qint64 size)
{
    // Outside a writing open the format's own refusal speaks.
    if (!writing())
        return true;
    if (writingRefused())
        return false;
    dataCounted = true;
    if (pendingSize < 0)
        return fail(VypackError::InvalidArgument, tr("Application error: no file is being written"));
    if (size < 0 || size > pendingSize - pendingWritten)
        return fail(VypackError::InvalidArgument,
            tr("Application error: more than the %1 bytes announced for %2 written").arg(pendingSize).arg(pendingName));
    pendingWritten += size;
    bytesTaken += size;
    if (progressHandler && bytesTaken >= nextWriteReport) {
        nextWriteReport = bytesTaken + ProgressStep;
        if (!progress(bytesTaken, -1, pendingName)) {
            failWriting();
            return false;
        }
    }
    return true;
}

bool VypackPrivate::reportMember(const QString &name)
{
    if (!progressHandler || !writing())
        return true;
    nextWriteReport = bytesTaken + ProgressStep;
    if (progress(bytesTaken, -1, name))
        return true;
    failWriting();
    return false;
}

// What a format's failed writing operation that gave no reason stands for:
// outside a writing open the call itself was wrong.
static VypackError writingFallback(const VypackPrivate *d)
{
    return (d->mode & QIODevice::WriteOnly) ? VypackError::WriteFailed : VypackError::InvalidArgument;
}

void VypackPrivate::resetWritingState()
{
    writeFailed = false;
    writeError.clear();
    writeErrorCode = VypackError::NoError;
    pendingName.clear();
    pendingSize = -1;
    pendingWritten = 0;
    dataCounted = false;
    formatCalls = 0;
    refusedDepth = -1;
}

void VypackPrivate::abortWriting()
{
    if (dropMemberDevices)
        dropMemberDevices();
    if (!saveFile)
        return;
    // A device stacked in front of the save file (a compressor) is closed
    // first, so it cannot flush into the save file after it is gone.
    if (dev && dev != saveFile)
        dev->close();
    saveFile->cancelWriting();
    delete saveFile;
    saveFile = nullptr;
    dev = nullptr;
}
// ---------------------------------------------------------------- writing

// While a format's do* operation runs, the public calls it makes for its own
// records are not checked as the caller's sequence.
struct FormatCall
{
    explicit FormatCall(VypackPrivate *archive)
        : d(archive)
    {
        ++d->formatCalls;
    }
    ~FormatCall() { --d->formatCalls; }
    FormatCall(const FormatCall &) = delete;
    FormatCall &operator=(const FormatCall &) = delete;
    VypackPrivate *const d;
};

// Runs one of the format's do* operations for a public call. A failure the
// format refused before it wrote anything (refuseCall) fails that call only;
// any other fails the session. Inside a format's own operation the refusal
// is left to the operation around it, which may have written already.
template<typename Operation> static bool runFormat(VypackPrivate *d, Operation operation)
{
    bool ok;
    const VypackError before = d->beginFormatCall();
    {
        const FormatCall call(d);
        d->refusedDepth = -1;
        ok = operation();
    }
    d->endFormatCall(ok, before, writingFallback(d));
    const bool refused = d->refusedDepth == d->formatCalls + 1;
    d->refusedDepth = -1;
    if (!ok && !refused)
        d->failWriting();
    return ok;
}

// What a writing call may name: something below the root, and for a file or
// link, not a directory (its data would be lost as a directory's).
enum class NameUse { Directory, FileOrLink };

static bool checkName(VypackPrivate *d, const QString &name, NameUse use)
{
    const QString clean = QDir::cleanPath(name);
    if (clean.isEmpty())
        return d->fail(VypackError::InvalidArgument, tr("Application error: a member needs a name"));
    if (use == NameUse::FileOrLink
        && (name.endsWith(QLatin1Char('/')) || clean == QLatin1String(".") || clean == QLatin1String("/")))
        return d->fail(
            VypackError::InvalidArgument, tr("Application error: %1 names a directory, not a file or link").arg(name));
    return true;
}

// Refuses a writing call after a failure, or one that would start a member
// while another is unfinished, or one with a name no member can have; the
// last two fail that call alone. Outside a writing open the format decides.
static bool mayStartMember(VypackPrivate *d, const QString &name, NameUse use)
{
    if (!d->writing())
        return true;
    if (d->writingRefused())
        return false;
    if (d->pendingSize >= 0)
        return d->fail(
            VypackError::InvalidArgument, tr("Application error: %1 is still being written").arg(d->pendingName));
    return checkName(d, name, use);
}

bool Vypack::writeDir(const QString &name, const QString &user, const QString &group, mode_t perm,
    const QDateTime &atime, const QDateTime &mtime, const QDateTime &ctime)
{
    if (!mayStartMember(d, name, NameUse::Directory))
        return false;
    return runFormat(d, [&] { return doWriteDir(name, user, group, perm | 040000, atime, mtime, ctime); })
        && d->reportMember(name);
}

bool Vypack::writeSymLink(const QString &name, const QString &target, const QString &user, const QString &group,
    mode_t perm, const QDateTime &atime, const QDateTime &mtime, const QDateTime &ctime)
{
    if (!mayStartMember(d, name, NameUse::FileOrLink))
        return false;
    return runFormat(d, [&] { return doWriteSymLink(name, target, user, group, perm, atime, mtime, ctime); })
        && d->reportMember(name);
}

bool Vypack::writeFile(const QString &name, const QByteArray &data, mode_t perm, const QString &user,
    const QString &group, const QDateTime &atime, const QDateTime &mtime, const QDateTime &ctime)
{
    const qint64 size = data.size();
    if (!prepareWriting(name, user, group, size, perm, atime, mtime, ctime))
        return false;
    // In pieces when someone watches, so that progress comes and a cancel
    // is heard within a large member.
    const qint64 step = d->progressHandler ? ProgressStep : size;
    for (qint64 at = 0; at < size; at += step) {
        if (!writeData(data.constData() + at, qMin(step, size - at))) {
            d->failWriting();
            return false;
        }
    }
    return finishWriting(size);
}

bool Vypack::prepareWriting(const QString &name, const QString &user, const QString &group, qint64 size, mode_t perm,
    const QDateTime &atime, const QDateTime &mtime, const QDateTime &ctime)
{
    if (!mayStartMember(d, name, NameUse::FileOrLink))
        return false;
    if (size < 0 && d->writing())
        return d->fail(
            VypackError::InvalidArgument, tr("Application error: invalid size %1 for %2").arg(size).arg(name));
    if (!runFormat(d, [&] { return doPrepareWriting(name, user, group, size, perm, atime, mtime, ctime); }))
        return false;
    if (d->writing()) {
        d->pendingName = name;
        d->pendingSize = size;
        d->pendingWritten = 0;
    }
    return d->reportMember(name);
}

bool Vypack::writeData(const char *data, qint64 size)
{
    if (!d->acceptData(size))
        return false;
    // After a cancelled write there is nothing to write to; the message of
    // the failure that cancelled it stays.
    if (!d->dev)
        return false;
    if (d->dev->write(data, size) != size) {
        d->fail(VypackError::WriteFailed, tr("Writing failed: %1").arg(d->dev->errorString()));
        d->failWriting();
        return false;
    }
    return true;
}

bool Vypack::finishWriting(qint64 size)
{
    if (d->writing()) {
        if (d->writingRefused())
            return false;
        if (d->pendingSize < 0)
            return d->fail(VypackError::InvalidArgument, tr("Application error: no file is being written"));
        // A member shorter than its header, or a header with the wrong size,
        // is what other tools reject: it is not ended, not padded. It stays
        // open for the rest of its bytes; left so, close() fails.
        if (size != d->pendingSize)
            return d->fail(VypackError::InvalidArgument,
                tr("Application error: %1 was announced with %2 bytes, finished with %3")
                    .arg(d->pendingName)
                    .arg(d->pendingSize)
                    .arg(size));
        if (d->dataCounted && d->pendingWritten != d->pendingSize)
            return d->fail(VypackError::InvalidArgument,
                tr("Application error: %1 of the %2 bytes announced for %3 written")
                    .arg(d->pendingWritten)
                    .arg(d->pendingSize)
                    .arg(d->pendingName));
        d->pendingSize = -1;
    }
    return runFormat(d, [&] { return doFinishWriting(size); });
}

bool Vypack::addLocalFile(const QString &fileName, const QString &destName)
{
    if (d->writing() && d->writingRefused())
        return false;
    const QByteArray native = fileName.toLocal8Bit();
    VypackLocalStatus st;
    const bool found = st.read(native);
    if (!found || (!S_ISREG(st.mode) && !S_ISLNK(st.mode)))
        return d->fail(!found      ? VypackError::NotFound
                : S_ISDIR(st.mode) ? VypackError::IsDirectory
                                   : VypackError::InvalidArgument,
            tr("%1 doesn't exist or is not a regular file.").arg(fileName));
    return d->addLocalFile(fileName, native, destName, st);
}

namespace {

// The ids of a local file, for the format while its member is written.
struct LocalIds
{
    LocalIds(VypackPrivate *d, uint uid, uint gid)
        : m_d(d)
    {
        d->localUid = uid;
        d->localGid = gid;
    }
    ~LocalIds()
    {
        m_d->localUid = VypackEntryPrivate::NoId;
        m_d->localGid = VypackEntryPrivate::NoId;
    }
    VypackPrivate *m_d;
};

} // namespace

bool VypackPrivate::addLocalLink(
    const QString &localName, const QByteArray &native, const QString &destName, const VypackLocalStatus &st)
{
    // Rare enough to keep QFileInfo, whose owner and birth time are the
    // target's when there is one.
    const QFileInfo info(localName);
    char buf[4097];
    const ssize_t len = readlink(native.constData(), buf, 4096);
    QString target;
    if (len > 0) {
        buf[len] = '\0';
        target = QString::fromLocal8Bit(buf, int(len));
    }
    if (target.isEmpty())
        target = info.symLinkTarget();
    const LocalIds ids(this, info.ownerId(), info.groupId());
    return q->writeSymLink(destName, target, ownerName(info.ownerId()), groupName(info.groupId()), st.mode,
        statTime(st.atime), statTime(st.mtime), info.birthTime());
}

bool VypackPrivate::addLocalFile(
    const QString &localName, const QByteArray &native, const QString &destName, const VypackLocalStatus &st)
{
    if (S_ISLNK(st.mode))
        return addLocalLink(localName, native, destName, st);

    const qint64 size = st.size;
    int fd;
    do
        fd = ::open(native.constData(), O_RDONLY | O_CLOEXEC);
    while (fd < 0 && errno == EINTR);
    if (fd < 0) {
        const int err = errno;
        return fail(err == ENOENT               ? VypackError::NotFound
                : err == EACCES || err == EPERM ? VypackError::PermissionDenied
                                                : VypackError::ReadFailed,
            tr("Couldn't open file %1: %2").arg(localName, qt_error_string(err)));
    }
    const VypackFdCloser closer { fd };

    {
        const LocalIds ids(this, st.uid, st.gid);
        if (!q->prepareWriting(destName, ownerName(st.uid), groupName(st.gid), size, st.mode, statTime(st.atime),
                statTime(st.mtime), st.birthTime()))
            return false;
    }

    // The header already announced `size`: exactly that many bytes must
    // follow, whatever happens to the file meanwhile. Each read asks for one
    // byte more than is left, which tells a file that grew without a stat.
    char small[64 * 1024];
    QByteArray large;
    char *buffer = small;
    qint64 capacity = qint64(sizeof small);
    // A progress handler hears of every 64 KiB, the small buffer's size.
    if (size >= capacity && !progressHandler) {
        capacity = qMin(size + 1, LocalCopyBufferSize);
        large.resize(int(capacity));
        buffer = large.data();
    }
    qint64 remaining = size;
    bool grew = false;
    for (;;) {
        const qint64 want = qMin(remaining + 1, capacity);
        ssize_t n;
        do
            n = ::read(fd, buffer, size_t(want));
        while (n < 0 && errno == EINTR);
        if (n < 0)
            return failWriting(
                VypackError::ReadFailed, tr("Couldn't read file %1: %2").arg(localName, qt_error_string(errno)));
        if (n == 0) {
            if (remaining > 0)
                return failWriting(VypackError::ReadFailed,
                    tr("File %1 shrank while it was being added to the archive").arg(localName));
            break;
        }
        const qint64 used = qMin(qint64(n), remaining);
        if (used > 0 && !q->writeData(buffer, used)) {
            failWriting();
            return false;
        }
        remaining -= used;
        if (qint64(n) > used) {
            grew = true;
            break;
        }
        // A short read of a local file is its end.
        if (remaining == 0 && qint64(n) < want)
            break;
    }
    if (grew)
        qCWarning(VypackLog) << localName << "grew while it was being added; stored its first" << size << "bytes";

    return q->finishWriting(size);
}

bool Vypack::addLocalDirectory(const QString &path, const QString &destName)
{
    if (d->writing() && d->writingRefused())
        return false;
    QDir dir(path);
    if (!dir.exists()) {
        return d->fail(VypackError::NotFound, tr("Directory %1 does not exist").arg(path));
    }
    // System brings in dangling links, which are stored like any other link;
    // the special files it also lists are skipped below.
    dir.setFilter(dir.filter() | QDir::Hidden | QDir::System);
    const QStringList names = dir.entryList();
    for (const QString &name : names) {
        if (name == QLatin1String(".") || name == QLatin1String(".."))
            continue;
        const QString localPath = path + QLatin1Char('/') + name;
        const QString archivePath = destName.isEmpty() ? name : destName + QLatin1Char('/') + name;
        const QByteArray native = localPath.toLocal8Bit();
        VypackLocalStatus st;
        if (!st.read(native)) {
            // gone meanwhile: skipped like the special files
        } else if (S_ISREG(st.mode) || S_ISLNK(st.mode)) {
            if (!d->writing() || !d->writingRefused())
                d->addLocalFile(localPath, native, archivePath, st);
        } else if (S_ISDIR(st.mode)) {
            {
                const LocalIds ids(d, st.uid, st.gid);
                writeDir(archivePath, d->ownerName(st.uid), d->groupName(st.gid), st.mode, statTime(st.atime),
                    statTime(st.mtime), st.birthTime());
            }
            addLocalDirectory(localPath, archivePath);
        }
        // A file that cannot be read is skipped, but once the archive itself
        // failed nothing more can be stored: say so instead of going on.
        if (d->writingRefused())
            return false;
    }
    return true;
}
