// Neighbour views and the iterators of the kd-tree queries.
//
// NeighborView_NEW is one neighbour: its insertion index, its squared distance to the query
// point, and read-only access to its stored position and normal. It is also a data point for the
// sphere fit: it exposes Scalar, VectorType, MatrixType and Dim, pos() and normal().
// The Writable flag of these templates is false: views never modify the geometry.
#pragma once

#include <Eigen/Core>

#include "geometry/PairIndexDistance.h"
#include "geometry/Queries.h"

namespace orla {
namespace geometry {

template <typename _Scalar, int _Dim, bool Writable>
class NeighborView_NEW {
  static_assert(!Writable, "neighbour views are read-only");

 public:
  using Scalar = _Scalar;
  enum { Dim = _Dim };
  using VectorType = Eigen::Matrix<Scalar, Dim, 1>;
  using MatrixType = Eigen::Matrix<Scalar, Dim, Dim>;
  using TopologyType = Topology<Scalar, Dim>;
  using PairType = PairIndexDistance<Scalar>;

  NeighborView_NEW() = default;
  explicit NeighborView_NEW(const TopologyType* t) : m_topology(t) {}

  int index() const { return m_pair.index; }
  Scalar squaredDistance() const { return m_pair.squaredDistance; }
  Scalar distance() const { return m_pair.distance(); }
  const PairType& pair() const { return m_pair; }

  // Stored position and normal of the neighbour (through its insertion index).
  const VectorType& pos() const { return m_topology->point(m_pair.index); }
  const VectorType& normal() const { return m_topology->normal(m_pair.index); }

  const TopologyType* topology() const { return m_topology; }

  void set(int i, Scalar d2) {
    m_pair.index = i;
    m_pair.squaredDistance = d2;
  }
  void set(const PairType& p) { m_pair = p; }
  void set_topology(const TopologyType* t) { m_topology = t; }

 protected:
  PairType m_pair;
  const TopologyType* m_topology = nullptr;
};

template <typename _Scalar, int _Dim, bool Writable>
class BaseIterator {
 public:
  using ViewType = NeighborView_NEW<_Scalar, _Dim, Writable>;
  using TopologyType = typename ViewType::TopologyType;

  BaseIterator() = default;
  explicit BaseIterator(const TopologyType* t) : m_view(t) {}

  const ViewType& operator*() const { return m_view; }
  const ViewType* operator->() const { return &m_view; }
  const ViewType& view() const { return m_view; }
  ViewType& view() { return m_view; }
  const TopologyType* topology() const { return m_view.topology(); }

 protected:
  ViewType m_view;
};

// Walks a range query: the traversal state lives in the query, the window start..end is the part
// of the current leaf (storage positions) not yet scanned. Exhausted when the view's index is -1.
template <typename Q, bool Writable>
class RangeNeighborIterator : public BaseIterator<typename Q::Scalar, Q::Dim, Writable> {
  using Base = BaseIterator<typename Q::Scalar, Q::Dim, Writable>;

 public:
  using QueryType = Q;

  RangeNeighborIterator() = default;
  explicit RangeNeighborIterator(Q* q) : Base(q->topology()), query(q) {}

  bool operator!=(const RangeNeighborIterator& other) const {
    return this->m_view.index() != other.m_view.index();
  }
  bool operator==(const RangeNeighborIterator& other) const { return !(*this != other); }
  RangeNeighborIterator& operator++() {
    query->topology()->advance(*this);
    return *this;
  }

  Q* query = nullptr;
  int start = 0;
  int end = 0;
};

// Walks the filled queue of a k-nearest query, position 0 .. k.
template <typename Q, bool Writable>
class KNearestNeighborIterator : public BaseIterator<typename Q::Scalar, Q::Dim, Writable> {
  using Base = BaseIterator<typename Q::Scalar, Q::Dim, Writable>;

 public:
  using QueryType = Q;

  KNearestNeighborIterator() = default;
  KNearestNeighborIterator(Q* q, int pos) : Base(q->topology()), query(q), position(pos) { load(); }

  bool operator!=(const KNearestNeighborIterator& other) const {
    return position != other.position;
  }
  bool operator==(const KNearestNeighborIterator& other) const {
    return position == other.position;
  }
  KNearestNeighborIterator& operator++() {
    ++position;
    load();
    return *this;
  }

  Q* query = nullptr;
  int position = 0;

 private:
  void load() {
    if (position < query->knn().size())
      this->m_view.set(query->knn().container()[std::size_t(position)]);
    else
      this->m_view.set(typename Q::PairType());
  }
};

template <typename Q>
typename RangeNeighborQuery<Q>::iterator RangeNeighborQuery<Q>::begin() {
  iterator it(this);
  this->topology()->initialize(it);
  this->topology()->advance(it);
  return it;
}

template <typename Q>
typename RangeNeighborQuery<Q>::iterator RangeNeighborQuery<Q>::end() {
  iterator it(this);
  it.view().set(-1, 0);
  return it;
}

template <typename Q>
typename KNearestNeighborQuery<Q>::iterator KNearestNeighborQuery<Q>::begin() {
  this->topology()->search(*this);
  return iterator(this, 0);
}

template <typename Q>
typename KNearestNeighborQuery<Q>::iterator KNearestNeighborQuery<Q>::end() {
  return iterator(this, k());
}

}  // namespace geometry
}  // namespace orla
