#ifndef VYZIPREADER_P_H
#define VYZIPREADER_P_H

// Opening a zip archive: its central directory, found from the end, read in
// one pass (vyzipreader.cpp); or, for archives whose directory cannot be
// found or does not parse, a forward scan over the local headers
// (vyzipscan.cpp). Both make the entries from central records.

#include "vyzip.h"
#include "vyzip_layout_p.h"
#include "vyzip_p.h"

#include "core/vypack_p.h"

#include <QByteArray>
#include <QHash>
#include <QString>
#include <QVector>

#include <vector>

namespace VyZipReading {

using VyZipLayout::ParseFileInfo;

// One central record as read, before it becomes an entry. Name and extra
// point into the reader's buffer.
struct CentralRecord
{
    quint8 host = 0;
    quint16 flags = 0;
    quint16 method = 0;
    quint16 dosTime = 0;
    quint16 dosDate = 0;
    quint32 crc = 0;
    qint64 compressedSize = 0;
    qint64 uncompressedSize = 0;
    quint16 dosAttributes = 0;
    quint16 unixMode = 0;
    qint64 localOffset = 0; // in the device
    const char *name = nullptr;
    int nameLen = 0;
    const char *extra = nullptr;
    int extraLen = 0;
    QByteArray record; // the whole record, kept for an update
};

/// Reads a central record's fields from its fixed part @p head and its
/// @p extra field (ZIP64 values, AES), the local offset moved by @p delta.
void parseCentral(
    const char *head, const char *name, int nameLen, const char *extra, int extraLen, qint64 delta, CentralRecord &c);

// Where the end records say the central directory is.
struct DirectoryLocation
{
    qint64 start = -1; // of the first record, in the device
    qint64 size = 0;
    quint64 count = 0;
    bool zip64 = false;
    qint64 delta = 0; // added to the offsets the records give
    qint64 endRecordAt = -1;
    qint64 endRecordEnd = -1;
    QByteArray comment;
};

// What the central directory says about the member at one local header
// offset, learned before the forward scan reaches that member.
struct CentralHint
{
    qint64 compressedSize = 0;
    quint32 crc = 0;
    bool symlink = false;
};

class ZipScanner
{
public:
    ZipScanner(VyZip *archive, VyZipPrivate *priv, QIODevice *device, bool keep);

    bool run();
    qint64 delta() const { return offsetDelta; }
    /// The records cannot be written into a new directory: the central
    /// directory did not lead to the members (the forward scan read them),
    /// or a member claims data past the directory's start, where an update
    /// writes.
    bool directoryDamaged() const { return forwardScan || dataPastDirectory; }

private:
    bool fail(VypackError code, const QString &message);
    bool cancelled() const;
    QByteArray readAt(qint64 pos, qint64 length);

    // From the end (vyzipreader.cpp).
    bool findDirectory(DirectoryLocation &loc);
    bool findZip64End(const QByteArray &tail, int endAt, qint64 tailStart, DirectoryLocation &loc, qint64 *recordAt,
        quint64 *dirOffset);
    enum class Parsed { Done, Broken, Failed };
    Parsed readDirectory(const DirectoryLocation &loc);
    void forgetEntries();

    // The entries (vyzipreader.cpp).
    bool addCentralRecord(const CentralRecord &c, const ParseFileInfo *pfi);
    VyZipFileEntry *newFileEntry(
        const CentralRecord &c, const ParseFileInfo *pfi, const QString &path, const QString &entryName, mode_t access);
    void keepDirRecord(const CentralRecord &c, const QString &path, mode_t access);
    quint32 dirIndexOf(const QString &path, int slash);
    bool checkOverlaps();

    // The forward scan (vyzipscan.cpp).
    bool scan();
    bool readLocal(qint64 sigPos);
    bool skipMemberData(qint64 sigPos, quint16 flags, quint16 method, qint64 compressedSize, qint64 uncompressedSize,
        bool zip64, ParseFileInfo &pfi);
    bool skipWithHint(const CentralHint &hint, qint64 dataStart, int descriptorSize, QByteArray *content);
    bool readCentral(qint64 sigPos);
    const ParseFileInfo *localFor(const CentralRecord &c) const;
    bool scanLeadingJunk(qint64 from);
    void readEndRecord(qint64 sigPos);
    bool skipZip64End();
    bool reportScan();

    VyZip *zip;
    VyZipPrivate *d;
    VypackPrivate *base;
    QIODevice *dev;
    VypackTreeBuilder tree;
    bool keepRecords;
    qint64 devSize = -1;
    qint64 offsetDelta = 0;
    bool sawCentral = false;
    bool forwardScan = false;
    bool dataPastDirectory = false;
    qint64 nextReport = 0;

    // The folder part last looked up, and the index of each one seen.
    QString lastDir;
    quint32 lastDirIndex = 0;
    QHash<QString, quint32> dirIndexes;

    // The forward scan's hints, by local header offset, and its local
    // headers, by the raw name and by offset.
    QHash<qint64, CentralHint> hints;
    QVector<ParseFileInfo> infos;
    QHash<QByteArray, int> infoByName;
    QHash<qint64, int> infoByOffset;

    // Where each member's bytes lie, to find members that share bytes.
    struct Extent
    {
        qint64 start;
        qint64 end;
        QString name;
    };
    std::vector<Extent> extents;
};

} // namespace VyZipReading

#endif
