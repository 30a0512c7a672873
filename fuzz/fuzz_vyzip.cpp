// Opens arbitrary bytes as a zip archive and reads everything it lists;
// members encrypted with the password "fuzz" (the seeds') are decrypted.

#include "fuzzarchive.h"
#include "vyzip.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    return VyFuzz::openAndRead<VyZip>(data, size, QStringLiteral("fuzz"));
}
