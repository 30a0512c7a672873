// Opening 7z archives: the signature header, the (possibly encoded) header,
// the files information, and the entries. Nothing of the members' data is
// decoded here (vy7zipread.cpp reads it when asked).

#include "vy7zip.h"
#include "vy7zip_layout_p.h"
#include "vy7zip_p.h"
#include "vy7zipsession_p.h"

#include "core/vycrc32_p.h"
#include "core/vypacklog.h"

#include <QCoreApplication>

using namespace Vy7z;

namespace {

inline QString tr(const char *text)
{
    return QCoreApplication::translate("Vy7Zip", text);
}

// The next header is held in one byte array.
constexpr quint64 MaxNextHeaderSize = 0x7FFFF000;

// A self-extractor's program before the archive: the archive is looked for
// this far, which is more than any such stub takes, so that a file of
// another kind fails quickly.
constexpr qint64 MaxStubSize = 4 << 20;
constexpr qint64 StubSearchChunk = 1 << 20;

bool startHeaderCrcOk(const char *start)
{
    VyByteReader crc(start + Start::StartHeaderCrc, 4);
    return vyCrc32(0, start + Start::NextHeaderOffset, Start::CrcCoveredSize) == crc.u32le();
}

// Items without Unix attributes get the usual modes.
int itemAccess(const Vy7zFileInfo &info, bool isDir, bool *isLink)
{
    if (!(info.attributes & Attribute::UnixExtension))
        return isDir ? 040755 : 0100644;
    const int access = int(info.attributes >> 16);
    *isLink = (access & 0xF000) == 0xA000;
    return access;
}

} // namespace

// ---------------------------------------------------------------- private record

Vy7ZipPrivate::Vy7ZipPrivate(Vy7Zip *parent)
    : q(parent)
{
    // Link targets lie in the compressed data: read when first asked for.
    VypackPrivate::get(parent)->readLinkTarget = [this](VypackEntry *entry) { readLinkTarget(entry); };
}

Vy7ZipPrivate::~Vy7ZipPrivate()
{
    dropKeys();
}

void Vy7ZipPrivate::clear()
{
    packCRCsDefined.clear();
    packCRCs.clear();
    numUnpackStreamsInFolders.clear();
    folders.clear();
    fileInfos.clear();
    cTimesDefined.clear();
    cTimes.clear();
    aTimesDefined.clear();
    aTimes.clear();
    mTimesDefined.clear();
    mTimes.clear();
    startPositionsDefined.clear();
    startPositions.clear();
    fileInfoPopIDs.clear();
    packSizes.clear();
    unpackSizes.clear();
    digestsDefined.clear();
    digests.clear();
    isAnti.clear();
    substreamStarts.clear();
    cursor = VyByteReader();
    headerBytes = QByteArray();
    headerSize = 0;
    countSize = 0;
}

// ---------------------------------------------------------------- Vy7Zip

Vy7Zip::Vy7Zip(const QString &filename)
    : Vypack(filename)
    , d(new Vy7ZipPrivate(this))
{
}

Vy7Zip::Vy7Zip(QIODevice *dev)
    : Vypack(dev)
    , d(new Vy7ZipPrivate(this))
{
}

Vy7Zip::~Vy7Zip()
{
    if (isOpen())
        close();
    delete d;
}

bool Vy7Zip::openArchive(QIODevice::OpenMode mode)
{
    d->openToken = std::shared_ptr<const void>(new int(0));
    d->dropSession();
    d->headersEncrypted = false;
    d->changed = false;
    d->readOk = !(mode & QIODevice::ReadOnly);
    if (d->readOk)
        return true;

    // Every open starts from nothing: a second open of this object must not
    // see the tables of the first.
    d->clear();
    d->stopReading();
    d->packPos = 0;
    d->numPackStreams = 0;

    QIODevice *dev = device();
    if (!dev) {
        setError(VypackError::ReadFailed, tr("Could not get underlying device"));
        return false;
    }
    d->headerBase = dev->isSequential() ? 0 : dev->pos();

    Vy7ZipPrivate::NextHeader next;
    if (!d->readStartHeader(dev, &next))
        return false;
    if (next.size == 0) {
        d->readOk = true;
        return true;
    }
    // The cursor reads from this array, which must outlive readHeader().
    QByteArray headerBytes;
    if (!d->readNextHeader(dev, next, &headerBytes))
        return false;

    // An update keeps what it needs of the archive as it is read.
    if (mode & QIODevice::WriteOnly)
        d->old.reset(new Vy7zOldArchive);
    // Memory that cannot be had for the header's tables fails the open alone.
    try {
        d->readOk = d->readHeader();
    } catch (const std::bad_alloc &) {
        d->readOk = false;
        setError(VypackError::TooLarge, tr("There is not enough memory to read the archive's headers"));
    }
    // The cursor points into arrays of this open only.
    d->cursor = VyByteReader();
    d->headerBytes = QByteArray();
    if (d->readOk && d->old)
        d->keepOldArchive();
    d->dropItems();
    return d->readOk;
}

