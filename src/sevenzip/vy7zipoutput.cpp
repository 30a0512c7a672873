// Writing a planned 7z archive onto its device: the headers, then the
// folders copied from where they lie (the old archive, the session's
// temporary file, or already in place), in one of four ways:
// - a named archive opened read-write: a new copy beside it, which replaces
//   it only when complete;
// - a new archive: over its device, where the session's folders already are;
// - a pipe: the start header first, everything else after it;
// - a caller's device opened read-write: over the device, the old bytes kept
//   aside and put back if a write fails. When every old folder stays where
//   it is, only the old headers are written over, and not before a copy of
//   them past the end has taken their place: a process killed at any moment
//   leaves an archive that reads, the old one or the new.

#include "vy7zip.h"
#include "vy7zip_layout_p.h"
#include "vy7zip_p.h"
#include "vy7zipsession_p.h"
#include "vy7zipupdate_p.h"
#include "vy7zipwriter_p.h"

#include "core/vycrc32_p.h"
#include "core/vypacklog.h"

#include <QBuffer>
#include <QCoreApplication>
#include <QDir>
#include <QFileDevice>
#include <QSaveFile>
#include <QTemporaryFile>

#include <memory>

#include <unistd.h>

using namespace Vy7z;

namespace {

inline QString tr(const char *text)
{
    return QCoreApplication::translate("Vy7Zip", text);
}

constexpr qint64 CopyPiece = 1 << 20;
// Larger copies of an old archive's headers go to a temporary file.
constexpr qint64 MaxBackupInMemory = 64 << 20;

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

// The order of writes is what keeps an update readable at every moment:
// each step reaches the disk before the next one starts.
bool syncDevice(QIODevice *dev)
{
    auto *file = qobject_cast<QFileDevice *>(dev);
    if (!file)
        return true;
    return file->flush() && (file->handle() < 0 || fdatasync(file->handle()) == 0);
}

class Output
{
public:
    Output(Vy7ZipPrivate *zip, const Vy7zPlan &plan)
        : d(zip)
        , q(zip->q)
        , m_plan(plan)
        , m_done(plan.reencoded)
    {
    }

    bool run();

private:
    bool buildHeaders();
    bool writeCopy();
    bool writeOver(QIODevice *dev, bool keepOld);
    bool writeAppend(QIODevice *dev);
    bool writeSequential(QIODevice *dev);
    /// The folders from @p pos on, then the headers; the start header is the caller's.
    bool writeBody(QIODevice *dev, qint64 pos);
    bool put(QIODevice *dev, qint64 pos, const QByteArray &bytes);
    bool copy(QIODevice *from, qint64 fromPos, QIODevice *to, qint64 toPos, qint64 size);
    bool interimHeader(QIODevice *dev, qint64 at, QByteArray *record, qint64 *headerPos, qint64 *packedHeaders);
    bool fail(const QString &message);
    bool report(qint64 bytes);

