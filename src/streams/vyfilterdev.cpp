/*
 * Forwards construction and the MIME type lookup to VyCompressionDevice, adding no state of its
 * own.
 */
#include "vyfilterdev.h"

VyFilterDev::VyFilterDev(const QString &fileName)
    : VyCompressionDevice(fileName)
{
}

VyCompressionDevice::CompressionType VyFilterDev::compressionTypeForMimeType(const QString &mimeType)
{
    return VyCompressionDevice::compressionTypeForMimeType(mimeType);
}
