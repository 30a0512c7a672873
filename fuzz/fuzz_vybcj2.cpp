// Joins arbitrary streams with the BCJ2 decoder. Layout of an input: the
// wanted output size (3 bytes), the lengths of the call, jump and range
// streams (2 bytes each, little-endian, cut to what is there), those
// streams, and the main stream as the rest.

#include "sevenzip/vybcj2_p.h"

#include <QByteArray>

#include <cstddef>
#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size < 9 || size > (1u << 24))
        return 0;
    const qint64 outSize = qint64(data[0]) | (qint64(data[1]) << 8) | (qint64(data[2]) << 16);
    const char *p = reinterpret_cast<const char *>(data) + 9;
    size_t left = size - 9;
    QByteArray parts[3];
    for (int i = 0; i < 3; ++i) {
        size_t len = size_t(data[3 + 2 * i]) | (size_t(data[4 + 2 * i]) << 8);
        if (len > left)
            len = left;
        parts[i] = QByteArray(p, int(len));
        p += len;
        left -= len;
    }
    const QByteArray mainStream(p, int(left));
    QByteArray out;
    const bool ok = vyBcj2Decode(mainStream, parts[0], parts[1], parts[2], outSize, &out);
    if (ok ? out.size() != outSize : !out.isEmpty())
        __builtin_trap();
    return 0;
}
