// One fit at a point, and the fit-and-project loop: fit, move the evaluation point to its
// projection onto the fitted sphere, and refit until a move is at most a tenth of the scale.
// This is the loop the descriptor computation runs (Network/data_gls_impl.h).
//
// Works with any fit of the GlsFitWith layers that offers project() (GlsFit, or a caller's own
// projection layer) and any range of neighbours (begin()/end() yielding the fit's DataPoint):
// a container, or a lazily evaluated neighbour query (taken by forwarding reference, since
// iterating a query changes its traversal state).
#pragma once

#include <algorithm>
#include <array>
#include <limits>

#include "spherefit/fit_state.h"

namespace orla {
namespace spherefit {

/// setWeightFunc(t), init(x), addNeighbors (every neighbour, in order), finalize. Returns the
/// fit's state. finalize() already computes the curvature as computeCurvature(true) does.
template <class Fit, class Range>
FIT_RESULT fitAt(Fit& fit, Range&& neighbours, const typename Fit::VectorType& x,
                 typename Fit::Scalar t) {
  fit.setWeightFunc(typename Fit::WeightFunction(t));
  fit.init(x);
  fit.addNeighbors(neighbours);
  return fit.finalize();
}

/// Why the loop ended.
enum class LoopStop {
  converged,   ///< the last move was <= minMove
  max_fits,    ///< maxFits fits were made
  not_ready,   ///< the last fit was UNDEFINED (no projection), or no fit was made (maxFits <= 0)
  not_finite,  ///< the projection of the last fit was not finite
};

template <class Scalar, class VectorType, int MaxFits>
struct FitLoopResult {
  int fits = 0;  ///< number of fits made
  LoopStop stop = LoopStop::not_ready;
  VectorType eval;                      ///< evaluation point of the last fit
  VectorType proj;                      ///< its projection onto the last sphere (nan if not_ready)
  std::array<Scalar, MaxFits> moves{};  ///< |projection - evaluation point| of each projected fit
  int nbMoves = 0;                      ///< moves recorded (at most MaxFits)

  /// Where the loop leaves the point: the last projection when the loop converged or used up
  /// its fits, the last evaluation point when it stopped on a fit it could not project.
  const VectorType& last() const {
    return stop == LoopStop::converged || stop == LoopStop::max_fits ? proj : eval;
  }
};

/// The loop: at most maxFits fits (MaxFits unless given; moves beyond MaxFits are not
/// recorded), stopping when a move is <= minMoveFactor * t (the product taken in double, then
/// rounded to Scalar). UNSTABLE fits are projected like STABLE ones. On return `fit` holds the
/// last fit, evaluated at `eval`; with maxFits <= 0 no fit is made and `fit` is left as it was.
template <int MaxFits = 3, class Fit, class Range>
FitLoopResult<typename Fit::Scalar, typename Fit::VectorType, MaxFits> fitAndProject(
    Fit& fit, Range&& neighbours, const typename Fit::VectorType& x0, typename Fit::Scalar t,
    double minMoveFactor = 0.1, int maxFits = MaxFits) {
  using Scalar = typename Fit::Scalar;
  using VectorType = typename Fit::VectorType;
  static_assert(MaxFits >= 1, "the loop records at least one fit");
  FitLoopResult<Scalar, VectorType, MaxFits> res;
  res.eval = x0;
  res.proj = x0;
  const Scalar minMove = static_cast<Scalar>(minMoveFactor * static_cast<double>(t));
  VectorType x = x0;
  for (int k = 1; k <= maxFits; ++k) {
    fitAt(fit, neighbours, x, t);
    res.fits = k;
    res.eval = x;
    if (!fit.isReady()) {
      res.proj.setConstant(std::numeric_limits<Scalar>::quiet_NaN());
      res.stop = LoopStop::not_ready;
      return res;
    }
    const VectorType y = fit.project(x);
    res.proj = y;
    if (!y.allFinite()) {
      res.stop = LoopStop::not_finite;
      return res;
    }
    const Scalar move = (y - x).norm();
    if (res.nbMoves < MaxFits) res.moves[std::size_t(res.nbMoves++)] = move;
    if (move <= minMove) {
      res.stop = LoopStop::converged;
      return res;
    }
    if (k == maxFits) {
      res.stop = LoopStop::max_fits;
      return res;
    }
    x = y;
  }
  return res;
}

}  // namespace spherefit
}  // namespace orla
