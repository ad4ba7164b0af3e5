#pragma once
// Included before Highway by every file with vector kernels, so that all of them are compiled
// for the same targets: the AVX-512 byte permutes are wanted; SSSE3 adds nothing over SSE4
// here, and the SVE targets are not tested, so ARM uses NEON.
#ifndef HWY_WANT_AVX3_DL
#define HWY_WANT_AVX3_DL
#endif
#ifndef HWY_DISABLED_TARGETS
#define HWY_DISABLED_TARGETS (HWY_SSSE3 | HWY_SVE | HWY_SVE2 | HWY_SVE_256 | HWY_SVE2_128)
#endif
