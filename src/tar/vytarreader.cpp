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

// Headers and long names pass through it; larger reads go straight to the caller.
constexpr qint64 BufferSize = 64 * 1024;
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

VyTarScanner::VyTarScanner(QIODevice *dev, qint64 deviceSize, bool forwardOnly)
    : m_dev(dev)
    , m_deviceSize(deviceSize)
    , m_sequential(forwardOnly || dev->isSequential())
    , m_buffer(int(BufferSize), Qt::Uninitialized)
    , m_at(m_sequential ? 0 : dev->pos())
{
}

VyTarScanner::Next VyTarScanner::fail(VypackError code, const QString &message)
{
    m_error = code;
    m_errorString = message;
    return Next::Fatal;
}

qint64 VyTarScanner::readDevice(char *data, qint64 size)
{
    // The device may stand elsewhere: the scanner seeks over data by moving
    // its own position only, so a skip costs no system call.
    if (!m_sequential && m_dev->pos() != m_at && !m_dev->seek(m_at)) {
        m_readFailed = true;
        return -1;
    }
    qint64 done = 0;
    while (done < size) {
        const qint64 n = m_dev->read(data + done, size - done);
        if (n < 0)
            m_readFailed = true;
        if (n <= 0)
            break;
        done += n;
    }
    return done == 0 && m_readFailed ? -1 : done;
}

bool VyTarScanner::refill(qint64 want)
{
    // A seekable device gives exactly the blocks asked for, so that opening
    // reads the headers and no data; a pipe is read in large pieces, since
    // everything in it passes through here anyway.
    const qint64 size = m_sequential ? qint64(m_buffer.size()) : roundUpToBlock(qMax<qint64>(want, BlockSize));
    const qint64 n = readDevice(m_buffer.data(), qMin<qint64>(size, m_buffer.size()));
    m_bufferStart = m_at;
    m_bufferLength = qMax<qint64>(n, 0);
    return n > 0;
}

qint64 VyTarScanner::read(char *data, qint64 size)
{
    qint64 done = 0;
    while (done < size) {
        const qint64 inBuffer = m_bufferStart + m_bufferLength - m_at;
        if (m_at >= m_bufferStart && inBuffer > 0) {
            const qint64 n = qMin(size - done, inBuffer);
            memcpy(data + done, m_buffer.constData() + (m_at - m_bufferStart), size_t(n));
            done += n;
            m_at += n;
            continue;
        }
        const qint64 want = size - done;
        if (want >= m_buffer.size()) {
            // Large reads (member data from a pipe) go straight to the caller.
            const qint64 n = readDevice(data + done, want);
            if (n > 0) {
                done += n;
                m_at += n;
            }
            break;
        }
        if (!refill(want))
            break;
    }
    return done == 0 && m_readFailed ? -1 : done;
}

bool VyTarScanner::skip(qint64 size)
{
    if (size <= 0)
        return true;
    if (!m_sequential) {
        // Past the end the archive is cut short; seeking there could even grow a writable buffer.
        if (m_deviceSize > 0 && size > m_deviceSize - m_at)
            return false;
        if (m_deviceSize > 0 || m_at + size <= m_bufferStart + m_bufferLength) {
            m_at += size;
            return true;
        }
        // A device of unknown size (a decoder) tells by its seek whether the data is there.
        if (!m_dev->seek(m_at + size))
            return false;
        m_at += size;
        return true;
    }
    char scratch[8192];
    while (size > 0) {
        const qint64 n = read(scratch, qMin<qint64>(size, sizeof scratch));
        if (n <= 0)
            return false;
        size -= n;
    }
    return true;
}

