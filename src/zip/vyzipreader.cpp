// Opening a zip archive: a forward scan over the local headers and the
// central directory, helped by the central directory found from the end.

#include "vyzip.h"
#include "vyzip_layout_p.h"
#include "vyzip_p.h"

#include "core/vycrc32_p.h"
#include "core/vypack_p.h"
#include "core/vypacklog.h"
#include "streams/vycompressiondevice.h"

#include <QBuffer>
#include <QDir>
#include <QFile>

#include <algorithm>
#include <ctime>
#include <unistd.h>
#include <vector>

using namespace VyZipLayout;

namespace {

// Small distances are read past inside the device's buffer: a seek on a
// file costs a system call and empties that buffer.
constexpr qint64 ReadPastLimit = 32 * 1024;
// A central directory larger than this is not loaded ahead.
constexpr qint64 MaxHintDirectorySize = 256 * 1024 * 1024;

inline QString tr(const char *text)
{
    return vyZipTr(text);
}

// What the central directory says about the member at one local header
// offset, learned before the scan reaches that member.
struct CentralHint
{
    qint64 compressedSize = 0;
    quint32 crc = 0;
    bool symlink = false;
};

bool readFully(QIODevice *dev, char *buf, qint64 n)
{
    return dev->read(buf, n) == n;
}

bool skipBytes(QIODevice *dev, qint64 n, qint64 devSize)
{
    if (n <= 0)
        return n == 0;
    if (n <= ReadPastLimit && (devSize < 0 || dev->pos() + n <= devSize)) {
        char scratch[4096];
        qint64 left = n;
        while (left > 0) {
            const qint64 got = dev->read(scratch, qMin<qint64>(left, sizeof scratch));
            if (got <= 0)
                return false;
            left -= got;
        }
        return true;
    }
    return dev->seek(dev->pos() + n);
}

// Puts bytes back so that the next read starts at them.
void unread(QIODevice *dev, const char *bytes, int n)
{
    for (int i = n - 1; i >= 0; --i)
        dev->ungetChar(bytes[i]);
}

// @p buffer holds the three bytes after a 0x50, the first of them 0x4B.
bool handlePossibleHeaderBegin(const char *buffer, QIODevice *dev, bool dataDescriptor)
{
    if (buffer[1] == 0x07 && buffer[2] == 0x08)
        return skipBytes(dev, DescriptorSize, -1);
    if (dataDescriptor)
        return false;
    if ((buffer[1] == 0x01 && buffer[2] == 0x02) || (buffer[1] == 0x03 && buffer[2] == 0x04)) {
        unread(dev, buffer, 3);
        dev->ungetChar('P');
        return true;
    }
    return false;
}

bool seekToNextHeaderToken(QIODevice *dev, bool dataDescriptor)
{
    for (;;) {
        char c = 0;
        do {
            if (!dev->getChar(&c))
                return false;
        } while (c != 0x50);
        char b[3];
        if (dev->read(b, 3) != 3)
            return false;
        if (b[0] == 0x4B && handlePossibleHeaderBegin(b, dev, dataDescriptor))
            return true;
        for (int i = 0; i < 3; ++i) {
            if (b[i] == 0x50) {
                unread(dev, b + i, 3 - i);
                break;
            }
        }
    }
}

struct CentralRecord;

class ZipScanner
{
public:
    ZipScanner(VyZip *archive, VyZipPrivate *priv, QIODevice *device, bool keep)
        : zip(archive)
        , d(priv)
        , dev(device)
        , tree(archive, VypackTreeBuilder::LaterReplaces, VypackTreeBuilder::ObstacleRefusesMember)
        , keepRecords(keep)
        , now(uint(time(nullptr)))
    {
    }

