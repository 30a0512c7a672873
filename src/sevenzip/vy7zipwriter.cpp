#include "vy7zip.h"
#include "vy7zip_layout_p.h"
#include "vy7zip_p.h"
#include "vy7zipwriter_p.h"

#include "core/vycrc32_p.h"
#include "core/vypacklog.h"
#include "streams/vycompressiondevice.h"
#include "streams/vyxzfilter.h"

#include <QBuffer>
#include <QCoreApplication>
#include <QDir>
#include <QFileDevice>
#include <QIODevice>
#include <QSaveFile>
#include <QTemporaryFile>

#include <algorithm>
#include <ctime>
#include <memory>
#include <vector>

using namespace Vy7z;

namespace {

inline QString tr(const char *text)
{
    return QCoreApplication::translate("Vy7Zip", text);
}

} // namespace

// ---- primitive encodings

int Vy7zWrite::byte(QByteArray &h, unsigned char b)
{
    h.append(char(b));
    return 1;
}

int Vy7zWrite::number(QByteArray &h, quint64 value)
{
    // k leading one bits in the first byte announce k more bytes, which hold
    // the low 8k bits; the first byte's remaining bits are the high ones.
    int k = 0;
    while (k < 8 && value >= (quint64(1) << (7 * (k + 1))))
        ++k;
    char bytes[9];
    if (k == 8) {
        bytes[0] = char(0xFF);
    } else {
        const unsigned marker = (0xFF00u >> k) & 0xFFu;
        bytes[0] = char(marker | unsigned(value >> (8 * k)));
    }
    for (int i = 0; i < k; ++i)
        bytes[1 + i] = char(value >> (8 * i));
    h.append(bytes, k + 1);
    return k + 1;
}

int Vy7zWrite::boolVector(QByteArray &h, const QVector<bool> &v)
{
    const int start = h.size();
    unsigned char current = 0;
    unsigned char mask = 0x80;
    for (bool bit : v) {
        if (bit)
            current |= mask;
        mask >>= 1;
        if (mask == 0) {
            h.append(char(current));
            current = 0;
            mask = 0x80;
        }
    }
    if (mask != 0x80)
        h.append(char(current));
    return h.size() - start;
}

int Vy7zWrite::uint32(QByteArray &h, quint32 value)
{
    for (int i = 0; i < 4; ++i)
        h.append(char(value >> (8 * i)));
    return 4;
}

int Vy7zWrite::uint64(QByteArray &h, quint64 value)
{
    for (int i = 0; i < 8; ++i)
        h.append(char(value >> (8 * i)));
    return 8;
}

int Vy7zWrite::alignedBoolHeader(QByteArray &h, const QVector<bool> &v, int numDefined, int type, unsigned itemSize)
{
    const int start = h.size();
    const bool allDefined = numDefined == v.size();
    quint64 size = quint64(numDefined) * itemSize + 2;
    if (!allDefined)
        size += quint64(v.size() + 7) / 8;
    byte(h, uchar(type));
    number(h, size);
    if (allDefined) {
        byte(h, 1);
    } else {
        byte(h, 0);
        boolVector(h, v);
    }
    byte(h, 0); // not external
    return h.size() - start;
}

int Vy7zWrite::uint64DefVector(QByteArray &h, const QVector<quint64> &v, const QVector<bool> &defined, int type)
{
    const int numDefined = int(std::count(defined.cbegin(), defined.cend(), true));
    if (numDefined == 0)
        return 0;
    const int start = h.size();
    alignedBoolHeader(h, defined, numDefined, type, 8);
    for (int i = 0; i < defined.size(); ++i) {
        if (defined.at(i))
            uint64(h, v.value(i));
    }
    return h.size() - start;
}

int Vy7zWrite::hashDigests(QByteArray &h, const QVector<bool> &digestsDefined, const QVector<quint32> &digests)
{
    const int numDefined = int(std::count(digestsDefined.cbegin(), digestsDefined.cend(), true));
    if (numDefined == 0)
        return 0;
    const int start = h.size();
    byte(h, kCRC);
    if (numDefined == digestsDefined.size()) {
        byte(h, 1);
    } else {
        byte(h, 0);
        boolVector(h, digestsDefined);
    }
    for (int i = 0; i < digests.size() && i < digestsDefined.size(); ++i) {
        if (digestsDefined.at(i))
            uint32(h, digests.at(i));
    }
    return h.size() - start;
}

