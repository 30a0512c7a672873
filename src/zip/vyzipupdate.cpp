// Updating a zip archive without putting the old one at risk: a named
// archive is written anew beside itself; on a caller's device the new
// members and directory go after everything the device holds.

#include "vyzip.h"
#include "vyzip_layout_p.h"
#include "vyzip_p.h"

#include "core/vybytes_p.h"
#include "core/vypack_p.h"
#include "core/vypacklog.h"

#include <QBuffer>
#include <QFile>
#include <QSaveFile>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <limits>
#include <unistd.h>
#include <vector>

using namespace VyZipLayout;

namespace {

inline QString tr(const char *text)
{
    return vyZipTr(text);
}

// unzip looks for the end record in the last 66,000 bytes of a file, Python
// in the last 65,557: the copy of the old end stays closer than that to the
// end of the device while the next copy is written.
constexpr qint64 EndRecordReach = 60000;
// An old directory larger than this is not copied ahead (see VyZipAppendDevice).
constexpr qint64 MaxCopiedDirectory = 8 * 1024 * 1024;
// The copy of a named archive's members reports its progress this often.
constexpr qint64 CopyStep = 16 * 1024 * 1024;

} // namespace

bool VyZipPrivate::startUpdate()
{
    if (updateStarted || (q->mode() & QIODevice::ReadWrite) != QIODevice::ReadWrite)
        return true;
    updateStarted = true;
    VypackPrivate *base = VypackPrivate::get(q);
    if (!q->fileName().isEmpty() && qobject_cast<QFile *>(base->dev) && base->deviceOwned && !base->saveFile)
        return startCopy();
    return startAppend();
}

// Updating a named archive writes a new copy beside it, which close()
// renames into place: until then the old archive stays whole on disk. The
// members before the old central directory are copied as they are, so every
// offset stays valid.
bool VyZipPrivate::startCopy()
{
    VypackPrivate *base = VypackPrivate::get(q);
    auto *old = static_cast<QFile *>(base->dev);
    auto *copy = new QSaveFile(q->fileName());
    if (!copy->open(QIODevice::WriteOnly)) {
        fail(vypackOpenFailure(q->fileName(), QIODevice::WriteOnly),
            tr("Could not create a new copy of %1: %2").arg(q->fileName(), copy->errorString()));
        delete copy;
        return false;
    }

    const qint64 length = qint64(m_offset);
    qint64 done = 0;
    bool ok = true;
    VypackPrivate *core = VypackPrivate::get(q);
    if (old->flush()) {
        // In the kernel (and shared, on file systems that can) where possible,
        // in steps that let the progress handler hear of it.
        loff_t in = 0;
        loff_t out = 0;
        while (ok && done < length) {
            const ssize_t n = copy_file_range(
                old->handle(), &in, copy->handle(), &out, size_t(qMin<qint64>(length - done, CopyStep)), 0);
            if (n <= 0)
                break;
            done += n;
            ok = core->progress(done, length);
        }
    }
    ok = ok && copy->seek(done) && old->seek(done);
    QByteArray buffer;
    while (ok && done < length) {
        buffer.resize(int(qMin<qint64>(length - done, 1 << 20)));
        const qint64 n = old->read(buffer.data(), buffer.size());
        ok = n > 0 && copy->write(buffer.constData(), n) == n;
        done += qMax<qint64>(n, 0);
        ok = ok && core->progress(done, length);
    }
    if (!ok || !copy->seek(length)) {
        if (core->error != VypackError::Cancelled)
            fail(VypackError::WriteFailed,
                tr("Could not create a new copy of %1: %2").arg(q->fileName(), copy->errorString()));
        copy->cancelWriting();
        delete copy;
        return false;
    }

    // The old file stays open for reading the members already there.
    oldFile = old;
    base->deviceOwned = false;
    base->saveFile = copy;
    base->dev = copy;
    return true;
}

