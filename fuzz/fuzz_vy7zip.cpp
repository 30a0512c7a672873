// Opens arbitrary bytes as a 7z archive and reads everything it lists.

#include "fuzzarchive.h"
#include "vy7zip.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    return VyFuzz::openAndRead<Vy7Zip>(data, size);
}
