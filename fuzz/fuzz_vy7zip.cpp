// Opens arbitrary bytes as a 7z archive and reads everything it lists.
// The header sits behind two CRCs that mutations almost never keep right,
// so each input is also tried with both CRCs made to match: that is what
// reaches the header parser and the decoders.

#include "fuzzarchive.h"
#include "vy7zip.h"

#include "core/vybytes_p.h"
#include "core/vycrc32_p.h"

#include <cstring>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    VyFuzz::openAndRead<Vy7Zip>(data, size);
    if (size < 32 || memcmp(data, "7z\xBC\xAF\x27\x1C", 6) != 0)
        return 0;

    QByteArray fixed(reinterpret_cast<const char *>(data), int(size));
    VyByteReader start(fixed.constData(), 32);
    start.seek(12);
    const quint64 offset = start.u64le();
    const quint64 length = start.u64le();
    if (offset <= quint64(size) - 32 && length <= quint64(size) - 32 - offset) {
        const quint32 crc = vyCrc32(0, fixed.constData() + 32 + offset, qsizetype(length));
        VyByteWriter::put32le(fixed.data() + 28, crc);
    }
    VyByteWriter::put32le(fixed.data() + 8, vyCrc32(0, fixed.constData() + 12, 20));
    return VyFuzz::openAndRead<Vy7Zip>(reinterpret_cast<const uint8_t *>(fixed.constData()), size_t(fixed.size()));
}
