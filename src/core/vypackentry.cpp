// The entry tree: entries, files, directories and their name tables, and
// the builder through which every format inserts its members.
#include "vylimitediodevice.h"
#include "vypack.h"
#include "vypack_p.h"
#include "vypacklog.h"

#include <QCoreApplication>

#include <algorithm>
#include <memory>
#include <utility>
#include <vector>

namespace {

// Stands in for a QObject's tr(), since the classes here use plain functions; all messages share
// one translation context.
inline QString tr(const char *text)
{
    return QCoreApplication::translate("Vypack", text);
}

} // namespace

// The sequence number is handed out at construction, not at insertion, so readers must construct
// entries in the order they want listings to show. An entry made without an archive draws no
// number.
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
    // Readers make entries in the order of the archive, a directory they
    // make for a path before what lies in it.
    if (archive)
        d->seq = VypackPrivate::get(archive)->nextSeq++;
}

VypackEntry::~VypackEntry()
{
    delete d;
}

// An invalid date yields a null QDateTime. A Unix time names an instant, so it is converted to the
// local zone. A wall time is a bare clock reading, so its digits are kept and only the zone is
// attached: a stored 10:30 comes out as 10:30 local.
QDateTime VypackEntry::date() const
{
    if (!d->date.isValid())
        return QDateTime();
    if (d->hasUnixTime)
        return d->date.toLocalTime();
    if (d->wallTime)
        return QDateTime(d->date.date(), d->date.time(), Qt::LocalTime);
    return d->date;
}

// Must agree with date(). If both time flags were set, date() would take its Unix branch, and
// converting to local time leaves the seconds unchanged.
qint64 VypackEntry::dateSecsSinceEpoch() const
{
    if (!d->date.isValid())
        return NoTime;
    if (d->wallTime)
        return date().toSecsSinceEpoch();
    // A UTC date (and one of the other formats' dates) needs no zone lookup.
    return d->date.toSecsSinceEpoch();
}

qint64 VypackEntry::userId() const
{
    return d->uid == VypackEntryPrivate::NoId ? -1 : qint64(d->uid);
}

qint64 VypackEntry::groupId() const
{
    return d->gid == VypackEntryPrivate::NoId ? -1 : qint64(d->gid);
}

// Both kinds of link keep their target in the same symlink field; the hardLink flag tells them
// apart.
bool VypackEntry::isSymLink() const
{
    return d->hasLinkTarget() && !d->hardLink;
}

bool VypackEntry::isHardLink() const
{
    return d->hardLink && !d->symlink.isEmpty();
}