qint64 VyTarScanner::readRawHeader(char *buffer)
{
    const qint64 n = read(buffer, BlockSize);
    m_lastRawRead = qMax<qint64>(n, 0);
    const bool first = m_atFirstBlock;
    m_atFirstBlock = false;
    if (n != BlockSize) {
        // No archive is shorter than its first header (an empty file is an empty archive).
        m_notTar = first && n > 0;
        return m_notTar ? -1 : n;
    }
    // A valid header with an empty name is a member, not the end: the
    // members after it are read (the loop skips the nameless one).
    if (hasUstarMagic(buffer) || checksumMatches(buffer))
        return BlockSize;
    // A text or another format must not pass for an empty archive, which an
    // update would then write over: only zeros end an archive at its start.
    if (first && !isZeroBlock(buffer)) {
        m_notTar = true;
        return -1;
    }
    return isEndBlock(buffer) ? 0 : -1;
}

bool VyTarScanner::readLonglink(char *buffer, QByteArray &longlink)
{
    const qint64 size = parseSizeField(Size.in(buffer), Size.length);
    const qint64 length = size - 1;
    const qint64 remaining = m_deviceSize > 0 ? m_deviceSize - m_at : MaxMemberSize;
    if (size < 0 || length < 0) {
        qCWarning(VypackLog) << "Invalid longlink size" << length;
        return false;
    }
    if (length > MaxLongLinkLength || size > remaining) {
        qCWarning(VypackLog) << "Failed to allocate memory for longlink of size" << length;
        // Step over the data while it lies in the file, so the next header is
        // found; data running past the end means the archive is cut short.
        if (size <= remaining)
            skip(roundUpToBlock(size));
        else
            m_at = m_deviceSize;
        return false;
    }

    longlink.resize(int(length));
    if (length == 0)
        return read(buffer, BlockSize) == BlockSize;
    if (read(longlink.data(), length) != length)
        return false;
    // The rest of the last data block, holding the NUL (a whole block when the name filled its own).
    const qint64 rest = BlockSize - (length % BlockSize);
    if (read(buffer, rest) != rest)
        return false;
    const int nul = longlink.indexOf('\0');
    if (nul >= 0)
        longlink.truncate(nul);
    return true;
}

