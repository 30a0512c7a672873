#include "vytar.h"
#include "vytar_p.h"
#include "vyxzfilter.h"

#include "vycompressiondevice.h"
#include "vypack_p.h"
#include "vypacklog.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QMimeDatabase>
#include <QMimeType>
#include <QSaveFile>
#include <QTemporaryFile>

#include <cstring>

namespace {

constexpr qint64 BlockSize = 512;
constexpr qint64 MaxFileSize = 8589934591LL; // 8^11 - 1, the largest 11-digit octal size
// Long names and pax records are read into memory; nothing sane comes near these.
constexpr qint64 MaxLongLinkLength = 1024 * 1024;
constexpr qint64 MaxPaxHeaderSize = 1024 * 1024;
// Keeps sums of sizes and positions far away from qint64 overflow.
constexpr qint64 MaxMemberSize = qint64(1) << 52;
constexpr int CopyChunk = 8192;
// Decompressing into the temporary file and writing it back move the whole
// archive: large pieces bypass QIODevice's own buffer and save system calls.
constexpr int TempCopyChunk = 256 * 1024;

inline QString tr(const char *text)
{
    return QCoreApplication::translate("VyTar", text);
}

inline qint64 roundUpToBlock(qint64 size)
{
    return (size + BlockSize - 1) & ~(BlockSize - 1);
}

// GNU tar stores values that do not fit the octal field in base 256: the first
// byte has its top bit set, bit 6 is the sign. Returns -1 for negative values
// and for values beyond MaxMemberSize.
qint64 parseBase256(const char *p, int len)
{
    const auto *u = reinterpret_cast<const unsigned char *>(p);
    if (u[0] & 0x40)
        return -1;
    qint64 value = u[0] & 0x3f;
    for (int i = 1; i < len; ++i) {
        if (value > (MaxMemberSize >> 8))
            return -1;
        value = (value << 8) | u[i];
    }
    return value > MaxMemberSize ? -1 : value;
}

// A size field: octal text with white space around it (or NUL after it); text
// that does not parse gives 0. -1 means a value that cannot be a size.
qint64 parseSizeField(const char *p, int len)
{
    if (static_cast<unsigned char>(p[0]) & 0x80)
        return parseBase256(p, len);
    int i = 0;
    while (i < len && (p[i] == ' ' || p[i] == '\t' || p[i] == '\n' || p[i] == '\r' || p[i] == '\v' || p[i] == '\f'))
        ++i;
    qint64 value = 0;
    int digits = 0;
    for (; i < len && p[i] >= '0' && p[i] <= '7'; ++i, ++digits)
        value = value * 8 + (p[i] - '0'); // at most 12 digits: no overflow
    for (; i < len && p[i] != '\0'; ++i) {
        if (p[i] != ' ' && p[i] != '\t' && p[i] != '\n' && p[i] != '\r' && p[i] != '\v' && p[i] != '\f')
            return 0;
    }
    if (digits == 0)
        return 0;
    return value > MaxMemberSize ? -1 : value;
}

// Mode and time fields: leading spaces skipped, octal up to the first other character.
quint64 parseOctalPrefix(const char *p, int len)
{
    int i = 0;
    while (i < len && p[i] == ' ')
        ++i;
    quint64 value = 0;
    for (; i < len && p[i] >= '0' && p[i] <= '7'; ++i)
        value = value * 8 + quint64(p[i] - '0');
    return value;
}

// The seconds handed to time_tToDateTime; all bits set means "no time".
uint parseMtimeField(const char *p)
{
    if (static_cast<unsigned char>(p[0]) & 0x80) {
        const qint64 v = parseBase256(p, 12);
        return (v < 0 || v >= 0xffffffffLL) ? 0xffffffffU : uint(v);
    }
    return uint(parseOctalPrefix(p, 11));
}

QString fieldToString(const char *p, int maxLen)
{
    return QString::fromLocal8Bit(p, int(strnlen(p, size_t(maxLen))));
}

// Copies at most maxLen - 1 bytes and a NUL, without cutting a UTF-8 sequence in two.
void copyNameField(char *dest, const QByteArray &text, int maxLen)
{
    int n = text.size();
    if (n > maxLen - 1) {
        n = maxLen - 1;
        while (n > 0 && (static_cast<unsigned char>(text.at(n)) & 0xc0) == 0x80)
            --n;
    }
    memcpy(dest, text.constData(), size_t(n));
    dest[n] = '\0';
}

QByteArray octalText(quint64 value, int width, char pad)
{
    return QByteArray::number(value, 8).rightJustified(width, pad);
}

// Decimal pax number; the fraction of a time is dropped. -1 if invalid.
qint64 parsePaxNumber(const QByteArray &value, bool allowFraction)
{
    qint64 n = 0;
    int i = 0;
    if (value.isEmpty())
        return -1;
    for (; i < value.size() && value.at(i) >= '0' && value.at(i) <= '9'; ++i) {
        if (n > MaxMemberSize)
            return -1;
        n = n * 10 + (value.at(i) - '0');
    }
    if (i == 0)
        return -1;
    if (i < value.size() && !(allowFraction && value.at(i) == '.'))
        return -1;
    return n > MaxMemberSize ? -1 : n;
}

void parsePaxRecords(const QByteArray &data, VyTarPaxRecord &pax)
{
    int pos = 0;
    while (pos < data.size()) {
        // "<length> <keyword>=<value>\n", the length counting the whole record
        int p = pos;
        qint64 len = 0;
        while (p < data.size() && data.at(p) >= '0' && data.at(p) <= '9' && len <= data.size()) {
            len = len * 10 + (data.at(p) - '0');
            ++p;
        }
        if (p == pos || p >= data.size() || data.at(p) != ' ' || len <= p - pos + 1 || pos + len > data.size()
            || data.at(int(pos + len - 1)) != '\n') {
            if (data.at(pos) != '\0')
                qCWarning(VypackLog) << "Malformed pax header record at offset" << pos;
            return;
        }
        const QByteArray record = data.mid(p + 1, int(pos + len - 1 - (p + 1)));
        pos += int(len);
        const int eq = record.indexOf('=');
        if (eq <= 0)
            continue;
        const QByteArray key = record.left(eq);
        const QByteArray value = record.mid(eq + 1);
        if (key == "path") {
            pax.path = QString::fromUtf8(value);
            pax.hasPath = true;
        } else if (key == "linkpath") {
            pax.linkpath = QString::fromUtf8(value);
            pax.hasLinkpath = true;
        } else if (key == "size") {
            pax.size = parsePaxNumber(value, false);
        } else if (key == "mtime") {
            pax.mtime = parsePaxNumber(value, true);
        } else if (key == "uname") {
            pax.uname = QString::fromUtf8(value);
            pax.hasUname = true;
        } else if (key == "gname") {
            pax.gname = QString::fromUtf8(value);
            pax.hasGname = true;
        }
    }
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
            // lzma streams carry no magic the database knows: the name decides then.
            if (!mime.isValid() || mime.isDefault())
                mime = db.mimeTypeForFile(fileName(), QMimeDatabase::MatchExtension);
        }
        if (mime.inherits(QStringLiteral("application/x-compressed-tar"))
            || mime.inherits(QStringLiteral("application/x-gzip"))) {
            d->mimetype = QStringLiteral("application/x-gzip");
        } else if (mime.inherits(QStringLiteral("application/x-bzip-compressed-tar"))
            || mime.inherits(QStringLiteral("application/x-bzip"))) {
            d->mimetype = QStringLiteral("application/x-bzip");
        } else if (mime.inherits(QStringLiteral("application/x-lzma-compressed-tar"))
            || mime.inherits(QStringLiteral("application/x-lzma"))) {
            d->mimetype = QStringLiteral("application/x-lzma");
        } else if (mime.inherits(QStringLiteral("application/x-xz-compressed-tar"))
            || mime.inherits(QStringLiteral("application/x-xz"))) {
            d->mimetype = QStringLiteral("application/x-xz");
        } else if (mime.inherits(QStringLiteral("application/x-zstd-compressed-tar"))
            || mime.inherits(QStringLiteral("application/zstd"))) {
            d->mimetype = QStringLiteral("application/zstd");
        } else if (mime.inherits(QStringLiteral("application/x-tar"))) {
            // Read a plain archive in place: a copy in a temporary file gains nothing.
            // An update still works on a copy, which is written back whole.
            detectedPlain = true;
        }
    }

    if (d->mimetype == QLatin1String("application/x-tar") || (mode == QIODevice::ReadOnly && detectedPlain))
        return Vypack::createDevice(mode);

    if (mode == QIODevice::WriteOnly) {
        if (!Vypack::createDevice(QIODevice::WriteOnly))
            return false;
        if (!d->mimetype.isEmpty()) {
            d->compressionDevice = new VyCompressionDevice(
                device(), false, VyCompressionDevice::compressionTypeForMimeType(d->mimetype));
            setDevice(d->compressionDevice);
        }
        return true;
    }

    d->tmpFile = new VyTarTempFile(QDir::tempPath() + QLatin1String("/vytar-XXXXXX.tar"));
    d->tmpFile->open();
    setDevice(d->tmpFile);
    return true;
}