QString VypackEntry::hardLinkTarget() const
{
    return isHardLink() ? d->symlink : QString();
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
    // The target may still have to be read from the archive. The reader's callback is expected to
    // fill in symlink on this entry, hence the const_cast. With no archive or no callback,
    // whatever symlink holds is returned.
    if (d->linkPending && d->archive) {
        VypackPrivate *archive = VypackPrivate::get(d->archive);
        if (archive->readLinkTarget)
            archive->readLinkTarget(const_cast<VypackEntry *>(this));
    }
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

// d points into the record the base constructor has just allocated, so the file part costs no
// second allocation and lives exactly as long as that record.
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

// A negative position means it is not known yet. The hook is then asked for it, and an answer of
// zero or more is cached; without one the negative value is returned and the next call asks again.
qint64 VypackFile::position() const
{
    if (d->pos < 0) {
        qint64 pos = -1;
        const_cast<VypackFile *>(this)->virtual_hook(PositionHook, &pos);
        if (pos >= 0)
            d->pos = pos;
    }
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

// Returns false in every case, so a caller can report and fail in one return statement. For an
// entry without an archive the message has nowhere to go and is dropped.
bool VypackPrivate::failEntry(const VypackEntry *entry, VypackError code, const QString &message)
{
    Vypack *archive = VypackEntryPrivate::get(entry)->archive;
    if (archive)
        get(archive)->fail(code, message);
    return false;
}

// The archive is closed (or the entry belongs to none): nothing to read from.
static void failClosed(const VypackEntry *entry)
{
    VypackPrivate::failEntry(
        entry, VypackError::InvalidArgument, tr("%1 cannot be read: its archive is not open").arg(entry->name()));
}

// What base data() returns, with the reason when the archive held less.
static QByteArray checkedData(const VypackFile *file, QByteArray bytes)
{
    // The error is recorded, yet the short bytes are still returned. Callers that need the whole
    // member must look at the length or at the archive's error.
    if (bytes.size() < file->size())
        VypackPrivate::failEntry(file, VypackError::Truncated,
            tr("%1 is cut short: the archive holds %2 of its %3 bytes")
                .arg(file->name())
                .arg(bytes.size())
                .arg(file->size()));
    return bytes;
}

QByteArray VypackFile::data() const
{
    QIODevice *dev = archive() ? archive()->device() : nullptr;
    if (!dev) {
        failClosed(this);
        return QByteArray();
    }
    dev->seek(d->pos);
    // Tested before any read, so an empty member gives an empty array with no error.
    if (d->size <= 0)
        return QByteArray();
    // Exact in one read when the device knows it holds the whole member.
    const qint64 known = dev->isSequential() ? 0 : dev->size() - d->pos;
    // With a device of 1000 bytes, a position of 900 and a size of 200, only 100 bytes are known
    // to follow. That goes to the growing read, which returns what there is, and checkedData()
    // reports the gap. A sequential device counts as 0 known bytes and takes the same way.
    if (known >= d->size)
        return checkedData(this, dev->read(d->size));

    // A decompressing device does not know its size either.
    return checkedData(this, VypackPrivate::readGrowing(dev, d->size));
}

// Grows the buffer by at most 1 MiB per read, so a header that claims a huge size costs memory
// only as data really arrives. A size of 2.5 MiB takes reads of 1, 1 and 0.5 MiB. The result is
// capped at MaxHeldData, and a size of zero or less reads nothing.
QByteArray VypackPrivate::readGrowing(QIODevice *dev, qint64 size, bool *readFailed)
{
    const qint64 chunk = 1 << 20;
    const qint64 limit = qMin(size, MaxHeldData);
    QByteArray out;
    if (readFailed)
        *readFailed = false;
    while (out.size() < limit) {
        const int at = out.size();
        const int want = int(qMin(chunk, limit - at));
        out.resize(at + want);
        const qint64 n = dev->read(out.data() + at, want);
        // Trims the buffer back to what was delivered. An error counts as zero bytes, so data from
        // earlier rounds is kept.
        out.resize(at + int(qMax<qint64>(0, n)));
        if (n < 0 && readFailed)
            *readFailed = true;
        // A short read is taken as the end of the data. This also ends the loop after an error,
        // where n is negative.
        if (n < want)
            break;
    }
    return out;
}

// Returns null, with the error set on the archive if there is one, when no device is open. The new
// device reads through the archive's own device, which therefore has to outlive it.
QIODevice *VypackFile::createDevice() const
{
    QIODevice *dev = archive() ? archive()->device() : nullptr;
    if (!dev) {
        failClosed(this);
        return nullptr;
    }
    return new VyLimitedIODevice(dev, d->pos, d->size);
}

bool VypackFile::isFile() const
{
    return true;
}

bool VypackFile::isEncrypted() const
{
    return VypackEntryPrivate::get(this)->encrypted;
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
    // Clearing the table frees its slots but not the entries, which are now owned by the doomed
    // list.
    d->entries.clear();
    while (!doomed.empty()) {
        VypackEntry *e = doomed.back();
        doomed.pop_back();
        if (e->isDirectory()) {
            // Children go onto the list before their parent is deleted, since the parent's table
            // is the only way to reach them.
            VypackDirectoryPrivate *sub = static_cast<VypackDirectory *>(e)->d;
            for (VypackEntry *child : sub->entries)
                doomed.push_back(child);
            sub->entries.clear();
        }
        delete e;
    }
    delete d;
}

// Linear probing from the name's home slot, wrapping at the end of the table. The loop ends
// because insert() leaves at least one slot empty. The returned slot can be overwritten or passed
// to erase(), but is stale after the next insertion or removal.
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

// Does not look for duplicates: callers check with find() first. An entry's name must not change
// while it is in the table, as its slot follows from the name's hash.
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
        // An entry stays if its home lies after the hole and no later than j, going round the
        // table. With eight slots, a hole at 6 and j wrapped to 0, home 7 stays, while home 6 must
        // move or a lookup would stop at the hole.
        const bool stays = hole <= j ? (hole < home && home <= j) : (hole < home || home <= j);
        if (!stays) {
            m_slots[hole] = m_slots[j];
            m_slots[j] = nullptr;
            hole = j;
        }
    }
}

// Frees the slots alone; the entries belong to whoever collected them beforehand.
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

// Positions depend on the mask, so each entry is inserted afresh instead of copied. m_count starts
// again at zero because insert() counts them, and the larger table keeps those calls from
// rehashing again.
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

// Names come in hash slot order, which is arbitrary; entriesInOrder() gives the archive's order.
QStringList VypackDirectory::entries() const
{
    return d->entries.keys();
}

static bool inArchiveOrder(const VypackEntry *a, const VypackEntry *b)
{
    return VypackEntryPrivate::get(a)->seq < VypackEntryPrivate::get(b)->seq;
}

QList<const VypackEntry *> VypackDirectory::entriesInOrder() const
{
    QList<const VypackEntry *> out;
    out.reserve(d->entries.size());
    for (const VypackEntry *e : d->entries)
        out << e;
    std::sort(out.begin(), out.end(), inArchiveOrder);
    return out;
}

