// The sphere-fit module: oriented algebraic sphere fit with its scale/space and MLS
// derivatives, curvature, GLS parameters, projection, descriptor values and fit loop.
//
// Use:
//   using Fit = orla::spherefit::GlsFit<Point>;   // Point: Scalar, VectorType, pos(), normal()
//   Fit fit;
//   fit.setWeightFunc(Fit::WeightFunction(t));    // distance weight, smooth kernel, scale t
//   fit.init(x);                                  // evaluation point = basis centre
//   for (const Point& p : neighbours) fit.addNeighbor(p);
//   fit.finalize();
//   if (fit.isStable()) {
//     fit.computeCurvature(true);
//     float v = orla::spherefit::glsFeature(fit, id);   // id 0..27, see gls_feature.h
//   }
// A caller with its own projection step stacks it with GlsFitWith<Point, ItsLayer>; fitAt()
// and fitAndProject() in fit_loop.h are the one-fit sequence above and the re-centring loop.
#pragma once

#include "spherefit/fit_loop.h"
#include "spherefit/gls_feature.h"
#include "spherefit/gls_fit.h"
#include "spherefit/oriented_point.h"
