/// @file
/// The archive core: entries, the archive's life cycle, writing, extraction, errors and progress.
#ifndef VYPACK_H
#define VYPACK_H

#include "vypack_export.h"
#include "vypack_version.h"

#include <QDateTime>
#include <QIODevice>
#include <QList>
#include <QMetaType>
#include <QString>
#include <QStringList>
#include <QVector>

#include <functional>
#include <limits>
#include <memory>

#include <sys/types.h>

class Vypack;
class VypackEntry;
class VypackDirectory;
class VypackEntryPrivate;
class VypackFilePrivate;
class VypackDirectoryPrivate;
class VypackPrivate;

/// Why a call failed, for applications that act on it; errorString() says
/// the same to a person, translated.
enum class VypackError {
    NoError,
    /// The archive file, a member or a local file does not exist.
    NotFound,
    /// The file system refused access.
    PermissionDenied,
    /// A directory stands where a file was expected.
    IsDirectory,
    /// The data is not an archive of the format asked for (or of any format, for Vypack::forFile()).
    NotAnArchive,
    /// The data ends before the archive or the member does.
    Truncated,
    /// The data is damaged: a checksum, a size or a record does not agree.
    Corrupt,
    /// A compression method, filter or feature this library does not read or write.
    UnsupportedMethod,
    /// The member or the archive is encrypted and no password was given.
    Encrypted,
    /// The password given does not decrypt the member or the archive.
    WrongPassword,
    /// A limit of the format or of this library is exceeded.
    TooLarge,
    /// The progress handler asked to stop.
    Cancelled,
    /// Writing to the archive's device or to the local file system failed (a full disk, for one).
    WriteFailed,
    /// Reading the archive's device or a local file failed.
    ReadFailed,
    /// Extraction would have written outside the destination.
    OutsideRoot,
    /// The destination exists and is not to be replaced.
    Exists,
    /// The call does not fit the archive's state or its arguments are invalid (an application error).
    InvalidArgument,
    /// Only a message is known: a format's failure that named no reason, where the core cannot tell one either.
    Unspecified,
};
Q_DECLARE_METATYPE(VypackError)

/// How far a long call has come, handed to a progress handler.
///
/// What the numbers count, call by call (the handler is called at least once per entry and at least every 64 KiB of
/// data, on the calling thread):
/// - extraction (VypackDirectory::extractTo(), copyTo(), VypackFile::extractTo(), copyTo()): @c done is the bytes of
///   file content written so far by this call, @c total the sum of the sizes of the files it writes; @c entry the path
///   being made, relative to the directory extracted.
/// - writing (writeFile(), writeData(), addLocalFile(), addLocalDirectory()): @c done is the bytes of member data the
///   archive has taken since open(), @c total -1 (only the application knows what it will add); @c entry the member
///   being written. A member is reported when it starts and every 64 KiB of its data.
/// - open() of an archive it must decode (a compressed tar, a 7z folder) and close() of one it must write (a zip
///   update's copy, a 7z encode, a tar write-back): @c done is the bytes of the archive's own device read or
///   written so far, @c total its size when known (-1 otherwise); @c entry empty. A format reports at least every
///   64 KiB of that device and ends with done == total when the total is known.
/// - a member's data() that must decode more than the member (a 7z member of a solid folder): @c done is the bytes
///   decoded so far by the call, @c total all it decodes (the folder up to the member, and the member); @c entry the
///   member's name. Reading a member's device reports nothing: its caller reads piece by piece.
/// - VyCompressionDevice: reading, @c done is the compressed bytes read from the underlying device, @c total its size
///   (-1 for a sequential one); writing, @c done is the uncompressed bytes written to the device, @c total -1.
struct VypackProgress
{
    /// What is done so far, in bytes unless the call says otherwise.
    qint64 done = 0;
    /// The whole amount in the same unit; -1 while it is not known.
    qint64 total = -1;
    /// The path of the entry being worked on; empty between entries.
    QString entry;
};

/// Called on the calling thread during long calls; returning false cancels the call, which then fails with
/// VypackError::Cancelled. A cancelled write leaves a named archive as it was, a cancelled extraction removes the file
/// it was writing.
using VypackProgressHandler = std::function<bool(const VypackProgress &)>;

