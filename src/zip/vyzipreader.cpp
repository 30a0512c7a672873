// Opening a zip archive from its central directory, which the end record
// (and a ZIP64 end record beside it) points to. Only the directory is read:
// a member's local header is read when the member is, and a link's when its
// target is wanted, so opening costs what the directory holds, not what the
// archive holds.

#include "vyzipreader_p.h"

#include "core/vypacklog.h"

#include <QDir>
#include <QFile>

#include <algorithm>
#include <unistd.h>

using namespace VyZipLayout;

namespace VyZipReading {

namespace {

// The directory is read in pieces of this size; a record is never larger
// than 46 + 3 * 65535 bytes.
constexpr qint64 DirectoryChunk = 1 << 20;

inline QString tr(const char *text)
{
    return vyZipTr(text);
}

} // namespace

void parseCentral(
    const char *head, const char *name, int nameLen, const char *extra, int extraLen, qint64 delta, CentralRecord &c)
{
    VyByteReader r(head, CentralHeaderSize);
    r.seek(Central::HostSystem.offset);
    c.host = r.u8();
    r.seek(Central::Flags.offset);
    c.flags = r.u16le();
    c.method = r.u16le();
    c.dosTime = r.u16le();
    c.dosDate = r.u16le();
    c.crc = r.u32le();
    Zip64Values values;
    values.compressedSize = r.u32le();
    values.size = r.u32le();
    r.seek(Central::DiskNumberStart.offset);
    quint32 disk = r.u16le();
    r.seek(Central::ExternalAttributesLow.offset);
    c.dosAttributes = r.u16le();
    c.unixMode = r.u16le();
    values.offset = r.u32le();
    // A marked value without its field is taken as it is: a writer without
    // ZIP64 that stored a size of 4 GiB - 1.
    readZip64Extra(extra, extraLen, values, &disk);
    c.compressedSize = qint64(qMin(values.compressedSize, MaxValue64));
    c.uncompressedSize = qint64(qMin(values.size, MaxValue64));
    c.localOffset = qint64(qMin(values.offset, MaxValue64)) + delta;
    c.name = name;
    c.nameLen = nameLen;
    c.extra = extra;
    c.extraLen = extraLen;
}

ZipScanner::ZipScanner(VyZip *archive, VyZipPrivate *priv, QIODevice *device, bool keep)
    : zip(archive)
    , d(priv)
    , base(VypackPrivate::get(archive))
    , dev(device)
    , tree(archive, VypackTreeBuilder::LaterReplaces, VypackTreeBuilder::ObstacleRefusesMember)
    , keepRecords(keep)
{
}

bool ZipScanner::fail(VypackError code, const QString &message)
{
    return base->fail(code, message);
}

bool ZipScanner::cancelled() const
{
    return base->error == VypackError::Cancelled;
}

QByteArray ZipScanner::readAt(qint64 pos, qint64 length)
{
    return VyZipPrivate::readAt(dev, pos, length);
}

bool ZipScanner::run()
{
    devSize = dev->isSequential() ? -1 : dev->size();
    d->dirPaths.clear();
    d->dirPaths.append(QString());
    if (devSize > 0) {
        const qint64 start = dev->pos();
        DirectoryLocation loc;
        if (findDirectory(loc)) {
            const Parsed parsed = readDirectory(loc);
            if (parsed == Parsed::Failed)
                return false;
            if (parsed == Parsed::Done)
                return checkOverlaps();
            // Not what the end record says: scan forward as if it were not there.
            forgetEntries();
        }
        if (cancelled())
            return false;
        dev->seek(start);
    }
    forwardScan = true;
    return scan();
}

// The central directory as the end record gives it (and, in a ZIP64
// archive, the ZIP64 end record). False when there is none to trust.
bool ZipScanner::findDirectory(DirectoryLocation &loc)
{
    const qint64 start = dev->pos();
    const qint64 tailLen = qMin<qint64>(devSize - start, MaxEndRecordSearch + Zip64LocatorSize);
    if (tailLen < EndOfCentralDirSize)
        return false;
    const qint64 tailStart = devSize - tailLen;
    const QByteArray tail = readAt(tailStart, tailLen);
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
        const qint64 eocdPos = tailStart + i;
        loc.endRecordAt = eocdPos;
        loc.endRecordEnd = eocdPos + EndOfCentralDirSize + commentLen;
        loc.comment = tail.mid(i + EndOfCentralDirSize, commentLen);
        loc.count = count;
        loc.size = cdSize;
        qint64 dirEnd = eocdPos; // the directory ends where the end records start
        quint64 offset = cdOffset;
        // Writers add the ZIP64 records when they need them and some when
        // they do not: the locator right before the end record says.
        if (i >= Zip64LocatorSize
            && VyByteReader(tail.constData() + i - Zip64LocatorSize, 4).u32le() == Zip64LocatorSignature) {
            if (!findZip64End(tail, i, tailStart, loc, &dirEnd, &offset))
                return false;
        }
        // Offsets count from the start of the zip data; a stub put in front
        // without fixing them shifts everything by this much.
        const qint64 cdStart = dirEnd - loc.size;
        if (cdStart < start || offset > quint64(cdStart))
            return false;
        loc.delta = cdStart - qint64(offset);
        loc.start = cdStart;
        return true;
    }
    return false;
}