// ---- header records

unsigned char vy7zLzma2PropForSize(quint64 size)
{
    const quint64 wanted = qBound(kMinReduceSize, size, Vy7zMaxWriteDictionary);
    for (unsigned p = 0; p < 40; ++p) {
        if ((quint64(2 | (p & 1)) << (p / 2 + 11)) >= wanted)
            return uchar(p);
    }
    return 40;
}

namespace {

using namespace Vy7zWrite;

void writeLzma2Folder(QByteArray &h, const Vy7zLzma2Folder &folder)
{
    number(h, 1); // coders
    byte(h, 0x01 | CoderFlag::HasProperties); // one id byte, simple coder
    byte(h, uchar(k_LZMA2));
    number(h, 1); // property bytes
    byte(h, folder.dictProp);
}

void writePackInfo(QByteArray &h, quint64 packPos, quint64 packSize)
{
    byte(h, kPackInfo);
    number(h, packPos);
    number(h, 1);
    byte(h, kSize);
    number(h, packSize);
    byte(h, kEnd);
}

void writeUnpackInfo(QByteArray &h, const Vy7zLzma2Folder &folder)
{
    byte(h, kUnpackInfo);
    byte(h, kFolder);
    number(h, 1);
    byte(h, 0); // not external
    writeLzma2Folder(h, folder);
    byte(h, kCodersUnpackSize);
    number(h, folder.unpackSize);
    hashDigests(h, { true }, { folder.unpackCrc });
    byte(h, kEnd);
}

void writeSubStreamsInfo(QByteArray &h, const QVector<Vy7zWriteItem> &items)
{
    QVector<quint64> sizes;
    QVector<quint32> crcs;
    for (const Vy7zWriteItem &item : items) {
        if (item.hasStream()) {
            sizes.append(quint64(item.data.size()));
            crcs.append(item.crc);
        }
    }
    byte(h, kSubStreamsInfo);
    if (sizes.size() != 1) {
        byte(h, kNumUnpackStream);
        number(h, quint64(sizes.size()));
    }
    if (sizes.size() > 1) {
        byte(h, kSize);
        for (int i = 0; i + 1 < sizes.size(); ++i)
            number(h, sizes.at(i));
    }
    // A single substream is covered by the folder's CRC.
    if (sizes.size() > 1)
        hashDigests(h, QVector<bool>(crcs.size(), true), crcs);
    byte(h, kEnd);
}

void writeFilesInfo(QByteArray &h, const QVector<Vy7zWriteItem> &items)
{
    const int count = items.size();
    byte(h, kFilesInfo);
    number(h, quint64(count));

    QVector<bool> emptyStream(count);
    QVector<bool> emptyFile;
    for (int i = 0; i < count; ++i) {
        emptyStream[i] = !items.at(i).hasStream();
        if (emptyStream[i])
            emptyFile.append(!items.at(i).isDir);
    }
    if (!emptyFile.isEmpty()) {
        byte(h, kEmptyStream);
        number(h, quint64(count + 7) / 8);
        boolVector(h, emptyStream);
        if (emptyFile.contains(true)) {
            byte(h, kEmptyFile);
            number(h, quint64(emptyFile.size() + 7) / 8);
            boolVector(h, emptyFile);
        }
    }

    quint64 namesSize = 1;
    for (const Vy7zWriteItem &item : items)
        namesSize += 2 * quint64(item.path.size()) + 2;
    byte(h, kName);
    number(h, namesSize);
    byte(h, 0); // not external
    for (const Vy7zWriteItem &item : items) {
        const ushort *units = item.path.utf16();
        for (int i = 0; i < item.path.size(); ++i) {
            h.append(char(units[i] & 0xFF));
            h.append(char(units[i] >> 8));
        }
        h.append(2, '\0');
    }

    QVector<quint64> times(count);
    QVector<bool> timesDefined(count);
    for (int i = 0; i < count; ++i) {
        times[i] = items.at(i).mTime;
        timesDefined[i] = items.at(i).mTimeDefined;
    }
    uint64DefVector(h, times, timesDefined, kMTime);

    alignedBoolHeader(h, QVector<bool>(count, true), count, kAttributes, 4);
    for (const Vy7zWriteItem &item : items)
        uint32(h, item.attributes);

    byte(h, kEnd);
}

} // namespace

