// The bottom layer of every fit (weight function, basis centre, neighbour count, state) and
// Basket, which stacks extension layers on top of it into one fit type.
//
// Layer protocol. An extension is a class template
//     template <class DataPoint, class WeightFunc, class Base> class Layer : public Base
// that may define any of
//     void init(const VectorType& center);                       calls Base::init first
//     void addLocalNeighbors(const LocalNeighbor* nb, int count);  calls Base's first
//     FIT_RESULT finalize();                                     calls Base::finalize first
// Basket adds addNeighbor() and addNeighbors() at the top: they compute once what every layer
// reads of a neighbour (LocalNeighbor: q = pos - centre, the normal, n.q, and the weight
// function's Sample with |q| and the weight), and hand the neighbours with a weight > 0 (and
// only those) down the chain in blocks, in their order, so that a layer keeps its running sums
// in registers over a block. Nothing allocates.
//
// DataPoint needs the nested types Scalar and VectorType (a fixed-size Eigen column vector of
// dimension 3) and pos(), normal() returning VectorType values or references.
#pragma once

#include <Eigen/Core>

#include "spherefit/fit_state.h"

namespace orla {
namespace spherefit {

/// One neighbour as the layers see it, relative to the fit's centre.
template <class Scalar, class VectorType, class WeightSample>
struct LocalNeighborOf {
  VectorType q;         ///< position - centre
  VectorType n;         ///< normal
  Scalar nq;            ///< n . q
  WeightSample weight;  ///< |q|, |q|^2 and the weight (sample() of the weight function)
};

/// Provides: setWeightFunc, getWeightFunc, init, basisCenter, getNumNeighbors, getCurrentState,
/// isReady, isStable, and the state rule (UNDEFINED below 3 weighted neighbours, UNSTABLE for
/// 3 to 5, STABLE from 6).
template <class DataPoint_, class WeightFunc_>
class FitBase {
 public:
  using DataPoint = DataPoint_;
  using WeightFunction = WeightFunc_;
  using Scalar = typename DataPoint::Scalar;
  using VectorType = typename DataPoint::VectorType;
  static constexpr int Dim = VectorType::RowsAtCompileTime;
  static_assert(Dim == 3, "the sphere fit works in three dimensions");
  using LocalNeighbor = LocalNeighborOf<Scalar, VectorType, typename WeightFunction::Sample>;

  /// Sets the weight function (and with it the scale t); call before init().
  void setWeightFunc(const WeightFunction& w) { m_w = w; }
  const WeightFunction& getWeightFunc() const { return m_w; }

  /// Starts a new fit whose basis centre (and evaluation point) is `center`.
  void init(const VectorType& center) {
    m_center = center;
    m_nbNeighbors = 0;
    m_state = UNDEFINED;
  }

  void addLocalNeighbors(const LocalNeighbor*, int count) { m_nbNeighbors += count; }

  FIT_RESULT finalize() {
    if (m_nbNeighbors < 3)
      m_state = UNDEFINED;
    else if (m_nbNeighbors < 6)
      m_state = UNSTABLE;
    else
      m_state = STABLE;
    return m_state;
  }

  const VectorType& basisCenter() const { return m_center; }
  /// Number of neighbours with a weight > 0 since init().
  int getNumNeighbors() const { return m_nbNeighbors; }
  FIT_RESULT getCurrentState() const { return m_state; }
  bool isReady() const { return m_state == STABLE || m_state == UNSTABLE; }
  bool isStable() const { return m_state == STABLE; }

 protected:
  WeightFunction m_w{};
  VectorType m_center = VectorType::Zero();
  int m_nbNeighbors = 0;
  FIT_RESULT m_state = UNDEFINED;
};

namespace internal {

template <class P, class W, class Chain, template <class, class, class> class... Ext>
struct Stack;

template <class P, class W, class Chain>
struct Stack<P, W, Chain> {
  using type = Chain;
};

template <class P, class W, class Chain, template <class, class, class> class First,
          template <class, class, class> class... Rest>
struct Stack<P, W, Chain, First, Rest...> {
  using type = typename Stack<P, W, First<P, W, Chain>, Rest...>::type;
};

}  // namespace internal

/// FitBase with the extensions stacked in the given order (the first one right above FitBase),
/// plus addNeighbor().
template <class DataPoint, class WeightFunc, template <class, class, class> class... Ext>
class Basket
    : public internal::Stack<DataPoint, WeightFunc, FitBase<DataPoint, WeightFunc>, Ext...>::type {
  using Chain =
      typename internal::Stack<DataPoint, WeightFunc, FitBase<DataPoint, WeightFunc>, Ext...>::type;

 public:
  using Scalar = typename Chain::Scalar;
  using VectorType = typename Chain::VectorType;
  using LocalNeighbor = typename Chain::LocalNeighbor;

  /// Adds one neighbour; returns whether it got a weight > 0 (only those take part in the fit).
  bool addNeighbor(const DataPoint& nei) {
    LocalNeighbor nb;
    if (!local(nei, nb)) return false;
    this->addLocalNeighbors(&nb, 1);
    return true;
  }

  /// Adds every neighbour of a range (begin()/end() yielding DataPoint), in its order; the same
  /// sums as addNeighbor() on each.
  template <class Range>
  void addNeighbors(Range&& neighbours) {
    LocalNeighbor block[kBlock];
    int count = 0;
    for (const auto& nei : neighbours) {
      if (!local(nei, block[count])) continue;
      if (++count == kBlock) {
        this->addLocalNeighbors(block, count);
        count = 0;
      }
    }
    if (count > 0) this->addLocalNeighbors(block, count);
  }

 private:
  static constexpr int kBlock = 32;

  bool local(const DataPoint& nei, LocalNeighbor& nb) const {
    nb.q = nei.pos() - this->basisCenter();
    nb.weight = this->getWeightFunc().sample(nb.q);
    if (!(nb.weight.w > Scalar(0))) return false;
    nb.n = nei.normal();
    nb.nq = nb.n.dot(nb.q);
    return true;
  }
};

}  // namespace spherefit
}  // namespace orla
