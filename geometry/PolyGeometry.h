// orla::geometry::PolyGeometry: adds triangles and RGBA colours to the indexed point set.
// Colours are kept in insertion order and never permuted by the kd-tree.
#pragma once

#include <Eigen/Core>
#include <Eigen/StdVector>

#include <vector>

#include "geometry/IndexedOrientedPointSet.h"

namespace orla {
namespace geometry {

// Faces and colours sit in arrays beside the base's points, and their lengths are not tied to the
// point count. Colour i belongs to insertion index i, so a storage position must be mapped back
// before it is used here.
template <typename _Scalar, int _Dim>
class PolyGeometry : public IndexedOrientedPointSet<_Scalar, _Dim> {
  using Base = IndexedOrientedPointSet<_Scalar, _Dim>;

 public:
  using typename Base::Scalar;
  using typename Base::VectorArray;
  using typename Base::VectorType;
  using FaceType = Eigen::Matrix<unsigned int, 3, 1>;
  using FaceArray = std::vector<FaceType, Eigen::aligned_allocator<FaceType>>;
  using ColorType = Eigen::Matrix<Scalar, 4, 1>;
  using ColorArray = std::vector<ColorType, Eigen::aligned_allocator<ColorType>>;

  PolyGeometry() = default;
  PolyGeometry(const PolyGeometry&) = default;
  PolyGeometry(PolyGeometry&&) = default;
  PolyGeometry& operator=(const PolyGeometry&) = default;
  PolyGeometry& operator=(PolyGeometry&&) = default;

  // point(i) by insertion index.
  VectorType& vertex(int i) { return this->point(i); }
  const VectorType& vertex(int i) const { return this->point(i); }
  int vertex_count() const { return this->size(); }

  FaceArray& faces_data() { return faces; }
  const FaceArray& faces_data() const { return faces; }
  ColorArray& colors_data() { return colors; }
  const ColorArray& colors_data() const { return colors; }
  ColorType& color(int i) { return colors[std::size_t(i)]; }
  const ColorType& color(int i) const { return colors[std::size_t(i)]; }
  // True from the first colour on, so it does not prove that there is one per point.
  bool has_colors() const { return !colors.empty(); }

  using Base::push_back;
  // Colours stay aligned only if each earlier point has one: after three pushes without colour,
  // the fourth point's colour lands at index 0.
  void push_back(const VectorType& p, const VectorType& n, const ColorType& c) {
    Base::push_back(p, n);
    colors.push_back(c);
  }

  // One colour per point, new entries set to c.
  void request_colors(const ColorType& c) { colors.resize(std::size_t(this->size()), c); }
  // Eigen leaves added entries uninitialised by default, so write them before reading;
  // request_colors fills them instead.
  void resize_colors(int n) { colors.resize(std::size_t(n)); }
  void clear_colors() { colors.clear(); }

  using Base::resize;
  // Without with_colors the colour array keeps its length: 10 coloured points resized to 4 still
  // have 10 colours.
  void resize(int n, bool with_colors) {
    Base::resize_points(n);
    if (with_colors) colors.resize(std::size_t(n));
  }

  void clear() {
    Base::clear();
    faces.clear();
    colors.clear();
  }

  void shrink_to_fit() {
    faces.shrink_to_fit();
    colors.shrink_to_fit();
  }

 protected:
  // Changing the points leaves these triangles as they are; only clear() empties them along with
  // the points.
  FaceArray faces;
  ColorArray colors;
};

}  // namespace geometry
}  // namespace orla
