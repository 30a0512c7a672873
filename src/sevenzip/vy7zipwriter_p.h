#ifndef VY7ZIPWRITER_P_H
#define VY7ZIPWRITER_P_H

// Writing 7z files: the primitive encodings appended to a header being
// built, the header of any set of folders and items, and the encoder that
// compresses a folder's data onto a device as it arrives. Nothing here knows
// the entry tree: the session (vy7zipsession_p.h) hands over plain records.

#include "vy7zip_p.h"

#include <QByteArray>
#include <QString>
#include <QVector>

#include <functional>
#include <memory>

class QIODevice;
struct Vy7zNewFolder;

namespace Vy7zWrite {

// Each appends to @p h and returns the number of bytes appended.
int byte(QByteArray &h, unsigned char b);
int number(QByteArray &h, quint64 value);
int boolVector(QByteArray &h, const QVector<bool> &v);
int uint32(QByteArray &h, quint32 value);
int uint64(QByteArray &h, quint64 value);
/// The head of a defined-list record: id, size, all-defined byte or bit
/// vector, external byte 0.
int alignedBoolHeader(QByteArray &h, const QVector<bool> &v, int numDefined, int type, unsigned itemSize);
/// A defined-list record of 64-bit values; nothing when none is defined.
int uint64DefVector(QByteArray &h, const QVector<quint64> &v, const QVector<bool> &defined, int type);
/// kCRC and a CRC list; nothing when none is defined.
int hashDigests(QByteArray &h, const QVector<bool> &digestsDefined, const QVector<quint32> &digests);
/// A folder record: its coders, bind pairs and packed-stream indexes.
void folder(QByteArray &h, const Vy7zFolder &folder);

} // namespace Vy7zWrite

/// A 64-bit value that an item may lack (a time), as the header stores it.
struct Vy7zOptional
{
    quint64 value = 0;
    bool defined = false;
};

/// One item of the files information, in the order written: the items with
/// a stream come in the order of the substreams they own.
struct Vy7zWriteItem
{
    QString path;
    quint32 attributes = 0;
    bool attribDefined = false;
    /// Windows file times.
    Vy7zOptional mTime;
    Vy7zOptional cTime;
    Vy7zOptional aTime;
    bool isDir = false;
    /// Owns the next substream; otherwise a directory or an empty file.
    bool hasStream = false;
};

/// One folder of the archive being written, as its records describe it.
struct Vy7zWriteFolder
{
    /// The coders, their wiring, their output sizes and the folder's CRC.
    Vy7zFolder coders;
    QVector<quint64> packSizes;
    QVector<bool> packCrcDefined;
    QVector<quint32> packCrcs;
    /// The files' streams the folder's output holds, in order.
    QVector<quint64> sizes;
    QVector<bool> crcDefined;
    QVector<quint32> crcs;
};

/// The plain header of @p folders (their packed streams one after the other
/// from pack position 0) and @p items.
QByteArray vy7zBuildHeader(const QVector<Vy7zWriteFolder> &folders, const QVector<Vy7zWriteItem> &items);

/// The next header that points at a packed header: @p packSize bytes at
/// @p packPos, decoded by @p headerFolder.
QByteArray vy7zBuildEncodedHeader(quint64 packPos, quint64 packSize, const Vy7zFolder &headerFolder);

/// The 32 bytes at the start of the file.
QByteArray vy7zBuildStartHeader(quint64 nextHeaderOffset, quint64 nextHeaderSize, quint32 nextHeaderCrc);

/// The LZMA2 property byte declaring the dictionary for @p size bytes of
/// input: the smallest at least @p size, and at least 64 KiB. A folder
/// declares no more than its data needs, which spares a decoder's memory.
unsigned char vy7zLzma2PropForSize(quint64 size);

/// The key the folders of a session are encrypted with: made once from the
/// password with a salt of its own, so that a reader derives it once too; its
/// bytes are wiped when the last folder encoder lets it go.
struct Vy7zAesKey
{
    QByteArray key;
    QByteArray salt;
    int cyclesPower = 0;
    ~Vy7zAesKey();
    /// A key of @p password with a fresh random salt; null when libcrypto fails.
    static std::shared_ptr<const Vy7zAesKey> make(const QString &password);
};

/// How the folders of a session are compressed.
struct Vy7zEncoding
{
    /// 0 stores (the Copy method), 1 to 9 are LZMA2's presets; -1 is 6.
    int level = -1;
    /// Threads that compress LZMA2 blocks at once.
    int threads = 1;
    /// The size of the data when known in advance (0: not known): a smaller
    /// dictionary does then, which makes the encoder cheaper to start.
    quint64 sizeHint = 0;
    /// Encrypts every folder with AES-256 when set.
    std::shared_ptr<const Vy7zAesKey> key;
};

/// The dictionary of LZMA2 at @p level (-1 for the default).
quint32 vy7zDictionaryOfLevel(int level);

/// Compresses one folder's data onto a device as it arrives, in fixed
/// buffers: LZMA2 in blocks that each start with a reset dictionary (so that
/// several threads can compress them at once, and the stream is the same
/// whatever their number), or stored; then AES-256 when a key is given.
class Vy7zFolderEncoder
{
public:
    explicit Vy7zFolderEncoder(const Vy7zEncoding &encoding);
    ~Vy7zFolderEncoder();
    Vy7zFolderEncoder(const Vy7zFolderEncoder &) = delete;
    Vy7zFolderEncoder &operator=(const Vy7zFolderEncoder &) = delete;

    /// Starts a folder at the current position of @p out.
    bool begin(QIODevice *out);
    bool write(const char *data, qint64 size);
    /// Ends the folder and describes it: its coders and their output sizes,
    /// and the size of its one packed stream.
    bool finish(Vy7zFolder *folder, quint64 *packSize);
    /// Data taken since begin().
    quint64 unpackSize() const { return m_unpacked; }
    /// Bytes written to the device since begin().
    quint64 packedSoFar() const;

    /// The data compresses in blocks of this size (the stream is the same on
    /// any number of threads).
    static qint64 blockSize(int level);

private:
    class Private;
    std::unique_ptr<Private> d;
    quint64 m_unpacked = 0;
};

/// Decodes a folder this writer made (stored or LZMA2, AES-256 with the key
/// of @p encoding) from its packed stream in @p sink, handing its output to
/// @p out piece by piece; false when that fails or @p out returns false.
bool vy7zDecodeOwnFolder(const Vy7zNewFolder &folder, QIODevice *sink, const Vy7zEncoding &encoding,
    const std::function<bool(const char *, qint64)> &out);

#endif
