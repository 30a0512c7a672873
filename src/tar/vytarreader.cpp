// Reading a tar archive: header blocks, GNU long links, pax headers, and the
// loop that turns members into the entry tree.

#include "vytar.h"
#include "vytar_p.h"

#include "core/vypack_p.h"
#include "core/vypacklog.h"

#include <QCoreApplication>
#include <QDir>

#include <cstring>
#include <utility>

using namespace VyTarLayout;

namespace {

constexpr int CopyChunk = 8192;
// Long names and pax records are read into memory; nothing sane comes near these.
constexpr qint64 MaxLongLinkLength = 1024 * 1024;
constexpr qint64 MaxPaxHeaderSize = 1024 * 1024;
// A sparse map costs memory per fragment; no real file comes near these.
constexpr int MaxSparseFragments = 1 << 20;
constexpr qint64 MaxSparseMapBytes = 32 * 1024 * 1024;

inline QString tr(const char *text)
{
    return QCoreApplication::translate("VyTar", text);
}

// The text of a name field; the same bytes as last time give the same string.
QString sharedName(const char *field, int maxLen, QByteArray &lastRaw, QString &last)
{
    const int n = int(strnlen(field, size_t(maxLen)));
    if (n != lastRaw.size() || memcmp(field, lastRaw.constData(), size_t(n)) != 0) {
        lastRaw = QByteArray(field, n);
        last = QString::fromLocal8Bit(lastRaw);
    }
    return last;
}

} // namespace

qint64 VyTar::VyTarPrivate::readRawHeader(char *buffer)
{
    QIODevice *dev = q->device();
    const qint64 n = dev->read(buffer, BlockSize);
    lastRawRead = qMax<qint64>(n, 0);
    const bool first = atFirstBlock;
    atFirstBlock = false;
    if (n != BlockSize) {
        // No archive is shorter than its first header (an empty file is an empty archive).
        notTar = first && n > 0;
        return notTar ? -1 : n;
    }
    // A valid header with an empty name is a member, not the end: the
    // members after it are read (the loop skips the nameless one).
    if (hasUstarMagic(buffer) || checksumMatches(buffer))
        return BlockSize;
    // A text or another format must not pass for an empty archive, which an
    // update would then write over: only zeros end an archive at its start.
    if (first && !isZeroBlock(buffer)) {
        notTar = true;
        return -1;
    }
    return isEndBlock(buffer) ? 0 : -1;
}