qint64 VyTarScanner::readHeader(char *buffer, QString &name, QString &symlink)
{
    name.clear();
    symlink.clear();
    m_nameFromLongLink = false;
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
                    m_nameFromLongLink = !name.isEmpty();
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

bool VyTarScanner::readPaxHeader(qint64 size, PaxRecord &pax)
{
    if (size > MaxPaxHeaderSize) {
        qCWarning(VypackLog) << "Ignoring pax header of size" << size;
        return skip(roundUpToBlock(size));
    }
    if (m_deviceSize > 0 && size > m_deviceSize - m_at)
        return false;
    QByteArray data(int(size), Qt::Uninitialized);
    if (read(data.data(), size) != size)
        return false;
    parsePaxRecords(data, pax);
    return skip(roundUpToBlock(size) - size);
}

VyTarScanner::Next VyTarScanner::nextHeader(VyTarMember &m)
{
    char buffer[BlockSize];
    QString name;
    QString link;
    PaxRecord pax;
    // The member's first header block: its long links and pax headers count,
    // a global pax header or a skipped nameless member does not.
    qint64 start = m_at;
    for (;;) {
        const qint64 n = readHeader(buffer, name, link);
        if (n < 0) {
            if (m_notTar)
                return fail(VypackError::NotAnArchive, tr("Not a tar archive"));
            return fail(m_readFailed ? VypackError::ReadFailed : VypackError::Corrupt, tr("Could not read tar header"));
        }
        if (n != BlockSize) {
            // Appending starts where the end block (or the incomplete one) begins.
            m_tarEnd = m_at - m_lastRawRead;
            return n == 0 ? Next::End : Next::CutShort;
        }

        const char type = typeFlag(buffer);
        const qint64 size = parseSizeField(Size.in(buffer), Size.length);
        if (size < 0) {
            qCWarning(VypackLog) << "Invalid size in tar header of" << name;
            return fail(VypackError::Corrupt, tr("Could not read tar header"));
        }

        bool dataSkipped = true;
        if (type == TypePaxExtended || type == TypeSolarisExtended) {
            // Its values apply to the next member only.
            PaxRecord next;
            dataSkipped = readPaxHeader(size, next);
            pax = next;
        } else if (type == TypePaxGlobal) {
            dataSkipped = skip(roundUpToBlock(size));
            start = m_at;
        } else if ((pax.hasPath ? pax.path : name).isEmpty()) {
            // Skipped as bsdtar does: nothing could extract it.
            qCWarning(VypackLog) << "Skipping a tar member with an empty name";
            if (type != TypeDirectory && type != TypeDumpDir)
                dataSkipped = skip(roundUpToBlock(pax.size >= 0 ? pax.size : size));
            pax = PaxRecord();
            start = m_at;
        } else {
            parseMember(buffer, std::move(name), std::move(link), !m_nameFromLongLink, size, pax, m);
            m.headerPos = start;
            m.headerEnd = m_at;
            break;
        }
        if (!dataSkipped) {
            m_tarEnd = m_at;
            return Next::CutShort;
        }
    }

    m.dataPos = m_at;
    if (m.type == TypeDirectory || m.mayBecomeRoot) {
        m.size = 0;
        return Next::Member;
    }
    if (!m.isDirectory && (m.type == TypeOldGnuSparse || pax.isSparse())) {
        if (!readSparseMap(buffer, pax, m)) {
            qCWarning(VypackLog) << "Invalid sparse map in tar header of" << m.path;
            return fail(VypackError::Corrupt, tr("Could not read tar header"));
        }
    }
    return Next::Member;
}

VyTarScanner::Next VyTarScanner::next(VyTarMember &m)
{
    const Next found = nextHeader(m);
    if (found != Next::Member)
        return found;
    if (skip(roundUpToBlock(m.size)))
        return Next::Member;
    // The data runs past the end: keep the member (its reads come out
    // short, so extraction fails) and end the archive after it.
    m_tarEnd = m.dataPos + roundUpToBlock(m.size);
    return Next::LastMember;
}

void VyTarScanner::parseMember(const char *buffer, QString name, QString link, bool nameFromHeader, qint64 size,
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
    if (nameFromHeader && usesPrefix(buffer) && *Prefix.in(buffer) != 0)
        name = fieldText(buffer, Prefix) + QLatin1Char('/') + name;
    // "a/./b", "c//d", "e/x/../g" and a doubled trailing '/' name the member
    // at the cleaned path; the tree never gets ".", ".." or empty names from
    // them. "./" alone stays ".", the root entry.
    m.path = QDir::cleanPath(name);

    m.mode = parseModeField(buffer);
    m.mtime = pax.mtime >= 0 ? uint(qMin<qint64>(pax.mtime, 0xfffffffeLL)) : parseMtimeField(buffer);
    m.user = pax.hasUname ? pax.uname : sharedName(Uname.in(buffer), Uname.length, m_lastUnameRaw, m_lastUname);
    m.group = pax.hasGname ? pax.gname : sharedName(Gname.in(buffer), Gname.length, m_lastGnameRaw, m_lastGname);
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

VyTarSpan VyTar::VyTarPrivate::spanOf(const VyTarMember &m)
{
    VyTarSpan s;
    s.path = vyTarTreePath(m.path);
    if (m.type == TypeHardLink)
        s.hardLinkTo = vyTarTreePath(m.link);
    s.start = m.headerPos;
    s.headerEnd = m.headerEnd;
    s.end = m.dataPos + roundUpToBlock(m.size);
    s.isDir = m.isDirectory;
    return s;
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

// The old GNU map: four pairs in the header, then extension blocks between
// the header and the data.
bool VyTarScanner::readOldGnuSparseMap(const char *header, QVector<qint64> &map, qint64 &realSize)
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
        if (map.size() > 2 * MaxSparseFragments || read(block, BlockSize) != BlockSize)
            return false;
        take(block, SparseExtensionEntries);
        extended = *SparseExtensionIsExtended.in(block) != 0;
    }
    return true;
}

// The 1.0 map opens the data: decimal lines, the count and then the pairs,
// padded to a whole block. mapBytes is how much of the member's data it took.
bool VyTarScanner::readSparseMap10(qint64 memberSize, QVector<qint64> &map, qint64 &mapBytes)
{
    QByteArray text;
    int at = 0;
    qint64 count = -1;
    char block[BlockSize];
    while (count < 0 || map.size() < 2 * count) {
        const int nl = text.indexOf('\n', at);
        if (nl < 0) {
            if (mapBytes + BlockSize > memberSize || mapBytes >= MaxSparseMapBytes)
                return false;
            if (read(block, BlockSize) != BlockSize)
                return false;
            text.append(block, int(BlockSize));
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

bool VyTarScanner::readSparseMap(const char *header, const PaxRecord &pax, VyTarMember &m)
{
    QVector<qint64> map; // offset, length, ...
    qint64 realSize = -1;
    qint64 mapBytes = 0; // bytes of the data area taken by the map (1.0)
    if (m.type == TypeOldGnuSparse) {
        if (!readOldGnuSparseMap(header, map, realSize))
            return false;
    } else if (pax.sparseMajor == 1) {
        realSize = pax.sparseRealSize;
        if (!readSparseMap10(m.size, map, mapBytes))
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
    const qint64 dataPos = m_at;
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

VyTar::VyTarPrivate::ReadStatus VyTar::VyTarPrivate::readMembers(qint64 deviceSize)
{
    // Appending is how tar updates a member: the last one of a path counts.
    // GNU tar and bsdtar skip a member beneath a file or a link, and so do we.
    VypackTreeBuilder tree(q, VypackTreeBuilder::LaterReplaces, VypackTreeBuilder::ObstacleRefusesMember);
    // A device of unknown size that is not our own decoded stream (a caller's
    // decompressing device) may seek forward only at a high price: read it through.
    VyTarScanner scanner(q->device(), deviceSize, deviceSize <= 0 && !decoded);
    ReadStatus status = ReadStatus::Fatal;
    spans.clear();
    const bool keepSpans = isReadWrite();
    for (bool more = true; more;) {
        // A fresh record each time: nothing of one member (its sparse map,
        // say) may pass to the next.
        VyTarMember m;
        more = false;
        const VyTarScanner::Next found = scanner.next(m);
        if (keepSpans && (found == VyTarScanner::Next::Member || found == VyTarScanner::Next::LastMember))
            spans.append(spanOf(m));
        switch (found) {
        case VyTarScanner::Next::Member:
            more = insertMember(tree, m);
            break;
        case VyTarScanner::Next::LastMember:
            if (insertMember(tree, m))
                status = ReadStatus::Damaged;
            break;
        case VyTarScanner::Next::End:
            status = ReadStatus::Ok;
            break;
        case VyTarScanner::Next::CutShort:
            status = ReadStatus::Damaged;
            break;
        case VyTarScanner::Next::Fatal:
            q->setError(scanner.error(), scanner.errorString());
            break;
        }
    }
    tarEnd = scanner.tarEnd();
    return status;
}

bool VyTar::readArchive(QIODevice::OpenMode mode)
{
    if (!(mode & QIODevice::ReadOnly))
        return true;

    // Read only, a compressed archive's tree is built from its decoded stream.
    if (d->decoded)
        return d->readDecoded(fileName());
    if (d->tmpFile && !d->fillTempFile(fileName()))
        return false;

    d->dirList.clear();
    d->appended = false;
    QIODevice *dev = device();
    if (!dev) {
        setError(VypackError::InvalidArgument, tr("Could not get underlying device"));
        qCWarning(VypackLog) << "Could not get underlying device";
        return false;
    }
    // The tree would list members whose data has already gone by.
    if (dev->isSequential()) {
        setError(VypackError::UnsupportedMethod,
            tr("A tar archive cannot be opened on a sequential device such as a pipe; VypackReader reads one front "
               "to back"));
        return false;
    }

    // A damaged archive keeps the members read before the damage; their
    // reads come out short where the data is missing.
    return d->readMembers(dev->isSequential() ? 0 : dev->size()) != VyTarPrivate::ReadStatus::Fatal;
}