    bool run();
    qint64 delta() const { return offsetDelta; }

private:
    bool fail(const QString &message) { return d->fail(message); }
    void loadCentralDirectory();
    QByteArray readAt(qint64 pos, qint64 length);
    enum class Found { Read, Missing, Broken };
    Found readLocalAt(qint64 offset, int centralNameLen, const CentralHint &hint);
    Found readLocalHeaders();
    bool addCentralDirectory();
    bool readLocal(qint64 sigPos);
    bool skipMemberData(qint64 sigPos, quint16 flags, quint16 method, qint64 compressedSize, qint64 uncompressedSize,
        ParseFileInfo &pfi);
    bool skipWithHint(const CentralHint &hint, qint64 dataStart, QByteArray *content);
    bool readCentral(qint64 sigPos);
    CentralRecord parseCentral(
        const char *head, const QByteArray &rawName, const QByteArray &extra, const QByteArray &record) const;
    QString linkTarget(const CentralRecord &c, const ParseFileInfo *pfi);
    const ParseFileInfo *localFor(const CentralRecord &c) const;
    VyZipFileEntry *newFileEntry(const CentralRecord &c, const ParseFileInfo *pfi, const QString &path,
        const QString &entryName, mode_t access, uint mtime);
    bool addCentralRecord(
        const char *head, const QByteArray &rawName, const QByteArray &extra, const QByteArray &record);
    bool checkOverlaps();
    bool scanLeadingJunk(qint64 from);
    void readEndRecord(qint64 sigPos);

