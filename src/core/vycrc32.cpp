#include "vycrc32_p.h"

#include <limits>

#if VYPACK_HAVE_ISAL
#include "vyisal_p.h"

#include <isa-l/crc.h>

quint32 vyCrc32(quint32 crc, const void *data, qsizetype size)
{
    // The reflected gzip polynomial, seeded and chained exactly like zlib's
    // crc32(); several times faster on CPUs with carry-less multiply.
    if (size <= 0)
        return crc;
    const quint32 result = crc32_gzip_refl(crc, static_cast<const unsigned char *>(data), uint64_t(size));
    vyIsalCleanUpperState();
    return result;
}
#else
#include <zlib.h>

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
#endif
