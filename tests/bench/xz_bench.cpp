// Decodes one .xz file repeatedly with this decoder and with liblzma and
// prints the throughput of each (uncompressed bytes per second).
//   xz_bench FILE.xz [ROUNDS]
// With "once ours" or "once liblzma" in place of ROUNDS it decodes once with
// that decoder and prints nothing: a run for an instruction counter, which
// counts the calls of decode_ours or decode_liblzma.
#include <lzma.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>

#include <vector>

#include "xz/xz.h"
#include "xz_test_env.h"

namespace {

constexpr size_t kOutputSlack = 4096;
constexpr uint64_t kLiblzmaMemlimit = UINT64_MAX;

double now_seconds() {
  timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return double(ts.tv_sec) + double(ts.tv_nsec) * 1e-9;
}

bool read_file(const char* path, std::vector<uint8_t>* data) {
  FILE* f = fopen(path, "rb");
  if (f == nullptr) return false;
  uint8_t chunk[1 << 16];
  size_t n;
  while ((n = fread(chunk, 1, sizeof(chunk), f)) > 0) data->insert(data->end(), chunk, chunk + n);
  fclose(f);
  return true;
}

__attribute__((noinline)) size_t decode_ours(const std::vector<uint8_t>& in, std::vector<uint8_t>* out) {
  xz_crc32_init();
  xz_dec* s = xz_dec_init(XZ_SINGLE, 0);
  if (s == nullptr) return 0;
  xz_buf b = {in.data(), 0, in.size(), out->data(), 0, out->size()};
  xz_ret ret = xz_dec_run(s, &b);
  xz_dec_end(s);
  return ret == XZ_STREAM_END ? b.out_pos : 0;
}

__attribute__((noinline)) size_t decode_liblzma(const std::vector<uint8_t>& in, std::vector<uint8_t>* out) {
  uint64_t memlimit = kLiblzmaMemlimit;
  size_t in_pos = 0, out_pos = 0;
  lzma_ret ret = lzma_stream_buffer_decode(&memlimit, 0, nullptr, in.data(), &in_pos, in.size(), out->data(), &out_pos,
                                           out->size());
  return ret == LZMA_OK ? out_pos : 0;
}

template <typename Decode>
double best_rate(Decode decode, const std::vector<uint8_t>& in, std::vector<uint8_t>* out, int rounds, size_t expect) {
  double best = 1e30;
  for (int i = 0; i < rounds; ++i) {
    double t0 = now_seconds();
    size_t n = decode(in, out);
    double t = now_seconds() - t0;
    if (n != expect) {
      fprintf(stderr, "decode failed (%zu bytes)\n", n);
      exit(1);
    }
    if (t < best) best = t;
  }
  return double(expect) / best / 1e6;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    fprintf(stderr, "usage: %s FILE.xz [ROUNDS]\n", argv[0]);
    return 2;
  }
  std::vector<uint8_t> in;
  if (!read_file(argv[1], &in)) {
    fprintf(stderr, "cannot read %s\n", argv[1]);
    return 2;
  }
  if (argc > 3 && strcmp(argv[2], "once") == 0) {
    std::vector<uint8_t> out(in.size() * 16 + kOutputSlack);
    const bool ours = strcmp(argv[3], "ours") == 0;
    return (ours ? decode_ours(in, &out) : decode_liblzma(in, &out)) != 0 ? 0 : 1;
  }
  const int rounds = argc > 2 ? atoi(argv[2]) : 7;

  std::vector<uint8_t> reference(in.size() * 16 + kOutputSlack);
  const size_t size = decode_liblzma(in, &reference);
  if (size == 0) {
    fprintf(stderr, "liblzma cannot decode %s\n", argv[1]);
    return 1;
  }
  reference.resize(size);

  // Output buffers sized exactly: the content must fit without slack.
  std::vector<uint8_t> ours(size), theirs(size);
  xz_test_heap_reset_peak();
  if (decode_ours(in, &ours) != size || memcmp(ours.data(), reference.data(), size) != 0) {
    fprintf(stderr, "our decoder disagrees with liblzma\n");
    return 1;
  }
  const size_t heap_peak = xz_test_heap_peak_bytes();

  // Interleave the two so both see the same machine state.
  double rate_ours = 0, rate_liblzma = 0;
  for (int pass = 0; pass < 2; ++pass) {
    double a = best_rate(decode_ours, in, &ours, rounds, size);
    double b = best_rate(decode_liblzma, in, &theirs, rounds, size);
    if (a > rate_ours) rate_ours = a;
    if (b > rate_liblzma) rate_liblzma = b;
  }

  printf("payload %zu bytes compressed, %zu bytes uncompressed, best of %d rounds x 2\n", in.size(), size, rounds);
  printf("xz-heap-peak bytes=%zu\n", heap_peak);
  printf("xz-decode ours=%.1f MB/s liblzma=%.1f MB/s ratio=%.3f\n", rate_ours, rate_liblzma, rate_ours / rate_liblzma);
  return 0;
}
