#include "classify/prepare.h"

#include <chrono>
#include <sstream>

#include "classify/error.h"
#include "geometry/normals.h"

namespace orla::classify {

namespace {

void check_coordinates(const orla::Geometry& cloud, const std::string& name) {
  const int n = cloud.size();
  if (n == 0) throw Error(name + ": the cloud has no points");
  for (int i = 0; i < n; ++i)
    if (!cloud.point(i).allFinite())
      throw Error(name + ": point " + std::to_string(i) + " has a non-finite coordinate");
}

void check_normals(const orla::Geometry& cloud, const std::string& name) {
  for (int i = 0; i < cloud.size(); ++i) {
    const Eigen::Vector3f& nrm = cloud.normal(i);
    if (!nrm.allFinite() || nrm.squaredNorm() == 0.f)
      throw Error(name + ": normal of point " + std::to_string(i) +
                  " is zero or not finite (use --normals estimate)");
  }
}

std::string describe(const geometry::NormalReport& r) {
  std::ostringstream s;
  s << "normals estimated: " << r.pieces << (r.pieces == 1 ? " piece" : " pieces") << " oriented, "
    << r.flipped_pieces << " turned outward";
  if (r.degenerate) s << ", " << r.degenerate << " points without a defined plane";
  return s.str();
}

double estimate(orla::Geometry& cloud, bool had_normals, const std::string& name,
                Observer& observer) {
  observer.message(had_normals ? name + ": estimating normals (--normals estimate)"
                               : name + " has no normals: estimating them");
  const auto t0 = std::chrono::steady_clock::now();
  observer.stage("estimating normals");
  const geometry::NormalReport r =
      geometry::estimate_normals(cloud, {}, [&](float f) { observer.progress(f); });
  observer.stage_done();
  const double seconds =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
  observer.message(describe(r));
  return seconds;
}

}  // namespace

PreparedInput prepare_input(orla::Geometry& cloud, bool had_normals, NormalsMode mode,
                            const std::string& name, Observer* observer) {
  Observer silent;
  Observer& out = observer ? *observer : silent;
  PreparedInput result;
  result.had_normals = had_normals;
  check_coordinates(cloud, name);
  if (mode == NormalsMode::keep && !had_normals)
    throw Error(name + ": the file has no normals (nx, ny, nz) and --normals keep was given");
  if (mode == NormalsMode::estimate || !had_normals) {
    result.normals_seconds = estimate(cloud, had_normals, name, out);
    result.normals_estimated = true;
  } else {
    check_normals(cloud, name);
  }
  return result;
}

}  // namespace orla::classify