// The ZIP64 end record that the locator before the end record at @p endAt
// of @p tail points to. Its place gives the stub's size: the locator's
// offset counts from the zip data's start.
bool ZipScanner::findZip64End(
    const QByteArray &tail, int endAt, qint64 tailStart, DirectoryLocation &loc, qint64 *recordAt, quint64 *dirOffset)
{
    VyByteReader l(tail.constData() + endAt - Zip64LocatorSize, Zip64LocatorSize);
    l.seek(Zip64Locator::EndOffset.offset);
    const quint64 recorded = l.u64le();
    const qint64 locatorPos = tailStart + endAt - Zip64LocatorSize;
    // Where it is when the offsets are right, or right before the locator
    // when a stub moved everything (without an extensible data sector).
    for (const qint64 at : { qint64(qMin<quint64>(recorded, quint64(locatorPos))), locatorPos - Zip64EndSize }) {
        if (at < 0 || at + Zip64EndSize > locatorPos)
            continue;
        const QByteArray rec = readAt(at, Zip64EndSize);
        if (rec.size() != Zip64EndSize || VyByteReader(rec).u32le() != Zip64EndSignature)
            continue;
        VyByteReader r(rec);
        r.seek(Zip64End::RecordsTotal.offset);
        loc.count = r.u64le();
        const quint64 size = r.u64le();
        const quint64 offset = r.u64le();
        if (size > quint64(at))
            return false;
        loc.size = qint64(size);
        loc.zip64 = true;
        *recordAt = at;
        *dirOffset = offset;
        return true;
    }
    qCWarning(VypackLog) << "VyZip: a ZIP64 locator points to no ZIP64 end record";
    return false;
}