bool Vy7ZipPrivate::findStartHeader(QIODevice *dev, char *start)
{
    // The signature may stand in the stub's code or data too: only one
    // followed by a start header that passes its CRC is the archive's.
    const QByteArray signature = QByteArray::fromRawData(Signature, SignatureSize);
    const qint64 searchEnd = headerBase + MaxStubSize + Start::Size;
    QByteArray window;
    qint64 windowPos = headerBase;
    while (windowPos + window.size() < searchEnd) {
        if (!dev->seek(windowPos + window.size()))
            return false;
        const QByteArray more = dev->read(qMin<qint64>(StubSearchChunk, searchEnd - windowPos - window.size()));
        if (more.isEmpty())
            return false;
        window += more;
        for (int at = window.indexOf(signature); at >= 0 && at + Start::Size <= window.size();
             at = window.indexOf(signature, at + 1)) {
            if (startHeaderCrcOk(window.constData() + at)) {
                memcpy(start, window.constData() + at, Start::Size);
                headerBase = windowPos + at;
                return dev->seek(headerBase + Start::Size);
            }
        }
        // A signature cut by the chunk's end starts in its last bytes.
        const int keep = qMin(window.size(), Start::Size - 1);
        windowPos += window.size() - keep;
        window = window.right(keep);
    }
    return false;
}

bool Vy7ZipPrivate::readStartHeader(QIODevice *dev, NextHeader *next)
{
    char start[Start::Size];
    const qint64 got = dev->read(start, Start::Size);
    if (got != Start::Size) {
        // A beginning of a 7z file cut short, or something else entirely.
        const bool cut = got >= SignatureSize && memcmp(start, Signature, SignatureSize) == 0;
        q->setError(got < 0 ? VypackError::ReadFailed
                : cut       ? VypackError::Truncated
                            : VypackError::NotAnArchive,
            tr("Read header failed"));
        return false;
    }
    if (memcmp(start, Signature, SignatureSize) != 0 && (dev->isSequential() || !findStartHeader(dev, start))) {
        q->setError(VypackError::NotAnArchive, tr("Check signature failed"));
        return false;
    }
    VyByteReader fields(start, Start::Size);
    fields.seek(Start::Major);
    major = fields.u8();
    minor = fields.u8();
    fields.skip(4); // the start header's CRC
    next->offset = qint64(fields.u64le());
    next->size = fields.u64le();
    next->crc = fields.u32le();

    if (!startHeaderCrcOk(start)) {
        q->setError(VypackError::Corrupt, tr("Bad CRC"));
        return false;
    }
    return true;
}

bool Vy7ZipPrivate::readNextHeader(QIODevice *dev, const NextHeader &next, QByteArray *bytes)
{
    // The next header is held in one byte array: larger ones are refused
    // before anything is allocated for them.
    if (next.size > MaxNextHeaderSize) {
        q->setError(VypackError::TooLarge, tr("Next header size is too big"));
        return false;
    }
    if (next.offset < 0) {
        q->setError(VypackError::Corrupt, tr("Next header size is less than zero"));
        return false;
    }

    // Read no more than the device holds, so a claimed size far past its
    // end costs nothing.
    const quint64 headerPos = quint64(headerBase) + Start::Size + quint64(next.offset);
    qint64 available = qint64(next.size);
    if (!dev->isSequential())
        available = headerPos > quint64(dev->size()) ? 0 : qMin<qint64>(available, dev->size() - qint64(headerPos));
    QByteArray &inBuffer = *bytes;
    qint64 got = -1;
    if (available == 0) {
        got = 0;
    } else if (dev->seek(qint64(headerPos))) {
        inBuffer = dev->read(available);
        got = inBuffer.size();
    }
    if (got != qint64(next.size)) {
        q->setError(got < 0 ? VypackError::ReadFailed : VypackError::Truncated,
            tr("Failed read next header size; should read %1, read %2").arg(next.size).arg(got));
        return false;
    }
    setHeader(inBuffer);
    headerSize = next.size + Start::Size;
    if (vyCrc32(0, inBuffer.constData(), inBuffer.size()) != next.crc) {
        q->setError(VypackError::Corrupt, tr("Bad next header CRC"));
        return false;
    }
    return true;
}

