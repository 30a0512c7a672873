#include "vytar.h"
#include "vytar_p.h"
#include "vytardevices_p.h"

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
#include <limits>
#include <memory>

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
    d->dropDevices();
    // A member begun when a failed or cancelled write ended the session is in no tree.
    delete d->pendingEntry;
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

void VyTar::setCompressionLevel(int level)
{
    d->level = level;
}

bool VyTar::createDevice(QIODevice::OpenMode mode)
{
    // State left by an earlier open of this object.
    d->dropDevices();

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
        if (mode == QIODevice::ReadOnly) {
            d->plainFile = new VyTarFile(fileName());
            setDevice(d->plainFile);
            return true;
        }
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
            d->compressionDevice->setCompressionLevel(d->level);
            setDevice(d->compressionDevice);
        }
        return true;
    }

    // Read only, the decoded stream is the device; an update works on a copy.
    if (mode == QIODevice::ReadOnly) {
        d->decoded = new VyTarDecodedStream(
            fileName(), VyCompressionDevice::compressionTypeForMimeType(d->mimetype), d->threads);
        setDevice(d->decoded);
        return true;
    }
    d->tmpFile = d->newTempFile();
    setDevice(d->tmpFile);
    return true;
}

void VyTar::VyTarPrivate::dropDevices()
{
    delete tmpFile;
    tmpFile = nullptr;
    delete plainFile;
    plainFile = nullptr;
    delete decoded;
    decoded = nullptr;
    delete framedCopy;
    framedCopy = nullptr;
    delete compressionDevice;
    compressionDevice = nullptr;
}

VyTarTempFile *VyTar::VyTarPrivate::newTempFile()
{
    auto *file = new VyTarTempFile;
    file->open();
    return file;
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
        q->setError(VypackError::NotFound, tr("File %1 does not exist").arg(fileName));
        return false;
    }
    return !cutGzipHead(filterDev.compressionType(), fileName);
}

bool VyTar::VyTarPrivate::cutGzipHead(VyCompressionDevice::CompressionType type, const QString &fileName)
{
    // The gzip filter hands input too short for its header through as plain
    // data; a file of a few bytes that starts like gzip is a cut archive.
    if (type != VyCompressionDevice::GZip)
        return false;
    QFile raw(fileName);
    if (!raw.open(QIODevice::ReadOnly))
        return false;
    const QByteArray head = raw.read(10);
    if (!head.isEmpty() && head.size() < 10 && uchar(head.at(0)) == 0x1f
        && (head.size() < 2 || uchar(head.at(1)) == 0x8b)) {
        q->setError(VypackError::Truncated, tr("Archive %1 is corrupt").arg(fileName));
        return true;
    }
    return false;
}

VypackError vyTarDecodeFailure(const VyCompressionDevice &decoder)
{
    // Data that ends inside a stream, or damage of any other kind.
    const VypackError why = decoder.vypackError();
    return why == VypackError::Truncated || why == VypackError::ReadFailed ? why : VypackError::Corrupt;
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
            q->setError(vyTarDecodeFailure(filterDev), tr("Archive %1 is corrupt").arg(fileName));
            return false;
        }
        if (n == 0)
            break;
        if (tmpFile->write(buffer.constData(), n) != n) {
            q->setError(VypackError::WriteFailed, tr("Disk full"));
            return false;
        }
    }
    // atEnd() is also true after a failed read.
    if (filterDev.error() != QFileDevice::NoError) {
        q->setError(vyTarDecodeFailure(filterDev), tr("Archive %1 is corrupt").arg(fileName));
        return false;
    }
    filterDev.close();
    tmpFile->flush();
    tmpFile->reset();
    return true;
}

// Decoded sizes up to this are kept in a temporary copy while the tree is
// built, and read from there: a small archive then costs no second decoding,
// in any order of reads. Larger ones are decoded again as their members are
// read, so that no archive costs more temporary disk than this.
static qint64 s_copyLimit = 64 * 1024 * 1024;

void vyTarSetCopyLimit(qint64 limit)
{
    s_copyLimit = limit;
}

bool VyTar::VyTarPrivate::readDecoded(const QString &fileName)
{
    dirList.clear();
    appended = false;
    if (cutGzipHead(VyCompressionDevice::compressionTypeForMimeType(mimetype), fileName))
        return false;
    if (!decoded->start()) {
        q->setError(VypackError::NotFound, tr("File %1 does not exist").arg(fileName));
        return false;
    }
    // An archive that decodes fast is decoded again sooner than a copy
    // compressed once more could be written and read; one that decodes
    // slowly (xz, bzip2) is kept in compressed frames.
    const VyCompressionDevice::CompressionType type = VyCompressionDevice::compressionTypeForMimeType(mimetype);
    const bool framed = type == VyCompressionDevice::Xz || type == VyCompressionDevice::BZip2;
    std::unique_ptr<QIODevice> copy;
    if (s_copyLimit > 0 && framed)
        copy = std::make_unique<VyTarFramedCopy>(s_copyLimit);
    else if (s_copyLimit > 0)
        copy.reset(newTempFile());
    if (copy && (copy->isOpen() || copy->open(QIODevice::ReadWrite)))
        decoded->copyInto(std::move(copy), s_copyLimit, framed);
    VypackPrivate *core = VypackPrivate::get(q);
    decoded->setProgress([core](qint64 done, qint64 total) { return core->progress(done, total); });
    const ReadStatus status = readMembers(0);
    const VyTarDecodedStream::Failure failure = decoded->finish();
    decoded->setProgress(nullptr);
    if (failure != VyTarDecodedStream::Failure::None || status == ReadStatus::Fatal) {
        // A stream that does not decode whole opens nothing, not even the members before the damage.
        q->setRootDir(nullptr);
        if (failure == VyTarDecodedStream::Failure::Cancelled)
            q->setError(VypackError::Cancelled, core->errorStr);
        else if (failure == VyTarDecodedStream::Failure::Corrupt)
            q->setError(decoded->reason(), tr("Archive %1 is corrupt").arg(fileName));
        return false;
    }
    copy = decoded->takeCopy();
    if (!copy || (framed && !static_cast<VyTarFramedCopy *>(copy.get())->finish()))
        return true;
    if (framed)
        framedCopy = static_cast<VyTarFramedCopy *>(copy.release());
    else
        tmpFile = static_cast<VyTarTempFile *>(copy.release());
    q->setDevice(framed ? static_cast<QIODevice *>(framedCopy) : tmpFile);
    delete decoded;
    decoded = nullptr;
    return true;
}

bool VyTar::openArchive(QIODevice::OpenMode mode)
{
    if (mode == QIODevice::WriteOnly && d->compressionDevice && !d->useLzmaContainer(d->compressionDevice)) {
        setError(VypackError::UnsupportedMethod, tr("Could not start the lzma compressor"));
        return false;
    }
    d->readOk = readArchive(mode);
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
