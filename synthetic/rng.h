// synthetic::Rng: the generator's own pseudo-random numbers (xoshiro256** seeded through
// splitmix64) with a portable Gaussian, so that every cloud is the same on every machine.
#pragma once

#include <cstdint>

namespace synthetic {

// Mixes several values into one 64-bit seed (splitmix64 steps); used to derive the seed of a
// part from its number and the family it belongs to.
std::uint64_t mix_seed(std::uint64_t a, std::uint64_t b = 0, std::uint64_t c = 0);

class Rng {
 public:
  explicit Rng(std::uint64_t seed);

  std::uint64_t next();
  // Uniform in [0, 1) with 53 random bits.
  double uniform();
  double uniform(double lo, double hi) { return lo + (hi - lo) * uniform(); }
  // Uniform integer in [lo, hi] (inclusive).
  int integer(int lo, int hi);
  bool chance(double p) { return uniform() < p; }
  // Standard normal (Marsaglia's polar method with the portable logarithm).
  double gaussian();

 private:
  std::uint64_t s_[4];
  bool has_spare_ = false;
  double spare_ = 0.0;
};

}  // namespace synthetic
