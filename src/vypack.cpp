#include "vypack.h"
#include "vylimitediodevice.h"
#include "vypack_p.h"
#include "vypacklog.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSaveFile>

#include <limits>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <grp.h>
#include <memory>
#include <mutex>
#include <pwd.h>
#include <sys/stat.h>
#include <typeinfo>
#include <unistd.h>
#include <utility>
#include <vector>

static const qint64 copyBufferSize = 1024 * 1024;

// A file time from the status already read, in UTC: the same instant as the
// local date QFileInfo hands out, without the time-zone lookup (several stat
// calls of the zone file) that Qt makes for every local date. Also the link's
// own time for a symbolic link, where QFileInfo would follow it.
static QDateTime statTime(const struct timespec &ts)
{
    return QDateTime::fromMSecsSinceEpoch(qint64(ts.tv_sec) * 1000 + ts.tv_nsec / 1000000, Qt::UTC);
}

static QString tr(const char *text)
{
    return QCoreApplication::translate("Vypack", text);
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

namespace {

// Closes a descriptor on every way out.
struct FdCloser
{
    int fd;
    ~FdCloser()
    {
        if (fd >= 0)
            ::close(fd);
    }
};

} // namespace

// ---------------------------------------------------------------- entries

VypackEntry::VypackEntry(Vypack *archive, const QString &name, int access, const QDateTime &date, const QString &user,
    const QString &group, const QString &symlink)
    : d(new VypackEntryPrivate)
{
    d->name = name;
    d->access = mode_t(access);
    d->date = date;
    d->user = user;
    d->group = group;
    d->symlink = symlink;
    d->archive = archive;
}

VypackEntry::~VypackEntry()
{
    delete d;
}

QDateTime VypackEntry::date() const
{
    if (d->hasUnixTime)
        return d->date.isValid() ? d->date.toLocalTime() : QDateTime();
    return d->date;
}

QString VypackEntry::name() const
{
    return d->name;
}

mode_t VypackEntry::permissions() const
{
    return d->access;
}

QString VypackEntry::user() const
{
    return d->user;
}

QString VypackEntry::group() const
{
    return d->group;
}

QString VypackEntry::symLinkTarget() const
{
    return d->symlink;
}

bool VypackEntry::isFile() const
{
    return false;
}

bool VypackEntry::isDirectory() const
{
    return false;
}

Vypack *VypackEntry::archive() const
{
    return d->archive;
}

void VypackEntry::virtual_hook(int, void *) { }

VypackFile::VypackFile(Vypack *archive, const QString &name, int access, const QDateTime &date, const QString &user,
    const QString &group, const QString &symlink, qint64 pos, qint64 size)
    : VypackEntry(archive, name, access, date, user, group, symlink)
    , d(&VypackEntryPrivate::get(this)->file)
{
    d->pos = pos;
    d->size = size;
}

// d lives inside the entry's record, which the base destructor frees.
VypackFile::~VypackFile() = default;

qint64 VypackFile::position() const
{
    return d->pos;
}

qint64 VypackFile::size() const
{
    return d->size;
}

void VypackFile::setSize(qint64 s)
{
    d->size = s;
}

QByteArray VypackFile::data() const
{
    QIODevice *dev = archive() ? archive()->device() : nullptr;
    if (!dev)
        return QByteArray();
    dev->seek(d->pos);
    if (d->size <= 0)
        return QByteArray();
    // Exact in one read when the device knows it holds the whole member.
    const qint64 known = dev->isSequential() ? 0 : dev->size() - d->pos;
    if (known >= d->size)
        return dev->read(d->size);

    // A damaged header may claim far more than the archive holds, and a
    // decompressing device does not know its size: grow with what arrives
    // rather than reserving what the header claims.
    const qint64 chunk = 1 << 20;
    const qint64 limit = qMin<qint64>(d->size, std::numeric_limits<int>::max() - 64);
    QByteArray out;
    while (out.size() < limit) {
        const int at = out.size();
        const int want = int(qMin(chunk, limit - at));
        out.resize(at + want);
        const qint64 n = dev->read(out.data() + at, want);
        out.resize(at + int(qMax<qint64>(0, n)));
        if (n < want)
            break;
    }
    return out;
}

QIODevice *VypackFile::createDevice() const
{
    QIODevice *dev = archive() ? archive()->device() : nullptr;
    if (!dev)
        return nullptr;
    return new VyLimitedIODevice(dev, d->pos, d->size);
}

bool VypackFile::isFile() const
{
    return true;
}

void VypackFile::virtual_hook(int id, void *data)
{
    VypackEntry::virtual_hook(id, data);
}

VypackDirectory::VypackDirectory(Vypack *archive, const QString &name, int access, const QDateTime &date,
    const QString &user, const QString &group, const QString &symlink)
    : VypackEntry(archive, name, access, date, user, group, symlink)
    , d(new VypackDirectoryPrivate(this))
{
}

VypackDirectory::~VypackDirectory()
{
    // A loop, not a recursion: a tree nested ten thousand levels deep must
    // not run a small thread stack out. Each directory is emptied before it
    // is deleted, so its own destructor finds nothing left to do.
    std::vector<VypackEntry *> doomed;
    doomed.reserve(size_t(d->entries.size()));
    for (VypackEntry *e : d->entries)
        doomed.push_back(e);
    d->entries.clear();
    while (!doomed.empty()) {
        VypackEntry *e = doomed.back();
        doomed.pop_back();
        if (e->isDirectory()) {
            VypackDirectoryPrivate *sub = static_cast<VypackDirectory *>(e)->d;
            for (VypackEntry *child : sub->entries)
                doomed.push_back(child);
            sub->entries.clear();
        }
        delete e;
    }
    delete d;
}

VypackEntry *const *VypackEntryTable::find(const QString &name) const
{
    if (!m_slots)
        return nullptr;
    for (uint i = qHash(name) & m_mask;; i = (i + 1) & m_mask) {
        VypackEntry *const *slot = m_slots + i;
        if (!*slot)
            return nullptr;
        if (VypackEntryPrivate::get(*slot)->name == name)
            return slot;
    }
}

void VypackEntryTable::insert(VypackEntry *entry)
{
    // At most three quarters full, so that probes stay short.
    if (uint(m_count + 1) * 4 > capacity() * 3)
        rehash(capacity() ? capacity() * 2 : 2);
    uint i = qHash(VypackEntryPrivate::get(entry)->name) & m_mask;
    while (m_slots[i])
        i = (i + 1) & m_mask;
    m_slots[i] = entry;
    ++m_count;
}

void VypackEntryTable::erase(VypackEntry **slot)
{
    // Backward shift: later entries of the probe run move up into the gap,
    // so that lookups never stop early at it.
    uint hole = uint(slot - m_slots);
    m_slots[hole] = nullptr;
    --m_count;
    for (uint j = (hole + 1) & m_mask; m_slots[j]; j = (j + 1) & m_mask) {
        const uint home = qHash(VypackEntryPrivate::get(m_slots[j])->name) & m_mask;
        const bool stays = hole <= j ? (hole < home && home <= j) : (hole < home || home <= j);
        if (!stays) {
            m_slots[hole] = m_slots[j];
            m_slots[j] = nullptr;
            hole = j;
        }
    }
}

void VypackEntryTable::clear()
{
    delete[] m_slots;
    m_slots = nullptr;
    m_mask = 0;
    m_count = 0;
}

QStringList VypackEntryTable::keys() const
{
    QStringList out;
    out.reserve(m_count);
    for (VypackEntry *e : *this)
        out << VypackEntryPrivate::get(e)->name;
    return out;
}

void VypackEntryTable::rehash(uint newCapacity)
{
    VypackEntry **old = m_slots;
    const uint oldCapacity = capacity();
    m_slots = new VypackEntry *[newCapacity]();
    m_mask = newCapacity - 1;
    m_count = 0;
    for (uint i = 0; i < oldCapacity; ++i) {
        if (old[i])
            insert(old[i]);
    }
    delete[] old;
}

QStringList VypackDirectory::entries() const
{
    return d->entries.keys();
}

const VypackEntry *VypackDirectoryPrivate::entry(const QString &path, VypackDirectory **containing) const
{
    VypackDirectory *dir = q;
    if (containing)
        *containing = dir;
    QString p = QDir::cleanPath(path);
    if (p.startsWith(QLatin1Char('/'))) {
        if (p.size() == 1)
            return q;
        p.remove(0, 1);
    }
    if (p.endsWith(QLatin1Char('/')))
        p.chop(1);
    // The cleaned path has no empty, "." or inner ".." components, so a walk
    // component by component equals looking the rest up in each child.
    int from = 0;
    for (;;) {
        const int slash = p.indexOf(QLatin1Char('/'), from);
        if (slash < 0)
            return get(dir)->entries.value(p.mid(from));
        VypackEntry *child = get(dir)->entries.value(p.mid(from, slash - from));
        if (!child || !child->isDirectory())
            return nullptr;
        dir = static_cast<VypackDirectory *>(child);
        if (containing)
            *containing = dir;
        from = slash + 1;
    }
}

const VypackEntry *VypackDirectory::entry(const QString &path) const
{
    return d->entry(path, nullptr);
}

const VypackFile *VypackDirectory::file(const QString &path) const
{
    const VypackEntry *e = entry(path);
    if (e && e->isFile())
        return static_cast<const VypackFile *>(e);
    return nullptr;
}

void VypackDirectory::addEntry(VypackEntry *entry)
{
    addEntryV2(entry);
}

bool VypackDirectory::addEntryV2(VypackEntry *entry)
{
    if (d->entries.contains(entry->name())) {
        qCWarning(VypackLog) << "directory " << name() << "has entry" << entry->name() << "already";
        delete entry;
        return false;
    }
    d->entries.insert(entry);
    return true;
}

void VypackDirectory::removeEntry(VypackEntry *entry)
{
    if (!entry)
        return;
    VypackEntry **it = d->entries.find(entry->name());
    if (!it) {
        qCWarning(VypackLog) << "directory " << name() << "has no entry with name " << entry->name();
        return;
    }
    if (*it != entry) {
        qCWarning(VypackLog) << "directory " << name() << "has another entry for name " << entry->name();
        return;
    }
    d->entries.erase(it);
}

bool VypackDirectory::isDirectory() const
{
    return true;
}

void VypackDirectory::virtual_hook(int id, void *data)
{
    VypackEntry::virtual_hook(id, data);
}

// ---------------------------------------------------------------- extraction

namespace {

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
bool makeContainedPath(const QString &base, const QString &path, const QString &realRoot)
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
            if (errno != ENOENT || (::mkdir(native.constData(), 0777) != 0 && errno != EEXIST))
                return false;
            continue;
        }
        if (S_ISDIR(st.st_mode))
            continue;
        if (S_ISLNK(st.st_mode)) {
            const QString resolved = QFileInfo(at).canonicalFilePath();
            if (!resolved.isEmpty() && QFileInfo(resolved).isDir() && isInside(resolved, realRoot))
                continue;
            qCWarning(VypackLog) << "Refusing to extract through" << at
                                 << "which leads outside of the extraction root folder" << realRoot;
        }
        return false;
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

// Adds the execute bits of @p mode to the permissions the new file got.
void applyExecuteBits(int fd, mode_t mode)
{
    const mode_t exec = mode & 0111;
    struct stat st;
    if (exec && ::fstat(fd, &st) == 0 && (st.st_mode & exec) != exec)
        ::fchmod(fd, (st.st_mode & 07777) | exec);
}

// Creates @p native fresh for writing: never opens what is already there
// (a link, a hard link to a file elsewhere) but removes it and tries again.
// Trying first spares the removal, a directory search, for new names.
int createFresh(const QByteArray &native)
{
    const int flags = O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC;
    int fd = ::open(native.constData(), flags, 0666);
    if (fd < 0 && errno == EEXIST && clearName(native))
        fd = ::open(native.constData(), flags, 0666);
    return fd;
}

// Writes @p file as @p target, created fresh. @p buffer is reused between files.
bool writeMember(const VypackFile *file, const QString &target, QByteArray &buffer)
{
    const QByteArray native = QFile::encodeName(target);
    const int fd = createFresh(native);
    if (fd < 0)
        return false;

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
        return false;
    }

    const qint64 size = file->size();
    qint64 remaining = size;
    bool ok = true;
    if (remaining > 0 && buffer.size() < qMin(remaining, copyBufferSize))
        buffer.resize(int(qMin(remaining, copyBufferSize)));
    while (remaining > 0) {
        const qint64 chunk = qMin(remaining, qint64(buffer.size()));
        const qint64 n = dev->read(buffer.data(), chunk);
        if (n <= 0) {
            qCWarning(VypackLog) << "Extracting" << target << ": the archive delivered" << (size - remaining) << "of"
                                 << size << "bytes";
            ok = false;
            break;
        }
        if (!writeAll(fd, buffer.constData(), n)) {
            qCWarning(VypackLog) << "Writing" << target << "failed:" << QString::fromLocal8Bit(strerror(errno));
            ok = false;
            break;
        }
        remaining -= n;
    }
    if (ok)
        applyExecuteBits(fd, file->permissions());
    if (::close(fd) != 0 && ok) {
        qCWarning(VypackLog) << "Writing" << target << "failed:" << QString::fromLocal8Bit(strerror(errno));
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
    const int fd = createFresh(native);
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
    if (ok)
        applyExecuteBits(fd, mode);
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
        return false;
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
bool makeHardLinks(const ExtractionPlan &plan, const VypackDirectory *top, const QString &root, QByteArray &buffer)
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
            ok = false;
            continue;
        }
        const QByteArray native = QFile::encodeName(linkPath);
        if (!clearName(native)
            || (::link(QFile::encodeName(*source).constData(), native.constData()) != 0
                && !copyExtracted(*source, linkPath, member->permissions(), buffer))) {
            qCWarning(VypackLog) << "Could not create hard link" << linkPath;
            ok = false;
        }
    }
    return ok;
}

} // namespace

