// Uniform sampling of a generated surface by area and the exact edge labels of the samples:
// the distance of every clean point to the nearest sharp crease, then the classes of the label
// files (1 within d = h of a crease, 2 within 3d, else 0; h = sqrt(area / points)).
#pragma once

#include <cstdint>
#include <vector>

#include "synthetic/solid.h"
#include "synthetic/surface.h"

namespace synthetic {

// A surface to sample: faces, their sharp creases and, for solids, the visibility of points.
struct Surface {
  std::vector<Face> faces;
  std::vector<Crease> creases;
  const Solid* solid = nullptr;  // null: every face point is on the surface
  // > 0: rotational faces are sampled as the planar facets of a tessellation whose facets span
  // at most this angle (radians), with the facets' normals (Face::to_facet); the labels stay
  // those of the exact creases.
  double facet_step = 0;

  static Surface of(const Solid& s) { return {s.faces(), s.creases(), &s}; }
  bool visible(const Face& f, const V3& p) const { return !solid || solid->visible(f, p); }
};

struct Cloud {
  std::vector<V3> positions;  // clean positions (noise is added to the float copy on output)
  std::vector<V3> normals;
  std::vector<double> distance;  // to the nearest crease, capped above at 3 h (then +inf)
  double spacing = 0;            // h
  double area = 0;               // sampled (visible) area

  std::vector<int> labels() const;   // two classes
  std::vector<int> labels3() const;  // three classes
};

// Estimated visible area of the surface (Monte Carlo with the given number of trial points).
double visible_area(const Surface& s, std::uint64_t seed, int trials = 40000);
// Samples the surface with the given density (points per unit area): each face gets a count
// drawn from its area, points uniform on the face, hidden points dropped.
Cloud sample_surface(const Surface& s, double density, std::uint64_t seed);
// Samples about `points` points (density from the estimated visible area).
Cloud sample_points(const Surface& s, int points, std::uint64_t seed);
// Fills cloud.distance from the creases (exact distances up to 3 h).
void label_cloud(Cloud& cloud, const std::vector<Crease>& creases);
// Moves and scales the cloud (positions, distances, spacing and area).
void transform_cloud(Cloud& cloud, const V3& center, double scale);

}  // namespace synthetic
