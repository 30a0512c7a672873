// Writing a tar archive: header blocks, GNU long links, and the writing
// operations of the format contract.

#include "vytar.h"
#include "vytar_p.h"

#include "core/vypack_p.h"
#include "core/vypacklog.h"

#include <QCoreApplication>
#include <QDir>

#include <cstring>
#include <unistd.h>

using namespace VyTarLayout;

namespace {

// Builds ustar header blocks, appends them to the archive device and mirrors what was written as
// entries in memory. A file takes several steps: doPrepareWriting writes the header and holds back
// a pending entry, the caller writes the data, and doFinishWriting pads the last block and inserts
// the entry. Directories and symbolic links carry no data, so one call completes them. The calls
// that start an entry pass checkWritable first, then share writeEntryHeader, which leaves the ids
// in writeUid and writeGid for the entry built afterwards, so that order must hold. In read-write
// mode tarEnd marks where the next header goes.
inline QString tr(const char *text)
{
    return QCoreApplication::translate("VyTar", text);
}

} // namespace

// An invalid time means now; this also dates the long link headers, since writeLonglink passes an
// empty QDateTime.
qint64 VyTar::VyTarPrivate::headerSeconds(const QDateTime &mtime)
{
    const qint64 seconds = (mtime.isValid() ? mtime : QDateTime::currentDateTime()).toMSecsSinceEpoch() / 1000;
    // The 11-digit field holds 1970 up to the year 2242: clamp what lies outside.
    return qBound<qint64>(0, seconds, MaxOctal11);
}

// The buffer must already be zeroed and hold the name and link name, because the checksum is taken
// here over the whole block. mode needs at least six characters, as the copy does not look for its
// end.
void VyTar::VyTarPrivate::fillBuffer(char *buffer, const char *mode, qint64 size, const QDateTime &mtime, char typeflag,
    const char *uname, const char *gname)
{
    char *modeField = Mode.in(buffer);
    memcpy(modeField, mode, 6);
    modeField[6] = ' ';
    modeField[7] = '\0';
    setIdField(Uid.in(buffer), writeUid);
    setIdField(Gid.in(buffer), writeGid);

    // Numbers take all but the last byte of their field, which is a space.
    const int digits = Size.length - 1;
    // A size of 1000 is 1750 in octal and is stored as 00000001750 followed by a space.
    memcpy(Size.in(buffer), octalText(quint64(size), digits, '0').constData(), size_t(digits));
    Size.in(buffer)[digits] = ' ';

    const qint64 seconds = headerSeconds(mtime);
    memcpy(Mtime.in(buffer), octalText(quint64(seconds), digits, '0').constData(), size_t(digits));
    Mtime.in(buffer)[digits] = ' ';

    // Six digits, NUL, space once the sum is known; spaces stand in for the digits meanwhile.
    char *sumField = Checksum.in(buffer);
    memset(sumField, ' ', 6);
    sumField[6] = '\0';
    sumField[7] = ' ';
    *TypeFlag.in(buffer) = typeflag;

    memcpy(Magic.in(buffer), UstarMagic, size_t(Magic.length));
    memcpy(Version.in(buffer), "00", size_t(Version.length));
    copyNameField(Uname.in(buffer), QByteArray(uname), Uname.length);
    copyNameField(Gname.in(buffer), QByteArray(gname), Gname.length);

    // This has to stay the last step: a byte changed afterwards would no longer match the stored
    // sum.
    memcpy(sumField, octalText(checksumOf(buffer), 6, '0').constData(), 6);
}

// Emits a header and the full text as its data, ahead of the real header it belongs to. The
// caller's buffer is overwritten and must be filled anew afterwards.
void VyTar::VyTarPrivate::writeLonglink(
    char *buffer, const QByteArray &name, char typeflag, const char *uname, const char *gname)
{
    QIODevice *dev = q->device();
    memset(buffer, 0, BlockSize);
    strcpy(Name.in(buffer), LongLinkName);
    // Counts the closing NUL but not the padding: a name of 150 bytes gives 151, and 361 more zero
    // bytes complete the 512-byte block.
    const qint64 size = name.size() + 1;
    fillBuffer(buffer, "     0", size, QDateTime(), typeflag, uname, gname);
    dev->write(buffer, BlockSize);

    QByteArray data = name;
    data.append('\0');
    data.append(QByteArray(int(roundUpToBlock(size) - size), '\0'));
    dev->write(data);
}

