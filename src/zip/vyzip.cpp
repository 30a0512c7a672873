/*
 * Holds the parts of a zip archive and its entries that move no member data: construction and
 * teardown, the options for new members, and the bookkeeping of entries. The setters only store
 * values in VyZipPrivate. Callbacks and virtual hooks let the Vypack base reach zip-specific work
 * such as edits, link targets and data positions. The private object keeps pointers to entries
 * that the directory tree owns, so an entry's destructor reports back through forgetEntry().
 */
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

VyZipPrivate::VyZipPrivate(VyZip *parent)
    : q(parent)
{
    // The Vypack base is already constructed at this point, because VyZip creates its private
    // object in the initialiser list after the base.
    VypackPrivate::get(parent)->readLinkTarget = [this](VypackEntry *entry) { readLinkTarget(entry); };
}

VyZip::VyZip(const QString &fileName)
    : Vypack(fileName)
    , d(new VyZipPrivate(this))
{
    // The callback reaches through d, so the destructor has to clear it before d is deleted.
    VypackPrivate::get(this)->dropMemberDevices = [this] { d->abandonMember(); };
}

VyZip::VyZip(QIODevice *dev)
    : Vypack(dev)
    , d(new VyZipPrivate(this))
{
    VypackPrivate::get(this)->dropMemberDevices = [this] { d->abandonMember(); };
}

VyZip::~VyZip()
{
    // Closing has to happen here and not in the base destructor, where a virtual call would no
    // longer reach VyZip::closeArchive().
    if (isOpen())
        close();
    // A member begun when a cancel or a failed write ended the session.
    d->abandonMember();
    // The base destructor still runs after this one and must not find a callback that leads to the
    // deleted d.
    VypackPrivate::get(this)->dropMemberDevices = nullptr;
    delete d->oldFile;
    delete d->appender;
    delete d;
}

namespace {

// Indexed by VyZip::Compression, so the order must follow the enum's values: ZstdCompression is 4
// and selects the fifth element, MethodZstd. A new enum value needs its element here, and both
// loops and range checks below need the new upper bound.
constexpr quint16 MethodOf[] = { MethodStored, MethodDeflated, MethodBzip2, MethodLzma, MethodZstd, MethodXz };

} // namespace

void VyZip::setCompression(Compression c)
{
    // A value outside the enum's range falls back to deflate instead of indexing past the table.
    d->m_compression = c >= NoCompression && c <= XzCompression ? MethodOf[c] : MethodDeflated;
}

VyZip::Compression VyZip::compression() const
{
    // Searches the table backwards from method number to enum value, as only the method number is
    // stored.
    for (int c = NoCompression; c <= XzCompression; ++c)
        if (MethodOf[c] == d->m_compression)
            return Compression(c);
    return DeflateCompression;
}

void VyZip::setCompressionLevel(int level)
{
    d->level = level;
}

int VyZip::compressionLevel() const
{
    return d->level;
}

void VyZip::setEncryption(Encryption e)
{
    d->encryption = e;
}

VyZip::Encryption VyZip::encryption() const
{
    return d->encryption;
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
    const auto remove = [this](const QString &path) { return d->removeMembers(path); };
    const auto rename = [this](const QString &from, const QString &to) { return d->renameMembers(from, to); };
    // Edits are offered to serveEdit() first; an id it does not take goes on to the base class.
    if (!VypackPrivate::serveEdit(id, data, remove, rename))
        Vypack::virtual_hook(id, data);
}

// Returns the base's result, so that a caller can report an error and leave in a single return
// statement.
bool VyZipPrivate::fail(VypackError code, const QString &message)
{
    return VypackPrivate::get(q)->fail(code, message);
}

void VyZipPrivate::forgetEntry(VyZipFileEntry *entry)
{
    // Done before the early return below, since the current member may have no record in the list.
    if (m_currentFile == entry)
        m_currentFile = nullptr;
    // Only an archive that may write keeps the list, and a record for each.
    const VyZipMemberRecord *rec = get(entry)->memberRecord();
    if (!rec || m_fileList.isEmpty())
        return;
    // The path may by now belong to another entry, as with duplicate names. Only a mapping to this
    // very entry is removed.
    const auto it = m_fileList.find(rec->path);
    if (it != m_fileList.end() && it.value() == entry)
        m_fileList.erase(it);
}

void VyZipPrivate::clearRecords()
{
    // Drops pointers only; the entries themselves belong to the directory tree.
    m_fileList.clear();
    dirRecords.clear();
    m_currentFile = nullptr;
    m_offset = 0;
    offsetDelta = 0;
    modified = false;
    updateStarted = false;
    // Here and for the record positions below, -1 means not set, because 0 is a possible length or
    // offset.
    oldLength = -1;
    delete appender;
    appender = nullptr;
    endRecordAt = -1;
    endRecordEnd = -1;
    zip64EndAt = -1;
    comment.clear();
}

QIODevice *VyZipPrivate::readDevice() const
{
    // While oldFile is set, existing members are read from it and not from the archive's own
    // device.
    return oldFile ? oldFile : q->device();
}

// ---------------------------------------------------------------- entries

VyZipFileEntry::VyZipFileEntry(VyZip *zip, const QString &name, int access, const QDateTime &date, const QString &user,
    const QString &group, const QString &symlink, const QString &path, qint64 start, qint64 uncompressedSize,
    int encoding, qint64 compressedSize)
    : VypackFile(zip, name, access, date, user, group, symlink, start, uncompressedSize)
    , d(new VyZipFileEntryPrivate)
{
    // A read-only archive gives no path: the entry finds it from its folder when asked.
    if (!path.isEmpty())
        d->makeRecord()->path = path;
    // The method is a two-byte field in zip headers, so a quint16 holds every method number.
    d->encoding = quint16(encoding);
    d->compressedSize = compressedSize;
    d->located = true;
}

VyZipFileEntry::~VyZipFileEntry()
{
    // The tree deletes entries on its own (duplicates, empty files that turn
    // out to be directories): the archive's records must not keep them.
    if (auto *zip = static_cast<VyZip *>(archive()))
        VyZipPrivate::get(zip)->forgetEntry(this);
    // Must follow forgetEntry(), which looks up the entry's path in the record that d holds.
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
    // unsigned long has 64 bits on some platforms; only the low 32 belong to a CRC-32.
    d->crc = quint32(crc32);
}

void VyZipFileEntry::virtual_hook(int id, void *data)
{
    auto *zip = static_cast<VyZip *>(archive());
    QIODevice *dev = zip ? VyZipPrivate::get(zip)->readDevice() : nullptr;
    if (id == PositionHook && dev && dev->isOpen()) {
        // The position is read after locate() has succeeded. On failure the caller's value is left
        // as it was, and the base class is not asked either.
        if (VyZipPrivate::locate(this, dev, nullptr, nullptr))
            *static_cast<qint64 *>(data) = VypackEntryPrivate::get(this)->file.pos;
        return;
    }
    VypackFile::virtual_hook(id, data);
}

const QString &VyZipFileEntry::path() const
{
    // Fills in the path on first use and keeps it in the record, which is what the returned
    // reference points into. An entry without an archive can only offer its bare name.
    if (!d->memberRecord()) {
        auto *zip = static_cast<VyZip *>(archive());
        const QString path = zip ? VyZipPrivate::get(zip)->pathOf(this) : name();
        d->makeRecord()->path = path;
    }
    return d->memberRecord()->path;
}
