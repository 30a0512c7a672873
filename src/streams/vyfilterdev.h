#ifndef VYFILTERDEV_H
#define VYFILTERDEV_H

#include "vycompressiondevice.h"

/// Kept for existing callers; new code uses VyCompressionDevice directly.
class VYPACK_EXPORT VyFilterDev : public VyCompressionDevice
{
    Q_OBJECT
public:
    /// The compression type follows the file name's suffix.
    explicit VyFilterDev(const QString &fileName);

    /// What VyCompressionDevice::compressionTypeForMimeType() returns.
    static CompressionType compressionTypeForMimeType(const QString &mimeType);
};

#endif