    VyZip *zip;
    VyZipPrivate *d;
    QIODevice *dev;
    VypackTreeBuilder tree;
    bool keepRecords;
    uint now;
    qint64 devSize = -1;
    bool sawCentral = false;
    QHash<qint64, CentralHint> hints;
    // The central directory as found from the end, when it parsed whole.
    QByteArray centralDir;
    qint64 centralDirStart = -1;
    qint64 endRecordPos = -1;
    qint64 offsetDelta = 0;
    int fileHandle = -1;
    QVector<ParseFileInfo> infos;
    QHash<QByteArray, int> infoByName;
    QHash<qint64, int> infoByOffset;
    // Where each member's header and data lie, to find members that share bytes.
    struct Extent
    {
        qint64 start;
        qint64 end;
        QString name;
    };
    std::vector<Extent> extents;
};

void ZipScanner::loadCentralDirectory()
{
    const qint64 start = dev->pos();
    const qint64 tailLen = qMin<qint64>(devSize - start, MaxEndRecordSearch);
    if (tailLen < EndOfCentralDirSize)
        return;
    const QByteArray tail = readAt(devSize - tailLen, tailLen);
    for (int i = tail.size() - EndOfCentralDirSize; i >= 0; --i) {
        if (tail.at(i) != 'P' || tail.at(i + 1) != 'K' || tail.at(i + 2) != 5 || tail.at(i + 3) != 6)
            continue;
        VyByteReader r(tail.constData() + i, EndOfCentralDirSize);
        r.seek(End::RecordsTotal.offset);
        const quint16 count = r.u16le();
        const quint32 cdSize = r.u32le();
        const quint32 cdOffset = r.u32le();
        const quint16 commentLen = r.u16le();
        if (i + EndOfCentralDirSize + commentLen > tail.size())
            continue;
        if (count == Zip64Count || cdSize == Zip64Value || cdOffset == Zip64Value)
            break;
        const qint64 eocdPos = devSize - tailLen + i;
        // Offsets count from the start of the zip data; a stub put in front
        // without fixing them shifts everything by this much.
        const qint64 delta = eocdPos - qint64(cdSize) - qint64(cdOffset);
        if (delta < 0 || qint64(cdSize) > MaxHintDirectorySize || eocdPos - qint64(cdSize) < start)
            continue;
        const QByteArray cd = readAt(eocdPos - cdSize, cdSize);
        if (cd.size() != qint64(cdSize))
            break;
        VyByteReader c(cd);
        int records = 0;
        while (c.remaining() >= CentralHeaderSize) {
            VyByteReader h = c.sub(CentralHeaderSize);
            if (h.u32le() != CentralHeaderSignature)
                break;
            h.seek(Central::HostSystem.offset);
            const quint8 host = h.u8();
            h.seek(Central::Crc.offset);
            CentralHint hint;
            hint.crc = h.u32le();
            hint.compressedSize = h.u32le();
            h.seek(Central::NameLength.offset);
            const quint16 nameLen = h.u16le();
            const quint16 extraLen = h.u16le();
            const quint16 commentLength = h.u16le();
            h.seek(Central::ExternalAttributesHigh.offset);
            const quint16 mode = h.u16le();
            const qint64 offset = qint64(h.u32le()) + delta;
            hint.symlink = host == HostUnix && (mode & UnixTypeMask) == UnixSymlink;
            c.skip(qint64(nameLen) + extraLen + commentLength);
            if (!c.ok())
                break;
            hints.insert(offset, hint);
            ++records;
        }
        // Only a directory that parsed to its last byte is read instead of the scan.
        if (c.ok() && c.atEnd() && quint16(records) == count) {
            centralDir = cd;
            centralDirStart = eocdPos - cdSize;
            endRecordPos = eocdPos;
            offsetDelta = delta;
            d->comment = tail.mid(i + EndOfCentralDirSize, commentLen);
            d->endRecordAt = eocdPos;
            d->endRecordEnd = eocdPos + EndOfCentralDirSize + commentLen;
        }
        break;
    }
}

QByteArray ZipScanner::readAt(qint64 pos, qint64 length)
{
    // Straight from the file: a read through the device's buffer would
    // fetch the member data around every header as well.
    if (fileHandle >= 0) {
        QByteArray out(int(length), Qt::Uninitialized);
        qint64 got = 0;
        while (got < length) {
            const ssize_t n = pread(fileHandle, out.data() + got, size_t(length - got), off_t(pos + got));
            if (n <= 0)
                break;
            got += n;
        }
        out.resize(int(got));
        return out;
    }
    if (!dev->seek(pos))
        return QByteArray();
    return dev->read(length);
}

// The local header at @p offset, without its data: what the central
// directory does not tell (extended timestamp, old Unix field, the data's
// position, a link's target).
ZipScanner::Found ZipScanner::readLocalAt(qint64 offset, int centralNameLen, const CentralHint &hint)
{
    QByteArray head = readAt(offset, LocalHeaderSize + centralNameLen + MaxExtraFieldExamined);
    if (head.size() < SignatureSize || VyByteReader(head).u32le() != LocalHeaderSignature)
        return Found::Missing;
    const auto broken = [this](const QString &message) {
        fail(message);
        return Found::Broken;
    };
    if (head.size() < LocalHeaderSize)
        return broken(tr("Invalid ZIP file. Unexpected end of file. (Error code: %1)").arg(4));
    VyByteReader r(head);
    r.seek(Local::Flags.offset);
    const quint16 flags = r.u16le();
    const quint16 method = r.u16le();
    const quint16 dosTime = r.u16le();
    const quint16 dosDate = r.u16le();
    r.seek(Local::UncompressedSize.offset);
    const qint64 uncompressedSize = r.u32le();
    const quint16 nameLen = r.u16le();
    const quint16 extraLen = r.u16le();
    const int examined = qMin<int>(extraLen, MaxExtraFieldExamined);
    if (head.size() < LocalHeaderSize + nameLen + examined)
        head = readAt(offset, LocalHeaderSize + nameLen + examined);
    if (head.size() < LocalHeaderSize + nameLen)
        return broken(tr("Invalid ZIP file. Name not completely read (#2)"));

    ParseFileInfo pfi;
    pfi.atime = now;
    pfi.ctime = now;
    pfi.extralen = extraLen;
    pfi.headerStart = offset;
    pfi.dataStart = offset + LocalHeaderSize + nameLen + extraLen;
    const QByteArray extra = head.mid(LocalHeaderSize + nameLen, examined);
    if (extra.size() >= ExtraFieldHeaderSize && !parseExtraField(extra, pfi))
        return broken(tr("Invalid ZIP File. Broken ExtraField."));
    // Converting the DOS time costs a time-zone lookup: only when no extra field gave the time.
    if (!pfi.mtimeFromExtra)
        pfi.mtime = dosToUnix(dosTime, dosDate);

    if (hint.symlink && method == MethodStored) {
        const qint64 size = (flags & FlagDataDescriptor) ? hint.compressedSize : uncompressedSize;
        if (size >= 1 && size <= MaxGuessedSymlinkSize) {
            pfi.guessed_symlink = readAt(pfi.dataStart, size);
            if (pfi.guessed_symlink.size() < size)
                return broken(tr("Invalid ZIP file. Unexpected end of file. (#5)"));
        }
    }
    const int index = infos.size();
    infos.append(pfi);
    // Found by the offset its record gives: the name is not needed to match it.
    infoByOffset.insert(offset, index);
    return Found::Read;
}

// With the whole central directory at hand, each local header is read where
// its record says and no member data is touched. Missing when a local
// header is not there: the forward scan decides about such an archive.
ZipScanner::Found ZipScanner::readLocalHeaders()
{
    VyByteReader c(centralDir);
    while (!c.atEnd()) {
        VyByteReader h = c.sub(CentralHeaderSize);
        h.seek(Central::NameLength.offset);
        const quint16 nameLen = h.u16le();
        const quint16 extraLen = h.u16le();
        const quint16 commentLen = h.u16le();
        h.seek(Central::LocalHeaderOffset.offset);
        const qint64 offset = qint64(h.u32le()) + offsetDelta;
        c.skip(qint64(nameLen) + extraLen + commentLen);
        if (infoByOffset.contains(offset))
            continue;
        const Found result = readLocalAt(offset, nameLen, hints.value(offset));
        if (result != Found::Read)
            return result;
    }
    return Found::Read;
}

bool ZipScanner::addCentralDirectory()
{
    d->m_offset = quint64(centralDir.isEmpty() ? endRecordPos : centralDirStart);
    sawCentral = true;
    VyByteReader c(centralDir);
    while (!c.atEnd()) {
        const char *head = c.current();
        VyByteReader h = c.sub(CentralHeaderSize);
        h.seek(Central::NameLength.offset);
        const quint16 nameLen = h.u16le();
        const quint16 extraLen = h.u16le();
        const quint16 commentLen = h.u16le();
        const QByteArray rawName = c.bytes(nameLen);
        const QByteArray extra = c.bytes(extraLen);
        c.skip(commentLen);
        const QByteArray record
            = keepRecords ? QByteArray(head, int(CentralHeaderSize + nameLen + extraLen + commentLen)) : QByteArray();
        if (!addCentralRecord(head, rawName, extra, record))
            return false;
    }
    return checkOverlaps();
}

bool ZipScanner::run()
{
    devSize = dev->isSequential() ? -1 : dev->size();
    if (auto *file = qobject_cast<QFileDevice *>(dev))
        fileHandle = file->handle();
    if (devSize > 0) {
        const qint64 start = dev->pos();
        loadCentralDirectory();
        if (endRecordPos >= 0) {
            const Found locals = readLocalHeaders();
            if (locals == Found::Broken)
                return false;
            if (locals == Found::Read)
                return addCentralDirectory();
            // Not where the directory says: scan forward as if it were not there.
            infos.clear();
            infoByName.clear();
            infoByOffset.clear();
        }
        dev->seek(start);
    }

    bool startOfFile = true;
    char sig[4];
    for (;;) {
        const qint64 sigPos = dev->pos();
        if (!readFully(dev, sig, 4))
            return fail(tr("Invalid ZIP file. Unexpected end of file. (Error code: %1)").arg(1));
        const quint32 signature = VyByteReader(sig, 4).u32le();
        if (signature == EndOfCentralDirSignature) {
            // No central record: new members go where the end record is,
            // after whatever stands in front of it.
            if (!sawCentral)
                d->m_offset = quint64(sigPos);
            if (keepRecords)
                readEndRecord(sigPos);
            return checkOverlaps();
        }
        if (signature == LocalHeaderSignature) {
            if (!readLocal(sigPos))
                return false;
        } else if (signature == CentralHeaderSignature) {
            if (!readCentral(sigPos))
                return false;
        } else if (startOfFile) {
            if (!scanLeadingJunk(sigPos + 4))
                return fail(tr("Invalid ZIP file. Unexpected end of file."));
        } else {
            return fail(tr("Invalid ZIP file. Unrecognized header at offset %1").arg(sigPos));
        }
        startOfFile = false;
    }
}

// What an update keeps of the end record the scan stopped at: its comment,
// and where it ends.
void ZipScanner::readEndRecord(qint64 sigPos)
{
    char rest[EndOfCentralDirSize - SignatureSize];
    d->comment.clear();
    d->endRecordAt = sigPos;
    d->endRecordEnd = sigPos + SignatureSize;
    if (!readFully(dev, rest, sizeof rest))
        return;
    VyByteReader r(rest, sizeof rest);
    r.seek(End::CommentLength.offset - SignatureSize);
    const quint16 commentLen = r.u16le();
    d->comment = dev->read(commentLen);
    d->endRecordEnd = sigPos + EndOfCentralDirSize + d->comment.size();
}

bool ZipScanner::scanLeadingJunk(qint64 from)
{
    // The same as looking for the signature byte by byte, a buffer at a time.
    static const QByteArray localSig("PK\x03\x04", 4);
    QByteArray carry;
    qint64 base = from;
    for (;;) {
        const QByteArray chunk = dev->read(64 * 1024);
        if (chunk.isEmpty())
            return false;
        const QByteArray hay = carry + chunk;
        const int at = hay.indexOf(localSig);
        if (at >= 0)
            return dev->seek(base - carry.size() + at);
        carry = hay.right(3);
        base += chunk.size();
    }
}

bool ZipScanner::readLocal(qint64 sigPos)
{
    char head[LocalHeaderSize - SignatureSize];
    if (!readFully(dev, head, sizeof head))
        return fail(tr("Invalid ZIP file. Unexpected end of file. (Error code: %1)").arg(4));
    VyByteReader r(head, sizeof head);
    r.seek(Local::Flags.offset - SignatureSize);
    const quint16 flags = r.u16le();
    const quint16 method = r.u16le();
    const quint16 dosTime = r.u16le();
    const quint16 dosDate = r.u16le();
    r.skip(4); // the CRC: the central record's is the one used
    const qint64 compressedSize = r.u32le();
    const qint64 uncompressedSize = r.u32le();
    const quint16 nameLen = r.u16le();
    const quint16 extraLen = r.u16le();

    // A record without a name is skipped when its central record comes.
    const QByteArray name = dev->read(nameLen);
    if (name.size() < nameLen)
        return fail(tr("Invalid ZIP file. Name not completely read (#2)"));

    ParseFileInfo pfi;
    pfi.atime = now;
    pfi.ctime = now;
    pfi.extralen = extraLen;
    pfi.headerStart = sigPos;

    const qint64 afterName = dev->pos();
    const QByteArray extra = dev->read(qMin<int>(extraLen, MaxExtraFieldExamined));
    if (extra.size() >= ExtraFieldHeaderSize && !parseExtraField(extra, pfi))
        return fail(tr("Invalid ZIP File. Broken ExtraField."));
    // Converting the DOS time costs a time-zone lookup: only when no extra field gave the time.
    if (!pfi.mtimeFromExtra)
        pfi.mtime = dosToUnix(dosTime, dosDate);
    if (!skipBytes(dev, afterName + extraLen - dev->pos(), devSize))
        dev->seek(afterName + extraLen);
    pfi.dataStart = afterName + extraLen;

    if (!skipMemberData(sigPos, flags, method, compressedSize, uncompressedSize, pfi))
        return false;

    const int index = infos.size();
    infos.append(pfi);
    infoByName.insert(name, index);
    infoByOffset.insert(sigPos, index);
    return true;
}

// Steps over the data of the member whose header is at @p sigPos (reading a
// short stored member, which may be a link's target), and over a data
// descriptor after it.
bool ZipScanner::skipMemberData(
    qint64 sigPos, quint16 flags, quint16 method, qint64 compressedSize, qint64 uncompressedSize, ParseFileInfo &pfi)
{
    const auto hint = hints.constFind(sigPos);
    const bool haveHint = hint != hints.constEnd();
    bool checkDescriptor = true;
    if (flags & FlagDataDescriptor) {
        checkDescriptor = false;
        // A link written by a streaming writer: its target is wanted too.
        QByteArray *content = haveHint && hint->symlink && method == MethodStored ? &pfi.guessed_symlink : nullptr;
        if (!(haveHint && skipWithHint(*hint, pfi.dataStart, content)) && !seekToNextHeaderToken(dev, true))
            return fail(tr("Could not seek to next header token"));
    } else if (method == MethodStored && uncompressedSize >= 1 && uncompressedSize <= MaxGuessedSymlinkSize
        && (!haveHint || hint->symlink)) {
        pfi.guessed_symlink = dev->read(uncompressedSize);
        if (pfi.guessed_symlink.size() < uncompressedSize)
            return fail(tr("Invalid ZIP file. Unexpected end of file. (#5)"));
    } else if (method == MethodStored && uncompressedSize >= 1 && uncompressedSize <= MaxGuessedSymlinkSize) {
        // Known not to be a link: step over the same bytes unread.
        if (!skipBytes(dev, uncompressedSize, devSize))
            return fail(tr("Could not seek to file compressed size"));
    } else if (devSize >= 0 && compressedSize > devSize) {
        checkDescriptor = false;
        if (!seekToNextHeaderToken(dev, false))
            return fail(tr("Could not seek to next header token"));
    } else if (!skipBytes(dev, compressedSize, devSize)) {
        return fail(tr("Could not seek to file compressed size"));
    }

    if (checkDescriptor) {
        // A data descriptor that the flags did not announce, or the next header.
        char b[SignatureSize];
        if (!readFully(dev, b, SignatureSize))
            return fail(tr("Invalid ZIP file. Unexpected end of file. (#1)"));
        if (!(b[0] == 0x50 && b[1] == 0x4B && handlePossibleHeaderBegin(b + 1, dev, false)))
            skipBytes(dev, DescriptorSize - SignatureSize, devSize);
    }

    return true;
}

// Steps over a member whose sizes follow its data, by the compressed size of
// its central record: scanning for the descriptor's signature would read all
// of the data and can stop at one that occurs inside it by chance.
bool ZipScanner::skipWithHint(const CentralHint &hint, qint64 dataStart, QByteArray *content)
{
    if (devSize >= 0 && dataStart + hint.compressedSize + DescriptorSize > devSize)
        return false;
    char b[4];
    bool skipped;
    if (content && hint.compressedSize >= 1 && hint.compressedSize <= MaxGuessedSymlinkSize) {
        *content = dev->read(hint.compressedSize);
        skipped = content->size() == hint.compressedSize;
    } else {
        skipped = skipBytes(dev, hint.compressedSize, devSize);
    }
    if (skipped && readFully(dev, b, 4)) {
        const quint32 first = VyByteReader(b, 4).u32le();
        // The signature is optional; a CRC equal to it is told apart by the central record.
        const qint64 rest = first == DataDescriptorSignature && hint.crc != DataDescriptorSignature
            ? DescriptorSize
            : DescriptorSize - SignatureSize;
        // Trust the size only when a header follows; otherwise scan as before.
        char next[4];
        if (skipBytes(dev, rest, devSize) && readFully(dev, next, 4)) {
            const quint32 s = VyByteReader(next, 4).u32le();
            unread(dev, next, 4);
            if (s == LocalHeaderSignature || s == CentralHeaderSignature || s == EndOfCentralDirSignature)
                return true;
        }
    }
    dev->seek(dataStart);
    if (content)
        content->clear();
    return false;
}

// One central record as read, before it becomes an entry.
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
    quint16 nameLen = 0;
    quint16 dosAttributes = 0;
    quint16 unixMode = 0;
    qint64 localOffset = 0;
    QByteArray rawName;
    QByteArray extra;
    QByteArray record; // the whole record, kept for an update
};

