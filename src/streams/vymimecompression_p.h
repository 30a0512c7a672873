#ifndef VYMIMECOMPRESSION_P_H
#define VYMIMECOMPRESSION_P_H

// The one table between MIME types and compression types. The compression
// device maps any MIME name to a codec; tar maps a detected type to the
// name it stores and decides from that name which codec to use.

#include "vycompressiondevice.h"

#include <QString>

class QMimeType;

struct VyCompressionMime
{
    const char *mime; ///< the name tar stores for this compression
    const char *alias; ///< another name for the same codec, or null
    const char *compressedTar; ///< the MIME type of a tar archive compressed this way
    VyCompressionDevice::CompressionType type;
    /// compressionTypeForMimeType also takes types that inherit @c mime.
    /// Not for zstd: the device never followed the database there, and
    /// callers may rely on "application/x-zstd-compressed-tar" giving None.
    bool matchInherited;
};

/// What VyCompressionDevice::compressionTypeForMimeType returns: exact
/// names first, then the database's inheritance; None for anything else.
VyCompressionDevice::CompressionType vyCompressionTypeForMime(const QString &mimeType);

/// The name tar stores for a type the database detected (one that inherits
/// a row's @c compressedTar or @c mime); empty when it is not compressed.
QString vyTarMimeForDetected(const QMimeType &detected);

#endif