bool Vy7ZipPrivate::readEncodedHeader(QByteArray *decoded)
{
    if (!readPackedHeader(decoded))
        return false;
    // The header's own streams are not the files' streams.
    clear();
    setHeader(*decoded);
    if (readByte() != kHeader) {
        q->setError(VypackError::Corrupt, tr("Wrong header type"));
        return false;
    }
    return true;
}

bool Vy7ZipPrivate::readHeader()
{
    int type = readByte();
    if (type != kHeader && type != kEncodedHeader) {
        q->setError(VypackError::Corrupt, tr("Error in header"));
        return false;
    }
    QByteArray decodedHeader;
    if (type == kEncodedHeader && !readEncodedHeader(&decodedHeader))
        return false;

    type = readByte();
    if (type < 0) {
        q->setError(VypackError::Corrupt, tr("Error while reading header"));
        return false;
    }
    if (type == kArchiveProperties || type == kAdditionalStreamsInfo) {
        q->setError(VypackError::UnsupportedMethod, tr("Not implemented"));
        return false;
    }
    if (type == kMainStreamsInfo) {
        if (!readMainStreamsInfo()) {
            q->setError(VypackError::Corrupt, tr("Error while reading main streams information"));
            return false;
        }
        type = readByte();
        if (type < 0) {
            q->setError(VypackError::Corrupt, tr("Error while reading header"));
            return false;
        }
    }
    setUpReading();
    if (type == kEnd)
        return true;
    if (type != kFilesInfo) {
        q->setError(VypackError::Corrupt, tr("Error while reading header"));
        return false;
    }

    QVector<bool> emptyStreamVector;
    QVector<bool> emptyFileVector;
    QVector<bool> antiFileVector;
    if (!readFilesInfo(&emptyStreamVector, &emptyFileVector, &antiFileVector))
        return false;
    createEntries(emptyStreamVector, emptyFileVector, antiFileVector);
    return true;
}

bool Vy7ZipPrivate::readFilesInfo(
    QVector<bool> *emptyStreamVector, QVector<bool> *emptyFileVector, QVector<bool> *antiFileVector)
{
    const QString headerError = tr("Error while reading header");
    const quint64 numFiles = readNumber();
    // Every item has a name in the records that follow, of two bytes at
    // least: a larger count is damage, and is refused before the items are
    // made.
    if (!cursorOk() || !plausibleCount(numFiles)) {
        q->setError(VypackError::Corrupt, headerError);
        return false;
    }
    const int n = int(numFiles);
    fileInfos.resize(n);

    ItemFlags flags { emptyStreamVector, emptyFileVector, antiFileVector, 0 };
    const bool checkRecordsSize = qint8(major) > 0 || qint8(minor) > 2;

    for (;;) {
        const int type = readByte();
        if (type < 0) {
            q->setError(VypackError::Corrupt, headerError);
            return false;
        }
        if (type == kEnd)
            break;
        const quint64 size = readNumber();
        if (!cursorOk()) {
            q->setError(VypackError::Corrupt, headerError);
            return false;
        }
        const qsizetype ppp = cursor.pos();

        if (!readFilesRecord(type, size, n, &flags))
            return false;
        if (!cursorOk()) {
            q->setError(VypackError::Corrupt, headerError);
            return false;
        }
        if ((type >= kEmptyStream && type <= kAttributes) || type == kStartPos)
            fileInfoPopIDs.append(type);

        const quint64 moved = quint64(cursor.pos() - ppp);
        if (checkRecordsSize && moved != size) {
            q->setError(VypackError::Corrupt,
                tr("Read size failed (checkRecordsSize: %1, d->pos - ppp: %2, size: %3)").arg(1).arg(moved).arg(size));
            return false;
        }
    }

    if (emptyStreamVector->isEmpty())
        emptyStreamVector->fill(false, n);
    if (antiFileVector->isEmpty())
        antiFileVector->fill(false, flags.numEmptyStreams);
    if (emptyFileVector->isEmpty())
        emptyFileVector->fill(false, flags.numEmptyStreams);
    return true;
}

