// Opening 7z archives: the signature header, the (possibly encoded) header,
// the files information, and the entries over the decoded data.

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

// QIODevice's own tr() would take another context.
QString archiveClosed()
{
    return tr("The archive of this member was closed");
}

bool startHeaderCrcOk(const char *start)
{
    VyByteReader crc(start + Start::StartHeaderCrc, 4);
    return vyCrc32(0, start + Start::NextHeaderOffset, Start::CrcCoveredSize) == crc.u32le();
}

// Items without Unix attributes get the usual modes.
int itemAccess(const Vy7zFileInfo &info, bool *isLink)
{
    if (!(info.attributes & Attribute::UnixExtension))
        return info.isDir ? 040755 : 0100644;
    const int access = int(info.attributes >> 16);
    *isLink = (access & 0xF000) == 0xA000;
    return access;
}

} // namespace

// ---------------------------------------------------------------- entries

Vy7ZipFileEntry::Vy7ZipFileEntry(Vy7Zip *zip, const QString &name, int access, const QDateTime &date,
    const QString &user, const QString &group, const QString &symlink, qint64 pos, qint64 size, const QByteArray &data)
    : VypackFile(zip, name, access, date, user, group, symlink, pos, size)
    , m_data(data)
{
}

Vy7ZipFileEntry::~Vy7ZipFileEntry() = default;

bool Vy7ZipFileEntry::readable() const
{
    if (m_failure == Vy7zFailure::None)
        return true;
    qCWarning(VypackLog) << "Vy7Zip:" << name() << "cannot be read:" << vy7zFailureText(m_failure, m_method);
    switch (m_failure) {
    case Vy7zFailure::Encrypted:
        VypackPrivate::failEntry(this, VypackError::Encrypted,
            tr("%1 cannot be read: it is encrypted (%2), which is not supported").arg(name(), m_method));
        break;
    case Vy7zFailure::Unsupported:
        VypackPrivate::failEntry(this, VypackError::UnsupportedMethod,
            tr("%1 cannot be read: it is compressed with %2, which is not supported").arg(name(), m_method));
        break;
    default:
        VypackPrivate::failEntry(this, VypackError::Corrupt, tr("%1 cannot be read: its data is damaged").arg(name()));
        break;
    }
    return false;
}

QByteArray Vy7ZipFileEntry::data() const
{
    if (!readable())
        return QByteArray();
    return m_data.mid(int(position()), int(size()));
}

QIODevice *Vy7ZipFileEntry::createDevice() const
{
    if (!readable())
        return nullptr;
    const Vy7ZipPrivate *zip = Vy7ZipPrivate::get(static_cast<Vy7Zip *>(archive()));
    return new Vy7zMemberDevice(m_data, position(), size(), zip->openToken);
}

Vy7zMemberDevice::Vy7zMemberDevice(const QByteArray &data, qint64 start, qint64 length, std::weak_ptr<const void> open)
    : m_data(data)
    , m_start(qBound<qint64>(0, start, data.size()))
    , m_length(qBound<qint64>(0, length, data.size() - m_start))
    , m_open(std::move(open))
{
    // Unbuffered: a read after the archive is closed must not be served
    // from what QIODevice read ahead.
    QIODevice::open(QIODevice::ReadOnly | QIODevice::Unbuffered);
}

qint64 Vy7zMemberDevice::readData(char *data, qint64 maxSize)
{
    if (m_open.expired()) {
        // The data belonged to the archive's open; let it go.
        m_data = QByteArray();
        setErrorString(archiveClosed());
        return -1;
    }
    const qint64 n = qBound<qint64>(0, m_length - pos(), maxSize);
    memcpy(data, m_data.constData() + m_start + pos(), size_t(n));
    return n;
}

qint64 Vy7zMemberDevice::writeData(const char *, qint64)
{
    return -1;
}

// ---------------------------------------------------------------- private record

Vy7ZipPrivate::Vy7ZipPrivate(Vy7Zip *parent)
    : q(parent)
{
}