QByteArray vy7zBuildHeader(const QVector<Vy7zWriteItem> &items, const Vy7zLzma2Folder *dataFolder, quint64 packSize)
{
    QByteArray h;
    byte(h, kHeader);
    if (dataFolder) {
        byte(h, kMainStreamsInfo);
        writePackInfo(h, 0, packSize);
        writeUnpackInfo(h, *dataFolder);
        writeSubStreamsInfo(h, items);
        byte(h, kEnd);
    }
    if (!items.isEmpty())
        writeFilesInfo(h, items);
    byte(h, kEnd);
    return h;
}

QByteArray vy7zBuildEncodedHeader(quint64 packPos, quint64 packSize, const Vy7zLzma2Folder &headerFolder)
{
    QByteArray h;
    byte(h, kEncodedHeader);
    writePackInfo(h, packPos, packSize);
    writeUnpackInfo(h, headerFolder);
    byte(h, kEnd);
    return h;
}

QByteArray vy7zBuildStartHeader(quint64 nextHeaderOffset, quint64 nextHeaderSize, quint32 nextHeaderCrc)
{
    QByteArray h(Signature, SignatureSize);
    h.append(char(WrittenMajor));
    h.append(char(WrittenMinor));
    QByteArray rest;
    uint64(rest, nextHeaderOffset);
    uint64(rest, nextHeaderSize);
    uint32(rest, nextHeaderCrc);
    uint32(h, vyCrc32(0, rest.constData(), rest.size()));
    h.append(rest);
    return h;
}

// ---- LZMA2 encoding

namespace {
constexpr int kOutBufferSize = 1 << 20;
// The filter counts in 32-bit units.
constexpr qint64 kMaxInPiece = qint64(1) << 26;
} // namespace

Vy7zLzma2Encoder::Vy7zLzma2Encoder() = default;

Vy7zLzma2Encoder::~Vy7zLzma2Encoder()
{
    if (m_filter)
        m_filter->terminate();
    delete m_filter;
}

bool Vy7zLzma2Encoder::begin(QIODevice *out, unsigned char dictProp)
{
    m_out = out;
    m_packed = 0;
    delete m_filter;
    m_filter = dynamic_cast<VyXzFilter *>(VyCompressionDevice::filterForCompressionType(VyCompressionDevice::Xz));
    if (!m_filter || !m_filter->init(QIODevice::WriteOnly, VyXzFilter::LZMA2, { dictProp })) {
        qCWarning(VypackLog) << "Vy7Zip: no raw LZMA2 encoder";
        return false;
    }
    m_buffer.resize(kOutBufferSize);
    m_filter->setOutBuffer(m_buffer.data(), uint(m_buffer.size()));
    return true;
}

bool Vy7zLzma2Encoder::drain(bool finish)
{
    const qint64 n = qint64(m_buffer.size()) - m_filter->outBufferAvailable();
    if (n > 0 && (finish || m_filter->outBufferAvailable() == 0)) {
        if (m_out->write(m_buffer.constData(), n) != n)
            return false;
        m_packed += quint64(n);
        m_filter->setOutBuffer(m_buffer.data(), uint(m_buffer.size()));
    }
    return true;
}

bool Vy7zLzma2Encoder::write(const char *data, qint64 size)
{
    if (!m_filter)
        return false;
    while (size > 0) {
        const qint64 piece = qMin(size, kMaxInPiece);
        m_filter->setInBuffer(data, uint(piece));
        while (m_filter->inBufferAvailable() > 0) {
            if (m_filter->compress(false) == VyFilterBase::Error)
                return false;
            if (!drain(false))
                return false;
        }
        data += piece;
        size -= piece;
    }
    return true;
}

bool Vy7zLzma2Encoder::finish()
{
    if (!m_filter)
        return false;
    m_filter->setInBuffer(nullptr, 0);
    for (;;) {
        const VyFilterBase::Result r = m_filter->compress(true);
        if (r == VyFilterBase::Error)
            return false;
        if (!drain(r == VyFilterBase::End))
            return false;
        if (r == VyFilterBase::End)
            break;
    }
    m_filter->terminate();
    delete m_filter;
    m_filter = nullptr;
    return true;
}

// ---- the whole archive

