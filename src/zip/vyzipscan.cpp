// The forward scan over a zip archive whose central directory cannot be
// found from its end or does not parse there: local headers are read as
// they come and their data skipped, then the central records make the
// entries, matched to their local headers.

#include "vyzipreader_p.h"

#include "core/vypacklog.h"

#include <QFile>

using namespace VyZipLayout;

namespace VyZipReading {

namespace {

// Small distances are read past inside the device's buffer: a seek on a
// file costs a system call and empties that buffer.
constexpr qint64 ReadPastLimit = 32 * 1024;
// A central directory larger than this is not loaded for its hints.
constexpr qint64 MaxHintDirectorySize = 256 * 1024 * 1024;

inline QString tr(const char *text)
{
    return vyZipTr(text);
}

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

// @p buffer holds the three bytes after a 0x50, the first of them 0x4B. A
// descriptor (of @p descriptorSize bytes after its signature) is skipped;
// with @p dataDescriptor, nothing else is taken.
bool handlePossibleHeaderBegin(const char *buffer, QIODevice *dev, bool dataDescriptor, int descriptorSize)
{
    if (buffer[1] == 0x07 && buffer[2] == 0x08)
        return skipBytes(dev, descriptorSize, -1);
    if (dataDescriptor)
        return false;
    if ((buffer[1] == 0x01 && buffer[2] == 0x02) || (buffer[1] == 0x03 && buffer[2] == 0x04)) {
        unread(dev, buffer, 3);
        dev->ungetChar('P');
        return true;
    }
    return false;
}

bool seekToNextHeaderToken(QIODevice *dev, bool dataDescriptor, int descriptorSize)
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
        if (b[0] == 0x4B && handlePossibleHeaderBegin(b, dev, dataDescriptor, descriptorSize))
            return true;
        for (int i = 0; i < 3; ++i) {
            if (b[i] == 0x50) {
                unread(dev, b + i, 3 - i);
                break;
            }
        }
    }
}

} // namespace

// The records of a directory that did not parse whole, up to the first
// that is broken: they still tell where the members' data ends.
class HintCollector
{
public:
    static QHash<qint64, CentralHint> collect(const QByteArray &tail, qint64 tailStart, QIODevice *dev);
};

QHash<qint64, CentralHint> HintCollector::collect(const QByteArray &tail, qint64 tailStart, QIODevice *dev)
{
    QHash<qint64, CentralHint> hints;
    const int i = tail.lastIndexOf(QByteArray("PK\x05\x06", 4));
    if (i < 0 || i + EndOfCentralDirSize > tail.size())
        return hints;
    VyByteReader r(tail.constData() + i, EndOfCentralDirSize);
    r.seek(End::CentralDirSize.offset);
    const quint32 cdSize = r.u32le();
    const quint32 cdOffset = r.u32le();
    const qint64 eocdPos = tailStart + i;
    const qint64 delta = eocdPos - qint64(cdSize) - qint64(cdOffset);
    if (delta < 0 || qint64(cdSize) > MaxHintDirectorySize || !dev->seek(eocdPos - cdSize))
        return hints;
    const QByteArray cd = dev->read(cdSize);
    VyByteReader c(cd);
    while (c.remaining() >= CentralHeaderSize) {
        const char *head = c.current();
        VyByteReader h = c.sub(CentralHeaderSize);
        if (h.u32le() != CentralHeaderSignature)
            break;
        h.seek(Central::NameLength.offset);
        const quint16 nameLen = h.u16le();
        const quint16 extraLen = h.u16le();
        const quint16 commentLength = h.u16le();
        const char *name = c.raw(nameLen);
        const char *extra = c.raw(extraLen);
        c.skip(commentLength);
        if (!c.ok())
            break;
        CentralRecord rec;
        parseCentral(head, name, nameLen, extra, extraLen, delta, rec);
        CentralHint hint;
        hint.crc = rec.crc;
        hint.compressedSize = rec.compressedSize;
        hint.symlink = rec.host == HostUnix && (rec.unixMode & UnixTypeMask) == UnixSymlink;
        hints.insert(rec.localOffset, hint);
    }
    return hints;
}

bool ZipScanner::reportScan()
{
    const qint64 at = dev->pos();
    if (at < nextReport)
        return true;
    nextReport = at + ProgressStep;
    return base->progress(at, devSize);
}

