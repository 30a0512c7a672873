// Closing a 7z archive that was written: the tree says which members stay;
// each folder is kept as it is, left out or compressed again accordingly,
// and the folders and items are planned for vy7zipoutput.cpp to write.

#include "vy7zip.h"
#include "vy7zip_layout_p.h"
#include "vy7zip_p.h"
#include "vy7zipsession_p.h"
#include "vy7zipupdate_p.h"
#include "vy7zipwriter_p.h"

#include "core/vypacklog.h"

#include <QCoreApplication>
#include <QDir>
#include <QSet>

#include <ctime>
#include <memory>
#include <vector>

using namespace Vy7z;

namespace {

inline QString tr(const char *text)
{
    return QCoreApplication::translate("Vy7Zip", text);
}

constexpr qint64 ReadPiece = 1 << 20;

quint64 fileTimeOf(const QDateTime &date)
{
    qint64 seconds = date.isValid() ? date.toSecsSinceEpoch() : qint64(time(nullptr));
    // File times start in 1601.
    constexpr qint64 kEpochDelta = qint64(UnixEpochFileTime / FileTimeTicksPerSecond);
    if (seconds < -kEpochDelta)
        seconds = -kEpochDelta;
    return quint64(seconds + kEpochDelta) * FileTimeTicksPerSecond;
}

// The file-type bits decide what a reader makes of an item, so an entry's
// own kind wins over a mode word that lacks them or says otherwise.
quint32 modeOf(const VypackEntry *entry, bool isDir, bool isLink)
{
    quint32 mode = entry->permissions() & 0xFFFF;
    const quint32 type = isDir ? 0040000 : isLink ? 0120000 : (mode & 0170000) ? (mode & 0170000) : 0100000;
    if (isDir || isLink || (mode & 0170000) == 0)
        mode = type | (mode & 07777);
    return mode;
}

QString cleanItemPath(QString path)
{
    path = QDir::cleanPath(path);
    while (path.startsWith(QLatin1Char('/')))
        path.remove(0, 1);
    return path;
}

// A member of the tree, and the item it becomes.
struct Live
{
    const VypackEntry *entry;
    Vy7zWriteItem item;
};

enum class Fate : quint8 {
    Keep, ///< every member is still there: its packed bytes are copied
    Drop, ///< none is: left out
    Reencode, ///< some are: those are compressed again
};

class Planner
{
public:
    explicit Planner(Vy7ZipPrivate *zip)
        : d(zip)
        , q(zip->q)
        , old(zip->old.get())
        , session(zip->writing.get())
    {
    }

    bool run();

private:
    bool walk();
    /// Every entry with its path, each directory before its contents, names sorted.
    QVector<QPair<const VypackEntry *, QString>> treeInOrder() const;
    void addEntry(const VypackEntry *entry, const QString &path);
    Vy7zWriteItem itemFor(const VypackEntry *entry, const QString &path, const Vy7zOldItem **stored) const;
    void decideFates();
    bool reencode();
    bool reencodeOld(int folder);
    bool reencodeNew(int folder);
    bool feed(int live, const char *data, qint64 size);
    bool copyEntry(int live, quint64 expected);
    void place();
    bool unreadable(const VypackEntry *entry, const QString &path);
    bool progress();

    Vy7ZipPrivate *const d;
    Vy7Zip *const q;
    const Vy7zOldArchive *const old;
    Vy7zSession *const session;

