// The fixed shapes of the benchmark and training sets: the cube fractal, a pair of planes at a
// dihedral angle, single boxes and cylinders, the procedural CAD parts and the three
// architectural scenes. Each returns a solid (or a surface) in its natural units; the suite
// scales and samples them.
#pragma once

#include <cstdint>
#include <string>

#include "synthetic/mesh.h"
#include "synthetic/sampling.h"
#include "synthetic/solid.h"

namespace synthetic {

// Depth by which an attached primitive reaches into the face it stands on, relative to the size
// of the shape; makes contact faces lie strictly inside (they are dropped) while the contact
// curve is computed exactly in the face plane.
constexpr double kEmbed = 1e-6;

// Cube of side `side` centred at the origin; level k adds cubes of a third of the side on the
// centre of every free face of the cubes of level k - 1.
Solid cube_fractal(int level, double side = 1.0);
// Two unit squares sharing the side x = z = 0, 0 <= y <= 1, at the given dihedral angle
// (degrees; 90 is a right angle, 180 flat). Normals point away from the inside of the angle.
Surface plane_pair(double dihedral_degrees);
Solid single_box(double x, double y, double z);
Solid single_cylinder(double radius, double height);
// The procedural part of the given seed.
Solid cad_part(std::uint64_t seed);
// A turned part (shaft or bushing along z: shoulders, grooves, tapers, chamfers, a hexagon
// collar, flats, keyways, bores) and a spur gear (teeth, hub, bore, keyway, lightening holes) of
// the given seed.
Solid turned_part(std::uint64_t seed);
Solid gear_part(std::uint64_t seed);
// A thin-walled part of the given seed (an open tray or hollow box, a tube or cup, a finned
// plate or a stack of thin plates on a spine), walls 0.003 to 0.05 thick on a part about 1.2
// wide.
Solid shell_part(std::uint64_t seed);
// A closed low-poly organic mesh of the given seed (an icosahedron subdivided `levels` times,
// 20 * 4^levels triangles, pushed in and out by a smooth random field, jittered, stretched and
// sometimes cut flat), like a coarse scan: its facets meet at angles from shallow to sharp.
Mesh lowpoly_blob(std::uint64_t seed, int levels);
// Architectural scenes: "lans" (village), "empire" (stepped tower), "church".
Solid scene(const std::string& name, std::uint64_t seed);

}  // namespace synthetic
