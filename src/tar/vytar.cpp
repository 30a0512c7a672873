#include "vytar.h"
#include "vytar_p.h"

#include "core/vypack_p.h"
#include "core/vypacklog.h"
#include "streams/vycompressiondevice.h"
#include "streams/vycompressiondevice_p.h"
#include "streams/vymimecompression_p.h"
#include "streams/vyxzfilter.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QMimeDatabase>
#include <QMimeType>
#include <QSaveFile>
#include <QTemporaryFile>

#include <cstring>

using namespace VyTarLayout;

namespace {

// Decompressing into the temporary file and writing it back move the whole
// archive: large pieces bypass QIODevice's own buffer and save system calls.
constexpr int TempCopyChunk = 256 * 1024;

inline QString tr(const char *text)
{
    return QCoreApplication::translate("VyTar", text);
}

} // namespace

// Once the tree is built, members are read from the copy through windows
// that buffer on their own or read large pieces directly: a buffer in the
// file as well would make the kernel copy 16 KiB for every small member.
class VyTarTempFile : public QTemporaryFile
{
public:
    using QTemporaryFile::QTemporaryFile;

    void readUnbuffered()
    {
        // A temporary file stays open across close(): this only drops the buffer.
        close();
        open(QIODevice::ReadWrite | QIODevice::Unbuffered);
    }
};

VyTar::VyTar(const QString &fileName, const QString &mimetype)
    : Vypack(fileName)
    , d(new VyTarPrivate(this))
{
    d->mimetype = mimetype == QLatin1String("application/gzip") ? QStringLiteral("application/x-gzip") : mimetype;
}

VyTar::VyTar(QIODevice *dev)
    : Vypack(dev)
    , d(new VyTarPrivate(this))
{
}

VyTar::~VyTar()
{
    if (isOpen())
        close();
    delete d->tmpFile;
    delete d->compressionDevice;
    delete d;
}

void VyTar::setOrigFileName(const QByteArray &fileName)
{
    if (!isOpen() || !(mode() & QIODevice::WriteOnly))
        return;
    d->origFileName = fileName;
    // A new compressed archive writes its header at the first byte; hand the name on now.
    if (d->compressionDevice && device() == d->compressionDevice)
        d->compressionDevice->setOrigFileName(fileName);
}

void VyTar::setThreadCount(int threads)
{
    d->threads = threads;
}

bool VyTar::createDevice(QIODevice::OpenMode mode)
{
    // State left by an earlier open of this object.
    delete d->tmpFile;
    d->tmpFile = nullptr;
    delete d->compressionDevice;
    d->compressionDevice = nullptr;

    bool detectedPlain = false;
    if (d->mimetype.isEmpty()) {
        QMimeDatabase db;
        QMimeType mime;
        if (mode == QIODevice::WriteOnly) {
            mime = db.mimeTypeForFile(fileName(), QMimeDatabase::MatchExtension);
        } else {
            QFile f(fileName());
            if (f.exists() && f.open(QIODevice::ReadOnly))
                mime = db.mimeTypeForData(&f);
            // lzma streams carry no magic the database knows, and the first
            // few bytes of a cut archive look like anything (text, say): the
            // name decides when the content names neither a tar nor a codec.
            if (!mime.isValid() || mime.isDefault()
                || (vyTarMimeForDetected(mime).isEmpty() && !mime.inherits(QStringLiteral("application/x-tar"))))
                mime = db.mimeTypeForFile(fileName(), QMimeDatabase::MatchExtension);
        }
        d->mimetype = vyTarMimeForDetected(mime);
        // Read a plain archive in place: a copy in a temporary file gains nothing.
        // An update still works on a copy, which is written back whole.
        detectedPlain = d->mimetype.isEmpty() && mime.inherits(QStringLiteral("application/x-tar"));
    }

    if (d->mimetype == QLatin1String("application/x-tar") || (mode == QIODevice::ReadOnly && detectedPlain)) {
        if (!Vypack::createDevice(mode))
            return false;
        // Updated in place: without a write buffer, a failed append can be
        // taken back exactly (closeArchive), no bytes pending in the file.
        if (mode == QIODevice::ReadWrite && device())
            device()->open(QIODevice::ReadWrite | QIODevice::Unbuffered);
        return true;
    }

    if (mode == QIODevice::WriteOnly) {
        if (!Vypack::createDevice(QIODevice::WriteOnly))
            return false;
        if (!d->mimetype.isEmpty()) {
            d->compressionDevice = new VyCompressionDevice(
                device(), false, VyCompressionDevice::compressionTypeForMimeType(d->mimetype));
            d->compressionDevice->setThreadCount(d->threads);
            setDevice(d->compressionDevice);
        }
        return true;
    }

    d->tmpFile = new VyTarTempFile(QDir::tempPath() + QLatin1String("/vytar-XXXXXX.tar"));
    d->tmpFile->open();
    setDevice(d->tmpFile);
    return true;
}

