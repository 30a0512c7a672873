#include "vypackprobe_p.h"

#include "ar/vyar_layout_p.h"
#include "core/vybytes_p.h"
#include "rcc/vyrcc_layout_p.h"
#include "sevenzip/vy7zip_layout_p.h"
#include "streams/vymimecompression_p.h"
#include "tar/vytar_layout_p.h"
#include "zip/vyzip_layout_p.h"

#include <QBuffer>

#include <cstring>

namespace {

// A zip's end record lies within its last 64 KiB (the comment's limit) and
// 22 bytes; a 7-Zip self-extractor's stub is a few hundred KiB.
constexpr qint64 ZipTailSize = 0xFFFF + VyZipLayout::EndOfCentralDirSize;
constexpr qint64 SfxSearchSize = 4 * 1024 * 1024;

bool startsWith(const QByteArray &head, const char *bytes, int size)
{
    return head.size() >= size && memcmp(head.constData(), bytes, size_t(size)) == 0;
}

bool startsWithSignature(const QByteArray &head, quint32 signature)
{
    return head.size() >= VyZipLayout::SignatureSize
        && VyByteReader(head.constData(), VyZipLayout::SignatureSize).u32le() == signature;
}

// A tar header (any variant, v7 included: the checksum tells) or the
// zero block that ends an empty archive.
bool isTarBlock(const QByteArray &head)
{
    if (head.size() < VyTarLayout::BlockSize)
        return false;
    const char *block = head.constData();
    if (VyTarLayout::checksumMatches(block))
        return true;
    return std::all_of(block, block + VyTarLayout::BlockSize, [](char c) { return c == 0; });
}

enum class Decoded { Tar, Other, Unknown };

// What the compressed stream at the start of @p head holds: its first
// block, when the head carries enough of the stream to decode one.
Decoded decodedStart(const QByteArray &head, VyCompressionDevice::CompressionType type)
{
    QBuffer raw;
    raw.setData(head);
    VyCompressionDevice dev(&raw, false, type);
    if (!dev.open(QIODevice::ReadOnly))
        return Decoded::Unknown;
    QByteArray block(int(VyTarLayout::BlockSize), Qt::Uninitialized);
    qint64 got = 0;
    while (got < block.size()) {
        const qint64 n = dev.read(block.data() + got, block.size() - got);
        if (n <= 0)
            break;
        got += n;
    }
    if (got == block.size())
        return isTarBlock(block) ? Decoded::Tar : Decoded::Other;
    // The whole stream, shorter than a block: an empty one is an empty
    // archive. A stream cut off by the head's end (bzip2 decodes nothing
    // before its first block is whole) leaves the reader to tell.
    if (dev.vypackError() == VypackError::NoError)
        return got == 0 ? Decoded::Tar : Decoded::Other;
    return Decoded::Unknown;
}

struct NamedFormat
{
    const char *suffix;
    VypackFormat format;
    VyCompressionDevice::CompressionType compression;
    bool lzma;
};

// Longest first where one suffix ends another.
const NamedFormat Names[] = {
    { ".tar.gz", VypackFormat::Tar, VyCompressionDevice::GZip, false },
    { ".tgz", VypackFormat::Tar, VyCompressionDevice::GZip, false },
    { ".tar.bz2", VypackFormat::Tar, VyCompressionDevice::BZip2, false },
    { ".tbz2", VypackFormat::Tar, VyCompressionDevice::BZip2, false },
    { ".tbz", VypackFormat::Tar, VyCompressionDevice::BZip2, false },
    { ".tar.xz", VypackFormat::Tar, VyCompressionDevice::Xz, false },
    { ".txz", VypackFormat::Tar, VyCompressionDevice::Xz, false },
    { ".tar.lzma", VypackFormat::Tar, VyCompressionDevice::Xz, true },
    { ".tar.zst", VypackFormat::Tar, VyCompressionDevice::Zstd, false },
    { ".tzst", VypackFormat::Tar, VyCompressionDevice::Zstd, false },
    { ".tar", VypackFormat::Tar, VyCompressionDevice::None, false },
    { ".zip", VypackFormat::Zip, VyCompressionDevice::None, false },
    { ".7z", VypackFormat::SevenZip, VyCompressionDevice::None, false },
    { ".a", VypackFormat::Ar, VyCompressionDevice::None, false },
    { ".rcc", VypackFormat::Rcc, VyCompressionDevice::None, false },
};

} // namespace

