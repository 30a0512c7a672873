// Opens arbitrary bytes as a plain tar stream and reads everything it lists.

#include "fuzzarchive.h"
#include "vytar.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    return VyFuzz::openAndRead<VyTar>(data, size);
}