// Reads the central directory record by record, making each entry. Broken
// when its records do not parse to its end: the forward scan decides then.
ZipScanner::Parsed ZipScanner::readDirectory(const DirectoryLocation &loc)
{
    offsetDelta = loc.delta;
    d->m_offset = quint64(loc.start);
    d->comment = loc.comment;
    d->endRecordAt = loc.endRecordAt;
    d->endRecordEnd = loc.endRecordEnd;
    d->zip64EndAt = loc.zip64 ? loc.start + loc.size : -1;
    sawCentral = true;
    const qint64 end = loc.start + loc.size;
    QByteArray buffer;
    qint64 bufferAt = loc.start; // the device offset of buffer[0]
    int at = 0;
    // Makes @p n bytes available from buffer[at]; false at the directory's end.
    const auto need = [&](qint64 n) {
        if (at + n <= buffer.size())
            return true;
        if (bufferAt + at + n > end)
            return false;
        buffer.remove(0, at);
        bufferAt += at;
        at = 0;
        const qint64 want = qMin(end - bufferAt - buffer.size(), qMax(DirectoryChunk, n) - buffer.size());
        const QByteArray more = readAt(bufferAt + buffer.size(), want);
        buffer += more;
        return at + n <= buffer.size();
    };
    quint64 records = 0;
    while (bufferAt + at < end) {
        if (!need(CentralHeaderSize))
            return cancelled() ? Parsed::Failed : Parsed::Broken;
        const char *head = buffer.constData() + at;
        VyByteReader h(head, CentralHeaderSize);
        if (h.u32le() != CentralHeaderSignature)
            return Parsed::Broken;
        h.seek(Central::NameLength.offset);
        const int nameLen = h.u16le();
        const int extraLen = h.u16le();
        const int commentLen = h.u16le();
        const int recordLen = CentralHeaderSize + nameLen + extraLen + commentLen;
        if (!need(recordLen))
            return cancelled() ? Parsed::Failed : Parsed::Broken;
        head = buffer.constData() + at;
        CentralRecord c;
        parseCentral(
            head, head + CentralHeaderSize, nameLen, head + CentralHeaderSize + nameLen, extraLen, loc.delta, c);
        if (keepRecords)
            c.record = QByteArray(head, recordLen);
        if (!addCentralRecord(c, nullptr))
            return Parsed::Failed;
        at += recordLen;
        ++records;
        const qint64 done = bufferAt + at - loc.start;
        if (done >= nextReport) {
            nextReport = done + ProgressStep;
            if (!base->progress(done, loc.size))
                return Parsed::Failed;
        }
    }
    // Writers without ZIP64 that go past 65,535 members count on in 16 bits.
    if (records != loc.count && !(!loc.zip64 && (records & 0xffff) == loc.count)) {
        qCDebug(VypackLog) << "VyZip: the directory holds" << records << "records, its end record says" << loc.count;
        return Parsed::Broken;
    }
    if (!base->progress(loc.size, loc.size))
        return Parsed::Failed;
    return Parsed::Done;
}

void ZipScanner::forgetEntries()
{
    delete base->rootDir;
    base->rootDir = nullptr;
    d->m_fileList.clear();
    d->dirRecords.clear();
    d->dirPaths.resize(1);
    dirIndexes.clear();
    lastDir.clear();
    lastDirIndex = 0;
    extents.clear();
    sawCentral = false;
    offsetDelta = 0;
    d->comment.clear();
    d->endRecordAt = -1;
    d->endRecordEnd = -1;
    d->zip64EndAt = -1;
    tree = VypackTreeBuilder(zip, VypackTreeBuilder::LaterReplaces, VypackTreeBuilder::ObstacleRefusesMember);
}

// The index of the folder part of @p path (up to @p slash) in dirPaths.
quint32 ZipScanner::dirIndexOf(const QString &path, int slash)
{
    if (slash < 0)
        return 0;
    const QStringRef folder = path.leftRef(slash + 1);
    if (lastDirIndex != 0 && folder == lastDir)
        return lastDirIndex;
    lastDir = folder.toString();
    auto it = dirIndexes.find(lastDir);
    if (it == dirIndexes.end()) {
        it = dirIndexes.insert(lastDir, quint32(d->dirPaths.size()));
        d->dirPaths.append(lastDir);
    }
    lastDirIndex = *it;
    return lastDirIndex;
}