namespace {

bool writeAll(QIODevice *dev, const QByteArray &bytes)
{
    return dev->write(bytes) == bytes.size();
}

QString writeError()
{
    return tr("Write error");
}

// Compresses every item's data into one folder at the device's position and
// stamps each item with its CRC-32.
bool writeDataFolder(
    QIODevice *dev, QVector<Vy7zWriteItem> &items, quint64 total, Vy7zLzma2Folder *folder, quint64 *packSize)
{
    folder->unpackSize = total;
    folder->dictProp = vy7zLzma2PropForSize(total);
    Vy7zLzma2Encoder encoder;
    if (!encoder.begin(dev, folder->dictProp))
        return false;
    quint32 folderCrc = 0;
    for (Vy7zWriteItem &item : items) {
        if (!item.hasStream())
            continue;
        item.crc = vyCrc32(0, item.data.constData(), item.data.size());
        folderCrc = vyCrc32(folderCrc, item.data.constData(), item.data.size());
        if (!encoder.write(item.data.constData(), item.data.size()))
            return false;
    }
    if (!encoder.finish())
        return false;
    folder->unpackCrc = folderCrc;
    *packSize = encoder.packedSize();
    return true;
}

bool encodeHeader(const QByteArray &header, Vy7zLzma2Folder *folder, QByteArray *packed)
{
    folder->unpackSize = quint64(header.size());
    folder->unpackCrc = vyCrc32(0, header.constData(), header.size());
    folder->dictProp = vy7zLzma2PropForSize(quint64(header.size()));
    QBuffer buffer(packed);
    buffer.open(QIODevice::WriteOnly);
    Vy7zLzma2Encoder encoder;
    if (!encoder.begin(&buffer, folder->dictProp) || !encoder.write(header.constData(), header.size())
        || !encoder.finish()) {
        qCDebug(VypackLog) << "write error write" << packed->size() << "expected" << header.size();
        return false;
    }
    return true;
}

} // namespace

bool vy7zWriteArchive(QIODevice *dev, qint64 base, QVector<Vy7zWriteItem> &items, QString *error)
{
    if (dev->isSequential()) {
        // The start header comes first but depends on everything after it.
        QByteArray bytes;
        QBuffer buffer(&bytes);
        buffer.open(QIODevice::WriteOnly);
        if (!vy7zWriteArchive(&buffer, 0, items, error))
            return false;
        if (!writeAll(dev, bytes)) {
            *error = writeError();
            return false;
        }
        return true;
    }
    if (!dev->seek(base)) {
        *error = writeError();
        return false;
    }
    if (items.isEmpty()) {
        // An archive without items has no next header at all.
        if (!writeAll(dev, vy7zBuildStartHeader(0, 0, 0))) {
            *error = writeError();
            return false;
        }
        return true;
    }
    if (!writeAll(dev, QByteArray(Start::Size, '\0'))) {
        *error = writeError();
        return false;
    }

    quint64 total = 0;
    for (const Vy7zWriteItem &item : items) {
        if (item.hasStream())
            total += quint64(item.data.size());
    }

    Vy7zLzma2Folder dataFolder;
    quint64 packSize = 0;
    if (total > 0 && !writeDataFolder(dev, items, total, &dataFolder, &packSize)) {
        *error = writeError();
        return false;
    }

    const QByteArray header = vy7zBuildHeader(items, total > 0 ? &dataFolder : nullptr, packSize);
    Vy7zLzma2Folder headerFolder;
    QByteArray packedHeader;
    if (!encodeHeader(header, &headerFolder, &packedHeader)) {
        *error = tr("Failed while encoding header");
        return false;
    }
    const QByteArray next = vy7zBuildEncodedHeader(packSize, quint64(packedHeader.size()), headerFolder);
    if (!writeAll(dev, packedHeader) || !writeAll(dev, next)) {
        *error = writeError();
        return false;
    }
    const qint64 end = dev->pos();
    const QByteArray start = vy7zBuildStartHeader(
        packSize + quint64(packedHeader.size()), quint64(next.size()), vyCrc32(0, next.constData(), next.size()));
    if (!dev->seek(base) || !writeAll(dev, start) || !dev->seek(end)) {
        *error = writeError();
        return false;
    }
    return true;
}

// ---- Vy7Zip's writing operations

