#ifndef VY7ZIPWRITER_P_H
#define VY7ZIPWRITER_P_H

// Writing 7z files: the primitive encodings appended to a header being
// built, the records of a header with one LZMA2 data folder, and the writer
// that lays a whole archive out on a device. Nothing here knows the entry
// tree: the caller hands over a plain list of items with their bytes.

#include <QByteArray>
#include <QString>
#include <QVector>

class QIODevice;
class VyXzFilter;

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

} // namespace Vy7zWrite

/// One item of the files information, in the order written.
struct Vy7zWriteItem
{
    QString path;
    /// The item's bytes (a file's content, a link's target); may wrap memory
    /// owned by the caller (QByteArray::fromRawData).
    QByteArray data;
    quint32 attributes = 0;
    /// Windows file time; with mTimeDefined false the reader picks one.
    quint64 mTime = 0;
    bool mTimeDefined = false;
    bool isDir = false;
    /// Set by the writer: CRC-32 of data.
    quint32 crc = 0;

    /// Directories and empty files are "empty streams" of the format.
    bool hasStream() const { return !isDir && !data.isEmpty(); }
};

/// The single-coder LZMA2 folder the writer makes for the data and for the
/// header.
struct Vy7zLzma2Folder
{
    quint64 unpackSize = 0;
    quint32 unpackCrc = 0;
    unsigned char dictProp = 0;
};

/// Largest dictionary the writer asks the encoder for: the one of LZMA2
/// preset 6. A smaller input gets a dictionary just large enough for it.
constexpr quint64 Vy7zMaxWriteDictionary = quint64(1) << 23;

/// The LZMA2 property byte declaring the dictionary for @p size bytes of
/// input: at least 64 KiB, at most Vy7zMaxWriteDictionary.
unsigned char vy7zLzma2PropForSize(quint64 size);

/// The plain header: items, and the substreams of @p dataFolder (null when
/// no item has data) whose compressed form is @p packSize bytes at packPos 0.
QByteArray vy7zBuildHeader(const QVector<Vy7zWriteItem> &items, const Vy7zLzma2Folder *dataFolder, quint64 packSize);

/// The next header that points at a compressed header: @p packSize bytes at
/// @p packPos, decoded by @p headerFolder.
QByteArray vy7zBuildEncodedHeader(quint64 packPos, quint64 packSize, const Vy7zLzma2Folder &headerFolder);

/// The 32 bytes at the start of the file.
QByteArray vy7zBuildStartHeader(quint64 nextHeaderOffset, quint64 nextHeaderSize, quint32 nextHeaderCrc);

/// Raw LZMA2 through the xz filter, written to a device in fixed pieces.
class Vy7zLzma2Encoder
{
public:
    Vy7zLzma2Encoder();
    ~Vy7zLzma2Encoder();
    Vy7zLzma2Encoder(const Vy7zLzma2Encoder &) = delete;
    Vy7zLzma2Encoder &operator=(const Vy7zLzma2Encoder &) = delete;

    bool begin(QIODevice *out, unsigned char dictProp);
    bool write(const char *data, qint64 size);
    bool finish();
    /// Compressed bytes written to the device so far.
    quint64 packedSize() const { return m_packed; }

private:
    bool drain(bool finish);

    VyXzFilter *m_filter = nullptr;
    QIODevice *m_out = nullptr;
    QByteArray m_buffer;
    quint64 m_packed = 0;
};

/// Lays out a whole archive on @p dev from position @p base: start header,
/// the data stream of every item with bytes (one LZMA2 folder), the
/// compressed header, the next header; the device is left at its end. The
/// items' crc fields are filled in. On failure @p error holds the message.
bool vy7zWriteArchive(QIODevice *dev, qint64 base, QVector<Vy7zWriteItem> &items, QString *error);

#endif
