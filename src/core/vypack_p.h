#ifndef VYPACK_P_H
#define VYPACK_P_H

// Private records of the archive core. Format implementations inside the
// library include this to reach the shared helpers (time conversion, write
// cancellation, directory lookup that reports the containing directory).

#include "vypack.h"

#include <QDateTime>
#include <QDir>
#include <QHash>
#include <QString>

#include <functional>
#include <limits>
#include <memory>

#include <unistd.h>

class QFileInfo;
class QSaveFile;
class VypackReader;

class VypackFilePrivate
{
public:
    qint64 pos = 0;
    qint64 size = 0;
};

// Archives list hundreds of thousands of entries: the record is kept small
// (one allocation per entry, with a file's position and size inside; equal
// names shared between entries by the readers).
class VypackEntryPrivate
{
public:
    static VypackEntryPrivate *get(VypackEntry *entry) { return entry->d; }
    static const VypackEntryPrivate *get(const VypackEntry *entry) { return entry->d; }

    /// Keeps the time as a UTC date: date() makes the local QDateTime (as
    /// time_tToDateTime does) only when asked. Making one consults the time
    /// zone each time, which dominates listing large archives; a UTC date
    /// costs nothing and needs no more room.
    void setUnixTime(uint seconds)
    {
        date = seconds == uint(-1) ? QDateTime() : QDateTime::fromSecsSinceEpoch(qint64(seconds), Qt::UTC);
        hasUnixTime = true;
        wallTime = false;
    }
    /// The same for a time the archive stores as a local calendar date and
    /// clock time (zip's DOS fields): kept as given, placed in the time zone
    /// only when date() or dateSecsSinceEpoch() is asked.
    void setLocalWallTime(const QDate &day, const QTime &time)
    {
        date = day.isValid() && time.isValid() ? QDateTime(day, time, Qt::UTC) : QDateTime();
        hasUnixTime = false;
        wallTime = true;
    }
    /// A time as the constructors take it.
    void setDate(const QDateTime &when)
    {
        date = when;
        hasUnixTime = false;
        wallTime = false;
    }
    /// Numeric owner and group as the archive stores them (NoId: none).
    void setIds(uint userId, uint groupId)
    {
        uid = userId;
        gid = groupId;
    }
    static constexpr uint NoId = uint(-1);

    QString name;
    QDateTime date;
    QString user;
    QString group;
    QString symlink;
    Vypack *archive = nullptr;
    VypackFilePrivate file; ///< used by VypackFile only
    mode_t access = 0;
    uint uid = NoId;
    uint gid = NoId;
    // The order in which the archive made its entries: its own order.
    uint seq = 0;
    bool hasUnixTime = false;
    // date holds a local calendar time in a UTC QDateTime (setLocalWallTime).
    bool wallTime = false;
    // A hard link: symlink holds the archive path of the member it links to.
    bool hardLink = false;
    // A file whose content is encrypted (zip, 7z).
    bool encrypted = false;
    // Stored under an absolute path, placed below the root without its '/'.
    bool absolutePath = false;
    // A symbolic link whose target the format reads only when it is asked
    // for (7z keeps targets inside compressed data that listing never
    // decodes); symlink is empty until then.
    bool linkPending = false;

    /// What a non-empty symLinkTarget() tells, without reading a pending target.
    bool hasLinkTarget() const { return linkPending || !symlink.isEmpty(); }
};

/// A directory's children by name: an open-addressing table of entry
/// pointers, keyed by each entry's own name. A node-based hash would cost
/// about 50 bytes per child, a third of what a small member costs in all.
class VypackEntryTable
{
public:
    VypackEntryTable() = default;
    ~VypackEntryTable() { delete[] m_slots; }
    VypackEntryTable(const VypackEntryTable &) = delete;
    VypackEntryTable &operator=(const VypackEntryTable &) = delete;

    int size() const { return m_count; }
    VypackEntry *value(const QString &name) const
    {
        VypackEntry *const *slot = find(name);
        return slot ? *slot : nullptr;
    }
    bool contains(const QString &name) const { return find(name) != nullptr; }
    /// The slot holding the child of that name, or null.
    VypackEntry *const *find(const QString &name) const;
    VypackEntry **find(const QString &name)
    {
        return const_cast<VypackEntry **>(static_cast<const VypackEntryTable *>(this)->find(name));
    }
    /// Adds @p entry; no child may have its name yet.
    void insert(VypackEntry *entry);
    /// Empties the slot (from find()); the entry is not deleted.
    void erase(VypackEntry **slot);
    /// Forgets every child without deleting it.
    void clear();
    QStringList keys() const;