namespace {

// What one session can collect before closing: the pending bytes are one array.
constexpr qint64 kMaxPending = 0x7FFFF000;

quint64 fileTimeOf(const QDateTime &date)
{
    qint64 seconds = date.isValid() ? date.toSecsSinceEpoch() : qint64(time(nullptr));
    // File times start in 1601.
    constexpr qint64 kEpochDelta = qint64(UnixEpochFileTime / FileTimeTicksPerSecond);
    if (seconds < -kEpochDelta)
        seconds = -kEpochDelta;
    return quint64(seconds + kEpochDelta) * FileTimeTicksPerSecond;
}

// The file-type bits decide what a reader makes of an item, so an entry's
// own kind wins over a mode word that lacks them or says otherwise.
quint32 modeOf(const VypackEntry *entry, bool isDir, bool isLink)
{
    quint32 mode = entry->permissions() & 0xFFFF;
    const quint32 type = isDir ? 0040000 : isLink ? 0120000 : (mode & 0170000) ? (mode & 0170000) : 0100000;
    if (isDir || isLink || (mode & 0170000) == 0)
        mode = type | (mode & 07777);
    return mode;
}

// Copies @p size bytes from @p pos of @p from to where @p to stands, in
// pieces of a fixed size.
bool copyRange(QIODevice *from, qint64 pos, qint64 size, QIODevice *to)
{
    constexpr qint64 Piece = 1 << 20;
    QByteArray buffer;
    if (size > 0 && !from->seek(pos))
        return false;
    while (size > 0) {
        buffer.resize(int(qMin(size, Piece)));
        if (from->read(buffer.data(), buffer.size()) != buffer.size() || !writeAll(to, buffer))
            return false;
        size -= buffer.size();
    }
    return true;
}

// Shortens a file or a buffer; false for any other device.
bool resizeDevice(QIODevice *dev, qint64 size)
{
    if (auto *file = qobject_cast<QFileDevice *>(dev))
        return file->resize(size);
    if (auto *buffer = qobject_cast<QBuffer *>(dev)) {
        buffer->buffer().resize(int(size));
        return true;
    }
    return false;
}

// What an update over a caller's device overwrites: the bytes from the
// archive's start to the device's end, in memory or, when large, in a
// temporary file.
class DeviceBackup
{
public:
    bool save(QIODevice *dev, qint64 from)
    {
        m_size = qMax<qint64>(0, dev->size() - from);
        if (m_size <= MaxInMemory) {
            m_copy.reset(new QBuffer);
        } else {
            auto *file = new QTemporaryFile;
            m_copy.reset(file);
            file->setFileTemplate(QDir::tempPath() + QStringLiteral("/vypack-7z-backup-XXXXXX"));
        }
        if (!m_copy->open(QIODevice::ReadWrite))
            return false;
        return copyRange(dev, from, m_size, m_copy.get()) && m_copy->pos() == m_size;
    }
    /// The old bytes at @p from again, and the old length.
    bool restore(QIODevice *dev, qint64 from)
    {
        return m_copy->seek(0) && dev->seek(from) && copyRange(m_copy.get(), 0, m_size, dev)
            && (dev->size() == from + m_size || resizeDevice(dev, from + m_size));
    }
    QString errorString() const { return m_copy ? m_copy->errorString() : QString(); }

private:
    // Beyond this the copy goes to a temporary file, not to memory that the
    // decoded archive already fills.
    static constexpr qint64 MaxInMemory = 64 << 20;
    std::unique_ptr<QIODevice> m_copy;
    qint64 m_size = 0;
};

// The new files are held in one array until the archive is closed.
QString tooMuchData()
{
    return tr("Too much data: at most %1 bytes of new files fit into one writing session").arg(kMaxPending);
}

} // namespace

bool Vy7ZipPrivate::refuse(VypackError code, const QString &message)
{
    // Nothing reaches the device before closing: every refusal comes before
    // anything was written, and fails only its own call.
    return VypackPrivate::get(q)->refuseCall(code, message);
}

bool Vy7ZipPrivate::checkWritable(const char *operation)
{
    if (!q->isOpen()) {
        qCWarning(VypackLog) << operation << "failed: !isOpen()";
        return refuse(
            VypackError::InvalidArgument, tr("Application error: 7-Zip file must be open before being written into"));
    }
    if (!(q->mode() & QIODevice::WriteOnly)) {
        qCWarning(VypackLog) << operation << "failed: !(mode() & QIODevice::WriteOnly)";
        return refuse(
            VypackError::InvalidArgument, tr("Application error: attempted to write into non-writable 7-Zip file"));
    }
    // Closing would write what was added over what could not be read.
    if (!readOk) {
        qCWarning(VypackLog) << operation << "failed: the archive opened read-write could not be read";
        return refuse(
            VypackError::InvalidArgument, tr("The archive could not be read, so nothing can be written into it"));
    }
    return true;
}

