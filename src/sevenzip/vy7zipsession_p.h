#ifndef VY7ZIPSESSION_P_H
#define VY7ZIPSESSION_P_H

// A writing session of a 7z archive: new members are compressed into folders
// as they arrive (straight onto the archive's device when it is new and
// seekable, else into a temporary file), and an archive opened read-write
// keeps the record of its own folders and items, so that closing copies
// their packed streams as they are.

#include "vy7zip_p.h"
#include "vy7zipwriter_p.h"

#include <QHash>
#include <QTemporaryFile>

#include <memory>
#include <vector>

/// What an item of the archive opened read-write was, beyond the entry the
/// tree holds: its stream and the attributes and times as stored.
struct Vy7zOldItem
{
    quint32 attributes = 0;
    bool attribDefined = false;
    Vy7zOptional mTime;
    Vy7zOptional cTime;
    Vy7zOptional aTime;
    /// Index of its substream (folder after folder), or -1.
    int substream = -1;
    bool isDir = false;
};

/// The archive opened read-write, as it lies on the device.
struct Vy7zOldArchive
{
    /// Its folders, placed on the device (Vy7zFolder::packOffset).
    QVector<Vy7zFolder> folders;
    QVector<quint64> packSizes;
    QVector<bool> packCrcDefined;
    QVector<quint32> packCrcs;
    QVector<quint64> numSubstreams;
    /// Substreams, folder after folder.
    QVector<quint64> sizes;
    QVector<bool> crcDefined;
    QVector<quint32> crcs;
    std::vector<Vy7zOldItem> items;
    /// The entry made for each item, or null. Only those still in the tree
    /// when closing count: one that was deleted since may share its address
    /// with an entry made later, which is never a Vy7ZipFileEntry read from
    /// the archive.
    std::vector<const VypackEntry *> entries;
    /// The item of each directory, by the path the tree gives it.
    QHash<QString, int> directories;
    /// Its headers were encrypted: an update keeps them so.
    bool headerEncrypted = false;
    /// The substream of the next item with one, while the items are noted.
    int nextSubstream = 0;
    /// Where the packed streams of the files end on the device: the old
    /// headers follow.
    qint64 dataEnd = 0;
};

/// A file or link written in this session: its bytes are in a folder of the
/// session, which reads nothing back before the archive is closed.
class Vy7zWrittenEntry : public Vy7ZipFileEntry
{
public:
    Vy7zWrittenEntry(Vy7Zip *zip, const QString &name, int access, const QDateTime &date, const QString &user,
        const QString &group, const QString &symlink, int member);
    ~Vy7zWrittenEntry() override;

    /// Empty, with the archive's error set: the bytes are compressed already.
    QByteArray data() const override;
    /// Null, with the archive's error set.
    QIODevice *createDevice() const override;
    /// Its index in Vy7zSession::members.
    int member() const { return m_member; }

private:
    const int m_member;
};

/// A member written in this session.
struct Vy7zNewMember
{
    /// Index in Vy7zSession::folders, or -1 for a member without bytes.
    int folder = -1;
    quint64 size = 0;
    quint32 crc = 0;
};

/// A folder written in this session.
struct Vy7zNewFolder
{
    Vy7zFolder coders;
    /// Where its one packed stream lies in the session's sink.
    qint64 packStart = 0;
    quint64 packSize = 0;
    /// Its members, in the order of their bytes.
    QVector<int> members;
};

/// The members and folders written since the archive was opened.
class Vy7zSession
{
public:
    /// New folders go to @p archiveDevice from @p start on when @p direct,
    /// else to a temporary file in @p spillFolder made when the first one begins.
    Vy7zSession(
        const Vy7zEncoding &encoding, QIODevice *archiveDevice, qint64 start, bool direct, const QString &spillFolder);
    ~Vy7zSession();
    Vy7zSession(const Vy7zSession &) = delete;
    Vy7zSession &operator=(const Vy7zSession &) = delete;

    /// A new member; its index (for the entry) in @p index.
    bool beginMember(int *index);
    bool write(const char *data, qint64 size);
    /// Ends the member begun last.
    bool endMember();
    /// Ends the folder being written, if any.
    bool finishFolder();
    /// How folders begun from now on are compressed.
    void setEncoding(const Vy7zEncoding &encoding);
    /// Where the folders are: the archive's device or the temporary file.
    QIODevice *sink() const { return m_sink; }
    bool direct() const { return m_direct; }
    QString errorString() const { return m_error; }

    Vy7zEncoding encoding;
    QVector<Vy7zNewMember> members;
    QVector<Vy7zNewFolder> folders;

private:
    bool beginFolder();
    bool fail(const QString &message);

    QIODevice *const m_archiveDevice;
    const qint64 m_start;
    const bool m_direct;
    const QString m_spillFolder;
    QIODevice *m_sink = nullptr;
    std::unique_ptr<QTemporaryFile> m_spill;
    std::unique_ptr<Vy7zFolderEncoder> m_encoder;
    int m_current = -1;
    quint32 m_crc = 0;
    QString m_error;
};

/// A temporary file in @p folder for packed data the closing puts together;
/// null when none can be made.
QTemporaryFile *vy7zNewSpillFile(const QString &folder);

#endif
