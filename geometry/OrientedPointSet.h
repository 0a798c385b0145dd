// orla::geometry::OrientedPointSet: the bottom layer of the point cloud: positions, normals and an
// axis-aligned bounding box. Indices taken here are storage positions; the layer above adds the
// insertion-index view.
#pragma once

#include <Eigen/Core>
#include <Eigen/Geometry>
#include <Eigen/StdVector>

#include <cmath>
#include <utility>
#include <vector>

namespace orla {
namespace geometry {

template <typename _Scalar, int _Dim>
class OrientedPointSet {
 public:
  using Scalar = _Scalar;
  enum { Dim = _Dim };
  using VectorType = Eigen::Matrix<Scalar, Dim, 1>;
  using VectorArray = std::vector<VectorType, Eigen::aligned_allocator<VectorType>>;
  using AabbType = Eigen::AlignedBox<Scalar, Dim>;

  OrientedPointSet() = default;
  OrientedPointSet(const OrientedPointSet&) = default;
  OrientedPointSet(OrientedPointSet&&) = default;
  OrientedPointSet& operator=(const OrientedPointSet&) = default;
  OrientedPointSet& operator=(OrientedPointSet&&) = default;

  // Raw vectors, storage order.
  VectorArray& points_data() { return points; }
  const VectorArray& points_data() const { return points; }
  VectorArray& normals_data() { return normals; }
  const VectorArray& normals_data() const { return normals; }

  // Element p of the raw vectors (storage position).
  VectorType& point(int p) { return points[p]; }
  const VectorType& point(int p) const { return points[p]; }
  VectorType& normal(int p) { return normals[p]; }
  const VectorType& normal(int p) const { return normals[p]; }

  int size() const { return int(points.size()); }
  int point_count() const { return int(points.size()); }
  bool has_normals() const { return !normals.empty(); }

  void push_back(const VectorType& p, const VectorType& n) {
    points.push_back(p);
    normals.push_back(n);
  }

  // Replaces both vectors; the normals are then cut or padded with zero vectors to the number of
  // points.
  void set_points(VectorArray p, VectorArray n) {
    points = std::move(p);
    normals = std::move(n);
    normals.resize(points.size(), VectorType::Zero());
  }

  void resize_points(int n) {
    points.resize(std::size_t(n));
    normals.resize(std::size_t(n));
  }
  void resize(int n) { resize_points(n); }

  void clear() {
    points.clear();
    normals.clear();
    aabb.setEmpty();
  }

  // The bounding box of all points; empty when there are none.
  void compute_aabb() {
    aabb.setEmpty();
    for (const VectorType& p : points) aabb.extend(p);
  }
  const AabbType& bounding_box() const { return aabb; }

  // Length of the box diagonal; infinite for an empty box.
  Scalar aabb_diag() const {
    const VectorType d = aabb.max() - aabb.min();
    Scalar s = 0;
    for (int k = 0; k < Dim; ++k) s += d[k] * d[k];
    return std::sqrt(s);
  }

 protected:
  VectorArray points;
  VectorArray normals;
  AabbType aabb{};  // empty: min +max(), max lowest()
};

}  // namespace geometry
}  // namespace orla
