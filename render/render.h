// The render module: pictures in one style. image.h holds the RGB raster, png.h PNG files
// through libpng, splat.h the orthographic point splatter with named views, text.h text
// through FreeType, picture.h the common frame (caption, body, legend) and cloud pictures,
// curves.h plots of curves, learning_curves.h the picture of a training run.
#pragma once

#include "render/curves.h"
#include "render/image.h"
#include "render/learning_curves.h"
#include "render/picture.h"
#include "render/png.h"
#include "render/splat.h"
#include "render/text.h"