CentralRecord ZipScanner::parseCentral(
    const char *head, const QByteArray &rawName, const QByteArray &extra, const QByteArray &record) const
{
    CentralRecord c;
    VyByteReader r(head, CentralHeaderSize);
    r.seek(Central::HostSystem.offset);
    c.host = r.u8();
    r.seek(Central::Flags.offset);
    c.flags = r.u16le();
    c.method = r.u16le();
    c.dosTime = r.u16le();
    c.dosDate = r.u16le();
    c.crc = r.u32le();
    c.compressedSize = r.u32le();
    c.uncompressedSize = r.u32le();
    c.nameLen = r.u16le();
    r.seek(Central::ExternalAttributesLow.offset);
    c.dosAttributes = r.u16le();
    c.unixMode = r.u16le();
    c.localOffset = qint64(r.u32le()) + offsetDelta;
    c.rawName = rawName;
    c.extra = extra;
    c.record = record;
    return c;
}

// The local header at the recorded offset, else the one of that name
// (offsets of archives with an unadjusted stub in front are off).
const ParseFileInfo *ZipScanner::localFor(const CentralRecord &c) const
{
    auto byOffset = infoByOffset.constFind(c.localOffset);
    if (byOffset != infoByOffset.constEnd())
        return &infos.at(*byOffset);
    const auto byName = infoByName.constFind(c.rawName);
    if (byName == infoByName.constEnd())
        return nullptr;
    const ParseFileInfo *pfi = &infos.at(*byName);
    qCDebug(VypackLog) << "Central record of" << c.rawName << "points to offset" << c.localOffset
                       << "but its local header is at" << pfi->headerStart;
    return pfi;
}

