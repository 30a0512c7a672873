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

class QFileInfo;
class QSaveFile;

class VypackEntryPrivate
{
public:
    static VypackEntryPrivate *get(VypackEntry *entry) { return entry->d; }

    /// Keeps Unix seconds instead of a date: date() builds the local
    /// QDateTime (as time_tToDateTime does) only when asked. Building one
    /// consults the time zone each time, which dominates listing large archives.
    void setUnixTime(uint seconds)
    {
        date = QDateTime();
        unixTime = seconds;
        hasUnixTime = true;
    }

    QString name;
    QDateTime date;
    uint unixTime = 0;
    bool hasUnixTime = false;
    mode_t access = 0;
    QString user;
    QString group;
    QString symlink;
    Vypack *archive = nullptr;
};

class VypackFilePrivate
{
public:
    qint64 pos = 0;
    qint64 size = 0;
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
    QHash<QString, VypackEntry *> entries;
};

class VypackPrivate
{
public:
    explicit VypackPrivate(Vypack *parent);

    static VypackPrivate *get(Vypack *archive) { return archive->d; }

    /// Unix seconds to a local QDateTime; all bits set means "no time".
    static QDateTime time_tToDateTime(uint seconds);

    /// Cancels a write to a named file: the target stays untouched and the
    /// archive drops its device. Does nothing without a save file.
    void abortWriting();

    /// The directory at @p path below the root, created with missing parents.
    /// @p depth counts recursion levels; deeper than 2500 gives null.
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
    QString ownerName(const QFileInfo &info);
    QString groupName(const QFileInfo &info);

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
};

/// Places the members of an archive being opened into its tree by their
/// full paths; every reader goes through it so that they all agree on the
/// rules. Missing parents are made by findOrCreate (which also cleans the
/// path); the last parent is remembered because members of one directory
/// usually follow each other.
class VypackTreeBuilder
{
public:
    explicit VypackTreeBuilder(Vypack *archive)
        : m_archive(archive)
    {
    }

    enum Result {
        Inserted, ///< the entry is in the tree
        Dropped, ///< not placed (empty name, a second root, a duplicate); deleted
        NoParent, ///< its parent could not be made; deleted, the archive is broken
    };

    /// Takes @p entry, whose name() is the last component of @p path. A
    /// directory named "." that comes before any other member, with
    /// @p mayBecomeRoot, replaces the default root; other "." entries are
    /// dropped.
    Result insert(const QString &path, VypackEntry *entry, bool mayBecomeRoot = true);

private:
    Vypack *m_archive;
    VypackDirectory *m_lastParent = nullptr;
    QString m_lastParentPath;
    bool m_rootTouched = false;
};

/// The refusal of a format that cannot write: stores @p message as the
/// archive's error and logs which operation of @p className was refused.
/// Returns false.
bool vypackRefuseWriting(Vypack *archive, const QString &message, const char *operation, const char *className);

#endif
