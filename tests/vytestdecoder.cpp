// Linked into every test executable: VYPACK_TEST_INFLATE=zlib (or isal)
// picks the deflate decoder for the whole run, so that the suite can be run
// against each decoder the library may be built with.

#include "streams/vygzipfilter.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

const bool decoderChosen = [] {
    const char *choice = getenv("VYPACK_TEST_INFLATE");
    if (!choice || !*choice)
        return false;
    if (strcmp(choice, "zlib") == 0) {
        VyGzipFilter::setDefaultDecoder(VyGzipFilter::ZlibDecoder);
    } else if (strcmp(choice, "isal") == 0) {
        if (!VyGzipFilter::isalAvailable()) {
            fprintf(stderr, "VYPACK_TEST_INFLATE=isal, but the library is built without ISA-L\n");
            exit(2);
        }
        VyGzipFilter::setDefaultDecoder(VyGzipFilter::IsalDecoder);
    } else {
        fprintf(stderr, "VYPACK_TEST_INFLATE must be zlib or isal, not %s\n", choice);
        exit(2);
    }
    return true;
}();

} // namespace
