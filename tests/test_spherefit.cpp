// Checks the sphere fit against the reference cases of tests/data/spherefit/cases.txt: state,
// flags, raw coefficients, the 28 descriptor values and the fit-and-project loop, in float and
// in double, every value of every case.
#include <cmath>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "spherefit/spherefit.h"

namespace {

using namespace orla::spherefit;

// Values stay in double as read, and points() converts them to the scalar type under test, so the
// float and the double run start from the same numbers.
struct Neighbour {
  double p[3], n[3];
  // Read from the file as an integer, nonzero meaning true. It selects the set for the
  // fit-and-project loop, and checkCase() recomputes it from the distance, so a wrong flag in the
  // table is reported.
  bool inLoop;
};

// One record of the table: the input (eval, t, neighbours), the expected single fit, and the
// expected loop result in the fields starting with loop.
struct Case {
  std::string name, group, note;
  // tol and loopTol are factors on the allowed error of near(), not errors themselves. With 1 the
  // tolerances of Tol apply unchanged.
  double tol = 1, loopTol = 1, t = 0;
  double eval[3];
  std::vector<Neighbour> neighbours;
  std::string state;
  int stable = 0, plane = 0, weighted = 0;
  double uc = 0, ul[3], uq = 0;
  std::vector<double> desc;
  int loopFits = 0;
  std::string loopStop;
  std::vector<double> loopMoves;
  double loopEval[3], loopProj[3];
  std::string loopState;
  int loopPlane = 0;
  std::vector<double> loopDesc;
};

// The word nan marks a value the reference could not compute. Text that does not start with a
// number makes std::stod throw, which ends the loading.
double parseNumber(const std::string& s) {
  if (s == "nan") return std::nan("");
  return std::stod(s);
}

// Consumes the rest of the line, so the caller learns the count from the size of the result. A key
// without values gives an empty vector.
std::vector<double> numbers(std::istringstream& in) {
  std::vector<double> v;
  std::string tok;
  while (in >> tok) v.push_back(parseNumber(tok));
  return v;
}

// The count must match exactly: a missing and a surplus value both throw before out is written. A
// scalar is passed as an array of length one.
void take(const std::vector<double>& v, double* out, size_t n, const std::string& what) {
  if (v.size() != n) throw std::runtime_error("bad count for " + what);
  for (size_t i = 0; i < n; ++i) out[i] = v[i];
}

// Reads line by line with two modes. Normally the first word is a key that fills one field of c;
// after a neighbours line the next pendingNeighbours data lines are bare rows of seven numbers. An
// end line stores the case.
std::vector<Case> loadCases() {
  const std::string path = std::string(ORLA_TEST_DATA_DIR) + "/spherefit/cases.txt";
  std::ifstream file(path);
  if (!file) throw std::runtime_error("cannot open " + path);
  std::vector<Case> cases;
  // Lives outside the loop because one case is spread over many lines.
  Case c;
  std::string line;
  int pendingNeighbours = 0;
  while (std::getline(file, line)) {
    // Skipped before the neighbour count is looked at, so blank lines and comments may also stand
    // between neighbour rows without being counted.
    if (line.empty() || line[0] == '#') continue;
    std::istringstream in(line);
    if (pendingNeighbours > 0) {
      Neighbour nb;
      int l = 0;
      in >> nb.p[0] >> nb.p[1] >> nb.p[2] >> nb.n[0] >> nb.n[1] >> nb.n[2] >> l;
      // A failed extraction leaves the stream in the failed state, so this one check covers all
      // seven reads.
      if (!in) throw std::runtime_error("bad neighbour line in " + c.name);
      nb.inLoop = l != 0;
      c.neighbours.push_back(nb);
      --pendingNeighbours;
      continue;
    }
    std::string key;
    in >> key;
    if (key == "case") {
      // Value initialisation also zeroes the arrays without initialisers, so no value of the
      // previous case survives into one that omits a key.
      c = Case();
      in >> c.name;
    } else if (key == "group") {
      in >> c.group;
    } else if (key == "note") {
      // Takes the rest of the line, since a note may contain spaces that >> would stop at.
      std::getline(in, c.note);
    } else if (key == "tol") {
      in >> c.tol;
    } else if (key == "loop_tol") {
      in >> c.loopTol;
    } else if (key == "t") {
      in >> c.t;
    } else if (key == "eval") {
      take(numbers(in), c.eval, 3, "eval");
    } else if (key == "neighbours") {
      in >> pendingNeighbours;
    } else if (key == "state") {
      in >> c.state;
    } else if (key == "stable") {
      in >> c.stable;
    } else if (key == "plane") {
      in >> c.plane;
    } else if (key == "weighted") {
      in >> c.weighted;
    } else if (key == "uc") {
      take(numbers(in), &c.uc, 1, "uc");
    } else if (key == "ul") {
      take(numbers(in), c.ul, 3, "ul");
    } else if (key == "uq") {
      take(numbers(in), &c.uq, 1, "uq");
    } else if (key == "desc") {
      c.desc = numbers(in);
    } else if (key == "loop_fits") {
      in >> c.loopFits;
    } else if (key == "loop_stop") {
      in >> c.loopStop;
    } else if (key == "loop_moves") {
      c.loopMoves = numbers(in);
    } else if (key == "loop_eval") {
      take(numbers(in), c.loopEval, 3, "loop_eval");
    } else if (key == "loop_proj") {
      take(numbers(in), c.loopProj, 3, "loop_proj");
    } else if (key == "loop_state") {
      in >> c.loopState;
    } else if (key == "loop_plane") {
      in >> c.loopPlane;
    } else if (key == "loop_desc") {
      c.loopDesc = numbers(in);
    } else if (key == "end") {
      // checkCase() indexes both vectors by feature id without a bounds check, so their lengths
      // have to be settled here.
      if (c.desc.size() != 28 || c.loopDesc.size() != 28)
        throw std::runtime_error("bad descriptor length in " + c.name);
      cases.push_back(c);
    } else {
      // Throwing on an unknown key keeps a misspelt one from silently leaving a field at its
      // default.
      throw std::runtime_error("unknown key " + key);
    }
  }
  return cases;
}

const std::vector<Case>& allCases() {
  // The file is read once, on the first call. Test names, parameters and bodies then share this
  // table, so an index means the same case in each of them.
  static const std::vector<Case> cases = loadCases();
  return cases;
}

// States other than STABLE and UNSTABLE share the word UNDEFINED, the spelling used in the table.
const char* stateName(FIT_RESULT s) {
  switch (s) {
    case STABLE:
      return "STABLE";
    case UNSTABLE:
      return "UNSTABLE";
    default:
      return "UNDEFINED";
  }
}

const char* stopName(LoopStop s) {
  switch (s) {
    case LoopStop::converged:
      return "converged";
    case LoopStop::max_fits:
      return "max_fits";
    case LoopStop::not_ready:
      return "not_ready";
    default:
      return "not_finite";
  }
}

// Tolerances of the comparison rule, per scalar type.
template <class S>
struct Tol;
template <>
struct Tol<float> {
  static constexpr double atol = 1e-4, rtol = 1e-3;
};
template <>
struct Tol<double> {
  static constexpr double atol = 1e-9, rtol = 1e-7;
};

// A NaN reference accepts any non-finite result, so infinity passes as well as NaN.
template <class S>
::testing::AssertionResult near(const char* what, int index, double got, double ref, double k) {
  if (std::isnan(ref)) {
    if (!std::isfinite(got)) return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure()
           << what << "[" << index << "] = " << got << ", expected a non-finite value";
  }
  // An absolute part for references near zero plus a relative part. For ref = 2 and k = 1, float
  // allows 1e-4 + 2e-3 = 2.1e-3 and double 1e-9 + 2e-7 = 2.01e-7.
  const double allowed = k * (Tol<S>::atol + Tol<S>::rtol * std::abs(ref));
  // Written as "within the limit" so that a NaN result against a finite reference compares false
  // and falls through to the failure.
  if (std::abs(got - ref) <= allowed) return ::testing::AssertionSuccess();
  return ::testing::AssertionFailure()
         << what << "[" << index << "] = " << got << ", expected " << ref << " (error "
         << std::abs(got - ref) << " > " << allowed << ")";
}

// The case 'coincident' is where the reference yields NaN with a stable fit; our fit reports
// it as UNDEFINED with zero coefficients, in the single fit and in the loop.
bool isMended(const Case& c) { return c.name == "coincident"; }

template <class S>
std::vector<OrientedPoint<S>> points(const Case& c, bool loopOnly) {
  // Keeps the order of the file, so sums over the neighbours are formed in the same order on each
  // run.
  std::vector<OrientedPoint<S>> pts;
  for (const Neighbour& nb : c.neighbours) {
    if (loopOnly && !nb.inLoop) continue;
    using V = typename OrientedPoint<S>::VectorType;
    pts.emplace_back(V(S(nb.p[0]), S(nb.p[1]), S(nb.p[2])), V(S(nb.n[0]), S(nb.n[1]), S(nb.n[2])));
  }
  return pts;
}

template <class S>
void checkCase(const Case& c) {
  using P = OrientedPoint<S>;
  using V = typename P::VectorType;
  const S t = S(c.t);
  const V x0(S(c.eval[0]), S(c.eval[1]), S(c.eval[2]));
  const bool mended = isMended(c);

  // The loop set is the neighbours with |p - x0|^2 <= t^2.
  for (const Neighbour& nb : c.neighbours) {
    // Computed in double from the file's values in the float run too, so rounding to S cannot move
    // a neighbour across the boundary.
    double d2 = 0;
    for (int i = 0; i < 3; ++i) d2 += (nb.p[i] - c.eval[i]) * (nb.p[i] - c.eval[i]);
    EXPECT_EQ(nb.inLoop, d2 <= c.t * c.t) << "loop flag of a neighbour";
  }

  // Single fit with all neighbours.
  GlsFit<P> fit;
  const std::vector<P> all = points<S>(c, false);
  fitAt(fit, all, x0, t);
  // Both sides are C strings, so the characters have to be compared; EXPECT_EQ would compare the
  // pointers.
  EXPECT_STREQ(stateName(fit.getCurrentState()), mended ? "UNDEFINED" : c.state.c_str());
  EXPECT_EQ(fit.isStable() ? 1 : 0, mended ? 0 : c.stable);
  EXPECT_EQ(fit.isPlane() ? 1 : 0, mended ? 0 : c.plane);
  // Holds for the mended case as well: neighbours are counted even when they do not determine a
  // sphere.
  EXPECT_EQ(fit.getNumNeighbors(), c.weighted);
  EXPECT_EQ(fit.basisCenter(), x0);
  // An UNSTABLE fit still has coefficients to compare; only an UNDEFINED one must have exact
  // zeros.
  const bool defined = c.state != "UNDEFINED" && !mended;
  if (!defined) {
    EXPECT_EQ(fit.uc(), S(0));
    EXPECT_EQ(fit.ul(), V::Zero());
    EXPECT_EQ(fit.uq(), S(0));
  } else {
    EXPECT_TRUE(near<S>("uc", 0, fit.uc(), c.uc, c.tol));
    for (int i = 0; i < 3; ++i) EXPECT_TRUE(near<S>("ul", i, fit.ul()(i), c.ul[i], c.tol));
    EXPECT_TRUE(near<S>("uq", 0, fit.uq(), c.uq, c.tol));
    const auto all28 = glsFeatures(fit);
    for (int id = 0; id < kGlsFeatureCount; ++id) {
      EXPECT_TRUE(near<S>("desc", id, glsFeature(fit, id), c.desc[id], c.tol));
      // Compared for exact equality: the vector and the single-id access must deliver the same
      // value, not merely close ones.
      EXPECT_EQ(all28(id), glsFeature(fit, id)) << "feature " << id;
    }
  }

  // Fit-and-project loop with the loop set.
  GlsFit<P> lfit;
  const std::vector<P> loopSet = points<S>(c, true);
  const auto res = fitAndProject<3>(lfit, loopSet, x0, t);
  if (mended) {
    // The first fit is already unusable, so the loop ends after it with the evaluation point
    // unmoved. The return skips the stored loop values, which do not apply to this case.
    EXPECT_EQ(res.fits, 1);
    EXPECT_STREQ(stopName(res.stop), "not_ready");
    EXPECT_STREQ(stateName(lfit.getCurrentState()), "UNDEFINED");
    EXPECT_FALSE(lfit.isPlane());
    EXPECT_EQ(res.eval, x0);
    return;
  }
  EXPECT_EQ(res.fits, c.loopFits);
  EXPECT_STREQ(stopName(res.stop), c.loopStop.c_str());
  EXPECT_STREQ(stateName(lfit.getCurrentState()), c.loopState.c_str());
  EXPECT_EQ(lfit.isPlane() ? 1 : 0, c.loopPlane);
  EXPECT_EQ(res.nbMoves, int(c.loopMoves.size()));
  // Bounded by both lengths because the count check above does not abort the test when they
  // differ.
  for (int i = 0; i < res.nbMoves && i < int(c.loopMoves.size()); ++i)
    EXPECT_TRUE(near<S>("loop_moves", i, res.moves[i], c.loopMoves[i], c.loopTol));
  for (int i = 0; i < 3; ++i) {
    EXPECT_TRUE(near<S>("loop_eval", i, res.eval(i), c.loopEval[i], c.loopTol));
    EXPECT_TRUE(near<S>("loop_proj", i, res.proj(i), c.loopProj[i], c.loopTol));
  }
  // After an undefined last fit there is no descriptor to compare.
  if (c.loopState != "UNDEFINED") {
    for (int id = 0; id < kGlsFeatureCount; ++id)
      EXPECT_TRUE(near<S>("loop_desc", id, glsFeature(lfit, id), c.loopDesc[id], c.loopTol));
  }
}

class SphereFitCase : public ::testing::TestWithParam<size_t> {};

TEST_P(SphereFitCase, FloatMatchesReference) { checkCase<float>(allCases()[GetParam()]); }
TEST_P(SphereFitCase, DoubleMatchesReference) { checkCase<double>(allCases()[GetParam()]); }

// The parameters are indices rather than whole cases; the test bodies look the case up in
// allCases().
std::vector<size_t> caseIndices() {
  std::vector<size_t> v(allCases().size());
  for (size_t i = 0; i < v.size(); ++i) v[i] = i;
  return v;
}

INSTANTIATE_TEST_SUITE_P(Fixture, SphereFitCase, ::testing::ValuesIn(caseIndices()),
                         [](const ::testing::TestParamInfo<size_t>& info) {
                           // GoogleTest accepts only unique names made of letters, digits and
                           // underscores here, so case names in the table must follow that.
                           return allCases()[info.param].name;
                         });

// loadCases() drops a last case that has no end line without an error; this count catches such a
// truncated table. It has to change together with the table.
TEST(SphereFitFixture, HasAllCases) { EXPECT_EQ(allCases().size(), 32u); }

// The relative plane test looks at the sphere against the size of the neighbourhood: a gently
// curved patch (radius 2e3 times its own size) is a sphere at every scale of the coordinates, a
// flat one a plane at every scale. The absolute test, the default, takes the curved patch
// scaled up by 1e3 for a plane.
TEST(SphereFitPlaneTest, RelativeTestDoesNotChangeWithTheScaleOfTheCloud) {
  using P = OrientedPoint<float>;
  using V = P::VectorType;
  // Hides the table's Case inside this test.
  struct Case {
    PlaneTest test;
    double radius;  // 0: flat
    float scale;
    bool plane;
  };
  const Case cases[] = {
      {PlaneTest::relative, 2e3, 1e-3f, false}, {PlaneTest::relative, 2e3, 1.f, false},
      {PlaneTest::relative, 2e3, 1e3f, false},  {PlaneTest::relative, 0.0, 1e-3f, true},
      {PlaneTest::relative, 0.0, 1.f, true},    {PlaneTest::relative, 0.0, 1e3f, true},
      {PlaneTest::absolute, 2e3, 1.f, false},   {PlaneTest::absolute, 2e3, 1e3f, true},
      {PlaneTest::absolute, 0.0, 1e3f, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << (c.test == PlaneTest::relative ? "relative" : "absolute")
                                      << " radius " << c.radius << " scale " << c.scale);
    std::vector<P> pts;
    // An 11 x 11 grid over -0.5 to 0.5. Its corners are about 0.71 from the centre, inside the
    // scale of 1 used below.
    for (int i = -5; i <= 5; ++i)
      for (int j = -5; j <= 5; ++j) {
        const double x = 0.1 * i, y = 0.1 * j;
        // Height of a sphere that touches the origin and has its centre at (0, 0, radius). At a
        // corner it is only about 0.5 / 4000 = 1.25e-4, roughly one float step at 2000, so the
        // subtraction is done in double.
        const double z =
            c.radius > 0 ? c.radius - std::sqrt(c.radius * c.radius - x * x - y * y) : 0.0;
        // Points from the surface towards the sphere's centre, which becomes +z in the flat case.
        const V n =
            c.radius > 0 ? V(float(-x), float(-y), float(c.radius - z)).normalized() : V(0, 0, 1);
        // Only the position is scaled; a uniform scaling leaves unit normals as they are.
        pts.emplace_back(V(float(x), float(y), float(z)) * c.scale, n);
      }
    GlsFit<P> fit;
    EXPECT_EQ(fit.planeTest(), PlaneTest::absolute);
    fit.setPlaneTest(c.test);
    // t grows with the cloud, so the same points carry the same relative weights at each scale and
    // only the plane test can change the outcome.
    fitAt(fit, pts, V::Zero(), 1.f * c.scale);
    ASSERT_TRUE(fit.isReady());
    EXPECT_EQ(fit.planeTest(), c.test);  // kept through init()
    EXPECT_EQ(fit.isPlane(), c.plane);
  }
}

}  // namespace
