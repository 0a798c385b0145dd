// orla::geometry::FullGeometry: adds named per-point properties (an orla::property_map) to
// PolyGeometry. The point operations drive the property rows in step: push_back adds a default
// row, resize and set_points resize the table, clear empties it (columns stay registered).
#pragma once

#include <string>
#include <utility>

#include "Stuff/Containers/PropertyMap.h"
#include "geometry/PolyGeometry.h"

namespace orla {
namespace geometry {

template <typename _Scalar, int _Dim>
class FullGeometry : public PolyGeometry<_Scalar, _Dim> {
  using Base = PolyGeometry<_Scalar, _Dim>;

 public:
  using typename Base::ColorType;
  using typename Base::Scalar;
  using typename Base::VectorArray;
  using typename Base::VectorType;

  FullGeometry() = default;
  FullGeometry(const FullGeometry&) = default;
  FullGeometry(FullGeometry&&) = default;
  FullGeometry& operator=(const FullGeometry&) = default;
  FullGeometry& operator=(FullGeometry&&) = default;

  orla::property_map& properties() { return m_properties; }
  const orla::property_map& properties() const { return m_properties; }

  // Registers a column (or finds the one of that name); returns its slot index.
  template <typename T>
  int add_property(const std::string& name) {
    return m_properties.template add<T>(name);
  }

  void push_back(const VectorType& p, const VectorType& n) {
    Base::push_back(p, n);
    m_properties.emplace_back();
  }
  void push_back(const VectorType& p, const VectorType& n, const ColorType& c) {
    Base::push_back(p, n, c);
    m_properties.emplace_back();
  }

  void set_points(VectorArray p, VectorArray n) {
    Base::set_points(std::move(p), std::move(n));
    m_properties.resize(this->size());
  }

  // Points, normals and index vectors resized (colours untouched), then the property table.
  void resize_points(int n) {
    Base::resize(n, false);
    m_properties.resize(n);
  }
  void resize(int n) { resize_points(n); }
  // As PolyGeometry::resize(n, with_colors), with the property table resized as well.
  void resize(int n, bool with_colors) {
    Base::resize(n, with_colors);
    m_properties.resize(n);
  }

  void clear() {
    Base::clear();
    m_properties.clear();
  }

  void shrink_to_fit() {
    Base::shrink_to_fit();
    m_properties.shrink_to_fit();
  }

 protected:
  orla::property_map m_properties;
};

}  // namespace geometry
}  // namespace orla