/// What happened to an entry that extractTo() did not write where the archive names it.
struct VypackExtractIssue
{
    /// What extraction did with the entry.
    enum Kind {
        /// Written, but elsewhere: the contents of a directory whose path leads outside (a ".." at the top) went into
        /// the destination itself, or a member stored under an absolute path was written below the destination.
        Relocated,
        /// Not written: its name cannot be a file name (".", "..", a '/' inside), its path runs through a link
        /// leading outside the destination, or it is a hard link to nothing extracted inside.
        Refused,
        /// Not written because something of that name exists and VypackExtractOptions::Skip was asked for.
        Skipped,
    };
    /// What happened.
    Kind kind = Refused;
    /// The entry's path, relative to the directory extracted.
    QString path;
    /// Where it was written instead (Relocated only), an absolute path.
    QString target;
    /// Why, translated.
    QString reason;
};

/// How extractTo() writes: what it does with names that exist, and which attributes of the entries it restores.
struct VypackExtractOptions
{
    /// What extractTo() does where a file, a link or anything but a directory already has an entry's name.
    enum Overwrite {
        /// It is removed and made again from the archive (an existing directory is kept and filled).
        Replace,
        /// It stays, and the entry is reported as VypackExtractIssue::Skipped.
        Skip,
        /// The call fails with VypackError::Exists before it writes any file (folders may have been made).
        Fail,
    };
    /// Existing names: Replace by default.
    Overwrite overwrite = Replace;
    /// Gives files, directories and links the modification time the archive stores (the time of extraction when it
    /// stores none).
    bool restoreTimes = true;
    /// Run as root: gives every entry the owner and group the archive stores (looked up by name, the stored id when
    /// the name is unknown here) and then its permission bits exactly, set-user-id and sticky bits included, as
    /// `tar -p` does. Ignored for other users, whose extracted files get the archive's permission bits less the
    /// umask.
    bool restoreOwners = false;
    /// With restoreOwners: the stored ids are used, not the names.
    bool numericOwners = false;
    /// Told about every entry that was relocated, refused or skipped; may be empty.
    std::function<void(const VypackExtractIssue &)> issueHandler;
    /// VypackDirectory::extractTo() only: asked before anything is written, with each entry's path relative to the
    /// directory extracted; false leaves the entry out, and for a directory everything below it. May be empty.
    std::function<bool(const QString &path, const VypackEntry &entry)> filter;
    /// VypackDirectory::extractTo() only: the number of leading folders dropped from every path, as `tar
    /// --strip-components` drops them; files and links with no more components than that are left out, and the
    /// contents of such folders merge into the destination.
    int stripComponents = 0;
};

/// One node of an archive's entry tree: a file, a directory, or (with a
/// non-empty link target) a symbolic link.
class VYPACK_EXPORT VypackEntry
{
public:
    /// An entry of @p archive with the given attributes; formats make these while opening.
    VypackEntry(Vypack *archive, const QString &name, int access, const QDateTime &date, const QString &user,
        const QString &group, const QString &symlink);
    /// Entries belong to their directory, which destroys them.
    virtual ~VypackEntry();

    VypackEntry(const VypackEntry &) = delete;
    VypackEntry &operator=(const VypackEntry &) = delete;

    /// The modification time, in local time; invalid when the archive stores none.
    QDateTime date() const;
    /// The last component of the entry's path.
    QString name() const;
    /// The whole mode word, file-type bits included.
    mode_t permissions() const;
    /// The owner's name as stored in the archive (or the process's own for formats without one).
    QString user() const;
    /// The group's name as stored in the archive (or the process's own for formats without one).
    QString group() const;
    /// The target of a symbolic link; empty for anything that is not a link. A hard link's target path is given here
    /// too, as the formats have always done: tell the two apart with isSymLink() and isHardLink().
    QString symLinkTarget() const;

    /// The modification time in seconds since 1970-01-01 UTC, without the time-zone lookup that date() costs;
    /// NoTime when the archive stores none.
    qint64 dateSecsSinceEpoch() const;
    /// What dateSecsSinceEpoch() returns for an entry without a time.
    static constexpr qint64 NoTime = std::numeric_limits<qint64>::min();
    /// The owner's numeric id as the archive stores it; -1 when it stores none (zip without Unix fields, 7z).
    qint64 userId() const;
    /// The group's numeric id as the archive stores it; -1 when it stores none.
    qint64 groupId() const;

