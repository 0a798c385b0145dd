// orla-accuracy: how well users get their clouds classified. For every model (a generated CAD part
// or a real model: cloud, exact labels and, for the density cases, the surface to sample again) it
// writes the everyday variants of the cloud as PLY files, classifies each with a classification
// program (build/tools/orla-classify, as a user runs it) and every network asked for, and scores
// the classes per point: MCC of "class 1" against the exact label 1 (edge). It also scores the
// two classical detectors on the unchanged clouds at their best threshold, as references.
//
// Output: one CSV line per model, network and case (stdout, or --csv FILE), the drop against
// the unchanged cloud, and a markdown table of the same (--table FILE).
//
// The variants (fixed seeds; h = mean distance to the 10th nearest neighbour):
//   base          the cloud as given (float coordinates)
//   rotated       a random rotation about the centroid
//   moved         translated by (5e6, 4e6, 3e6), written as double
//   moved_x1000   scaled by 1000 about the centroid, then moved as above, double
//   scaled_1e-6   every coordinate times 1e-6 (metres given as kilometres, micrometres as metres)
//   shuffled      points in a random order (the labels follow)
//   no_normals    the file without normals
//   half_flipped  the normals of a random half of the points turned over
//   all_flipped   every normal turned over (an inverted mesh's)
//   length_0.5, length_5   normals of that length
//   noise_0.5h    Gaussian displacement along the normal, sigma 0.5 h (labels kept)
//   noise_0.5h_no_normals  the same file without normals
//   floor_4x, floor_10x    a square floor, side 4 / 10 times the part's largest horizontal
//                 extent, under the part's lowest point (z), sampled at the part's density
//                 (10 / (pi h^2) points per unit area), its points closer than 2 h to the
//                 part left out; only the part's points are scored
//   floor_4x_no_normals  the floor_4x file without normals
//   stray_2       two points 20 bounding-box diagonals away from the centroid
//   stray_2_no_normals, stray_2_all_flipped  the same file without normals, with every
//                 normal turned over
//   zeros_60pc    1.5 n points at the origin (60 % of the file, as invalid returns), not scored
//   doubled       every point twice
//   zero_normals_10pc  a tenth of the normals (0, 0, 0) or NaN
//   constant_normals   (0, 0, 1) for every point, as a writer that had none may put
//   mismatched_normals the normals of other points (shuffled apart from the positions)
//   overlap       every point twice, the copy displaced by a Gaussian of sigma 0.05 h per axis
//                 (the same points in two registered scans; labels of the single cloud, whose
//                 edge band is wider than that of a cloud of twice the points)
//   density_gradient  points kept with a probability falling linearly along x from 1 to 1/4
//                 (labels of the full density)
//   density_x4, density_x0.25  the surface sampled again with 4 times / a quarter of the
//                 points, labels made for the new density (only for models with a surface)
#include <omp.h>

#include <Eigen/Dense>
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iostream>
#include <map>
#include <memory>
#include <nanoflann.hpp>
#include <numeric>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "plyio/plyio.h"
#include "synthetic/synthetic.h"

namespace fs = std::filesystem;

