// Opens arbitrary bytes as an ar archive and reads everything it lists.

#include "fuzzarchive.h"
#include "vyar.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    return VyFuzz::openAndRead<VyAr>(data, size);
}