bool Vy7ZipPrivate::readFilesRecord(int type, quint64 size, int n, ItemFlags *flags)
{
    switch (type) {
    case kEmptyStream:
        flags->emptyStream->clear();
        readBoolVector(n, *flags->emptyStream);
        flags->numEmptyStreams = int(flags->emptyStream->count(true));
        break;
    case kEmptyFile:
        flags->emptyFile->clear();
        readBoolVector(flags->numEmptyStreams, *flags->emptyFile);
        break;
    case kAnti:
        flags->anti->clear();
        readBoolVector(flags->numEmptyStreams, *flags->anti);
        break;
    case kName:
        readNames(n);
        break;
    case kAttributes:
        readAttributes(n);
        break;
    case kCTime:
    case kATime:
    case kMTime:
    case kStartPos:
        return readTimesRecord(type, n);
    case kDummy: {
        const char *p = size > quint64(cursor.remaining()) ? nullptr : cursor.raw(qsizetype(size));
        bool zeros = p != nullptr;
        for (quint64 i = 0; zeros && i < size; ++i)
            zeros = p[i] == 0;
        if (!zeros) {
            q->setError(VypackError::Corrupt, tr("Invalid"));
            return false;
        }
        break;
    }
    default:
        // Unknown records (comments, archives of later versions) are
        // skipped by their size.
        if (size <= quint64(cursor.remaining()))
            cursor.skip(qsizetype(size));
        break;
    }
    return true;
}

void Vy7ZipPrivate::skipExternal()
{
    // Data stored elsewhere is not supported: the records are read in place.
    const int external = readByte();
    if (external != 0) {
        const quint64 dataIndex = readNumber();
        if (qint32(dataIndex) < 0)
            qCDebug(VypackLog) << "wrong data index";
    }
}

void Vy7ZipPrivate::readNames(int n)
{
    skipExternal();
    for (int i = 0; i < n && cursorOk(); ++i) {
        Vy7zFileInfo &info = fileInfos[i];
        info.nameAt = skipString(&info.nameUnits);
    }
}

void Vy7ZipPrivate::readAttributes(int n)
{
    QVector<bool> attributesAreDefined;
    readBoolVector2(n, attributesAreDefined);
    skipExternal();
    for (int i = 0; i < n && cursorOk(); ++i) {
        Vy7zFileInfo &info = fileInfos[i];
        info.attribDefined = attributesAreDefined.value(i);
        if (info.attribDefined)
            info.attributes = readUInt32();
    }
}

bool Vy7ZipPrivate::readTimesRecord(int type, int n)
{
    QVector<quint64> *values = type == kCTime ? &cTimes
        : type == kATime                      ? &aTimes
        : type == kMTime                      ? &mTimes
                                              : &startPositions;
    QVector<bool> *defined = type == kCTime ? &cTimesDefined
        : type == kATime                    ? &aTimesDefined
        : type == kMTime                    ? &mTimesDefined
                                            : &startPositionsDefined;
    values->clear();
    defined->clear();
    if (readUInt64DefVector(n, *values, *defined))
        return true;
    q->setError(VypackError::Corrupt,
        type == kMTime          ? tr("Error reading modification time")
            : type == kStartPos ? tr("Error reading MTime")
                                : tr("Error while reading header"));
    return false;
}

QDateTime Vy7ZipPrivate::itemTime(int index) const
{
    // Any time from 1601 on: 7-Zip stores times before 1970 and after 2106
    // as well. Kept in UTC, as VypackEntryPrivate::setUnixTime() does.
    if (!mTimesDefined.value(index))
        return QDateTime();
    return QDateTime::fromSecsSinceEpoch(vy7zToTimeT(mTimes.at(index)), Qt::UTC);
}

