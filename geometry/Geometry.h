// orla::geometry::Geometry and orla::Geometry: the point cloud used across the library (points,
// normals, colours, named properties, kd-tree), with sub-sampling and per-point views.
// orla::Geometry is orla::geometry::Geometry<float, 3> under its own name.
#pragma once

#include <Eigen/Core>

#include <utility>

#include "geometry/Topology.h"

namespace orla {
namespace geometry {
namespace tmp {

// Read-only view of one stored point: its position and normal, without copies. Valid while the
// geometry is not modified.
template <typename _Scalar, int _Dim>
class PointMapTmp {
 public:
  using Scalar = _Scalar;
  enum { Dim = _Dim };
  using VectorType = Eigen::Matrix<Scalar, Dim, 1>;
  using MapType = Eigen::Map<const VectorType>;

  PointMapTmp(const Scalar* position, const Scalar* normal) : m_pos(position), m_normal(normal) {}

  MapType pos() const { return MapType(m_pos); }
  MapType normal() const { return MapType(m_normal); }

 private:
  const Scalar* m_pos;
  const Scalar* m_normal;
};

}  // namespace tmp

template <typename _Scalar, int _Dim>
class Geometry : public Topology<_Scalar, _Dim> {
  using Base = Topology<_Scalar, _Dim>;

 public:
  using typename Base::ColorArray;
  using typename Base::Scalar;
  using typename Base::VectorType;
  using PointMap = tmp::PointMapTmp<Scalar, _Dim>;

  Geometry() = default;
  Geometry(const Geometry&) = default;
  Geometry(Geometry&&) = default;
  Geometry& operator=(const Geometry&) = default;
  Geometry& operator=(Geometry&&) = default;

  ColorArray& colors() { return this->colors_data(); }
  const ColorArray& colors() const { return this->colors_data(); }

  // View of the point with insertion index i. A cloud without normals gives a null normal map.
  PointMap at(int i) const {
    const std::size_t s = std::size_t(this->swp_index[std::size_t(i)]);
    const Scalar* n = this->normals.size() > s ? this->normals[s].data() : nullptr;
    return PointMap(this->points[s].data(), n);
  }

  // Makes this geometry the sub-cloud of source listed by sampling (insertion indices of source,
  // through sampling.size() and sampling[k]): point, normal and colour k of the result are those
  // of the k-th sampled point. The result is in insertion order, without kd-tree, faces or
  // property values (its property table gets default rows). Sampling from itself is allowed.
  template <typename Sampling>
  void sample(const Geometry& source, const Sampling& sampling) {
    if (&source == this) {
      const Geometry copy(source);
      sample(copy, sampling);
      return;
    }
    const int n = int(sampling.size());
    this->reset_kdtree();
    this->reset_knn_graph();
    this->faces.clear();
    Base::resize_points(n);  // identity index vectors after reset_kdtree
    this->set_identity(n);
    const bool with_normals = !source.normals.empty();
    if (!with_normals) this->normals.clear();
    const bool with_colors = source.has_colors();
    if (with_colors)
      this->colors_data().assign(std::size_t(n), Base::ColorType::Zero());
    else
      this->colors_data().clear();
    for (int k = 0; k < n; ++k) {
      const int i = int(sampling[k]);
      const std::size_t s = std::size_t(source.swp_index[std::size_t(i)]);
      this->points[std::size_t(k)] = source.points[s];
      if (with_normals) this->normals[std::size_t(k)] = source.normals[s];
      if (with_colors) this->colors_data()[std::size_t(k)] = source.colors_data()[std::size_t(i)];
    }
    this->properties().resize(n);
  }
};

}  // namespace geometry

// The point cloud of the library: orla::geometry::Geometry<float, 3>.
class Geometry : public geometry::Geometry<float, 3> {
  using Base = geometry::Geometry<float, 3>;

 public:
  Geometry() = default;
  Geometry(const Geometry&) = default;
  Geometry(Geometry&&) = default;
  Geometry& operator=(const Geometry&) = default;
  Geometry& operator=(Geometry&&) = default;
};

}  // namespace orla