    class const_iterator
    {
    public:
        const_iterator(VypackEntry *const *at, VypackEntry *const *end)
            : m_at(at)
            , m_end(end)
        {
            skip();
        }
        VypackEntry *operator*() const { return *m_at; }
        const_iterator &operator++()
        {
            ++m_at;
            skip();
            return *this;
        }
        bool operator!=(const const_iterator &o) const { return m_at != o.m_at; }

    private:
        void skip()
        {
            while (m_at != m_end && !*m_at)
                ++m_at;
        }
        VypackEntry *const *m_at;
        VypackEntry *const *m_end;
    };
    const_iterator begin() const { return const_iterator(m_slots, m_slots + capacity()); }
    const_iterator end() const { return const_iterator(m_slots + capacity(), m_slots + capacity()); }

private:
    uint capacity() const { return m_slots ? m_mask + 1 : 0; }
    void rehash(uint capacity);

    VypackEntry **m_slots = nullptr;
    uint m_mask = 0;
    int m_count = 0;
};

class VypackDirectoryPrivate
{
public:
    explicit VypackDirectoryPrivate(VypackDirectory *parent)
        : q(parent)
    {
    }

    static VypackDirectoryPrivate *get(VypackDirectory *dir) { return dir->d; }

    /// Looks @p path up below this directory. @p containing (may be null)
    /// receives the directory in which the last name was looked up, so a
    /// caller can detach the entry found from its parent. "/" yields q itself.
    const VypackEntry *entry(const QString &path, VypackDirectory **containing) const;

    VypackDirectory *q;
    VypackEntryTable entries;
};

struct VypackLocalStatus;

// The buffer that carries file data between the local file system and an
// archive (adding local files, extraction).
constexpr qint64 LocalCopyBufferSize = 1024 * 1024;
// A progress handler hears at least this often in long calls.
constexpr qint64 ProgressStep = 64 * 1024;

// Closes a descriptor on every way out.
struct VypackFdCloser
{
    int fd;
    ~VypackFdCloser()
    {
        if (fd >= 0)
            ::close(fd);
    }
};

class VypackPrivate
{
public:
    explicit VypackPrivate(Vypack *parent);

    static VypackPrivate *get(Vypack *archive) { return archive->d; }

    /// Unix seconds to a local QDateTime; all bits set means "no time".
    static QDateTime time_tToDateTime(uint seconds);

    /// Records a failure: the reason and its translated message.
    bool fail(VypackError code, const QString &message)
    {
        error = code;
        errorStr = message;
        return false;
    }
    /// How an entry's createDevice() or data() (a format's, or the core's)
    /// tells the archive why it has nothing to give: the reason and message
    /// go to the archive's error(), where extraction finds them too.
    static bool failEntry(const VypackEntry *entry, VypackError code, const QString &message);

    /// Reports progress to the handler, if there is one; false when it asks
    /// to stop, with Cancelled recorded. Inline, so that the common case of
    /// no handler costs one test in loops over buffers.
    bool progress(qint64 done, qint64 total, const QString &entry = QString())
    {
        return !progressHandler || callProgressHandler(done, total, entry);
    }
    bool callProgressHandler(qint64 done, qint64 total, const QString &entry);

    /// The password for @p entryOrArchive: the one set, else the provider's
    /// answer (kept from then on); empty when there is none.
    QString password(const QString &entryOrArchive);
    /// Whether a password was set or a provider can be asked.
    bool mayHavePassword() const { return !passwordText.isEmpty() || bool(passwordProvider); }
    /// Overwrites the password's characters before dropping them.
    void clearPassword();
    /// A format found the password wrong: a provider's answer is dropped, so
    /// that the provider is asked again for the next entry; a set one stays.
    void passwordRejected();
    /// Around a call of the format: beginFormatCall() clears the reason and
    /// returns the one before; endFormatCall() restores it on success and,
    /// on a failure the format gave no reason for (or only a message,
    /// Unspecified), records @p fallback. Returns @p ok.
    VypackError beginFormatCall();
    bool endFormatCall(bool ok, VypackError before, VypackError fallback);
    /// remove() and rename(): the member at @p path, its parent directory in
    /// @p parent; null with the reason set.
    const VypackEntry *memberToChange(const QString &path, VypackDirectory **parent);
    /// Passes a request to the format's virtual_hook(); false with the
    /// reason set when the format did not handle it or failed.
    bool askFormat(int id, void *request, bool &handled, bool &ok);
    /// The most data() holds of a member: what a QByteArray can.
    static constexpr qint64 MaxHeldData = std::numeric_limits<int>::max() - 64;
    /// Up to @p size bytes (at most MaxHeldData) read from @p dev, grown
    /// with what arrives, since a damaged record may claim far more than
    /// there is; @p readFailed tells whether a read returned -1.
    static QByteArray readGrowing(QIODevice *dev, qint64 size, bool *readFailed = nullptr);
    /// For a format's virtual_hook(): serves a RemoveHook or RenameHook
    /// request with @p remove or @p rename (their results are the
    /// request's); false, touching nothing, for any other id.
    static bool serveEdit(int id, void *data, const std::function<bool(const QString &path)> &remove,
        const std::function<bool(const QString &from, const QString &to)> &rename);

