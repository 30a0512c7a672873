#include "vyar.h"

#include "vypack_p.h"
#include "vypacklog.h"

#include <QCoreApplication>

// Kept for later extension; the reader has no state of its own.
class VyArPrivate
{
};

namespace {

constexpr int HeaderSize = 60;
// The largest member the reader accepts; 32 below the 32-bit signed maximum
// so that a size plus the header and fill byte still fits in that range.
constexpr qint64 MaxMemberSize = 2147483615;

QByteArray headerField(const char *header, int offset, int length)
{
    return QByteArray(header + offset, length).trimmed();
}

// Moves forward by n bytes from offset; sequential devices cannot seek, so
// read past the data there.
bool skipBytes(QIODevice *dev, qint64 &offset, qint64 n)
{
    if (n <= 0)
        return true;
    if (!dev->isSequential()) {
        if (!dev->seek(offset + n))
            return false;
        offset += n;
        return true;
    }
    char buf[4096];
    while (n > 0) {
        const qint64 got = dev->read(buf, qMin<qint64>(n, sizeof buf));
        if (got <= 0)
            return false;
        n -= got;
        offset += got;
    }
    return true;
}

// True when the device cannot hold n more bytes; unknown for sequential devices,
// which are caught when the skip or read comes up short.
bool runsPastEnd(QIODevice *dev, qint64 offset, qint64 n)
{
    return !dev->isSequential() && n > dev->size() - offset;
}

// A GNU long name runs up to its '/' terminator; stop at a line feed or zero
// byte too, which other writers use instead.
QByteArray longName(const QByteArray &table, int offset)
{
    int end = offset;
    while (end < table.size() && table.at(end) != '/' && table.at(end) != '\n' && table.at(end) != '\0')
        ++end;
    return table.mid(offset, end - offset);
}

// The seconds for time_tToDateTime; the entry builds its date when asked.
uint memberTime(const QByteArray &field)
{
    bool ok = false;
    const qint64 secs = field.toLongLong(&ok, 10);
    if (!ok)
        return 0;
    // Outside the unsigned 32-bit range (including -1) no time is known.
    if (secs < 0 || secs > 0xFFFFFFFFLL)
        return 0xFFFFFFFFu;
    return uint(secs);
}

} // namespace

VyAr::VyAr(const QString &filename)
    : Vypack(filename)
    , d(new VyArPrivate)
{
}

VyAr::VyAr(QIODevice *dev)
    : Vypack(dev)
    , d(new VyArPrivate)
{
}

VyAr::~VyAr()
{
    if (isOpen())
        close();
    delete d;
}