    // The old archive's items by their entries still in the tree.
    QHash<const VypackEntry *, int> oldItemOf;
    QVector<Live> lives;
    QVector<int> oldOwner; // per old substream: its member in lives, or -1
    QVector<int> newOwner; // per member of the session
    QVector<int> loose; // members whose bytes are read whole (entries made elsewhere)
    QVector<Fate> oldFate;
    QVector<Fate> newFate;
    // The folders compressed again, and which member owns each of their streams.
    std::unique_ptr<Vy7zSession> again;
    QVector<int> againOwner;
    Vy7zPlan plan;
    qint64 done = 0;
    qint64 nextReport = 0;
};

bool Planner::run()
{
    if (!walk())
        return false;
    decideFates();
    if (!reencode())
        return false;
    place();
    plan.reencoded = done;
    return vy7zWritePlan(d, plan);
}

bool Planner::walk()
{
    const QVector<QPair<const VypackEntry *, QString>> tree = treeInOrder();
    if (old) {
        oldOwner.fill(-1, old->sizes.size());
        QSet<const VypackEntry *> files;
        for (const auto &e : tree) {
            if (!e.first->isDirectory())
                files.insert(e.first);
        }
        // Only entries in the tree are looked at: one deleted since may have
        // left its address to an entry made later, which is then no file
        // read from the archive.
        for (int i = 0; i < int(old->entries.size()); ++i) {
            const VypackEntry *e = old->entries.at(size_t(i));
            if (e && files.contains(e) && dynamic_cast<const Vy7ZipFileEntry *>(e)
                && !dynamic_cast<const Vy7zWrittenEntry *>(e))
                oldItemOf.insert(e, i);
        }
    }
    if (session)
        newOwner.fill(-1, session->members.size());
    for (const auto &e : tree)
        addEntry(e.first, e.second);
    return true;
}

QVector<QPair<const VypackEntry *, QString>> Planner::treeInOrder() const
{
    // A loop over a stack of directories, not a recursion: trees may nest
    // thousands of levels deep.
    struct Level
    {
        const VypackDirectory *dir;
        QString prefix;
        QStringList names;
        int next;
    };
    auto open = [](const VypackDirectory *dir, const QString &prefix) {
        QStringList names = dir->entries();
        // Hash order would make every archive of the same tree differ.
        names.sort();
        return Level { dir, prefix, names, 0 };
    };
    QVector<QPair<const VypackEntry *, QString>> tree;
    std::vector<Level> stack;
    stack.push_back(open(q->directory(), QString()));
    while (!stack.empty()) {
        Level &level = stack.back();
        if (level.next >= level.names.size()) {
            stack.pop_back();
            continue;
        }
        const QString name = level.names.at(level.next++);
        const VypackEntry *entry = level.dir->entry(name);
        if (!entry || name.isEmpty())
            continue;
        const QString path = level.prefix + name;
        tree.append({ entry, path });
        // level is not used past this point: the push may move it.
        if (entry->isDirectory())
            stack.push_back(open(static_cast<const VypackDirectory *>(entry), path + QLatin1Char('/')));
    }
    return tree;
}

Vy7zWriteItem Planner::itemFor(const VypackEntry *entry, const QString &path, const Vy7zOldItem **stored) const
{
    Vy7zWriteItem item;
    item.path = path;
    item.isDir = entry->isDirectory();
    const Vy7zOldItem *o = nullptr;
    const int index = oldItemOf.value(entry, -1);
    if (index >= 0) {
        o = &old->items.at(size_t(index));
    } else if (old && item.isDir) {
        // A directory read from the archive is known by its path; one whose
        // mode or time was set again since is written as it is now.
        const int dir = old->directories.value(path, -1);
        const Vy7zOldItem *candidate = dir >= 0 ? &old->items.at(size_t(dir)) : nullptr;
        if (candidate) {
            const bool unix = candidate->attribDefined && (candidate->attributes & Attribute::UnixExtension);
            const mode_t mode = unix ? mode_t(candidate->attributes >> 16) : 040755;
            const qint64 seconds = candidate->mTime.defined ? vy7zToTimeT(candidate->mTime.value) : VypackEntry::NoTime;
            if (entry->permissions() == mode && entry->dateSecsSinceEpoch() == seconds)
                o = candidate;
        }
    }
    *stored = o;
    if (o) {
        // As the archive had them, to the tick, times it lacked included.
        item.attributes = o->attributes;
        item.attribDefined = o->attribDefined;
        item.mTime = o->mTime;
        item.cTime = o->cTime;
        item.aTime = o->aTime;
        return item;
    }
    const bool isLink = !item.isDir && !entry->symLinkTarget().isEmpty();
    item.attributes = (item.isDir ? Attribute::Directory : Attribute::Archive) | Attribute::UnixExtension
        | (modeOf(entry, item.isDir, isLink) << 16);
    item.attribDefined = true;
    item.mTime = { fileTimeOf(entry->date()), true };
    return item;
}

void Planner::addEntry(const VypackEntry *entry, const QString &path)
{
    const Vy7zOldItem *stored = nullptr;
    Live live { entry, itemFor(entry, path, &stored) };
    const int index = lives.size();
    if (entry->isDirectory()) {
        plan.loneItems.append(live.item);
        return;
    }
    const auto *written = dynamic_cast<const Vy7zWrittenEntry *>(entry);
    const int member = written ? written->member() : -1;
    if (session && member >= 0 && member < session->members.size()) {
        if (session->members.at(member).folder < 0) {
            plan.loneItems.append(live.item);
            return;
        }
        if (newOwner.at(member) < 0) {
            newOwner[member] = index;
            lives.append(live);
            return;
        }
    } else if (stored) {
        if (stored->substream < 0 || stored->substream >= oldOwner.size()) {
            plan.loneItems.append(live.item);
            return;
        }
        if (oldOwner.at(stored->substream) < 0) {
            oldOwner[stored->substream] = index;
            lives.append(live);
            return;
        }
    }
    // An entry some caller put into the tree itself.
    const auto *file = static_cast<const VypackFile *>(entry);
    if (entry->symLinkTarget().isEmpty() && file->size() == 0) {
        plan.loneItems.append(live.item);
        return;
    }
    loose.append(index);
    lives.append(live);
}

void Planner::decideFates()
{
    auto fate = [](int live, int total) {
        return live == total && total > 0 ? Fate::Keep : live == 0 ? Fate::Drop : Fate::Reencode;
    };
    for (int f = 0; old && f < old->folders.size(); ++f) {
        const int first = old->folders.at(f).firstSubstream;
        const int count = int(old->numSubstreams.value(f));
        int live = 0;
        for (int s = first; s < first + count && s < oldOwner.size(); ++s)
            live += oldOwner.at(s) >= 0 ? 1 : 0;
        oldFate.append(fate(live, count));
        if (oldFate.last() == Fate::Reencode) {
            for (int s = first; s < first + count && s < oldOwner.size(); ++s)
                plan.reencoded += oldOwner.at(s) >= 0 ? qint64(old->sizes.at(s)) : 0;
        }
        if (oldFate.last() != Fate::Keep)
            plan.oldFoldersInPlace = false;
    }
    for (int f = 0; session && f < session->folders.size(); ++f) {
        const QVector<int> &members = session->folders.at(f).members;
        int live = 0;
        for (int m : members)
            live += newOwner.at(m) >= 0 ? 1 : 0;
        newFate.append(fate(live, members.size()));
        if (newFate.last() == Fate::Reencode) {
            for (int m : members)
                plan.reencoded += newOwner.at(m) >= 0 ? qint64(session->members.at(m).size) : 0;
        }
    }
    for (int live : qAsConst(loose)) {
        const auto *file = static_cast<const VypackFile *>(lives.at(live).entry);
        plan.reencoded += file->symLinkTarget().isEmpty() ? file->size() : file->symLinkTarget().toUtf8().size();
    }
}

bool Planner::progress()
{
    if (done < nextReport)
        return true;
    nextReport = done + ProgressStep;
    return VypackPrivate::get(q)->progress(done, -1);
}

bool Planner::feed(int live, const char *data, qint64 size)
{
    if (againOwner.isEmpty() || againOwner.last() != live) {
        int member = -1;
        if (!again->endMember() || !again->beginMember(&member))
            return false;
        againOwner.append(live);
    }
    done += size;
    return again->write(data, size);
}

bool Planner::unreadable(const VypackEntry *entry, const QString &path)
{
    // The bytes the rewrite needs are not there: say why, as the reader does.
    const auto *file = dynamic_cast<const Vy7ZipFileEntry *>(entry);
    switch (file ? file->failure() : Vy7zFailure::Damaged) {
    case Vy7zFailure::Encrypted:
        VypackPrivate::get(q)->fail(VypackError::Encrypted,
            tr("Cannot rewrite the archive: %1 is encrypted (%2), which is not supported").arg(path, file->method()));
        break;
    case Vy7zFailure::Unsupported:
        VypackPrivate::get(q)->fail(VypackError::UnsupportedMethod,
            tr("Cannot rewrite the archive: %1 is compressed with %2, which is not supported")
                .arg(path, file->method()));
        break;
    default:
        VypackPrivate::get(q)->fail(
            VypackError::Corrupt, tr("Cannot rewrite the archive: the data of %1 is damaged").arg(path));
        break;
    }
    return false;
}

bool Planner::copyEntry(int live, quint64 expected)
{
    const Live &member = lives.at(live);
    const auto *file = static_cast<const VypackFile *>(member.entry);
    const QString target = file->symLinkTarget();
    if (!target.isEmpty()) {
        const QByteArray bytes = target.toUtf8();
        return feed(live, bytes.constData(), bytes.size()) || d->failSession(again->errorString());
    }
    if (expected == 0) {
        // A stream of no bytes (other writers make them) is an empty file.
        plan.loneItems.append(member.item);
        return true;
    }
    std::unique_ptr<QIODevice> dev(file->createDevice());
    if (!dev)
        return unreadable(member.entry, member.item.path);
    QByteArray buffer(int(qMin<quint64>(expected, ReadPiece)), Qt::Uninitialized);
    quint64 left = expected;
    while (left > 0) {
        const qint64 n = dev->read(buffer.data(), qint64(qMin<quint64>(left, quint64(buffer.size()))));
        if (n <= 0)
            return unreadable(member.entry, member.item.path);
        if (!feed(live, buffer.constData(), n))
            return d->failSession(again->errorString());
        left -= quint64(n);
        if (!progress())
            return false;
    }
    return true;
}

bool Planner::reencodeOld(int folder)
{
    const int first = old->folders.at(folder).firstSubstream;
    const int count = int(old->numSubstreams.value(folder));
    // In the order of their bytes, so that the folder decodes once.
    for (int s = first; s < first + count; ++s) {
        if (oldOwner.at(s) >= 0 && !copyEntry(oldOwner.at(s), old->sizes.at(s)))
            return false;
    }
    return true;
}

bool Planner::reencodeNew(int folder)
{
    const Vy7zNewFolder &f = session->folders.at(folder);
    int index = 0;
    quint64 left = f.members.isEmpty() ? 0 : session->members.at(f.members.first()).size;
    bool stopped = false;
    // The folder's output, split among its members; the bytes of those no
    // longer in the tree are passed over.
    auto take = [&](const char *data, qint64 size) {
        while (size > 0 && index < f.members.size()) {
            const qint64 n = qint64(qMin<quint64>(left, quint64(size)));
            const int owner = newOwner.at(f.members.at(index));
            if (owner >= 0 && !feed(owner, data, n)) {
                d->failSession(again->errorString());
                stopped = true;
                return false;
            }
            data += n;
            size -= n;
            left -= quint64(n);
            while (left == 0 && ++index < f.members.size())
                left = session->members.at(f.members.at(index)).size;
        }
        stopped = !progress();
        return !stopped;
    };
    if (vy7zDecodeOwnFolder(f, session->sink(), session->encoding, take))
        return true;
    if (!stopped)
        VypackPrivate::get(q)->fail(
            VypackError::ReadFailed, tr("Cannot rewrite the archive: the data written before could not be read back"));
    return false;
}

bool Planner::reencode()
{
    if (plan.reencoded == 0 && loose.isEmpty())
        return true;
    again.reset(new Vy7zSession(d->encoding(), nullptr, 0, false, d->spillFolder()));
    for (int f = 0; f < oldFate.size(); ++f) {
        if (oldFate.at(f) == Fate::Reencode && !reencodeOld(f))
            return false;
    }
    for (int f = 0; f < newFate.size(); ++f) {
        if (newFate.at(f) == Fate::Reencode && !reencodeNew(f))
            return false;
    }
    for (int live : qAsConst(loose)) {
        const auto *file = static_cast<const VypackFile *>(lives.at(live).entry);
        if (!file->symLinkTarget().isEmpty()) {
            if (!copyEntry(live, 0))
                return false;
            continue;
        }
        const QByteArray bytes = file->data();
        if (bytes.size() != file->size()) {
            VypackPrivate::get(q)->fail(VypackError::Corrupt,
                tr("Cannot rewrite the archive: the data of %1 is missing").arg(lives.at(live).item.path));
            return false;
        }
        if (!feed(live, bytes.constData(), bytes.size()))
            return d->failSession(again->errorString());
    }
    if (!again->endMember() || !again->finishFolder())
        return d->failSession(again->errorString());
    return true;
}

void Planner::place()
{
    for (int f = 0; f < oldFate.size(); ++f) {
        if (oldFate.at(f) != Fate::Keep)
            continue;
        const Vy7zFolder &folder = old->folders.at(f);
        Vy7zPlacedFolder placed;
        placed.record.coders = folder;
        for (int p = folder.firstPackStream; p < folder.firstPackStream + folder.packedStreams.size(); ++p) {
            placed.record.packSizes.append(old->packSizes.at(p));
            placed.record.packCrcDefined.append(old->packCrcDefined.value(p));
            placed.record.packCrcs.append(old->packCrcs.value(p));
            placed.packedSize += old->packSizes.at(p);
        }
        for (int s = folder.firstSubstream; s < folder.firstSubstream + int(old->numSubstreams.at(f)); ++s) {
            placed.record.sizes.append(old->sizes.at(s));
            placed.record.crcDefined.append(old->crcDefined.value(s));
            placed.record.crcs.append(old->crcs.value(s));
            placed.items.append(lives.at(oldOwner.at(s)).item);
            placed.items.last().hasStream = true;
        }
        placed.source = folder.packOffset >= 0 ? q->device() : nullptr;
        placed.sourcePos = folder.packOffset;
        plan.folders.append(placed);
    }
    auto placeNew = [&](const Vy7zSession *from, int f, const QVector<int> &owners) {
        const Vy7zNewFolder &folder = from->folders.at(f);
        Vy7zPlacedFolder placed;
        placed.record.coders = folder.coders;
        placed.record.packSizes = { folder.packSize };
        placed.packedSize = folder.packSize;
        for (int m : folder.members) {
            placed.record.sizes.append(from->members.at(m).size);
            placed.record.crcDefined.append(true);
            placed.record.crcs.append(from->members.at(m).crc);
            placed.items.append(lives.at(owners.at(m)).item);
            placed.items.last().hasStream = true;
        }
        placed.source = from->sink();
        placed.sourcePos = folder.packStart;
        plan.folders.append(placed);
    };
    for (int f = 0; f < newFate.size(); ++f) {
        if (newFate.at(f) == Fate::Keep)
            placeNew(session, f, newOwner);
    }
    for (int f = 0; again && f < again->folders.size(); ++f)
        placeNew(again.get(), f, againOwner);
}

} // namespace

