#ifndef VYMIMECOMPRESSION_P_H
#define VYMIMECOMPRESSION_P_H

// The one table between MIME types and compression types. The compression
// device maps any MIME name to a codec; tar maps a detected type to the
// name it stores and decides from that name which codec to use.

#include "vycompressiondevice.h"

#include <QString>

class QIODevice;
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

/// Up to @p size bytes from the current position of @p dev without taking
/// them: a pipe is read into the device's own buffer, where the next reader
/// finds them. Fewer only when the data ends first.
QByteArray vyPeek(QIODevice *dev, int size);

/// How many leading bytes vyCompressionTypeForHead() looks at.
constexpr int CompressionHeadSize = 13;

/// The codec whose stream starts with @p head (CompressionHeadSize bytes,
/// fewer when the data is shorter): the magic numbers, and for lzma files,
/// which have none, a header whose values lzma and xz would write.
VyCompressionDevice::CompressionType vyCompressionTypeForHead(const QByteArray &head);

/// The name tar stores for a type the database detected (one that inherits
/// a row's @c compressedTar or @c mime); empty when it is not compressed.
QString vyTarMimeForDetected(const QMimeType &detected);

#endif