    /// True for a symbolic link: an entry with a link target that is not a hard link.
    bool isSymLink() const;
    /// True for a hard link (tar): a file entry that shares the content of the member at hardLinkTarget().
    bool isHardLink() const;
    /// The archive path (from the archive's root) of the member a hard link shares its content with; empty for
    /// anything else.
    QString hardLinkTarget() const;

    /// True for file entries (symbolic links included).
    virtual bool isFile() const;
    /// True for directory entries.
    virtual bool isDirectory() const;

protected:
    /// The archive this entry belongs to, for subclasses that read its device.
    Vypack *archive() const;
    /// Reserved for extensions without a new virtual function; does nothing here.
    virtual void virtual_hook(int id, void *data);

private:
    friend class VypackEntryPrivate;
    VypackEntryPrivate *const d;
};

/// An entry with its path, as VypackDirectory::allEntries() lists them.
struct VypackPathEntry
{
    /// The '/'-separated path relative to the directory listed.
    QString path;
    /// The entry; owned by the archive's tree.
    const VypackEntry *entry = nullptr;
};

/// A file entry: its content is @c size bytes at @c position of the archive's device.
class VYPACK_EXPORT VypackFile : public VypackEntry
{
public:
    /// A file whose content lies at @p pos of the archive's device, @p size bytes long.
    VypackFile(Vypack *archive, const QString &name, int access, const QDateTime &date, const QString &user,
        const QString &group, const QString &symlink, qint64 pos, qint64 size);
    ~VypackFile() override;

    /// Where the content starts in the archive's device (format-specific for compressed members).
    qint64 position() const;
    /// The content's size in bytes, uncompressed.
    qint64 size() const;
    /// Replaces the stored size; for formats that learn it after making the entry.
    void setSize(qint64 s);

    /// The whole content. Prefer createDevice() for large members.
    virtual QByteArray data() const;
    /// A new device, open for reading, positioned at the content's start.
    /// The caller owns it; it must not outlive the archive's open state.
    virtual QIODevice *createDevice() const;

    /// True.
    bool isFile() const override;
    /// True for a member whose content is encrypted; reading it needs a password the archive does not have yet.
    bool isEncrypted() const;

    /// Writes the content into the existing directory @p dest.
    bool copyTo(const QString &dest) const;
    /// Writes the entry (a file, or a link as a link) into the directory @p dest, made if missing, with the
    /// attributes @p options asks for; false with the archive's error() and errorString() set.
    bool extractTo(const QString &dest, const VypackExtractOptions &options = VypackExtractOptions()) const;

protected:
    /// The id position() passes to virtual_hook() for a file made with a negative position, which a format learns
    /// only when asked (zip reads a member's local header for it): @p data points to a qint64 to set to the position.
    enum FileHookId { PositionHook = 0x7671001 };
    void virtual_hook(int id, void *data) override;

private:
    VypackFilePrivate *const d;
};

/// A directory entry; it owns its children.
class VYPACK_EXPORT VypackDirectory : public VypackEntry
{
public:
    /// An empty directory.
    VypackDirectory(Vypack *archive, const QString &name, int access, const QDateTime &date, const QString &user,
        const QString &group, const QString &symlink);
    /// Destroys the children as well.
    ~VypackDirectory() override;

    /// Names of the direct children, in no defined order.
    QStringList entries() const;
    /// The direct children, in the order the archive holds them.
    QList<const VypackEntry *> entriesInOrder() const;
    /// Every entry below this directory with its '/'-separated path relative to it, in the order the archive holds
    /// them (a directory made for its members comes before them).
    QVector<VypackPathEntry> allEntries() const;
    /// The sum of the sizes of the files below this directory (hard links and symbolic links count nothing): what
    /// extracting it writes.
    qint64 totalSize() const;
    /// The entry at the '/'-separated @p path below this directory, or null.
    const VypackEntry *entry(const QString &path) const;
    /// entry(@p path) when that is a file, else null.
    const VypackFile *file(const QString &path) const;

    /// addEntryV2() with the result ignored.
    void addEntry(VypackEntry *entry);
    /// Takes ownership in every case; false (and @p entry destroyed) when the name is taken.
    bool addEntryV2(VypackEntry *entry);
    /// Detaches the child @p entry without destroying it; the caller owns it then.
    void removeEntry(VypackEntry *entry);

    /// True.
    bool isDirectory() const override;

