#include "vymimecompression_p.h"

#include <QIODevice>
#include <QMimeDatabase>
#include <QMimeType>

#include <cstring>

namespace {

// The order is the order of the inheritance checks: first match wins.
const VyCompressionMime Table[] = {
    { "application/x-gzip", "application/gzip", "application/x-compressed-tar", VyCompressionDevice::GZip, true },
    { "application/x-bzip", "application/x-bzip2", "application/x-bzip-compressed-tar", VyCompressionDevice::BZip2,
        true },
    { "application/x-lzma", nullptr, "application/x-lzma-compressed-tar", VyCompressionDevice::Xz, true },
    { "application/x-xz", nullptr, "application/x-xz-compressed-tar", VyCompressionDevice::Xz, true },
    { "application/zstd", nullptr, "application/x-zstd-compressed-tar", VyCompressionDevice::Zstd, false },
};

} // namespace

VyCompressionDevice::CompressionType vyCompressionTypeForMime(const QString &mimeType)
{
    for (const VyCompressionMime &row : Table) {
        if (mimeType == QLatin1String(row.mime) || (row.alias && mimeType == QLatin1String(row.alias)))
            return row.type;
    }
    // A name the database does not know is not a compression either.
    const QMimeType mime = QMimeDatabase().mimeTypeForName(mimeType);
    if (!mime.isValid())
        return VyCompressionDevice::None;
    for (const VyCompressionMime &row : Table) {
        if (row.matchInherited && mime.inherits(QLatin1String(row.mime)))
            return row.type;
    }
    return VyCompressionDevice::None;
}

QString vyTarMimeForDetected(const QMimeType &detected)
{
    for (const VyCompressionMime &row : Table) {
        if (detected.inherits(QLatin1String(row.compressedTar)) || detected.inherits(QLatin1String(row.mime)))
            return QLatin1String(row.mime);
    }
    return QString();
}

QByteArray vyPeek(QIODevice *dev, int size)
{
    QByteArray head = dev->peek(size);
    // A pipe or socket may hand out the first bytes in pieces. A file on a
    // pipe blocks inside peek and has nothing to wait for; a socket or a
    // process is waited for, a while.
    for (int tries = 0; head.size() < size && dev->isSequential() && tries < 1000; ++tries) {
        const QByteArray more = dev->peek(size);
        if (more.size() > head.size())
            head = more;
        else if (!dev->waitForReadyRead(10000))
            break;
    }
    return head;
}

// An lzma (alone) header: the properties byte (lc, lp, pb within their
// bounds), a dictionary size that lzma and xz write (2^n or 2^n + 2^(n-1),
// at least 4 KiB), and an uncompressed size that is unknown or plausible.
static bool looksLikeLzma(const unsigned char *p)
{
    if (p[0] >= 9 * 5 * 5)
        return false;
    const quint32 dict = quint32(p[1]) | quint32(p[2]) << 8 | quint32(p[3]) << 16 | quint32(p[4]) << 24;
    if (dict < 4096)
        return false;
    quint32 bits = dict;
    while (!(bits & 1))
        bits >>= 1;
    if (bits != 1 && bits != 3 && dict != 0xFFFFFFFFu)
        return false;
    quint64 size = 0;
    for (int i = 0; i < 8; ++i)
        size |= quint64(p[5 + i]) << (8 * i);
    return size == ~quint64(0) || size < (quint64(1) << 48);
}

VyCompressionDevice::CompressionType vyCompressionTypeForHead(const QByteArray &head)
{
    const auto *p = reinterpret_cast<const unsigned char *>(head.constData());
    const int n = head.size();
    if (n >= 2 && p[0] == 0x1f && p[1] == 0x8b)
        return VyCompressionDevice::GZip;
    if (n >= 4 && p[0] == 'B' && p[1] == 'Z' && p[2] == 'h' && p[3] >= '1' && p[3] <= '9')
        return VyCompressionDevice::BZip2;
    if (n >= 6
        && memcmp(p,
               "\xfd"
               "7zXZ\0",
               6)
            == 0)
        return VyCompressionDevice::Xz;
    if (n >= 4 && p[0] == 0x28 && p[1] == 0xb5 && p[2] == 0x2f && p[3] == 0xfd)
        return VyCompressionDevice::Zstd;
    if (n >= CompressionHeadSize && looksLikeLzma(p))
        return VyCompressionDevice::Xz;
    return VyCompressionDevice::None;
}
