// Ending a zip archive that was written to: the placeholders of the local
// headers patched, the central directory, and the end records (with the
// ZIP64 end record and its locator where a record count, a size or an
// offset does not fit the end record).

#include "vyzip.h"
#include "vyzip_layout_p.h"
#include "vyzip_p.h"

#include "core/vypack_p.h"
#include "core/vypacklog.h"

#include <algorithm>
#include <vector>

using namespace VyZipLayout;

namespace {

inline QString tr(const char *text)
{
    return vyZipTr(text);
}

// The directory is written in pieces of this size.
constexpr int DirectoryPiece = 1 << 20;

quint32 saturated(quint64 value)
{
    return value >= Zip64Value ? Zip64Value : quint32(value);
}

} // namespace

QByteArray VyZipPrivate::centralRecord(const VyZipCentralFields &fields) const
{
    QByteArray extra = zip64Extra(quint64(fields.size), quint64(fields.compressedSize), quint64(fields.headerStart));
    if (m_extraField == VyZip::ModificationTime) {
        VyByteWriter t(&extra);
        t.u16le(ExtendedTimestampTag);
        t.u16le(CentralTimestampFieldSize - 4);
        t.u8(TimestampModification | TimestampAccess | TimestampCreation);
        t.u32le(fields.mtime);
    }
    if (fields.aesStrength)
        extra += aesExtra(fields.aesMethod, fields.aesStrength);
    QByteArray rec;
    rec.reserve(CentralHeaderSize + fields.rawName.size() + extra.size());
    VyByteWriter w(&rec);
    w.u32le(CentralHeaderSignature);
    w.u8(fields.version);
    w.u8(HostUnix);
    w.u16le(fields.version);
    w.u16le(fields.flags);
    w.u16le(fields.method);
    w.u16le(fields.dosTime);
    w.u16le(fields.dosDate);
    w.u32le(fields.crc);
    w.u32le(saturated(quint64(fields.compressedSize)));
    w.u32le(saturated(quint64(fields.size)));
    w.u16le(quint16(fields.rawName.size()));
    w.u16le(quint16(extra.size()));
    w.u16le(0); // comment
    w.u16le(0); // disk
    w.u16le(0); // internal attributes
    // Tools that do not read Unix modes still see a directory.
    w.u16le((fields.perm & UnixTypeMask) == UnixDirectory ? DosDirectoryAttribute : 0);
    w.u16le(quint16(fields.perm & 0xffff));
    w.u32le(saturated(quint64(fields.headerStart)));
    w.bytes(fields.rawName);
    w.bytes(extra);
    return rec;
}

QByteArray VyZipPrivate::centralRecordOf(const VyZipFileEntry *entry) const
{
    const VyZipFileEntryPrivate *fd = get(entry);
    const VyZipMemberRecord *rec = fd->memberRecord();
    VyZipCentralFields fields;
    fields.rawName = rec->rawName;
    fields.flags = fd->flags;
    fields.method = fd->aesStrength ? MethodAes : fd->encoding;
    fields.aesMethod = fd->encoding;
    fields.aesStrength = fd->aesStrength;
    fields.version = rec->versionNeeded ? rec->versionNeeded : versionNeeded(fields.method, fields.aesMethod, false);
    fields.dosTime = rec->dosTime;
    fields.dosDate = rec->dosDate;
    // AE-2 leaves the CRC out: the authentication code stands in for it.
    fields.crc = fd->aesVersion == AesVersion2 ? 0 : fd->crc;
    fields.compressedSize = fd->compressedSize;
    fields.size = entry->size();
    fields.perm = entry->permissions();
    fields.headerStart = fd->headerStart - offsetDelta;
    fields.mtime = rec->mtime;
    QByteArray record = centralRecord(fields);
    // Past 4 GiB, the ZIP64 field needs the version that knows it.
    if (record.size() > CentralHeaderSize + fields.rawName.size() && fields.version < VersionZip64
        && (quint64(fields.size) >= Zip64Value || quint64(fields.compressedSize) >= Zip64Value
            || quint64(fields.headerStart) >= Zip64Value)) {
        fields.version = VersionZip64;
        record = centralRecord(fields);
    }
    return record;
}

