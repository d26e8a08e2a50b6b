// Functions also built for AVX2, the build chosen at start-up. The 32-bit linker cannot bind a
// file-local function chosen that way (an ifunc), so the 32-bit build makes its one SSE2 form;
// nor can a ThreadSanitizer build, whose instrumented chooser runs before its runtime starts.
#pragma once

#if defined(__x86_64__) && !defined(__SANITIZE_THREAD__)
#define KESTREL_ALSO_AVX2 __attribute__((target_clones("avx2", "default")))
#else
#define KESTREL_ALSO_AVX2
#endif

// The same, with every call inside inlined into each form. Clang refuses flatten on a multiversioned
// function, so its builds (the fuzzers') only multiversion.
#if defined(__clang__)
#define KESTREL_ALSO_AVX2_FLATTENED KESTREL_ALSO_AVX2
#else
#define KESTREL_ALSO_AVX2_FLATTENED KESTREL_ALSO_AVX2 __attribute__((flatten))
#endif
