#ifndef VYISAL_P_H
#define VYISAL_P_H

// ISA-L's CRC and inflate routines use AVX-512 and return with the upper
// vector state dirty; the SSE code that runs next (zlib's deflate above all)
// then pays for it on every instruction, which cost 5 to 8 % of single-
// threaded gzip compression. Clearing the state after each call is one
// instruction.

#if defined(__x86_64__) || defined(__i386__)
__attribute__((target("avx"))) inline void vyIsalCleanUpperState()
{
    __builtin_ia32_vzeroupper();
}
#else
inline void vyIsalCleanUpperState() { }
#endif

#endif