// Replaces the placeholders of a member written since the open.
bool VyZipPrivate::patchLocalHeader(const VyZipFileEntry *entry)
{
    const VyZipFileEntryPrivate *fd = get(entry);
    QIODevice *dev = out();
    char patch[Local::Sizes.length];
    const quint32 crc = fd->aesVersion == AesVersion2 ? 0 : quint32(entry->crc32());
    VyByteWriter::put32le(patch + (Local::Crc.offset - Local::Sizes.offset), crc);
    const quint64 compressed = quint64(entry->compressedSize());
    const quint64 size = quint64(entry->size());
    VyByteWriter::put32le(patch + (Local::CompressedSize.offset - Local::Sizes.offset),
        fd->zip64Local ? Zip64Value : quint32(compressed));
    VyByteWriter::put32le(
        patch + (Local::UncompressedSize.offset - Local::Sizes.offset), fd->zip64Local ? Zip64Value : quint32(size));
    if (!dev->seek(entry->headerStart() + Local::Sizes.offset))
        return abort(tr("Could not seek to next file header: %1").arg(dev->errorString()));
    if (dev->write(patch, sizeof patch) != qint64(sizeof patch))
        return abort(tr("Could not write file header: %1").arg(dev->errorString()));
    if (!fd->zip64Local)
        return true;
    char sizes[16];
    VyByteWriter::put64le(sizes, size);
    VyByteWriter::put64le(sizes + 8, compressed);
    const qint64 at = entry->headerStart() + LocalHeaderSize + fd->memberRecord()->rawName.size() + LocalZip64SizesAt;
    if (!dev->seek(at) || dev->write(sizes, sizeof sizes) != qint64(sizeof sizes))
        return abort(tr("Could not write file header: %1").arg(dev->errorString()));
    return true;
}

// The end records after the central directory of @p count records, which
// starts at @p begin and ends where the device stands.
bool VyZipPrivate::writeEndRecords(qint64 begin, qint64 count)
{
    QIODevice *dev = out();
    const qint64 at = dev->pos();
    const quint64 size = quint64(at - begin);
    const quint64 offset = quint64(begin - offsetDelta);
    QByteArray end;
    VyByteWriter w(&end);
    if (count > MaxRecords16 || size >= Zip64Value || offset >= Zip64Value) {
        w.u32le(Zip64EndSignature);
        w.u64le(Zip64EndSize - 12);
        w.u16le(quint16((HostUnix << 8) | VersionZip64));
        w.u16le(VersionZip64);
        w.u32le(0); // this disk
        w.u32le(0); // the disk where the directory starts
        w.u64le(quint64(count));
        w.u64le(quint64(count));
        w.u64le(size);
        w.u64le(offset);
        w.u32le(Zip64LocatorSignature);
        w.u32le(0); // the disk of the ZIP64 end record
        w.u64le(quint64(at - offsetDelta));
        w.u32le(1); // disks in all
    }
    w.u32le(EndOfCentralDirSignature);
    w.u16le(0); // this disk
    w.u16le(0); // the disk where the directory starts
    w.u16le(quint16(qMin<qint64>(count, Zip64Count)));
    w.u16le(quint16(qMin<qint64>(count, Zip64Count)));
    w.u32le(saturated(size));
    w.u32le(saturated(offset));
    // An update keeps the archive's comment.
    w.u16le(quint16(comment.size()));
    w.bytes(comment);
    if (dev->write(end) != end.size())
        return abort(tr("Could not write central dir record: %1").arg(dev->errorString()));
    return true;
}