VyZipFileEntry *ZipScanner::newFileEntry(
    const CentralRecord &c, const ParseFileInfo *pfi, const QString &path, const QString &entryName, mode_t access)
{
    const VypackDirectory *root = base->root();
    const qint64 headerStart = pfi ? pfi->headerStart : c.localOffset;
    // Until the local header is read, the data's position is not known.
    const qint64 dataStart = pfi ? pfi->dataStart : -1;
    AesExtra aes;
    const bool isAes = c.method == MethodAes && readAesExtra(c.extra, c.extraLen, aes);
    auto *entry = new VyZipFileEntry(zip, entryName, int(access), QDateTime(), root->user(), root->group(), QString(),
        keepRecords ? path : QString(), dataStart, c.uncompressedSize, isAes ? aes.method : c.method, c.compressedSize);
    VyZipFileEntryPrivate *fd = VyZipPrivate::get(entry);
    fd->headerStart = headerStart;
    fd->crc = c.crc;
    fd->flags = c.flags;
    fd->located = pfi != nullptr;
    if (isAes) {
        fd->aesStrength = aes.strength;
        fd->aesVersion = quint8(aes.version);
    } else if (c.method == MethodAes) {
        fd->encoding = MethodAes; // no usable field: unsupported as it is
    }
    VypackEntryPrivate::get(entry)->encrypted = (c.flags & FlagEncrypted) != 0;
    if (keepRecords) {
        VyZipMemberRecord *rec = fd->memberRecord();
        rec->rawName = QByteArray(c.name, c.nameLen);
        rec->centralRecord = c.record;
        rec->dosTime = c.dosTime;
        rec->dosDate = c.dosDate;
    } else {
        fd->setDirIndex(dirIndexOf(path, path.lastIndexOf(QLatin1Char('/'))));
    }
    // A link's target is read when it is asked for; the forward scan has
    // read a stored one already. An encrypted link has no readable target:
    // it stays an encrypted member.
    VypackEntryPrivate *ed = VypackEntryPrivate::get(entry);
    if ((access & UnixTypeMask) == UnixSymlink && !(c.flags & FlagEncrypted)) {
        if (pfi && c.method == MethodStored) {
            const QByteArray &bytes = pfi->guessed_symlink;
            const int end = bytes.indexOf('\0');
            ed->symlink = QString::fromLocal8Bit(end >= 0 ? bytes.left(end) : bytes);
        } else {
            ed->linkPending = true;
        }
    }
    return entry;
}

void ZipScanner::keepDirRecord(const CentralRecord &c, const QString &path, mode_t access)
{
    VyZipDirRecord rec;
    rec.headerStart = c.localOffset;
    rec.rawName = QByteArray(c.name, c.nameLen);
    rec.path = path;
    rec.flags = c.flags;
    rec.perm = access;
    rec.dosTime = c.dosTime;
    rec.dosDate = c.dosDate;
    if (!centralModificationTime(c.extra, c.extraLen, &rec.mtime))
        rec.mtime = dosToUnix(c.dosTime, c.dosDate);
    rec.centralRecord = c.record;
    d->dirRecords.insert(rec.rawName, rec);
}

