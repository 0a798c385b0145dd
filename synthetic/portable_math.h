// Elementary functions computed with basic IEEE arithmetic only (+, -, *, /, sqrt), so that the
// generated clouds are bit-identical on every machine and standard library.
#pragma once

namespace synthetic {
namespace pm {

constexpr double kPi = 3.14159265358979323846;

double sin(double x);
double cos(double x);
// Angle of (x, y) in (-pi, pi]; atan2(0, 0) = 0.
double atan2(double y, double x);
// Natural logarithm of x > 0.
double log(double x);

}  // namespace pm
}  // namespace synthetic