Vy7ZipPrivate::~Vy7ZipPrivate() = default;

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
    cursor = VyByteReader();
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
    d->changed = false;
    d->readOk = !(mode & QIODevice::ReadOnly);
    if (d->readOk)
        return true;

    // Every open starts from nothing: a second open of this object must not
    // see the tables of the first.
    d->clear();
    d->outData.clear();
    d->packPos = 0;
    d->numPackStreams = 0;

    QIODevice *dev = device();
    if (!dev) {
        setErrorString(tr("Could not get underlying device"));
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
    d->readOk = d->readHeader();
    // The cursor points into arrays of this open only.
    d->cursor = VyByteReader();
    if (d->readOk && d->old)
        d->keepOldArchive();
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
    if (dev->read(start, Start::Size) != Start::Size) {
        q->setErrorString(tr("Read header failed"));
        return false;
    }
    if (memcmp(start, Signature, SignatureSize) != 0 && (dev->isSequential() || !findStartHeader(dev, start))) {
        q->setErrorString(tr("Check signature failed"));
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
        q->setErrorString(tr("Bad CRC"));
        return false;
    }
    return true;
}

bool Vy7ZipPrivate::readNextHeader(QIODevice *dev, const NextHeader &next, QByteArray *bytes)
{
    // The next header is held in one byte array: larger ones are refused
    // before anything is allocated for them.
    if (next.size > MaxNextHeaderSize) {
        q->setErrorString(tr("Next header size is too big"));
        return false;
    }
    if (next.offset < 0) {
        q->setErrorString(tr("Next header size is less than zero"));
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
        q->setErrorString(tr("Failed read next header size; should read %1, read %2").arg(next.size).arg(got));
        return false;
    }
    setHeader(inBuffer);
    headerSize = next.size + Start::Size;
    if (vyCrc32(0, inBuffer.constData(), inBuffer.size()) != next.crc) {
        q->setErrorString(tr("Bad next header CRC"));
        return false;
    }
    return true;
}