bool VyTar::VyTarPrivate::openDecoder(VyCompressionDevice &filterDev, const QString &fileName)
{
    filterDev.setThreadCount(threads);
    tmpFile->reset();
    // Truncating to zero makes ext4 start writing the file out when it is
    // closed (its guard for files replaced by rewriting), which costs tens of
    // milliseconds for a copy that is deleted unread. A new file is empty anyway.
    if (tmpFile->size() > 0)
        tmpFile->resize(0);
    if (!filterDev.open(QIODevice::ReadOnly)) {
        q->setErrorString(tr("File %1 does not exist").arg(fileName));
        return false;
    }
    // The gzip filter hands input too short for its header through as plain
    // data; a file of a few bytes that starts like gzip is a cut archive.
    if (filterDev.compressionType() == VyCompressionDevice::GZip) {
        QFile raw(fileName);
        if (raw.open(QIODevice::ReadOnly)) {
            const QByteArray head = raw.read(10);
            if (!head.isEmpty() && head.size() < 10 && uchar(head.at(0)) == 0x1f
                && (head.size() < 2 || uchar(head.at(1)) == 0x8b)) {
                q->setErrorString(tr("Archive %1 is corrupt").arg(fileName));
                return false;
            }
        }
    }
    return true;
}

bool VyTar::VyTarPrivate::fillTempFile(const QString &fileName)
{
    VyCompressionDevice filterDev(fileName, VyCompressionDevice::compressionTypeForMimeType(mimetype));
    if (!openDecoder(filterDev, fileName))
        return false;
    QByteArray buffer;
    buffer.resize(TempCopyChunk);
    while (!filterDev.atEnd()) {
        const qint64 n = filterDev.read(buffer.data(), TempCopyChunk);
        if (n < 0) {
            q->setErrorString(tr("Archive %1 is corrupt").arg(fileName));
            return false;
        }
        if (n == 0)
            break;
        if (tmpFile->write(buffer.constData(), n) != n) {
            q->setErrorString(tr("Disk full"));
            return false;
        }
    }
    // atEnd() is also true after a failed read.
    if (filterDev.error() != QFileDevice::NoError) {
        q->setErrorString(tr("Archive %1 is corrupt").arg(fileName));
        return false;
    }
    filterDev.close();
    tmpFile->flush();
    tmpFile->reset();
    return true;
}

// Hands the decoded stream to the tree builder and writes it into the copy
// as it passes, so that the tree is built without reading the copy again.
// It decodes and writes in large pieces and hands them out from its own
// buffer (it is opened unbuffered). Positions are those of the copy;
// seeking forward reads past.
class VyTarTee : public QIODevice
{
public:
    enum Failure { None, Corrupt, DiskFull };

    VyTarTee(VyCompressionDevice *source, QIODevice *copy)
        : src(source)
        , out(copy)
        , chunk(TempCopyChunk, Qt::Uninitialized)
    {
    }

    bool seek(qint64 to) override
    {
        if (to < pos() || !QIODevice::seek(to))
            return false;
        while (to > consumed) {
            if (used == filled && !refill())
                return false;
            const qint64 step = qMin<qint64>(to - consumed, filled - used);
            used += int(step);
            consumed += step;
        }
        return true;
    }