// ---- Vy7ZipPrivate

void Vy7ZipPrivate::noteOldItem(int index, bool hasStream, bool isDir, const QString &path, const VypackEntry *entry)
{
    if (!old || index < 0 || index >= fileInfos.size())
        return;
    if (old->items.empty()) {
        old->items.resize(size_t(fileInfos.size()));
        old->entries.resize(size_t(fileInfos.size()));
    }
    Vy7zOldItem item;
    const Vy7zFileInfo &info = fileInfos.at(index);
    item.attributes = info.attributes;
    item.attribDefined = info.attribDefined;
    item.mTime = { mTimes.value(index), mTimesDefined.value(index) };
    item.cTime = { cTimes.value(index), cTimesDefined.value(index) };
    item.aTime = { aTimes.value(index), aTimesDefined.value(index) };
    item.isDir = isDir;
    if (hasStream)
        item.substream = old->nextSubstream++;
    else if (isDir)
        old->directories.insert(cleanItemPath(path), index);
    old->items[size_t(index)] = item;
    // Directories are found by their path: the tree builder may merge one
    // into a directory made before it.
    if (!isDir)
        old->entries[size_t(index)] = entry;
}

void Vy7ZipPrivate::keepOldArchive()
{
    old->folders = folders;
    old->packSizes = packSizes;
    old->packCrcDefined = packCRCsDefined;
    old->packCrcs = packCRCs;
    old->numSubstreams = numUnpackStreamsInFolders;
    old->sizes = unpackSizes;
    old->crcDefined = digestsDefined;
    old->crcs = digests;
    quint64 end = quint64(headerBase) + Start::Size + packPos;
    for (quint64 size : qAsConst(packSizes))
        end += size;
    old->dataEnd = qint64(end);
    old->headerEncrypted = headersEncrypted;
}