bool VyTar::VyTarPrivate::readLonglink(char *buffer, QByteArray &longlink)
{
    QIODevice *dev = q->device();
    const qint64 size = parseSizeField(Size.in(buffer), Size.length);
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
        if (strncmp(Name.in(buffer), LongLinkName, size_t(Name.length)) == 0) {
            const char typeflag = typeFlag(buffer);
            QByteArray longlink;
            if (readLonglink(buffer, longlink)) {
                if (typeflag == TypeLongLinkTarget) {
                    symlink = QString::fromLocal8Bit(longlink);
                } else if (typeflag == TypeLongName) {
                    name = QString::fromLocal8Bit(longlink);
                    nameFromLongLink = !name.isEmpty();
                }
            }
            continue;
        }
        if (name.isEmpty())
            name = fieldText(buffer, Name);
        if (symlink.isEmpty())
            symlink = fieldText(buffer, LinkName);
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

bool VyTar::VyTarPrivate::readPaxHeader(qint64 size, PaxRecord &pax)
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

VyTar::VyTarPrivate::Next VyTar::VyTarPrivate::readNextMember(char *buffer, VyTarMember &m)
{
    QIODevice *dev = q->device();
    QString name;
    QString link;
    PaxRecord pax;
    for (;;) {
        const qint64 n = readHeader(buffer, name, link);
        if (n < 0) {
            if (notTar)
                q->setError(VypackError::NotAnArchive, tr("Not a tar archive"));
            else
                q->setErrorString(tr("Could not read tar header"));
            return Next::Fatal;
        }
        if (n != BlockSize) {
            // Appending starts where the end block (or the incomplete one) begins.
            tarEnd = dev->pos() - lastRawRead;
            return n == 0 ? Next::End : Next::CutShort;
        }

        const char type = typeFlag(buffer);
        const qint64 size = parseSizeField(Size.in(buffer), Size.length);
        if (size < 0) {
            qCWarning(VypackLog) << "Invalid size in tar header of" << name;
            q->setErrorString(tr("Could not read tar header"));
            return Next::Fatal;
        }

        bool dataSkipped = true;
        if (type == TypePaxExtended || type == TypeSolarisExtended) {
            // Its values apply to the next member only.
            PaxRecord next;
            dataSkipped = readPaxHeader(size, next);
            pax = next;
        } else if (type == TypePaxGlobal) {
            dataSkipped = skipData(size);
        } else if ((pax.hasPath ? pax.path : name).isEmpty()) {
            // Skipped as bsdtar does: nothing could extract it.
            qCWarning(VypackLog) << "Skipping a tar member with an empty name";
            if (type != TypeDirectory && type != TypeDumpDir)
                dataSkipped = skipData(pax.size >= 0 ? pax.size : size);
            pax = PaxRecord();
        } else {
            parseMember(buffer, std::move(name), std::move(link), !nameFromLongLink, size, pax, m);
            break;
        }
        if (!dataSkipped) {
            tarEnd = dev->pos();
            return Next::CutShort;
        }
    }

    m.dataPos = dev->pos();
    if (m.type == TypeDirectory || m.mayBecomeRoot)
        return Next::Member;
    if (!m.isDirectory && (m.type == TypeOldGnuSparse || pax.isSparse())) {
        if (!readSparseMap(buffer, pax, m)) {
            qCWarning(VypackLog) << "Invalid sparse map in tar header of" << m.path;
            q->setErrorString(tr("Could not read tar header"));
            return Next::Fatal;
        }
    }
    if (skipData(m.size))
        return Next::Member;
    // The data runs past the end: keep the member (its reads come out
    // short, so extraction fails) and end the archive after it.
    tarEnd = dev->pos() + roundUpToBlock(m.size);
    return Next::LastMember;
}

void VyTar::VyTarPrivate::parseMember(const char *buffer, QString name, QString link, bool nameFromHeader, qint64 size,
    const PaxRecord &pax, VyTarMember &m)
{
    m.type = typeFlag(buffer);
    // Plain if/else: a conditional expression here copies the strings it could move.
    if (pax.hasLinkpath)
        m.link = pax.linkpath;
    else
        m.link = std::move(link);
    m.size = pax.size >= 0 ? pax.size : size;
    if (pax.hasPath) {
        name = pax.path;
        nameFromHeader = false;
    }
    // Sparse forms 0.1 and 1.0 make the header's name up ("GNUSparseFile.NNN/...").
    if (pax.hasSparseName) {
        name = pax.sparseName;
        nameFromHeader = false;
    }

    bool trailingSlash = false;
    if (name.endsWith(QLatin1Char('/'))) {
        trailingSlash = true;
        name.chop(1);
    }
    // The prefix field of POSIX headers; GNU headers keep other data there.
    if (nameFromHeader && hasPosixMagic(buffer) && *Prefix.in(buffer) != 0)
        name = fieldText(buffer, Prefix) + QLatin1Char('/') + name;
    // "a/./b", "c//d", "e/x/../g" and a doubled trailing '/' name the member
    // at the cleaned path; the tree never gets ".", ".." or empty names from
    // them. "./" alone stays ".", the root entry.
    m.path = QDir::cleanPath(name);

    m.mode = parseModeField(buffer);
    m.mtime = pax.mtime >= 0 ? uint(qMin<qint64>(pax.mtime, 0xfffffffeLL)) : parseMtimeField(buffer);
    m.user = pax.hasUname ? pax.uname : sharedName(Uname.in(buffer), Uname.length, lastUnameRaw, lastUname);
    m.group = pax.hasGname ? pax.gname : sharedName(Gname.in(buffer), Gname.length, lastGnameRaw, lastGname);
    m.uid = pax.uid >= 0 && pax.uid < 0xffffffffLL ? uint(pax.uid) : parseIdField(buffer, Uid);
    m.gid = pax.gid >= 0 && pax.gid < 0xffffffffLL ? uint(pax.gid) : parseIdField(buffer, Gid);

    if (m.type == TypeDirectory || (trailingSlash && m.type != TypeDumpDir)) {
        m.mode |= 040000;
        m.isDirectory = true;
        m.mayBecomeRoot = true;
    } else if (m.type == TypeDumpDir) {
        m.isDirectory = true;
    } else if (m.type == TypeHardLink) {
        m.size = 0;
    }
}

bool VyTar::VyTarPrivate::insertMember(VypackTreeBuilder &tree, const VyTarMember &m)
{
    const int slash = m.path.lastIndexOf(QLatin1Char('/'));
    const QString entryName = slash < 0 ? m.path : m.path.mid(slash + 1);
    VypackEntry *e = nullptr;
    if (m.isDirectory)
        e = new VypackDirectory(q, entryName, m.mode, QDateTime(), m.user, m.group, m.link);
    else if (m.isSparse)
        e = new VyTarSparseFile(q, entryName, m.mode, m.user, m.group, m.dataPos, m.realSize, m.sparse);
    else
        e = new VypackFile(q, entryName, m.mode, QDateTime(), m.user, m.group, m.link, m.dataPos, m.size);
    // The local date is built when asked for: see VypackEntryPrivate::setUnixTime.
    VypackEntryPrivate::get(e)->setUnixTime(m.mtime);
    VypackEntryPrivate::get(e)->hardLink = m.type == TypeHardLink;
    VypackEntryPrivate::get(e)->setIds(m.uid, m.gid);
    // A 'D' (dumpdir) member named "." never replaces the root.
    return tree.insert(m.path, e, m.mayBecomeRoot) != VypackTreeBuilder::NoParent;
}

namespace {

// The old GNU map: four pairs in the header, then extension blocks between
// the header and the data.
bool readOldGnuSparseMap(QIODevice *dev, const char *header, QVector<qint64> &map, qint64 &realSize)
{
    realSize = parseSizeField(OldGnuRealSize.in(header), OldGnuRealSize.length);
    const auto take = [&map](const char *entries, int count) {
        for (int i = 0; i < count && entries[i * SparseEntrySize] != 0; ++i) {
            const char *e = entries + i * SparseEntrySize;
            map << parseSizeField(e, 12) << parseSizeField(e + 12, 12);
        }
    };
    take(header + OldGnuSparseMap, OldGnuSparseEntries);
    bool extended = *OldGnuIsExtended.in(header) != 0;
    char block[BlockSize];
    while (extended) {
        if (map.size() > 2 * MaxSparseFragments || dev->read(block, BlockSize) != BlockSize)
            return false;
        take(block, SparseExtensionEntries);
        extended = *SparseExtensionIsExtended.in(block) != 0;
    }
    return true;
}

// The 1.0 map opens the data: decimal lines, the count and then the pairs,
// padded to a whole block. mapBytes is how much of the member's data it took.
bool readSparseMap10(QIODevice *dev, qint64 memberSize, QVector<qint64> &map, qint64 &mapBytes)
{
    QByteArray text;
    int at = 0;
    qint64 count = -1;
    while (count < 0 || map.size() < 2 * count) {
        const int nl = text.indexOf('\n', at);
        if (nl < 0) {
            if (mapBytes + BlockSize > memberSize || mapBytes >= MaxSparseMapBytes)
                return false;
            const QByteArray block = dev->read(BlockSize);
            if (block.size() != BlockSize)
                return false;
            text += block;
            mapBytes += BlockSize;
            continue;
        }
        const qint64 n = parsePaxNumber(text.mid(at, nl - at), false);
        at = nl + 1;
        if (n < 0)
            return false;
        if (count < 0) {
            if (n > MaxSparseFragments)
                return false;
            count = n;
        } else {
            map << n;
        }
    }
    return true;
}

} // namespace

bool VyTar::VyTarPrivate::readSparseMap(const char *header, const PaxRecord &pax, VyTarMember &m)
{
    QIODevice *dev = q->device();
    QVector<qint64> map; // offset, length, ...
    qint64 realSize = -1;
    qint64 mapBytes = 0; // bytes of the data area taken by the map (1.0)
    if (m.type == TypeOldGnuSparse) {
        if (!readOldGnuSparseMap(dev, header, map, realSize))
            return false;
    } else if (pax.sparseMajor == 1) {
        realSize = pax.sparseRealSize;
        if (!readSparseMap10(dev, m.size, map, mapBytes))
            return false;
    } else {
        if (!pax.sparseMapValid)
            return false;
        realSize = pax.sparseRealSize;
        map = pax.sparseMap;
    }
    if (realSize < 0 || map.size() % 2 != 0 || map.size() > 2 * MaxSparseFragments)
        return false;

    // Fragments in order, inside the file, and together exactly the data stored.
    const qint64 dataPos = dev->pos();
    const qint64 stored = m.size - mapBytes;
    QVector<VyTarSparseChunk> chunks;
    qint64 total = 0;
    qint64 end = 0;
    for (int i = 0; i < map.size(); i += 2) {
        const qint64 offset = map.at(i);
        const qint64 length = map.at(i + 1);
        if (offset < end || offset > realSize || length > realSize - offset || length > stored - total)
            return false;
        if (length > 0)
            chunks.append({ offset, length, dataPos + total });
        total += length;
        end = offset + length;
    }
    if (total != stored)
        return false;
    m.isSparse = true;
    m.realSize = realSize;
    m.sparse = chunks;
    m.dataPos = dataPos;
    m.size = stored;
    return true;
}

VyTar::VyTarPrivate::ReadStatus VyTar::VyTarPrivate::readMembers()
{
    char buffer[BlockSize];
    // Appending is how tar updates a member: the last one of a path counts.
    // GNU tar and bsdtar skip a member beneath a file or a link, and so do we.
    VypackTreeBuilder tree(q, VypackTreeBuilder::LaterReplaces, VypackTreeBuilder::ObstacleRefusesMember);
    atFirstBlock = true;
    notTar = false;
    for (;;) {
        // A fresh record each time: nothing of one member (its sparse map,
        // say) may pass to the next.
        VyTarMember m;
        switch (readNextMember(buffer, m)) {
        case Next::Member:
            if (!insertMember(tree, m))
                return ReadStatus::Fatal;
            break;
        case Next::LastMember:
            return insertMember(tree, m) ? ReadStatus::Damaged : ReadStatus::Fatal;
        case Next::End:
            return ReadStatus::Ok;
        case Next::CutShort:
            return ReadStatus::Damaged;
        case Next::Fatal:
            return ReadStatus::Fatal;
        }
    }
}

bool VyTar::readArchive(QIODevice::OpenMode mode)
{
    if (!(mode & QIODevice::ReadOnly))
        return true;

    // Read only, a compressed archive's tree is built while it is copied.
    if (d->tmpFile && mode == QIODevice::ReadOnly)
        return d->readThroughTempFile(fileName());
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

    // A damaged archive keeps the members read before the damage; their
    // reads come out short where the data is missing.
    return d->readMembers() != VyTarPrivate::ReadStatus::Fatal;
}