// The target of a link member: its stored bytes, read with its local header,
// or its deflated ones (7-Zip deflates long targets), inflated here. An
// encrypted link has no readable target: it stays an encrypted member.
QString ZipScanner::linkTarget(const CentralRecord &c, const ParseFileInfo *pfi)
{
    if (!pfi || (c.flags & FlagEncrypted))
        return QString();
    QByteArray bytes = pfi->guessed_symlink;
    if (c.method == MethodDeflated && c.compressedSize > 0 && c.compressedSize <= MaxDeflatedSymlinkSize
        && c.uncompressedSize <= MaxGuessedSymlinkSize) {
        QByteArray packed = readAt(pfi->dataStart, c.compressedSize);
        QBuffer in(&packed);
        VyCompressionDevice inflater(&in, false, VyCompressionDevice::GZip);
        inflater.setSkipHeaders();
        bytes.clear();
        if (packed.size() == c.compressedSize && inflater.open(QIODevice::ReadOnly))
            bytes = inflater.read(MaxGuessedSymlinkSize + 1);
        // Only a target that is what the record says it is.
        if (bytes.size() != c.uncompressedSize || vyCrc32(0, bytes.constData(), bytes.size()) != c.crc)
            bytes.clear();
    }
    const int end = bytes.indexOf('\0');
    return QString::fromLocal8Bit(end >= 0 ? bytes.left(end) : bytes);
}

