// The synthetic module: procedural labelled point clouds for the benchmark suite and the
// training sets. Include this header for everything; the pieces are
//   vec.h, portable_math.h, rng.h      numbers, reproducible on every machine
//   loop2.h, surface.h, primitive.h    plane curves, faces and creases, primitive solids
//   intersect.h, solid.h               constructive solids with exact creases
//   sampling.h                         uniform sampling by area and crease-distance labels
//   shapes.h                           fractal, plane pair, box, cylinder, CAD parts, scenes
//   mesh.h                             users' triangle meshes to labelled clouds
//   cloud_io.h, suite.h                files, stamps and the suite / training runner
#pragma once

#include "synthetic/cloud_io.h"
#include "synthetic/mesh.h"
#include "synthetic/sampling.h"
#include "synthetic/shapes.h"
#include "synthetic/suite.h"