VypackProbe vypackProbeHead(const QByteArray &head)
{
    VypackProbe probe;
    const VyCompressionDevice::CompressionType compression = vyCompressionTypeForHead(head.left(CompressionHeadSize));
    if (compression != VyCompressionDevice::None) {
        const Decoded decoded = decodedStart(head, compression);
        probe.format = decoded == Decoded::Other ? VypackFormat::Unknown : VypackFormat::Tar;
        probe.compression = compression;
        probe.compressedOther = decoded == Decoded::Other;
        return probe;
    }
    if (startsWith(head, Vy7z::Signature, Vy7z::SignatureSize))
        probe.format = VypackFormat::SevenZip;
    else if (startsWith(head, VyArLayout::Signature, VyArLayout::SignatureLength))
        probe.format = VypackFormat::Ar;
    else if (startsWith(head, VyRccLayout::Magic, int(sizeof VyRccLayout::Magic)))
        probe.format = VypackFormat::Rcc;
    else if (startsWithSignature(head, VyZipLayout::LocalHeaderSignature)
        || startsWithSignature(head, VyZipLayout::EndOfCentralDirSignature)
        || startsWithSignature(head, VyZipLayout::DataDescriptorSignature))
        probe.format = VypackFormat::Zip; // the last: a split archive's marker before the first member
    else if (isTarBlock(head))
        probe.format = VypackFormat::Tar;
    return probe;
}

static bool hasZipEndRecord(const QByteArray &tail)
{
    using namespace VyZipLayout;
    for (int i = tail.size() - EndOfCentralDirSize; i >= 0; --i) {
        VyByteReader r(tail.constData() + i, EndOfCentralDirSize);
        if (r.u32le() != EndOfCentralDirSignature)
            continue;
        // The comment must end where the file does, give or take junk the
        // reader tolerates too: a stray signature inside data does not.
        VyByteReader comment(tail.constData() + i + EndOfCentralDirSize - 2, 2);
        if (i + EndOfCentralDirSize + comment.u16le() <= tail.size())
            return true;
    }
    return false;
}

static bool hasSevenZipSignature(const QByteArray &chunk)
{
    const QByteArray signature(Vy7z::Signature, Vy7z::SignatureSize);
    for (int at = chunk.indexOf(signature); at >= 0; at = chunk.indexOf(signature, at + 1)) {
        // The major version 0 follows, as in every 7z file so far.
        if (at + Vy7z::SignatureSize < chunk.size() && chunk.at(at + Vy7z::SignatureSize) == 0)
            return true;
    }
    return false;
}

VypackFormat vypackProbeBody(QIODevice *dev)
{
    if (dev->isSequential())
        return VypackFormat::Unknown;
    const qint64 start = dev->pos();
    const qint64 size = dev->size();
    VypackFormat found = VypackFormat::Unknown;
    const qint64 tailAt = qMax(start, size - ZipTailSize);
    if (dev->seek(tailAt) && hasZipEndRecord(dev->read(size - tailAt))) {
        found = VypackFormat::Zip;
    } else if (dev->seek(start)) {
        // In overlapping pieces, so that a signature across two is seen.
        const int piece = 64 * 1024;
        const qint64 end = qMin(size, start + SfxSearchSize);
        for (qint64 at = start; found == VypackFormat::Unknown && at < end; at += piece) {
            if (!dev->seek(at))
                break;
            const QByteArray chunk = dev->read(piece + Vy7z::SignatureSize);
            if (hasSevenZipSignature(chunk))
                found = VypackFormat::SevenZip;
            if (chunk.size() <= Vy7z::SignatureSize)
                break;
        }
    }
    dev->seek(start);
    return found;
}

VypackProbe vypackProbeName(const QString &fileName)
{
    VypackProbe probe;
    for (const NamedFormat &n : Names) {
        if (fileName.endsWith(QLatin1String(n.suffix), Qt::CaseInsensitive)) {
            probe.format = n.format;
            probe.compression = n.compression;
            probe.lzmaContainer = n.lzma;
            break;
        }
    }
    return probe;
}

QString vypackTarMime(const VypackProbe &probe)
{
    switch (probe.compression) {
    case VyCompressionDevice::GZip:
        return QStringLiteral("application/x-gzip");
    case VyCompressionDevice::BZip2:
        return QStringLiteral("application/x-bzip");
    case VyCompressionDevice::Xz:
        return probe.lzmaContainer ? QStringLiteral("application/x-lzma") : QStringLiteral("application/x-xz");
    case VyCompressionDevice::Zstd:
        return QStringLiteral("application/zstd");
    case VyCompressionDevice::None:
        break;
    }
    return QStringLiteral("application/x-tar");
}
