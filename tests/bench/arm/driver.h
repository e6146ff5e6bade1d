// One decoder under the benchmark driver: each driver binary links one.
#pragma once

#include <stddef.h>
#include <stdint.h>

// Name printed in the result line.
extern const char bench_decoder_name[];
// Decodes the .xz stream in[0, in_size) into out; the unpacked size, or 0
// when the decoder fails.  Only this call is counted.
size_t bench_decode(const uint8_t* in, size_t in_size, uint8_t* out, size_t out_size);

// Free RAM above the output region, for a decoder that allocates.
constexpr uintptr_t kBenchHeapStart = 0x48000000;
constexpr uintptr_t kBenchHeapEnd = 0x7f000000;