    Vy7ZipPrivate *const d;
    Vy7Zip *const q;
    const Vy7zPlan &m_plan;
    qint64 m_base = 0;
    QByteArray m_packedHeader;
    QByteArray m_record;
    QByteArray m_start;
    // Bytes from the first packed stream to the end of the next header.
    qint64 m_length = 0;
    qint64 m_done;
    qint64 m_total = -1;
    bool m_cancelled = false;
};

bool Output::fail(const QString &message)
{
    // A cancel has said why already.
    if (!m_cancelled)
        VypackPrivate::get(q)->fail(VypackError::WriteFailed, message);
    return false;
}

bool Output::report(qint64 bytes)
{
    // Every write is at most a step when someone listens (put()).
    m_done += bytes;
    m_cancelled = !VypackPrivate::get(q)->progress(m_done, m_total);
    return !m_cancelled;
}

bool Output::put(QIODevice *dev, qint64 pos, const QByteArray &bytes)
{
    if (pos >= 0 && !dev->seek(pos))
        return fail(tr("Write error: %1").arg(dev->errorString()));
    // A progress handler hears of every step.
    const qint64 step = VypackPrivate::get(q)->progressHandler ? ProgressStep : bytes.size();
    for (qint64 at = 0; at < bytes.size(); at += step) {
        const qint64 n = qMin(step, bytes.size() - at);
        if (dev->write(bytes.constData() + at, n) != n)
            return fail(tr("Write error: %1").arg(dev->errorString()));
        if (!report(n))
            return false;
    }
    return true;
}

bool Output::copy(QIODevice *from, qint64 fromPos, QIODevice *to, qint64 toPos, qint64 size)
{
    if (from == to && fromPos == toPos)
        return true;
    // Within one device only down, or to where nothing is read from.
    if (from == to && toPos > fromPos && toPos < fromPos + size)
        return fail(tr("Write error: %1").arg(QStringLiteral("overlapping copy")));
    QByteArray buffer;
    while (size > 0) {
        buffer.resize(int(qMin(size, CopyPiece)));
        if (!from->seek(fromPos) || from->read(buffer.data(), buffer.size()) != buffer.size()) {
            VypackPrivate::get(q)->fail(VypackError::ReadFailed,
                tr("Cannot rewrite the archive: its data could not be read: %1").arg(from->errorString()));
            return false;
        }
        if (!put(to, toPos, buffer))
            return false;
        fromPos += buffer.size();
        if (toPos >= 0)
            toPos += buffer.size();
        size -= buffer.size();
    }
    return true;
}

bool Output::buildHeaders()
{
    QVector<Vy7zWriteFolder> folders;
    QVector<Vy7zWriteItem> items = m_plan.loneItems;
    quint64 packed = 0;
    for (const Vy7zPlacedFolder &f : m_plan.folders) {
        if (!f.source) {
            VypackPrivate::get(q)->fail(VypackError::Corrupt,
                tr("Cannot rewrite the archive: the data of %1 is missing").arg(f.items.value(0).path));
            return false;
        }
        folders.append(f.record);
        items += f.items;
        packed += f.packedSize;
    }
    if (items.isEmpty()) {
        // An archive without items has no next header at all.
        m_start = vy7zBuildStartHeader(0, 0, 0);
        return true;
    }
    const QByteArray header = vy7zBuildHeader(folders, items);
    Vy7zEncoding encoding;
    encoding.sizeHint = quint64(header.size());
    if (d->encryptHeaders || (d->old && d->old->headerEncrypted)) {
        if (!d->makeKey()) {
            VypackPrivate::get(q)->fail(VypackError::WriteFailed, tr("No key could be made from the password"));
            return false;
        }
        if (!d->writeKey) {
            VypackPrivate::get(q)->fail(
                VypackError::InvalidArgument, tr("The headers cannot be encrypted: no password is set"));
            return false;
        }
        encoding.key = d->writeKey;
    }
    QBuffer buffer(&m_packedHeader);
    buffer.open(QIODevice::WriteOnly);
    Vy7zFolderEncoder encoder(encoding);
    Vy7zFolder headerFolder;
    quint64 headerSize = 0;
    if (!encoder.begin(&buffer) || !encoder.write(header.constData(), header.size())
        || !encoder.finish(&headerFolder, &headerSize)) {
        qCDebug(VypackLog) << "write error write" << m_packedHeader.size() << "expected" << header.size();
        VypackPrivate::get(q)->fail(VypackError::WriteFailed, tr("Failed while encoding header"));
        return false;
    }
    headerFolder.unpackCRCDefined = true;
    headerFolder.unpackCRC = vyCrc32(0, header.constData(), header.size());
    m_record = vy7zBuildEncodedHeader(packed, headerSize, headerFolder);
    m_start = vy7zBuildStartHeader(
        packed + headerSize, quint64(m_record.size()), vyCrc32(0, m_record.constData(), m_record.size()));
    m_length = qint64(packed + headerSize) + m_record.size();
    return true;
}

bool Output::writeBody(QIODevice *dev, qint64 pos)
{
    // Folders that already lie where they belong (the old archive's over
    // its own device, a new archive's) are not written again.
    for (const Vy7zPlacedFolder &f : m_plan.folders) {
        if (!copy(f.source, f.sourcePos, dev, pos, qint64(f.packedSize)))
            return false;
        if (pos >= 0)
            pos += qint64(f.packedSize);
    }
    return put(dev, pos, m_packedHeader) && put(dev, -1, m_record);
}

bool Output::run()
{
    QIODevice *dev = q->device();
    m_base = d->headerBase;
    if (!buildHeaders())
        return false;
    const bool update = q->mode() == QIODevice::ReadWrite;
    if (dev->isSequential()) {
        if (update)
            return fail(tr("Cannot update an archive on a sequential device"));
        return writeSequential(dev);
    }
    if (update && !q->fileName().isEmpty())
        return writeCopy();
    if (update && d->old && m_plan.oldFoldersInPlace && writeAppend(dev))
        return true;
    if (m_cancelled || VypackPrivate::get(q)->error == VypackError::ReadFailed)
        return false;
    return writeOver(dev, update);
}

bool Output::writeSequential(QIODevice *dev)
{
    m_total = m_done + Start::Size + m_length;
    return put(dev, -1, m_start) && writeBody(dev, -1);
}

bool Output::writeCopy()
{
    // Rewriting in place would lose every member if the process died or the
    // disk filled half-way: the old file stays whole until the new one is
    // complete beside it. A self-extractor's program before the archive is
    // kept as it was.
    const QString fileName = q->fileName();
    QSaveFile save(fileName);
    if (!save.open(QIODevice::WriteOnly))
        return fail(tr("Could not write %1: %2").arg(fileName, save.errorString()));
    m_total = m_done + m_base + 2 * Start::Size + m_length;
    if (!copy(q->device(), 0, &save, 0, m_base) || !put(&save, m_base, QByteArray(Start::Size, '\0'))
        || !writeBody(&save, m_base + Start::Size) || !put(&save, m_base, m_start)) {
        save.cancelWriting();
        return false;
    }
    if (!save.commit())
        return fail(tr("Could not write %1: %2").arg(fileName, save.errorString()));
    return true;
}

// What an update over a caller's device overwrites, kept to be put back:
// from a position to the device's end, in memory or, when large, in a
// temporary file; and the start header.
class Backup
{
public:
    bool save(QIODevice *dev, qint64 base, qint64 from, const QString &spillFolder)
    {
        m_from = from;
        m_size = qMax<qint64>(0, dev->size() - from);
        if (!dev->seek(base) || dev->read(m_start, Start::Size) != Start::Size)
            return false;
        if (m_size <= MaxBackupInMemory) {
            m_copy.reset(new QBuffer);
            m_copy->open(QIODevice::ReadWrite);
        } else {
            m_copy.reset(vy7zNewSpillFile(spillFolder));
            if (!m_copy)
                return false;
        }
        QByteArray buffer;
        for (qint64 at = 0; at < m_size; at += buffer.size()) {
            buffer.resize(int(qMin(m_size - at, CopyPiece)));
            if (!dev->seek(from + at) || dev->read(buffer.data(), buffer.size()) != buffer.size()
                || m_copy->write(buffer) != buffer.size())
                return false;
        }
        return true;
    }
    /// The old bytes at their place again, and the old length.
    bool restore(QIODevice *dev, qint64 base)
    {
        QByteArray buffer;
        bool ok = m_copy->seek(0);
        for (qint64 at = 0; ok && at < m_size; at += buffer.size()) {
            buffer.resize(int(qMin(m_size - at, CopyPiece)));
            ok = m_copy->read(buffer.data(), buffer.size()) == buffer.size() && dev->seek(m_from + at)
                && dev->write(buffer) == buffer.size();
        }
        ok = ok && dev->seek(base) && dev->write(m_start, Start::Size) == Start::Size;
        return ok && (dev->size() == m_from + m_size || resizeDevice(dev, m_from + m_size)) && syncDevice(dev);
    }
    QString errorString() const { return m_copy ? m_copy->errorString() : QString(); }

private:
    std::unique_ptr<QIODevice> m_copy;
    qint64 m_from = 0;
    qint64 m_size = 0;
    char m_start[Start::Size] = {};
};

bool Output::writeOver(QIODevice *dev, bool keepOld)
{
    // Nothing before the first folder that moves changes.
    qint64 first = m_base + Start::Size;
    for (const Vy7zPlacedFolder &f : m_plan.folders) {
        if (f.source != dev || f.sourcePos != first)
            break;
        first += qint64(f.packedSize);
    }
    Backup backup;
    if (keepOld && !backup.save(dev, m_base, first, d->spillFolder())) {
        return fail(tr("Cannot update the archive: no copy of it could be kept to put back on failure: %1")
                        .arg(backup.errorString()));
    }
    m_total = m_done + Start::Size + m_length - (first - m_base - Start::Size);
    const qint64 end = m_base + Start::Size + m_length;
    // A shorter archive written over a longer one leaves no old bytes behind.
    const bool ok = writeBody(dev, m_base + Start::Size) && put(dev, m_base, m_start)
        && (dev->size() <= end || resizeDevice(dev, end)) && syncDevice(dev);
    if (!ok && keepOld && !backup.restore(dev, m_base))
        qCWarning(VypackLog) << "Vy7Zip: the archive could not be put back after its update failed";
    if (!ok && VypackPrivate::get(q)->error == VypackError::NoError)
        fail(tr("Write error: %1").arg(dev->errorString()));
    return ok;
}

// The old next header moved to @p at: its record, where that starts
// (@p headerPos) and how many bytes of packed headers come before it from
// the old data's end (@p packedHeaders).
bool Output::interimHeader(QIODevice *dev, qint64 at, QByteArray *record, qint64 *headerPos, qint64 *packedHeaders)
{
    char start[Start::Size];
    if (!dev->seek(m_base) || dev->read(start, Start::Size) != Start::Size)
        return false;
    VyByteReader fields(start, Start::Size);
    fields.seek(Start::NextHeaderOffset);
    const quint64 offset = fields.u64le();
    const quint64 size = fields.u64le();
    const qint64 dataEnd = d->old->dataEnd;
    const quint64 oldPos = quint64(m_base) + Start::Size + offset;
    if (size == 0 || size > (64 << 20) || oldPos < quint64(dataEnd) || oldPos + size > quint64(dev->size()))
        return false;
    if (!dev->seek(qint64(oldPos)))
        return false;
    *record = dev->read(qint64(size));
    if (record->size() != qint64(size))
        return false;
    *packedHeaders = qint64(oldPos) - dataEnd;
    *headerPos = at + *packedHeaders;
    if (record->at(0) == char(kHeader))
        return true;
    // An encoded header points at its packed streams: the one position in
    // it to move.
    d->setHeader(*record);
    if (d->readByte() != kEncodedHeader || d->readByte() != kPackInfo)
        return false;
    const quint64 packPos = d->readNumber();
    const qsizetype rest = d->cursor.pos();
    if (!d->cursorOk() || quint64(m_base) + Start::Size + packPos < quint64(dataEnd))
        return false;
    QByteArray moved = record->left(2);
    Vy7zWrite::number(moved, packPos + quint64(at - dataEnd));
    *record = moved + record->mid(int(rest));
    d->cursor = VyByteReader();
    return true;
}

bool Output::writeAppend(QIODevice *dev)
{
    const qint64 dataEnd = d->old->dataEnd;
    // The old folders must lie where the new headers say: one after the
    // other from the first byte of packed data.
    qint64 expected = m_base + Start::Size;
    for (const Vy7zPlacedFolder &f : m_plan.folders) {
        if (f.source != dev)
            break;
        if (f.sourcePos != expected)
            return false;
        expected += qint64(f.packedSize);
    }
    if (expected != dataEnd)
        return false;
    const qint64 end = m_base + Start::Size + m_length;
    const qint64 oldEnd = dev->size();
    const qint64 at = qMax(oldEnd, end);
    QByteArray record;
    qint64 headerPos = 0;
    qint64 packedHeaders = 0;
    if (!interimHeader(dev, at, &record, &headerPos, &packedHeaders))
        return false;
    Backup backup;
    if (!backup.save(dev, m_base, dataEnd, d->spillFolder()))
        return false;
    const QByteArray interim = vy7zBuildStartHeader(quint64(headerPos - m_base - Start::Size), quint64(record.size()),
        vyCrc32(0, record.constData(), record.size()));
    m_total = m_done + packedHeaders + record.size() + Start::Size + (end - dataEnd) + Start::Size;
    // The old headers first go past everything the update writes, and the
    // start header points there; then the old headers' place is free.
    qint64 pos = dataEnd;
    bool ok = copy(dev, dataEnd, dev, at, packedHeaders) && put(dev, headerPos, record) && syncDevice(dev)
        && put(dev, m_base, interim) && syncDevice(dev);
    for (const Vy7zPlacedFolder &f : m_plan.folders) {
        if (!ok)
            break;
        if (f.source == dev)
            continue;
        ok = copy(f.source, f.sourcePos, dev, pos, qint64(f.packedSize));
        pos += qint64(f.packedSize);
    }
    ok = ok && put(dev, pos, m_packedHeader) && put(dev, -1, m_record) && syncDevice(dev) && put(dev, m_base, m_start)
        && syncDevice(dev);
    if (!ok) {
        if (!backup.restore(dev, m_base))
            qCWarning(VypackLog) << "Vy7Zip: the archive could not be put back after its update failed";
        if (VypackPrivate::get(q)->error == VypackError::NoError)
            fail(tr("Write error: %1").arg(dev->errorString()));
        // Said already; no second try over the device.
        m_cancelled = true;
        return false;
    }
    // A device that cannot be cut keeps the old headers' copy after the
    // archive, where no reader looks.
    if (dev->size() > end && !resizeDevice(dev, end))
        qCWarning(VypackLog) << "Vy7Zip: the device could not be cut to the archive's end";
    return true;
}

} // namespace

bool vy7zWritePlan(Vy7ZipPrivate *d, const Vy7zPlan &plan)
{
    Output output(d, plan);
    return output.run();
}