    /// Extracts the contents (not the directory itself) into @p dest.
    bool copyTo(const QString &dest, bool recursive = true) const;
    /// Extracts the contents (not the directory itself) into @p dest, made if missing, with modification times,
    /// permissions and (as root, when asked) owners; names that would leave @p dest are refused as copyTo() refuses
    /// them. False with the archive's error() and errorString() set: VypackError::OutsideRoot when everything else
    /// was written but a name was refused, another code when extraction stopped.
    bool extractTo(const QString &dest, const VypackExtractOptions &options = VypackExtractOptions()) const;

protected:
    void virtual_hook(int id, void *data) override;

private:
    friend class VypackDirectoryPrivate;
    VypackDirectoryPrivate *const d;
};

/// Called by Vypack::forFile() and Vypack::forDevice() on the archive they made, before it is opened: the place to set
/// what open() already needs (a progress handler, a thread count).
using VypackSetup = std::function<void(Vypack &)>;

/// Abstract base of every archive format.
///
/// Writing a member whose path the archive already holds (writeFile(), prepareWriting(), writeSymLink(), writeDir(),
/// addLocalFile() on an archive opened WriteOnly or ReadWrite) replaces it, in every format: the archive then holds
/// the new member only. A directory written where a directory is keeps its contents and takes the new attributes.
///
/// Threads: an archive object, its entries and every device made from them belong to one thread at a time; another
/// archive object, even on the same file read-only, may be used in another thread at the same time. Progress
/// handlers are called on the thread that made the call.
class VYPACK_EXPORT Vypack
{
public:
    /// Formats close an archive that is still open; the caller's device is never deleted.
    virtual ~Vypack();

    Vypack(const Vypack &) = delete;
    Vypack &operator=(const Vypack &) = delete;

    /// The archive in the file @p fileName, made and opened in @p mode. Reading (ReadOnly, and ReadWrite of a file
    /// that is not empty) chooses the format by the content: tar (plain or in any compression), zip (also behind a
    /// stub, as self-extractors are), 7z, ar or a Qt resource collection; ReadWrite of a missing or empty file opens a
    /// new archive WriteOnly (mode() tells). Writing chooses by the name's suffix: .tar,
    /// .tar.gz or .tgz, .tar.bz2, .tbz2 or .tbz, .tar.xz or .txz, .tar.lzma, .tar.zst or .tzst, .zip, .7z. @p setup,
    /// when given, is called before the archive opens. On failure the result is null and @p error and @p errorString
    /// (each may be null) say why, as error() and errorString() would: VypackError::NotAnArchive for a file that is
    /// none of these, or a name that names no format.
    static std::unique_ptr<Vypack> forFile(const QString &fileName, QIODevice::OpenMode mode = QIODevice::ReadOnly,
        VypackError *error = nullptr, QString *errorString = nullptr, const VypackSetup &setup = VypackSetup());
    /// As forFile(), on the caller's @p device (never owned, never deleted): reading chooses the format by the
    /// content, which is only peeked at, so a sequential device (a pipe) works for the formats that read one; a
    /// compressed tar is read through a decompressing device the archive owns. Writing chooses by the file name of
    /// a QFileDevice (a QFile, a QSaveFile) and fails with VypackError::InvalidArgument on other devices. A
    /// resource collection cannot be read from a device (VypackError::UnsupportedMethod).
    static std::unique_ptr<Vypack> forDevice(QIODevice *device, QIODevice::OpenMode mode = QIODevice::ReadOnly,
        VypackError *error = nullptr, QString *errorString = nullptr, const VypackSetup &setup = VypackSetup());

    /// Adds @p path, a data folder laid out as `<prefix>/share` is (holding `locale/<name>/LC_MESSAGES/vypack5_qt.qm`),
    /// to the places the library's translations are looked for, before the others (the data folders of
    /// XDG_DATA_DIRS and the library's own installation prefix), and loads the catalog of the current language
    /// from there if the application object exists.
    static void addTranslationSearchPath(const QString &path);

    /// Opens the archive in @p mode (ReadOnly, WriteOnly or ReadWrite) and reads its index; false with errorString()
    /// set.
    virtual bool open(QIODevice::OpenMode mode);
    /// Finishes what the format must write, commits a named file as a whole and deletes the tree; false if that failed.
    virtual bool close();

