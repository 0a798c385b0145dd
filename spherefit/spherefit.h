// The sphere-fit module: oriented algebraic sphere fit with its scale/space and MLS
// derivatives, curvature, GLS parameters, projection, descriptor values and fit loop.
#pragma once

#include "spherefit/fit_loop.h"
#include "spherefit/gls_feature.h"
#include "spherefit/gls_fit.h"
#include "spherefit/oriented_point.h"
