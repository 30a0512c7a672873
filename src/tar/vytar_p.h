#ifndef VYTAR_P_H
#define VYTAR_P_H

#include "vytar.h"
#include "vytar_layout_p.h"
#include "vytarsparse_p.h"

#include "core/vypack.h"
#include "streams/vycompressiondevice.h"

#include <QByteArray>
#include <QDateTime>
#include <QString>
#include <QStringList>
#include <QVector>

class QTemporaryFile;
class VyCompressionDevice;
class VyTarDecodedStream;
class VyTarFramedCopy;
class VyTarTempFile;
template<class File> class VyPositionalFile;
class QFile;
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
    qint64 headerPos = 0; ///< where its first header block starts (long links and pax headers included)
    qint64 headerEnd = 0; ///< where its own header block ends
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

/// A member's bytes on the device, kept while an archive is open for reading
/// and writing, so that removing, renaming and replacing members can rewrite
/// the archive when it is closed.
struct VyTarSpan
{
    QString path; ///< its path now, as the tree has it: cleaned, no leading '/'
    QString hardLinkTo; ///< a hard link's target path now; empty for anything else
    qint64 start = 0; ///< its first header block (long links and pax headers included)
    qint64 headerEnd = 0; ///< the end of its own header block
    qint64 end = 0; ///< the end of its padded data
    /// A hard link that takes over the content of the span at this index,
    /// removed or replaced (-1: none): the rewrite writes that span's
    /// headers and data under this link's name.
    int contentOf = -1;
    bool isDir = false;
    bool removed = false;
    bool renamed = false; ///< path is not what its headers say
    bool relinked = false; ///< hardLinkTo is not what its headers say
};

/// Reads a tar stream member after member: the headers (with their long
/// links, pax records and sparse maps) through a buffer of its own, the data
/// seeked over on a device that can seek and read past on one that cannot.
/// The archive's open builds its tree with it; the forward-only reader walks
/// the members with it and reads their data through it.
class VyTarScanner
{
public:
    /// @p dev stands at the archive's first block; @p deviceSize is its size,
    /// 0 when unknown (a pipe, a decoder). With @p forwardOnly a device that
    /// could seek is read as a pipe is.
    VyTarScanner(QIODevice *dev, qint64 deviceSize, bool forwardOnly = false);

    /// What reading the next member found.
    enum class Next {
        Member, ///< a member; its data has been skipped (or, from nextHeader(), lies ahead)
        LastMember, ///< a member whose data runs past the end; nothing follows
        End, ///< the end of the archive
        CutShort, ///< the archive breaks off between members
        Fatal, ///< an unreadable header: error() says why
    };
    /// Reads headers up to the next member (pax headers and nameless
    /// members are consumed on the way) and stops at its data, after a
    /// sparse map. Never LastMember.
    Next nextHeader(VyTarMember &m);
    /// nextHeader(), then skips the member's data.
    Next next(VyTarMember &m);