bool VyTar::VyTarPrivate::checkWritable(const char *what)
{
    // After a failed read the append position is unknown: writing could land
    // on the old entries.
    if (!q->isOpen() || !readOk) {
        q->setError(
            VypackError::InvalidArgument, tr("Application error: TAR file must be open before being written into"));
        qCWarning(VypackLog) << what << "failed: !isOpen()";
        return false;
    }
    // ReadWrite contains the WriteOnly bit, so both modes pass this test.
    if (!(q->mode() & QIODevice::WriteOnly)) {
        q->setError(
            VypackError::InvalidArgument, tr("Application error: attempted to write into non-writable TAR file"));
        qCWarning(VypackLog) << what << "failed: !(mode() & QIODevice::WriteOnly)";
        return false;
    }
    return true;
}

bool VyTar::VyTarPrivate::isReadWrite() const
{
    // ReadWrite is two bits, so the result is compared with the full mask; a plain non-zero test
    // would also accept read-only and write-only.
    return (q->mode() & QIODevice::ReadWrite) == QIODevice::ReadWrite;
}

bool VyTar::VyTarPrivate::writeEntryHeader(const QByteArray &path, const QByteArray &target, const QByteArray &modeText,
    qint64 size, const QDateTime &mtime, char typeflag, const QString &user, const QString &group)
{
    QIODevice *dev = q->device();
    // Reading entries may have moved the device, so each header seeks to the append position
    // first. Only the first append calls rememberEnd. In write-only mode the header goes to the
    // current position.
    if (isReadWrite()) {
        if (!appended)
            rememberEnd();
        dev->seek(tarEnd);
        appended = true;
    }

    // A local file's own ids; a member from memory gets the writing process's.
    const VypackPrivate *core = VypackPrivate::get(q);
    writeUid = core->localUid != VypackEntryPrivate::NoId ? core->localUid : uint(getuid());
    writeGid = core->localGid != VypackEntryPrivate::NoId ? core->localGid : uint(getgid());
    const QByteArray uname = user.toLocal8Bit();
    const QByteArray gname = group.toLocal8Bit();
    char buffer[BlockSize];
    // The name fields keep a NUL: longer texts go into a long link first.
    const int fits = Name.length - 1;
    // With a 100-byte name field, 99 bytes fit: a path of 120 bytes is written whole as a long
    // link, and its first 99 bytes are repeated in the header below.
    if (target.size() > fits)
        writeLonglink(buffer, target, TypeLongLinkTarget, uname.constData(), gname.constData());
    if (path.size() > fits)
        writeLonglink(buffer, path, TypeLongName, uname.constData(), gname.constData());

    // The long links used the same buffer, so their bytes must go; the zeros also supply the NUL
    // after a shortened name.
    memset(buffer, 0, BlockSize);
    memcpy(Name.in(buffer), path.constData(), size_t(qMin(path.size(), fits)));
    memcpy(LinkName.in(buffer), target.constData(), size_t(qMin(target.size(), LinkName.length - 1)));
    fillBuffer(buffer, modeText.constData(), size, mtime, typeflag, uname.constData(), gname.constData());
    return dev->write(buffer, BlockSize) == BlockSize;
}

bool VyTar::doPrepareWriting(const QString &name, const QString &user, const QString &group, qint64 size, mode_t perm,
    const QDateTime & /*atime*/, const QDateTime &mtime, const QDateTime & /*ctime*/)
{
    if (!d->checkWritable("doPrepareWriting"))
        return false;
    // Tested before replaceExisting and the header, so a refused size changes nothing in the
    // archive.
    if (size > MaxOctal11)
        return VypackPrivate::get(this)->refuseCall(
            VypackError::TooLarge, tr("Application limitation: Can not add file larger than %1 bytes").arg(MaxOctal11));
    const QString path = QDir::cleanPath(name);
    d->replaceExisting(path, false);
    d->startSpan(path, false);
    if (!d->writeEntryHeader(path.toLocal8Bit(), QByteArray(), octalText(perm, 6, '0').right(6), size, mtime,
            TypeRegular, user, group)) {
        setError(VypackError::WriteFailed, tr("Failed to write header: %1").arg(device()->errorString()));
        return false;
    }
    d->pending.headerEnd = device()->pos();
    // An entry is still here if an earlier member was prepared but never finished successfully; it
    // was not inserted, so it is freed here.
    delete d->pendingEntry;
    // newEntry takes the device position as the start of the data, so it must run after the header
    // and before the first data byte.
    d->pendingEntry = d->newEntry(path, int(perm), mtime, user, group, QString(), size);
    return true;
}