VypackDirectory *Vy7ZipPrivate::splitPath(const QString &path, QString *name)
{
    const QString clean = QDir::cleanPath(path);
    const int slash = clean.lastIndexOf(QLatin1Char('/'));
    *name = slash < 0 ? clean : clean.mid(slash + 1);
    // Names are stored zero-terminated: one with a zero in it cannot be read back.
    if (name->isEmpty() || *name == QLatin1String(".") || *name == QLatin1String("..") || clean.contains(QChar(0))) {
        refuse(VypackError::InvalidArgument, tr("Invalid name %1").arg(path));
        return nullptr;
    }
    VypackDirectory *parent = slash < 0 ? q->rootDir() : q->findOrCreate(clean.left(slash));
    if (!parent && VypackPrivate::get(q)->depthExceeded)
        refuse(VypackError::TooLarge, tr("Cannot add %1: its path is nested too deeply").arg(path));
    else if (!parent)
        refuse(
            VypackError::InvalidArgument, tr("Cannot add %1: a part of its path is a file in the archive").arg(path));
    // The tree may have grown by the parents made here.
    changed = true;
    return parent;
}

bool Vy7ZipPrivate::makeRoomFor(VypackDirectory *parent, const QString &name, const QString &path)
{
    auto *old = const_cast<VypackEntry *>(parent->entry(name));
    if (!old)
        return true;
    // A directory would take its contents with it.
    if (old->isDirectory())
        return refuse(
            VypackError::InvalidArgument, tr("Cannot add %1: a directory of that name is in the archive").arg(path));
    parent->removeEntry(old);
    m_entryList.removeOne(old);
    delete old;
    return true;
}

bool Vy7Zip::doPrepareWriting(const QString &name, const QString &user, const QString &group, qint64 size, mode_t perm,
    const QDateTime & /*atime*/, const QDateTime &mtime, const QDateTime & /*ctime*/)
{
    // A file left unfinished is not continued by the next one's bytes.
    d->m_currentFile = nullptr;
    if (!d->checkWritable("doPrepareWriting"))
        return false;
    // Refused before any of its bytes are taken.
    if (size > kMaxPending - d->pending.size())
        return d->refuse(VypackError::TooLarge, tooMuchData());
    QString fileName;
    VypackDirectory *parent = d->splitPath(name, &fileName);
    if (!parent || !d->makeRoomFor(parent, fileName, name))
        return false;
    auto *file = new Vy7ZipFileEntry(
        this, fileName, int(perm), mtime, user, group, QString(), d->pending.size(), 0, QByteArray());
    if (!parent->addEntryV2(file))
        return false;
    d->m_entryList.append(file);
    d->m_currentFile = file;
    return true;
}

bool Vy7Zip::writeData(const char *data, qint64 size)
{
    VypackPrivate *base = VypackPrivate::get(this);
    if (!base->acceptData(size))
        return false;
    if (!d->m_currentFile)
        return base->failWriting(tr("No file currently selected"));
    if (size < 0 || size > kMaxPending - d->pending.size())
        return base->failWriting(tooMuchData());
    d->pending.append(data, int(size));
    return true;
}

bool Vy7Zip::doFinishWriting(qint64 size)
{
    if (!d->m_currentFile)
        return true;
    // The bytes received are the content, whatever was announced.
    const qint64 written = d->pending.size() - d->m_currentFile->position();
    if (written != size)
        qCWarning(VypackLog) << "Vy7Zip:" << d->m_currentFile->name() << "announced" << size << "bytes, got" << written;
    d->m_currentFile->setSize(written);
    d->m_currentFile = nullptr;
    return true;
}