QString Vy7ZipPrivate::itemPath(const Vy7zFileInfo &info) const
{
    QString path = stringAt(info.nameAt, info.nameUnits);
    // Another writer stores directories with a trailing '/'.
    while (path.endsWith(QLatin1Char('/')))
        path.chop(1);
    return path;
}

VypackEntry *Vy7ZipPrivate::makeEntry(int index, int stream, bool isDir, const QString &name)
{
    const Vy7zFileInfo &info = fileInfos.at(index);
    bool isLink = false;
    const int access = itemAccess(info, isDir, &isLink);
    const VypackDirectory *root = q->rootDir();
    VypackEntry *entry;
    if (isDir) {
        // One made earlier for a member inside it takes this one's mode and time.
        entry = new VypackDirectory(q, name, access, QDateTime(), root->user(), root->group(), QString());
    } else {
        // An item with a stream the header does not place has no data: -1.
        qint64 pos = 0;
        qint64 size = 0;
        if (stream >= 0) {
            pos = stream < substreamStarts.size() ? qint64(substreamStarts.at(stream)) : -1;
            size = stream < unpackSizes.size() ? qint64(unpackSizes.at(stream)) : 0;
            if (pos < 0)
                qCWarning(VypackLog) << "No data for" << name << ": the header does not place its stream";
        }
        const int folder = pos >= 0 && size > 0 ? folderAt(quint64(pos)) : -1;
        // A link's target is its data: read only when it is asked for.
        const bool pendingLink = isLink && folder >= 0;
        entry = new Vy7ZipFileEntry(
            q, name, access, QDateTime(), root->user(), root->group(), QString(), pos, pendingLink ? 0 : size);
        VypackEntryPrivate *e = VypackEntryPrivate::get(entry);
        if (pendingLink) {
            e->linkPending = true;
            links.append({ quint64(pos), quint64(size), folder, QByteArray(), false });
        }
        e->encrypted = folder >= 0 && folderStates.at(folder).encrypted;
    }
    VypackEntryPrivate *e = VypackEntryPrivate::get(entry);
    e->date = itemTime(index);
    e->hasUnixTime = true;
    return entry;
}

void Vy7ZipPrivate::createEntries(
    const QVector<bool> &emptyStreamVector, const QVector<bool> &emptyFileVector, const QVector<bool> &antiFileVector)
{
    const bool anyAnti = antiFileVector.contains(true);
    // As 7-Zip extracts them: the later of two records of one path wins, and
    // a member beneath a file or a link is skipped.
    VypackTreeBuilder builder(q, VypackTreeBuilder::LaterReplaces, VypackTreeBuilder::ObstacleRefusesMember);
    int stream = 0;
    int emptyFileIndex = 0;
    for (int i = 0; i < fileInfos.size(); ++i) {
        bool isDir = false;
        bool anti = false;
        int itemStream = -1;
        if (!emptyStreamVector.value(i)) {
            itemStream = stream++;
        } else {
            // An empty stream not marked as an empty file is a directory.
            isDir = !emptyFileVector.value(emptyFileIndex);
            anti = antiFileVector.value(emptyFileIndex);
            ++emptyFileIndex;
        }
        if (anyAnti)
            isAnti.append(anti);
        // An anti-item of a differential archive says that a path is to be
        // deleted: nothing to list or extract.
        if (anti) {
            noteOldItem(i, false, false, itemPath(fileInfos.at(i)), nullptr);
            continue;
        }
        const QString path = itemPath(fileInfos.at(i));
        const int slash = path.lastIndexOf(QLatin1Char('/'));
        VypackEntry *entry = makeEntry(i, itemStream, isDir, slash < 0 ? path : path.mid(slash + 1));
        noteOldItem(i, itemStream >= 0, isDir, path, entry);
        builder.insert(path, entry, false);
    }
}

void Vy7ZipPrivate::dropItems()
{
    // Emptied and freed: what only opening needed leaves no memory behind.
    fileInfos = QVector<Vy7zFileInfo>();
    cTimesDefined = QVector<bool>();
    cTimes = QVector<quint64>();
    aTimesDefined = QVector<bool>();
    aTimes = QVector<quint64>();
    mTimesDefined = QVector<bool>();
    mTimes = QVector<quint64>();
    startPositionsDefined = QVector<bool>();
    startPositions = QVector<quint64>();
    fileInfoPopIDs = QVector<int>();
    isAnti = QVector<bool>();
}
