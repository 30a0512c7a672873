// Writing and updating zip archives. Local headers are written with
// placeholders and patched on close, when the central directory follows.

#include "vyzip.h"
#include "vyzip_layout_p.h"
#include "vyzip_p.h"

#include "core/vycrc32_p.h"
#include "core/vypack_p.h"
#include "core/vypacklog.h"
#include "streams/vycompressiondevice.h"

#include <QBuffer>
#include <QFile>
#include <QSaveFile>

#include <algorithm>
#include <cerrno>
#include <ctime>
#include <unistd.h>
#include <vector>

using namespace VyZipLayout;

namespace {

inline QString tr(const char *text)
{
    return vyZipTr(text);
}

// Smaller members are deflated on the calling thread even when threads are asked for.
constexpr qint64 ThreadedMemberSize = 1024 * 1024;

} // namespace

// A failed write leaves no archive worth ending: the core remembers the
// failure, every later writing call fails with it, and a named target stays
// as it was.
bool VyZipPrivate::abort(const QString &message)
{
    abandonMember();
    rollBack();
    return VypackPrivate::get(q)->failWriting(message);
}

void VyZipPrivate::abandonMember()
{
    if (m_currentDev && m_currentDev != out())
        delete m_currentDev;
    m_currentDev = nullptr;
    m_currentFile = nullptr;
}

bool VyZipPrivate::checkWritable(const char *what)
{
    // After a failed read the end of the members is unknown: writing there
    // could land on them.
    if (!q->isOpen() || !readOk) {
        q->setErrorString(tr("Application error: ZIP file must be open before being written into"));
        qCWarning(VypackLog) << what << "failed: !isOpen()";
        return false;
    }
    if (!(q->mode() & QIODevice::WriteOnly)) {
        q->setErrorString(tr("Application error: attempted to write into non-writable ZIP file"));
        qCWarning(VypackLog) << what << "failed: !(mode() & QIODevice::WriteOnly)";
        return false;
    }
    if (!q->device())
        return fail(tr("Cannot create a device. Disk full?"));
    return true;
}

bool VyZipPrivate::writeLocalHeader(const QByteArray &rawName, quint16 flags, quint16 method, quint16 dosTime,
    quint16 dosDate, const uint times[3], bool sizesKnown)
{
    const bool withTimes = m_extraField == VyZip::ModificationTime;
    QByteArray header;
    header.reserve(LocalHeaderSize + rawName.size() + LocalTimestampFieldSize);
    VyByteWriter w(&header);
    w.u32le(LocalHeaderSignature);
    w.u16le(VersionWritten);
    w.u16le(flags);
    w.u16le(method);
    w.u16le(dosTime);
    w.u16le(dosDate);
    // Placeholders until close() knows the values.
    if (sizesKnown)
        w.zeros(Local::Sizes.length);
    else
        w.bytes("CRCqCSIZUSIZ", Local::Sizes.length);
    w.u16le(quint16(rawName.size()));
    w.u16le(withTimes ? LocalTimestampFieldSize : 0);
    w.bytes(rawName);
    if (withTimes) {
        w.u16le(ExtendedTimestampTag);
        w.u16le(LocalTimestampFieldSize - 4);
        w.u8(TimestampModification | TimestampAccess | TimestampCreation);
        w.u32le(times[0]);
        w.u32le(times[1]);
        w.u32le(times[2]);
    }
    if (out()->write(header) != header.size())
        return abort(tr("Could not write to the archive. Disk full?"));
    return true;
}

