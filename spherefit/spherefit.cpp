// Explicit instantiation of every fit layer for the plain oriented point in float and double,
// so that the library itself compiles (and warns) once for the types the tests use.
#include "spherefit/spherefit.h"

namespace orla {
namespace spherefit {
namespace {

// Builds the layer types of the fit one on top of the other for a scalar S, each alias passing the
// previous one as the base class, so L7 contains L0 to L6. The macro further down names these
// aliases to instantiate each layer on exactly the base it has in the stack. A new or moved layer
// therefore has to change here, in the macro's own list and in its Basket line alike.
template <class S>
struct Layers {
  using P = OrientedPoint<S>;
  using W = GlsWeightFunc<P>;
  using L0 = FitBase<P, W>;
  using L1 = OrientedSphereFit<P, W, L0>;
  using L2 = OrientedSphereScaleSpaceDer<P, W, L1>;
  using L3 = MlsSphereFitDer<P, W, L2>;
  using L4 = CurvatureEstimator<P, W, L3>;
  using L5 = GLSParam<P, W, L4>;
  using L6 = GLSDer<P, W, L5>;
  using L7 = GLSGeomVar<P, W, L6>;
};

}  // namespace

// A macro is used because an explicit instantiation cannot itself be a template over S. Each such
// line compiles the members of the class, including ones that nothing calls, so an error in a
// rarely used method shows up here.
#define ORLA_SPHEREFIT_INSTANTIATE(S)                                                     \
  template class DistWeightFunc<Layers<S>::P, SmoothWeightKernel<S>>;                     \
  template class FitBase<Layers<S>::P, Layers<S>::W>;                                     \
  template class OrientedSphereFit<Layers<S>::P, Layers<S>::W, Layers<S>::L0>;            \
  template class OrientedSphereScaleSpaceDer<Layers<S>::P, Layers<S>::W, Layers<S>::L1>;  \
  template class MlsSphereFitDer<Layers<S>::P, Layers<S>::W, Layers<S>::L2>;              \
  template class CurvatureEstimator<Layers<S>::P, Layers<S>::W, Layers<S>::L3>;           \
  template class GLSParam<Layers<S>::P, Layers<S>::W, Layers<S>::L4>;                     \
  template class GLSDer<Layers<S>::P, Layers<S>::W, Layers<S>::L5>;                       \
  template class GLSGeomVar<Layers<S>::P, Layers<S>::W, Layers<S>::L6>;                   \
  template class SphereProjection<Layers<S>::P, Layers<S>::W, Layers<S>::L7>;             \
  template class Basket<Layers<S>::P, Layers<S>::W, OrientedSphereFit,                    \
                        OrientedSphereScaleSpaceDer, MlsSphereFitDer, CurvatureEstimator, \
                        GLSParam, GLSDer, GLSGeomVar, SphereProjection>;

// Both expansions must follow the includes and Layers, since an instantiation needs the full
// definitions.
ORLA_SPHEREFIT_INSTANTIATE(float)
ORLA_SPHEREFIT_INSTANTIATE(double)

#undef ORLA_SPHEREFIT_INSTANTIATE

static_assert(std::is_base_of<Layers<float>::L7, GlsFit<OrientedPoint<float>>>::value,
              "GlsFit stacks the layers in order");

}  // namespace spherefit
}  // namespace orla