bool VypackDirectory::copyTo(const QString &dest, bool recursive) const
{
    const QString root = QDir(dest).absolutePath();
    if (!QDir().mkpath(root))
        return false;
    // Where the root really is: links met on the way are judged against it.
    const QString realRoot = QFileInfo(root).canonicalFilePath();
    if (realRoot.isEmpty())
        return false;

    struct Pending
    {
        const VypackDirectory *dir;
        QString target;
        QString base; // the parent's target, already made and checked
    };
    std::vector<Pending> pending;
    ExtractionPlan plan;

    pending.push_back({ this, root, root });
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
        if (!makeContainedPath(base, target, realRoot))
            return false;

        // Walk the map itself: looking children up by name would re-parse
        // odd names ("a/../b") as paths and reach other entries.
        for (VypackEntry *entry : dir->d->entries) {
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
                    plan.hardLinks.emplace_back(child, target);
                else if (!child->symLinkTarget().isEmpty())
                    plan.links.emplace_back(target + QLatin1Char('/') + name, child->symLinkTarget());
                else
                    plan.files.emplace_back(static_cast<const VypackFile *>(child), target);
            } else if (recursive) {
                pending.push_back(
                    { static_cast<const VypackDirectory *>(child), target + QLatin1Char('/') + name, target });
            }
        }
    }

    QByteArray buffer;
    if (!writeFiles(plan, buffer))
        return false;

    bool ok = true;
    if (!plan.hardLinks.empty()) {
        const Vypack *archive = VypackEntryPrivate::get(const_cast<VypackDirectory *>(this))->archive;
        ok = makeHardLinks(plan, archive ? archive->directory() : this, root, buffer);
    }

    // Made last, so that no link from the archive redirects a member written
    // by the same extraction; one that cannot be made is skipped.
    for (const auto &l : plan.links)
        ::symlink(QFile::encodeName(l.second).constData(), QFile::encodeName(l.first).constData());
    return ok;
}