// A caller's device cannot be replaced all at once: nothing of the old
// archive is written, the new members and the new directory follow what the
// device holds, and a failure cuts it back to its old length. Of the old
// archive only its directory and end record become dead space.
bool VyZipPrivate::startAppend()
{
    QIODevice *dev = q->device();
    const qint64 oldDirectory = qint64(m_offset); // the first central record, or the end record
    oldLength = dev->size();
    m_offset = quint64(oldLength);
    auto *file = qobject_cast<QFileDevice *>(dev);
    // Bytes a file device buffers could reach the file after a failure has
    // cut it back: a file is written straight through its descriptor.
    if (!file || file->handle() < 0 || (dev->openMode() & QIODevice::Append) || !file->flush())
        return true;
    // Read without moving the device, which member devices may stand on.
    const qint64 length = endRecordEnd - oldDirectory;
    QByteArray oldEnd;
    if (endRecordAt >= oldDirectory && endRecordEnd <= oldLength && length <= MaxCopiedDirectory) {
        oldEnd.resize(int(length));
        if (::pread(file->handle(), oldEnd.data(), size_t(length), off_t(oldDirectory)) != length)
            oldEnd.clear();
    }
    appender = new VyZipAppendDevice(file->handle(), oldLength, oldEnd, endRecordAt - oldDirectory,
        zip64EndAt >= oldDirectory ? zip64EndAt - oldDirectory : -1, offsetDelta);
    appender->open(QIODevice::WriteOnly | QIODevice::Unbuffered);
    return true;
}

QIODevice *VyZipPrivate::out() const
{
    return appender ? static_cast<QIODevice *>(appender) : q->device();
}

bool VyZipPrivate::finishUpdate()
{
    if (appender && !appender->commit())
        return abort(tr("Could not write central dir record: %1").arg(appender->errorString()));
    delete appender;
    appender = nullptr;
    oldLength = -1;
    return true;
}

void VyZipPrivate::rollBack()
{
    if (oldLength < 0)
        return;
    QIODevice *dev = q->device();
    bool ok = false;
    if (appender) {
        ok = appender->rollBack();
    } else if (auto *buffer = qobject_cast<QBuffer *>(dev)) {
        buffer->buffer().truncate(int(oldLength));
        ok = true;
    }
    if (!ok)
        qCWarning(VypackLog) << "VyZip: the device could not be cut back to its old length" << oldLength;
    delete appender;
    appender = nullptr;
    oldLength = -1;
}

// ---------------------------------------------------------------- appending to a file

VyZipAppendDevice::VyZipAppendDevice(
    int fd, qint64 oldLength, const QByteArray &oldEnd, qint64 endRecordAt, qint64 zip64EndAt, qint64 offsetDelta)
    : m_fd(fd)
    , m_oldLength(oldLength)
    , m_copy(oldEnd)
    , m_dirOffsetAt(endRecordAt + End::CentralDirOffset.offset)
    , m_zip64EndAt(zip64EndAt)
    , m_locatorAt(endRecordAt - Zip64LocatorSize)
    , m_offsetDelta(offsetDelta)
    , m_limit(oldEnd.isEmpty() ? std::numeric_limits<qint64>::max() : oldLength)
    , m_copyEnd(oldLength)
    , m_end(oldLength)
{
    // Small directories are copied often enough for the old end record to
    // stay within unzip's reach at every moment; larger ones less often, so
    // that copying costs at most a fifth of what is written.
    const qint64 copySize = m_copy.size();
    m_gap = qMax(EndRecordReach - 2 * copySize, 4 * copySize);
}

bool VyZipAppendDevice::isSequential() const
{
    return false;
}

qint64 VyZipAppendDevice::size() const
{
    return m_end;
}

bool VyZipAppendDevice::seek(qint64 pos)
{
    // The old archive is not to be written.
    if (pos < m_oldLength)
        return false;
    return QIODevice::seek(pos);
}

bool VyZipAppendDevice::writeAt(qint64 pos, const char *data, qint64 len)
{
    while (len > 0) {
        const ssize_t n = ::pwrite(m_fd, data, size_t(len), off_t(pos));
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0) {
            setErrorString(QString::fromLocal8Bit(strerror(n < 0 ? errno : ENOSPC)));
            return false;
        }
        data += n;
        len -= n;
        pos += n;
    }
    return true;
}

// Writes the copy of the old end further on, beyond the one before (which
// stays whole while this one is written), and lets the data run up to it.
bool VyZipAppendDevice::moveCopyAhead()
{
    const qint64 at = m_copyEnd + m_gap;
    const quint64 offset = quint64(at - m_offsetDelta);
    if (m_zip64EndAt >= 0) {
        // The ZIP64 end record says where the directory is, the locator where that record is.
        VyByteWriter::put64le(m_copy.data() + m_zip64EndAt + Zip64End::CentralDirOffset.offset, offset);
        VyByteWriter::put64le(
            m_copy.data() + m_locatorAt + Zip64Locator::EndOffset.offset, offset + quint64(m_zip64EndAt));
        if (offset >= Zip64Value)
            VyByteWriter::put32le(m_copy.data() + m_dirOffsetAt, Zip64Value);
    } else if (offset >= Zip64Value) {
        // An end record without ZIP64 cannot point this far: the last copy
        // stays where it is, which this library's forward scan still finds.
        m_limit = std::numeric_limits<qint64>::max();
        return true;
    }
    if (offset < Zip64Value)
        VyByteWriter::put32le(m_copy.data() + m_dirOffsetAt, quint32(offset));
    if (!writeAt(at, m_copy.constData(), m_copy.size()))
        return false;
    m_limit = at;
    m_copyEnd = at + m_copy.size();
    return true;
}

