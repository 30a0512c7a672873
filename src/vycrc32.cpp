/*
 * Continues a CRC-32 from an earlier result, 0 for a fresh one; a size of zero or less returns crc
 * unchanged.
 */
#include "vycrc32_p.h"

#include <zlib.h>

#include <limits>

quint32 vyCrc32(quint32 crc, const void *data, qsizetype size)
{
    const auto *p = static_cast<const Bytef *>(data);
    uLong c = crc;
    // zlib takes 32-bit lengths.
    while (size > 0) {
        const uInt n = uInt(qMin<qsizetype>(size, std::numeric_limits<uInt>::max()));
        c = crc32(c, p, n);
        p += n;
        size -= n;
    }
    return quint32(c);
}
