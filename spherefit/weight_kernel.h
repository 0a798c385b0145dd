// The smooth weight kernel f(r) = (r^2 - 1)^2 on [0, 1] and its first two derivatives.
#pragma once

namespace orla {
namespace spherefit {

/// Compactly supported kernel used by DistWeightFunc. Evaluated for r = d / t in [0, 1].
template <class Scalar>
struct SmoothWeightKernel {
  /// f(r) = (r^2 - 1)^2
  static Scalar f(Scalar r) {
    const Scalar v = r * r - Scalar(1);
    return v * v;
  }
  /// f'(r) = 4 r (r^2 - 1)
  static Scalar df(Scalar r) { return Scalar(4) * r * (r * r - Scalar(1)); }
  /// f''(r) = 12 r^2 - 4
  static Scalar ddf(Scalar r) { return Scalar(12) * r * r - Scalar(4); }
};

}  // namespace spherefit
}  // namespace orla