qint64 VyZipAppendDevice::writeData(const char *data, qint64 len)
{
    qint64 at = pos();
    if (at < m_oldLength)
        return -1;
    qint64 done = 0;
    while (done < len) {
        if (at >= m_limit && !moveCopyAhead())
            return done > 0 ? done : -1;
        const qint64 n = qMin(len - done, m_limit - at);
        if (!writeAt(at, data + done, n))
            return done > 0 ? done : -1;
        done += n;
        at += n;
        m_end = qMax(m_end, at);
    }
    return done;
}

qint64 VyZipAppendDevice::readData(char *, qint64)
{
    return -1;
}

bool VyZipAppendDevice::commit()
{
    // Until the copy beyond the new end record is cut off, readers still
    // find the old archive there.
    if (::ftruncate(m_fd, off_t(m_end)) != 0) {
        setErrorString(QString::fromLocal8Bit(strerror(errno)));
        return false;
    }
    return true;
}

bool VyZipAppendDevice::rollBack()
{
    return ::ftruncate(m_fd, off_t(m_oldLength)) == 0;
}

// ---------------------------------------------------------------- remove and rename

namespace {

bool isAtOrBelow(const QString &path, const QString &top)
{
    return path.startsWith(top) && (path.size() == top.size() || path.at(top.size()) == QLatin1Char('/'));
}

} // namespace

// The members' bytes stay as dead space; the tree deletes their entries,
// which takes the files out of m_fileList.
bool VyZipPrivate::removeMembers(const QString &path)
{
    if (!checkWritable("remove"))
        return false;
    if (m_currentFile)
        return fail(VypackError::InvalidArgument,
            tr("Application error: cannot remove %1 while %2 is being written").arg(path, pathOf(m_currentFile)));
    if (!startUpdate())
        return false;
    for (auto it = dirRecords.begin(); it != dirRecords.end();) {
        if (isAtOrBelow(it->path, path))
            it = dirRecords.erase(it);
        else
            ++it;
    }
    modified = true;
    return true;
}

// A local header holds the name too, and readers compare the two: each
// member is written again after the others, its data copied as it is (its
// encryption's check byte and key do not depend on the name).
bool VyZipPrivate::renameMembers(const QString &from, const QString &to)
{
    if (!checkWritable("rename"))
        return false;
    if (m_currentFile)
        return fail(VypackError::InvalidArgument,
            tr("Application error: cannot rename %1 while %2 is being written").arg(from, pathOf(m_currentFile)));
    std::vector<std::pair<qint64, VyZipFileEntry *>> files;
    for (VyZipFileEntry *e : qAsConst(m_fileList)) {
        const VyZipFileEntryPrivate *fd = get(e);
        if (!isAtOrBelow(fd->memberRecord()->path, from))
            continue;
        // The new copy of a named archive cannot be read back.
        if (fd->written)
            return fail(VypackError::UnsupportedMethod,
                tr("Cannot rename %1: it was written since the archive was opened").arg(pathOf(e)));
        files.emplace_back(fd->headerStart, e);
    }
    QList<QByteArray> dirs;
    for (auto it = dirRecords.cbegin(); it != dirRecords.cend(); ++it) {
        if (!isAtOrBelow(it->path, from))
            continue;
        if (it->centralRecord.isEmpty())
            return fail(VypackError::UnsupportedMethod,
                tr("Cannot rename %1: it was written since the archive was opened").arg(it->path));
        dirs << it.key();
    }
    std::sort(files.begin(), files.end());
    if (!startUpdate())
        return false;
    modified = true;

    for (const auto &file : files) {
        VyZipFileEntry *entry = file.second;
        VyZipFileEntryPrivate *fd = get(entry);
        VyZipMemberRecord *rec = fd->memberRecord();
        // Its data stays readable where it is until the archive is closed.
        VypackError code = VypackError::Corrupt;
        QString why;
        if (!locate(entry, readDevice(), &code, &why))
            return abort(code, tr("Cannot rename %1: %2").arg(rec->path, why));
        if (rec->readHeaderStart < 0)
            rec->readHeaderStart = fd->headerStart;
        const QString path = to + rec->path.mid(from.size());
        QByteArray rawName;
        quint16 nameFlags = 0;
        encodeName(path, &rawName, &nameFlags);
        if (!moveRecord(rec->readHeaderStart, fd->headerStart, rec->centralRecord, rawName, nameFlags))
            return false;
        m_fileList.remove(rec->path);
        rec->path = path;
        rec->rawName = rawName;
        fd->flags = quint16((fd->flags & ~FlagUtf8Names) | (nameFlags & FlagUtf8Names));
        m_fileList.insert(path, entry);
    }
    for (const QByteArray &key : qAsConst(dirs)) {
        VyZipDirRecord r = dirRecords.take(key);
        r.path = to + r.path.mid(from.size());
        encodeName(r.path + QLatin1Char('/'), &r.rawName, &r.flags);
        if (r.readHeaderStart < 0)
            r.readHeaderStart = r.headerStart;
        if (!moveRecord(r.readHeaderStart, r.headerStart, r.centralRecord, r.rawName, r.flags))
            return false;
        dirRecords.insert(r.rawName, r);
    }
    return true;
}