// ---------------------------------------------------------------- archive

VypackPrivate::VypackPrivate(Vypack *parent)
    : q(parent)
    , errorStr(QCoreApplication::translate("VypackPrivate", "Unknown error"))
{
}

QDateTime VypackPrivate::time_tToDateTime(uint seconds)
{
    if (seconds == uint(-1))
        return QDateTime();
    return QDateTime::fromSecsSinceEpoch(qint64(seconds), Qt::LocalTime);
}

// User and group names by id, through the reentrant lookups (getpwuid and
// getgrgid share static storage, so two archives opened in two threads would
// race), each id looked up once per process. Empty when the id has no name.
static QString lookUpName(bool user, uint id)
{
    // A std::mutex: ThreadSanitizer sees through it, and so can check this.
    static std::mutex mutex;
    static QHash<uint, QString> users;
    static QHash<uint, QString> groups;
    const std::lock_guard<std::mutex> lock(mutex);
    QHash<uint, QString> &cache = user ? users : groups;
    const auto known = cache.constFind(id);
    if (known != cache.constEnd())
        return *known;

    const long hint = sysconf(user ? _SC_GETPW_R_SIZE_MAX : _SC_GETGR_R_SIZE_MAX);
    std::vector<char> buffer(size_t(hint > 0 ? hint : 1024));
    QString name;
    for (;;) {
        int rc;
        if (user) {
            struct passwd pw;
            struct passwd *found = nullptr;
            rc = getpwuid_r(uid_t(id), &pw, buffer.data(), buffer.size(), &found);
            if (rc == 0 && found)
                name = QString::fromLocal8Bit(found->pw_name);
        } else {
            struct group gr;
            struct group *found = nullptr;
            rc = getgrgid_r(gid_t(id), &gr, buffer.data(), buffer.size(), &found);
            if (rc == 0 && found)
                name = QString::fromLocal8Bit(found->gr_name);
        }
        if (rc != ERANGE || buffer.size() >= (size_t(1) << 20))
            break;
        buffer.resize(buffer.size() * 2);
    }
    cache.insert(id, name);
    return name;
}