    /// Reads up to @p size bytes of the stream; fewer at its end, -1 when
    /// the device failed before anything was read.
    qint64 read(char *data, qint64 size);
    /// Moves @p size bytes forward; false when the data ends first.
    bool skip(qint64 size);
    /// The position in the tar stream.
    qint64 pos() const { return m_at; }
    /// Where appending starts, once reading has stopped: the end block (or
    /// the incomplete block) that ended it.
    qint64 tarEnd() const { return m_tarEnd; }
    /// Why the last call gave Fatal.
    VypackError error() const { return m_error; }
    QString errorString() const { return m_errorString; }
    /// The device failed a read (rather than ending).
    bool readFailed() const { return m_readFailed; }

private:
    qint64 readRawHeader(char *buffer);
    bool readLonglink(char *buffer, QByteArray &longlink);
    qint64 readHeader(char *buffer, QString &name, QString &symlink);
    bool readPaxHeader(qint64 size, VyTarLayout::PaxRecord &pax);
    /// The member's fields from its header @p buffer (whose size field said
    /// @p size), overridden by @p pax.
    void parseMember(const char *buffer, QString name, QString link, bool nameFromHeader, qint64 size,
        const VyTarLayout::PaxRecord &pax, VyTarMember &m);
    /// Reads the map of a sparse member whose header is @p header (from the
    /// header and its extension blocks, or from the start of the data) and
    /// stops at the first fragment.
    bool readSparseMap(const char *header, const VyTarLayout::PaxRecord &pax, VyTarMember &m);
    bool readOldGnuSparseMap(const char *header, QVector<qint64> &map, qint64 &realSize);
    bool readSparseMap10(qint64 memberSize, QVector<qint64> &map, qint64 &mapBytes);
    Next fail(VypackError code, const QString &message);
    /// Reads @p size bytes at m_at straight from the device.
    qint64 readDevice(char *data, qint64 size);
    /// Fills the buffer from m_at, with @p want bytes if the data has them.
    bool refill(qint64 want);

    QIODevice *m_dev;
    qint64 m_deviceSize;
    bool m_sequential;
    QByteArray m_buffer;
    qint64 m_bufferStart = 0;
    qint64 m_bufferLength = 0;
    qint64 m_at = 0;
    qint64 m_tarEnd = 0;
    // Bytes the last readRawHeader consumed, so that appending can start at an end block.
    qint64 m_lastRawRead = 0;
    // The next readRawHeader reads the first block of the archive.
    bool m_atFirstBlock = true;
    // The first block was not a tar header: the device holds no tar archive.
    bool m_notTar = false;
    // readHeader took the entry's name from an 'L' long link.
    bool m_nameFromLongLink = false;
    bool m_readFailed = false;
    VypackError m_error = VypackError::NoError;
    QString m_errorString;
    // The last owner and group names read: members that repeat them share
    // the strings (one allocation each per member otherwise).
    QByteArray m_lastUnameRaw;
    QByteArray m_lastGnameRaw;
    QString m_lastUname;
    QString m_lastGname;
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
    // The decompressed copy of an archive opened for updating, or of a small one opened for reading.
    VyTarTempFile *tmpFile = nullptr;
    // The archive's file when a plain archive is read in place.
    VyPositionalFile<QFile> *plainFile = nullptr;
    // The decoded stream of a compressed archive opened for reading (without a copy).
    VyTarDecodedStream *decoded = nullptr;
    // The compressed copy of one that decodes slowly, when it fits the limit.
    VyTarFramedCopy *framedCopy = nullptr;
    QString mimetype;
    QByteArray origFileName;
    VyCompressionDevice *compressionDevice = nullptr;
    // For every compression device the archive makes.
    int threads = 1;
    int level = -1;
    // The ids fillBuffer writes: those of the member being written.
    uint writeUid = 0;
    uint writeGid = 0;
    // Something was appended in read-write mode since the open.
    bool appended = false;
    // The last open read the whole archive (or had nothing to read).
    bool readOk = false;
    // Read-write mode: every member's bytes, in the order of the device.
    QVector<VyTarSpan> spans;
    // A span was removed or renamed: the archive is rewritten at close.
    bool changed = false;
    // The file between doPrepareWriting and doFinishWriting: its span and
    // its entry, which goes into the tree once it is complete.
    VyTarSpan pending;
    VypackEntry *pendingEntry = nullptr;
    /// Begins the span of a member whose headers are written next.
    void startSpan(const QString &path, bool isDir);
    /// Ends it after its header (and data) at @p end.
    void endSpan(qint64 headerEnd, qint64 end);
    /// The answer to remove() and rename() in write-only mode.
    bool refuseChange();
    /// Removes the members at @p path and below (the hook of Vypack::remove).
    bool removeMembers(const QString &path);
    /// Renames @p from and what is below it to @p to (the hook of Vypack::rename).
    bool renameMembers(const QString &from, const QString &to);
    /// Writing @p path again: its earlier member goes (a directory's own header only).
    void replaceExisting(const QString &path, bool isDir);
    /// Drops span @p i; the first hard link to it takes over its content.
    void dropSpan(int i);
    /// The tree's entry at @p path, or null.
    VypackEntry *treeEntry(const QString &path) const;
    /// Puts a member just written into the tree, replacing one of its path.
    void insertWritten(const QString &path, VypackEntry *entry, bool isDir);
    /// [from, tarEnd) of @p in as the archive is to be, spans removed and
    /// renamed, into @p out, then the end blocks; progress reported.
    bool copyArchive(QIODevice *in, QIODevice *out, qint64 from);
    /// The rewrite at close of an archive updated in place.
    bool rewriteNamed();
    bool rewriteDevice();
    // An update in place remembers the old end, to put it back after a failure.
    static constexpr qint64 MaxRestoredTail = 1 << 20;
    bool canRestore = false;
    qint64 appendStart = 0;
    qint64 originalSize = 0;
    QByteArray originalTail;
    void rememberEnd();
    void restoreEnd();
    /// Deletes every device an earlier open made.
    void dropDevices();
    VyTarTempFile *newTempFile();
    bool openDecoder(VyCompressionDevice &decoder, const QString &fileName);
    /// A file of a few bytes that starts like gzip: a cut archive (message set).
    bool cutGzipHead(VyCompressionDevice::CompressionType type, const QString &fileName);
    bool fillTempFile(const QString &fileName);
    /// Builds the tree from the decoded stream; small archives end up in a copy.
    bool readDecoded(const QString &fileName);
    bool writeBackTempFile(const QString &fileName);
    bool useLzmaContainer(VyCompressionDevice *dev) const;

