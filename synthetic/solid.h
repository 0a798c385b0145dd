// synthetic::Solid: a constructive part, the union of its added primitives minus the union of
// its subtracted ones. build() finds the faces and the sharp creases of the boundary (own edges
// and intersection curves, cut to where they lie on the boundary); the boundary is then sampled
// uniformly by area and labelled by distance to those creases (see sampling.h).
#pragma once

#include <string>
#include <vector>

#include "synthetic/primitive.h"
#include "synthetic/surface.h"

namespace synthetic {

// Creases are normal jumps above 30 degrees.
constexpr double kSharpCos = 0.86602540378443864676;

class Solid {
 public:
  std::vector<Primitive> prims;

  int add(const Primitive& p);
  // True when p can join the solid: every meeting of its faces with the faces already there is
  // of a supported kind (see intersect.h).
  bool compatible(const Primitive& p) const;
  // Adds p when it is compatible; false (and the solid unchanged) otherwise.
  bool try_add(const Primitive& p);
  // Computes faces and creases. Returns false (with a reason) when two faces meet in an
  // unsupported way.
  bool build(std::string* reason = nullptr);

  const std::vector<Face>& faces() const { return faces_; }
  const std::vector<Crease>& creases() const { return creases_; }
  Box3 bounds() const;  // of the added primitives
  // A point of face f lies on the boundary of the solid.
  bool visible(const Face& f, const V3& p) const;
  // A point of crease candidate c lies on the boundary where its faces meet.
  bool crease_visible(const Crease& c, const V3& p) const;
  double eps() const { return eps_; }
  // The solid built; should that fail (its primitives were all checked by try_add), its first
  // primitive alone, built.
  Solid built_or_first() const;

 private:
  void index();
  const std::vector<int>& near(const V3& p) const;

  std::vector<Face> faces_;
  std::vector<Crease> creases_;
  double eps_ = 1e-9;
  // Uniform grid of primitive bounds for containment queries.
  Box3 grid_box_;
  int dims_[3] = {0, 0, 0};
  double cell_[3] = {1, 1, 1};
  std::vector<std::vector<int>> cells_;
  std::vector<int> none_;
};

}  // namespace synthetic
