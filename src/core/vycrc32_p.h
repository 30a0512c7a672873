#ifndef VYCRC32_P_H
#define VYCRC32_P_H

// CRC-32 (the zip, gzip and 7z one) in one place, so that every format
// computes it with the fastest routine the build has.

#include <QtGlobal>

/// Continues @p crc (0 to start) over @p size bytes at @p data.
quint32 vyCrc32(quint32 crc, const void *data, qsizetype size);

#endif