    /// The message of the last failure, translated.
    QString errorString() const;
    /// The reason of the last failure, set with errorString(); open() starts from NoError.
    VypackError error() const;
    /// Sets (or, with an empty function, removes) the handler that long calls of this archive report their progress
    /// to; it may cancel them.
    void setProgressHandler(VypackProgressHandler handler);
    /// The password that encrypted members (and encrypted archives) are read with, and that new members are
    /// encrypted with where the format can; an empty one means none. Kept only while this object lives.
    void setPassword(const QString &password);
    /// Asked for a password when one is needed and none was set, with the path of the encrypted entry (or the
    /// archive's file name for an encrypted index); an empty answer means none. The answer is kept like
    /// setPassword()'s.
    void setPasswordProvider(std::function<QString(const QString &entryOrArchive)> provider);
    /// Whether open() succeeded and close() has not been called since.
    bool isOpen() const;
    /// The mode of the last successful open(); NotOpen when closed.
    QIODevice::OpenMode mode() const;
    /// The device the archive reads and writes (the caller's, or one the archive made); null when closed.
    QIODevice *device() const;
    /// The file name given at construction; empty for an archive on a caller's device.
    QString fileName() const;
    /// The root of the entry tree; valid while the archive is open.
    const VypackDirectory *directory() const;

    /// Removes the member at @p path (a directory with everything below it) from an archive opened ReadWrite or
    /// WriteOnly; pointers to the removed entries are invalid afterwards. False with VypackError::NotFound when there
    /// is no such member, VypackError::UnsupportedMethod when the format cannot remove.
    bool remove(const QString &path);
    /// Renames the member at @p from (a directory with everything below it) to @p to, whose missing parent
    /// directories are made. False with VypackError::NotFound when there is no such member, VypackError::Exists when
    /// @p to is taken, VypackError::UnsupportedMethod when the format cannot rename.
    bool rename(const QString &from, const QString &to);

    /// Adds the local file, directory or symbolic link @p fileName as @p destName, with its mode, owner and times.
    bool addLocalFile(const QString &fileName, const QString &destName);
    /// Adds the local directory @p path and everything below it under @p destName.
    bool addLocalDirectory(const QString &path, const QString &destName);

    /// Adds a directory entry (the directory type bits are added to @p perm).
    bool writeDir(const QString &name, const QString &user = QString(), const QString &group = QString(),
        mode_t perm = 040755, const QDateTime &atime = QDateTime(), const QDateTime &mtime = QDateTime(),
        const QDateTime &ctime = QDateTime());
    /// Adds a symbolic link to @p target.
    bool writeSymLink(const QString &name, const QString &target, const QString &user = QString(),
        const QString &group = QString(), mode_t perm = 0120755, const QDateTime &atime = QDateTime(),
        const QDateTime &mtime = QDateTime(), const QDateTime &ctime = QDateTime());
    /// Adds a file with the content @p data.
    bool writeFile(const QString &name, const QByteArray &data, mode_t perm = 0100644, const QString &user = QString(),
        const QString &group = QString(), const QDateTime &atime = QDateTime(), const QDateTime &mtime = QDateTime(),
        const QDateTime &ctime = QDateTime());
    /// Older form of writeFile(), kept for existing callers: note the different place of user and group.
    inline bool writeFile(const QString &name, const QString &user, const QString &group, const char *data, qint64 size,
        mode_t perm = 0100644, const QDateTime &atime = QDateTime(), const QDateTime &mtime = QDateTime(),
        const QDateTime &ctime = QDateTime())
    {
        return writeFile(name, QByteArray(data, int(size)), perm, user, group, atime, mtime, ctime);
    }

    /// Streams one file: prepareWriting with the exact size, writeData
    /// totalling that size, then finishWriting.
    bool prepareWriting(const QString &name, const QString &user, const QString &group, qint64 size,
        mode_t perm = 0100644, const QDateTime &atime = QDateTime(), const QDateTime &mtime = QDateTime(),
        const QDateTime &ctime = QDateTime());
    /// Appends @p size bytes to the file begun by prepareWriting(); a failure cancels the write.
    virtual bool writeData(const char *data, qint64 size);
    /// Ends the file begun by prepareWriting(); @p size is the total written.
    bool finishWriting(qint64 size);

protected:
    /// An archive on the named file, which it opens (and for writing, replaces whole) itself.
    explicit Vypack(const QString &fileName);
    /// An archive on the caller's device, which it never deletes; close() closes it, except a QSaveFile, which is
    /// left for the caller to commit.
    explicit Vypack(QIODevice *dev);

