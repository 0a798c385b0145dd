// Neighbour queries over the kd-tree of a Topology. A query holds what is searched for (around a
// stored point or a free position, within a radius or for the k nearest) and its own traversal
// state, so that any number of queries can run over one tree; running one allocates nothing.
//
//   BaseQuery       the searched geometry and the fixed traversal stack
//   IndexQuery      around the stored point with an insertion index; that point is skipped
//   PointQuery      around a free position
//   RangeNeighborQuery<Q>    all points strictly within a radius, iterated lazily
//   KNearestNeighborQuery<Q> the k nearest points, ascending by distance
#pragma once

#include <Eigen/Core>

#include <cmath>
#include <limits>

#include "geometry/PairIndexDistance.h"
#include "geometry/Stack.h"
#include "geometry/limited_priority_queue.h"

namespace orla {
namespace geometry {

template <typename _Scalar, int _Dim>
class Topology;

template <typename Q, bool Writable>
class RangeNeighborIterator;
template <typename Q, bool Writable>
class KNearestNeighborIterator;

// A node to visit and a lower bound of the squared distance from the query to its points.
template <typename Scalar>
struct StackElement {
  int node = 0;
  Scalar squared_distance = 0;
};

template <typename _Scalar, int _Dim>
class BaseQuery {
 public:
  using Scalar = _Scalar;
  enum { Dim = _Dim };
  using VectorType = Eigen::Matrix<Scalar, Dim, 1>;
  using TopologyType = Topology<Scalar, Dim>;
  using StackType = orla::Stack<StackElement<Scalar>, 64>;

  BaseQuery() = default;
  explicit BaseQuery(const TopologyType* t) : m_topology(t) {}

  void setTopology(const TopologyType* t) { m_topology = t; }
  void setTopology(const TopologyType& t) { m_topology = &t; }
  const TopologyType* topology() const { return m_topology; }

  StackType& stack() { return m_stack; }
  const StackType& stack() const { return m_stack; }

 protected:
  const TopologyType* m_topology = nullptr;
  StackType m_stack;
};

template <typename _Scalar, int _Dim>
class IndexQuery : public BaseQuery<_Scalar, _Dim> {
  using Base = BaseQuery<_Scalar, _Dim>;

 public:
  using typename Base::Scalar;
  using typename Base::TopologyType;
  using typename Base::VectorType;

  IndexQuery() = default;
  IndexQuery(const TopologyType* t, int i) : Base(t), m_index(i) {}

  void set_index(int i) { m_index = i; }
  int index() const { return m_index; }
  // The query point itself is skipped.
  bool is(int i) const { return i == m_index; }
  const VectorType& point() const { return this->m_topology->point(m_index); }

 protected:
  int m_index = -1;
};

template <typename _Scalar, int _Dim>
class PointQuery : public BaseQuery<_Scalar, _Dim> {
  using Base = BaseQuery<_Scalar, _Dim>;

 public:
  using typename Base::Scalar;
  using typename Base::TopologyType;
  using typename Base::VectorType;

  PointQuery() : m_point(VectorType::Zero()) {}
  PointQuery(const TopologyType* t, const VectorType& p) : Base(t), m_point(p) {}

  void set_point(const VectorType& p) { m_point = p; }
  bool is(int) const { return false; }
  const VectorType& point() const { return m_point; }

 protected:
  VectorType m_point;
};

// All points at squared distance strictly below radius² from the query point, in traversal order
// (depth first, nearer half first, storage order within a leaf); not sorted by distance.
template <typename Q>
class RangeNeighborQuery : public Q {
 public:
  using QueryType = Q;
  using typename Q::Scalar;
  using typename Q::TopologyType;
  using typename Q::VectorType;
  using iterator = RangeNeighborIterator<RangeNeighborQuery, false>;

  RangeNeighborQuery() = default;
  // Around a free position (Q = PointQuery, where = the position) or a stored point
  // (Q = IndexQuery, where = its insertion index).
  template <typename Where>
  RangeNeighborQuery(const TopologyType* t, const Where& where, Scalar r) : Q(t, where) {
    setRadius(r);
  }

  void setRadius(Scalar r) { m_squared_radius = r * r; }
  Scalar radius() const { return std::sqrt(m_squared_radius); }
  Scalar squaredRadius() const { return m_squared_radius; }
  Scalar squaredDistLimit() const { return m_squared_radius; }
  void init() {}

  iterator begin();
  iterator end();

 protected:
  Scalar m_squared_radius = 0;
};

// The k nearest points (k = the queue's capacity), ascending by squared distance; equal
// distances keep the order in which they were found. Iteration always runs over k positions;
// positions past the number found give the default pair (-1, largest value).
template <typename Q>
class KNearestNeighborQuery : public Q {
 public:
  using QueryType = Q;
  using typename Q::Scalar;
  using typename Q::TopologyType;
  using typename Q::VectorType;
  using PairType = PairIndexDistance<Scalar>;
  using QueueType = limited_priority_queue<PairType, std::vector<PairType>, std::less<PairType>>;
  using iterator = KNearestNeighborIterator<KNearestNeighborQuery, false>;

  KNearestNeighborQuery() = default;
  KNearestNeighborQuery(const TopologyType* t, int i, int k) : Q(t, i), m_queue(k) {}

  int k() const { return m_queue.capacity(); }
  QueueType& knn() { return m_queue; }
  const QueueType& knn() const { return m_queue; }
  void init() { m_queue.clear(); }
  // Nothing can be pruned before k neighbours are held; then the k-th distance bounds the search.
  Scalar squaredDistLimit() const {
    return m_queue.full() && !m_queue.empty() ? m_queue.bottom().squaredDistance
                                              : std::numeric_limits<Scalar>::max();
  }
  void process(int i, Scalar d2) { m_queue.push(PairType(i, d2)); }

  iterator begin();
  iterator end();

 protected:
  QueueType m_queue;
};

}  // namespace geometry
}  // namespace orla
