// Writing zip members. A member's local header is written with
// placeholders, which close() patches before the central directory
// (vyzipdirectory.cpp) follows; the data goes through the member's
// compression and encryption on the way.

#include "vyzip.h"
#include "vyzip_layout_p.h"
#include "vyzip_p.h"

#include "core/vycrc32_p.h"
#include "core/vypack_p.h"
#include "core/vypacklog.h"
#include "streams/vycompressiondevice.h"
#include "streams/vycompressiondevice_p.h"
#include "streams/vyzipcrypto_p.h"
#include "streams/vyziplzmafilter_p.h"

#include <QSaveFile>

using namespace VyZipLayout;

namespace {

inline QString tr(const char *text)
{
    return vyZipTr(text);
}

// Smaller members are deflated on the calling thread even when threads are asked for.
constexpr qint64 ThreadedMemberSize = 1024 * 1024;
// A member announced this large gets 64-bit sizes in its local header: what
// it compresses to (codecs grow incompressible data by well under 1/64,
// encryption by at most 28 bytes) might not fit 32 bits.
constexpr qint64 LocalZip64Size = Max32 - Max32 / 64;
// A deflate stream of no data: one final fixed block with its end code.
constexpr char EmptyDeflateStream[2] = { 0x03, 0x00 };
// AES key strength 3: AES-256.
constexpr quint8 Aes256 = 3;

} // namespace

// A failed write leaves no archive worth ending: the core remembers the
// failure, every later writing call fails with it, and a named target stays
// as it was.
bool VyZipPrivate::abort(const QString &message)
{
    return abort(VypackError::WriteFailed, message);
}

bool VyZipPrivate::abort(VypackError code, const QString &message)
{
    abandonMember();
    rollBack();
    return VypackPrivate::get(q)->failWriting(code, message);
}

void VyZipPrivate::abandonMember()
{
    if (m_currentDev && m_currentDev != out() && m_currentDev != m_encrypter)
        delete m_currentDev;
    delete m_encrypter;
    m_encrypter = nullptr;
    m_currentDev = nullptr;
    m_currentFile = nullptr;
}

bool VyZipPrivate::checkWritable(const char *what)
{
    // After a failed read the end of the members is unknown: writing there
    // could land on them.
    if (!q->isOpen() || !readOk) {
        fail(VypackError::InvalidArgument, tr("Application error: ZIP file must be open before being written into"));
        qCWarning(VypackLog) << what << "failed: !isOpen()";
        return false;
    }
    if (!(q->mode() & QIODevice::WriteOnly)) {
        fail(VypackError::InvalidArgument, tr("Application error: attempted to write into non-writable ZIP file"));
        qCWarning(VypackLog) << what << "failed: !(mode() & QIODevice::WriteOnly)";
        return false;
    }
    if (!q->device())
        return fail(VypackError::WriteFailed, tr("Cannot create a device. Disk full?"));
    // A new directory would be made of the old records, whose offsets are
    // what is damaged, or of what the scan guessed, or would lie where a
    // record claims data: an archive that still reads is not replaced by
    // one that may not.
    if ((q->mode() & QIODevice::ReadOnly) && directoryDamaged) {
        const QString name = q->fileName();
        return VypackPrivate::get(q)->refuseCall(VypackError::Corrupt,
            name.isEmpty()
                ? tr("The central directory of this archive is damaged: it can be read but not updated")
                : tr("The central directory of %1 is damaged: the archive can be read but not updated").arg(name));
    }
    return true;
}

