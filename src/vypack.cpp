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
#include <grp.h>
#include <pwd.h>
#include <sys/stat.h>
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
        return VypackPrivate::time_tToDateTime(d->unixTime);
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
    , d(new VypackFilePrivate)
{
    d->pos = pos;
    d->size = size;
}

VypackFile::~VypackFile()
{
    delete d;
}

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
    qDeleteAll(d->entries);
    d->entries.clear();
    delete d;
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
    d->entries.insert(entry->name(), entry);
    return true;
}

void VypackDirectory::removeEntry(VypackEntry *entry)
{
    if (!entry)
        return;
    const auto it = d->entries.find(entry->name());
    if (it == d->entries.end()) {
        qCWarning(VypackLog) << "directory " << name() << "has no entry with name " << entry->name();
        return;
    }
    if (it.value() != entry) {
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

// A file or link name is used as one path component below its target folder.
static bool isSafeComponent(const QString &name)
{
    return !name.isEmpty() && name != QLatin1String(".") && name != QLatin1String("..")
        && !name.contains(QLatin1Char('/'));
}

bool VypackFile::copyTo(const QString &dest) const
{
    if (!isSafeComponent(name())) {
        qCWarning(VypackLog) << "Refusing to extract a file named" << name();
        return false;
    }
    const QString target = dest + QLatin1Char('/') + name();
    // Never write through a link left at this name (by an earlier extraction
    // or anyone else): replace the link itself.
    if (QFileInfo(target).isSymLink() && !QFile::remove(target))
        return false;
    QFile f(target);
    if (!f.open(QIODevice::ReadWrite | QIODevice::Truncate))
        return false;

    QIODevice *dev = createDevice();
    if (!dev) {
        f.remove();
        return false;
    }

    qint64 remaining = size();
    bool ok = true;
    if (remaining > 0) {
        QByteArray buffer(int(qMin(remaining, copyBufferSize)), Qt::Uninitialized);
        while (remaining > 0) {
            const qint64 chunk = qMin(remaining, qint64(buffer.size()));
            const qint64 n = dev->read(buffer.data(), chunk);
            if (n <= 0) {
                qCWarning(VypackLog) << "Extracting" << target << ": the archive delivered" << (size() - remaining)
                                     << "of" << size() << "bytes";
                ok = false;
                break;
            }
            if (f.write(buffer.constData(), n) != n) {
                qCWarning(VypackLog) << "Writing" << target << "failed:" << f.errorString();
                ok = false;
                break;
            }
            remaining -= n;
        }
    }
    delete dev;
    if (ok && !f.flush()) {
        qCWarning(VypackLog) << "Writing" << target << "failed:" << f.errorString();
        ok = false;
    }

    if (!ok) {
        // A short file must not pass for a complete extraction.
        f.remove();
        return false;
    }

    QFileDevice::Permissions perms = f.permissions();
    const mode_t mode = permissions();
    if (mode & 0100)
        perms |= QFileDevice::ExeOwner | QFileDevice::ExeUser;
    if (mode & 010)
        perms |= QFileDevice::ExeGroup;
    if (mode & 01)
        perms |= QFileDevice::ExeOther;
    f.setPermissions(perms);
    f.close();
    return ok;
}

static bool sortByPosition(const VypackFile *a, const VypackFile *b)
{
    return a->position() < b->position();
}

bool VypackDirectory::copyTo(const QString &dest, bool recursive) const
{
    const QString root = QDir(dest).absolutePath();
    const QString rootPrefix = root.endsWith(QLatin1Char('/')) ? root : root + QLatin1Char('/');

    std::vector<std::pair<const VypackDirectory *, QString>> pending;
    std::vector<std::pair<const VypackFile *, QString>> files;
    std::vector<std::pair<QString, QString>> links; // path, target

    pending.emplace_back(this, root);
    while (!pending.empty()) {
        const VypackDirectory *dir = pending.back().first;
        QString target = pending.back().second;
        pending.pop_back();

        const QString absTarget = QDir(target).absolutePath();
        if (absTarget != root && !absTarget.startsWith(rootPrefix)) {
            qCWarning(VypackLog) << "Attempted export into folder" << target
                                 << "which is outside of the extraction root folder" << root << "."
                                 << "Changing export of contained files to extraction root folder.";
            target = root;
        } else {
            target = absTarget;
        }

        if (!QDir().mkpath(target))
            return false;

        // Walk the map itself: looking children up by name would re-parse
        // odd names ("a/../b") as paths and reach other entries.
        for (auto it = dir->d->entries.cbegin(); it != dir->d->entries.cend(); ++it) {
            const QString &name = it.key();
            const VypackEntry *child = it.value();
            const QString path = target + QLatin1Char('/') + name;
            if (!child->symLinkTarget().isEmpty()) {
                if (!isSafeComponent(name)) {
                    qCWarning(VypackLog) << "Skipping link with unusable name" << name;
                    continue;
                }
                links.emplace_back(path, child->symLinkTarget());
            } else if (child->isFile()) {
                if (!isSafeComponent(name)) {
                    qCWarning(VypackLog) << "Skipping file with unusable name" << name;
                    continue;
                }
                files.emplace_back(static_cast<const VypackFile *>(child), target);
            } else if (recursive) {
                pending.emplace_back(static_cast<const VypackDirectory *>(child), path);
            }
        }
    }

    std::sort(
        files.begin(), files.end(), [](const auto &a, const auto &b) { return sortByPosition(a.first, b.first); });
    for (const auto &f : files) {
        if (!f.first->copyTo(f.second))
            return false;
    }
    for (const auto &l : links)
        QFile::link(l.second, l.first);
    return true;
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

QString VypackPrivate::ownerName(const QFileInfo &info)
{
    const uint id = info.ownerId();
    auto it = ownerNames.constFind(id);
    if (it == ownerNames.constEnd())
        it = ownerNames.insert(id, info.owner());
    return *it;
}

QString VypackPrivate::groupName(const QFileInfo &info)
{
    const uint id = info.groupId();
    auto it = groupNames.constFind(id);
    if (it == groupNames.constEnd())
        it = groupNames.insert(id, info.group());
    return *it;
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
    if (depth > 2500) {
        qCWarning(VypackLog) << "path recursion limit exceeded, bailing out";
        return nullptr;
    }
    if (path.isEmpty() || path == QLatin1String("/") || path == QLatin1String("."))
        return q->rootDir();

    VypackDirectory *containing = nullptr;
    const VypackEntry *found = VypackDirectoryPrivate::get(q->rootDir())->entry(path, &containing);
    if (found) {
        if (found->isDirectory())
            return const_cast<VypackDirectory *>(static_cast<const VypackDirectory *>(found));
        const VypackFile *file = dynamic_cast<const VypackFile *>(found);
        if (!file || file->size() > 0) {
            qCWarning(VypackLog) << path
                                 << "is normal file, but there are file paths in the archive assuming it is a "
                                    "directory, bailing out";
            return nullptr;
        }
        qCDebug(VypackLog) << path << " is an empty file, assuming it is actually a directory and replacing";
        VypackEntry *victim = const_cast<VypackEntry *>(found);
        containing->removeEntry(victim);
        delete victim;
    }

    VypackDirectory *parent;
    QString name;
    const int slash = path.lastIndexOf(QLatin1Char('/'));
    if (slash < 0) {
        parent = q->rootDir();
        name = path;
    } else {
        name = path.mid(slash + 1);
        parent = findOrCreate(path.left(slash), depth + 1);
    }
    if (!parent)
        return nullptr;

    const VypackDirectory *root = q->rootDir();
    auto *dir
        = new VypackDirectory(q, name, int(root->permissions()), root->date(), root->user(), root->group(), QString());
    if (parent->addEntryV2(dir))
        return dir;
    return nullptr;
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

    bool ok = true;
    if (d->dev) {
        ok = closeArchive();
        if (d->mode == QIODevice::WriteOnly && !ok)
            d->abortWriting();
    }

    if (d->dev && d->dev != d->saveFile)
        d->dev->close();

    if (d->saveFile) {
        ok = d->saveFile->commit();
        delete d->saveFile;
        d->saveFile = nullptr;
    }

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
        const struct passwd *pw = getpwuid(uid);
        const QString user = pw ? QString::fromLocal8Bit(pw->pw_name) : QString::number(uid);
        const struct group *gr = getgrgid(gid);
        const QString group = gr ? QString::fromLocal8Bit(gr->gr_name) : QString::number(gid);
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
        return d->root()->addEntryV2(entry) ? Inserted : Dropped;
    }
    const QStringRef parentPath = path.leftRef(slash);
    if (!m_lastParent || parentPath != m_lastParentPath) {
        m_lastParentPath = parentPath.toString();
        m_lastParent = d->findOrCreateCleaned(m_lastParentPath);
    }
    m_rootTouched = true;
    if (!m_lastParent) {
        delete entry;
        return NoParent;
    }
    return m_lastParent->addEntryV2(entry) ? Inserted : Dropped;
}

bool vypackRefuseWriting(Vypack *archive, const QString &message, const char *operation, const char *className)
{
    VypackPrivate::get(archive)->errorStr = message;
    qCWarning(VypackLog) << operation << "not implemented for" << className;
    return false;
}

// ---------------------------------------------------------------- writing

bool Vypack::writeDir(const QString &name, const QString &user, const QString &group, mode_t perm,
    const QDateTime &atime, const QDateTime &mtime, const QDateTime &ctime)
{
    return doWriteDir(name, user, group, perm | 040000, atime, mtime, ctime);
}

bool Vypack::writeSymLink(const QString &name, const QString &target, const QString &user, const QString &group,
    mode_t perm, const QDateTime &atime, const QDateTime &mtime, const QDateTime &ctime)
{
    return doWriteSymLink(name, target, user, group, perm, atime, mtime, ctime);
}

bool Vypack::writeFile(const QString &name, const QByteArray &data, mode_t perm, const QString &user,
    const QString &group, const QDateTime &atime, const QDateTime &mtime, const QDateTime &ctime)
{
    const qint64 size = data.size();
    if (!prepareWriting(name, user, group, size, perm, atime, mtime, ctime))
        return false;
    if (size > 0 && !writeData(data.constData(), size))
        return false;
    return finishWriting(size);
}

bool Vypack::prepareWriting(const QString &name, const QString &user, const QString &group, qint64 size, mode_t perm,
    const QDateTime &atime, const QDateTime &mtime, const QDateTime &ctime)
{
    const bool ok = doPrepareWriting(name, user, group, size, perm, atime, mtime, ctime);
    if (!ok)
        d->abortWriting();
    return ok;
}

bool Vypack::writeData(const char *data, qint64 size)
{
    // After a cancelled write there is nothing to write to; the message of
    // the failure that cancelled it stays.
    if (!d->dev)
        return false;
    if (d->dev->write(data, size) != size) {
        setErrorString(tr("Writing failed: %1").arg(d->dev->errorString()));
        d->abortWriting();
        return false;
    }
    return true;
}

bool Vypack::finishWriting(qint64 size)
{
    return doFinishWriting(size);
}

bool Vypack::addLocalFile(const QString &fileName, const QString &destName)
{
    const QFileInfo info(fileName);
    if (!info.isFile() && !info.isSymLink()) {
        setErrorString(tr("%1 doesn't exist or is not a regular file.").arg(fileName));
        return false;
    }

    struct stat st;
    if (::lstat(fileName.toLocal8Bit().constData(), &st) != 0) {
        const int err = errno;
        setErrorString(tr("Failed accessing the file %1 for adding to the archive. The error was: %2")
                           .arg(fileName, QString::fromLocal8Bit(strerror(err))));
        return false;
    }

    if (info.isSymLink()) {
        char buf[4097];
        const ssize_t len = readlink(fileName.toLocal8Bit().constData(), buf, 4096);
        QString target;
        if (len > 0) {
            buf[len] = '\0';
            target = QString::fromLocal8Bit(buf, int(len));
        }
        if (target.isEmpty())
            target = info.symLinkTarget();
        return writeSymLink(destName, target, d->ownerName(info), d->groupName(info), st.st_mode, statTime(st.st_atim),
            statTime(st.st_mtim), info.birthTime());
    }

    const qint64 size = info.size();
    QFile file(fileName);
    if (!file.open(QIODevice::ReadOnly)) {
        setErrorString(tr("Couldn't open file %1: %2").arg(fileName, file.errorString()));
        return false;
    }

    if (!prepareWriting(destName, d->ownerName(info), d->groupName(info), size, st.st_mode, statTime(st.st_atim),
            statTime(st.st_mtim), info.birthTime()))
        return false;

    // The header already announced `size`: exactly that many bytes must
    // follow, whatever happens to the file meanwhile.
    qint64 remaining = size;
    if (remaining > 0) {
        QByteArray buffer(int(qMin(size, copyBufferSize)), Qt::Uninitialized);
        while (remaining > 0) {
            const qint64 n = file.read(buffer.data(), qMin(remaining, qint64(buffer.size())));
            if (n < 0) {
                setErrorString(tr("Couldn't read file %1: %2").arg(fileName, file.errorString()));
                d->abortWriting();
                return false;
            }
            if (n == 0) {
                setErrorString(tr("File %1 shrank while it was being added to the archive").arg(fileName));
                d->abortWriting();
                return false;
            }
            if (!writeData(buffer.constData(), n))
                return false;
            remaining -= n;
        }
    }
    if (!file.atEnd())
        qCWarning(VypackLog) << fileName << "grew while it was being added; stored its first" << size << "bytes";

    return finishWriting(size);
}

bool Vypack::addLocalDirectory(const QString &path, const QString &destName)
{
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
        const QFileInfo info(localPath);
        if (info.isFile() || info.isSymLink()) {
            addLocalFile(localPath, archivePath);
        } else if (info.isDir()) {
            struct stat st;
            if (::lstat(localPath.toLocal8Bit().constData(), &st) == 0)
                writeDir(archivePath, d->ownerName(info), d->groupName(info), st.st_mode, statTime(st.st_atim),
                    statTime(st.st_mtim), info.birthTime());
            else
                writeDir(archivePath, d->ownerName(info), d->groupName(info), 0, info.lastRead(), info.lastModified(),
                    info.birthTime());
            addLocalDirectory(localPath, archivePath);
        }
    }
    return true;
}
