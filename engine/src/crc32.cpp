#include "crc32.h"

#include <zlib.h>

#include <algorithm>
#include <limits>

#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))
#include <immintrin.h>
#define TARN_CRC32_FOLDING 1
#endif

namespace tarn::engine::detail {

namespace {

std::uint32_t zlib_crc32(std::uint32_t crc, const std::byte* data, std::size_t size) {
  return static_cast<std::uint32_t>(
      ::crc32_z(crc, reinterpret_cast<const Bytef*>(data), static_cast<z_size_t>(size)));
}

#ifdef TARN_CRC32_FOLDING

// One 16-byte fold: the 128 bits of `x`, multiplied forward by the two constants of `k`,
// added to the next 16 bytes.
__attribute__((target("pclmul,sse2"))) inline __m128i fold16(__m128i x, __m128i k, __m128i next) {
  const __m128i high = _mm_clmulepi64_si128(x, k, 0x11);
  const __m128i low = _mm_clmulepi64_si128(x, k, 0x00);
  return _mm_xor_si128(_mm_xor_si128(high, low), next);
}

__attribute__((target("pclmul,sse2"))) inline __m128i load(const std::byte* p) {
  return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
}

// The CRC register (not inverted) after `size` bytes, folded with carry-less multiplication
// four 16-byte lanes at a time, then reduced to 32 bits by Barrett reduction, after Gopal et
// al., "Fast CRC Computation for Generic Polynomials Using PCLMULQDQ Instruction" (Intel,
// 2009). The constants are x^n mod P for the bit-reflected polynomial: x^(4·128±32) for the
// four-lane fold, x^(128±32) for one lane, x^64 for the last 64 bits, then P and its
// quotient for the reduction. `size` is at least 64 and a multiple of 16.
__attribute__((target("pclmul,sse2"))) std::uint32_t fold(std::uint32_t state, const std::byte* p,
                                                          std::size_t size) {
  const __m128i k1k2 = _mm_set_epi64x(0x1c6e41596, 0x154442bd4);
  const __m128i k3k4 = _mm_set_epi64x(0x0ccaa009e, 0x1751997d0);
  const __m128i k5 = _mm_set_epi64x(0, 0x163cd6124);
  const __m128i poly = _mm_set_epi64x(0x1f7011641, 0x1db710641);
  const __m128i mask32 = _mm_set_epi32(0, 0, 0, -1);

  __m128i x1 = _mm_xor_si128(load(p), _mm_cvtsi32_si128(static_cast<int>(state)));
  __m128i x2 = load(p + 16);
  __m128i x3 = load(p + 32);
  __m128i x4 = load(p + 48);
  p += 64;
  size -= 64;
  for (; size >= 64; p += 64, size -= 64) {
    x1 = fold16(x1, k1k2, load(p));
    x2 = fold16(x2, k1k2, load(p + 16));
    x3 = fold16(x3, k1k2, load(p + 32));
    x4 = fold16(x4, k1k2, load(p + 48));
  }
  x1 = fold16(x1, k3k4, x2);
  x1 = fold16(x1, k3k4, x3);
  x1 = fold16(x1, k3k4, x4);
  for (; size >= 16; p += 16, size -= 16) x1 = fold16(x1, k3k4, load(p));

  // 128 bits to 64, with 32 zero bits appended.
  x1 = _mm_xor_si128(_mm_srli_si128(x1, 8), _mm_clmulepi64_si128(k3k4, x1, 0x01));
  // 64 bits to 32 more.
  x2 = _mm_srli_si128(x1, 4);
  x1 = _mm_xor_si128(_mm_clmulepi64_si128(_mm_and_si128(x1, mask32), k5, 0x00), x2);
  // Barrett reduction to the 32-bit remainder.
  x2 = x1;
  x1 = _mm_and_si128(_mm_clmulepi64_si128(_mm_and_si128(x1, mask32), poly, 0x10), mask32);
  x1 = _mm_xor_si128(_mm_clmulepi64_si128(x1, poly, 0x00), x2);
  return static_cast<std::uint32_t>(_mm_cvtsi128_si32(_mm_srli_si128(x1, 4)));
}

bool can_fold() {
  static const bool supported = __builtin_cpu_supports("pclmul") != 0;
  return supported;
}

#endif

}  // namespace

std::uint32_t crc32(std::uint32_t crc, const std::byte* data, std::size_t size) {
#ifdef TARN_CRC32_FOLDING
  // Below a few blocks the table is as fast.
  if (size >= 256 && can_fold()) {
    const std::size_t folded = size & ~std::size_t{15};
    crc = ~fold(~crc, data, folded);
    data += folded;
    size -= folded;
  }
#endif
  return zlib_crc32(crc, data, size);
}

}  // namespace tarn::engine::detail