bool VyZip::doPrepareWriting(const QString &name, const QString &user, const QString &group, qint64 size, mode_t perm,
    const QDateTime &accessTime, const QDateTime &modificationTime, const QDateTime &creationTime)
{
    if (!d->checkWritable("doPrepareWriting"))
        return false;
    if (!d->startUpdate())
        return false;
    QIODevice *dev = d->out();
    if (!dev->seek(qint64(d->m_offset)))
        return d->fail(tr("Cannot seek in ZIP file. Disk full?"));

    const uint times[3]
        = { timestampSeconds(modificationTime), timestampSeconds(accessTime), timestampSeconds(creationTime) };

    const int slash = name.lastIndexOf(QLatin1Char('/'));
    VypackDirectory *parent = slash < 0 ? VypackPrivate::get(this)->root() : findOrCreate(name.left(slash));
    const QString entryName = slash < 0 ? name : name.mid(slash + 1);
    if (!parent)
        return VypackPrivate::get(this)->refuseCall(
            VypackError::InvalidArgument, tr("Cannot add %1: a part of its path is a file in the archive").arg(name));

    // A member of the same path is replaced: its bytes stay in the file as
    // dead space, the central directory no longer lists them.
    if (VyZipFileEntry *old = d->m_fileList.value(name)) {
        parent->removeEntry(old);
        delete old;
    }

    QByteArray rawName;
    quint16 flags;
    encodeName(name, &rawName, &flags);
    const int extraLen = d->m_extraField == ModificationTime ? LocalTimestampFieldSize : 0;
    const qint64 headerStart = dev->pos();

    auto *entry = new VyZipFileEntry(this, entryName, int(perm), modificationTime, user, group, QString(), name,
        headerStart + LocalHeaderSize + rawName.size() + extraLen, 0, d->m_compression, 0);
    entry->setHeaderStart(headerStart);
    VyZipFileEntryPrivate *fd = VyZipPrivate::get(entry);
    VyZipMemberRecord *rec = fd->memberRecord();
    rec->rawName = rawName;
    fd->flags = flags;
    fd->written = true;
    rec->mtime = times[0];
    rec->localExtraLen = extraLen;
    unixToDos(modificationTime, &rec->dosTime, &rec->dosDate);
    if (!parent->addEntryV2(entry))
        return VypackPrivate::get(this)->refuseCall(
            VypackError::InvalidArgument, tr("Cannot add %1: a directory of that name is in the archive").arg(name));
    d->m_currentFile = entry;
    d->m_fileList.insert(name, entry);
    d->modified = true;

    if (!d->writeLocalHeader(rawName, flags, quint16(fd->encoding), rec->dosTime, rec->dosDate, times, false))
        return false;
    d->m_crc = 0;
    d->m_written = 0;

    if (d->m_compression == MethodStored) {
        d->m_currentDev = dev;
        return true;
    }
    auto *deflater = new VyCompressionDevice(dev, false, VyCompressionDevice::GZip);
    deflater->setSkipHeaders();
    // Threads pay off only for members of several of their blocks.
    if (d->threads != 1 && size >= ThreadedMemberSize)
        deflater->setThreadCount(d->threads);
    d->m_currentDev = deflater;
    if (!deflater->open(QIODevice::WriteOnly))
        return d->abort(tr("Could not open compression device: %1").arg(deflater->errorString()));
    return true;
}

bool VyZip::writeData(const char *data, qint64 size)
{
    VypackPrivate *base = VypackPrivate::get(this);
    if (!base->acceptData(size))
        return false;
    // After a cancelled write there is nothing to write to; the message of
    // the failure that cancelled it stays.
    if (!device())
        return false;
    if (!d->m_currentFile || !d->m_currentDev)
        return base->failWriting(tr("No file or device"));
    if (size <= 0)
        return size == 0;
    d->m_crc = vyCrc32(quint32(d->m_crc), data, size);
    if (d->m_currentDev->write(data, size) != size)
        return d->abort(tr("Error writing data: %1").arg(d->m_currentDev->errorString()));
    d->m_written += size;
    return true;
}

bool VyZip::doFinishWriting(qint64 size)
{
    VyZipFileEntry *entry = d->m_currentFile;
    if (!entry || !d->m_currentDev)
        return d->fail(tr("No file or device"));
    QIODevice *dev = d->out();
    if (d->m_currentDev != dev) {
        auto *deflater = static_cast<VyCompressionDevice *>(d->m_currentDev);
        deflater->close(); // ends the deflate stream
        const bool ok = deflater->error() == QFileDevice::NoError;
        const QString why = deflater->errorString();
        delete deflater;
        d->m_currentDev = nullptr;
        if (!ok)
            return d->abort(tr("Error writing data: %1").arg(why));
    }
    d->m_currentDev = nullptr;

    // The bytes that went through are what the headers must describe.
    if (size != d->m_written)
        qCWarning(VypackLog) << "Member" << entry->path() << "was announced with" << size << "bytes but" << d->m_written
                             << "were written";
    const VyZipMemberRecord *rec = VyZipPrivate::get(entry)->memberRecord();
    const qint64 compressed
        = dev->pos() - entry->headerStart() - LocalHeaderSize - rec->rawName.size() - rec->localExtraLen;
    if (d->m_written > Max32 || compressed > Max32 || entry->headerStart() > Max32)
        return d->abort(tr("Member %1 is too large for a ZIP file without ZIP64 extensions").arg(entry->path()));
    entry->setSize(d->m_written);
    entry->setCompressedSize(compressed);
    entry->setCRC32(d->m_crc);
    d->m_currentFile = nullptr;
    d->m_offset = quint64(dev->pos());
    return true;
}