bool VyTar::VyTarPrivate::fillTempFile(const QString &fileName)
{
    VyCompressionDevice filterDev(fileName, VyCompressionDevice::compressionTypeForMimeType(mimetype));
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
    filterDev.close();
    tmpFile->flush();
    tmpFile->reset();
    return true;
}

qint64 VyTar::VyTarPrivate::readRawHeader(char *buffer)
{
    QIODevice *dev = q->device();
    const qint64 n = dev->read(buffer, BlockSize);
    lastRawRead = qMax<qint64>(n, 0);
    if (n != BlockSize)
        return n;
    if (buffer[0] == 0 && buffer[345] == 0)
        return 0;
    if (strncmp(buffer + 257, "ustar", 5) == 0)
        return BlockSize;

    uint sum = 0;
    for (int i = 0; i < BlockSize; ++i)
        sum += static_cast<unsigned char>(buffer[i]);
    for (int i = 148; i < 156; ++i)
        sum -= static_cast<unsigned char>(buffer[i]);
    sum += 256;
    const QByteArray digits = QByteArray::number(sum, 8);
    const int len = digits.size();
    for (int end = 153; end <= 155; ++end) {
        if (memcmp(buffer + end + 1 - len, digits.constData(), size_t(len)) == 0)
            return BlockSize;
    }
    return -1;
}

