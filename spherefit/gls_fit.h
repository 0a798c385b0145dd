// The composed fit used by the descriptor computation: oriented sphere fit, scale/space
// derivatives, MLS derivatives, curvature, GLS parameters and derivatives, geometric variation,
// and (in GlsFit) the projection onto the sphere.
#pragma once

#include "spherefit/basket.h"
#include "spherefit/curvature.h"
#include "spherefit/gls_der.h"
#include "spherefit/gls_geom_var.h"
#include "spherefit/gls_param.h"
#include "spherefit/mls_sphere_fit_der.h"
#include "spherefit/oriented_sphere_fit.h"
#include "spherefit/projection.h"
#include "spherefit/scale_space_der.h"
#include "spherefit/weight_func.h"
#include "spherefit/weight_kernel.h"

namespace orla {
namespace spherefit {

/// Distance weight with the smooth kernel, for neighbour type P.
template <class P>
using GlsWeightFunc = DistWeightFunc<P, SmoothWeightKernel<typename P::Scalar>>;

/// Every layer of the descriptor fit, topped with the extra layers Ext... (for example a
/// projection step of the caller's own).
template <class P, template <class, class, class> class... Ext>
using GlsFitWith =
    Basket<P, GlsWeightFunc<P>, OrientedSphereFit, OrientedSphereScaleSpaceDer, MlsSphereFitDer,
           CurvatureEstimator, GLSParam, GLSDer, GLSGeomVar, Ext...>;

/// The descriptor fit with SphereProjection on top.
template <class P>
using GlsFit = GlsFitWith<P, SphereProjection>;

}  // namespace spherefit
}  // namespace orla