bool VyZip::doWriteDir(const QString &name, const QString &user, const QString &group, mode_t perm,
    const QDateTime &atime, const QDateTime &mtime, const QDateTime &ctime)
{
    if (!d->checkWritable("doWriteDir"))
        return false;
    if (!d->startUpdate())
        return false;
    QIODevice *dev = d->out();
    if (!dev->seek(qint64(d->m_offset)))
        return d->fail(tr("Cannot seek in ZIP file. Disk full?"));

    QString path = name;
    while (path.endsWith(QLatin1Char('/')))
        path.chop(1);
    if (path.isEmpty())
        return true; // the root is not a member
    VypackDirectory *dir = findOrCreate(path);
    if (!dir)
        return VypackPrivate::get(this)->refuseCall(
            VypackError::InvalidArgument, tr("Cannot add %1: a part of its path is a file in the archive").arg(name));
    // The tree shows the directory itself, with its own mode and time.
    VypackEntryPrivate *ed = VypackEntryPrivate::get(dir);
    ed->access = perm;
    ed->date = mtime;
    ed->hasUnixTime = false;
    ed->user = user;
    ed->group = group;

    VyZipDirRecord rec;
    encodeName(path + QLatin1Char('/'), &rec.rawName, &rec.flags);
    rec.path = path;
    rec.headerStart = dev->pos();
    rec.perm = perm;
    const uint times[3] = { timestampSeconds(mtime), timestampSeconds(atime), timestampSeconds(ctime) };
    rec.mtime = times[0];
    unixToDos(mtime, &rec.dosTime, &rec.dosDate);
    // Directories are stored empty, whatever the compression setting.
    if (!d->writeLocalHeader(rec.rawName, rec.flags, MethodStored, rec.dosTime, rec.dosDate, times, true))
        return false;
    d->dirRecords.insert(rec.rawName, rec);
    d->modified = true;
    d->m_offset = quint64(dev->pos());
    return true;
}

bool VyZip::doWriteSymLink(const QString &name, const QString &target, const QString &user, const QString &group,
    mode_t perm, const QDateTime &atime, const QDateTime &mtime, const QDateTime &ctime)
{
    const int saved = d->m_compression;
    d->m_compression = MethodStored;
    bool ok = doPrepareWriting(name, user, group, 0, perm | UnixSymlink, atime, mtime, ctime);
    if (ok) {
        VypackEntryPrivate::get(d->m_currentFile)->symlink = target;
        const QByteArray bytes = target.toLocal8Bit();
        ok = writeData(bytes.constData(), bytes.size()) && finishWriting(bytes.size());
    }
    d->m_compression = saved;
    return ok;
}

QByteArray VyZipPrivate::centralRecord(const QByteArray &rawName, quint16 flags, quint16 method, quint16 dosTime,
    quint16 dosDate, quint32 crc, qint64 compressedSize, qint64 size, mode_t perm, qint64 headerStart, uint mtime) const
{
    const bool withTimes = m_extraField == VyZip::ModificationTime;
    QByteArray rec;
    rec.reserve(CentralHeaderSize + rawName.size() + CentralTimestampFieldSize);
    VyByteWriter w(&rec);
    w.u32le(CentralHeaderSignature);
    w.u8(VersionWritten);
    w.u8(HostUnix);
    w.u16le(VersionWritten);
    w.u16le(flags);
    w.u16le(method);
    w.u16le(dosTime);
    w.u16le(dosDate);
    w.u32le(crc);
    w.u32le(quint32(compressedSize));
    w.u32le(quint32(size));
    w.u16le(quint16(rawName.size()));
    w.u16le(withTimes ? CentralTimestampFieldSize : 0);
    w.u16le(0); // comment
    w.u16le(0); // disk
    w.u16le(0); // internal attributes
    // Tools that do not read Unix modes still see a directory.
    w.u16le((perm & UnixTypeMask) == UnixDirectory ? DosDirectoryAttribute : 0);
    w.u16le(quint16(perm & 0xffff));
    w.u32le(quint32(headerStart));
    w.bytes(rawName);
    if (withTimes) {
        w.u16le(ExtendedTimestampTag);
        w.u16le(CentralTimestampFieldSize - 4);
        w.u8(TimestampModification | TimestampAccess | TimestampCreation);
        w.u32le(mtime);
    }
    return rec;
}