VyZipFileEntry *ZipScanner::newFileEntry(const CentralRecord &c, const ParseFileInfo *pfi, const QString &path,
    const QString &entryName, mode_t access, uint mtime)
{
    const QString target = (access & UnixTypeMask) == UnixSymlink ? linkTarget(c, pfi) : QString();
    const qint64 headerStart = pfi ? pfi->headerStart : c.localOffset;
    const qint64 dataStart = pfi ? pfi->dataStart : c.localOffset + LocalHeaderSize + c.nameLen;
    const VypackDirectory *root = VypackPrivate::get(zip)->root();
    auto *entry = new VyZipFileEntry(zip, entryName, int(access), QDateTime(), root->user(), root->group(), target,
        path, dataStart, c.uncompressedSize, c.method, c.compressedSize);
    entry->setHeaderStart(headerStart);
    entry->setCRC32(c.crc);
    VyZipFileEntryPrivate *fd = VyZipPrivate::get(entry);
    // Only a central directory written again needs the stored name.
    if (keepRecords)
        fd->rawName = c.rawName;
    fd->flags = c.flags;
    VypackEntryPrivate::get(entry)->encrypted = (c.flags & FlagEncrypted) != 0;
    fd->centralRecord = c.record;
    fd->mtime = mtime;
    fd->dosTime = c.dosTime;
    fd->dosDate = c.dosDate;
    return entry;
}

