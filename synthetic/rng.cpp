// xoshiro256** by Blackman and Vigna, seeded with splitmix64 (both public-domain algorithms,
// written here from their published descriptions).
#include "synthetic/rng.h"

#include <cmath>

#include "synthetic/portable_math.h"

namespace synthetic {
namespace {

// Produces repeatable 64-bit streams: splitmix steps a counter and scrambles it, which spreads one
// seed over the four state words that next() then advances. The other draws all consume next(), so
// adding or reordering calls shifts the later values of a stream.
std::uint64_t splitmix(std::uint64_t& x) {
  std::uint64_t z = (x += 0x9E3779B97F4A7C15ull);
  z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
  z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
  return z ^ (z >> 31);
}

std::uint64_t rotl(std::uint64_t x, int k) { return (x << k) | (x >> (64 - k)); }

}  // namespace

std::uint64_t mix_seed(std::uint64_t a, std::uint64_t b, std::uint64_t c) {
  std::uint64_t x = a;
  std::uint64_t h = splitmix(x);
  x = h ^ b;
  h = splitmix(x);
  x = h ^ c;
  return splitmix(x);
}

Rng::Rng(std::uint64_t seed) {
  std::uint64_t x = seed;
  for (auto& s : s_) s = splitmix(x);
}

std::uint64_t Rng::next() {
  const std::uint64_t result = rotl(s_[1] * 5, 7) * 9;
  const std::uint64_t t = s_[1] << 17;
  s_[2] ^= s_[0];
  s_[3] ^= s_[1];
  s_[1] ^= s_[2];
  s_[0] ^= s_[3];
  s_[2] ^= t;
  s_[3] = rotl(s_[3], 45);
  return result;
}

// Keeps the top 53 bits and divides by 2^53, so the largest result is 1 - 2^-53.
double Rng::uniform() { return static_cast<double>(next() >> 11) * (1.0 / 9007199254740992.0); }

int Rng::integer(int lo, int hi) {
  const std::uint64_t span = static_cast<std::uint64_t>(static_cast<std::int64_t>(hi) - lo) + 1;
  return lo + static_cast<int>(next() % span);
}

double Rng::gaussian() {
  // The second value of the previous pair is returned without drawing from the stream.
  if (has_spare_) {
    has_spare_ = false;
    return spare_;
  }
  double u, v, s;
  // Rejects points outside the unit disc, and the origin, where log(s) / s is undefined.
  do {
    u = 2.0 * uniform() - 1.0;
    v = 2.0 * uniform() - 1.0;
    s = u * u + v * v;
  } while (s >= 1.0 || s == 0.0);
  const double f = std::sqrt(-2.0 * pm::log(s) / s);
  spare_ = v * f;
  has_spare_ = true;
  return u * f;
}

}  // namespace synthetic