bool VyZipPrivate::moveRecord(
    qint64 readFrom, qint64 &headerStart, QByteArray &record, const QByteArray &rawName, quint16 nameFlags)
{
    QIODevice *in = readDevice();
    const QByteArray fixed = readAt(in, readFrom, LocalHeaderSize);
    VyByteReader r(fixed);
    r.seek(Local::NameLength.offset);
    const int headerLength = fixed.size() < LocalHeaderSize ? 0 : LocalHeaderSize + r.u16le() + r.u16le();
    bool zip64 = false;
    const bool utf8 = nameFlags & FlagUtf8Names;
    const QByteArray local = renamedLocalHeader(readAt(in, readFrom, headerLength), rawName, utf8, &zip64);
    const qint64 at = qint64(m_offset);
    const QByteArray central = renamedCentralRecord(record, rawName, utf8, quint64(at - offsetDelta));
    if (local.isEmpty() || central.isEmpty())
        return abort(VypackError::Corrupt,
            tr("Cannot rename %1: its headers cannot be read").arg(decodeName(rawName, nameFlags)));

    VyByteReader c(central);
    c.seek(Central::Flags.offset);
    const quint16 flags = c.u16le();
    c.seek(Central::Crc.offset);
    const quint32 crc = c.u32le();
    Zip64Values v;
    v.compressedSize = c.u32le();
    v.size = c.u32le();
    c.seek(Central::NameLength.offset);
    const quint16 nameLen = c.u16le();
    const quint16 extraLen = c.u16le();
    readZip64Extra(central.constData() + CentralHeaderSize + nameLen, extraLen, v, nullptr);

    // The member lies in the old archive, which ends where the update began
    // (the device read may be the one written: a buffer).
    const qint64 length = qint64(v.compressedSize);
    const qint64 oldEnd = oldLength >= 0 ? oldLength : in->size();
    if (length < 0 || length > oldEnd - readFrom - headerLength)
        return abort(VypackError::Truncated,
            tr("Cannot rename %1: the archive ends inside it").arg(decodeName(rawName, nameFlags)));
    // Each write seeks: reads move a shared device.
    QIODevice *dev = out();
    qint64 end = at;
    const auto put = [&](const QByteArray &bytes) {
        if (!dev->seek(end) || dev->write(bytes) != bytes.size())
            return abort(tr("Could not write to the archive. Disk full?"));
        end += bytes.size();
        return true;
    };
    if (!put(local))
        return false;
    VypackPrivate *base = VypackPrivate::get(q);
    for (qint64 done = 0; done < length;) {
        const QByteArray piece = readAt(in, readFrom + headerLength + done, qMin<qint64>(length - done, 1 << 20));
        if (piece.isEmpty())
            return abort(VypackError::Truncated,
                tr("Cannot rename %1: the archive ends inside it").arg(decodeName(rawName, nameFlags)));
        if (!put(piece))
            return false;
        done += piece.size();
        if (!base->progress(done, length))
            return abort(VypackError::Cancelled, base->errorStr);
    }
    // The descriptor is written anew from the central record, which the
    // reader found to agree with the data.
    if (flags & FlagDataDescriptor) {
        QByteArray descriptor;
        VyByteWriter w(&descriptor);
        w.u32le(DataDescriptorSignature);
        w.u32le(crc);
        if (zip64) {
            w.u64le(v.compressedSize);
            w.u64le(v.size);
        } else {
            w.u32le(quint32(v.compressedSize));
            w.u32le(quint32(v.size));
        }
        if (!put(descriptor))
            return false;
    }
    headerStart = at;
    record = central;
    m_offset = quint64(end);
    return true;
}
