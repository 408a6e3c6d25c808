// The x86 vector intrinsics the kernels choose among at run time, and the one
// switch that says they are built: elsewhere only the portable forms are.
#pragma once

#if defined(__x86_64__)
#include <immintrin.h>
#define TARNWELL_X86_VECTORS 1
#define TARNWELL_AVX512 gnu::target("avx512f,avx512bw,avx512dq,avx512vl")
#define TARNWELL_AVX2 gnu::target("avx2,fma")
#endif