bool Vy7ZipPrivate::readHeader()
{
    int type = readByte();
    if (type != kHeader && type != kEncodedHeader) {
        q->setErrorString(tr("Error in header"));
        return false;
    }
    QByteArray decodedHeader;
    if (type == kEncodedHeader) {
        FolderResult failed;
        decodedHeader = readAndDecodePackedStreams(true, &failed);
        // The header's own streams are not the files' streams.
        clear();
        setHeader(decodedHeader);
        if (readByte() != kHeader) {
            if (failed.failure == Vy7zFailure::Encrypted)
                q->setError(VypackError::Encrypted,
                    tr("The archive has encrypted headers (%1), which are not supported").arg(failed.method));
            else if (failed.failure == Vy7zFailure::Unsupported)
                q->setError(VypackError::UnsupportedMethod,
                    tr("The archive's headers are compressed with %1, which is not supported").arg(failed.method));
            else
                q->setErrorString(tr("Wrong header type"));
            return false;
        }
    }

    type = readByte();
    if (type < 0) {
        q->setErrorString(tr("Error while reading header"));
        return false;
    }
    if (type == kArchiveProperties || type == kAdditionalStreamsInfo) {
        q->setErrorString(tr("Not implemented"));
        return false;
    }
    if (type == kMainStreamsInfo) {
        if (!readMainStreamsInfo()) {
            q->setErrorString(tr("Error while reading main streams information"));
            return false;
        }
        type = readByte();
        if (type < 0) {
            q->setErrorString(tr("Error while reading header"));
            return false;
        }
    }
    if (type == kEnd)
        return true;
    if (type != kFilesInfo) {
        q->setErrorString(tr("Error while reading header"));
        return false;
    }

    QVector<bool> emptyStreamVector;
    QVector<bool> emptyFileVector;
    QVector<bool> antiFileVector;
    if (!readFilesInfo(&emptyStreamVector, &emptyFileVector, &antiFileVector))
        return false;

    QVector<FolderResult> results;
    QString error;
    if (!decodeFolders(&outData, &results, &error)) {
        q->setErrorString(error);
        return false;
    }
    createEntries(results, emptyStreamVector, emptyFileVector, antiFileVector);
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
        q->setErrorString(headerError);
        return false;
    }
    const int n = int(numFiles);
    fileInfos.resize(n);

    ItemFlags flags { emptyStreamVector, emptyFileVector, antiFileVector, 0 };
    const bool checkRecordsSize = qint8(major) > 0 || qint8(minor) > 2;

    for (;;) {
        const int type = readByte();
        if (type < 0) {
            q->setErrorString(headerError);
            return false;
        }
        if (type == kEnd)
            break;
        const quint64 size = readNumber();
        if (!cursorOk()) {
            q->setErrorString(headerError);
            return false;
        }
        const qsizetype ppp = cursor.pos();

        if (!readFilesRecord(type, size, n, &flags))
            return false;
        if (!cursorOk()) {
            q->setErrorString(headerError);
            return false;
        }
        if ((type >= kEmptyStream && type <= kAttributes) || type == kStartPos)
            fileInfoPopIDs.append(type);

        const quint64 moved = quint64(cursor.pos() - ppp);
        if (checkRecordsSize && moved != size) {
            q->setErrorString(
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
    case kAttributes:
        readNamesOrAttributes(type, n);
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
            q->setErrorString(tr("Invalid"));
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

void Vy7ZipPrivate::readNamesOrAttributes(int type, int n)
{
    QVector<bool> attributesAreDefined;
    if (type == kAttributes)
        readBoolVector2(n, attributesAreDefined);
    const int external = readByte();
    if (external != 0) {
        const quint64 dataIndex = readNumber();
        if (qint32(dataIndex) < 0)
            qCDebug(VypackLog) << "wrong data index";
    }
    for (int i = 0; i < n && cursorOk(); ++i) {
        Vy7zFileInfo &info = fileInfos[i];
        if (type == kName) {
            info.path = readString();
        } else {
            info.attribDefined = attributesAreDefined.value(i);
            if (info.attribDefined)
                info.attributes = readUInt32();
        }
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
    q->setErrorString(type == kMTime ? tr("Error reading modification time")
            : type == kStartPos      ? tr("Error reading MTime")
                                     : tr("Error while reading header"));
    return false;
}

QVector<Vy7ZipPrivate::SubstreamPlace> Vy7ZipPrivate::substreamPlaces(const QVector<FolderResult> &results) const
{
    QVector<SubstreamPlace> places;
    places.reserve(unpackSizes.size());
    for (int f = 0, s = 0; f < numUnpackStreamsInFolders.size() && f < results.size(); ++f) {
        qint64 at = results.at(f).offset;
        for (quint64 j = 0; j < numUnpackStreamsInFolders.at(f) && s < unpackSizes.size(); ++j, ++s) {
            places.append({ at, f });
            if (at >= 0)
                at += qint64(unpackSizes.at(s));
        }
    }
    return places;
}

qint64 Vy7ZipPrivate::locateStream(Vy7zFileInfo &info, int sizeIndex, const QVector<SubstreamPlace> &places,
    const QVector<FolderResult> &results, FolderResult *failure) const
{
    *failure = FolderResult();
    if (sizeIndex >= unpackSizes.size() || sizeIndex >= places.size()) {
        // An item whose stream the header does not describe.
        info.size = sizeIndex < unpackSizes.size() ? unpackSizes.at(sizeIndex) : 0;
        failure->failure = Vy7zFailure::Damaged;
        qCWarning(VypackLog) << "No data for" << info.path << ": the header does not place its stream";
        return 0;
    }
    info.size = unpackSizes.at(sizeIndex);
    info.crc = digests.value(sizeIndex);
    info.crcDefined = digestsDefined.value(sizeIndex);
    const qint64 pos = places.at(sizeIndex).offset;
    if (pos < 0) {
        *failure = results.at(places.at(sizeIndex).folder);
        return 0;
    }
    if (pos + qint64(info.size) > outData.size()
        || (info.crcDefined && vyCrc32(0, outData.constData() + pos, qsizetype(info.size)) != info.crc)) {
        qCWarning(VypackLog) << "No data for" << info.path << ": it fails its CRC";
        failure->failure = Vy7zFailure::Damaged;
        return 0;
    }
    return pos;
}

QDateTime Vy7ZipPrivate::itemTime(int index) const
{
    // Any time from 1601 on: 7-Zip stores times before 1970 and after 2106
    // as well. Kept in UTC, as VypackEntryPrivate::setUnixTime() does.
    if (!mTimesDefined.value(index))
        return QDateTime();
    return QDateTime::fromSecsSinceEpoch(vy7zToTimeT(mTimes.at(index)), Qt::UTC);
}

void Vy7ZipPrivate::createEntries(const QVector<FolderResult> &results, const QVector<bool> &emptyStreamVector,
    const QVector<bool> &emptyFileVector, const QVector<bool> &antiFileVector)
{
    const QVector<SubstreamPlace> places = substreamPlaces(results);
    const bool anyAnti = antiFileVector.contains(true);

    VypackDirectory *root = q->rootDir();
    const QString user = root->user();
    const QString group = root->group();
    // As 7-Zip extracts them: the later of two records of one path wins, and
    // a member beneath a file or a link is skipped.
    VypackTreeBuilder builder(q, VypackTreeBuilder::LaterReplaces, VypackTreeBuilder::ObstacleRefusesMember);

    int sizeIndex = 0;
    int emptyFileIndex = 0;
    for (int i = 0; i < fileInfos.size(); ++i) {
        Vy7zFileInfo &info = fileInfos[i];
        info.hasStream = !emptyStreamVector.value(i);
        bool anti = false;
        qint64 pos = 0;
        FolderResult failure;
        if (info.hasStream) {
            info.isDir = false;
            pos = locateStream(info, sizeIndex++, places, results, &failure);
        } else {
            info.isDir = !emptyFileVector.value(emptyFileIndex);
            anti = antiFileVector.value(emptyFileIndex);
            info.size = 0;
            info.crcDefined = false;
            ++emptyFileIndex;
        }
        if (anyAnti)
            isAnti.append(anti);
        // An anti-item of a differential archive says that a path is to be
        // deleted: nothing to list or extract.
        if (anti) {
            noteOldItem(i, false, false, info.path, nullptr);
            continue;
        }

        bool isLink = false;
        const int access = itemAccess(info, &isLink);

        // Another writer stores directories with a trailing '/'.
        QString path = info.path;
        while (path.endsWith(QLatin1Char('/')))
            path.chop(1);
        const int slash = path.lastIndexOf(QLatin1Char('/'));
        const QString entryName = slash < 0 ? path : path.mid(slash + 1);

        VypackEntry *entry;
        if (info.isDir) {
            // One made earlier for a member inside it takes this one's mode and time.
            entry = new VypackDirectory(q, entryName, access, QDateTime(), user, group, QString());
        } else if (isLink && failure.failure == Vy7zFailure::None) {
            QByteArray target = outData.mid(int(pos), int(info.size));
            const int zero = target.indexOf('\0');
            if (zero >= 0)
                target.truncate(zero);
            entry = new Vy7ZipFileEntry(
                q, entryName, access, QDateTime(), user, group, QString::fromLocal8Bit(target), 0, 0, QByteArray());
        } else {
            auto *file = new Vy7ZipFileEntry(
                q, entryName, access, QDateTime(), user, group, QString(), pos, qint64(info.size), outData);
            file->setFailure(failure.failure, failure.method);
            entry = file;
        }
        noteOldItem(i, info.hasStream, info.isDir, path, entry);
        VypackEntryPrivate *e = VypackEntryPrivate::get(entry);
        e->date = itemTime(i);
        e->hasUnixTime = true;
        builder.insert(path, entry, false);
    }
}
