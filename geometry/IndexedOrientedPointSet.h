// orla::geometry::IndexedOrientedPointSet: adds the two index arrays that let the kd-tree reorder
// points and normals in place while callers keep addressing points by their insertion index.
//   ref_index[p] = insertion index of the point stored at position p
//   swp_index[i] = storage position of the point with insertion index i
// Both are inverse permutations, the identity while nothing has been reordered.
#pragma once

#include <numeric>
#include <utility>
#include <vector>

#include "geometry/OrientedPointSet.h"

namespace orla {
namespace geometry {

template <typename _Scalar, int _Dim>
class IndexedOrientedPointSet : public OrientedPointSet<_Scalar, _Dim> {
  using Base = OrientedPointSet<_Scalar, _Dim>;

 public:
  using typename Base::Scalar;
  using typename Base::VectorArray;
  using typename Base::VectorType;

  IndexedOrientedPointSet() = default;
  IndexedOrientedPointSet(const IndexedOrientedPointSet&) = default;
  IndexedOrientedPointSet(IndexedOrientedPointSet&&) = default;
  IndexedOrientedPointSet& operator=(const IndexedOrientedPointSet&) = default;
  IndexedOrientedPointSet& operator=(IndexedOrientedPointSet&&) = default;

  // Point and normal with insertion index i.
  VectorType& point(int i) { return this->points[std::size_t(swp_index[i])]; }
  const VectorType& point(int i) const { return this->points[std::size_t(swp_index[i])]; }
  VectorType& normal(int i) { return this->normals[std::size_t(swp_index[i])]; }
  const VectorType& normal(int i) const { return this->normals[std::size_t(swp_index[i])]; }

  std::vector<int>& ref_index_data() { return ref_index; }
  const std::vector<int>& ref_index_data() const { return ref_index; }
  std::vector<int>& swp_index_data() { return swp_index; }
  const std::vector<int>& swp_index_data() const { return swp_index; }

  void push_back(const VectorType& p, const VectorType& n) {
    const int k = this->size();
    Base::push_back(p, n);
    ref_index.push_back(k);
    swp_index.push_back(k);
  }

  void set_points(VectorArray p, VectorArray n) {
    Base::set_points(std::move(p), std::move(n));
    set_identity(this->size());
  }

  // Resizes all four vectors. Shrinking (or keeping the size) resets both index vectors to the
  // identity; growing keeps the old entries and gives each new entry k the value k.
  void resize_points(int n) {
    const int old = this->size();
    Base::resize_points(n);
    if (n <= old) {
      set_identity(n);
    } else {
      ref_index.resize(std::size_t(n));
      swp_index.resize(std::size_t(n));
      for (int k = old; k < n; ++k) ref_index[std::size_t(k)] = swp_index[std::size_t(k)] = k;
    }
  }
  void resize(int n) { resize_points(n); }

  // Puts points and normals back into insertion order and both index vectors back to the
  // identity, by cycle swaps.
  void reset() {
    const int n = this->size();
    const bool with_normals = this->normals.size() == this->points.size();
    for (int i = 0; i < n; ++i) {
      const int r = ref_index[std::size_t(i)];
      const int s = swp_index[std::size_t(i)];
      std::swap(this->points[std::size_t(i)], this->points[std::size_t(s)]);
      if (with_normals) std::swap(this->normals[std::size_t(i)], this->normals[std::size_t(s)]);
      std::swap(ref_index[std::size_t(i)], ref_index[std::size_t(s)]);
      std::swap(swp_index[std::size_t(i)], swp_index[std::size_t(r)]);
    }
  }

  void clear() {
    Base::clear();
    ref_index.clear();
    swp_index.clear();
  }

 protected:
  void set_identity(int n) {
    ref_index.resize(std::size_t(n));
    swp_index.resize(std::size_t(n));
    std::iota(ref_index.begin(), ref_index.end(), 0);
    std::iota(swp_index.begin(), swp_index.end(), 0);
  }

  std::vector<int> ref_index;
  std::vector<int> swp_index;
};

}  // namespace geometry
}  // namespace orla