void Vy7ZipPrivate::dropSession()
{
    writing.reset();
    old.reset();
    writeKey.reset();
    m_currentFile = nullptr;
}

bool Vy7ZipPrivate::failSession(const QString &message)
{
    VypackPrivate::get(q)->fail(VypackError::WriteFailed, message);
    return false;
}

bool Vy7ZipPrivate::writeArchive()
{
    if (writing && !writing->finishFolder())
        return failSession(writing->errorString());
    Planner planner(this);
    return planner.run();
}

bool Vy7Zip::closeArchive()
{
    // Member devices made in this open stop reading once closing is done.
    struct EndOfOpen
    {
        Vy7ZipPrivate *d;
        ~EndOfOpen() { d->openToken.reset(); }
    } endOfOpen { d };
    if (!isOpen())
        return false;
    if (mode() == QIODevice::ReadOnly)
        return true;
    // After a failed write nothing is written: the archive as it was stays.
    // So too for an archive that could not be read, or an update that
    // changed nothing, which stays byte for byte as it was.
    if (!device() || VypackPrivate::get(this)->writeFailed
        || (mode() == QIODevice::ReadWrite && (!d->readOk || !d->changed))) {
        const bool ok = !VypackPrivate::get(this)->writeFailed && device();
        d->dropSession();
        return ok;
    }
    const bool ok = d->writeArchive();
    d->dropSession();
    d->clear();
    return ok;
}
