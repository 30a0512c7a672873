#include "vyzip.h"
#include "vyzip_layout_p.h"
#include "vyzip_p.h"

#include "core/vycrc32_p.h"
#include "core/vylimitediodevice.h"
#include "core/vypack_p.h"
#include "core/vypacklog.h"
#include "streams/vycompressiondevice.h"

#include <QFile>

#include <limits>

using namespace VyZipLayout;

// ---------------------------------------------------------------- archive

VyZip::VyZip(const QString &fileName)
    : Vypack(fileName)
    , d(new VyZipPrivate(this))
{
}

VyZip::VyZip(QIODevice *dev)
    : Vypack(dev)
    , d(new VyZipPrivate(this))
{
}

VyZip::~VyZip()
{
    if (isOpen())
        close();
    delete d->oldFile;
    delete d->appender;
    delete d;
}

void VyZip::setCompression(Compression c)
{
    d->m_compression = c == NoCompression ? MethodStored : MethodDeflated;
}

VyZip::Compression VyZip::compression() const
{
    return d->m_compression == MethodDeflated ? DeflateCompression : NoCompression;
}

void VyZip::setExtraField(ExtraField ef)
{
    d->m_extraField = ef;
}

VyZip::ExtraField VyZip::extraField() const
{
    return d->m_extraField;
}

void VyZip::setThreadCount(int threads)
{
    d->threads = threads;
}

void VyZip::virtual_hook(int id, void *data)
{
    Vypack::virtual_hook(id, data);
}

bool VyZipPrivate::fail(const QString &message)
{
    q->setErrorString(message);
    return false;
}

void VyZipPrivate::forgetEntry(VyZipFileEntry *entry)
{
    const auto it = m_fileList.find(get(entry)->path);
    if (it != m_fileList.end() && it.value() == entry)
        m_fileList.erase(it);
    if (m_currentFile == entry)
        m_currentFile = nullptr;
}

void VyZipPrivate::clearRecords()
{
    m_fileList.clear();
    dirRecords.clear();
    m_currentFile = nullptr;
    m_offset = 0;
    offsetDelta = 0;
    modified = false;
    updateStarted = false;
    oldLength = -1;
    delete appender;
    appender = nullptr;
    endRecordAt = -1;
    endRecordEnd = -1;
    comment.clear();
}

QIODevice *VyZipPrivate::readDevice() const
{
    return oldFile ? oldFile : q->device();
}

// ---------------------------------------------------------------- entries

VyZipFileEntry::VyZipFileEntry(VyZip *zip, const QString &name, int access, const QDateTime &date, const QString &user,
    const QString &group, const QString &symlink, const QString &path, qint64 start, qint64 uncompressedSize,
    int encoding, qint64 compressedSize)
    : VypackFile(zip, name, access, date, user, group, symlink, start, uncompressedSize)
    , d(new VyZipFileEntryPrivate)
{
    d->path = path;
    d->encoding = encoding;
    d->compressedSize = compressedSize;
    d->zip = zip;
}

VyZipFileEntry::~VyZipFileEntry()
{
    // The tree deletes entries on its own (duplicates, empty files that turn
    // out to be directories): the archive's records must not keep them.
    if (d->zip)
        VyZipPrivate::get(d->zip)->forgetEntry(this);
    delete d;
}

int VyZipFileEntry::encoding() const
{
    return d->encoding;
}

qint64 VyZipFileEntry::compressedSize() const
{
    return d->compressedSize;
}

void VyZipFileEntry::setCompressedSize(qint64 compressedSize)
{
    d->compressedSize = compressedSize;
}

qint64 VyZipFileEntry::headerStart() const
{
    return d->headerStart;
}

void VyZipFileEntry::setHeaderStart(qint64 headerstart)
{
    d->headerStart = headerstart;
}

unsigned long VyZipFileEntry::crc32() const
{
    return d->crc;
}

void VyZipFileEntry::setCRC32(unsigned long crc32)
{
    d->crc = crc32;
}

const QString &VyZipFileEntry::path() const
{
    return d->path;
}

QIODevice *VyZipFileEntry::createDevice() const
{
    QIODevice *archiveDev = d->zip ? VyZipPrivate::get(d->zip)->readDevice() : nullptr;
    // Members written since the open are in a file that cannot be read yet.
    if (!archiveDev || !archiveDev->isReadable() || d->written) {
        VypackPrivate::failEntry(this, VypackError::InvalidArgument,
            vyZipTr("%1 cannot be read: the archive is closed, or the member was written since it was opened")
                .arg(d->path));
        return nullptr;
    }

    // Read as they are, encrypted bytes would only fail their CRC check.
    if (d->flags & FlagEncrypted) {
        qCWarning(VypackLog) << "VyZip:" << d->path << "is encrypted; encrypted members are not supported";
        VypackPrivate::failEntry(
            this, VypackError::Encrypted, vyZipTr("%1 is encrypted, which this library cannot read yet").arg(d->path));
        return nullptr;
    }
    if (d->encoding != MethodStored && d->encoding != MethodDeflated && d->compressedSize != 0) {
        qCCritical(VypackLog) << "This zip file contains files compressed with method" << d->encoding
                              << ", this method is currently not supported by VyZip,"
                              << "please use a command-line tool to handle this file.";
        VypackPrivate::failEntry(this, VypackError::UnsupportedMethod,
            vyZipTr("%1 is compressed with method %2, which is not supported").arg(d->path).arg(d->encoding));
        return nullptr;
    }

    auto *window = new VyLimitedIODevice(archiveDev, position(), d->compressedSize);
    QIODevice *inner = window;
    qint64 plausible = window->size();
    if (d->encoding == MethodDeflated && d->compressedSize != 0) {
        auto *inflater = new VyCompressionDevice(window, true, VyCompressionDevice::GZip);
        inflater->setSkipHeaders();
        inflater->open(QIODevice::ReadOnly);
        inner = inflater;
        plausible = plausible > std::numeric_limits<qint64>::max() / MaxDeflateRatio ? plausible
                                                                                     : plausible * MaxDeflateRatio;
    }
    return new VyZipMemberDevice(inner, archiveDev, d->path, quint32(d->crc), size(), plausible);
}

