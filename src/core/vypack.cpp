// The archive's life cycle: devices, open and close, the format contract,
// owner names.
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

namespace {

inline QString tr(const char *text)
{
    return QCoreApplication::translate("Vypack", text);
}

} // namespace

// Why a device would not open in @p mode: the file system's answer for a
// named archive, a plain read or write failure otherwise.
VypackError vypackOpenFailure(const QString &fileName, QIODevice::OpenMode mode)
{
    if (!fileName.isEmpty() && (mode & QIODevice::ReadOnly)
        && ::access(QFile::encodeName(fileName).constData(), R_OK) != 0 && errno == EACCES)
        return VypackError::PermissionDenied;
    const bool writing = (mode & QIODevice::WriteOnly) != 0;
    if (!fileName.isEmpty()) {
        const QFileInfo info(fileName);
        if (info.isDir())
            return VypackError::IsDirectory;
        if (!info.exists() && (!writing || !QFileInfo::exists(info.absolutePath())))
            return VypackError::NotFound;
        const bool reading = (mode & QIODevice::ReadOnly) != 0;
        const bool allowed = info.exists() ? (!writing || info.isWritable()) && (!reading || info.isReadable())
                                           : QFileInfo(info.absolutePath()).isWritable();
        if (!allowed)
            return VypackError::PermissionDenied;
    }
    return writing ? VypackError::WriteFailed : VypackError::ReadFailed;
}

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
            // A link is never replaced: what it points to is not ours to guess.
            if (!file || file->size() > 0 || VypackEntryPrivate::get(file)->hasLinkTarget()) {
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
    d->clearPassword();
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
        return d->fail(VypackError::InvalidArgument, tr("Unsupported mode %1").arg(uint(mode)));
    }
    // Refused before any device exists: a save file committed empty would
    // replace the archive.
    if ((mode & QIODevice::WriteOnly) && d->readOnlyMessage) {
        qCWarning(VypackLog) << "open for writing refused:" << d->readOnlyContext << "cannot write";
        return d->fail(
            VypackError::UnsupportedMethod, QCoreApplication::translate(d->readOnlyContext, d->readOnlyMessage));
    }

    if (!d->fileName.isEmpty()) {
        // Said for every format before one looks at the file (which would
        // take a directory for a missing or an empty archive).
        const VypackError blocked = vypackOpenFailure(d->fileName, mode);
        if (blocked == VypackError::IsDirectory)
            return d->fail(blocked, tr("%1 is a directory").arg(d->fileName));
        if (blocked == VypackError::PermissionDenied && (mode & QIODevice::ReadOnly) && QFileInfo::exists(d->fileName))
            return d->fail(blocked, tr("%1 cannot be read: %2").arg(d->fileName, qt_error_string(EACCES)));
        const VypackError before = d->beginFormatCall();
        if (!d->endFormatCall(createDevice(mode), before, vypackOpenFailure(d->fileName, mode)))
            return false;
    }

    if (!d->dev) {
        return d->fail(VypackError::InvalidArgument, tr("No filename or device was specified"));
    }

    if (!d->dev->isOpen() && !d->dev->open(mode)) {
        return d->fail(vypackOpenFailure(d->fileName, mode), tr("Could not open device in mode %1").arg(uint(mode)));
    }

    d->mode = mode;
    d->error = VypackError::NoError;
    d->bytesTaken = 0;
    d->nextWriteReport = 0;
    // A root made by directory() while closed belongs to no open; drop it.
    delete d->rootDir;
    d->rootDir = nullptr;

    // A format that fails without a reason: the file system's, when it has
    // one; else the data is taken for damaged (formats say NotAnArchive
    // themselves when the data is not theirs at all).
    VypackError fallback = vypackOpenFailure(d->fileName, mode);
    if (fallback == VypackError::ReadFailed || fallback == VypackError::WriteFailed)
        fallback = (mode & QIODevice::ReadOnly) ? VypackError::Corrupt : VypackError::WriteFailed;
    const VypackError before = d->beginFormatCall();
    return d->endFormatCall(openArchive(mode), before, fallback);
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
                d->fail(vypackOpenFailure(d->fileName, mode),
                    tr("QSaveFile creation for %1 failed: %2").arg(d->fileName, d->saveFile->errorString()));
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
        return d->fail(VypackError::InvalidArgument, tr("Unsupported mode %1").arg(uint(mode)));
    }
}