QString VypackPrivate::ownerName(uint id)
{
    auto it = ownerNames.constFind(id);
    if (it == ownerNames.constEnd())
        it = ownerNames.insert(id, lookUpName(true, id));
    return *it;
}

QString VypackPrivate::groupName(uint id)
{
    auto it = groupNames.constFind(id);
    if (it == groupNames.constEnd())
        it = groupNames.insert(id, lookUpName(false, id));
    return *it;
}

void VypackPrivate::failWriting()
{
    if (writing() && !writeFailed) {
        writeFailed = true;
        writeError = errorStr;
    }
    abortWriting();
}

bool VypackPrivate::failWriting(const QString &message)
{
    errorStr = message;
    failWriting();
    return false;
}

bool VypackPrivate::writingRefused()
{
    if (!writeFailed)
        return false;
    errorStr = writeError;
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
        return failWriting(tr("Application error: no file is being written"));
    if (size < 0 || size > pendingSize - pendingWritten)
        return failWriting(
            tr("Application error: more than the %1 bytes announced for %2 written").arg(pendingSize).arg(pendingName));
    pendingWritten += size;
    return true;
}

void VypackPrivate::resetWritingState()
{
    writeFailed = false;
    writeError.clear();
    pendingName.clear();
    pendingSize = -1;
    pendingWritten = 0;
    dataCounted = false;
    formatCalls = 0;
}