QByteArray VyZipFileEntry::data() const
{
    QIODevice *dev = createDevice();
    if (!dev)
        return QByteArray();
    // Grow with what arrives: a damaged record may claim far more than there is.
    const qint64 chunk = 1 << 20;
    const qint64 limit = qMin<qint64>(size(), std::numeric_limits<int>::max() - 64);
    QByteArray out;
    bool damaged = false;
    while (out.size() < limit) {
        const int at = out.size();
        const int want = int(qMin(chunk, limit - at));
        out.resize(at + want);
        const qint64 n = dev->read(out.data() + at, want);
        out.resize(at + int(qMax<qint64>(0, n)));
        if (n < 0)
            damaged = true;
        if (n < want)
            break;
    }
    if (!damaged && out.size() == limit && limit < size())
        damaged = true; // too large to hand out whole
    // The device has said what is wrong; half a member is no content.
    if (damaged)
        out.clear();
    delete dev;
    return out;
}

// ---------------------------------------------------------------- member device

VyZipMemberDevice::VyZipMemberDevice(
    QIODevice *inner, QIODevice *archive, const QString &path, quint32 crc, qint64 declaredSize, qint64 plausibleSize)
    : m_inner(inner)
    , m_archive(archive)
    , m_path(path)
    , m_expectedCrc(crc)
    , m_size(declaredSize)
    , m_impossible(declaredSize > plausibleSize)
{
    // Unbuffered: the bytes go straight from the inner device to the caller,
    // which the check relies on, and nothing is copied twice.
    QIODevice::open(QIODevice::ReadOnly | QIODevice::Unbuffered);
}

VyZipMemberDevice::~VyZipMemberDevice()
{
    delete m_inner;
}

bool VyZipMemberDevice::isSequential() const
{
    return false;
}

qint64 VyZipMemberDevice::size() const
{
    // A size that cannot be true would only make readAll() reserve it.
    return m_impossible ? 0 : m_size;
}

bool VyZipMemberDevice::atEnd() const
{
    return m_failed || m_pos >= m_size;
}

void VyZipMemberDevice::close()
{
    QIODevice::close();
}

bool VyZipMemberDevice::seek(qint64 pos)
{
    if (pos < 0 || pos > m_size)
        return false;
    if (pos == m_pos)
        return QIODevice::seek(pos);
    if (!m_inner->seek(pos))
        return false;
    // Only a read from the first byte can be checked again.
    m_checking = pos == 0;
    m_crc = 0;
    m_failed = false;
    m_pos = pos;
    return QIODevice::seek(pos);
}

qint64 VyZipMemberDevice::failWith(const QString &reason)
{
    m_failed = true;
    const QString message = vyZipTr("Member %1 is damaged: %2").arg(m_path, reason);
    setErrorString(message);
    qCWarning(VypackLog) << message;
    return -1;
}

qint64 VyZipMemberDevice::readData(char *data, qint64 maxlen)
{
    if (m_failed)
        return -1;
    if (!m_archive || !m_archive->isOpen()) {
        setErrorString(vyZipTr("The archive of member %1 is closed").arg(m_path));
        return -1;
    }
    if (m_impossible)
        return failWith(vyZipTr("its declared size of %1 bytes is impossible").arg(m_size));
    const qint64 left = m_size - m_pos;
    if (left <= 0 || maxlen <= 0)
        return 0;

    qint64 got = 0;
    const qint64 want = qMin(maxlen, left);
    while (got < want) {
        const qint64 n = m_inner->read(data + got, want - got);
        if (n < 0) {
            const QString why = m_inner->errorString();
            return failWith(why.isEmpty() || why == QLatin1String("Unknown error")
                    ? vyZipTr("its compressed data is invalid")
                    : why);
        }
        if (n == 0)
            break;
        got += n;
    }
    if (m_checking)
        m_crc = vyCrc32(m_crc, data, got);
    if (got < want) {
        // The data ended early: a truncated archive or a size that lies.
        if (m_checking || m_inner->atEnd())
            return failWith(vyZipTr("it holds %1 bytes instead of %2").arg(m_pos + got).arg(m_size));
        m_pos += got;
        return got;
    }
    m_pos += got;
    if (m_pos == m_size && m_checking) {
        char extra;
        if (m_inner->read(&extra, 1) > 0)
            return failWith(vyZipTr("it holds more than %1 bytes").arg(m_size));
        if (m_crc != m_expectedCrc)
            return failWith(vyZipTr("its CRC-32 is %1 instead of %2")
                                .arg(QString::number(m_crc, 16).rightJustified(8, QLatin1Char('0')),
                                    QString::number(m_expectedCrc, 16).rightJustified(8, QLatin1Char('0'))));
    }
    return got;
}

qint64 VyZipMemberDevice::writeData(const char *, qint64)
{
    return -1;
}