namespace {

using Vec3 = Eigen::Vector3d;

struct Cloud {
  std::vector<Vec3> p;
  std::vector<Vec3> n;
  std::vector<int> label;  // 0 or 1
};

struct Model {
  std::string name;
  Cloud cloud;
  // Samples the model's surface with about `points` points, labels made for that density;
  // empty when the model has no surface to sample again.
  std::function<Cloud(int points)> resample;
  bool variants = true;  // false: only the unchanged cloud is scored (Table 4's clouds)
};

// ---- kd-tree -----------------------------------------------------------------------------

struct Points {
  const std::vector<Vec3>* pts;
  std::size_t kdtree_get_point_count() const { return pts->size(); }
  double kdtree_get_pt(std::size_t i, std::size_t d) const { return (*pts)[i][int(d)]; }
  template <class B>
  bool kdtree_get_bbox(B&) const {
    return false;
  }
};
using Tree = nanoflann::KDTreeSingleIndexAdaptor<nanoflann::L2_Simple_Adaptor<double, Points>,
                                                 Points, 3, std::size_t>;

struct Index {
  Points adaptor;
  std::unique_ptr<Tree> tree;
  explicit Index(const std::vector<Vec3>& pts) : adaptor{&pts} {
    tree = std::make_unique<Tree>(3, adaptor, nanoflann::KDTreeSingleIndexAdaptorParams(16));
    tree->buildIndex();
  }
  // k nearest (the query point itself included when it belongs to the cloud).
  void knn(const Vec3& q, int k, std::vector<std::size_t>& idx, std::vector<double>& d2) const {
    idx.resize(std::size_t(k));
    d2.resize(std::size_t(k));
    const std::size_t found = tree->knnSearch(q.data(), std::size_t(k), idx.data(), d2.data());
    idx.resize(found);
    d2.resize(found);
  }
  std::size_t nearest(const Vec3& q) const {
    std::size_t i = 0;
    double d2 = 0;
    tree->knnSearch(q.data(), 1, &i, &d2);
    return i;
  }
};

// Mean distance to the 10th nearest other point.
double spacing_h(const std::vector<Vec3>& p) {
  const Index index(p);
  double total = 0;
#pragma omp parallel for reduction(+ : total) schedule(static)
  for (long i = 0; i < long(p.size()); ++i) {
    std::vector<std::size_t> idx;
    std::vector<double> d2;
    index.knn(p[std::size_t(i)], 11, idx, d2);
    total += std::sqrt(d2.back());
  }
  return total / double(p.size());
}

// ---- files -------------------------------------------------------------------------------

Cloud read_cloud(const std::string& ply, const std::string& lb) {
  plyio::PLYData data(ply, false);
  const plyio::Element& v = data.getElement("vertex");
  const auto x = v.getProperty<double>("x"), y = v.getProperty<double>("y"),
             z = v.getProperty<double>("z");
  const auto nx = v.getProperty<double>("nx"), ny = v.getProperty<double>("ny"),
             nz = v.getProperty<double>("nz");
  Cloud c;
  for (std::size_t i = 0; i < x.size(); ++i) {
    c.p.emplace_back(x[i], y[i], z[i]);
    c.n.emplace_back(nx[i], ny[i], nz[i]);
  }
  std::ifstream in(lb);
  int l = 0;
  while (in >> l) c.label.push_back(l == 1 ? 1 : 0);
  if (c.label.size() != c.p.size())
    throw std::runtime_error(lb + ": " + std::to_string(c.label.size()) + " labels for " +
                             std::to_string(c.p.size()) + " points");
  return c;
}

void write_ply(const std::string& path, const Cloud& c, bool as_double, bool normals) {
  plyio::PLYData out;
  out.addElement("vertex", c.p.size());
  plyio::Element& v = out.getElement("vertex");
  for (int d = 0; d < 3; ++d) {
    const char* name = d == 0 ? "x" : (d == 1 ? "y" : "z");
    if (as_double) {
      std::vector<double> col(c.p.size());
      for (std::size_t i = 0; i < c.p.size(); ++i) col[i] = c.p[i][d];
      v.addProperty<double>(name, col);
    } else {
      std::vector<float> col(c.p.size());
      for (std::size_t i = 0; i < c.p.size(); ++i) col[i] = float(c.p[i][d]);
      v.addProperty<float>(name, col);
    }
  }
  if (normals)
    for (int d = 0; d < 3; ++d) {
      std::vector<float> col(c.n.size());
      for (std::size_t i = 0; i < c.n.size(); ++i) col[i] = float(c.n[i][d]);
      v.addProperty<float>(d == 0 ? "nx" : (d == 1 ? "ny" : "nz"), col);
    }
  out.write(path, plyio::DataFormat::Binary);
}

Cloud from_synthetic(const synthetic::Cloud& s) {
  Cloud c;
  const std::vector<int> labels = s.labels();
  for (std::size_t i = 0; i < s.positions.size(); ++i) {
    c.p.emplace_back(s.positions[i].x, s.positions[i].y, s.positions[i].z);
    c.n.emplace_back(s.normals[i].x, s.normals[i].y, s.normals[i].z);
    c.label.push_back(labels[i] == 1 ? 1 : 0);
  }
  return c;
}

// ---- scores ------------------------------------------------------------------------------

double mcc(long tp, long fp, long fn, long tn) {
  const double a = double(tp + fp), b = double(tp + fn), c = double(tn + fp), d = double(tn + fn);
  if (a == 0 || b == 0 || c == 0 || d == 0) return 0;
  return (double(tp) * double(tn) - double(fp) * double(fn)) / std::sqrt(a * b * c * d);
}

// MCC of predictions (1 edge) against labels, over the points whose label is 0 or 1.
double mcc_of(const std::vector<int>& predicted, const std::vector<int>& truth) {
  long tp = 0, fp = 0, fn = 0, tn = 0;
  for (std::size_t i = 0; i < truth.size(); ++i) {
    if (truth[i] < 0) continue;
    const bool p = predicted[i] == 1, t = truth[i] == 1;
    tp += p && t;
    fp += p && !t;
    fn += !p && t;
    tn += !p && !t;
  }
  return mcc(tp, fp, fn, tn);
}

// Best MCC over every threshold of a score (higher = more edge-like).
double best_threshold_mcc(const std::vector<double>& score, const std::vector<int>& truth) {
  std::vector<std::size_t> order(score.size());
  std::iota(order.begin(), order.end(), 0);
  std::sort(order.begin(), order.end(), [&](auto a, auto b) { return score[a] > score[b]; });
  long pos = 0, neg = 0;
  for (int t : truth) (t == 1 ? pos : neg)++;
  long tp = 0, fp = 0;
  double best = 0;
  for (std::size_t k = 0; k < order.size(); ++k) {
    (truth[order[k]] == 1 ? tp : fp)++;
    if (k + 1 < order.size() && score[order[k + 1]] == score[order[k]]) continue;
    best = std::max(best, mcc(tp, fp, pos - tp, neg - fp));
  }
  return best;
}

// ---- classical detectors -----------------------------------------------------------------

// Surface variation: smallest eigenvalue over the sum, covariance of the k nearest points.
std::vector<double> surface_variation(const Cloud& c, int k) {
  const Index index(c.p);
  std::vector<double> out(c.p.size());
#pragma omp parallel for schedule(static)
  for (long i = 0; i < long(c.p.size()); ++i) {
    std::vector<std::size_t> idx;
    std::vector<double> d2;
    index.knn(c.p[std::size_t(i)], k, idx, d2);
    Vec3 mean = Vec3::Zero();
    for (auto j : idx) mean += c.p[j];
    mean /= double(idx.size());
    Eigen::Matrix3d cov = Eigen::Matrix3d::Zero();
    for (auto j : idx) cov += (c.p[j] - mean) * (c.p[j] - mean).transpose();
    const Vec3 ev = Eigen::SelfAdjointEigenSolver<Eigen::Matrix3d>(cov).eigenvalues();
    const double sum = ev.sum();
    out[std::size_t(i)] = sum > 0 ? ev[0] / sum : 0;
  }
  return out;
}

// Voronoi covariance measure (Merigot, Ovsjanikov, Guibas 2011): V_R(p) is the covariance of the
// part of p's Voronoi cell within R of p, estimated by Monte Carlo (uniform samples of the ball
// of p, kept when p is their nearest point: the kept samples are uniform in the cell), summed
// over the points within r; the edge score is lambda_2 / (lambda_1 + lambda_2 + lambda_3) of
// the sum, eigenvalues in decreasing order.
std::vector<double> vcm(const Cloud& c, double R, double r, int samples) {
  const Index index(c.p);
  const std::size_t n = c.p.size();
  std::vector<Eigen::Matrix3d> cell(n, Eigen::Matrix3d::Zero());
#pragma omp parallel
  {
    std::mt19937_64 rng(1234 + 7919 * std::uint64_t(omp_get_thread_num()));
    std::uniform_real_distribution<double> u(-1, 1);
#pragma omp for schedule(static)
    for (long i = 0; i < long(n); ++i) {
      const Vec3& p = c.p[std::size_t(i)];
      Eigen::Matrix3d m = Eigen::Matrix3d::Zero();
      for (int s = 0; s < samples; ++s) {
        Vec3 d(u(rng), u(rng), u(rng));
        if (d.squaredNorm() > 1) {
          --s;
          continue;
        }
        d *= R;
        if (index.nearest(p + d) != std::size_t(i)) continue;
        m += d * d.transpose();
      }
      cell[std::size_t(i)] = m;
    }
  }
  std::vector<double> out(n);
#pragma omp parallel for schedule(static)
  for (long i = 0; i < long(n); ++i) {
    std::vector<std::pair<std::size_t, double>> found;
    index.tree->radiusSearch(c.p[std::size_t(i)].data(), r * r, found, nanoflann::SearchParams());
    Eigen::Matrix3d m = Eigen::Matrix3d::Zero();
    for (const auto& f : found) m += cell[f.first];
    const Vec3 ev = Eigen::SelfAdjointEigenSolver<Eigen::Matrix3d>(m).eigenvalues();
    const double sum = ev.sum();
    out[std::size_t(i)] = sum > 0 ? ev[1] / sum : 0;
  }
  return out;
}

// ---- variants ----------------------------------------------------------------------------

struct Variant {
  std::string name;
  Cloud cloud;
  bool as_double = false;
  bool normals = true;
  std::vector<int> truth;  // per point of the file: 0, 1, or -1 not scored
};

Vec3 centroid(const std::vector<Vec3>& p) {
  Vec3 c = Vec3::Zero();
  for (const Vec3& x : p) c += x;
  return c / double(p.size());
}

double diagonal(const std::vector<Vec3>& p) {
  Vec3 lo = p[0], hi = p[0];
  for (const Vec3& x : p) {
    lo = lo.cwiseMin(x);
    hi = hi.cwiseMax(x);
  }
  return (hi - lo).norm();
}

Variant plain(const std::string& name, const Cloud& c) {
  Variant v;
  v.name = name;
  v.cloud = c;
  v.truth = c.label;
  return v;
}

Vec3 random_unit(std::mt19937_64& rng) {
  std::normal_distribution<double> g;
  Vec3 d(g(rng), g(rng), g(rng));
  return d.normalized();
}

Variant floor_variant(const Cloud& c, double h, double factor, std::uint64_t seed) {
  Variant v = plain("floor_" + std::to_string(int(factor)) + "x", c);
  Vec3 lo = c.p[0], hi = c.p[0];
  for (const Vec3& x : c.p) {
    lo = lo.cwiseMin(x);
    hi = hi.cwiseMax(x);
  }
  const double side = factor * std::max(hi.x() - lo.x(), hi.y() - lo.y());
  const Vec3 mid = (lo + hi) / 2;
  const double density = 10.0 / (M_PI * h * h);
  const long count = long(side * side * density);
  std::mt19937_64 rng(seed);
  std::uniform_real_distribution<double> u(-0.5, 0.5);
  const Index index(c.p);
  for (long k = 0; k < count; ++k) {
    const Vec3 q(mid.x() + side * u(rng), mid.y() + side * u(rng), lo.z());
    if ((c.p[index.nearest(q)] - q).norm() < 2 * h) continue;
    v.cloud.p.push_back(q);
    v.cloud.n.emplace_back(0, 0, 1);
    v.cloud.label.push_back(0);
    v.truth.push_back(-1);
  }
  return v;
}

std::vector<Variant> make_variants(const Model& m, double h) {
  const Cloud& c = m.cloud;
  std::vector<Variant> out;
  out.push_back(plain("base", c));
  if (!m.variants) return out;
  const Vec3 g = centroid(c.p);
  {
    std::mt19937_64 rng(11);
    Eigen::Quaterniond q(
        Eigen::Vector4d(random_unit(rng).x(), random_unit(rng).y(), random_unit(rng).z(), 0.7));
    q.normalize();
    const Eigen::Matrix3d r = q.toRotationMatrix();
    Variant v = plain("rotated", c);
    for (std::size_t i = 0; i < c.p.size(); ++i) {
      v.cloud.p[i] = g + r * (c.p[i] - g);
      v.cloud.n[i] = r * c.n[i];
    }
    out.push_back(v);
  }
  const Vec3 far(5e6, 4e6, 3e6);
  {
    Variant v = plain("moved", c);
    for (Vec3& x : v.cloud.p) x += far;
    v.as_double = true;
    out.push_back(v);
    Variant w = plain("moved_x1000", c);
    for (Vec3& x : w.cloud.p) x = far + 1000.0 * (x - g);
    w.as_double = true;
    out.push_back(w);
    Variant u = plain("scaled_1e-6", c);
    for (Vec3& x : u.cloud.p) x *= 1e-6;
    out.push_back(u);
  }
  {
    std::vector<std::size_t> perm(c.p.size());
    std::iota(perm.begin(), perm.end(), 0);
    std::shuffle(perm.begin(), perm.end(), std::mt19937_64(12));
    Variant v = plain("shuffled", c);
    for (std::size_t i = 0; i < perm.size(); ++i) {
      v.cloud.p[i] = c.p[perm[i]];
      v.cloud.n[i] = c.n[perm[i]];
      v.cloud.label[i] = v.truth[i] = c.label[perm[i]];
    }
    out.push_back(v);
  }
  {
    Variant v = plain("no_normals", c);
    v.normals = false;
    out.push_back(v);
  }
  {
    Variant v = plain("half_flipped", c);
    std::mt19937_64 rng(13);
    for (Vec3& n : v.cloud.n)
      if (rng() & 1) n = -n;
    out.push_back(v);
  }
  {
    Variant v = plain("all_flipped", c);
    for (Vec3& n : v.cloud.n) n = -n;
    out.push_back(v);
  }
  for (double len : {0.5, 5.0}) {
    Variant v = plain(len == 0.5 ? "length_0.5" : "length_5", c);
    for (Vec3& n : v.cloud.n) n = len * n.normalized();
    out.push_back(v);
  }
  {
    Variant v = plain("noise_0.5h", c);
    std::mt19937_64 rng(14);
    std::normal_distribution<double> gauss(0, 0.5 * h);
    for (std::size_t i = 0; i < c.p.size(); ++i) v.cloud.p[i] += gauss(rng) * c.n[i].normalized();
    out.push_back(v);
    // a scan as it often comes: noisy and without normals
    Variant w = v;
    w.name = "noise_0.5h_no_normals";
    w.normals = false;
    out.push_back(w);
  }
  out.push_back(floor_variant(c, h, 4, 15));
  out.push_back(floor_variant(c, h, 10, 16));
  {
    Variant v = floor_variant(c, h, 4, 15);
    v.name = "floor_4x_no_normals";
    v.normals = false;
    out.push_back(v);
  }
  {
    Variant v = plain("stray_2", c);
    std::mt19937_64 rng(17);
    const double diag = diagonal(c.p);
    for (int k = 0; k < 2; ++k) {
      v.cloud.p.push_back(g + 20 * diag * random_unit(rng));
      v.cloud.n.push_back(random_unit(rng));
      v.cloud.label.push_back(0);
      v.truth.push_back(-1);
    }
    out.push_back(v);
    Variant w = v;
    w.name = "stray_2_no_normals";
    w.normals = false;
    out.push_back(w);
    Variant u = v;
    u.name = "stray_2_all_flipped";
    for (Vec3& n : u.cloud.n) n = -n;
    out.push_back(u);
  }
  {
    // an organised scan's invalid returns: 1.5 times as many points as the part, all at the
    // origin (normal +z), not scored; and a cloud given twice (labels follow)
    Variant v = plain("zeros_60pc", c);
    for (std::size_t k = 0; k < 3 * c.p.size() / 2; ++k) {
      v.cloud.p.push_back(Vec3::Zero());
      v.cloud.n.push_back(Vec3(0, 0, 1));
      v.cloud.label.push_back(0);
      v.truth.push_back(-1);
    }
    out.push_back(v);
    Variant w = plain("doubled", c);
    w.cloud.p.insert(w.cloud.p.end(), c.p.begin(), c.p.end());
    w.cloud.n.insert(w.cloud.n.end(), c.n.begin(), c.n.end());
    w.cloud.label.insert(w.cloud.label.end(), c.label.begin(), c.label.end());
    w.truth.insert(w.truth.end(), c.label.begin(), c.label.end());
    out.push_back(w);
  }
  {
    // a tenth of the normals written as (0, 0, 0) or NaN, as writers do where they had none
    Variant v = plain("zero_normals_10pc", c);
    std::mt19937_64 rng(18);
    for (std::size_t i = 0; i < c.p.size(); ++i)
      if (rng() % 10 == 0) v.cloud.n[i] = rng() % 2 ? Vec3::Zero() : Vec3::Constant(NAN);
    out.push_back(v);
  }
  {
    // normals that do not describe the surface: one normal for every point, as a writer that
    // had none may put; and the normals of other points (columns of another order)
    Variant v = plain("constant_normals", c);
    for (Vec3& n : v.cloud.n) n = Vec3(0, 0, 1);
    out.push_back(v);
    Variant w = plain("mismatched_normals", c);
    std::vector<std::size_t> perm(c.p.size());
    std::iota(perm.begin(), perm.end(), 0);
    std::shuffle(perm.begin(), perm.end(), std::mt19937_64(21));
    for (std::size_t i = 0; i < perm.size(); ++i) w.cloud.n[i] = c.n[perm[i]];
    out.push_back(w);
  }
  {
    // two registered scans of the part: every point twice, the copy displaced by 0.05 h
    Variant v = plain("overlap", c);
    std::mt19937_64 rng(19);
    std::normal_distribution<double> gauss(0, 0.05 * h);
    for (std::size_t i = 0; i < c.p.size(); ++i) {
      v.cloud.p.push_back(c.p[i] + Vec3(gauss(rng), gauss(rng), gauss(rng)));
      v.cloud.n.push_back(c.n[i]);
      v.cloud.label.push_back(c.label[i]);
      v.truth.push_back(c.label[i]);
    }
    out.push_back(v);
  }
  {
    // a scan whose density falls along x to a quarter (the labels of the full density)
    Variant v = plain("density_gradient", c);
    v.cloud = Cloud{};
    v.truth.clear();
    double lo = c.p[0].x(), hi = c.p[0].x();
    for (const Vec3& x : c.p) lo = std::min(lo, x.x()), hi = std::max(hi, x.x());
    std::mt19937_64 rng(20);
    std::uniform_real_distribution<double> u(0, 1);
    for (std::size_t i = 0; i < c.p.size(); ++i) {
      const double t = hi > lo ? (c.p[i].x() - lo) / (hi - lo) : 0;
      if (u(rng) > 1 - 0.75 * t) continue;
      v.cloud.p.push_back(c.p[i]);
      v.cloud.n.push_back(c.n[i]);
      v.cloud.label.push_back(c.label[i]);
      v.truth.push_back(c.label[i]);
    }
    out.push_back(v);
  }
  if (m.resample) {
    const int n = int(c.p.size());
    out.push_back(plain("density_x4", m.resample(4 * n)));
    out.push_back(plain("density_x0.25", m.resample(n / 4)));
  }
  return out;
}

// ---- classification ----------------------------------------------------------------------

struct Options {
  std::string classify = "build/tools/orla-classify";
  std::vector<std::pair<std::string, std::string>> networks;  // label, file or short name
  std::string work = "accuracy-work";
  std::string csv, table;
  std::vector<std::string> only;  // variant names; empty: all
  int threads = 6;
  bool references = true;
  std::string extra;  // extra arguments for the classification program
  bool keep = false;  // leave every variant cloud (with its labels) and result in the work folder
};

std::vector<int> classify(const Options& o, const std::string& ply, const std::string& network,
                          const std::string& out, double* seconds) {
  const std::string cmd = o.classify + " '" + ply + "' -o '" + out + "' -q --threads " +
                          std::to_string(o.threads) + " --network '" + network + "' " + o.extra +
                          " 2>'" + out + ".err'";
  const double t0 = omp_get_wtime();
  const int rc = std::system(cmd.c_str());
  *seconds = omp_get_wtime() - t0;
  std::vector<int> classes;
  if (rc != 0) {
    std::cerr << "orla-accuracy: failed (" << rc << "): " << cmd << "\n";
    return classes;
  }
  std::ifstream in(out + ".txt");
  int k = 0;
  while (in >> k) classes.push_back(k);
  return classes;
}

std::string fmt(double x, int digits = 3) {
  char b[32];
  std::snprintf(b, sizeof b, "%.*f", digits, x);
  return b;
}

int run(const Options& o, std::vector<Model>& models) {
  fs::create_directories(o.work);
  std::ofstream csv_file;
  if (!o.csv.empty()) csv_file.open(o.csv);
  std::ostream& csv = o.csv.empty() ? std::cout : csv_file;
  csv << "model,network,case,points,mcc,drop,seconds,stderr\n";
  // table rows: model -> case -> network -> value
  std::map<std::string, std::map<std::string, std::map<std::string, double>>> table;
  std::vector<std::string> case_order;
  for (Model& m : models) {
    const double h = spacing_h(m.cloud.p);
    std::cerr << m.name << ": " << m.cloud.p.size() << " points, h " << h << "\n";
    if (o.references) {
      double sv = 0, vc = 0;
      for (int k : {10, 20, 40})
        sv = std::max(sv, best_threshold_mcc(surface_variation(m.cloud, k), m.cloud.label));
      for (double R : {2.0, 4.0})
        for (double r : {2.0, 4.0})
          vc = std::max(vc, best_threshold_mcc(vcm(m.cloud, R * h, r * h, 600), m.cloud.label));
      csv << m.name << ",surface_variation,base," << m.cloud.p.size() << "," << fmt(sv) << ",,,\n";
      csv << m.name << ",vcm,base," << m.cloud.p.size() << "," << fmt(vc) << ",,,\n";
      csv.flush();
      table[m.name]["base"]["surface variation"] = sv;
      table[m.name]["base"]["VCM"] = vc;
    }
    for (Variant& v : make_variants(m, h)) {
      if (!o.only.empty() && v.name != "base" &&
          std::find(o.only.begin(), o.only.end(), v.name) == o.only.end())
        continue;
      if (std::find(case_order.begin(), case_order.end(), v.name) == case_order.end())
        case_order.push_back(v.name);
      const std::string stem = o.work + "/" + m.name + "_" + v.name;
      write_ply(stem + ".ply", v.cloud, v.as_double, v.normals);
      if (o.keep) {
        std::ofstream lb(stem + ".lb");
        for (int t : v.truth) lb << t << "\n";
      }
      for (const auto& [label, net] : o.networks) {
        double seconds = 0;
        const std::string out = stem + "_" + label;
        const std::vector<int> classes = classify(o, stem + ".ply", net, out, &seconds);
        double value = NAN;
        if (classes.size() == v.truth.size()) value = mcc_of(classes, v.truth);
        const double base = table[m.name]["base"].count(label) ? table[m.name]["base"][label] : NAN;
        table[m.name][v.name][label] = value;
        std::string err;
        {
          std::ifstream e(out + ".err");
          std::string line;
          while (std::getline(e, line)) err += (err.empty() ? "" : " | ") + line;
          for (char& ch : err)
            if (ch == ',' || ch == '"') ch = ';';
        }
        csv << m.name << "," << label << "," << v.name << "," << v.cloud.p.size() << ","
            << fmt(value) << "," << (v.name == "base" ? "" : fmt(base - value)) << ","
            << fmt(seconds, 1) << ",\"" << err << "\"\n";
        csv.flush();
        if (!o.keep) fs::remove(out + ".ply");
      }
      if (!o.keep) fs::remove(stem + ".ply");
    }
  }
  if (!o.table.empty()) {
    std::ofstream t(o.table);
    t << "| model | case |";
    for (const auto& [label, net] : o.networks) t << " " << label << " |";
    t << " references |\n|---|---|";
    for (std::size_t k = 0; k <= o.networks.size(); ++k) t << "---|";
    t << "\n";
    for (const Model& m : models)
      for (const std::string& c : case_order) {
        if (!table[m.name].count(c)) continue;
        auto& row = table[m.name][c];
        t << "| " << m.name << " | " << c << " |";
        for (const auto& [label, net] : o.networks) {
          const double v = row.count(label) ? row[label] : NAN;
          const double b = table[m.name]["base"][label];
          t << " " << fmt(v) << (c == "base" ? "" : " (" + fmt(v - b, 2) + ")") << " |";
        }
        if (c == "base" && row.count("VCM"))
          t << " VCM " << fmt(row["VCM"]) << ", SV " << fmt(row["surface variation"]) << " |";
        else
          t << " |";
        t << "\n";
      }
  }
  return 0;
}

// ---- models ------------------------------------------------------------------------------

// A real model: STEM.ply, STEM.lb, and the mesh STEM.stl (or MESH) to sample again.
Model real_model(const std::string& stem, const std::string& mesh) {
  Model m;
  m.name = fs::path(stem).filename().string();
  m.cloud = read_cloud(stem + ".ply", stem + ".lb");
  if (!mesh.empty() && fs::exists(mesh)) {
    auto prepared = std::make_shared<synthetic::PreparedMesh>(
        synthetic::prepare_mesh(synthetic::read_mesh(mesh)));
    m.resample = [prepared](int points) {
      return from_synthetic(synthetic::sample_mesh(*prepared, points, 99));
    };
  }
  return m;
}

// A generated CAD part, seeds disjoint from the suite's parts (0-7167) and training families.
Model generated_model(int number, int points) {
  Model m;
  m.name = "gen_part_" + std::to_string(number);
  const std::uint64_t seed = synthetic::part_seed(0, 500000 + number);
  auto solid = std::make_shared<synthetic::Solid>(synthetic::cad_part(seed));
  m.resample = [solid, seed](int n) {
    return from_synthetic(
        synthetic::sample_points(synthetic::Surface::of(*solid), n, synthetic::mix_seed(seed, 7)));
  };
  m.cloud = m.resample(points);
  return m;
}

Model table_model(const std::string& stem) {
  Model m;
  m.name = fs::path(stem).filename().string();
  m.cloud = read_cloud(stem + ".ply", stem + ".lb");
  m.variants = false;
  return m;
}

const char* kHelp =
    R"(usage: orla-accuracy [options] MODEL...

MODEL is real:STEM[:MESH] (STEM.ply, STEM.lb; the mesh MESH, default STEM.stl, for the density
cases when it exists),
gen:N[:POINTS] (generated CAD part N, default 30000 points) or table:STEM (a labelled cloud
scored unchanged only, e.g. Table 4's Frac2Guass12Noise).

  --classify PROGRAM    classification program (default build/tools/orla-classify)
  --network LABEL=NET   a network to score (short name or file; repeatable; default
                        default=default, 2c=2c, abc=abc)
  --work DIR            scratch folder (default accuracy-work)
  --csv FILE            results as CSV (default: stdout)
  --table FILE          results as a markdown table
  --cases A,B,...       only these cases (and base)
  --threads N           threads of the classification and the references (default 6)
  --no-references       skip the classical detectors
  --extra "ARGS"        more arguments for the classification program
  --keep                leave the variant clouds (STEM.ply with its labels STEM.lb) and the
                        classified clouds in the work folder
)";

}  // namespace

