// Properties of the sphere fit beyond the reference table: the weight kernel example, the exact
// unit sphere, the first derivatives of the edge example, the normal-flip symmetry, the mended
// degenerate fits, feature ids, reuse of one fit object, a caller's own top layer, and that a
// fit allocates nothing.
#include <atomic>
#include <cmath>
#include <cstdlib>
#include <new>
#include <vector>

#include <gtest/gtest.h>

#include "spherefit/spherefit.h"

namespace {
// Constant-initialised, so allocations made by static initialisers before main already find a
// valid counter. Atomic because operator new can run on several threads.
std::atomic<long> g_allocations{0};
}  // namespace

// Replaces the global operator for the whole test program. The standard array form forwards to it,
// so containers and arrays are counted alike.
void* operator new(std::size_t n) {
  ++g_allocations;
  // malloc(0) may return null, but operator new must return a valid pointer even for size zero,
  // hence the minimum of one byte.
  if (void* p = std::malloc(n ? n : 1)) return p;
  throw std::bad_alloc();
}
// Memory from the operator above comes from malloc, so both the plain and the sized form must hand
// it to free.
void operator delete(void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }

namespace {

using namespace orla::spherefit;
using P = OrientedPoint<float>;
using V = P::VectorType;
using Fit = GlsFit<P>;
using PD = OrientedPoint<double>;
using VD = PD::VectorType;

// Two flat faces that meet in an edge: three points in the plane z = 0 with normal +z and three in
// the plane x = 0 with normal +x. The farthest is 0.75 from the origin, so all six lie within a
// scale of 1.
std::vector<P> edgeExample() {
  return {P(V(0, 0, 0), V(0, 0, 1)),          P(V(-0.5f, 0, 0), V(0, 0, 1)),
          P(V(-0.25f, 0.5f, 0), V(0, 0, 1)),  P(V(0, 0.25f, -0.5f), V(1, 0, 0)),
          P(V(0, -0.5f, -0.25f), V(1, 0, 0)), P(V(0, 0, -0.75f), V(1, 0, 0))};
}

// On the unit sphere about the origin the outward normal equals the position, so x serves as both.
// For the last point 0.36^2 + 0.48^2 + 0.8^2 = 1.
std::vector<PD> unitSphereExample() {
  const VD p[6] = {VD(0, 0, 1),     VD(0.6, 0, 0.8),  VD(-0.6, 0, 0.8),
                   VD(0, 0.6, 0.8), VD(0, -0.6, 0.8), VD(0.36, 0.48, 0.8)};
  std::vector<PD> pts;
  for (const VD& x : p) pts.emplace_back(x, x);
  return pts;
}

std::vector<P> unitSphereExampleFloat() {
  std::vector<P> pts;
  for (const PD& p : unitSphereExample())
    pts.emplace_back(p.pos().cast<float>(), p.normal().cast<float>());
  return pts;
}

TEST(SphereFitWeight, KernelExampleAtHalfTheScale) {
  const GlsWeightFunc<PD> w(1.0);
  const VD q(0.5, 0, 0);
  // The numbers fit the kernel (1 - d^2/t^2)^2: with d = 0.5 and t = 1 it is 0.75^2 = 0.5625.
  EXPECT_DOUBLE_EQ(w.w(q), 0.5625);
  const auto dw = w.dw(q);
  // Entry 0 is the derivative by the scale, 2 * 0.75 * 2 * 0.25 = 0.75; the entries after it
  // belong to x, y and z.
  EXPECT_DOUBLE_EQ(dw(0), 0.75);
  EXPECT_DOUBLE_EQ(dw(1), 1.5);
  EXPECT_DOUBLE_EQ(dw(2), 0.0);
  EXPECT_DOUBLE_EQ(dw(3), 0.0);
  const auto h = w.d2w(q);
  Eigen::Matrix4d expected;
  expected << -1.75, 2, 0, 0,  //
      2, -1, 0, 0,             //
      0, 0, -3, 0,             //
      0, 0, 0, -3;
  EXPECT_LT((h - expected).cwiseAbs().maxCoeff(), 1e-14) << h;
}

TEST(SphereFitWeight, CentreAndSupportBoundary) {
  const GlsWeightFunc<PD> w(2.0);
  EXPECT_DOUBLE_EQ(w.w(VD::Zero()), 1.0);
  EXPECT_EQ(w.dw(VD::Zero()), Eigen::RowVector4d::Zero());
  EXPECT_EQ(w.d2w(VD::Zero()), Eigen::Matrix4d::Zero());
  EXPECT_EQ(w.w(VD(0, 2, 0)), 0.0);
  // Beyond the scale the weight must be cut off. The bare polynomial would rise again: at 2.5 with
  // t = 2 it gives (1 - 1.5625)^2, about 0.32.
  EXPECT_EQ(w.w(VD(0, 2.5, 0)), 0.0);
  EXPECT_EQ(w.dw(VD(0, 2.5, 0)), Eigen::RowVector4d::Zero());
  EXPECT_EQ(w.d2w(VD(0, 2.5, 0)), Eigen::Matrix4d::Zero());
  EXPECT_EQ(w.evalScale(), 2.0);
}

TEST(SphereFitWeight, NeighbourExactlyAtTheScaleIsNotCounted) {
  Fit fit;
  fit.setWeightFunc(Fit::WeightFunction(1.0f));
  fit.init(V::Zero());
  // At distance 1 = t the weight is zero, so the neighbour is refused and not counted. The count
  // can therefore be smaller than the number of points handed in.
  EXPECT_FALSE(fit.addNeighbor(P(V(1, 0, 0), V(0, 0, 1))));
  EXPECT_FALSE(fit.addNeighbor(P(V(0, 0, 3), V(0, 0, 1))));
  EXPECT_TRUE(fit.addNeighbor(P(V(0.5f, 0, 0), V(0, 0, 1))));
  EXPECT_EQ(fit.getNumNeighbors(), 1);
}

TEST(SphereFitExact, UnitSphereIsReproduced) {
  GlsFit<PD> fit;
  fitAt(fit, unitSphereExample(), VD(0, 0, 1), 1.0);
  ASSERT_TRUE(fit.isStable());
  EXPECT_FALSE(fit.isPlane());
  // Coefficients are relative to the basis centre (0, 0, 1). With q = x - centre, q_z + 0.5 |q|^2
  // equals 0.5 (|x|^2 - 1), which vanishes exactly on the unit sphere.
  EXPECT_NEAR(fit.uq(), 0.5, 1e-12);
  EXPECT_LT((fit.ul() - VD(0, 0, 1)).norm(), 1e-12);
  EXPECT_NEAR(fit.uc(), 0.0, 1e-12);
  EXPECT_NEAR(fit.tau(), 0.0, 1e-12);
  EXPECT_NEAR(fit.kappa(), 1.0, 1e-12);
  EXPECT_NEAR(fit.fitness(), 0.0, 1e-12);
  EXPECT_NEAR(fit.k1(), 1.0, 1e-10);
  EXPECT_NEAR(fit.k2(), 1.0, 1e-10);
  // The points lie on one sphere whatever their weights, so changing the weights does not change
  // the fit and its derivatives vanish.
  EXPECT_LT(fit.dUc().norm() + fit.dUl().norm() + fit.dUq().norm(), 1e-12);
  EXPECT_LT(fit.d2Uc().norm() + fit.d2Uq().norm(), 1e-10);
  const auto d = glsFeatures(fit);
  Eigen::Matrix<double, 28, 1> expected = Eigen::Matrix<double, 28, 1>::Zero();
  expected(1) = 1;                  // kappa t
  expected(5) = expected(6) = 1;    // k1 t, k2 t
  expected(9) = 1;                  // eta z
  expected(15) = 1;                 // dtau / dz
  // The normal's derivative starts at id 16 and is stored column by column, scale first: 16 + 3*1
  // + 0 = 19 and 16 + 3*2 + 1 = 23. Since t = 1, the scaling by t does not show in these values.
  expected(19) = expected(23) = 1;  // dN_x / dx, dN_y / dy
  EXPECT_LT((d - expected).cwiseAbs().maxCoeff(), 1e-10) << d.transpose();
  EXPECT_LT((fit.project(VD(0, 0, 1)) - VD(0, 0, 1)).norm(), 1e-12);
  // project() takes and returns global coordinates, not ones relative to the basis centre: a point
  // 0.3 above the pole comes back to the pole.
  EXPECT_LT((fit.project(VD(0, 0, 1.3)) - VD(0, 0, 1)).norm(), 1e-12);
  // The tangent plane spanned by the normal derivative gives the same curvatures here.
  fit.computeCurvature(false);
  EXPECT_NEAR(fit.k1(), 1.0, 1e-10);
  EXPECT_NEAR(fit.k2(), 1.0, 1e-10);
}

TEST(SphereFitExact, EdgeExampleFirstDerivatives) {
  Fit fit;
  fitAt(fit, edgeExample(), V::Zero(), 1.0f);
  ASSERT_TRUE(fit.isStable());
  // Ordered like the weight derivative: scale first, then x, y, z.
  const float duc[4] = {0.1041322615f, -0.0154851279f, 0.0314320062f, -0.1494146632f};
  const float duq[4] = {0.1141517522f, -0.0033323164f, 0.1052648490f, -0.2977473169f};
  for (int a = 0; a < 4; ++a) {
    EXPECT_NEAR(fit.dUc()(a), duc[a], 1e-5f) << a;
    EXPECT_NEAR(fit.dUq()(a), duq[a], 1e-5f) << a;
  }
  EXPECT_NEAR(fit.k1(), 1.971874855f, 1e-4f);
  EXPECT_NEAR(fit.k2(), -0.070486057f, 1e-5f);
  const float geomVar = fit.geomVar();
  const float dt = fit.dtau_normalized()(0), dk = fit.dkappa_normalized()(0);
  // geomVar is built from the scale derivatives alone, entry or column 0 of each: the squares of
  // dtau and dkappa plus the squared length of the deta column.
  EXPECT_FLOAT_EQ(geomVar, dt * dt + fit.deta_normalized().col(0).squaredNorm() + dk * dk);
  // The second derivatives are symmetric.
  EXPECT_LT((fit.d2Uc() - fit.d2Uc().transpose()).cwiseAbs().maxCoeff(), 1e-4f);
  EXPECT_LT((fit.d2Uq() - fit.d2Uq().transpose()).cwiseAbs().maxCoeff(), 1e-4f);
}

TEST(SphereFitSymmetry, FlippedNormalsFlipEverythingButFitness) {
  std::vector<P> pts = edgeExample(), flipped;
  for (const P& p : pts) flipped.emplace_back(p.pos(), -p.normal());
  Fit a, b;
  // With t = 0.9 and a point off the origin, factors of t and terms in the position are not hidden
  // by values of 1 and 0.
  fitAt(a, pts, V(0.05f, -0.02f, 0.01f), 0.9f);
  fitAt(b, flipped, V(0.05f, -0.02f, 0.01f), 0.9f);
  ASSERT_TRUE(a.isStable());
  ASSERT_TRUE(b.isStable());
  EXPECT_NEAR(b.uc(), -a.uc(), 1e-6f);
  EXPECT_NEAR(b.uq(), -a.uq(), 1e-6f);
  const auto da = glsFeatures(a), db = glsFeatures(b);
  for (int id = 0; id < kGlsFeatureCount; ++id) {
    // Feature 2, the fitness, keeps its sign. For ids 5 and 6 this also demands that k1 and k2
    // keep their places; sorted by signed value, a pair such as 1.97 and -0.07 would turn into
    // 0.07 and -1.97.
    const float sign = id == 2 ? 1.0f : -1.0f;
    // The bound grows with the value but does not fall below 1e-4, so features near zero are not
    // held to a vanishing tolerance.
    EXPECT_NEAR(db(id), sign * da(id), 1e-4f * (1 + std::abs(da(id)))) << "feature " << id;
  }
}

// Fits whose data do not determine a sphere are UNDEFINED with zero coefficients, never NaN.
TEST(SphereFitMended, DegenerateFitsAreUndefined) {
  struct Situation {
    const char* what;
    std::vector<P> pts;
  };
  std::vector<Situation> situations;
  // Seven neighbours are more than the six of edgeExample(), which give a stable fit, so it is the
  // geometry and not the count that leaves these fits undefined.
  situations.push_back(
      {"coincident positions", std::vector<P>(7, P(V(0.25f, 0.125f, 0), V(0, 0, 1)))});
  situations.push_back({"all at the centre", std::vector<P>(7, P(V::Zero(), V(0, 0, 1)))});
  std::vector<P> zeroNormals;
  // The positions are those of a stable fit; only the information from the normals is taken away.
  for (const P& p : edgeExample()) zeroNormals.emplace_back(p.pos(), V::Zero());
  situations.push_back({"zero normals", zeroNormals});
  for (const Situation& s : situations) {
    Fit fit;
    fitAt(fit, s.pts, V::Zero(), 1.0f);
    EXPECT_EQ(fit.getCurrentState(), UNDEFINED) << s.what;
    EXPECT_FALSE(fit.isReady()) << s.what;
    EXPECT_FALSE(fit.isStable()) << s.what;
    EXPECT_FALSE(fit.isPlane()) << s.what;
    EXPECT_EQ(fit.uc(), 0.0f) << s.what;
    EXPECT_EQ(fit.ul(), V::Zero()) << s.what;
    EXPECT_EQ(fit.uq(), 0.0f) << s.what;
    EXPECT_EQ(fit.getNumNeighbors(), int(s.pts.size())) << s.what;
    // Runs on the object that has just failed. The loop has to stop after its first fit instead of
    // projecting onto zero coefficients.
    const auto res = fitAndProject(fit, s.pts, V::Zero(), 1.0f);
    EXPECT_EQ(res.fits, 1) << s.what;
    EXPECT_EQ(res.stop, LoopStop::not_ready) << s.what;
  }
}

TEST(SphereFitFeatures, IdsOutsideTheTableGiveZero) {
  Fit fit;
  fitAt(fit, edgeExample(), V::Zero(), 1.0f);
  for (int id : {-1, 28, 99}) EXPECT_EQ(glsFeature(fit, id), 0.0f) << id;
  const auto deta = fit.deta_normalized();
  for (int c = 0; c < 4; ++c)
    for (int r = 0; r < 3; ++r) EXPECT_EQ(glsFeature(fit, 16 + 3 * c + r), deta(r, c));
  EXPECT_EQ(glsFeature(fit, 5), fit.k1() * fit.evalScale());
}

TEST(SphereFitReuse, InitForgetsThePreviousFit) {
  Fit reused, fresh;
  fitAt(reused, unitSphereExampleFloat(), V(0, 0, 1), 1.0f);
  fitAt(reused, edgeExample(), V::Zero(), 1.0f);
  fitAt(fresh, edgeExample(), V::Zero(), 1.0f);
  // Exact equality is fair because both objects process the same points in the same order; any sum
  // left over from the sphere fit would show up as a difference.
  EXPECT_EQ(glsFeatures(reused), glsFeatures(fresh));
  EXPECT_EQ(reused.getNumNeighbors(), fresh.getNumNeighbors());
}

// A caller's own top layer, composed like the descriptor code composes its projection.
template <class DataPoint, class WeightFunc, class T>
class HalfwayProjection : public T {
 public:
  using VectorType = typename T::VectorType;
  // Hides T::project() without being virtual, so it takes effect only when called on the complete
  // fit type or a layer above this one.
  VectorType project(const VectorType& z) const {
    // The qualification is needed: an unqualified call would find this method again and recurse
    // without end.
    const VectorType onSphere = T::project(z);
    return z + (onSphere - z) / 2;
  }
};

TEST(SphereFitLayers, CallerLayerOnTop) {
  GlsFitWith<P, SphereProjection, HalfwayProjection> own;
  Fit plain;
  fitAt(own, edgeExample(), V::Zero(), 1.0f);
  fitAt(plain, edgeExample(), V::Zero(), 1.0f);
  // The extra layer changes only project(), so the coefficients and features must agree to the
  // last bit.
  EXPECT_EQ(glsFeatures(own), glsFeatures(plain));
  const V z(0.1f, 0.2f, 0.3f);
  EXPECT_LT((own.project(z) - (z + plain.project(z)) / 2).norm(), 1e-6f);
}

// A neighbour type whose accessors return values rather than references.
struct ByValuePoint {
  using Scalar = float;
  using VectorType = Eigen::Vector3f;
  VectorType p, n;
  // Returns a temporary. Fit code that kept a reference or an unevaluated Eigen expression on it
  // past the statement would read a dead object.
  VectorType pos() const { return p; }
  VectorType normal() const { return n; }
};

TEST(SphereFitLayers, NeighbourAccessorsByValue) {
  GlsFit<ByValuePoint> a;
  Fit b;
  std::vector<ByValuePoint> pts;
  for (const P& p : edgeExample()) pts.push_back({p.pos(), p.normal()});
  fitAt(a, pts, V::Zero(), 1.0f);
  fitAt(b, edgeExample(), V::Zero(), 1.0f);
  EXPECT_EQ(glsFeatures(a), glsFeatures(b));
}

TEST(SphereFitAllocation, FitAndLoopAllocateNothing) {
  const std::vector<P> pts = edgeExample();
  Fit fit;
  // The points are built before this reading, so their storage is not counted.
  const long before = g_allocations.load();
  const auto res = fitAndProject(fit, pts, V::Zero(), 1.0f);
  const auto d = glsFeatures(fit);
  // Read before the first assertion, because GoogleTest may allocate on its own.
  const long after = g_allocations.load();
  EXPECT_EQ(after, before);
  // Shows that the counted stretch ran the loop to its regular end and did not stop at an early
  // exit.
  EXPECT_EQ(res.stop, LoopStop::converged);
  EXPECT_TRUE(d.allFinite());
}

}  // namespace