bool VyZipPrivate::writeCentralDirectory()
{
    QIODevice *dev = out();
    const qint64 begin = qint64(m_offset);
    VypackPrivate *base = VypackPrivate::get(q);

    struct Item
    {
        qint64 headerStart;
        const VyZipFileEntry *file;
        const VyZipDirRecord *dir;
    };
    std::vector<Item> items;
    items.reserve(size_t(m_fileList.size() + dirRecords.size()));
    for (const VyZipFileEntry *e : qAsConst(m_fileList))
        items.push_back({ e->headerStart(), e, nullptr });
    // A directory that a later member of its path replaced is not listed again.
    const VypackDirectory *root = base->root();
    for (const VyZipDirRecord &r : qAsConst(dirRecords)) {
        const VypackEntry *dir = root->entry(r.path);
        if (dir && dir->isDirectory())
            items.push_back({ r.headerStart, nullptr, &r });
    }
    std::sort(items.begin(), items.end(), [](const Item &a, const Item &b) { return a.headerStart < b.headerStart; });

    for (const Item &item : items) {
        if (item.file && get(item.file)->written && !patchLocalHeader(item.file))
            return false;
    }
    if (!dev->seek(begin))
        return abort(tr("Could not seek to next file header: %1").arg(dev->errorString()));

    QByteArray cd;
    qint64 done = 0;
    for (const Item &item : items) {
        if (cd.size() > DirectoryPiece) {
            if (dev->write(cd) != cd.size())
                return abort(tr("Could not write file header: %1").arg(dev->errorString()));
            done += cd.size();
            cd.clear();
            if (!base->progress(done, -1))
                return abort(VypackError::Cancelled, base->errorStr);
        }
        if (item.file) {
            const VyZipFileEntryPrivate *fd = get(item.file);
            const VyZipMemberRecord *rec = fd->memberRecord();
            cd += !rec->centralRecord.isEmpty() && !fd->written ? rec->centralRecord : centralRecordOf(item.file);
        } else if (!item.dir->centralRecord.isEmpty()) {
            cd += item.dir->centralRecord;
        } else {
            const VyZipDirRecord &r = *item.dir;
            VyZipCentralFields fields;
            fields.rawName = r.rawName;
            fields.flags = r.flags;
            fields.dosTime = r.dosTime;
            fields.dosDate = r.dosDate;
            fields.perm = r.perm;
            fields.headerStart = r.headerStart - offsetDelta;
            fields.mtime = r.mtime;
            fields.version = versionNeeded(MethodStored, 0, quint64(fields.headerStart) >= Zip64Value);
            cd += centralRecord(fields);
        }
    }
    if (dev->write(cd) != cd.size())
        return abort(tr("Could not write file header: %1").arg(dev->errorString()));
    done += cd.size();
    if (!base->progress(done, done))
        return abort(VypackError::Cancelled, base->errorStr);

    if (!writeEndRecords(begin, qint64(items.size())))
        return false;

    return finishUpdate();
}

bool VyZip::closeArchive()
{
    if (!(mode() & QIODevice::WriteOnly))
        return true;
    // After a failed write no central directory may make the rest look whole.
    if (VypackPrivate::get(this)->writeFailed) {
        d->abandonMember();
        d->rollBack();
        delete d->oldFile;
        d->oldFile = nullptr;
        return false;
    }
    bool ok = true;
    if (d->m_currentFile) {
        qCWarning(VypackLog) << "Member" << d->m_currentFile->path() << "was not finished before closing";
        ok = doFinishWriting(d->m_written);
    }
    // An update that wrote nothing leaves the archive as it was.
    if (ok && (mode() & QIODevice::ReadOnly) && !d->modified) {
        delete d->oldFile;
        d->oldFile = nullptr;
        return true;
    }
    if (ok && !device())
        ok = false;
    if (ok)
        ok = d->writeCentralDirectory();
    if (!ok) {
        d->rollBack();
        VypackPrivate::get(this)->failWriting();
    }
    delete d->oldFile;
    d->oldFile = nullptr;
    return ok;
}
