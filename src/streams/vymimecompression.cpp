#include "vymimecompression_p.h"

#include <QMimeDatabase>
#include <QMimeType>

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