bool ZipScanner::scan()
{
    hints.clear();
    if (devSize > 0) {
        const qint64 start = dev->pos();
        const qint64 tailLen = qMin<qint64>(devSize - start, MaxEndRecordSearch);
        hints = HintCollector::collect(readAt(devSize - tailLen, tailLen), devSize - tailLen, dev);
        dev->seek(start);
    }
    bool startOfFile = true;
    char sig[4];
    for (;;) {
        if (!reportScan())
            return false;
        const qint64 sigPos = dev->pos();
        if (!readFully(dev, sig, 4)) {
            if (startOfFile)
                return fail(
                    VypackError::NotAnArchive, tr("Invalid ZIP file. Unexpected end of file. (Error code: %1)").arg(1));
            return fail(
                VypackError::Truncated, tr("Invalid ZIP file. Unexpected end of file. (Error code: %1)").arg(1));
        }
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
        } else if (signature == Zip64EndSignature || signature == Zip64LocatorSignature) {
            if (signature == Zip64EndSignature ? !skipZip64End() : !skipBytes(dev, Zip64LocatorSize - 4, devSize))
                return fail(VypackError::Truncated, tr("Invalid ZIP file. Unexpected end of file."));
        } else if (startOfFile) {
            if (!scanLeadingJunk(sigPos + 4))
                return fail(VypackError::NotAnArchive, tr("Invalid ZIP file. Unexpected end of file."));
        } else {
            return fail(VypackError::Corrupt, tr("Invalid ZIP file. Unrecognized header at offset %1").arg(sigPos));
        }
        startOfFile = false;
    }
}

bool ZipScanner::skipZip64End()
{
    char size[8];
    if (!readFully(dev, size, 8))
        return false;
    const quint64 rest = VyByteReader(size, 8).u64le();
    if (rest < quint64(Zip64EndSize - 12) || (devSize >= 0 && rest > quint64(devSize - dev->pos())))
        return false;
    return skipBytes(dev, qint64(rest), devSize);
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
    qint64 offset = from;
    for (;;) {
        const QByteArray chunk = dev->read(64 * 1024);
        if (chunk.isEmpty())
            return false;
        const QByteArray hay = carry + chunk;
        const int at = hay.indexOf(localSig);
        if (at >= 0)
            return dev->seek(offset - carry.size() + at);
        carry = hay.right(3);
        offset += chunk.size();
        if (!reportScan())
            return false;
    }
}

bool ZipScanner::readLocal(qint64 sigPos)
{
    char head[LocalHeaderSize - SignatureSize];
    if (!readFully(dev, head, sizeof head))
        return fail(VypackError::Truncated, tr("Invalid ZIP file. Unexpected end of file. (Error code: %1)").arg(4));
    VyByteReader r(head, sizeof head);
    r.seek(Local::Flags.offset - SignatureSize);
    const quint16 flags = r.u16le();
    const quint16 method = r.u16le();
    const quint16 dosTime = r.u16le();
    const quint16 dosDate = r.u16le();
    r.skip(4); // the CRC: the central record's is the one used
    Zip64Values sizes;
    sizes.compressedSize = r.u32le();
    sizes.size = r.u32le();
    const quint16 nameLen = r.u16le();
    const quint16 extraLen = r.u16le();

    // A record without a name is skipped when its central record comes.
    const QByteArray name = dev->read(nameLen);
    if (name.size() < nameLen)
        return fail(VypackError::Truncated, tr("Invalid ZIP file. Name not completely read (#2)"));

    ParseFileInfo pfi;
    pfi.extralen = extraLen;
    pfi.headerStart = sigPos;

    const qint64 afterName = dev->pos();
    const QByteArray extra = dev->read(extraLen);
    if (extra.size() < extraLen)
        return fail(VypackError::Truncated, tr("Invalid ZIP file. Unexpected end of file. (Error code: %1)").arg(4));
    if (extra.size() >= ExtraFieldHeaderSize && !parseExtraField(extra.left(MaxExtraFieldExamined), pfi))
        return fail(VypackError::Corrupt, tr("Invalid ZIP File. Broken ExtraField."));
    const bool zip64 = sizes.size == Zip64Value || sizes.compressedSize == Zip64Value;
    readZip64Extra(extra.constData(), extra.size(), sizes, nullptr);
    if (!pfi.mtimeFromExtra)
        pfi.mtime = dosToUnix(dosTime, dosDate);
    pfi.dataStart = afterName + extraLen;

    const qint64 compressedSize = qint64(qMin(sizes.compressedSize, MaxValue64));
    const qint64 uncompressedSize = qint64(qMin(sizes.size, MaxValue64));
    if (!skipMemberData(sigPos, flags, method, compressedSize, uncompressedSize, zip64, pfi))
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
bool ZipScanner::skipMemberData(qint64 sigPos, quint16 flags, quint16 method, qint64 compressedSize,
    qint64 uncompressedSize, bool zip64, ParseFileInfo &pfi)
{
    const auto hint = hints.constFind(sigPos);
    const bool haveHint = hint != hints.constEnd();
    const int descriptorSize = zip64 ? Zip64DescriptorSize : DescriptorSize;
    bool checkDescriptor = true;
    if (flags & FlagDataDescriptor) {
        checkDescriptor = false;
        // A link written by a streaming writer: its target is wanted too.
        QByteArray *content = haveHint && hint->symlink && method == MethodStored ? &pfi.guessed_symlink : nullptr;
        if (!(haveHint && skipWithHint(*hint, pfi.dataStart, descriptorSize, content))
            && !seekToNextHeaderToken(dev, true, descriptorSize))
            return fail(VypackError::Truncated, tr("Could not seek to next header token"));
    } else if (method == MethodStored && uncompressedSize >= 1 && uncompressedSize <= MaxGuessedSymlinkSize
        && (!haveHint || hint->symlink)) {
        pfi.guessed_symlink = dev->read(uncompressedSize);
        if (pfi.guessed_symlink.size() < uncompressedSize)
            return fail(VypackError::Truncated, tr("Invalid ZIP file. Unexpected end of file. (#5)"));
    } else if (method == MethodStored && uncompressedSize >= 1 && uncompressedSize <= MaxGuessedSymlinkSize) {
        // Known not to be a link: step over the same bytes unread.
        if (!skipBytes(dev, uncompressedSize, devSize))
            return fail(VypackError::Truncated, tr("Could not seek to file compressed size"));
    } else if (devSize >= 0 && compressedSize > devSize) {
        checkDescriptor = false;
        if (!seekToNextHeaderToken(dev, false, descriptorSize))
            return fail(VypackError::Truncated, tr("Could not seek to next header token"));
    } else if (!skipBytes(dev, compressedSize, devSize)) {
        return fail(VypackError::Truncated, tr("Could not seek to file compressed size"));
    }

    if (checkDescriptor) {
        // A data descriptor that the flags did not announce, or the next header.
        char b[SignatureSize];
        if (!readFully(dev, b, SignatureSize))
            return fail(VypackError::Truncated, tr("Invalid ZIP file. Unexpected end of file. (#1)"));
        if (!(b[0] == 0x50 && b[1] == 0x4B && handlePossibleHeaderBegin(b + 1, dev, false, descriptorSize)))
            skipBytes(dev, descriptorSize - SignatureSize, devSize);
    }

    return true;
}

// Steps over a member whose sizes follow its data, by the compressed size of
// its central record: scanning for the descriptor's signature would read all
// of the data and can stop at one that occurs inside it by chance.
bool ZipScanner::skipWithHint(const CentralHint &hint, qint64 dataStart, int descriptorSize, QByteArray *content)
{
    if (devSize >= 0 && dataStart + hint.compressedSize + descriptorSize > devSize)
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
            ? descriptorSize
            : descriptorSize - SignatureSize;
        // Trust the size only when a header follows; otherwise scan as before.
        char next[4];
        if (skipBytes(dev, rest, devSize) && readFully(dev, next, 4)) {
            const quint32 s = VyByteReader(next, 4).u32le();
            unread(dev, next, 4);
            if (s == LocalHeaderSignature || s == CentralHeaderSignature || s == EndOfCentralDirSignature
                || s == Zip64EndSignature)
                return true;
        }
    }
    dev->seek(dataStart);
    if (content)
        content->clear();
    return false;
}