bool Vypack::close()
{
    if (!isOpen()) {
        return d->fail(VypackError::InvalidArgument, tr("Archive already closed"));
    }

    // A file left unfinished is a member shorter than its header says.
    if (d->writing() && !d->writeFailed && d->pendingSize >= 0)
        d->failWriting(
            VypackError::InvalidArgument, tr("Application error: %1 is still being written").arg(d->pendingName));

    bool ok = true;
    if (d->dev) {
        // Formats look at writeFailed to leave out what would end a broken archive.
        const VypackError before = d->beginFormatCall();
        ok = d->endFormatCall(closeArchive(), before,
            (d->mode & QIODevice::WriteOnly) ? VypackError::WriteFailed : VypackError::ReadFailed);
        if (d->mode == QIODevice::WriteOnly && !ok)
            d->abortWriting();
    }

    // A caller's save file is the caller's to commit: closing it is a fatal
    // error in Qt.
    if (d->dev && d->dev != d->saveFile && !qobject_cast<QSaveFile *>(d->dev))
        d->dev->close();

    if (d->saveFile) {
        if (d->writeFailed) {
            d->saveFile->cancelWriting();
            d->saveFile->commit();
        } else if (!d->saveFile->commit()) {
            // A full disk often shows only here, when the last bytes go out.
            if (ok)
                d->fail(VypackError::WriteFailed,
                    tr("Could not write %1: %2").arg(d->fileName, d->saveFile->errorString()));
            ok = false;
        }
        delete d->saveFile;
        d->saveFile = nullptr;
    }

    if (d->writeFailed) {
        d->fail(d->writeErrorCode, d->writeError);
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

VypackError Vypack::error() const
{
    return d->error;
}

void Vypack::setProgressHandler(VypackProgressHandler handler)
{
    d->progressHandler = std::move(handler);
}

void Vypack::setPassword(const QString &password)
{
    d->clearPassword();
    d->passwordText = password;
    d->passwordFromProvider = false;
}

void Vypack::setPasswordProvider(std::function<QString(const QString &)> provider)
{
    d->passwordProvider = std::move(provider);
}

QString VypackPrivate::password(const QString &entryOrArchive)
{
    if (passwordText.isEmpty() && passwordProvider) {
        passwordText = passwordProvider(entryOrArchive);
        passwordFromProvider = true;
    }
    return passwordText;
}

void VypackPrivate::passwordRejected()
{
    if (passwordFromProvider)
        clearPassword();
}

void VypackPrivate::clearPassword()
{
    vypackWipe(passwordText);
}

void vypackWipe(QString &secret)
{
    // Only a buffer no one else holds is ours to overwrite; detaching a
    // shared one would just make a second copy.
    if (!secret.isEmpty() && !secret.isDetached()) {
        secret.clear();
        return;
    }
    if (!secret.isEmpty())
        explicit_bzero(secret.data(), size_t(secret.size()) * sizeof(QChar));
    secret.clear();
}

void vypackWipe(QByteArray &secret)
{
    if (!secret.isEmpty() && secret.isDetached())
        explicit_bzero(secret.data(), size_t(secret.size()));
    secret.clear();
}

bool VypackPrivate::callProgressHandler(qint64 done, qint64 total, const QString &entry)
{
    if (progressHandler(VypackProgress { done, total, entry }))
        return true;
    return fail(VypackError::Cancelled, tr("The operation was cancelled"));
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

VypackError VypackPrivate::beginFormatCall()
{
    const VypackError before = error;
    error = VypackError::NoError;
    return before;
}

bool VypackPrivate::endFormatCall(bool ok, VypackError before, VypackError fallback)
{
    if (ok) {
        error = before;
        return true;
    }
    if (error == VypackError::NoError || error == VypackError::Unspecified)
        error = fallback;
    return false;
}

// A member's path as the tree holds it: cleaned, without a leading '/'.
static QString memberPath(const QString &path)
{
    QString clean = QDir::cleanPath(path);
    while (clean.startsWith(QLatin1Char('/')))
        clean.remove(0, 1);
    return clean == QLatin1String(".") ? QString() : clean;
}

// The member at @p path for remove() and rename(), or null with the reason set.
const VypackEntry *VypackPrivate::memberToChange(const QString &path, VypackDirectory **parent)
{
    if (!(mode & QIODevice::WriteOnly)) {
        fail(VypackError::InvalidArgument, tr("Cannot change %1: the archive is not open for writing").arg(path));
        return nullptr;
    }
    if (writingRefused())
        return nullptr;
    if (pendingSize >= 0) {
        fail(VypackError::InvalidArgument, tr("Application error: %1 is still being written").arg(pendingName));
        return nullptr;
    }
    const QString clean = memberPath(path);
    const VypackEntry *e = clean.isEmpty() ? nullptr : VypackDirectoryPrivate::get(root())->entry(clean, parent);
    if (!e || e == root()) {
        fail(VypackError::NotFound, tr("%1 is not in the archive").arg(path));
        return nullptr;
    }
    return e;
}

// Asks the format; false with the reason set when it cannot or did not.
bool VypackPrivate::askFormat(int id, void *request, bool &handled, bool &ok)
{
    const VypackError before = beginFormatCall();
    q->virtual_hook(id, request);
    if (!handled) {
        error = before;
        return fail(VypackError::UnsupportedMethod, tr("This archive format cannot remove or rename members"));
    }
    return endFormatCall(ok, before, VypackError::WriteFailed);
}

bool VypackPrivate::serveEdit(int id, void *data, const std::function<bool(const QString &path)> &remove,
    const std::function<bool(const QString &from, const QString &to)> &rename)
{
    if (id == Vypack::RemoveHook) {
        auto *request = static_cast<Vypack::RemoveRequest *>(data);
        request->handled = true;
        request->ok = remove(request->path);
        return true;
    }
    if (id == Vypack::RenameHook) {
        auto *request = static_cast<Vypack::RenameRequest *>(data);
        request->handled = true;
        request->ok = rename(request->from, request->to);
        return true;
    }
    return false;
}

bool Vypack::remove(const QString &path)
{
    VypackDirectory *parent = nullptr;
    const VypackEntry *entry = d->memberToChange(path, &parent);
    if (!entry)
        return false;
    RemoveRequest request { entry, memberPath(path) };
    if (!d->askFormat(RemoveHook, &request, request.handled, request.ok))
        return false;
    VypackEntry *doomed = const_cast<VypackEntry *>(entry);
    parent->removeEntry(doomed);
    delete doomed;
    return true;
}

bool Vypack::rename(const QString &from, const QString &to)
{
    VypackDirectory *parent = nullptr;
    const VypackEntry *entry = d->memberToChange(from, &parent);
    if (!entry)
        return false;
    const QString source = memberPath(from);
    const QString target = memberPath(to);
    if (target.isEmpty() || target == QLatin1String("..") || target.startsWith(QLatin1String("../"))
        || target.startsWith(source + QLatin1Char('/')))
        return d->fail(VypackError::InvalidArgument, tr("Cannot rename %1 to %2").arg(from, to));
    VypackDirectory *root = d->root();
    if (VypackDirectoryPrivate::get(root)->entry(target, nullptr))
        return d->fail(VypackError::Exists, tr("Cannot rename %1 to %2: %2 exists").arg(from, to));
    // The new parent must be a directory or missing, never a file in the way.
    const int slash = target.lastIndexOf(QLatin1Char('/'));
    for (int at = target.indexOf(QLatin1Char('/')); at >= 0 && at <= slash;
         at = target.indexOf(QLatin1Char('/'), at + 1)) {
        const VypackEntry *step = VypackDirectoryPrivate::get(root)->entry(target.left(at), nullptr);
        if (step && !step->isDirectory())
            return d->fail(VypackError::InvalidArgument,
                tr("Cannot rename %1 to %2: a part of that path is a file").arg(from, to));
    }
    RenameRequest request { entry, source, target };
    if (!d->askFormat(RenameHook, &request, request.handled, request.ok))
        return false;
    VypackEntry *moved = const_cast<VypackEntry *>(entry);
    parent->removeEntry(moved);
    VypackEntryPrivate::get(moved)->name = target.mid(slash + 1);
    VypackDirectory *newParent = slash < 0 ? root : d->findOrCreate(target.left(slash), 0);
    if (!newParent)
        delete moved;
    if (!newParent || !newParent->addEntryV2(moved)) {
        qCWarning(VypackLog) << "renamed" << source << "to" << target << "but could not place it in the tree";
        return d->fail(VypackError::Corrupt, tr("Cannot rename %1 to %2").arg(from, to));
    }
    return true;
}

void Vypack::setErrorString(const QString &errorStr)
{
    d->errorStr = errorStr;
    d->error = VypackError::Unspecified;
}

void Vypack::setError(VypackError code, const QString &errorStr)
{
    d->fail(code, errorStr);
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

void vypackSetReadOnly(Vypack *archive, const char *context, const char *message)
{
    VypackPrivate *d = VypackPrivate::get(archive);
    d->readOnlyContext = context;
    d->readOnlyMessage = message;
}

bool vypackRefuseWriting(Vypack *archive, const QString &message, const char *operation, const char *className)
{
    VypackPrivate::get(archive)->fail(VypackError::UnsupportedMethod, message);
    qCWarning(VypackLog) << operation << "not implemented for" << className;
    return false;
}