    // The rest of the stream, after the tree: the copy holds all of it.
    Failure finish()
    {
        while (failure == None && refill()) { }
        // atEnd() is also true after a failed read.
        if (failure == None && src->error() != QFileDevice::NoError)
            failure = Corrupt;
        return failure;
    }

protected:
    qint64 readData(char *data, qint64 maxSize) override
    {
        qint64 done = 0;
        while (done < maxSize) {
            if (used == filled && !refill())
                break;
            const int step = int(qMin<qint64>(maxSize - done, filled - used));
            memcpy(data + done, chunk.constData() + used, size_t(step));
            used += step;
            done += step;
        }
        consumed += done;
        return done == 0 && failure != None ? -1 : done;
    }
    qint64 writeData(const char *, qint64) override { return -1; }

private:
    bool refill()
    {
        used = filled = 0;
        if (failure != None || src->atEnd())
            return false;
        const qint64 n = src->read(chunk.data(), chunk.size());
        if (n < 0) {
            failure = Corrupt;
            return false;
        }
        if (n == 0)
            return false;
        if (out->write(chunk.constData(), n) != n) {
            failure = DiskFull;
            return false;
        }
        filled = int(n);
        return true;
    }

    VyCompressionDevice *src;
    QIODevice *out;
    QByteArray chunk;
    int used = 0;
    int filled = 0;
    qint64 consumed = 0; // handed out or read past: the position
    Failure failure = None;
};

bool VyTar::VyTarPrivate::readThroughTempFile(const QString &fileName)
{
    VyCompressionDevice filterDev(fileName, VyCompressionDevice::compressionTypeForMimeType(mimetype));
    if (!openDecoder(filterDev, fileName))
        return false;
    VyTarTee tee(&filterDev, tmpFile);
    tee.open(QIODevice::ReadOnly | QIODevice::Unbuffered);
    dirList.clear();
    appended = false;
    q->setDevice(&tee);
    // Unknown until the end; the reads tell a stream cut short.
    deviceSize = 0;
    const ReadStatus status = readMembers();
    q->setDevice(tmpFile);
    const VyTarTee::Failure failure = tee.finish();
    filterDev.close();
    if (failure != VyTarTee::None) {
        // A stream that cannot be copied whole opens nothing, as before the tree was built from it.
        q->setRootDir(nullptr);
        q->setErrorString(failure == VyTarTee::DiskFull ? tr("Disk full") : tr("Archive %1 is corrupt").arg(fileName));
        return false;
    }
    tmpFile->flush();
    tmpFile->reset();
    deviceSize = tmpFile->size();
    return status != ReadStatus::Fatal;
}

bool VyTar::openArchive(QIODevice::OpenMode mode)
{
    if (mode == QIODevice::WriteOnly && d->compressionDevice && !d->useLzmaContainer(d->compressionDevice)) {
        setErrorString(tr("Could not start the lzma compressor"));
        return false;
    }
    d->readOk = readArchive(mode);
    if (d->readOk && mode == QIODevice::ReadOnly && d->tmpFile)
        static_cast<VyTarTempFile *>(d->tmpFile)->readUnbuffered();
    return d->readOk;
}

bool VyTar::VyTarPrivate::useLzmaContainer(VyCompressionDevice *dev) const
{
    // The Xz type writes the xz container; a .lzma file must hold the legacy one.
    if (mimetype != QLatin1String("application/x-lzma"))
        return true;
    auto *xz = static_cast<VyXzFilter *>(VyCompressionDevicePrivate::get(dev)->filter);
    return xz->init(QIODevice::WriteOnly, VyXzFilter::LZMA_ALONE, QVector<unsigned char>());
}

