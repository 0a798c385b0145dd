// The bottom layer of every fit (weight function, basis centre, neighbour count, state) and
// Basket, which stacks extension layers on top of it into one fit type.
//
// Layer protocol. An extension is a class template
//     template <class DataPoint, class WeightFunc, class Base> class Layer : public Base
// that may define any of
//     void init(const VectorType& center);                       calls Base::init first
//     void addLocalNeighbor(Scalar w, const VectorType& q, const DataPoint& nei);
//                                                                  calls Base's first
//     FIT_RESULT finalize();                                     calls Base::finalize first
// Basket adds addNeighbor() at the top: it computes q = pos - centre and the weight once, and
// hands neighbours with a weight > 0 (and only those) down the chain. Nothing allocates.
//
// DataPoint needs the nested types Scalar and VectorType (a fixed-size Eigen column vector of
// dimension 3) and pos(), normal() returning VectorType values or references.
#pragma once

#include <Eigen/Core>

#include "spherefit/fit_state.h"

namespace orla {
namespace spherefit {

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

  /// Sets the weight function (and with it the scale t); call before init().
  void setWeightFunc(const WeightFunction& w) { m_w = w; }
  const WeightFunction& getWeightFunc() const { return m_w; }

  /// Starts a new fit whose basis centre (and evaluation point) is `center`.
  void init(const VectorType& center) {
    m_center = center;
    m_nbNeighbors = 0;
    m_state = UNDEFINED;
  }

  void addLocalNeighbor(Scalar, const VectorType&, const DataPoint&) { ++m_nbNeighbors; }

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

  /// Adds one neighbour; returns whether it got a weight > 0 (only those take part in the fit).
  bool addNeighbor(const DataPoint& nei) {
    const VectorType q = nei.pos() - this->basisCenter();
    const Scalar w = this->getWeightFunc().w(q);
    if (!(w > Scalar(0))) return false;
    this->addLocalNeighbor(w, q, nei);
    return true;
  }
};

}  // namespace spherefit
}  // namespace orla