bool VyZipPrivate::writeLocalHeader(const VyZipLocalFields &fields, int *extraLen)
{
    const bool withTimes = m_extraField == VyZip::ModificationTime;
    QByteArray extra;
    // The ZIP64 field first: close() patches it where the header says.
    if (fields.zip64)
        extra += localZip64Extra(0, 0);
    if (withTimes) {
        VyByteWriter t(&extra);
        t.u16le(ExtendedTimestampTag);
        t.u16le(LocalTimestampFieldSize - 4);
        t.u8(TimestampModification | TimestampAccess | TimestampCreation);
        t.u32le(fields.times[0]);
        t.u32le(fields.times[1]);
        t.u32le(fields.times[2]);
    }
    if (fields.aesStrength)
        extra += aesExtra(fields.aesMethod, fields.aesStrength);
    QByteArray header;
    header.reserve(LocalHeaderSize + fields.rawName.size() + extra.size());
    VyByteWriter w(&header);
    w.u32le(LocalHeaderSignature);
    w.u16le(fields.version);
    w.u16le(fields.flags);
    w.u16le(fields.method);
    w.u16le(fields.dosTime);
    w.u16le(fields.dosDate);
    // Placeholders until close() knows the values.
    if (!fields.placeholders)
        w.zeros(Local::Sizes.length);
    else
        w.bytes("CRCqCSIZUSIZ", Local::Sizes.length);
    w.u16le(quint16(fields.rawName.size()));
    w.u16le(quint16(extra.size()));
    w.bytes(fields.rawName);
    w.bytes(extra);
    if (out()->write(header) != header.size())
        return abort(tr("Could not write to the archive. Disk full?"));
    *extraLen = extra.size();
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
        return d->fail(VypackError::WriteFailed, tr("Cannot seek in ZIP file. Disk full?"));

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

    // Links are no secret data: they stay links to every reader.
    const bool link = (perm & UnixTypeMask) == UnixSymlink;
    QByteArray password = link ? QByteArray() : VypackPrivate::get(this)->password(name).toUtf8();
    const bool zipCrypto = !password.isEmpty() && d->encryption == ZipCryptoEncryption;
    VyZipLocalFields fields;
    encodeName(name, &fields.rawName, &fields.flags);
    fields.times[0] = timestampSeconds(modificationTime);
    fields.times[1] = timestampSeconds(accessTime);
    fields.times[2] = timestampSeconds(creationTime);
    unixToDos(modificationTime, &fields.dosTime, &fields.dosDate);
    fields.method = quint16(d->m_compression);
    // An empty member is stored, as Info-ZIP and 7-Zip store it (7-Zip
    // refuses an xz stream without blocks); deflate writes its empty stream,
    // as it always has.
    if (size == 0 && fields.method != MethodDeflated)
        fields.method = MethodStored;
    fields.zip64 = size >= LocalZip64Size;
    if (fields.method == MethodLzma)
        fields.flags |= FlagLzmaEndMarker;
    if (!password.isEmpty()) {
        fields.flags |= FlagEncrypted;
        if (zipCrypto) {
            // The check byte comes from the time, the CRC after the data;
            // the header gets the sizes as well (as Info-ZIP writes it), so
            // that a reader of a pipe finds the end of a stored member.
            fields.flags |= FlagDataDescriptor;
        } else {
            fields.aesMethod = fields.method;
            fields.aesStrength = Aes256;
            fields.method = MethodAes;
        }
    }
    fields.version = versionNeeded(fields.method, fields.aesMethod, fields.zip64);
    const qint64 headerStart = dev->pos();

    // The entry has the method of its data; its headers say AES in front of it.
    auto *entry = new VyZipFileEntry(this, entryName, int(perm), modificationTime, user, group, QString(), name, -1, 0,
        fields.aesStrength ? fields.aesMethod : fields.method, 0);
    entry->setHeaderStart(headerStart);
    VyZipFileEntryPrivate *fd = VyZipPrivate::get(entry);
    VyZipMemberRecord *rec = fd->memberRecord();
    rec->rawName = fields.rawName;
    rec->mtime = fields.times[0];
    rec->dosTime = fields.dosTime;
    rec->dosDate = fields.dosDate;
    rec->versionNeeded = fields.version;
    fd->flags = fields.flags;
    fd->written = true;
    fd->zip64Local = fields.zip64;
    fd->aesStrength = fields.aesStrength;
    fd->aesVersion = fields.aesStrength ? quint8(AesVersion2) : 0;
    VypackEntryPrivate::get(entry)->encrypted = (fields.flags & FlagEncrypted) != 0;
    if (!parent->addEntryV2(entry))
        return VypackPrivate::get(this)->refuseCall(
            VypackError::InvalidArgument, tr("Cannot add %1: a directory of that name is in the archive").arg(name));
    d->m_currentFile = entry;
    d->m_fileList.insert(name, entry);
    d->modified = true;

    bool ok = d->writeLocalHeader(fields, &rec->localExtraLen);
    d->m_dataStart = dev->pos();
    VypackEntryPrivate::get(entry)->file.pos = d->m_dataStart;
    ok = ok && d->startMemberData(entry, size, password);
    vypackWipe(password);
    return ok;
}

bool VyZipPrivate::startMemberData(VyZipFileEntry *entry, qint64 size, const QByteArray &password)
{
    m_crc = 0;
    m_written = 0;
    QIODevice *dev = out();
    VyZipFileEntryPrivate *fd = get(entry);
    QIODevice *sink = dev;
    if (fd->flags & FlagEncrypted) {
        QString why;
        m_encrypter = fd->aesStrength
            ? VyZipEncryptDevice::startAes(dev, password, fd->aesStrength, &why)
            : VyZipEncryptDevice::startZipCrypto(dev, password, quint8(fd->memberRecord()->dosTime >> 8), &why);
        if (!m_encrypter)
            return abort(tr("Could not encrypt %1: %2").arg(fd->memberRecord()->path, why));
        sink = m_encrypter;
    }
    m_emptyDeflate = fd->encoding == MethodDeflated && size == 0 && level != 0;
    if (fd->encoding == MethodStored || m_emptyDeflate) {
        m_currentDev = sink;
        return true;
    }
    VyCompressionDevice *compressor = nullptr;
    switch (fd->encoding) {
    case MethodBzip2:
        compressor = new VyCompressionDevice(sink, false, VyCompressionDevice::BZip2);
        break;
    case MethodZstd:
        compressor = new VyCompressionDevice(sink, false, VyCompressionDevice::Zstd);
        break;
    case MethodXz:
        compressor = new VyCompressionDevice(sink, false, VyCompressionDevice::Xz);
        break;
    case MethodLzma: {
        auto *filter = new VyZipLzmaFilter;
        filter->setCompressionLevel(level);
        compressor = VyCompressionDevicePrivate::create(sink, false, filter);
        compressor->setSkipHeaders();
        break;
    }
    default:
        compressor = new VyCompressionDevice(sink, false, VyCompressionDevice::GZip);
        compressor->setSkipHeaders();
        // Threads pay off only for members of several of their blocks; the
        // other codecs would write several streams, which zip readers stop at.
        if (threads != 1 && size >= ThreadedMemberSize)
            compressor->setThreadCount(threads);
        break;
    }
    if (fd->encoding != MethodLzma)
        compressor->setCompressionLevel(level);
    m_currentDev = compressor;
    if (!compressor->open(QIODevice::WriteOnly))
        return abort(tr("Could not open compression device: %1").arg(compressor->errorString()));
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
        return base->failWriting(VypackError::InvalidArgument, tr("No file or device"));
    if (size <= 0)
        return size == 0;
    d->m_crc = vyCrc32(quint32(d->m_crc), data, size);
    if (d->m_currentDev->write(data, size) != size)
        return d->abort(tr("Error writing data: %1").arg(d->m_currentDev->errorString()));
    d->m_written += size;
    return true;
}