bool VyTar::VyTarPrivate::writeBackTempFile(const QString &fileName)
{
    // The codec the archive was read with: the name may carry no known suffix (".tgz").
    const VyCompressionDevice::CompressionType type
        = mimetype.isEmpty() ? VyCompressionDevice::None : VyCompressionDevice::compressionTypeForMimeType(mimetype);
    // Through a save file, so that a failed write-back leaves the old archive intact.
    QSaveFile target(fileName);
    if (!target.open(QIODevice::WriteOnly)) {
        tmpFile->close();
        q->setErrorString(tr("Failed to write back temp file: %1").arg(target.errorString()));
        return false;
    }
    VyCompressionDevice dev(&target, false, type);
    dev.setThreadCount(threads);
    if (!dev.open(QIODevice::WriteOnly)) {
        tmpFile->close();
        q->setErrorString(tr("Failed to write back temp file: %1").arg(dev.errorString()));
        return false;
    }
    if (!useLzmaContainer(&dev)) {
        tmpFile->close();
        q->setErrorString(tr("Failed to write back temp file: %1").arg(tr("Could not start the lzma compressor")));
        return false;
    }
    if (mimetype == QLatin1String("application/x-gzip") || mimetype == QLatin1String("application/x-bzip")
        || mimetype == QLatin1String("application/x-lzma") || mimetype == QLatin1String("application/x-xz"))
        dev.setOrigFileName(origFileName);

    tmpFile->reset();
    QByteArray buffer;
    buffer.resize(TempCopyChunk);
    bool ok = true;
    while (!tmpFile->atEnd()) {
        const qint64 n = tmpFile->read(buffer.data(), TempCopyChunk);
        if (n <= 0) {
            ok = n == 0;
            break;
        }
        if (dev.write(buffer.constData(), n) != n) {
            ok = false;
            break;
        }
    }
    tmpFile->close();
    dev.close();
    if (!ok || dev.error() != QFileDevice::NoError || !target.commit()) {
        const QString reason = dev.error() != QFileDevice::NoError ? dev.errorString() : target.errorString();
        q->setErrorString(tr("Failed to write back temp file: %1").arg(reason));
        return false;
    }
    return true;
}

void VyTar::VyTarPrivate::rememberEnd()
{
    // Only a file updated in place can be put back (ours is unbuffered, a
    // caller's is flushed by resize()); the bytes after the append position
    // are end blocks (or a little garbage).
    auto *file = qobject_cast<QFileDevice *>(q->device());
    canRestore = false;
    if (tmpFile || !file)
        return;
    originalSize = file->size();
    if (originalSize < tarEnd || originalSize - tarEnd > MaxRestoredTail || !file->seek(tarEnd))
        return;
    originalTail = file->read(originalSize - tarEnd);
    canRestore = originalTail.size() == originalSize - tarEnd;
    appendStart = tarEnd;
}

void VyTar::VyTarPrivate::restoreEnd()
{
    // A failed update in place must not leave half a member behind: the file
    // gets its old length and its old last bytes again.
    auto *file = static_cast<QFileDevice *>(q->device());
    if (!file->resize(appendStart) || !file->seek(appendStart) || file->write(originalTail) != originalTail.size()
        || !file->flush() || !file->resize(originalSize))
        qCWarning(VypackLog) << "Could not take back the failed update of" << file->fileName();
}

bool VyTar::closeArchive()
{
    d->dirList.clear();
    // After a failed write nothing more is written: a compressed archive is
    // not written back, a plain one gets no end blocks after a broken member.
    if (VypackPrivate::get(this)->writeFailed) {
        if (d->appended && d->canRestore)
            d->restoreEnd();
        d->appended = false;
    }

    // Appended entries may have covered only part of the old end blocks (or all
    // of them): a fresh end keeps other readers from warning about a lone zero block.
    if (d->isReadWrite() && d->appended && device()) {
        static const char zeros[2 * BlockSize] = {};
        if (device()->seek(d->tarEnd))
            device()->write(zeros, sizeof(zeros));
    }

    if (!d->tmpFile || !(mode() & QIODevice::WriteOnly))
        return true;

    // Unchanged, or never read completely: the archive stays as it is rather than
    // being recompressed, or replaced by what could be decoded of a damaged one.
    const bool ok = d->readOk && d->appended ? d->writeBackTempFile(fileName()) : true;
    delete d->tmpFile;
    d->tmpFile = nullptr;
    setDevice(nullptr);
    return ok;
}

void VyTar::virtual_hook(int id, void *data)
{
    Vypack::virtual_hook(id, data);
}
