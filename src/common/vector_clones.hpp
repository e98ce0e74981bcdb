// Loops over numbers compiled twice: for the baseline x86-64 target that a
// wheel is built for, and for AVX2, picked once when the module loads by what
// the processor has (an ifunc).  The bits are the same either way: every
// operation in such a loop is IEEE's, correctly rounded, and AVX2 alone
// brings no fused multiply-add; only more lanes go at a time.  What the loop
// calls inline is compiled for the clone's target with it.
#pragma once

#if defined(__x86_64__) && defined(__GNUC__)
#define HLV_VECTOR_CLONES __attribute__((target_clones("avx2", "default")))
#else
#define HLV_VECTOR_CLONES
#endif