// Ends the member's compression and encryption, and writes the descriptor
// that follows a member whose header said the sizes come after the data.
bool VyZipPrivate::finishMemberData(VyZipFileEntry *entry)
{
    QIODevice *dev = out();
    // What zlib writes for no data, without a deflater's set-up for each
    // of many empty files.
    if (m_emptyDeflate && m_written == 0 && m_currentDev->write(EmptyDeflateStream, 2) != 2)
        return abort(tr("Error writing data: %1").arg(m_currentDev->errorString()));
    if (m_currentDev != dev && m_currentDev != m_encrypter) {
        auto *compressor = static_cast<VyCompressionDevice *>(m_currentDev);
        compressor->close(); // ends the stream
        const bool ok = compressor->error() == QFileDevice::NoError;
        const QString why = compressor->errorString();
        delete compressor;
        m_currentDev = nullptr;
        if (!ok)
            return abort(tr("Error writing data: %1").arg(why));
    }
    m_currentDev = nullptr;
    if (m_encrypter) {
        const bool ok = m_encrypter->finish();
        const QString why = m_encrypter->errorString();
        delete m_encrypter;
        m_encrypter = nullptr;
        if (!ok)
            return abort(tr("Error writing data: %1").arg(why));
    }
    const VyZipFileEntryPrivate *fd = get(entry);
    const qint64 compressed = dev->pos() - m_dataStart;
    if (!fd->zip64Local && (m_written > Max32 || compressed > Max32))
        return abort(VypackError::TooLarge,
            tr("Member %1 grew past 4 GiB beyond the size it was announced with").arg(entry->path()));
    entry->setSize(m_written);
    entry->setCompressedSize(compressed);
    entry->setCRC32(m_crc);
    if (fd->flags & FlagDataDescriptor) {
        QByteArray descriptor;
        VyByteWriter w(&descriptor);
        w.u32le(DataDescriptorSignature);
        w.u32le(quint32(m_crc));
        if (fd->zip64Local) {
            w.u64le(quint64(compressed));
            w.u64le(quint64(m_written));
        } else {
            w.u32le(quint32(compressed));
            w.u32le(quint32(m_written));
        }
        if (dev->write(descriptor) != descriptor.size())
            return abort(tr("Error writing data: %1").arg(dev->errorString()));
    }
    return true;
}

bool VyZip::doFinishWriting(qint64 size)
{
    VyZipFileEntry *entry = d->m_currentFile;
    if (!entry || !d->m_currentDev)
        return d->fail(VypackError::InvalidArgument, tr("No file or device"));
    // The bytes that went through are what the headers must describe.
    if (size != d->m_written)
        qCWarning(VypackLog) << "Member" << entry->path() << "was announced with" << size << "bytes but" << d->m_written
                             << "were written";
    if (!d->finishMemberData(entry))
        return false;
    d->m_currentFile = nullptr;
    d->m_offset = quint64(d->out()->pos());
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
        return d->fail(VypackError::WriteFailed, tr("Cannot seek in ZIP file. Disk full?"));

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
    VyZipLocalFields fields;
    encodeName(path + QLatin1Char('/'), &fields.rawName, &fields.flags);
    rec.rawName = fields.rawName;
    rec.flags = fields.flags;
    rec.path = path;
    rec.headerStart = dev->pos();
    rec.perm = perm;
    fields.times[0] = timestampSeconds(mtime);
    fields.times[1] = timestampSeconds(atime);
    fields.times[2] = timestampSeconds(ctime);
    rec.mtime = fields.times[0];
    unixToDos(mtime, &rec.dosTime, &rec.dosDate);
    fields.dosTime = rec.dosTime;
    fields.dosDate = rec.dosDate;
    // Directories are stored empty, whatever the compression setting.
    fields.method = MethodStored;
    fields.placeholders = false;
    int extraLen = 0;
    if (!d->writeLocalHeader(fields, &extraLen))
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