bool Vy7Zip::doWriteDir(const QString &name, const QString &user, const QString &group, mode_t perm,
    const QDateTime & /*atime*/, const QDateTime &mtime, const QDateTime & /*ctime*/)
{
    if (!d->checkWritable("doWriteDir"))
        return false;
    QString dirName;
    VypackDirectory *parent = d->splitPath(name, &dirName);
    if (!parent)
        return false;
    const VypackEntry *existing = parent->entry(dirName);
    if (existing && !existing->isDirectory())
        return d->refuse(
            VypackError::InvalidArgument, tr("Cannot add %1: a file of that name is in the archive").arg(name));
    if (existing) {
        // A directory made earlier for a path inside it takes the mode and
        // time given now.
        VypackEntryPrivate *e = VypackEntryPrivate::get(const_cast<VypackEntry *>(existing));
        e->access = perm;
        e->date = mtime;
        e->hasUnixTime = false;
        return true;
    }
    parent->addEntry(new VypackDirectory(this, dirName, int(perm), mtime, user, group, QString()));
    return true;
}

bool Vy7Zip::doWriteSymLink(const QString &name, const QString &target, const QString &user, const QString &group,
    mode_t perm, const QDateTime & /*atime*/, const QDateTime &mtime, const QDateTime & /*ctime*/)
{
    if (!d->checkWritable("doWriteSymLink"))
        return false;
    QString linkName;
    VypackDirectory *parent = d->splitPath(name, &linkName);
    if (!parent || !d->makeRoomFor(parent, linkName, name))
        return false;
    auto *link = new Vy7ZipFileEntry(this, linkName, int(perm), mtime, user, group, target, 0, 0, QByteArray());
    if (!parent->addEntryV2(link))
        return false;
    d->m_entryList.append(link);
    return true;
}

bool Vy7ZipPrivate::collectItems(const VypackDirectory *dir, const QString &prefix,
    const QSet<const VypackEntry *> &written, QVector<Vy7zWriteItem> *items, QString *error, VypackError *code)
{
    // A loop over a stack of directories, not a recursion: trees may nest
    // thousands of levels deep.
    struct Level
    {
        const VypackDirectory *dir;
        QString prefix;
        QStringList names;
        int next;
    };
    auto open = [](const VypackDirectory *d, const QString &p) {
        QStringList names = d->entries();
        // Hash order would make every archive of the same tree differ.
        names.sort();
        return Level { d, p, names, 0 };
    };
    auto missing = [&](const QString &path) {
        *error = tr("Cannot rewrite the archive: the data of %1 is missing").arg(path);
        *code = VypackError::Corrupt;
        return false;
    };
    // The bytes a rewrite needs are not there: say why, as the reader does.
    auto unreadable = [&](const Vy7ZipFileEntry *file, const QString &path) {
        switch (file->failure()) {
        case Vy7zFailure::Encrypted:
            *error = tr("Cannot rewrite the archive: %1 is encrypted (%2), which is not supported")
                         .arg(path, file->method());
            *code = VypackError::Encrypted;
            break;
        case Vy7zFailure::Unsupported:
            *error = tr("Cannot rewrite the archive: %1 is compressed with %2, which is not supported")
                         .arg(path, file->method());
            *code = VypackError::UnsupportedMethod;
            break;
        default:
            *error = tr("Cannot rewrite the archive: the data of %1 is damaged").arg(path);
            *code = VypackError::Corrupt;
            break;
        }
        return false;
    };
    std::vector<Level> stack;
    stack.push_back(open(dir, prefix));
    while (!stack.empty()) {
        Level &level = stack.back();
        if (level.next >= level.names.size()) {
            stack.pop_back();
            continue;
        }
        const QString name = level.names.at(level.next++);
        const VypackEntry *entry = level.dir->entry(name);
        if (!entry || name.isEmpty())
            continue;
        Vy7zWriteItem item;
        item.path = level.prefix + name;
        item.mTime = fileTimeOf(entry->date());
        item.mTimeDefined = true;
        if (entry->isDirectory()) {
            item.isDir = true;
            item.attributes = Attribute::Directory | Attribute::UnixExtension | (modeOf(entry, true, false) << 16);
            items->append(item);
            // level is not used past this point: the push may move it.
            stack.push_back(open(static_cast<const VypackDirectory *>(entry), item.path + QLatin1Char('/')));
            continue;
        }
        const auto *file = static_cast<const VypackFile *>(entry);
        const bool isLink = !entry->symLinkTarget().isEmpty();
        item.attributes = Attribute::Archive | Attribute::UnixExtension | (modeOf(entry, false, isLink) << 16);
        if (isLink) {
            item.data = entry->symLinkTarget().toUtf8();
        } else if (file->size() > 0) {
            const auto *own = dynamic_cast<const Vy7ZipFileEntry *>(file);
            if (own && own->isDamaged())
                return unreadable(own, item.path);
            if (own) {
                const QByteArray &source = written.contains(entry) ? pending : outData;
                if (file->position() < 0 || file->size() > qint64(source.size()) - file->position())
                    return missing(item.path);
                item.data = QByteArray::fromRawData(source.constData() + file->position(), int(file->size()));
            } else {
                // An entry some caller put into the tree itself.
                item.data = file->data();
                if (item.data.size() != file->size())
                    return missing(item.path);
            }
        }
        items->append(item);
    }
    return true;
}

