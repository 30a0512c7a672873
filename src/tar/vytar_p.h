#ifndef VYTAR_P_H
#define VYTAR_P_H

#include "vytar.h"
#include "vytar_layout_p.h"
#include "vytarsparse_p.h"

#include <QByteArray>
#include <QDateTime>
#include <QString>
#include <QStringList>

class QTemporaryFile;
class VyCompressionDevice;
class VypackTreeBuilder;

/// One member as the reader found it in the headers, before it becomes an entry.
struct VyTarMember
{
    QString path; ///< full path; the '/' that marks a directory is dropped
    QString link; ///< link target, empty if none
    QString user;
    QString group;
    qint64 size = 0; ///< data size (0 for hard links and directories from '5')
    qint64 dataPos = 0; ///< device position of the data
    int mode = 0; ///< mode word; directory bits added for '5' and names ending in '/'
    uint mtime = 0; ///< seconds for time_tToDateTime
    uint uid = uint(-1); ///< all bits set: none stored
    uint gid = uint(-1);
    char type = VyTarLayout::TypeRegular;
    bool isDirectory = false;
    /// A real directory header ('5' or a trailing '/'), which may become the
    /// root when named "."; a dump directory ('D') never does.
    bool mayBecomeRoot = false;
    /// A sparse file: size is then what the archive stores, realSize the file's.
    bool isSparse = false;
    qint64 realSize = 0;
    QVector<VyTarSparseChunk> sparse;
};

// Nested in an exported class, so hidden by hand.
class VYPACK_NO_EXPORT VyTar::VyTarPrivate
{
public:
    explicit VyTarPrivate(VyTar *parent)
        : q(parent)
    {
    }

    VyTar *q;
    QStringList dirList;
    qint64 tarEnd = 0;
    QTemporaryFile *tmpFile = nullptr;
    QString mimetype;
    QByteArray origFileName;
    VyCompressionDevice *compressionDevice = nullptr;
    // For every compression device the archive makes.
    int threads = 1;
    // Size of the device being read, 0 when unknown (sequential devices, compression devices).
    qint64 deviceSize = 0;
    // Bytes the last readRawHeader consumed, so that appending can start at an end block.
    qint64 lastRawRead = 0;
    // The next readRawHeader reads the first block of the archive.
    bool atFirstBlock = true;
    // The first block was not a tar header: the device holds no tar archive.
    bool notTar = false;
    // Something was appended in read-write mode since the open.
    bool appended = false;
    // The last open read the whole archive (or had nothing to read).
    bool readOk = false;
    // readHeader took the entry's name from an 'L' long link.
    bool nameFromLongLink = false;
    // An update in place remembers the old end, to put it back after a failure.
    static constexpr qint64 MaxRestoredTail = 1 << 20;
    bool canRestore = false;
    qint64 appendStart = 0;
    qint64 originalSize = 0;
    QByteArray originalTail;
    void rememberEnd();
    void restoreEnd();
    // The last owner and group names read: members that repeat them share
    // the strings (one allocation each per member otherwise).
    QByteArray lastUnameRaw;
    QByteArray lastGnameRaw;
    QString lastUname;
    QString lastGname;

    bool openDecoder(VyCompressionDevice &decoder, const QString &fileName);
    bool fillTempFile(const QString &fileName);
    bool readThroughTempFile(const QString &fileName);
    bool writeBackTempFile(const QString &fileName);
    bool useLzmaContainer(VyCompressionDevice *dev) const;

    void fillBuffer(char *buffer, const char *mode, qint64 size, const QDateTime &mtime, char typeflag,
        const char *uname, const char *gname);
    void writeLonglink(char *buffer, const QByteArray &name, char typeflag, const char *uname, const char *gname);
    qint64 readRawHeader(char *buffer);
    bool readLonglink(char *buffer, QByteArray &longlink);
    qint64 readHeader(char *buffer, QString &name, QString &symlink);

    bool readPaxHeader(qint64 size, VyTarLayout::PaxRecord &pax);
    bool skipData(qint64 size);

    /// How reading the archive went: read through to its end, cut short
    /// (what was read is kept), or unreadable (error message set).
    enum class ReadStatus { Ok, Damaged, Fatal };
    /// What reading the next member found.
    enum class Next {
        Member, ///< a member; its data has been skipped
        LastMember, ///< a member whose data runs past the end; nothing follows
        End, ///< the end of the archive
        CutShort, ///< the archive breaks off between members
        Fatal, ///< an unreadable header
    };
    ReadStatus readMembers();
    /// Reads headers up to the next member (pax headers and nameless
    /// headers are consumed on the way) and skips its data. @p buffer holds
    /// one block. Sets tarEnd when reading stops.
    Next readNextMember(char *buffer, VyTarMember &m);
    /// The member's fields from its header @p buffer (whose size field said
    /// @p size), overridden by @p pax.
    void parseMember(const char *buffer, QString name, QString link, bool nameFromHeader, qint64 size,
        const VyTarLayout::PaxRecord &pax, VyTarMember &m);
    /// Makes the entry for @p m and places it; false if its parent could not be made.
    bool insertMember(VypackTreeBuilder &tree, const VyTarMember &m);
    /// Reads the map of a sparse member whose header is @p header (from the
    /// header and its extension blocks, or from the start of the data) and
    /// leaves the device at the first fragment.
    bool readSparseMap(const char *header, const VyTarLayout::PaxRecord &pax, VyTarMember &m);
    bool checkWritable(const char *what);
    bool isReadWrite() const;
    // Seeks to the append position in read-write mode, writes the 'K' and 'L'
    // long links the names need, then the header block itself.
    bool writeEntryHeader(const QByteArray &path, const QByteArray &target, const QByteArray &modeText, qint64 size,
        const QDateTime &mtime, char typeflag, const QString &user, const QString &group);
};

#endif