    /// Cancels a write to a named file: the target stays untouched and the
    /// archive drops its device. Does nothing without a save file.
    void abortWriting();

    // Writing state. A call refused before it wrote anything (a name no
    // member can have, a call out of sequence, what a format refuses with
    // refuseCall) fails that call only. A write that failed after bytes
    // reached the device leaves the archive unable to hold what the caller
    // meant: every later writing call and close() fail with the first
    // message, and a named target is never replaced.
    /// Open for writing, and not inside a format's own do* operation (which
    /// may use the public calls for its own records, a zip link's data).
    bool writing() const { return (mode & QIODevice::WriteOnly) != 0 && formatCalls == 0; }
    /// Records errorStr as the failure (the first one stays) and cancels the save file.
    void failWriting();
    /// failWriting() with @p code and @p message.
    bool failWriting(VypackError code, const QString &message);
    /// failWriting() with @p message and no known reason (Unspecified).
    bool failWriting(const QString &message) { return failWriting(VypackError::Unspecified, message); }
    /// True (with the first failure's message restored) once a write has failed.
    bool writingRefused();
    /// For a format's do* operation that refuses its call before writing
    /// anything: sets @p message, and the session goes on. Returns false.
    bool refuseCall(VypackError code, const QString &message);
    /// Every writeData replacement starts with this: it refuses data after a
    /// failure, outside prepareWriting/finishWriting, or beyond the announced
    /// size, and counts what it accepts.
    bool acceptData(qint64 size);
    /// A member was started (written whole, for a directory or a link):
    /// the progress handler hears of it; false (Cancelled, the writing
    /// failed) when it asks to stop.
    bool reportMember(const QString &name);
    void resetWritingState();

    /// The directory at @p path below the root, created with missing parents.
    /// More than 2501 missing levels give null (and set depthExceeded); the
    /// walk is a loop, so any depth is safe on a small stack. An empty file
    /// in the way is taken for a directory and replaced; anything else in the
    /// way (a file with data, a symbolic link) gives null.
    VypackDirectory *findOrCreate(const QString &path, int depth);
    /// findOrCreate on the cleaned @p path: a stray trailing or doubled '/'
    /// must not create directories with empty names.
    VypackDirectory *findOrCreateCleaned(const QString &path)
    {
        return findOrCreate(path.isEmpty() ? path : QDir::cleanPath(path), 0);
    }
    VypackDirectory *root() { return q->rootDir(); }

    /// Owner and group names of local files, looked up once per id: every
    /// lookup reads the user and group databases again (about a dozen system
    /// calls), which dominated adding trees of small files.
    QString ownerName(uint id);
    QString groupName(uint id);
    /// Adds a local link whose status was just read, as a link.
    bool addLocalLink(
        const QString &localName, const QByteArray &native, const QString &destName, const VypackLocalStatus &st);
    /// Adds a local file or link whose status was just read.
    bool addLocalFile(
        const QString &localName, const QByteArray &native, const QString &destName, const VypackLocalStatus &st);

    Vypack *q;
    QHash<uint, QString> ownerNames;
    QHash<uint, QString> groupNames;
    VypackDirectory *rootDir = nullptr;
    QSaveFile *saveFile = nullptr;
    QIODevice *dev = nullptr;
    QString fileName;
    QIODevice::OpenMode mode = QIODevice::NotOpen;
    bool deviceOwned = false;
    QString errorStr;
    VypackError error = VypackError::NoError;
    VypackProgressHandler progressHandler;
    // Set by a format whose member data passes through devices of its own
    // (zip's compressor over the save file): run first when a write is
    // cancelled, so that they are gone before what they write into.
    std::function<void()> dropMemberDevices;
    /// The format's reader of a pending link target (VypackEntryPrivate::
    /// linkPending): sets the entry's symlink and clears the flag, or leaves
    /// both with the reason set as failEntry() does.
    std::function<void(VypackEntry *)> readLinkTarget;
    // Never logged; cleared when replaced and when the archive goes.
    QString passwordText;
    std::function<QString(const QString &)> passwordProvider;
    bool passwordFromProvider = false;

