// Opens arbitrary bytes as a zip archive and reads everything it lists.

#include "fuzzarchive.h"
#include "vyzip.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    return VyFuzz::openAndRead<VyZip>(data, size);
}
