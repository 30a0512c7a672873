// Extraction to the local file system: files, links and hard links written
// below a destination they cannot leave. copyTo() and extractTo() share it;
// extractTo() also restores times, permissions and owners, follows an
// overwrite policy and tells what it relocated, refused or skipped.
#include "vypack.h"
#include "vypack_p.h"
#include "vypacklog.h"
#include "vypackreader.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSet>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <grp.h>
#include <memory>
#include <pwd.h>
#include <sys/stat.h>
#include <typeinfo>
#include <unistd.h>
#include <utility>
#include <vector>

namespace {

inline QString tr(const char *text)
{
    return QCoreApplication::translate("Vypack", text);
}

VypackPrivate *archiveOf(const VypackEntry *entry)
{
    Vypack *archive = entry ? VypackEntryPrivate::get(entry)->archive : nullptr;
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

// Removes whatever has the name @p native (a file, a link, a hard link to a
// file elsewhere), so that what follows creates it fresh and never writes
// through it. A directory stays and makes the creation fail.
bool clearName(const QByteArray &native)
{
    return ::unlink(native.constData()) == 0 || errno == ENOENT;
}

bool exists(const QByteArray &native)
{
    struct stat st;
    return ::lstat(native.constData(), &st) == 0;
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

// The umask, read without changing it (umask() would, for a moment, for
// every thread of the process).
mode_t currentUmask()
{
    QFile status(QStringLiteral("/proc/self/status"));
    if (status.open(QIODevice::ReadOnly)) {
        for (const QByteArray &line : status.readAll().split('\n')) {
            if (line.startsWith("Umask:"))
                return mode_t(line.mid(6).trimmed().toUInt(nullptr, 8));
        }
    }
    const mode_t mask = ::umask(022);
    ::umask(mask);
    return mask;
}

bool sortByPosition(const VypackFile *a, const VypackFile *b)
{
    return a->position() < b->position();
}

// What one extraction writes, gathered before anything is written. Paths
// are those of the archive, relative to the directory extracted.
struct PlannedFile
{
    const VypackFile *file; // whose content is written
    const VypackEntry *entry; // whose name it takes (a hard link extracted alone: not the file)
    QString folder;
    QString path;
    QString target() const { return folder + QLatin1Char('/') + VypackEntryPrivate::get(entry)->name; }
};

struct PlannedDir
{
    const VypackEntry *dir;
    QString target;
    QString path;
};

// One run of copyTo() or extractTo(). Without options it is copyTo(): no
// times, owners or overwrite policy, and a refused name is only logged.
class Extraction
{
public:
    Extraction(const VypackEntry *top, const VypackExtractOptions *options);

    bool extractDirectory(const VypackDirectory *dir, const QString &dest, bool recursive);
    bool extractFile(const VypackFile *file, const QString &dest);
    /// copyTo() of a file: into an existing folder, nothing else.
    bool copyFile(const VypackFile *file, const QString &dest);
    /// VypackReader::extractTo(): the entries as the reader hands them out, failures told to @p sink.
    bool extractStream(VypackReader &reader, const QString &dest, const VypackErrorSink &sink);

private:
    bool makeRoot(const QString &dest);
    bool plan(const VypackDirectory *top, bool recursive);
    bool planChild(const VypackEntry *child, const QString &target, const QString &path);
    bool makeContainedPath(const QString &base, const QString &path, const QString &entryPath, bool *refused);
    bool checkExisting();
    bool writeFiles();
    bool writeMember(const PlannedFile &f);
    bool copyContent(const PlannedFile &f, int fd, QIODevice *dev);
    QIODevice *deviceFor(const VypackFile *file, std::unique_ptr<QIODevice> &own);
    bool makeHardLinks();
    bool makeLinks();
    bool finishDirectories();
    bool finish(bool ok);
    bool streamEntry(const VypackEntry *entry, const QString &path);
    bool makeStreamHardLinks();
    // A copy of a reader's entry, which lives only until the next one.
    const VypackEntry *keep(const VypackEntry *entry);

    // Extraction's failures become the archive's last error (or the reader's):
    // the caller learns why (a full disk, a link in the way), not only that
    // it failed.
    bool fail(VypackError code, const QString &message);
    bool failCall(int err, const char *what, const QString &path);

    // Per entry: false when the caller cancels.
    bool progress(const QString &path);
    // Skip policy: true when @p native exists and is to stay.
    bool skipped(const QByteArray &native, const QString &path, qint64 size = 0);
    void report(
        VypackExtractIssue::Kind kind, const QString &path, const QString &reason, const QString &target = QString());
    void restoreFileAttributes(int fd, const VypackEntry *entry);
    void restoreAttributes(const QByteArray &native, const VypackEntry *entry, bool link);
    bool ownerOf(const VypackEntry *entry, uid_t *uid, gid_t *gid);

    const VypackEntry *m_top;
    VypackPrivate *m_archive;
    const VypackExtractOptions *m_options;
    bool m_restoreOwners = false;
    mode_t m_umask = 0;
    QString m_root;
    QString m_realRoot;
    // The folder makeContainedPath() found whole last; cleared before links are made.
    QString m_containedFolder;
    QByteArray m_buffer;
    qint64 m_done = 0;
    qint64 m_total = 0;
    bool m_refusedAny = false;
    std::vector<PlannedFile> m_files;
    std::vector<PlannedFile> m_hardLinks;
    std::vector<std::pair<const VypackEntry *, PlannedFile>> m_links; // the link entry, where it goes
    std::vector<PlannedDir> m_dirs;
    QHash<QString, uint> m_users;
    QHash<QString, uint> m_groups;
    // Streaming: where each file went (by its cleaned archive path), the
    // folders the filter left out, the relocations told, the kept entries.
    VypackErrorSink m_sink;
    QHash<QString, QString> m_streamed;
    QStringList m_leftOut;
    QSet<QString> m_relocated;
    std::vector<std::unique_ptr<VypackEntry>> m_kept;
};

Extraction::Extraction(const VypackEntry *top, const VypackExtractOptions *options)
    : m_top(top)
    , m_archive(archiveOf(top))
    , m_options(options)
{
    if (options) {
        m_restoreOwners = options->restoreOwners && ::geteuid() == 0;
        m_umask = currentUmask();
    }
}

bool Extraction::fail(VypackError code, const QString &message)
{
    if (m_archive)
        m_archive->fail(code, message);
    else if (m_sink)
        m_sink(code, message);
    return false;
}

bool Extraction::failCall(int err, const char *what, const QString &path)
{
    return fail(errorFor(err), tr(what).arg(path, qt_error_string(err)));
}

bool Extraction::progress(const QString &path)
{
    return !m_archive || m_archive->progress(m_done, m_total, path);
}

void Extraction::report(
    VypackExtractIssue::Kind kind, const QString &path, const QString &reason, const QString &target)
{
    if (kind == VypackExtractIssue::Refused)
        m_refusedAny = true;
    if (m_options && m_options->issueHandler)
        m_options->issueHandler(VypackExtractIssue { kind, path, target, reason });
}

bool Extraction::skipped(const QByteArray &native, const QString &path, qint64 size)
{
    if (!m_options || m_options->overwrite != VypackExtractOptions::Skip || !exists(native))
        return false;
    m_done += size;
    report(VypackExtractIssue::Skipped, path, tr("%1 exists and was kept").arg(QFile::decodeName(native)));
    return true;
}

bool Extraction::makeRoot(const QString &dest)
{
    m_root = QDir(dest).absolutePath();
    if (!QDir().mkpath(m_root))
        return failCall(errno, QT_TRANSLATE_NOOP("Vypack", "Could not create the folder %1: %2"), m_root);
    // Where the root really is: links met on the way are judged against it.
    m_realRoot = QFileInfo(m_root).canonicalFilePath();
    if (m_realRoot.isEmpty())
        return failCall(errno, QT_TRANSLATE_NOOP("Vypack", "Could not create the folder %1: %2"), m_root);
    return true;
}

// Makes the directory @p path below @p base, a directory known to lie inside
// the resolved root, one component at a time. A component that is already a
// link is followed only when it resolves to a directory inside the root,
// whoever made it: checking the text of the path alone would let a planted
// link carry members (and the directories made for them) outside. Such a
// link fails copyTo(); extractTo() refuses what lies beneath it (@p refused).
bool Extraction::makeContainedPath(const QString &base, const QString &path, const QString &entryPath, bool *refused)
{
    *refused = false;
    // The members of a folder come one after another: the folder checked for
    // the last stays a folder, for links are only made once every file is written.
    if (path == base || path == m_containedFolder)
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
            return failCall(errno, QT_TRANSLATE_NOOP("Vypack", "Could not create the folder %1: %2"), at);
        }
        if (S_ISDIR(st.st_mode))
            continue;
        if (S_ISLNK(st.st_mode)) {
            const QString resolved = QFileInfo(at).canonicalFilePath();
            if (!resolved.isEmpty() && QFileInfo(resolved).isDir() && isInside(resolved, m_realRoot))
                continue;
            qCWarning(VypackLog) << "Refusing to extract through" << at
                                 << "which leads outside of the extraction root folder" << m_realRoot;
            const QString why = tr("Refusing to extract through %1, which leads outside of %2").arg(at, m_realRoot);
            if (m_options) {
                *refused = true;
                report(VypackExtractIssue::Refused, entryPath, why);
                return true;
            }
            return fail(VypackError::OutsideRoot, why);
        }
        return fail(VypackError::Exists, tr("Could not create the folder %1: a file stands in its place").arg(at));
    }
    m_containedFolder = path;
    return true;
}

// Walks the tree below @p top, making its directories inside the root, and
// gathers what is to be written into them.
bool Extraction::plan(const VypackDirectory *top, bool recursive)
{
    struct Pending
    {
        const VypackDirectory *dir;
        QString target;
        QString base; // the parent's target, already made and checked
        QString path; // in the archive, relative to top
        int depth; // the components of path
    };
    const int strip = m_options ? m_options->stripComponents : 0;
    std::vector<Pending> pending;
    pending.push_back({ top, m_root, m_root, QString(), 0 });
    while (!pending.empty()) {
        const Pending p = std::move(pending.back());
        pending.pop_back();
        QString target = QDir(p.target).absolutePath();
        QString base = p.base;
        if (!isInside(target, m_root)) {
            qCWarning(VypackLog) << "Attempted export into folder" << p.target
                                 << "which is outside of the extraction root folder" << m_root << "."
                                 << "Changing export of contained files to extraction root folder.";
            report(VypackExtractIssue::Relocated, p.path,
                tr("%1 would lie outside of %2; its contents went into %2").arg(p.path, m_root), m_root);
            target = m_root;
        }
        if (!isInside(target, base))
            base = m_root;
        bool refused = false;
        if (!makeContainedPath(base, target, p.path, &refused))
            return false;
        if (refused)
            continue;
        if (m_options && p.dir != top && target != m_root)
            m_dirs.push_back({ p.dir, target, p.path });

        const QString prefix = p.path.isEmpty() ? QString() : p.path + QLatin1Char('/');
        // Walk the map itself: looking children up by name would re-parse
        // odd names ("a/../b") as paths and reach other entries.
        for (VypackEntry *entry : VypackDirectoryPrivate::get(const_cast<VypackDirectory *>(p.dir))->entries) {
            const QString &name = VypackEntryPrivate::get(entry)->name;
            const QString path = prefix + name;
            if (m_options && m_options->filter && !m_options->filter(path, *entry))
                continue;
            // Within the stripped folders: files are left out, folders merge into their parent's target.
            const bool stripped = p.depth < strip;
            if (VypackEntryPrivate::get(entry)->absolutePath && !stripped)
                report(VypackExtractIssue::Relocated, path,
                    tr("%1 is stored as an absolute path; it was written below %2").arg(path, m_root),
                    target + QLatin1Char('/') + name);
            if (VypackEntryPrivate::get(entry)->hasLinkTarget() || entry->isFile()) {
                if (!stripped && !planChild(entry, target, path))
                    return false;
            } else if (recursive) {
                pending.push_back({ static_cast<const VypackDirectory *>(entry),
                    stripped ? target : target + QLatin1Char('/') + name, target, path, p.depth + 1 });
            }
        }
    }
    return true;
}

bool Extraction::planChild(const VypackEntry *child, const QString &target, const QString &path)
{
    const QString &name = VypackEntryPrivate::get(child)->name;
    if (!isSafeComponent(name)) {
        const bool link = VypackEntryPrivate::get(child)->hasLinkTarget();
        qCWarning(VypackLog) << (link ? "Skipping link with unusable name" : "Skipping file with unusable name")
                             << name;
        report(VypackExtractIssue::Refused, path, tr("%1 cannot be a file name").arg(name));
        return true;
    }
    const auto *file = static_cast<const VypackFile *>(child);
    if (child->isFile() && child->isHardLink())
        m_hardLinks.push_back({ file, child, target, path });
    else if (VypackEntryPrivate::get(child)->hasLinkTarget())
        m_links.push_back({ child, { nullptr, child, target, path } });
    else
        m_files.push_back({ file, child, target, path });
    return true;
}

// The Fail policy: nothing is written when a name is taken.
bool Extraction::checkExisting()
{
    if (!m_options || m_options->overwrite != VypackExtractOptions::Fail)
        return true;
    auto check = [this](const PlannedFile &f) {
        const QString target = f.target();
        return !exists(QFile::encodeName(target))
            || fail(VypackError::Exists, tr("Refusing to replace %1, which exists").arg(target));
    };
    return std::all_of(m_files.begin(), m_files.end(), check)
        && std::all_of(m_hardLinks.begin(), m_hardLinks.end(), check)
        && std::all_of(m_links.begin(), m_links.end(), [&](const auto &l) { return check(l.second); });
}

// In archive order, so a compressed stream is read front to back once.
bool Extraction::writeFiles()
{
    std::sort(m_files.begin(), m_files.end(),
        [](const PlannedFile &a, const PlannedFile &b) { return sortByPosition(a.file, b.file); });
    m_total = 0;
    for (const PlannedFile &f : m_files)
        m_total += f.file->size();
    for (const PlannedFile &f : m_files) {
        if (!writeMember(f))
            return false;
    }
    return true;
}

// A plain member is read straight from the archive's device: a window
// device per file costs more than the rest of its user-space work. Any
// other kind reads through its own device, which the format may refuse
// with its reason (an encrypted member, an unknown method): kept.
QIODevice *Extraction::deviceFor(const VypackFile *file, std::unique_ptr<QIODevice> &own)
{
    Vypack *archive = VypackEntryPrivate::get(file)->archive;
    if (typeid(*file) == typeid(VypackFile) && archive && archive->device() && !archive->device()->isSequential()) {
        QIODevice *dev = archive->device();
        if (dev->seek(file->position()))
            return dev;
    } else {
        const VypackError before = m_archive ? m_archive->beginFormatCall() : VypackError::NoError;
        own.reset(file->createDevice());
        if (own) {
            if (m_archive)
                m_archive->endFormatCall(true, before, before);
            return own.get();
        }
        if (m_archive && m_archive->error != VypackError::NoError)
            return nullptr;
    }
    fail(VypackError::ReadFailed, tr("Could not read %1 from the archive").arg(file->name()));
    return nullptr;
}

// Writes @p f as its target, created fresh.
bool Extraction::writeMember(const PlannedFile &f)
{
    const QString target = f.target();
    const QByteArray native = QFile::encodeName(target);
    if (!progress(f.path))
        return false;
    if (skipped(native, f.path, f.file->size()))
        return true;
    const int fd = createFresh(native, f.file->permissions());
    if (fd < 0)
        return failCall(errno, QT_TRANSLATE_NOOP("Vypack", "Could not create %1: %2"), target);

    std::unique_ptr<QIODevice> own;
    QIODevice *dev = deviceFor(f.file, own);
    bool ok = dev && copyContent(f, fd, dev);
    if (ok && m_options)
        restoreFileAttributes(fd, f.file);
    if (::close(fd) != 0 && ok) {
        const int err = errno;
        qCWarning(VypackLog) << "Writing" << target << "failed:" << qt_error_string(err);
        failCall(err, QT_TRANSLATE_NOOP("Vypack", "Could not write %1: %2"), target);
        ok = false;
    }
    // A short file (a cancel, a damaged member) must not pass for an
    // extracted one.
    if (!ok)
        ::unlink(native.constData());
    return ok;
}

bool Extraction::copyContent(const PlannedFile &f, int fd, QIODevice *dev)
{
    const qint64 size = f.file->size();
    // In progress steps when someone watches, so that a cancel is heard.
    const qint64 step = m_archive && m_archive->progressHandler ? ProgressStep : LocalCopyBufferSize;
    qint64 remaining = size;
    if (remaining > 0 && m_buffer.size() < qMin(remaining, step))
        m_buffer.resize(int(qMin(remaining, step)));
    while (remaining > 0) {
        // A format's device may say why its read failed (a wrong password,
        // damage it found): that reason is kept.
        const VypackError before = m_archive ? m_archive->beginFormatCall() : VypackError::NoError;
        const qint64 n = dev->read(m_buffer.data(), qMin(remaining, qMin(step, qint64(m_buffer.size()))));
        if (n < 0 && m_archive && m_archive->error != VypackError::NoError
            && m_archive->error != VypackError::Unspecified) {
            qCWarning(VypackLog) << "Extracting" << f.target() << "failed:" << m_archive->errorStr;
            return false;
        }
        if (m_archive)
            m_archive->endFormatCall(true, before, before);
        if (n <= 0) {
            qCWarning(VypackLog) << "Extracting" << f.target() << ": the archive delivered" << (size - remaining)
                                 << "of" << size << "bytes";
            if (n == 0)
                return fail(VypackError::Truncated,
                    tr("The archive ends inside %1: %2 of its %3 bytes are there")
                        .arg(f.file->name())
                        .arg(size - remaining)
                        .arg(size));
            return fail(VypackError::Corrupt,
                tr("Could not read %1 from the archive: %2").arg(f.file->name(), dev->errorString()));
        }
        if (!writeAll(fd, m_buffer.constData(), n)) {
            // Taken at once: the logging below may change errno.
            const int err = errno;
            qCWarning(VypackLog) << "Writing" << f.target() << "failed:" << qt_error_string(err);
            return failCall(err, QT_TRANSLATE_NOOP("Vypack", "Could not write %1: %2"), f.target());
        }
        remaining -= n;
        m_done += n;
        if (remaining > 0 && !progress(f.path))
            return false;
    }
    return true;
}

// The id of the user or group @p name on this system, looked up once;
// NoId when it has none. @p lookUp is getpwnam_r or getgrnam_r.
template<typename Record, typename LookUp>
uint idByName(QHash<QString, uint> &cache, const QString &name, LookUp lookUp, uint Record::*id)
{
    auto known = cache.constFind(name);
    if (known == cache.constEnd()) {
        Record record;
        Record *found = nullptr;
        char buf[4096];
        const bool ok = lookUp(name.toLocal8Bit().constData(), &record, buf, sizeof buf, &found) == 0;
        known = cache.insert(name, ok && found ? uint(found->*id) : VypackEntryPrivate::NoId);
    }
    return *known;
}

bool Extraction::ownerOf(const VypackEntry *entry, uid_t *uid, gid_t *gid)
{
    const VypackEntryPrivate *e = VypackEntryPrivate::get(entry);
    uint userId = e->uid;
    uint groupId = e->gid;
    // By name, as tar does; a name this system does not know keeps the id.
    if (!m_options->numericOwners) {
        if (!e->user.isEmpty()) {
            const uint byName = idByName<struct passwd>(m_users, e->user, getpwnam_r, &passwd::pw_uid);
            userId = byName != VypackEntryPrivate::NoId ? byName : userId;
        }
        if (!e->group.isEmpty()) {
            const uint byName = idByName<struct group>(m_groups, e->group, getgrnam_r, &group::gr_gid);
            groupId = byName != VypackEntryPrivate::NoId ? byName : groupId;
        }
    }
    *uid = uid_t(userId);
    *gid = gid_t(groupId);
    return userId != VypackEntryPrivate::NoId || groupId != VypackEntryPrivate::NoId;
}

// Owner first: changing it clears the set-id bits that the mode sets next.
void Extraction::restoreFileAttributes(int fd, const VypackEntry *entry)
{
    uid_t uid;
    gid_t gid;
    const bool owned = m_restoreOwners && ownerOf(entry, &uid, &gid) && ::fchown(fd, uid, gid) == 0;
    if (owned && entry->permissions() != 0)
        ::fchmod(fd, entry->permissions() & 07777);
    const qint64 secs = entry->dateSecsSinceEpoch();
    if (m_options->restoreTimes && secs != VypackEntry::NoTime) {
        const struct timespec times[2] = { { 0, UTIME_NOW }, { time_t(secs), 0 } };
        ::futimens(fd, times);
    }
}

void Extraction::restoreAttributes(const QByteArray &native, const VypackEntry *entry, bool link)
{
    uid_t uid;
    gid_t gid;
    const bool owned = m_restoreOwners && ownerOf(entry, &uid, &gid) && ::lchown(native.constData(), uid, gid) == 0;
    if (!link && entry->permissions() != 0)
        ::chmod(native.constData(), owned ? entry->permissions() & 07777 : entry->permissions() & 0777 & ~m_umask);
    const qint64 secs = entry->dateSecsSinceEpoch();
    if (m_options->restoreTimes && secs != VypackEntry::NoTime) {
        const struct timespec times[2] = { { 0, UTIME_NOW }, { time_t(secs), 0 } };
        ::utimensat(AT_FDCWD, native.constData(), times, link ? AT_SYMLINK_NOFOLLOW : 0);
    }
}

// A hard link names a member by its path from the archive's root; it is made
// only to a file this extraction wrote inside the root.
bool Extraction::makeHardLinks()
{
    m_containedFolder.clear();
    if (m_hardLinks.empty())
        return true;
    const Vypack *owner = VypackEntryPrivate::get(m_top)->archive;
    const VypackDirectory *top = owner ? owner->directory() : static_cast<const VypackDirectory *>(m_top);
    QHash<const VypackEntry *, QString> written;
    written.reserve(int(m_files.size()));
    for (const PlannedFile &f : m_files)
        written.insert(f.file, f.target());
    bool ok = true;
    for (const PlannedFile &h : m_hardLinks) {
        const VypackEntry *member = h.entry;
        for (int hops = 0; member && member->isHardLink() && hops < 64; ++hops) {
            const QString path = QDir::cleanPath(member->symLinkTarget());
            member
                = (path == QLatin1String("..") || path.startsWith(QLatin1String("../"))) ? nullptr : top->entry(path);
        }
        const QString linkPath = h.target();
        if (!progress(h.path))
            return false;
        const auto source = member ? written.constFind(member) : written.constEnd();
        if (source == written.constEnd()) {
            qCWarning(VypackLog) << "Refusing hard link" << linkPath << "to" << h.entry->symLinkTarget()
                                 << ", which is not a file extracted inside" << m_root;
            const QString why = tr("The hard link %1 names %2, which is not a file extracted inside %3")
                                    .arg(linkPath, h.entry->symLinkTarget(), m_root);
            if (m_options)
                report(VypackExtractIssue::Refused, h.path, why);
            else
                ok = fail(VypackError::NotFound, why);
            continue;
        }
        const QByteArray native = QFile::encodeName(linkPath);
        if (skipped(native, h.path))
            continue;
        if (!clearName(native)
            || (::link(QFile::encodeName(*source).constData(), native.constData()) != 0
                && !copyExtracted(*source, linkPath, member->permissions(), m_buffer))) {
            const int err = errno;
            qCWarning(VypackLog) << "Could not create hard link" << linkPath;
            ok = failCall(err, QT_TRANSLATE_NOOP("Vypack", "Could not create the hard link %1: %2"), linkPath);
        }
    }
    return ok;
}

// Made after everything else, so that no link from the archive redirects a
// member written by the same extraction. A name already taken is replaced
// as a file member's is, unless this extraction wrote it (two members that
// land on one name: the link is not made); a directory there stays. Either
// way the link fails.
bool Extraction::makeLinks()
{
    m_containedFolder.clear();
    QSet<QString> written;
    for (const QString &target : qAsConst(m_streamed))
        written.insert(target);
    for (const PlannedFile &f : m_files)
        written.insert(f.target());
    for (const PlannedFile &h : m_hardLinks)
        written.insert(h.target());
    bool ok = true;
    for (const auto &l : m_links) {
        const QString linkPath = l.second.target();
        const QByteArray path = QFile::encodeName(linkPath);
        if (!progress(l.second.path))
            return false;
        const QString targetText = l.first->symLinkTarget();
        // A target the format could not read (its data damaged or
        // encrypted): the reason is set already, the other links are made.
        if (targetText.isEmpty()) {
            ok = false;
            continue;
        }
        const QByteArray target = QFile::encodeName(targetText);
        if (!written.contains(linkPath) && skipped(path, l.second.path))
            continue;
        int rc = ::symlink(target.constData(), path.constData());
        if (rc != 0 && errno == EEXIST && !written.contains(linkPath) && clearName(path))
            rc = ::symlink(target.constData(), path.constData());
        if (rc != 0) {
            const int err = errno;
            qCWarning(VypackLog) << "Could not create the symbolic link" << linkPath << ":" << qt_error_string(err);
            ok = failCall(err, QT_TRANSLATE_NOOP("Vypack", "Could not create the symbolic link %1: %2"), linkPath);
        } else if (m_options) {
            restoreAttributes(path, l.first, true);
        }
    }
    return ok;
}

// Last and deepest first: a directory's time is not moved by what is
// written into it, and a read-only one does not keep its contents out.
bool Extraction::finishDirectories()
{
    for (auto it = m_dirs.rbegin(); it != m_dirs.rend(); ++it) {
        if (!progress(it->path))
            return false;
        restoreAttributes(QFile::encodeName(it->target), it->dir, false);
    }
    return true;
}

bool Extraction::finish(bool ok)
{
    if (!ok || !m_options || !m_refusedAny)
        return ok;
    return fail(VypackError::OutsideRoot,
        tr("Extraction into %1 left out members whose names would have led outside of it").arg(m_root));
}

bool Extraction::extractDirectory(const VypackDirectory *dir, const QString &dest, bool recursive)
{
    if (!makeRoot(dest) || !plan(dir, recursive) || !checkExisting() || !writeFiles())
        return false;
    const bool hardLinksMade = makeHardLinks();
    const bool linksMade = makeLinks();
    return finish(hardLinksMade && linksMade && finishDirectories());
}

bool Extraction::extractFile(const VypackFile *file, const QString &dest)
{
    if (!makeRoot(dest))
        return false;
    if (!planChild(file, m_root, file->name()))
        return false;
    // A hard link alone takes the content of the member it names.
    if (!m_hardLinks.empty()) {
        const VypackEntry *member = file;
        const Vypack *owner = VypackEntryPrivate::get(file)->archive;
        for (int hops = 0; owner && member && member->isHardLink() && hops < 64; ++hops)
            member = owner->directory()->entry(QDir::cleanPath(member->symLinkTarget()));
        if (!member || !member->isFile() || member->isHardLink() || member->isSymLink())
            return fail(VypackError::NotFound,
                tr("The hard link %1 names %2, which is not a file in the archive")
                    .arg(file->name(), file->symLinkTarget()));
        m_files.push_back({ static_cast<const VypackFile *>(member), file, m_root, file->name() });
        m_hardLinks.clear();
    }
    return checkExisting() && writeFiles() && makeLinks() && finish(true);
}

bool Extraction::copyFile(const VypackFile *file, const QString &dest)
{
    if (!isSafeComponent(file->name())) {
        qCWarning(VypackLog) << "Refusing to extract a file named" << file->name();
        return fail(VypackError::OutsideRoot, tr("Refusing to extract a file named %1").arg(file->name()));
    }
    m_root = dest;
    m_files.push_back({ file, file, dest, file->name() });
    return writeFiles();
}

const VypackEntry *Extraction::keep(const VypackEntry *entry)
{
    auto copy = std::make_unique<VypackEntry>(nullptr, QString(), 0, QDateTime(), QString(), QString(), QString());
    *VypackEntryPrivate::get(copy.get()) = *VypackEntryPrivate::get(entry);
    VypackEntryPrivate::get(copy.get())->archive = nullptr;
    m_kept.push_back(std::move(copy));
    return m_kept.back().get();
}

// One entry of a reader: a file is written now, the rest is remembered for
// the end, as a tree's extraction does with them. Names are judged as a
// tree's: leading ".." goes into the root, said once for each such prefix.
bool Extraction::streamEntry(const VypackEntry *entry, const QString &path)
{
    for (const QString &out : qAsConst(m_leftOut)) {
        if (path.startsWith(out) && path.at(out.size()) == QLatin1Char('/'))
            return true;
    }
    if (m_options->filter && !m_options->filter(path, *entry)) {
        if (entry->isDirectory())
            m_leftOut.append(path);
        return true;
    }
    QStringList parts = QDir::cleanPath(path).split(QLatin1Char('/'), Qt::SkipEmptyParts);
    // "./": the destination itself, as the root of a tree is.
    if (parts.isEmpty() || parts == QStringList { QStringLiteral(".") })
        return true;
    int up = 0;
    while (up < parts.size() && parts.at(up) == QLatin1String(".."))
        ++up;
    if (up > 0) {
        const QString prefix = parts.mid(0, up).join(QLatin1Char('/'));
        if (!m_relocated.contains(prefix)) {
            m_relocated.insert(prefix);
            report(VypackExtractIssue::Relocated, prefix,
                tr("%1 would lie outside of %2; its contents went into %2").arg(prefix, m_root), m_root);
        }
        parts = parts.mid(up);
    }
    if (parts.size() <= m_options->stripComponents)
        return true;
    parts = parts.mid(m_options->stripComponents);
    if (VypackEntryPrivate::get(entry)->absolutePath)
        report(VypackExtractIssue::Relocated, path,
            tr("%1 is stored as an absolute path; it was written below %2").arg(path, m_root),
            m_root + QLatin1Char('/') + parts.join(QLatin1Char('/')));
    const QString name = parts.takeLast();
    const QString folder = parts.isEmpty() ? m_root : m_root + QLatin1Char('/') + parts.join(QLatin1Char('/'));
    bool refused = false;
    if (!makeContainedPath(m_root, folder, path, &refused))
        return false;
    if (refused)
        return true;
    if (entry->isDirectory()) {
        const QString target = folder + QLatin1Char('/') + name;
        if (!makeContainedPath(folder, target, path, &refused))
            return false;
        if (!refused)
            m_dirs.push_back({ keep(entry), target, path });
        return true;
    }
    if (entry->isFile() && entry->isHardLink()) {
        m_hardLinks.push_back({ nullptr, keep(entry), folder, path });
        return true;
    }
    if (!entry->symLinkTarget().isEmpty()) {
        const VypackEntry *link = keep(entry);
        m_links.push_back({ link, { nullptr, link, folder, path } });
        return true;
    }
    const PlannedFile f { static_cast<const VypackFile *>(entry), entry, folder, path };
    if (m_options->overwrite == VypackExtractOptions::Fail && exists(QFile::encodeName(f.target())))
        return fail(VypackError::Exists, tr("Refusing to replace %1, which exists").arg(f.target()));
    if (!writeMember(f))
        return false;
    m_streamed.insert(QDir::cleanPath(path), f.target());
    return true;
}

// A hard link names a member that came before it: made only to a file this
// extraction wrote.
bool Extraction::makeStreamHardLinks()
{
    m_containedFolder.clear();
    bool ok = true;
    for (const PlannedFile &h : m_hardLinks) {
        const QString linkPath = h.target();
        const auto source = m_streamed.constFind(QDir::cleanPath(h.entry->symLinkTarget()));
        if (source == m_streamed.constEnd()) {
            qCWarning(VypackLog) << "Refusing hard link" << linkPath << "to" << h.entry->symLinkTarget()
                                 << ", which is not a file extracted inside" << m_root;
            report(VypackExtractIssue::Refused, h.path,
                tr("The hard link %1 names %2, which is not a file extracted inside %3")
                    .arg(linkPath, h.entry->symLinkTarget(), m_root));
            continue;
        }
        const QByteArray native = QFile::encodeName(linkPath);
        if (skipped(native, h.path))
            continue;
        if (!clearName(native)
            || (::link(QFile::encodeName(*source).constData(), native.constData()) != 0
                && !copyExtracted(*source, linkPath, h.entry->permissions(), m_buffer))) {
            const int err = errno;
            qCWarning(VypackLog) << "Could not create hard link" << linkPath;
            ok = failCall(err, QT_TRANSLATE_NOOP("Vypack", "Could not create the hard link %1: %2"), linkPath);
            continue;
        }
        m_streamed.insert(QDir::cleanPath(h.path), linkPath);
    }
    return ok;
}

bool Extraction::extractStream(VypackReader &reader, const QString &dest, const VypackErrorSink &sink)
{
    m_sink = sink;
    if (!makeRoot(dest))
        return false;
    while (reader.next()) {
        if (!streamEntry(reader.entry(), reader.path()))
            return false;
    }
    if (reader.error() != VypackError::NoError)
        return false;
    const bool hardLinksMade = makeStreamHardLinks();
    const bool linksMade = makeLinks();
    return finish(hardLinksMade && linksMade && finishDirectories());
}

} // namespace

bool vypackExtractStream(
    VypackReader &reader, const QString &dest, const VypackExtractOptions &options, const VypackErrorSink &sink)
{
    return Extraction(nullptr, &options).extractStream(reader, dest, sink);
}

bool VypackFile::copyTo(const QString &dest) const
{
    return Extraction(this, nullptr).copyFile(this, dest);
}

bool VypackFile::extractTo(const QString &dest, const VypackExtractOptions &options) const
{
    return Extraction(this, &options).extractFile(this, dest);
}

bool VypackDirectory::copyTo(const QString &dest, bool recursive) const
{
    return Extraction(this, nullptr).extractDirectory(this, dest, recursive);
}

bool VypackDirectory::extractTo(const QString &dest, const VypackExtractOptions &options) const
{
    return Extraction(this, &options).extractDirectory(this, dest, true);
}