// One central record, matched to its local header: creates the entry.
bool ZipScanner::addCentralRecord(
    const char *head, const QByteArray &rawName, const QByteArray &extra, const QByteArray &record)
{
    const CentralRecord c = parseCentral(head, rawName, extra, record);
    if (c.nameLen == 0) {
        qCWarning(VypackLog) << "VyZip: skipping a member without a name, its local header at" << c.localOffset;
        return true;
    }
    const ParseFileInfo *pfi = localFor(c);

    // Info-ZIP's Unicode Path field holds the name in UTF-8 beside one in a
    // DOS code page.
    QString name = unicodePathName(c.extra, rawName);
    if (name.isEmpty())
        name = decodeName(rawName, c.flags);
    mode_t access = c.host == HostUnix ? mode_t(c.unixMode) : mode_t(DefaultFileMode);
    const bool slashed = name.endsWith(QLatin1Char('/'));
    // DOS and Windows tools mark a directory by its attribute, not always by a slash.
    const bool isDir = slashed || (isDosHost(c.host) && (c.dosAttributes & DosDirectoryAttribute));
    if (slashed)
        name.chop(1);
    if (isDir)
        access = c.host == HostUnix ? (access | UnixDirectoryOwnerBits) : mode_t(DefaultDirectoryMode);
    const int slash = name.lastIndexOf(QLatin1Char('/'));
    const QString entryName = slash < 0 ? name : name.mid(slash + 1);
    if (entryName.isEmpty())
        return fail(tr("Invalid ZIP file, found empty entry name"));
    const uint mtime = pfi ? pfi->mtime : now;
    if (c.compressedSize > 0) {
        const qint64 start = pfi ? pfi->headerStart : c.localOffset;
        const qint64 dataStart = pfi ? pfi->dataStart : c.localOffset + LocalHeaderSize + c.nameLen;
        extents.push_back({ start, dataStart + c.compressedSize, name });
    }

    VypackEntry *entry = nullptr;
    VyZipFileEntry *fileEntry = nullptr;
    if (isDir) {
        if (keepRecords) {
            VyZipDirRecord rec;
            rec.headerStart = c.localOffset;
            rec.rawName = rawName;
            rec.path = name;
            rec.flags = c.flags;
            rec.perm = access;
            rec.mtime = mtime;
            rec.dosTime = c.dosTime;
            rec.dosDate = c.dosDate;
            rec.centralRecord = record;
            d->dirRecords.insert(rawName, rec);
        }
        // A directory already made for a path keeps its mode and time.
        const VypackDirectory *root = VypackPrivate::get(zip)->root();
        const VypackEntry *existing = root->entry(QDir::cleanPath(name));
        if (!existing || !existing->isDirectory())
            entry
                = new VypackDirectory(zip, entryName, int(access), QDateTime(), root->user(), root->group(), QString());
    } else {
        entry = fileEntry = newFileEntry(c, pfi, name, entryName, access, mtime);
    }
    if (!entry)
        return true;

    VypackEntryPrivate::get(entry)->setUnixTime(mtime);
    // Of two records of one path the later wins, as extracting tools write
    // it last; a member beneath a link or a file is refused alone.
    const VypackTreeBuilder::Result placed = tree.insert(name, entry, false);
    if (placed == VypackTreeBuilder::NoParent)
        return false; // nested too deeply: the builder has said so
    if (placed == VypackTreeBuilder::Inserted && fileEntry)
        d->m_fileList.insert(name, fileEntry);
    return true;
}