bool VyTar::VyTarPrivate::readLonglink(char *buffer, QByteArray &longlink)
{
    QIODevice *dev = q->device();
    const qint64 size = parseSizeField(buffer + 124, 12);
    const qint64 length = size - 1;
    const qint64 devSize = deviceSize;
    const qint64 remaining = devSize > 0 ? devSize - dev->pos() : MaxMemberSize;
    if (size < 0 || length < 0) {
        qCWarning(VypackLog) << "Invalid longlink size" << length;
        return false;
    }
    if (length > MaxLongLinkLength || size > remaining) {
        qCWarning(VypackLog) << "Failed to allocate memory for longlink of size" << length;
        // Step over the data while it lies in the file, so the next header is
        // found; data running past the end means the archive is cut short.
        if (size <= remaining)
            skipData(size);
        else if (devSize > 0)
            dev->seek(devSize);
        return false;
    }

    longlink.resize(int(length));
    if (length == 0)
        return dev->read(buffer, BlockSize) == BlockSize;

    qint64 offset = 0;
    qint64 lastPiece = 0;
    while (offset < length) {
        const qint64 piece = qMin(BlockSize, length - offset);
        lastPiece = dev->read(longlink.data() + offset, piece);
        if (lastPiece <= 0)
            return false;
        offset += lastPiece;
    }
    // The rest of the last data block, holding the NUL (a whole block when the name filled its own).
    const qint64 rest = BlockSize - (offset % BlockSize);
    if (dev->read(buffer, rest) != rest)
        return false;
    const int nul = longlink.indexOf('\0');
    if (nul >= 0)
        longlink.truncate(nul);
    return true;
}

qint64 VyTar::VyTarPrivate::readHeader(char *buffer, QString &name, QString &symlink)
{
    name.clear();
    symlink.clear();
    nameFromLongLink = false;
    for (;;) {
        const qint64 rc = readRawHeader(buffer);
        if (rc != BlockSize)
            return rc;
        if (strncmp(buffer, "././@LongLink", 100) == 0 && strnlen(buffer, 100) == 13) {
            const char typeflag = buffer[156];
            QByteArray longlink;
            if (readLonglink(buffer, longlink)) {
                if (typeflag == 'K')
                    symlink = QString::fromLocal8Bit(longlink);
                else if (typeflag == 'L') {
                    name = QString::fromLocal8Bit(longlink);
                    nameFromLongLink = !name.isEmpty();
                }
            }
            continue;
        }
        if (name.isEmpty())
            name = fieldToString(buffer, 100);
        if (symlink.isEmpty())
            symlink = fieldToString(buffer + 157, 100);
        return BlockSize;
    }
}