bool VyTar::doFinishWriting(qint64 size)
{
    QIODevice *dev = device();
    // 1000 bytes leave a rest of 488 and need 24 zeros; a size of 0 or an exact multiple of the
    // block needs none.
    const qint64 rest = size % BlockSize;
    const qint64 fill = rest == 0 ? 0 : BlockSize - rest;
    static const char zeros[BlockSize] = {};
    const qint64 before = dev->pos();
    const qint64 written = fill > 0 ? dev->write(zeros, fill) : 0;
    if (d->isReadWrite())
        d->tarEnd = before + fill;
    if (written != fill) {
        setError(VypackError::WriteFailed, tr("Couldn't write alignment: %1").arg(dev->errorString()));
        return false;
    }
    d->endSpan(d->pending.headerEnd, before + fill);
    if (d->pendingEntry)
        d->insertWritten(d->pending.path, d->pendingEntry, false);
    // The entry has been handed to insertWritten, so the next doPrepareWriting must not delete it.
    d->pendingEntry = nullptr;
    return true;
}

bool VyTar::doWriteDir(const QString &name, const QString &user, const QString &group, mode_t perm,
    const QDateTime & /*atime*/, const QDateTime &mtime, const QDateTime & /*ctime*/)
{
    if (!d->checkWritable("doWriteDir"))
        return false;

    // cleanPath drops a trailing slash, so it is put back: "a/b" and "a//b/" both become "a/b/",
    // the form that dirList is searched for.
    QString dirName = QDir::cleanPath(name);
    if (!dirName.endsWith(QLatin1Char('/')))
        dirName += QLatin1Char('/');
    // A directory already listed counts as success and is not written again, even with other
    // permissions or another time.
    if (d->dirList.contains(dirName))
        return true;

    d->replaceExisting(dirName, true);
    d->startSpan(dirName, true);
    const bool ok = d->writeEntryHeader(
        dirName.toLocal8Bit(), QByteArray(), octalText(perm, 6, ' ').right(6), 0, mtime, TypeDirectory, user, group);
    const qint64 end = device()->pos();
    if (d->isReadWrite())
        d->tarEnd = end;
    d->dirList.append(dirName);
    if (!ok)
        return false;
    // Start and end of the data are equal, as a directory has only its header.
    d->endSpan(end, end);
    // Name and date are left empty here because placeEntry sets them from the path and mtime.
    auto *dir = new VypackDirectory(this, QString(), int(perm), QDateTime(), user, group, QString());
    d->placeEntry(dir, dirName, mtime);
    d->insertWritten(dirName, dir, true);
    return true;
}

bool VyTar::doWriteSymLink(const QString &name, const QString &target, const QString &user, const QString &group,
    mode_t perm, const QDateTime & /*atime*/, const QDateTime &mtime, const QDateTime & /*ctime*/)
{
    if (!d->checkWritable("doWriteSymLink"))
        return false;

    const QString path = QDir::cleanPath(name);
    d->replaceExisting(path, false);
    d->startSpan(path, false);
    const bool ok = d->writeEntryHeader(
        path.toLocal8Bit(), target.toLocal8Bit(), octalText(perm, 6, ' ').right(6), 0, mtime, TypeSymLink, user, group);
    const qint64 end = device()->pos();
    if (d->isReadWrite())
        d->tarEnd = end;
    if (!ok)
        return false;
    d->endSpan(end, end);
    // The link target goes into the entry at full length, even where the header field holds only
    // its beginning.
    d->insertWritten(path, d->newEntry(path, int(perm), mtime, user, group, target, 0), false);
    return true;
}

VypackEntry *VyTar::VyTarPrivate::newEntry(const QString &path, int mode, const QDateTime &mtime, const QString &user,
    const QString &group, const QString &link, qint64 size)
{
    auto *file = new VypackFile(q, QString(), mode, QDateTime(), user, group, link, q->device()->pos(), size);
    placeEntry(file, path, mtime);
    return file;
}

void VyTar::VyTarPrivate::placeEntry(VypackEntry *entry, const QString &path, const QDateTime &mtime)
{
    // As the header has them: its name, seconds and ids.
    VypackEntryPrivate *e = VypackEntryPrivate::get(entry);
    const QString clean = vyTarTreePath(path);
    // "a/b.txt" gives "b.txt"; without a slash lastIndexOf returns -1, so the text is taken from 0
    // and kept whole.
    e->name = clean.mid(clean.lastIndexOf(QLatin1Char('/')) + 1);
    e->setUnixTime(uint(headerSeconds(mtime)));
    e->setIds(writeUid, writeGid);
}