bool VyAr::openArchive(QIODevice::OpenMode mode)
{
    if (mode == QIODevice::WriteOnly)
        return true;
    if (mode != QIODevice::ReadOnly && mode != QIODevice::ReadWrite) {
        setErrorString(QCoreApplication::translate("VyAr", "Unsupported mode %1").arg(uint(mode)));
        return false;
    }

    QIODevice *dev = device();
    if (!dev)
        return false;

    // A sequential device has no position of its own: count the bytes consumed.
    qint64 offset = dev->isSequential() ? 0 : dev->pos();
    const QByteArray magic = dev->read(7);
    offset += magic.size();
    if (magic != "!<arch>") {
        setErrorString(QCoreApplication::translate("VyAr", "Invalid main magic"));
        return false;
    }

    VypackDirectory *root = rootDir();
    QByteArray longNames;
    while (!dev->atEnd()) {
        if ((offset & 1) && !skipBytes(dev, offset, 1))
            break;
        if (dev->atEnd())
            break;

        char header[HeaderSize];
        const qint64 got = dev->read(header, HeaderSize);
        if (got < HeaderSize) {
            qCWarning(VypackLog) << "Couldn't read header";
            return true;
        }
        offset += got;
        if (header[58] != '`' || header[59] != '\n') {
            setErrorString(QCoreApplication::translate("VyAr", "Invalid magic"));
            return false;
        }

        const QByteArray rawName(header, 16);
        const uint date = memberTime(headerField(header, 16, 12));
        bool ok = false;
        uint access = headerField(header, 40, 8).toUInt(&ok, 8);
        if (!ok)
            access = 0;
        // A size that is not a number would make the member's data read as the
        // next header, so it is as invalid as a negative one.
        const qint64 size = headerField(header, 48, 10).toLongLong(&ok, 10);
        if (!ok || size < 0 || size > MaxMemberSize) {
            setErrorString(QCoreApplication::translate("VyAr", "Invalid size"));
            return false;
        }
        // Checked before anything is read or allocated for the member.
        if (runsPastEnd(dev, offset, size)) {
            setErrorString(QCoreApplication::translate("VyAr", "Truncated archive"));
            return false;
        }

        if (rawName.startsWith("//")) {
            longNames = dev->read(size);
            offset += longNames.size();
            if (longNames.size() != size) {
                setErrorString(QCoreApplication::translate("VyAr", "Truncated archive"));
                return false;
            }
            qCDebug(VypackLog) << "Read in longnames entry";
            continue;
        }
        // "/SYM64/" is the symbol table of archives beyond 4 GiB.
        if (rawName.startsWith("/ ") || rawName.startsWith("/SYM64/")) {
            qCDebug(VypackLog) << "Skipped symbol entry";
            if (!skipBytes(dev, offset, size)) {
                setErrorString(QCoreApplication::translate("VyAr", "Truncated archive"));
                return false;
            }
            continue;
        }

        QByteArray name;
        if (rawName.startsWith('/')) {
            const QByteArray ref = rawName.mid(1).trimmed();
            qCDebug(VypackLog) << "Longfilename #" << ref.constData();
            if (longNames.isEmpty()) {
                setErrorString(QCoreApplication::translate("VyAr", "Invalid longfilename reference"));
                return false;
            }
            const qint64 at = ref.toLongLong(&ok, 10);
            if (!ok || at < 0 || at >= longNames.size()) {
                setErrorString(QCoreApplication::translate("VyAr", "Invalid longfilename position reference"));
                return false;
            }
            name = longName(longNames, int(at));
        } else {
            name = rawName;
        }
        name = name.trimmed();
        name.replace('/', QByteArray());

        const QString fileName = QString::fromLocal8Bit(name);
        qCDebug(VypackLog) << "Filename: " << fileName << " Size: " << size;

        const qint64 dataPos = offset;
        // Such a name cannot be looked up, and "." or ".." would escape the
        // target directory on extraction.
        if (fileName.isEmpty() || fileName == QLatin1String(".") || fileName == QLatin1String("..")) {
            qCWarning(VypackLog) << "Skipping member with unusable name" << QByteArray(header, 16);
        } else {
            auto *file = new VypackFile(
                this, fileName, int(access), QDateTime(), root->user(), root->group(), QString(), dataPos, size);
            VypackEntryPrivate::get(file)->setUnixTime(date);
            root->addEntry(file);
        }

        if (!skipBytes(dev, offset, size)) {
            setErrorString(QCoreApplication::translate("VyAr", "Truncated archive"));
            return false;
        }
    }
    return true;
}

bool VyAr::closeArchive()
{
    return true;
}

bool VyAr::doWriteDir(
    const QString &, const QString &, const QString &, mode_t, const QDateTime &, const QDateTime &, const QDateTime &)
{
    return vypackRefuseWriting(
        this, QCoreApplication::translate("VyAr", "Cannot write to AR file"), "doWriteDir", "VyAr");
}

bool VyAr::doWriteSymLink(const QString &, const QString &, const QString &, const QString &, mode_t, const QDateTime &,
    const QDateTime &, const QDateTime &)
{
    return vypackRefuseWriting(
        this, QCoreApplication::translate("VyAr", "Cannot write to AR file"), "doWriteSymLink", "VyAr");
}

bool VyAr::doPrepareWriting(const QString &, const QString &, const QString &, qint64, mode_t, const QDateTime &,
    const QDateTime &, const QDateTime &)
{
    return vypackRefuseWriting(
        this, QCoreApplication::translate("VyAr", "Cannot write to AR file"), "doPrepareWriting", "VyAr");
}

bool VyAr::doFinishWriting(qint64)
{
    return vypackRefuseWriting(
        this, QCoreApplication::translate("VyAr", "Cannot write to AR file"), "doFinishWriting", "VyAr");
}

void VyAr::virtual_hook(int id, void *data)
{
    Vypack::virtual_hook(id, data);
}