bool VyTar::VyTarPrivate::skipData(qint64 size)
{
    QIODevice *dev = q->device();
    const qint64 amount = roundUpToBlock(size);
    if (amount == 0)
        return true;
    // Small members are read past inside the device's buffer: a seek on a file
    // always costs a system call, and archives of many small files pay it per entry.
    if (dev->isSequential() || amount <= 4 * CopyChunk) {
        if (!dev->isSequential() && deviceSize > 0 && dev->pos() + amount > deviceSize)
            return false;
        char scratch[CopyChunk];
        qint64 left = amount;
        while (left > 0) {
            const qint64 n = dev->read(scratch, qMin<qint64>(left, CopyChunk));
            if (n <= 0)
                return false;
            left -= n;
        }
        return true;
    }
    const qint64 target = dev->pos() + amount;
    // Past the end the archive is cut short; seeking there could even grow a writable buffer.
    if (deviceSize > 0 && target > deviceSize)
        return false;
    return dev->seek(target);
}

bool VyTar::VyTarPrivate::readPaxHeader(qint64 size, VyTarPaxRecord &pax)
{
    QIODevice *dev = q->device();
    if (size > MaxPaxHeaderSize) {
        qCWarning(VypackLog) << "Ignoring pax header of size" << size;
        return skipData(size);
    }
    if (deviceSize > 0 && size > deviceSize - dev->pos())
        return false;
    const QByteArray data = dev->read(size);
    if (data.size() != size)
        return false;
    parsePaxRecords(data, pax);
    const qint64 padding = roundUpToBlock(size) - size;
    if (padding > 0) {
        char scratch[BlockSize];
        if (dev->read(scratch, padding) != padding)
            return false;
    }
    return true;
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
    auto *xz = static_cast<VyXzFilter *>(dev->filterBase());
    return xz->init(QIODevice::WriteOnly, VyXzFilter::LZMA_ALONE, QVector<unsigned char>());
}

