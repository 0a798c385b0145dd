// The render module: pictures of point clouds without any library beyond Eigen. image.h holds
// the RGB raster, png.h the PNG writer (filtered rows, own deflate compression),
// splat.h the orthographic point splatter with named views.
#pragma once

#include "render/image.h"
#include "render/png.h"
#include "render/splat.h"