void VypackPrivate::abortWriting()
{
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

VypackDirectory *VypackPrivate::findOrCreate(const QString &path, int depth)
{
    depthExceeded = false;
    VypackDirectory *dir = q->rootDir();
    if (path.isEmpty() || path == QLatin1String("/") || path == QLatin1String("."))
        return dir;

    // Walk down as far as directories exist. The path is split as given
    // (callers clean it); a leading '/' is what the lookup ignores too.
    const QVector<QStringRef> parts
        = (path.startsWith(QLatin1Char('/')) ? path.midRef(1) : QStringRef(&path)).split(QLatin1Char('/'));
    int i = 0;
    for (; i < parts.size(); ++i) {
        VypackEntry *child = VypackDirectoryPrivate::get(dir)->entries.value(parts.at(i).toString());
        if (!child || !child->isDirectory())
            break;
        dir = static_cast<VypackDirectory *>(child);
    }
    if (i == parts.size())
        return dir;
    // Each missing level counts as one recursion level of the original walk.
    if (depth + (parts.size() - i) - 1 > 2500) {
        qCWarning(VypackLog) << "path recursion limit exceeded, bailing out";
        depthExceeded = true;
        return nullptr;
    }

    const VypackDirectory *root = q->rootDir();
    for (; i < parts.size(); ++i) {
        const QString name = parts.at(i).toString();
        VypackEntry *blocker = VypackDirectoryPrivate::get(dir)->entries.value(name);
        if (blocker) {
            const QString where = QStringRef(&path, 0, parts.at(i).position() + parts.at(i).size()).toString();
            const VypackFile *file = dynamic_cast<const VypackFile *>(blocker);
            if (!file || file->size() > 0) {
                qCWarning(VypackLog) << where
                                     << "is normal file, but there are file paths in the archive assuming it is a "
                                        "directory, bailing out";
                return nullptr;
            }
            qCDebug(VypackLog) << where << " is an empty file, assuming it is actually a directory and replacing";
            dir->removeEntry(blocker);
            delete blocker;
        }
        auto *sub = new VypackDirectory(
            q, name, int(root->permissions()), root->date(), root->user(), root->group(), QString());
        if (!dir->addEntryV2(sub))
            return nullptr;
        dir = sub;
    }
    return dir;
}

Vypack::Vypack(const QString &fileName)
    : d(new VypackPrivate(this))
{
    if (fileName.isEmpty())
        qCWarning(VypackLog) << "Vypack: No file name specified";
    d->fileName = fileName;
}

Vypack::Vypack(QIODevice *dev)
    : d(new VypackPrivate(this))
{
    if (!dev)
        qCWarning(VypackLog) << "Vypack: Null device specified";
    d->dev = dev;
}

Vypack::~Vypack()
{
    if (d->deviceOwned)
        delete d->dev;
    delete d->saveFile;
    delete d->rootDir;
    delete d;
}

bool Vypack::open(QIODevice::OpenMode mode)
{
    if (isOpen())
        close();
    d->resetWritingState();

    // Only the plain modes mean something to a format: with an added flag
    // (append, truncate, text) a format would accept writes it cannot honour.
    if (mode != QIODevice::ReadOnly && mode != QIODevice::WriteOnly && mode != QIODevice::ReadWrite) {
        setErrorString(tr("Unsupported mode %1").arg(uint(mode)));
        return false;
    }
    // Refused before any device exists: a save file committed empty would
    // replace the archive.
    if ((mode & QIODevice::WriteOnly) && d->readOnlyMessage) {
        setErrorString(QCoreApplication::translate(d->readOnlyContext, d->readOnlyMessage));
        qCWarning(VypackLog) << "open for writing refused:" << d->readOnlyContext << "cannot write";
        return false;
    }

    if (!d->fileName.isEmpty() && !createDevice(mode))
        return false;

    if (!d->dev) {
        setErrorString(tr("No filename or device was specified"));
        return false;
    }

    if (!d->dev->isOpen() && !d->dev->open(mode)) {
        setErrorString(tr("Could not open device in mode %1").arg(uint(mode)));
        return false;
    }

    d->mode = mode;
    // A root made by directory() while closed belongs to no open; drop it.
    delete d->rootDir;
    d->rootDir = nullptr;

    return openArchive(mode);
}

bool Vypack::createDevice(QIODevice::OpenMode mode)
{
    // A device made by an earlier open that failed is not reused.
    if (d->deviceOwned) {
        delete d->dev;
        d->dev = nullptr;
        d->deviceOwned = false;
    }

    switch (int(mode)) {
    case QIODevice::WriteOnly:
        if (!d->fileName.isEmpty()) {
            delete d->saveFile;
            d->saveFile = new QSaveFile(d->fileName);
            if (!d->saveFile->open(QIODevice::WriteOnly)) {
                setErrorString(tr("QSaveFile creation for %1 failed: %2").arg(d->fileName, d->saveFile->errorString()));
                delete d->saveFile;
                d->saveFile = nullptr;
                return false;
            }
            d->dev = d->saveFile;
        }
        return true;
    case QIODevice::ReadOnly:
    case QIODevice::ReadWrite:
        if (!d->fileName.isEmpty()) {
            d->dev = new QFile(d->fileName);
            d->deviceOwned = true;
        }
        return true;
    default:
        setErrorString(tr("Unsupported mode %1").arg(uint(mode)));
        return false;
    }
}

bool Vypack::close()
{
    if (!isOpen()) {
        setErrorString(tr("Archive already closed"));
        return false;
    }

    // A file left unfinished is a member shorter than its header says.
    if (d->writing() && !d->writeFailed && d->pendingSize >= 0)
        d->failWriting(tr("Application error: %1 is still being written").arg(d->pendingName));

    bool ok = true;
    if (d->dev) {
        // Formats look at writeFailed to leave out what would end a broken archive.
        ok = closeArchive();
        if (d->mode == QIODevice::WriteOnly && !ok)
            d->abortWriting();
    }

    if (d->dev && d->dev != d->saveFile)
        d->dev->close();

    if (d->saveFile) {
        if (d->writeFailed) {
            d->saveFile->cancelWriting();
            d->saveFile->commit();
        } else {
            ok = d->saveFile->commit();
        }
        delete d->saveFile;
        d->saveFile = nullptr;
    }

    if (d->writeFailed) {
        setErrorString(d->writeError);
        ok = false;
    }
    d->resetWritingState();

    if (d->deviceOwned) {
        delete d->dev;
        d->deviceOwned = false;
    }

    delete d->rootDir;
    d->rootDir = nullptr;
    d->mode = QIODevice::NotOpen;
    d->dev = nullptr;
    return ok;
}

QString Vypack::errorString() const
{
    return d->errorStr;
}

bool Vypack::isOpen() const
{
    return d->mode != QIODevice::NotOpen;
}

QIODevice::OpenMode Vypack::mode() const
{
    return d->mode;
}

QIODevice *Vypack::device() const
{
    return d->dev;
}

QString Vypack::fileName() const
{
    return d->fileName;
}

const VypackDirectory *Vypack::directory() const
{
    return const_cast<Vypack *>(this)->rootDir();
}

VypackDirectory *Vypack::rootDir()
{
    if (!d->rootDir) {
        const uid_t uid = getuid();
        const gid_t gid = getgid();
        QString user = lookUpName(true, uid);
        if (user.isEmpty())
            user = QString::number(uid);
        QString group = lookUpName(false, gid);
        if (group.isEmpty())
            group = QString::number(gid);
        d->rootDir = new VypackDirectory(this, QStringLiteral("/"), 040777, QDateTime(), user, group, QString());
    }
    return d->rootDir;
}

void Vypack::virtual_hook(int, void *) { }

void Vypack::setErrorString(const QString &errorStr)
{
    d->errorStr = errorStr;
}

VypackDirectory *Vypack::findOrCreate(const QString &path)
{
    return d->findOrCreateCleaned(path);
}

void Vypack::setDevice(QIODevice *dev)
{
    if (d->deviceOwned)
        delete d->dev;
    d->dev = dev;
    d->deviceOwned = false;
}

void Vypack::setRootDir(VypackDirectory *rootDir)
{
    if (rootDir == d->rootDir)
        return;
    delete d->rootDir;
    d->rootDir = rootDir;
}

VypackTreeBuilder::Result VypackTreeBuilder::insert(const QString &path, VypackEntry *entry, bool mayBecomeRoot)
{
    VypackPrivate *d = VypackPrivate::get(m_archive);
    const int slash = path.lastIndexOf(QLatin1Char('/'));
    if (entry->name().isEmpty()) {
        delete entry;
        return Dropped;
    }
    if (slash < 0) {
        if (path == QLatin1String(".")) {
            const bool becomesRoot = mayBecomeRoot && entry->isDirectory() && !m_rootTouched;
            if (!becomesRoot) {
                if (mayBecomeRoot && entry->isDirectory())
                    qCWarning(VypackLog) << "Broken archive has two root dir entries";
                delete entry;
                return Dropped;
            }
            delete d->rootDir;
            d->rootDir = static_cast<VypackDirectory *>(entry);
            m_lastParent = nullptr;
            m_rootTouched = true;
            return Inserted;
        }
        m_rootTouched = true;
        return place(d->root(), entry);
    }
    const QStringRef parentPath = path.leftRef(slash);
    if (!m_lastParent || parentPath != m_lastParentPath) {
        m_lastParentPath = parentPath.toString();
        m_lastParent = d->findOrCreateCleaned(m_lastParentPath);
    }
    m_rootTouched = true;
    if (!m_lastParent) {
        // Said here once for every reader; the walk has logged the details.
        d->errorStr = d->depthExceeded ? tr("The path %1 is nested too deeply").arg(path)
                                       : tr("A file stands where %1 needs a directory").arg(path);
        delete entry;
        return NoParent;
    }
    return place(m_lastParent, entry);
}

VypackTreeBuilder::Result VypackTreeBuilder::place(VypackDirectory *parent, VypackEntry *entry)
{
    if (m_duplicates == FirstWins)
        return parent->addEntryV2(entry) ? Inserted : Dropped;
    VypackEntryTable &entries = VypackDirectoryPrivate::get(parent)->entries;
    VypackEntry **it = entries.find(VypackEntryPrivate::get(entry)->name);
    if (!it) {
        entries.insert(entry);
        return Inserted;
    }
    VypackEntry *old = *it;
    if (old->isDirectory() && entry->isDirectory()) {
        VypackEntryPrivate *kept = VypackEntryPrivate::get(old);
        const VypackEntryPrivate *later = VypackEntryPrivate::get(entry);
        kept->access = later->access;
        kept->date = later->date;
        kept->hasUnixTime = later->hasUnixTime;
        kept->user = later->user;
        kept->group = later->group;
        kept->symlink = later->symlink;
        delete entry;
        return Inserted;
    }
    *it = entry; // the same name, so the same slot
    // The remembered parent may lie in the subtree that goes.
    if (old->isDirectory())
        m_lastParent = nullptr;
    delete old;
    return Inserted;
}

void vypackSetReadOnly(Vypack *archive, const char *context, const char *message)
{
    VypackPrivate *d = VypackPrivate::get(archive);
    d->readOnlyContext = context;
    d->readOnlyMessage = message;
}

bool vypackRefuseWriting(Vypack *archive, const QString &message, const char *operation, const char *className)
{
    VypackPrivate::get(archive)->errorStr = message;
    qCWarning(VypackLog) << operation << "not implemented for" << className;
    return false;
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

// Refuses a writing call after a failure, or one that would start a member
// while another is unfinished. Outside a writing open the format decides.
static bool mayStartMember(VypackPrivate *d)
{
    if (!d->writing())
        return true;
    if (d->writingRefused())
        return false;
    if (d->pendingSize >= 0)
        return d->failWriting(tr("Application error: %1 is still being written").arg(d->pendingName));
    return true;
}

bool Vypack::writeDir(const QString &name, const QString &user, const QString &group, mode_t perm,
    const QDateTime &atime, const QDateTime &mtime, const QDateTime &ctime)
{
    if (!mayStartMember(d))
        return false;
    bool ok;
    {
        const FormatCall call(d);
        ok = doWriteDir(name, user, group, perm | 040000, atime, mtime, ctime);
    }
    if (!ok) {
        d->failWriting();
        return false;
    }
    return true;
}

bool Vypack::writeSymLink(const QString &name, const QString &target, const QString &user, const QString &group,
    mode_t perm, const QDateTime &atime, const QDateTime &mtime, const QDateTime &ctime)
{
    if (!mayStartMember(d))
        return false;
    bool ok;
    {
        const FormatCall call(d);
        ok = doWriteSymLink(name, target, user, group, perm, atime, mtime, ctime);
    }
    if (!ok) {
        d->failWriting();
        return false;
    }
    return true;
}

bool Vypack::writeFile(const QString &name, const QByteArray &data, mode_t perm, const QString &user,
    const QString &group, const QDateTime &atime, const QDateTime &mtime, const QDateTime &ctime)
{
    const qint64 size = data.size();
    if (!prepareWriting(name, user, group, size, perm, atime, mtime, ctime))
        return false;
    if (size > 0 && !writeData(data.constData(), size)) {
        d->failWriting();
        return false;
    }
    return finishWriting(size);
}

bool Vypack::prepareWriting(const QString &name, const QString &user, const QString &group, qint64 size, mode_t perm,
    const QDateTime &atime, const QDateTime &mtime, const QDateTime &ctime)
{
    if (!mayStartMember(d))
        return false;
    if (size < 0 && d->writing())
        return d->failWriting(tr("Application error: invalid size %1 for %2").arg(size).arg(name));
    bool ok;
    {
        const FormatCall call(d);
        ok = doPrepareWriting(name, user, group, size, perm, atime, mtime, ctime);
    }
    if (!ok) {
        d->failWriting();
        return false;
    }
    if (d->writing()) {
        d->pendingName = name;
        d->pendingSize = size;
        d->pendingWritten = 0;
    }
    return true;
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
        setErrorString(tr("Writing failed: %1").arg(d->dev->errorString()));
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
            return d->failWriting(tr("Application error: no file is being written"));
        // A member shorter than its header, or a header with the wrong size,
        // is what other tools reject: the archive is failed, not padded.
        if (size != d->pendingSize)
            return d->failWriting(tr("Application error: %1 was announced with %2 bytes, finished with %3")
                                      .arg(d->pendingName)
                                      .arg(d->pendingSize)
                                      .arg(size));
        if (d->dataCounted && d->pendingWritten != d->pendingSize)
            return d->failWriting(tr("Application error: %1 of the %2 bytes announced for %3 written")
                                      .arg(d->pendingWritten)
                                      .arg(d->pendingSize)
                                      .arg(d->pendingName));
        d->pendingSize = -1;
    }
    bool ok;
    {
        const FormatCall call(d);
        ok = doFinishWriting(size);
    }
    if (!ok) {
        d->failWriting();
        return false;
    }
    return true;
}

bool Vypack::addLocalFile(const QString &fileName, const QString &destName)
{
    if (d->writing() && d->writingRefused())
        return false;
    const QByteArray native = fileName.toLocal8Bit();
    VypackLocalStatus st;
    if (!st.read(native) || (!S_ISREG(st.mode) && !S_ISLNK(st.mode))) {
        setErrorString(tr("%1 doesn't exist or is not a regular file.").arg(fileName));
        return false;
    }
    return d->addLocalFile(fileName, native, destName, st);
}

bool VypackPrivate::addLocalFile(
    const QString &localName, const QByteArray &native, const QString &destName, const VypackLocalStatus &st)
{
    if (S_ISLNK(st.mode)) {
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
        return q->writeSymLink(destName, target, ownerName(info.ownerId()), groupName(info.groupId()), st.mode,
            statTime(st.atime), statTime(st.mtime), info.birthTime());
    }

    const qint64 size = st.size;
    int fd;
    do
        fd = ::open(native.constData(), O_RDONLY | O_CLOEXEC);
    while (fd < 0 && errno == EINTR);
    if (fd < 0) {
        q->setErrorString(tr("Couldn't open file %1: %2").arg(localName, qt_error_string(errno)));
        return false;
    }
    const FdCloser closer { fd };

    if (!q->prepareWriting(destName, ownerName(st.uid), groupName(st.gid), size, st.mode, statTime(st.atime),
            statTime(st.mtime), st.birthTime()))
        return false;

    // The header already announced `size`: exactly that many bytes must
    // follow, whatever happens to the file meanwhile. Each read asks for one
    // byte more than is left, which tells a file that grew without a stat.
    char small[64 * 1024];
    QByteArray large;
    char *buffer = small;
    qint64 capacity = qint64(sizeof small);
    if (size >= capacity) {
        capacity = qMin(size + 1, copyBufferSize);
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
            return failWriting(tr("Couldn't read file %1: %2").arg(localName, qt_error_string(errno)));
        if (n == 0) {
            if (remaining > 0)
                return failWriting(tr("File %1 shrank while it was being added to the archive").arg(localName));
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
        setErrorString(tr("Directory %1 does not exist").arg(path));
        return false;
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
            writeDir(archivePath, d->ownerName(st.uid), d->groupName(st.gid), st.mode, statTime(st.atime),
                statTime(st.mtime), st.birthTime());
            addLocalDirectory(localPath, archivePath);
        }
        // A file that cannot be read is skipped, but once the archive itself
        // failed nothing more can be stored: say so instead of going on.
        if (d->writingRefused())
            return false;
    }
    return true;
}