// Paths are relative to this directory, without a leading slash, and directories are listed too: a
// directory a holding b gives "a" and "a/b".
QVector<VypackPathEntry> VypackDirectory::allEntries() const
{
    // Gathered with a stack, not a recursion: trees nest thousands deep.
    QVector<VypackPathEntry> out;
    std::vector<std::pair<const VypackDirectory *, QString>> pending { { this, QString() } };
    while (!pending.empty()) {
        // Moved out before the pop, since pushing subdirectories below can reallocate the stack.
        const auto dir = std::move(pending.back());
        pending.pop_back();
        for (const VypackEntry *e : dir.first->d->entries) {
            QString path = dir.second + VypackEntryPrivate::get(e)->name;
            // The child prefix has to be built before path is moved into the result.
            if (e->isDirectory())
                pending.emplace_back(static_cast<const VypackDirectory *>(e), path + QLatin1Char('/'));
            out.append(VypackPathEntry { std::move(path), e });
        }
    }
    std::sort(out.begin(), out.end(),
        [](const VypackPathEntry &a, const VypackPathEntry &b) { return inArchiveOrder(a.entry, b.entry); });
    return out;
}

qint64 VypackDirectory::totalSize() const
{
    qint64 total = 0;
    std::vector<const VypackDirectory *> pending { this };
    while (!pending.empty()) {
        const VypackDirectory *dir = pending.back();
        pending.pop_back();
        // Entries with a link target add nothing to the sum, whatever size they carry.
        for (const VypackEntry *e : dir->d->entries) {
            if (e->isDirectory())
                pending.push_back(static_cast<const VypackDirectory *>(e));
            else if (e->isFile() && !VypackEntryPrivate::get(e)->hasLinkTarget())
                total += static_cast<const VypackFile *>(e)->size();
        }
    }
    return total;
}

// If containing is given, it receives the deepest directory reached, even when the lookup fails.
// Links are not followed: each component before the last must itself be a directory.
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
    // For "a/b/c" the walk steps into a, then b, then finds no further slash and looks up c, which
    // may be an entry of any kind.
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

// Takes ownership either way. On a duplicate name the new entry is deleted, so after false the
// pointer must not be used.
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

// Takes the entry out without deleting it, so the caller owns it afterwards. The pointer is
// compared as well as the name, so a different entry under the same name is left in place.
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

// Takes ownership of entry whatever the result. Even Inserted does not promise that the pointer
// survives, because place() may merge a directory into an existing one and delete the newcomer.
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
            // Replacing the root deletes everything below it, so this is allowed only while
            // nothing has been placed yet.
            const bool becomesRoot = mayBecomeRoot && entry->isDirectory() && !m_rootTouched;
            if (!becomesRoot) {
                if (mayBecomeRoot && entry->isDirectory())
                    qCWarning(VypackLog) << "Broken archive has two root dir entries";
                delete entry;
                return Dropped;
            }
            delete d->rootDir;
            d->rootDir = static_cast<VypackDirectory *>(entry);
            // The remembered parent belonged to the tree just deleted.
            m_lastParent = nullptr;
            m_rootTouched = true;
            return Inserted;
        }
        m_rootTouched = true;
        return place(d->root(), entry);
    }
    // The parent walk drops the '/'; remembered, so that extraction can say
    // where the member went.
    VypackEntryPrivate::get(entry)->absolutePath = path.startsWith(QLatin1Char('/'));
    const QStringRef parentPath = path.leftRef(slash);
    // Members of one directory tend to follow each other, so the last parent is reused: after
    // "a/b/x", the path "a/b/y" needs no walk. A null parent is not reused, so a failed walk is
    // tried again.
    if (!m_lastParent || parentPath != m_lastParentPath) {
        m_lastParentPath = parentPath.toString();
        m_lastParent = d->findOrCreateCleaned(m_lastParentPath);
    }
    m_rootTouched = true;
    // An obstacle may cost just this member, if the policy says so, but excessive depth fails the
    // archive under either policy.
    if (!m_lastParent && !d->depthExceeded && m_obstacles == ObstacleRefusesMember) {
        qCWarning(VypackLog) << "Skipping" << path << "- a file or a link stands where it needs a directory";
        delete entry;
        return Refused;
    }
    if (!m_lastParent) {
        // Said here once for every reader; the walk has logged the details.
        if (d->depthExceeded)
            d->fail(VypackError::TooLarge, tr("The path %1 is nested too deeply").arg(path));
        else
            d->fail(VypackError::Corrupt, tr("A file stands where %1 needs a directory").arg(path));
        delete entry;
        return NoParent;
    }
    return place(m_lastParent, entry);
}

// Under FirstWins the earlier entry stays. Otherwise the later one wins, except that two
// directories are merged so that the children already placed survive.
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
        // The kept directory takes the later metadata but keeps its own sequence number. If a, a/x
        // and a again were numbered 0, 1 and 2, a still sorts before its child.
        VypackEntryPrivate *kept = VypackEntryPrivate::get(old);
        const VypackEntryPrivate *later = VypackEntryPrivate::get(entry);
        kept->access = later->access;
        kept->date = later->date;
        kept->hasUnixTime = later->hasUnixTime;
        kept->wallTime = later->wallTime;
        kept->uid = later->uid;
        kept->gid = later->gid;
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
    // Deleting a directory takes its whole subtree along, so this has to come after the slot
    // points to the new entry and the remembered parent is dropped.
    delete old;
    return Inserted;
}