    /// The format reads its index into the tree (or prepares a new archive); false with the message set.
    virtual bool openArchive(QIODevice::OpenMode mode) = 0;
    /// The format writes what ends the archive; false with the message set.
    virtual bool closeArchive() = 0;
    /// The root directory, made on first use with the process's owner and group.
    virtual VypackDirectory *rootDir();
    /// The format's part of writeDir(), called with cleaned arguments; false with the message set.
    virtual bool doWriteDir(const QString &name, const QString &user, const QString &group, mode_t perm,
        const QDateTime &atime, const QDateTime &mtime, const QDateTime &ctime)
        = 0;
    /// The format's part of writeSymLink(), called with cleaned arguments; false with the message set.
    virtual bool doWriteSymLink(const QString &name, const QString &target, const QString &user, const QString &group,
        mode_t perm, const QDateTime &atime, const QDateTime &mtime, const QDateTime &ctime)
        = 0;
    /// The format's part of prepareWriting(): writes the member's header; false with the message set.
    virtual bool doPrepareWriting(const QString &name, const QString &user, const QString &group, qint64 size,
        mode_t perm, const QDateTime &atime, const QDateTime &mtime, const QDateTime &ctime)
        = 0;
    /// The format's part of finishWriting(): ends the member of @p size bytes; false with the message set.
    virtual bool doFinishWriting(qint64 size) = 0;
    /// Makes the device for a named archive (a file, or a save file for writing); formats may install their own.
    virtual bool createDevice(QIODevice::OpenMode mode);
    /// Reserved for extensions; forwards to the base class. The core calls it with the ids below, @p data pointing
    /// to the request named there; a format that serves one sets the request's @c handled (and @c ok, with
    /// setError() when it fails). Unhandled requests fail with VypackError::UnsupportedMethod.
    virtual void virtual_hook(int id, void *data);

    /// The ids the core passes to virtual_hook().
    enum HookId {
        /// A RemoveRequest: remove() of an existing member.
        RemoveHook = 0x7670001,
        /// A RenameRequest: rename() of an existing member to a free path.
        RenameHook = 0x7670002,
    };
    /// What remove() asks of a format. The core has checked that the archive is open for writing and that the member
    /// exists; once the format has handled it with success, the core takes the entry out of the tree and deletes it.
    struct RemoveRequest
    {
        /// The member, from the archive's tree.
        const VypackEntry *entry;
        /// Its path from the root, cleaned, without a leading '/'.
        QString path;
        /// Set by a format that serves the request.
        bool handled = false;
        /// The result, set with handled.
        bool ok = false;
    };
    /// What rename() asks of a format. The core has checked that @c entry exists and @c to is free; once the format
    /// has handled it with success, the core moves the entry in the tree (making the missing parents of @c to).
    struct RenameRequest
    {
        /// The member, from the archive's tree.
        const VypackEntry *entry;
        /// Its path from the root, cleaned, without a leading '/'.
        QString from;
        /// The new path, cleaned the same way.
        QString to;
        /// Set by a format that serves the request.
        bool handled = false;
        /// The result, set with handled.
        bool ok = false;
    };

    /// Sets the message errorString() returns; error() becomes Unspecified. A failing openArchive(), closeArchive(),
    /// do* operation or virtual_hook() request that names no reason this way gets the one the core can tell: what the
    /// file system says (NotFound, IsDirectory, PermissionDenied), else Corrupt for an open that reads, WriteFailed
    /// for one that writes and for writing calls, InvalidArgument for a writing call on an archive not open for
    /// writing. Formats say NotAnArchive, Truncated, UnsupportedMethod, Encrypted or TooLarge with setError().
    void setErrorString(const QString &errorStr);
    /// Sets the reason error() returns and the message errorString() returns.
    void setError(VypackError code, const QString &errorStr);
    /// The directory at @p path below the root, made with its missing parents; null if it cannot be.
    VypackDirectory *findOrCreate(const QString &path);
    /// Replaces the device the archive works on (not owned when set this way).
    void setDevice(QIODevice *dev);
    /// Replaces the root directory; the archive owns the new one.
    void setRootDir(VypackDirectory *rootDir);

private:
    friend class VypackPrivate;
    VypackPrivate *const d;
};

#endif