int main(int argc, char** argv) {
  Options o;
  std::vector<std::string> specs;
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    auto next = [&]() -> std::string {
      if (i + 1 >= argc) throw std::runtime_error(a + " needs a value");
      return argv[++i];
    };
    if (a == "-h" || a == "--help") {
      std::fputs(kHelp, stdout);
      return 0;
    } else if (a == "--classify")
      o.classify = next();
    else if (a == "--network") {
      const std::string s = next();
      const auto eq = s.find('=');
      o.networks.emplace_back(s.substr(0, eq), eq == std::string::npos ? s : s.substr(eq + 1));
    } else if (a == "--work")
      o.work = next();
    else if (a == "--csv")
      o.csv = next();
    else if (a == "--table")
      o.table = next();
    else if (a == "--threads")
      o.threads = std::stoi(next());
    else if (a == "--no-references")
      o.references = false;
    else if (a == "--keep")
      o.keep = true;
    else if (a == "--extra")
      o.extra = next();
    else if (a == "--cases") {
      std::stringstream s(next());
      std::string w;
      while (std::getline(s, w, ',')) o.only.push_back(w);
    } else
      specs.push_back(a);
  }
  if (o.networks.empty()) o.networks = {{"default", "default"}, {"2c", "2c"}, {"abc", "abc"}};
  omp_set_num_threads(o.threads);
  std::vector<Model> models;
  try {
    for (const std::string& s : specs) {
      if (s.rfind("real:", 0) == 0) {
        const std::string rest = s.substr(5);
        const auto colon = rest.find(':');
        const std::string stem = rest.substr(0, colon);
        models.push_back(
            real_model(stem, colon == std::string::npos ? stem + ".stl" : rest.substr(colon + 1)));
      } else if (s.rfind("gen:", 0) == 0) {
        std::stringstream ss(s.substr(4));
        std::string a, b;
        std::getline(ss, a, ':');
        std::getline(ss, b, ':');
        models.push_back(generated_model(std::stoi(a), b.empty() ? 30000 : std::stoi(b)));
      } else if (s.rfind("table:", 0) == 0) {
        models.push_back(table_model(s.substr(6)));
      } else {
        throw std::runtime_error("unknown model " + s + " (real:, gen: or table:)");
      }
    }
    return run(o, models);
  } catch (const std::exception& e) {
    std::cerr << "orla-accuracy: " << e.what() << "\n";
    return 1;
  }
}