    // The last findOrCreate gave up because the path nests too deeply.
    bool depthExceeded = false;
    // The next entry's place in the archive's order.
    uint nextSeq = 0;
    // Member bytes taken since open(), for writing progress, and where the
    // next report is due.
    qint64 bytesTaken = 0;
    qint64 nextWriteReport = 0;
    // Devices the archive owns besides its own device (forDevice's decompressor).
    std::unique_ptr<QIODevice> ownedFront;

    // The owner and group ids of the local file being added, for formats
    // that store ids; NoId while a member is written from memory.
    uint localUid = VypackEntryPrivate::NoId;
    uint localGid = VypackEntryPrivate::NoId;

    bool writeFailed = false;
    QString writeError;
    VypackError writeErrorCode = VypackError::NoError;
    // The file between prepareWriting and finishWriting: its name and
    // announced size (-1: none), and the bytes accepted so far.
    QString pendingName;
    qint64 pendingSize = -1;
    qint64 pendingWritten = 0;
    // The format's writeData goes through acceptData, so the count is known.
    bool dataCounted = false;
    // Depth of the format's do* operations running now, and that of the one
    // that called refuseCall (-1: none).
    int formatCalls = 0;
    int refusedDepth = -1;
    // A format that cannot write refuses writing opens with this message
    // (translation context and source text).
    const char *readOnlyContext = nullptr;
    const char *readOnlyMessage = nullptr;
};

/// Overwrites a secret's bytes in place (when no other copy shares them) and
/// empties it; for passwords and the keys made from them.
void vypackWipe(QString &secret);
void vypackWipe(QByteArray &secret);

/// Places the members of an archive being opened into its tree by their
/// full paths; every reader goes through it so that they all agree on the
/// rules. Missing parents are made by findOrCreate (which also cleans the
/// path); the last parent is remembered because members of one directory
/// usually follow each other.
class VypackTreeBuilder
{
public:
    /// What a member does to an earlier one of the same path.
    enum Duplicates {
        FirstWins, ///< the later member is dropped
        /// The later member replaces the earlier one, as tar tools read an
        /// updated archive; a later directory only updates the earlier one's
        /// mode, time, owner and group and keeps its children.
        LaterReplaces,
    };

    /// What a member whose parent path runs through a file or a symbolic
    /// link does to the archive.
    enum Obstacles {
        ObstacleBreaks, ///< the archive is broken: NoParent
        /// Only that member goes (Refused), as unzip and 7-Zip skip it; the
        /// file or link stays as it was.
        ObstacleRefusesMember,
    };

    explicit VypackTreeBuilder(Vypack *archive, Duplicates duplicates = FirstWins, Obstacles obstacles = ObstacleBreaks)
        : m_archive(archive)
        , m_duplicates(duplicates)
        , m_obstacles(obstacles)
    {
    }

    enum Result {
        Inserted, ///< the entry is in the tree
        Dropped, ///< not placed (empty name, a second root, a duplicate); deleted
        NoParent, ///< its parent could not be made; deleted, the archive is broken
        /// Its parent path runs through a file or a link (ObstacleRefusesMember);
        /// deleted with a warning, the archive reads on.
        Refused,
    };

    /// Takes @p entry, whose name() is the last component of @p path. A
    /// directory named "." that comes before any other member, with
    /// @p mayBecomeRoot, replaces the default root; other "." entries are
    /// dropped.
    Result insert(const QString &path, VypackEntry *entry, bool mayBecomeRoot = true);

private:
    Result place(VypackDirectory *parent, VypackEntry *entry);

    Vypack *m_archive;
    Duplicates m_duplicates;
    Obstacles m_obstacles;
    VypackDirectory *m_lastParent = nullptr;
    QString m_lastParentPath;
    bool m_rootTouched = false;
};

/// The refusal of a format that cannot write: stores @p message as the
/// archive's error and logs which operation of @p className was refused.
/// Returns false.
bool vypackRefuseWriting(Vypack *archive, const QString &message, const char *operation, const char *className);

/// Why a device on the file @p fileName would not open in @p mode, as the
/// file system tells (NotFound, IsDirectory, PermissionDenied); ReadFailed or
/// WriteFailed when it tells nothing. An empty name gives the latter.
VypackError vypackOpenFailure(const QString &fileName, QIODevice::OpenMode mode);

/// Declares a format that cannot write: open() refuses every mode with the
/// write bit with this message (mark it with QT_TRANSLATE_NOOP), before any
/// device is made, so the file is never touched.
void vypackSetReadOnly(Vypack *archive, const char *context, const char *message);

/// Where a streaming extraction tells its failures: the reader's own error.
using VypackErrorSink = std::function<void(VypackError, const QString &)>;
/// VypackReader::extractTo(), done by the core's extraction (core/vypackextract.cpp).
bool vypackExtractStream(
    VypackReader &reader, const QString &dest, const VypackExtractOptions &options, const VypackErrorSink &sink);

#endif
