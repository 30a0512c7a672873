#include "vyar.h"
#include "vyar_layout_p.h"

#include "core/vypack_p.h"
#include "core/vypacklog.h"

#include <QCoreApplication>

// Kept for later extension; the reader has no state of its own.
class VyArPrivate
{
};

using namespace VyArLayout;

namespace {

inline QString tr(const char *text)
{
    return QCoreApplication::translate("VyAr", text);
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

} // namespace

// The members of one open device, front to back. The position is counted
// here because a sequential device has none of its own.
class VyArReader
{
public:
    VyArReader(VyAr *archive, QIODevice *dev)
        : m_archive(archive)
        , m_dev(dev)
        , m_offset(dev->isSequential() ? 0 : dev->pos())
    {
    }

    /// Reads the signature and every member; false with the message set.
    bool read();

private:
    bool fail(VypackError code, const char *message) { return VypackPrivate::get(m_archive)->fail(code, tr(message)); }
    /// Handles the member whose header @p h was just read.
    bool readMember(const Header &h);
    /// The name of a member that refers to the long-name table; false if it cannot.
    bool resolveLongName(const Header &h, QByteArray &name);
    void addFile(const QByteArray &name, const Header &h);

    VyAr *m_archive;
    QIODevice *m_dev;
    VypackDirectory *m_root = nullptr;
    qint64 m_offset;
    QByteArray m_longNames;
};

bool VyArReader::read()
{
    const QByteArray magic = m_dev->read(SignatureLength);
    m_offset += magic.size();
    if (magic != Signature)
        return fail(VypackError::NotAnArchive, QT_TRANSLATE_NOOP("VyAr", "Invalid main magic"));

    m_root = VypackPrivate::get(m_archive)->root();
    while (!m_dev->atEnd()) {
        // Members start at even offsets: odd data is followed by a fill byte.
        if ((m_offset & 1) && !skipBytes(m_dev, m_offset, 1))
            break;
        if (m_dev->atEnd())
            break;

        char header[HeaderSize];
        const qint64 got = m_dev->read(header, HeaderSize);
        if (got < HeaderSize) {
            qCWarning(VypackLog) << "Couldn't read header";
            return true;
        }
        m_offset += got;
        const Header h = parseHeader(header);
        if (!h.terminated)
            return fail(VypackError::Corrupt, QT_TRANSLATE_NOOP("VyAr", "Invalid magic"));
        if (h.size < 0)
            return fail(VypackError::Corrupt, QT_TRANSLATE_NOOP("VyAr", "Invalid size"));
        // Checked before anything is read or allocated for the member.
        if (runsPastEnd(m_dev, m_offset, h.size))
            return fail(VypackError::Truncated, QT_TRANSLATE_NOOP("VyAr", "Truncated archive"));
        if (!readMember(h))
            return false;
    }
    return true;
}

bool VyArReader::readMember(const Header &h)
{
    QByteArray name = h.rawName;
    switch (h.kind) {
    case Kind::LongNameTable:
        m_longNames = m_dev->read(h.size);
        m_offset += m_longNames.size();
        if (m_longNames.size() != h.size)
            return fail(VypackError::Truncated, QT_TRANSLATE_NOOP("VyAr", "Truncated archive"));
        qCDebug(VypackLog) << "Read in longnames entry";
        return true;
    case Kind::SymbolTable:
        qCDebug(VypackLog) << "Skipped symbol entry";
        break;
    case Kind::LongNameRef:
        if (!resolveLongName(h, name))
            return false;
        addFile(name, h);
        break;
    case Kind::Member:
        addFile(name, h);
        break;
    }
    if (!skipBytes(m_dev, m_offset, h.size))
        return fail(VypackError::Truncated, QT_TRANSLATE_NOOP("VyAr", "Truncated archive"));
    return true;
}

bool VyArReader::resolveLongName(const Header &h, QByteArray &name)
{
    qCDebug(VypackLog) << "Longfilename #" << h.rawName.mid(1).trimmed().constData();
    if (m_longNames.isEmpty())
        return fail(VypackError::Corrupt, QT_TRANSLATE_NOOP("VyAr", "Invalid longfilename reference"));
    const qint64 at = longNameOffset(h.rawName);
    if (at < 0 || at >= m_longNames.size())
        return fail(VypackError::Corrupt, QT_TRANSLATE_NOOP("VyAr", "Invalid longfilename position reference"));
    name = longName(m_longNames, int(at));
    return true;
}

void VyArReader::addFile(const QByteArray &rawName, const Header &h)
{
    const QString fileName = QString::fromLocal8Bit(memberName(rawName));
    qCDebug(VypackLog) << "Filename: " << fileName << " Size: " << h.size;
    // Such a name cannot be looked up, and "." or ".." would escape the
    // target directory on extraction.
    if (fileName.isEmpty() || fileName == QLatin1String(".") || fileName == QLatin1String("..")) {
        qCWarning(VypackLog) << "Skipping member with unusable name" << h.rawName;
        return;
    }
    auto *file = new VypackFile(
        m_archive, fileName, int(h.mode), QDateTime(), m_root->user(), m_root->group(), QString(), m_offset, h.size);
    VypackEntryPrivate::get(file)->setUnixTime(h.mtime);
    VypackEntryPrivate::get(file)->setIds(h.uid, h.gid);
    m_root->addEntry(file);
}

VyAr::VyAr(const QString &filename)
    : Vypack(filename)
    , d(new VyArPrivate)
{
    vypackSetReadOnly(this, "VyAr", QT_TRANSLATE_NOOP("VyAr", "Cannot write to AR file"));
}

VyAr::VyAr(QIODevice *dev)
    : Vypack(dev)
    , d(new VyArPrivate)
{
    vypackSetReadOnly(this, "VyAr", QT_TRANSLATE_NOOP("VyAr", "Cannot write to AR file"));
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
    if (mode != QIODevice::ReadOnly && mode != QIODevice::ReadWrite)
        return VypackPrivate::get(this)->fail(VypackError::InvalidArgument, tr("Unsupported mode %1").arg(uint(mode)));
    QIODevice *dev = device();
    if (!dev)
        return false;
    return VyArReader(this, dev).read();
}

bool VyAr::closeArchive()
{
    return true;
}

bool VyAr::doWriteDir(
    const QString &, const QString &, const QString &, mode_t, const QDateTime &, const QDateTime &, const QDateTime &)
{
    return vypackRefuseWriting(this, tr("Cannot write to AR file"), "doWriteDir", "VyAr");
}

bool VyAr::doWriteSymLink(const QString &, const QString &, const QString &, const QString &, mode_t, const QDateTime &,
    const QDateTime &, const QDateTime &)
{
    return vypackRefuseWriting(this, tr("Cannot write to AR file"), "doWriteSymLink", "VyAr");
}

bool VyAr::doPrepareWriting(const QString &, const QString &, const QString &, qint64, mode_t, const QDateTime &,
    const QDateTime &, const QDateTime &)
{
    return vypackRefuseWriting(this, tr("Cannot write to AR file"), "doPrepareWriting", "VyAr");
}

bool VyAr::doFinishWriting(qint64)
{
    return vypackRefuseWriting(this, tr("Cannot write to AR file"), "doFinishWriting", "VyAr");
}

void VyAr::virtual_hook(int id, void *data)
{
    Vypack::virtual_hook(id, data);
}