// Two members that share bytes let a small archive claim any size (a zip
// bomb); no tool writes them, and unzip refuses them too.
bool ZipScanner::checkOverlaps()
{
    std::sort(extents.begin(), extents.end(), [](const Extent &a, const Extent &b) { return a.start < b.start; });
    size_t furthest = 0; // of the extents so far, the one that ends last
    for (size_t i = 1; i < extents.size(); ++i) {
        if (extents[i].start < extents[furthest].end)
            return fail(tr("Invalid ZIP file: the data of %1 overlaps that of %2")
                            .arg(extents[furthest].name, extents[i].name));
        if (extents[i].end > extents[furthest].end)
            furthest = i;
    }
    return true;
}

bool ZipScanner::readCentral(qint64 sigPos)
{
    if (!sawCentral) {
        d->m_offset = quint64(sigPos);
        sawCentral = true;
    }
    char head[CentralHeaderSize];
    VyByteWriter::put32le(head, CentralHeaderSignature);
    if (!readFully(dev, head + 4, CentralHeaderSize - 4))
        return fail(tr("Invalid ZIP file, central entry too short (not long enough for valid entry)"));
    VyByteReader r(head, CentralHeaderSize);
    r.seek(Central::NameLength.offset);
    const quint16 nameLen = r.u16le();
    const quint16 extraLen = r.u16le();
    const quint16 commentLen = r.u16le();
    const QByteArray rawName = dev->read(nameLen);
    const QByteArray extra = rawName.size() == nameLen ? dev->read(extraLen) : QByteArray();
    const qint64 next = sigPos + CentralHeaderSize + nameLen + extraLen + commentLen;
    QByteArray record;
    if (keepRecords) {
        record = QByteArray(head, CentralHeaderSize) + rawName + extra;
        if (record.size() == CentralHeaderSize + nameLen + extraLen)
            record += dev->read(commentLen);
        // A short record cannot be written back as it was: it is rebuilt.
        if (record.size() != next - sigPos)
            record.clear();
    }
    if (!addCentralRecord(head, rawName, extra, record))
        return false;
    if (dev->pos() != next && !dev->seek(next))
        return fail(tr("Could not seek to next entry"));
    return true;
}

} // namespace

bool VyZip::openArchive(QIODevice::OpenMode mode)
{
    d->clearRecords();
    delete d->oldFile;
    d->oldFile = nullptr;
    d->readOk = false;
    if (mode == QIODevice::WriteOnly) {
        d->readOk = true;
        return true;
    }
    QIODevice *dev = device();
    if (!dev)
        return d->fail(vyZipTr("Could not get underlying device"));
    ZipScanner scanner(this, d, dev, (mode & QIODevice::WriteOnly) != 0);
    d->readOk = scanner.run();
    d->offsetDelta = scanner.delta();
    return d->readOk;
}