bool VyTar::readArchive(QIODevice::OpenMode mode)
{
    if (!(mode & QIODevice::ReadOnly))
        return true;

    if (d->tmpFile && !d->fillTempFile(fileName()))
        return false;

    d->dirList.clear();
    d->appended = false;
    QIODevice *dev = device();
    if (!dev) {
        setErrorString(tr("Could not get underlying device"));
        qCWarning(VypackLog) << "Could not get underlying device";
        return false;
    }

    // Asking a file for its size costs a system call: once per open is enough.
    d->deviceSize = dev->isSequential() ? 0 : dev->size();

    char buffer[BlockSize];
    QString name;
    QString symlink;
    VyTarPaxRecord pax;
    VypackTreeBuilder tree(this);

    for (;;) {
        const qint64 n = d->readHeader(buffer, name, symlink);
        if (n < 0) {
            setErrorString(tr("Could not read tar header"));
            return false;
        }
        if (n != BlockSize) {
            // Appending starts where the end block (or the incomplete one) begins.
            d->tarEnd = dev->pos() - d->lastRawRead;
            return true;
        }

        const char typeflag = buffer[156];
        qint64 size = parseSizeField(buffer + 124, 12);
        if (size < 0) {
            qCWarning(VypackLog) << "Invalid size in tar header of" << name;
            setErrorString(tr("Could not read tar header"));
            return false;
        }

        if (typeflag == 'x') {
            VyTarPaxRecord next;
            if (!d->readPaxHeader(size, next)) {
                d->tarEnd = dev->pos();
                return true;
            }
            pax = next;
            continue;
        }
        if (typeflag == 'g') {
            if (!d->skipData(size)) {
                d->tarEnd = dev->pos();
                return true;
            }
            continue;
        }

        bool nameFromHeader = !d->nameFromLongLink;
        if (pax.hasPath) {
            name = pax.path;
            nameFromHeader = false;
        }
        if (pax.hasLinkpath)
            symlink = pax.linkpath;
        if (pax.size >= 0)
            size = pax.size;
        const VyTarPaxRecord entryPax = pax;
        pax = VyTarPaxRecord();

        const bool isDirHeader = typeflag == '5' || typeflag == 'D';
        if (name.isEmpty()) {
            if (!isDirHeader && !d->skipData(size)) {
                d->tarEnd = dev->pos();
                return true;
            }
            continue;
        }

        bool isdir = false;
        if (name.endsWith(QLatin1Char('/'))) {
            isdir = true;
            name.chop(1);
        }
        // The prefix field of POSIX headers; GNU headers keep other data there.
        if (nameFromHeader && memcmp(buffer + 257, "ustar\0", 6) == 0 && buffer[345] != 0)
            name = fieldToString(buffer + 345, 155) + QLatin1Char('/') + name;

        const int slash = name.lastIndexOf(QLatin1Char('/'));
        const QString entryName = slash < 0 ? name : name.mid(slash + 1);

        int access = int(parseOctalPrefix(buffer + 100, 7));
        // The local date is built when asked for: see VypackEntryPrivate::setUnixTime.
        const uint mtime
            = entryPax.mtime >= 0 ? uint(qMin<qint64>(entryPax.mtime, 0xfffffffeLL)) : parseMtimeField(buffer + 136);
        const QString user = entryPax.hasUname ? entryPax.uname : fieldToString(buffer + 265, 32);
        const QString group = entryPax.hasGname ? entryPax.gname : fieldToString(buffer + 297, 32);

        VypackEntry *e = nullptr;
        bool dirFromFlag = false;
        bool cutShort = false;
        if (typeflag == '5' || (isdir && typeflag != 'D')) {
            access |= 040000;
            e = new VypackDirectory(this, entryName, access, QDateTime(), user, group, symlink);
            dirFromFlag = true;
        } else if (typeflag == 'D') {
            e = new VypackDirectory(this, entryName, access, QDateTime(), user, group, symlink);
            cutShort = !d->skipData(size);
        } else {
            if (typeflag == '1')
                size = 0;
            const qint64 pos = dev->pos();
            e = new VypackFile(this, entryName, access, QDateTime(), user, group, symlink, pos, size);
            cutShort = !d->skipData(size);
        }
        VypackEntryPrivate::get(e)->setUnixTime(mtime);
        if (cutShort) {
            // The data runs past the end: keep the member (its reads come out
            // short, so extraction fails) and end the archive after it.
            d->tarEnd = dev->pos() + roundUpToBlock(size);
        }

        // A 'D' (dumpdir) member named "." never replaces the root.
        if (tree.insert(name, e, dirFromFlag) == VypackTreeBuilder::NoParent)
            return false;
        if (cutShort)
            return true;
    }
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

bool VyTar::closeArchive()
{
    d->dirList.clear();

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

void VyTar::VyTarPrivate::fillBuffer(char *buffer, const char *mode, qint64 size, const QDateTime &mtime, char typeflag,
    const char *uname, const char *gname)
{
    memcpy(buffer + 100, mode, 6);
    buffer[106] = ' ';
    buffer[107] = '\0';
    memcpy(buffer + 108, "   765 \0", 8);
    memcpy(buffer + 116, "   144 \0", 8);

    memcpy(buffer + 124, octalText(quint64(size), 11, '0').constData(), 11);
    buffer[135] = ' ';

    qint64 seconds = (mtime.isValid() ? mtime : QDateTime::currentDateTime()).toMSecsSinceEpoch() / 1000;
    // The 11-digit field holds 1970 up to the year 2242: clamp what lies outside.
    seconds = qBound<qint64>(0, seconds, MaxFileSize);
    memcpy(buffer + 136, octalText(quint64(seconds), 11, '0').constData(), 11);
    buffer[147] = ' ';

    memset(buffer + 148, ' ', 6);
    buffer[154] = '\0';
    buffer[155] = ' ';
    buffer[156] = typeflag;

    memcpy(buffer + 257, "ustar\0", 6);
    memcpy(buffer + 263, "00", 2);
    copyNameField(buffer + 265, QByteArray(uname), 32);
    copyNameField(buffer + 297, QByteArray(gname), 32);

    uint sum = 32; // the checksum field counts as eight spaces; it holds seven and a NUL now
    for (int i = 0; i < BlockSize; ++i)
        sum += static_cast<unsigned char>(buffer[i]);
    memcpy(buffer + 148, octalText(sum, 6, '0').constData(), 6);
}

void VyTar::VyTarPrivate::writeLonglink(
    char *buffer, const QByteArray &name, char typeflag, const char *uname, const char *gname)
{
    QIODevice *dev = q->device();
    memset(buffer, 0, BlockSize);
    strcpy(buffer, "././@LongLink");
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
        q->setErrorString(tr("Application error: TAR file must be open before being written into"));
        qCWarning(VypackLog) << what << "failed: !isOpen()";
        return false;
    }
    if (!(q->mode() & QIODevice::WriteOnly)) {
        q->setErrorString(tr("Application error: attempted to write into non-writable TAR file"));
        qCWarning(VypackLog) << what << "failed: !(mode() & QIODevice::WriteOnly)";
        return false;
    }
    return true;
}

bool VyTar::VyTarPrivate::isReadWrite() const
{
    return (q->mode() & QIODevice::ReadWrite) == QIODevice::ReadWrite;
}

bool VyTar::VyTarPrivate::writeEntryHeader(const QByteArray &path, const QByteArray &target, const QByteArray &modeText,
    qint64 size, const QDateTime &mtime, char typeflag, const QString &user, const QString &group)
{
    QIODevice *dev = q->device();
    if (isReadWrite()) {
        dev->seek(tarEnd);
        appended = true;
    }

    const QByteArray uname = user.toLocal8Bit();
    const QByteArray gname = group.toLocal8Bit();
    char buffer[BlockSize];
    if (target.size() > 99)
        writeLonglink(buffer, target, 'K', uname.constData(), gname.constData());
    if (path.size() > 99)
        writeLonglink(buffer, path, 'L', uname.constData(), gname.constData());

    memset(buffer, 0, BlockSize);
    memcpy(buffer, path.constData(), size_t(qMin(path.size(), 99)));
    memcpy(buffer + 157, target.constData(), size_t(qMin(target.size(), 99)));
    fillBuffer(buffer, modeText.constData(), size, mtime, typeflag, uname.constData(), gname.constData());
    return dev->write(buffer, BlockSize) == BlockSize;
}

bool VyTar::doPrepareWriting(const QString &name, const QString &user, const QString &group, qint64 size, mode_t perm,
    const QDateTime & /*atime*/, const QDateTime &mtime, const QDateTime & /*ctime*/)
{
    if (!d->checkWritable("doPrepareWriting"))
        return false;
    if (size > MaxFileSize) {
        setErrorString(tr("Application limitation: Can not add file larger than %1 bytes").arg(MaxFileSize));
        return false;
    }
    if (!d->writeEntryHeader(QDir::cleanPath(name).toLocal8Bit(), QByteArray(), octalText(perm, 6, '0').right(6), size,
            mtime, '0', user, group)) {
        setErrorString(tr("Failed to write header: %1").arg(device()->errorString()));
        return false;
    }
    return true;
}

bool VyTar::doFinishWriting(qint64 size)
{
    QIODevice *dev = device();
    const qint64 rest = size % BlockSize;
    if (rest == 0) {
        if (d->isReadWrite())
            d->tarEnd = dev->pos();
        return true;
    }
    const qint64 fill = BlockSize - rest;
    static const char zeros[BlockSize] = {};
    const qint64 before = dev->pos();
    const qint64 written = dev->write(zeros, fill);
    if (d->isReadWrite())
        d->tarEnd = before + fill;
    if (written != fill) {
        setErrorString(tr("Couldn't write alignment: %1").arg(dev->errorString()));
        return false;
    }
    return true;
}

bool VyTar::doWriteDir(const QString &name, const QString &user, const QString &group, mode_t perm,
    const QDateTime & /*atime*/, const QDateTime &mtime, const QDateTime & /*ctime*/)
{
    if (!d->checkWritable("doWriteDir"))
        return false;

    QString dirName = QDir::cleanPath(name);
    if (!dirName.endsWith(QLatin1Char('/')))
        dirName += QLatin1Char('/');
    if (d->dirList.contains(dirName))
        return true;

    const bool ok = d->writeEntryHeader(
        dirName.toLocal8Bit(), QByteArray(), octalText(perm, 6, ' ').right(6), 0, mtime, '5', user, group);
    if (d->isReadWrite())
        d->tarEnd = device()->pos();
    d->dirList.append(dirName);
    return ok;
}

bool VyTar::doWriteSymLink(const QString &name, const QString &target, const QString &user, const QString &group,
    mode_t perm, const QDateTime & /*atime*/, const QDateTime &mtime, const QDateTime & /*ctime*/)
{
    if (!d->checkWritable("doWriteSymLink"))
        return false;

    const bool ok = d->writeEntryHeader(QDir::cleanPath(name).toLocal8Bit(), target.toLocal8Bit(),
        octalText(perm, 6, ' ').right(6), 0, mtime, '2', user, group);
    if (d->isReadWrite())
        d->tarEnd = device()->pos();
    return ok;
}

void VyTar::virtual_hook(int id, void *data)
{
    Vypack::virtual_hook(id, data);
}