// One central record, with its local header when the forward scan read it
// (@p pfi): creates the entry.
bool ZipScanner::addCentralRecord(const CentralRecord &c, const ParseFileInfo *pfi)
{
    if (c.nameLen == 0) {
        qCWarning(VypackLog) << "VyZip: skipping a member without a name, its local header at" << c.localOffset;
        return true;
    }
    const QByteArray rawName = QByteArray::fromRawData(c.name, c.nameLen);
    // Info-ZIP's Unicode Path field holds the name in UTF-8 beside one in a
    // DOS code page.
    QString name = c.extraLen > 0 ? unicodePathName(QByteArray::fromRawData(c.extra, c.extraLen), rawName) : QString();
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
        return fail(VypackError::Corrupt, tr("Invalid ZIP file, found empty entry name"));
    if (c.compressedSize > 0) {
        // Without its local header read, the member is taken to start with
        // the header's fixed part: never more than it holds.
        const qint64 start = pfi ? pfi->headerStart : c.localOffset;
        const qint64 dataStart = pfi ? pfi->dataStart : c.localOffset + LocalHeaderSize;
        extents.push_back({ start, dataStart + c.compressedSize, name });
    }

    VypackEntry *entry = nullptr;
    VyZipFileEntry *fileEntry = nullptr;
    if (isDir) {
        if (keepRecords)
            keepDirRecord(c, name, access);
        // A directory already made for a path keeps its mode and time.
        const VypackDirectory *root = base->root();
        const VypackEntry *existing = root->entry(QDir::cleanPath(name));
        if (!existing || !existing->isDirectory())
            entry
                = new VypackDirectory(zip, entryName, int(access), QDateTime(), root->user(), root->group(), QString());
    } else {
        entry = fileEntry = newFileEntry(c, pfi, name, entryName, access);
    }
    if (!entry)
        return true;

    // The extended timestamp holds the time in seconds; the DOS fields hold
    // a local wall time, placed in the time zone only when it is asked for.
    VypackEntryPrivate *ed = VypackEntryPrivate::get(entry);
    uint mtime = 0;
    bool seconds = true;
    if (pfi && pfi->mtimeFromExtra)
        mtime = pfi->mtime;
    else
        seconds = centralModificationTime(c.extra, c.extraLen, &mtime);
    if (seconds)
        ed->setUnixTime(mtime);
    else
        ed->setLocalWallTime(dosDateOf(c.dosDate), dosTimeOf(c.dosTime));
    if (fileEntry && keepRecords)
        VyZipPrivate::get(fileEntry)->memberRecord()->mtime = seconds ? mtime : dosToUnix(c.dosTime, c.dosDate);

    // Of two records of one path the later wins, as extracting tools write
    // it last; a member beneath a link or a file is refused alone.
    const VypackTreeBuilder::Result placed = tree.insert(name, entry, false);
    if (placed == VypackTreeBuilder::NoParent)
        return false; // nested too deeply: the builder has said so
    if (placed == VypackTreeBuilder::Inserted && fileEntry && keepRecords)
        d->m_fileList.insert(name, fileEntry);
    return true;
}

// Two members that share bytes let a small archive claim any size (a zip
// bomb); no tool writes them, and unzip refuses them too.
bool ZipScanner::checkOverlaps()
{
    // Writers put the members in order: sorting is needed only when they are not.
    const auto byStart = [](const Extent &a, const Extent &b) { return a.start < b.start; };
    if (!std::is_sorted(extents.begin(), extents.end(), byStart))
        std::sort(extents.begin(), extents.end(), byStart);
    size_t furthest = 0; // of the extents so far, the one that ends last
    for (size_t i = 1; i < extents.size(); ++i) {
        if (extents[i].start < extents[furthest].end)
            return fail(VypackError::Corrupt,
                tr("Invalid ZIP file: the data of %1 overlaps that of %2")
                    .arg(extents[furthest].name, extents[i].name));
        if (extents[i].end > extents[furthest].end)
            furthest = i;
    }
    if (!extents.empty() && extents[furthest].end > qint64(d->m_offset)) {
        qCWarning(VypackLog) << "VyZip: the data of" << extents[furthest].name << "runs past the central directory";
        dataPastDirectory = true;
    }
    extents.clear();
    extents.shrink_to_fit();
    return true;
}

} // namespace VyZipReading

using VyZipReading::ZipScanner;

bool VyZip::openArchive(QIODevice::OpenMode mode)
{
    d->clearRecords();
    delete d->oldFile;
    d->oldFile = nullptr;
    d->readOk = false;
    d->directoryDamaged = false;
    d->keepRecords = (mode & QIODevice::WriteOnly) != 0;
    if (mode == QIODevice::WriteOnly) {
        d->readOk = true;
        return true;
    }
    QIODevice *dev = device();
    if (!dev)
        return d->fail(VypackError::InvalidArgument, vyZipTr("Could not get underlying device"));
    ZipScanner scanner(this, d, dev, d->keepRecords);
    d->readOk = scanner.run();
    d->offsetDelta = scanner.delta();
    d->directoryDamaged = scanner.directoryDamaged();
    return d->readOk;
}