bool Vy7ZipPrivate::writeArchive(QVector<Vy7zWriteItem> &items)
{
    QString error;
    const QString fileName = q->fileName();
    if (q->mode() == QIODevice::ReadWrite && !fileName.isEmpty()) {
        // Rewriting in place would lose every member if the process died or
        // the disk filled half-way: the old file stays whole until the new
        // one is complete beside it.
        // A self-extractor's program before the archive is kept as it was.
        QSaveFile save(fileName);
        if (!save.open(QIODevice::WriteOnly) || !copyRange(q->device(), 0, headerBase, &save)) {
            q->setError(VypackError::WriteFailed, tr("Could not write %1: %2").arg(fileName, save.errorString()));
            return false;
        }
        if (!vy7zWriteArchive(&save, headerBase, items, &error)) {
            save.cancelWriting();
            q->setError(VypackError::WriteFailed, error);
            return false;
        }
        if (!save.commit()) {
            q->setError(VypackError::WriteFailed, tr("Could not write %1: %2").arg(fileName, save.errorString()));
            return false;
        }
        return true;
    }

    QIODevice *dev = q->device();
    if (q->mode() != QIODevice::ReadWrite) {
        if (!vy7zWriteArchive(dev, 0, items, &error)) {
            q->setError(VypackError::WriteFailed, error);
            return false;
        }
        return true;
    }

    // An archive read from inside a device is rewritten where it was found.
    // The caller's device cannot be replaced all at once as a named file is:
    // what the rewrite overwrites is kept, to be put back if it fails.
    DeviceBackup backup;
    if (!dev->isSequential() && !backup.save(dev, headerBase)) {
        q->setError(VypackError::WriteFailed,
            tr("Cannot update the archive: no copy of it could be kept to put back on failure: %1")
                .arg(backup.errorString()));
        return false;
    }
    if (!vy7zWriteArchive(dev, headerBase, items, &error)) {
        if (!dev->isSequential() && !backup.restore(dev, headerBase))
            qCWarning(VypackLog) << "Vy7Zip: the archive could not be put back after its update failed";
        q->setError(VypackError::WriteFailed, error);
        return false;
    }
    // A shorter archive written over a longer one leaves no old bytes behind.
    resizeDevice(dev, dev->pos());
    return true;
}

void Vy7ZipPrivate::dropPending()
{
    pending = QByteArray();
    outData = QByteArray();
    m_entryList.clear();
    m_currentFile = nullptr;
}

bool Vy7Zip::closeArchive()
{
    // Member devices made in this open stop reading.
    d->openToken.reset();
    if (!isOpen())
        return false;
    if (mode() == QIODevice::ReadOnly)
        return true;
    // After a failed write nothing is written: the archive as it was stays.
    if (!device() || VypackPrivate::get(this)->writeFailed) {
        d->dropPending();
        return false;
    }
    // An archive that could not be read, or an update that added nothing,
    // stays byte for byte as it was.
    if (mode() == QIODevice::ReadWrite && (!d->readOk || !d->changed)) {
        d->dropPending();
        return true;
    }

    QSet<const VypackEntry *> written;
    for (const VypackEntry *e : qAsConst(d->m_entryList))
        written.insert(e);
    QVector<Vy7zWriteItem> items;
    QString error;
    VypackError code = VypackError::NoError;
    d->clear();
    bool ok = d->collectItems(rootDir(), QString(), written, &items, &error, &code);
    if (!ok)
        setError(code, error);
    else
        ok = d->writeArchive(items);
    items.clear();
    d->dropPending();
    return ok;
}
