// Range reduction and short Taylor series; accurate to a few units in the last place, which is
// all the generator needs, and reproducible because only basic operations are used.
#include "synthetic/portable_math.h"

#include <cmath>

namespace synthetic {
namespace pm {
namespace {

// pi/2 split in two parts for an accurate reduction of moderate arguments.
constexpr double kHalfPiHi = 1.57079632673412561417;
constexpr double kHalfPiLo = 6.07710050650619224932e-11;

double sin_poly(double x) {  // |x| <= pi/4
  const double x2 = x * x;
  double term = x, sum = x;
  for (int k = 1; k <= 10; ++k) {
    term *= -x2 / ((2.0 * k) * (2.0 * k + 1.0));
    sum += term;
  }
  return sum;
}

double cos_poly(double x) {  // |x| <= pi/4
  const double x2 = x * x;
  double term = 1.0, sum = 1.0;
  for (int k = 1; k <= 10; ++k) {
    term *= -x2 / ((2.0 * k - 1.0) * (2.0 * k));
    sum += term;
  }
  return sum;
}

// Reduces x to r in [-pi/4, pi/4] with x = r + q pi/2; returns q mod 4.
int reduce(double x, double& r) {
  const double q = std::floor(x / kHalfPiHi + 0.5);
  r = (x - q * kHalfPiHi) - q * kHalfPiLo;
  long long qi = static_cast<long long>(q);
  return static_cast<int>(((qi % 4) + 4) % 4);
}

double atan_small(double x) {  // |x| <= tan(pi/12)
  const double x2 = x * x;
  double term = x, sum = x;
  for (int k = 1; k <= 30; ++k) {
    term *= -x2;
    sum += term / (2.0 * k + 1.0);
  }
  return sum;
}

double atan_pos(double x) {  // x >= 0
  if (x > 1.0) return kPi / 2 - atan_pos(1.0 / x);
  constexpr double kTan15 = 0.26794919243112270647;
  constexpr double kSqrt3 = 1.73205080756887729353;
  if (x > kTan15) return kPi / 6 + atan_small((x * kSqrt3 - 1.0) / (x + kSqrt3));
  return atan_small(x);
}

}  // namespace

double sin(double x) {
  double r;
  switch (reduce(x, r)) {
    case 0:
      return sin_poly(r);
    case 1:
      return cos_poly(r);
    case 2:
      return -sin_poly(r);
    default:
      return -cos_poly(r);
  }
}

double cos(double x) {
  double r;
  switch (reduce(x, r)) {
    case 0:
      return cos_poly(r);
    case 1:
      return -sin_poly(r);
    case 2:
      return -cos_poly(r);
    default:
      return sin_poly(r);
  }
}

double atan2(double y, double x) {
  if (x == 0.0 && y == 0.0) return 0.0;
  const double ax = std::fabs(x), ay = std::fabs(y);
  double a = ax >= ay ? atan_pos(ay / ax) : kPi / 2 - atan_pos(ax / ay);
  if (x < 0.0) a = kPi - a;
  return y < 0.0 ? -a : a;
}

double log(double x) {
  int e = 0;
  double m = std::frexp(x, &e);  // x = m 2^e, m in [0.5, 1)
  if (m < 0.70710678118654752440) {
    m *= 2.0;
    e -= 1;
  }
  // log(m) = 2 atanh(s), s = (m - 1) / (m + 1), |s| < 0.172
  const double s = (m - 1.0) / (m + 1.0), s2 = s * s;
  double term = s, sum = s;
  for (int k = 1; k <= 12; ++k) {
    term *= s2;
    sum += term / (2.0 * k + 1.0);
  }
  constexpr double kLn2 = 0.69314718055994530942;
  return 2.0 * sum + e * kLn2;
}

}  // namespace pm
}  // namespace synthetic