    /// The seconds a header stores for @p mtime (invalid: now).
    static qint64 headerSeconds(const QDateTime &mtime);
    /// A file or link entry for a member being written, its data at the device's position.
    VypackEntry *newEntry(const QString &path, int mode, const QDateTime &mtime, const QString &user,
        const QString &group, const QString &link, qint64 size);
    /// Gives a written member's entry the name, time and ids of its header.
    void placeEntry(VypackEntry *entry, const QString &path, const QDateTime &mtime);
    void fillBuffer(char *buffer, const char *mode, qint64 size, const QDateTime &mtime, char typeflag,
        const char *uname, const char *gname);
    void writeLonglink(char *buffer, const QByteArray &name, char typeflag, const char *uname, const char *gname);
    /// How reading the archive went: read through to its end, cut short
    /// (what was read is kept), or unreadable (error message set).
    enum class ReadStatus { Ok, Damaged, Fatal };
    /// Builds the tree from the members on the device, from its start;
    /// @p deviceSize is the device's size, 0 when unknown. Sets tarEnd.
    ReadStatus readMembers(qint64 deviceSize);
    /// Where @p m lies on the device.
    static VyTarSpan spanOf(const VyTarMember &m);
    /// Makes the entry for @p m and places it; false if its parent could not be made.
    bool insertMember(VypackTreeBuilder &tree, const VyTarMember &m);
    bool checkWritable(const char *what);
    bool isReadWrite() const;
    // Seeks to the append position in read-write mode, writes the 'K' and 'L'
    // long links the names need, then the header block itself.
    bool writeEntryHeader(const QByteArray &path, const QByteArray &target, const QByteArray &modeText, qint64 size,
        const QDateTime &mtime, char typeflag, const QString &user, const QString &group);
};

/// Why @p decoder failed, as the archive tells it.
VypackError vyTarDecodeFailure(const VyCompressionDevice &decoder);

/// A member's path as the tree has it: cleaned, without a leading '/'.
QString vyTarTreePath(const QString &path);

/// For tests: the largest decoded size an archive opened for reading keeps
/// in a temporary copy (0: none).
void vyTarSetCopyLimit(qint64 limit);

#endif
