// Extraction to the local file system: files, links and hard links written
// below a destination they cannot leave.
#include "vypack.h"
#include "vypack_p.h"
#include "vypacklog.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSet>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <memory>
#include <sys/stat.h>
#include <unistd.h>
#include <utility>
#include <vector>

namespace {

inline QString tr(const char *text)
{
    return QCoreApplication::translate("Vypack", text);
}

// Extraction's failures become the archive's last error: the caller learns
// why (a full disk, a link in the way), not only that it failed.
bool failed(VypackPrivate *archive, VypackError code, const QString &message)
{
    if (archive)
        archive->fail(code, message);
    return false;
}

VypackPrivate *archiveOf(const VypackEntry *entry)
{
    Vypack *archive = VypackEntryPrivate::get(const_cast<VypackEntry *>(entry))->archive;
    return archive ? VypackPrivate::get(archive) : nullptr;
}

// The reason for a failed system call on the destination.
VypackError errorFor(int err)
{
    switch (err) {
    case ENOENT:
        return VypackError::NotFound;
    case EACCES:
    case EPERM:
    case EROFS:
        return VypackError::PermissionDenied;
    case EISDIR:
        return VypackError::IsDirectory;
    case EEXIST:
        return VypackError::Exists;
    default:
        return VypackError::WriteFailed;
    }
}

bool failedCall(VypackPrivate *archive, int err, const char *what, const QString &path)
{
    return failed(archive, errorFor(err), tr(what).arg(path, qt_error_string(err)));
}

// A file or link name is used as one path component below its target folder.
bool isSafeComponent(const QString &name)
{
    return !name.isEmpty() && name != QLatin1String(".") && name != QLatin1String("..")
        && !name.contains(QLatin1Char('/'));
}

// Both paths absolute and clean; every path lies inside "/".
bool isInside(const QString &path, const QString &root)
{
    if (root == QLatin1String("/"))
        return true;
    return path == root || (path.startsWith(root) && path.at(root.size()) == QLatin1Char('/'));
}

bool isHardLink(const VypackEntry *e)
{
    return VypackEntryPrivate::get(const_cast<VypackEntry *>(e))->hardLink && !e->symLinkTarget().isEmpty();
}

// Makes the directory @p path below @p base, a directory known to lie inside
// the resolved root, one component at a time. A component that is already a
// link is followed only when it resolves to a directory inside the root,
// whoever made it: checking the text of the path alone would let a planted
// link carry members (and the directories made for them) outside.
bool makeContainedPath(const QString &base, const QString &path, const QString &realRoot, VypackPrivate *archive)
{
    if (path == base)
        return true;
    const QVector<QStringRef> parts = path.midRef(base.size() + 1).split(QLatin1Char('/'), Qt::SkipEmptyParts);
    QString at = base;
    for (const QStringRef &part : parts) {
        at += QLatin1Char('/');
        at += part;
        const QByteArray native = QFile::encodeName(at);
        struct stat st;
        if (::lstat(native.constData(), &st) != 0) {
            if (errno == ENOENT && (::mkdir(native.constData(), 0777) == 0 || errno == EEXIST))
                continue;
            return failedCall(archive, errno, QT_TRANSLATE_NOOP("Vypack", "Could not create the folder %1: %2"), at);
        }
        if (S_ISDIR(st.st_mode))
            continue;
        if (S_ISLNK(st.st_mode)) {
            const QString resolved = QFileInfo(at).canonicalFilePath();
            if (!resolved.isEmpty() && QFileInfo(resolved).isDir() && isInside(resolved, realRoot))
                continue;
            qCWarning(VypackLog) << "Refusing to extract through" << at
                                 << "which leads outside of the extraction root folder" << realRoot;
            return failed(archive, VypackError::OutsideRoot,
                tr("Refusing to extract through %1, which leads outside of %2").arg(at, realRoot));
        }
        return failed(
            archive, VypackError::Exists, tr("Could not create the folder %1: a file stands in its place").arg(at));
    }
    return true;
}

// Removes whatever has the name @p native (a file, a link, a hard link to a
// file elsewhere), so that what follows creates it fresh and never writes
// through it. A directory stays and makes the creation fail.
bool clearName(const QByteArray &native)
{
    return ::unlink(native.constData()) == 0 || errno == ENOENT;
}

bool writeAll(int fd, const char *data, qint64 size)
{
    while (size > 0) {
        const ssize_t n = ::write(fd, data, size_t(size));
        if (n < 0) {
            if (errno == EINTR)
                continue;
            return false;
        }
        data += n;
        size -= n;
    }
    return true;
}

// The permissions a file of mode word @p mode is created with, before the
// umask (as tar and unzip do): the archive's own and never more, so a
// private file stays private; no set-id bits. A mode word of 0 gives none.
mode_t creationMode(mode_t mode)
{
    return mode == 0 ? 0666 : (mode & 0777);
}

// Creates @p native fresh for writing: never opens what is already there
// (a link, a hard link to a file elsewhere) but removes it and tries again.
// Trying first spares the removal, a directory search, for new names.
int createFresh(const QByteArray &native, mode_t mode)
{
    const int flags = O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC;
    int fd = ::open(native.constData(), flags, creationMode(mode));
    if (fd < 0 && errno == EEXIST && clearName(native))
        fd = ::open(native.constData(), flags, creationMode(mode));
    return fd;
}

// Writes @p file as @p target, created fresh. @p buffer is reused between files.
bool writeMember(const VypackFile *file, const QString &target, QByteArray &buffer)
{
    VypackPrivate *const archiveD = archiveOf(file);
    const QByteArray native = QFile::encodeName(target);
    const int fd = createFresh(native, file->permissions());
    if (fd < 0)
        return failedCall(archiveD, errno, QT_TRANSLATE_NOOP("Vypack", "Could not create %1: %2"), target);

    // A plain member is read straight from the archive's device: a window
    // device per file costs more than the rest of its user-space work. Any
    // other kind reads through its own device.
    std::unique_ptr<QIODevice> own;
    QIODevice *dev = nullptr;
    Vypack *archive = VypackEntryPrivate::get(const_cast<VypackFile *>(file))->archive;
    if (typeid(*file) == typeid(VypackFile) && archive && archive->device() && !archive->device()->isSequential()) {
        dev = archive->device();
        if (!dev->seek(file->position()))
            dev = nullptr;
    } else {
        own.reset(file->createDevice());
        dev = own.get();
    }
    if (!dev) {
        ::close(fd);
        ::unlink(native.constData());
        return failed(archiveD, VypackError::ReadFailed, tr("Could not read %1 from the archive").arg(file->name()));
    }

    const qint64 size = file->size();
    qint64 remaining = size;
    bool ok = true;
    if (remaining > 0 && buffer.size() < qMin(remaining, LocalCopyBufferSize))
        buffer.resize(int(qMin(remaining, LocalCopyBufferSize)));
    while (remaining > 0) {
        const qint64 chunk = qMin(remaining, qint64(buffer.size()));
        const qint64 n = dev->read(buffer.data(), chunk);
        if (n <= 0) {
            qCWarning(VypackLog) << "Extracting" << target << ": the archive delivered" << (size - remaining) << "of"
                                 << size << "bytes";
            if (n == 0)
                failed(archiveD, VypackError::Truncated,
                    tr("The archive ends inside %1: %2 of its %3 bytes are there")
                        .arg(file->name())
                        .arg(size - remaining)
                        .arg(size));
            else
                failed(archiveD, VypackError::Corrupt,
                    tr("Could not read %1 from the archive: %2").arg(file->name(), dev->errorString()));
            ok = false;
            break;
        }
        if (!writeAll(fd, buffer.constData(), n)) {
            // Taken at once: the logging below may change errno.
            const int err = errno;
            qCWarning(VypackLog) << "Writing" << target << "failed:" << qt_error_string(err);
            failedCall(archiveD, err, QT_TRANSLATE_NOOP("Vypack", "Could not write %1: %2"), target);
            ok = false;
            break;
        }
        remaining -= n;
    }
    if (::close(fd) != 0 && ok) {
        const int err = errno;
        qCWarning(VypackLog) << "Writing" << target << "failed:" << qt_error_string(err);
        failedCall(archiveD, err, QT_TRANSLATE_NOOP("Vypack", "Could not write %1: %2"), target);
        ok = false;
    }
    // A short file must not pass for a complete extraction.
    if (!ok)
        ::unlink(native.constData());
    return ok;
}

// A copy of @p source when a hard link cannot be made (another file system,
// one without hard links).
bool copyExtracted(const QString &source, const QString &target, mode_t mode, QByteArray &buffer)
{
    QFile in(source);
    if (!in.open(QIODevice::ReadOnly))
        return false;
    const QByteArray native = QFile::encodeName(target);
    const int fd = createFresh(native, mode);
    if (fd < 0)
        return false;
    if (buffer.size() < 65536)
        buffer.resize(65536);
    bool ok = true;
    for (;;) {
        const qint64 n = in.read(buffer.data(), buffer.size());
        if (n == 0)
            break;
        if (n < 0 || !writeAll(fd, buffer.constData(), n)) {
            ok = false;
            break;
        }
    }
    if (::close(fd) != 0)
        ok = false;
    if (!ok)
        ::unlink(native.constData());
    return ok;
}

} // namespace