// The local header at the recorded offset, else the one of that name
// (offsets of archives with an unadjusted stub in front are off).
const ParseFileInfo *ZipScanner::localFor(const CentralRecord &c) const
{
    auto byOffset = infoByOffset.constFind(c.localOffset);
    if (byOffset != infoByOffset.constEnd())
        return &infos.at(*byOffset);
    const auto byName = infoByName.constFind(QByteArray::fromRawData(c.name, c.nameLen));
    if (byName == infoByName.constEnd())
        return nullptr;
    const ParseFileInfo *pfi = &infos.at(*byName);
    qCDebug(VypackLog) << "Central record of" << QByteArray(c.name, c.nameLen) << "points to offset" << c.localOffset
                       << "but its local header is at" << pfi->headerStart;
    return pfi;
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
        return fail(
            VypackError::Truncated, tr("Invalid ZIP file, central entry too short (not long enough for valid entry)"));
    VyByteReader r(head, CentralHeaderSize);
    r.seek(Central::NameLength.offset);
    const quint16 nameLen = r.u16le();
    const quint16 extraLen = r.u16le();
    const quint16 commentLen = r.u16le();
    const QByteArray rawName = dev->read(nameLen);
    const QByteArray extra = rawName.size() == nameLen ? dev->read(extraLen) : QByteArray();
    const qint64 next = sigPos + CentralHeaderSize + nameLen + extraLen + commentLen;
    CentralRecord c;
    // A stub in front shifts the offsets; the scan matches by name then.
    parseCentral(head, rawName.constData(), rawName.size(), extra.constData(), extra.size(), 0, c);
    if (keepRecords) {
        c.record = QByteArray(head, CentralHeaderSize) + rawName + extra;
        if (c.record.size() == CentralHeaderSize + nameLen + extraLen)
            c.record += dev->read(commentLen);
        // A short record cannot be written back as it was: it is rebuilt.
        if (c.record.size() != next - sigPos)
            c.record.clear();
    }
    if (!addCentralRecord(c, localFor(c)))
        return false;
    if (dev->pos() != next && !dev->seek(next))
        return fail(VypackError::Truncated, tr("Could not seek to next entry"));
    return true;
}

} // namespace VyZipReading