// Replaces the placeholders of a member written since the open.
bool VyZipPrivate::patchLocalHeader(const VyZipFileEntry *entry)
{
    QIODevice *dev = out();
    char patch[Local::Sizes.length];
    VyByteWriter::put32le(patch + Local::Crc.offset - Local::Sizes.offset, quint32(entry->crc32()));
    VyByteWriter::put32le(patch + Local::CompressedSize.offset - Local::Sizes.offset, quint32(entry->compressedSize()));
    VyByteWriter::put32le(patch + Local::UncompressedSize.offset - Local::Sizes.offset, quint32(entry->size()));
    if (!dev->seek(entry->headerStart() + Local::Sizes.offset))
        return abort(tr("Could not seek to next file header: %1").arg(dev->errorString()));
    if (dev->write(patch, sizeof patch) != qint64(sizeof patch))
        return abort(tr("Could not write file header: %1").arg(dev->errorString()));
    return true;
}

// The end record after the central directory of @p count records, which
// starts at @p begin and ends where the device stands.
bool VyZipPrivate::writeEndRecord(qint64 begin, int count)
{
    QIODevice *dev = out();
    QByteArray end;
    VyByteWriter w(&end);
    w.u32le(EndOfCentralDirSignature);
    w.u16le(0); // this disk
    w.u16le(0); // the disk where the directory starts
    w.u16le(quint16(count));
    w.u16le(quint16(count));
    w.u32le(quint32(dev->pos() - begin));
    w.u32le(quint32(begin - offsetDelta));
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
    const VypackDirectory *root = VypackPrivate::get(q)->root();
    for (const VyZipDirRecord &r : qAsConst(dirRecords)) {
        const VypackEntry *dir = root->entry(r.path);
        if (dir && dir->isDirectory())
            items.push_back({ r.headerStart, nullptr, &r });
    }
    std::sort(items.begin(), items.end(), [](const Item &a, const Item &b) { return a.headerStart < b.headerStart; });
    if (items.size() > 0xffff)
        return abort(tr("Too many members for a ZIP file without ZIP64 extensions: %1").arg(items.size()));
    if (begin > Max32)
        return abort(tr("The archive is too large for a ZIP file without ZIP64 extensions"));

    for (const Item &item : items) {
        if (item.file && get(item.file)->written && !patchLocalHeader(item.file))
            return false;
    }
    if (!dev->seek(begin))
        return abort(tr("Could not seek to next file header: %1").arg(dev->errorString()));

    QByteArray cd;
    for (const Item &item : items) {
        if (cd.size() > (1 << 20)) {
            if (dev->write(cd) != cd.size())
                return abort(tr("Could not write file header: %1").arg(dev->errorString()));
            cd.clear();
        }
        if (item.file) {
            const VyZipFileEntryPrivate *fd = get(item.file);
            const VyZipMemberRecord *rec = fd->memberRecord();
            if (!rec->centralRecord.isEmpty() && !fd->written) {
                cd += rec->centralRecord;
                continue;
            }
            cd += centralRecord(rec->rawName, fd->flags, quint16(fd->encoding), rec->dosTime, rec->dosDate,
                quint32(fd->crc), fd->compressedSize, item.file->size(), item.file->permissions(),
                fd->headerStart - offsetDelta, rec->mtime);
        } else if (!item.dir->centralRecord.isEmpty()) {
            cd += item.dir->centralRecord;
        } else {
            const VyZipDirRecord &r = *item.dir;
            cd += centralRecord(r.rawName, r.flags, MethodStored, r.dosTime, r.dosDate, 0, 0, 0, r.perm,
                r.headerStart - offsetDelta, r.mtime);
        }
    }
    if (dev->write(cd) != cd.size())
        return abort(tr("Could not write file header: %1").arg(dev->errorString()));

    if (!writeEndRecord(begin, int(items.size())))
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
