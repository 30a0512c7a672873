#ifndef VYPACK_H
#define VYPACK_H

#include "vypack_export.h"

#include <QDateTime>
#include <QIODevice>
#include <QString>
#include <QStringList>

#include <sys/types.h>

class Vypack;
class VypackDirectory;
class VypackEntryPrivate;
class VypackFilePrivate;
class VypackDirectoryPrivate;
class VypackPrivate;

/// One node of an archive's entry tree: a file, a directory, or (with a
/// non-empty link target) a symbolic link.
class VYPACK_EXPORT VypackEntry
{
public:
    VypackEntry(Vypack *archive, const QString &name, int access, const QDateTime &date, const QString &user,
        const QString &group, const QString &symlink);
    virtual ~VypackEntry();

    VypackEntry(const VypackEntry &) = delete;
    VypackEntry &operator=(const VypackEntry &) = delete;

    QDateTime date() const;
    QString name() const;
    /// The whole mode word, file-type bits included.
    mode_t permissions() const;
    QString user() const;
    QString group() const;
    QString symLinkTarget() const;

    virtual bool isFile() const;
    virtual bool isDirectory() const;

protected:
    Vypack *archive() const;
    virtual void virtual_hook(int id, void *data);

private:
    friend class VypackEntryPrivate;
    VypackEntryPrivate *const d;
};

class VYPACK_EXPORT VypackFile : public VypackEntry
{
public:
    VypackFile(Vypack *archive, const QString &name, int access, const QDateTime &date, const QString &user,
        const QString &group, const QString &symlink, qint64 pos, qint64 size);
    ~VypackFile() override;

    qint64 position() const;
    qint64 size() const;
    void setSize(qint64 s);

    /// The whole content. Prefer createDevice() for large members.
    virtual QByteArray data() const;
    /// A new device, open for reading, positioned at the content's start.
    /// The caller owns it; it must not outlive the archive's open state.
    virtual QIODevice *createDevice() const;

    bool isFile() const override;

    /// Writes the content into the existing directory @p dest.
    bool copyTo(const QString &dest) const;

protected:
    void virtual_hook(int id, void *data) override;

private:
    VypackFilePrivate *const d;
};

class VYPACK_EXPORT VypackDirectory : public VypackEntry
{
public:
    VypackDirectory(Vypack *archive, const QString &name, int access, const QDateTime &date, const QString &user,
        const QString &group, const QString &symlink);
    ~VypackDirectory() override;

    /// Names of the direct children, in no defined order.
    QStringList entries() const;
    const VypackEntry *entry(const QString &path) const;
    const VypackFile *file(const QString &path) const;

    void addEntry(VypackEntry *entry);
    /// Takes ownership in every case; false (and @p entry destroyed) when the name is taken.
    bool addEntryV2(VypackEntry *entry);
    void removeEntry(VypackEntry *entry);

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
    virtual ~Vypack();

    Vypack(const Vypack &) = delete;
    Vypack &operator=(const Vypack &) = delete;

    virtual bool open(QIODevice::OpenMode mode);
    virtual bool close();

    QString errorString() const;
    bool isOpen() const;
    QIODevice::OpenMode mode() const;
    QIODevice *device() const;
    QString fileName() const;
    const VypackDirectory *directory() const;

    bool addLocalFile(const QString &fileName, const QString &destName);
    bool addLocalDirectory(const QString &path, const QString &destName);

    bool writeDir(const QString &name, const QString &user = QString(), const QString &group = QString(),
        mode_t perm = 040755, const QDateTime &atime = QDateTime(), const QDateTime &mtime = QDateTime(),
        const QDateTime &ctime = QDateTime());
    bool writeSymLink(const QString &name, const QString &target, const QString &user = QString(),
        const QString &group = QString(), mode_t perm = 0120755, const QDateTime &atime = QDateTime(),
        const QDateTime &mtime = QDateTime(), const QDateTime &ctime = QDateTime());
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
    virtual bool writeData(const char *data, qint64 size);
    bool finishWriting(qint64 size);

protected:
    explicit Vypack(const QString &fileName);
    explicit Vypack(QIODevice *dev);

    virtual bool openArchive(QIODevice::OpenMode mode) = 0;
    virtual bool closeArchive() = 0;
    virtual VypackDirectory *rootDir();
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
    virtual bool createDevice(QIODevice::OpenMode mode);
    virtual void virtual_hook(int id, void *data);

    void setErrorString(const QString &errorStr);
    VypackDirectory *findOrCreate(const QString &path);
    void setDevice(QIODevice *dev);
    void setRootDir(VypackDirectory *rootDir);

private:
    friend class VypackPrivate;
    VypackPrivate *const d;
};

#endif
