// synthetic::Loop2: a closed plane curve made of straight segments and circular arcs, the
// boundary of a face region or of an extrusion's cross-section (rounded polygons, discs,
// rectangles). Regions are simply connected; holes are made by subtracting solids instead.
#pragma once

#include <vector>

#include "synthetic/vec.h"

namespace synthetic {

struct LoopElement {
  bool is_arc = false;
  V2 a, b;            // segment end points; arc start and end points
  V2 center;          // arcs
  double radius = 0;  // arcs
  double theta0 = 0;  // arcs: start angle
  double sweep = 0;   // arcs: signed sweep (positive = counter-clockwise)

  V2 point(double s) const;    // s in [0, 1]
  V2 tangent(double s) const;  // unit tangent in the direction of travel
  double length() const;
  bool angle_in_arc(double phi) const;  // arcs: phi lies in the swept range
};

class Loop2 {
 public:
  std::vector<LoopElement> elements;

  static Loop2 rectangle(double x0, double y0, double x1, double y1);
  static Loop2 circle(V2 center, double radius);
  // A counter-clockwise polygon whose corners i with radii[i] > 0 are rounded with a tangent
  // arc of that radius (convex corners only; radii of reflex corners are ignored). The polygon
  // is reversed first when it is given clockwise.
  static Loop2 rounded_polygon(std::vector<V2> vertices, std::vector<double> radii);

  bool inside(V2 p) const;
  double boundary_distance(V2 p) const;
  double area() const;  // absolute enclosed area
  void bounds(V2& lo, V2& hi) const;
  // Parameters t where the line p + t d crosses the curve (unsorted).
  void line_crossings(V2 p, V2 d, std::vector<double>& t) const;
  // Points where the circle (c, r) meets the curve.
  void circle_crossings(V2 c, double r, std::vector<V2>& points) const;
};

}  // namespace synthetic
