#ifndef VYPACK_H
#define VYPACK_H

#include "vypack_export.h"

#include <QDateTime>
#include <QIODevice>
#include <QString>
#include <QStringList>

#include <functional>

#include <sys/types.h>

class Vypack;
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
    /// Only a message is known (a format outside this library that calls setErrorString()).
    Unspecified,
};

/// How far a long call has come, handed to a progress handler.
struct VypackProgress
{
    /// What is done so far, in bytes of data unless the call says otherwise.
    qint64 done = 0;
    /// The whole amount in the same unit; -1 while it is not known.
    qint64 total = -1;
    /// The path of the entry being worked on; empty between entries.
    QString entry;
};

/// Called on the calling thread during long calls; returning false cancels the call, which then fails with
/// VypackError::Cancelled.
using VypackProgressHandler = std::function<bool(const VypackProgress &)>;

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
    /// The target of a symbolic link; empty for anything that is not a link.
    QString symLinkTarget() const;

    /// True for file entries (symbolic links included).
    virtual bool isFile() const;
    /// True for directory entries.
    virtual bool isDirectory() const;

protected:
    /// The archive this entry belongs to, for subclasses that read its device.
    Vypack *archive() const;
    virtual void virtual_hook(int id, void *data);

private:
    friend class VypackEntryPrivate;
    VypackEntryPrivate *const d;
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

    /// Writes the content into the existing directory @p dest.
    bool copyTo(const QString &dest) const;

protected:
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

protected:
    void virtual_hook(int id, void *data) override;

private:
    friend class VypackDirectoryPrivate;
    VypackDirectoryPrivate *const d;
};

/// Abstract base of every archive format.
class VYPACK_EXPORT Vypack
{
public:
    /// Formats close an archive that is still open; the caller's device is never deleted.
    virtual ~Vypack();

    Vypack(const Vypack &) = delete;
    Vypack &operator=(const Vypack &) = delete;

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
    // Older form, kept for existing callers: note the different place of user and group.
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
    /// An archive on the caller's device, which it never deletes.
    explicit Vypack(QIODevice *dev);

    /// The format reads its index into the tree (or prepares a new archive); false with the message set.
    virtual bool openArchive(QIODevice::OpenMode mode) = 0;
    /// The format writes what ends the archive; false with the message set.
    virtual bool closeArchive() = 0;
    /// The root directory, made on first use with the process's owner and group.
    virtual VypackDirectory *rootDir();
    /// Format hooks of the public writing operations, called with cleaned arguments.
    virtual bool doWriteDir(const QString &name, const QString &user, const QString &group, mode_t perm,
        const QDateTime &atime, const QDateTime &mtime, const QDateTime &ctime)
        = 0;
    virtual bool doWriteSymLink(const QString &name, const QString &target, const QString &user, const QString &group,
        mode_t perm, const QDateTime &atime, const QDateTime &mtime, const QDateTime &ctime)
        = 0;
    virtual bool doPrepareWriting(const QString &name, const QString &user, const QString &group, qint64 size,
        mode_t perm, const QDateTime &atime, const QDateTime &mtime, const QDateTime &ctime)
        = 0;
    virtual bool doFinishWriting(qint64 size) = 0;
    /// Makes the device for a named archive (a file, or a save file for writing); formats may install their own.
    virtual bool createDevice(QIODevice::OpenMode mode);
    /// Reserved for extensions; forwards to the base class.
    virtual void virtual_hook(int id, void *data);

    /// Sets the message errorString() returns; error() becomes Unspecified.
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