bool VypackFile::copyTo(const QString &dest) const
{
    if (!isSafeComponent(name())) {
        qCWarning(VypackLog) << "Refusing to extract a file named" << name();
        return failed(archiveOf(this), VypackError::OutsideRoot, tr("Refusing to extract a file named %1").arg(name()));
    }
    QByteArray buffer;
    return writeMember(this, dest + QLatin1Char('/') + name(), buffer);
}

static bool sortByPosition(const VypackFile *a, const VypackFile *b)
{
    return a->position() < b->position();
}

namespace {

// What one extraction writes, gathered before anything is written.
struct ExtractionPlan
{
    std::vector<std::pair<const VypackFile *, QString>> files; // file, its folder
    std::vector<std::pair<const VypackEntry *, QString>> hardLinks; // entry, its folder
    std::vector<std::pair<QString, QString>> links; // path, target
};

// In archive order, so a compressed stream is read front to back once.
bool writeFiles(ExtractionPlan &plan, QByteArray &buffer)
{
    std::sort(plan.files.begin(), plan.files.end(),
        [](const auto &a, const auto &b) { return sortByPosition(a.first, b.first); });
    for (const auto &f : plan.files) {
        if (!writeMember(f.first, f.second + QLatin1Char('/') + f.first->name(), buffer))
            return false;
    }
    return true;
}

// A hard link names a member by its path from the archive's root; it is made
// only to a file this extraction wrote inside the root.
bool makeHardLinks(const ExtractionPlan &plan, const VypackDirectory *top, const QString &root, QByteArray &buffer,
    VypackPrivate *archive)
{
    QHash<const VypackEntry *, QString> written;
    written.reserve(int(plan.files.size()));
    for (const auto &f : plan.files)
        written.insert(f.first, f.second + QLatin1Char('/') + f.first->name());
    bool ok = true;
    for (const auto &h : plan.hardLinks) {
        const VypackEntry *member = h.first;
        for (int hops = 0; member && isHardLink(member) && hops < 64; ++hops) {
            const QString path = QDir::cleanPath(member->symLinkTarget());
            member
                = (path == QLatin1String("..") || path.startsWith(QLatin1String("../"))) ? nullptr : top->entry(path);
        }
        const QString linkPath = h.second + QLatin1Char('/') + h.first->name();
        const auto source = member ? written.constFind(member) : written.constEnd();
        if (source == written.constEnd()) {
            qCWarning(VypackLog) << "Refusing hard link" << linkPath << "to" << h.first->symLinkTarget()
                                 << ", which is not a file extracted inside" << root;
            ok = failed(archive, VypackError::NotFound,
                tr("The hard link %1 names %2, which is not a file extracted inside %3")
                    .arg(linkPath, h.first->symLinkTarget(), root));
            continue;
        }
        const QByteArray native = QFile::encodeName(linkPath);
        if (!clearName(native)
            || (::link(QFile::encodeName(*source).constData(), native.constData()) != 0
                && !copyExtracted(*source, linkPath, member->permissions(), buffer))) {
            const int err = errno;
            qCWarning(VypackLog) << "Could not create hard link" << linkPath;
            ok = failedCall(
                archive, err, QT_TRANSLATE_NOOP("Vypack", "Could not create the hard link %1: %2"), linkPath);
        }
    }
    return ok;
}

// Made after everything else, so that no link from the archive redirects a
// member written by the same extraction. A name already taken is replaced
// as a file member's is, unless this extraction wrote it (two members that
// land on one name: the link is not made); a directory there stays. Either
// way the link fails.
bool makeLinks(const ExtractionPlan &plan, VypackPrivate *archive)
{
    QSet<QString> written;
    for (const auto &f : plan.files)
        written.insert(f.second + QLatin1Char('/') + f.first->name());
    for (const auto &h : plan.hardLinks)
        written.insert(h.second + QLatin1Char('/') + h.first->name());
    bool ok = true;
    for (const auto &l : plan.links) {
        const QByteArray path = QFile::encodeName(l.first);
        const QByteArray target = QFile::encodeName(l.second);
        int rc = ::symlink(target.constData(), path.constData());
        if (rc != 0 && errno == EEXIST && !written.contains(l.first) && clearName(path))
            rc = ::symlink(target.constData(), path.constData());
        if (rc != 0) {
            const int err = errno;
            qCWarning(VypackLog) << "Could not create the symbolic link" << l.first << ":" << qt_error_string(err);
            ok = failedCall(
                archive, err, QT_TRANSLATE_NOOP("Vypack", "Could not create the symbolic link %1: %2"), l.first);
        }
    }
    return ok;
}

// Walks the tree below @p top, making its directories inside @p root, and
// gathers what is to be written into them.
bool planExtraction(const VypackDirectory *top, const QString &root, const QString &realRoot, bool recursive,
    VypackPrivate *archive, ExtractionPlan *plan)
{
    struct Pending
    {
        const VypackDirectory *dir;
        QString target;
        QString base; // the parent's target, already made and checked
    };
    std::vector<Pending> pending;
    pending.push_back({ top, root, root });
    while (!pending.empty()) {
        const VypackDirectory *dir = pending.back().dir;
        QString target = pending.back().target;
        QString base = pending.back().base;
        pending.pop_back();

        const QString absTarget = QDir(target).absolutePath();
        if (!isInside(absTarget, root)) {
            qCWarning(VypackLog) << "Attempted export into folder" << target
                                 << "which is outside of the extraction root folder" << root << "."
                                 << "Changing export of contained files to extraction root folder.";
            target = root;
        } else {
            target = absTarget;
        }
        if (!isInside(target, base))
            base = root;
        if (!makeContainedPath(base, target, realRoot, archive))
            return false;

        // Walk the map itself: looking children up by name would re-parse
        // odd names ("a/../b") as paths and reach other entries.
        for (VypackEntry *entry : VypackDirectoryPrivate::get(const_cast<VypackDirectory *>(dir))->entries) {
            const VypackEntry *child = entry;
            const QString &name = VypackEntryPrivate::get(entry)->name;
            if (!child->symLinkTarget().isEmpty() || child->isFile()) {
                if (!isSafeComponent(name)) {
                    qCWarning(VypackLog) << (child->symLinkTarget().isEmpty() ? "Skipping file with unusable name"
                                                                              : "Skipping link with unusable name")
                                         << name;
                    continue;
                }
                if (child->isFile() && isHardLink(child))
                    plan->hardLinks.emplace_back(child, target);
                else if (!child->symLinkTarget().isEmpty())
                    plan->links.emplace_back(target + QLatin1Char('/') + name, child->symLinkTarget());
                else
                    plan->files.emplace_back(static_cast<const VypackFile *>(child), target);
            } else if (recursive) {
                pending.push_back(
                    { static_cast<const VypackDirectory *>(child), target + QLatin1Char('/') + name, target });
            }
        }
    }
    return true;
}

} // namespace

bool VypackDirectory::copyTo(const QString &dest, bool recursive) const
{
    VypackPrivate *const archive = archiveOf(this);
    const QString root = QDir(dest).absolutePath();
    if (!QDir().mkpath(root))
        return failedCall(archive, errno, QT_TRANSLATE_NOOP("Vypack", "Could not create the folder %1: %2"), root);
    // Where the root really is: links met on the way are judged against it.
    const QString realRoot = QFileInfo(root).canonicalFilePath();
    if (realRoot.isEmpty())
        return failedCall(archive, errno, QT_TRANSLATE_NOOP("Vypack", "Could not create the folder %1: %2"), root);

    ExtractionPlan plan;
    if (!planExtraction(this, root, realRoot, recursive, archive, &plan))
        return false;
    QByteArray buffer;
    if (!writeFiles(plan, buffer))
        return false;
    bool ok = true;
    if (!plan.hardLinks.empty()) {
        const Vypack *owner = VypackEntryPrivate::get(const_cast<VypackDirectory *>(this))->archive;
        ok = makeHardLinks(plan, owner ? owner->directory() : this, root, buffer, archive);
    }
    return makeLinks(plan, archive) && ok;
}
