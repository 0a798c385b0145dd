#include "classify/prepare.h"

#include <chrono>
#include <cmath>
#include <sstream>

#include "classify/error.h"
#include "geometry/finite.h"
#include "geometry/denoise.h"
#include "geometry/normals.h"
#include "geometry/prepare.h"

namespace orla::classify {

namespace {

// Hull directions (of geometry::hull_facing's 26) that must see normals pointing inward, with
// at most 2 outward, for a cloud's normals to be taken as inverted: a closed surface with
// outward normals has none inward, a part on a floor about a third.
constexpr int kInvertedVotes = 20;

// The points with a non-finite coordinate: refused, or taken out of the cloud into `result`.
void handle_non_finite(orla::Geometry& cloud, NonFiniteMode mode, const std::string& name,
                       Observer& observer, PreparedInput& result) {
  if (cloud.size() == 0) throw Error(name + ": the cloud has no points");
  const long first = geometry::first_non_finite(cloud.points_data());
  if (first < 0) return;
  if (mode == NonFiniteMode::refuse)
    throw Error(std::string(geometry::NonFiniteError(name, first).what()) +
                " (--non-finite drop leaves such points out)");
  const std::vector<int> bad = geometry::non_finite_points(cloud);
  cloud.reset_kdtree();  // storage in insertion order, as removed_points reads it
  result.dropped = geometry::removed_points(cloud, bad);
  geometry::drop_points(cloud, bad);
  if (cloud.size() == 0) throw Error(name + ": every point has a non-finite coordinate");
  observer.message(describe_dropped(name, bad));
}

// The points that repeat an earlier point's position, taken out of the cloud into `result`.
void leave_out_repeats(orla::Geometry& cloud, const std::string& name, Observer& observer,
                       PreparedInput& result) {
  geometry::RepeatedPoints repeats = geometry::repeated_points(cloud);
  if (repeats.indices.empty()) return;
  cloud.reset_kdtree();  // storage in insertion order, as removed_points reads it
  result.repeated = geometry::removed_points(cloud, repeats.indices);
  result.repeat_of = std::move(repeats.first);
  geometry::drop_points(cloud, result.repeated.indices);
  observer.message(describe_repeated(name, long(result.repeated.indices.size())));
}

// The index in the input of point `i` of the prepared cloud, past the points taken out.
long input_index(long i, const PreparedInput& result) {
  for (const std::vector<int>* removed : {&result.repeated.indices, &result.dropped.indices})
    for (int r : *removed) {
      if (r > i) break;
      ++i;
    }
  return i;
}

std::string describe(const geometry::NormalReport& r) {
  std::ostringstream s;
  s << "normals estimated: " << r.pieces << (r.pieces == 1 ? " piece" : " pieces") << " oriented, "
    << r.flipped_pieces << " turned outward, planes of " << r.neighbours << " neighbours";
  if (r.degenerate) s << ", " << r.degenerate << " points without a defined plane";
  return s.str();
}

double estimate(orla::Geometry& cloud, const std::string& why, Observer& observer) {
  observer.message(why);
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

// Normals without a direction among the file's: an error with `normals` keep; in automatic
// mode estimated for those points (all of them: as for a file without normals).
void fill_missing(orla::Geometry& cloud, NormalsMode mode, const std::string& name,
                  Observer& observer, PreparedInput& result) {
  const std::vector<int> missing = geometry::normals_without_direction(cloud);
  if (missing.empty()) return;
  const std::string first = std::to_string(input_index(missing.front(), result));
  if (mode != NormalsMode::automatic)
    throw Error(name + ": normal of point " + first +
                " is zero or not finite (--normals auto estimates such normals)");
  if (missing.size() == std::size_t(cloud.size())) {
    result.normals_seconds =
        estimate(cloud, name + ": every normal is zero or not finite: estimating them", observer);
    result.normals_estimated = true;
    return;
  }
  std::ostringstream s;
  s << name << ": " << missing.size() << (missing.size() == 1 ? " normal is" : " normals are")
    << " zero or not finite (first: point " << first
    << "): estimated for those points (--normals keep refuses such a cloud)";
  observer.message(s.str());
  const auto t0 = std::chrono::steady_clock::now();
  observer.stage("estimating normals");
  geometry::fill_normals(cloud, missing, {}, [&](float f) { observer.progress(f); });
  observer.stage_done();
  result.normals_seconds =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
  result.normals_filled = long(missing.size());
}

// Consistent normals that point into the solid all over its hull (an inverted mesh's) are
// turned over: the descriptors read the side of the normal, and the networks know outward ones.
void turn_inverted_outward(orla::Geometry& cloud, const std::string& name, Observer& observer,
                           PreparedInput& result) {
  const geometry::HullFacing facing = geometry::hull_facing(cloud);
  if (facing.inward < kInvertedVotes || facing.outward > 2) return;
  for (auto& nrm : cloud.normals_data()) nrm = -nrm;
  result.normals_reoriented = true;
  observer.message(name + ": the normals point into the solid at " + std::to_string(facing.inward) +
                   " of the 26 directions of its hull (an inverted mesh's): turned over"
                   " (--normals keep keeps them, as for a room scanned from inside)");
}

// The file's normals are checked, not trusted: made unit; in automatic mode replaced by estimated
// ones when they do not describe the surface (a placeholder, other points' normals), else
// re-oriented when neighbouring normals point apart (an unoriented estimate, a scanner's), or
// turned over when they point inward all over the hull.
void check_kept_normals(orla::Geometry& cloud, NormalsMode mode, const std::string& name,
                        Observer& observer, PreparedInput& result) {
  const geometry::NormalLengths lengths = geometry::normalise_normals(cloud);
  result.normals_rescaled = lengths.rescaled;
  if (lengths.rescaled > 0) {
    std::ostringstream s;
    s << name << ": " << lengths.rescaled << " normals not of unit length (lengths "
      << lengths.min_length << " to " << lengths.max_length << "): made unit";
    observer.message(s.str());
  }
  if (mode != NormalsMode::automatic) return;
  const geometry::NormalFit fit = geometry::check_normal_fit(cloud);
  if (!fit.fits) {
    std::ostringstream s;
    s << name << ": the normals of " << std::lround(100 * fit.misfit_fraction)
      << " % of the flat neighbourhoods are more than 45 degrees off their plane, so they do not"
         " describe the surface: estimating normals instead (--normals keep keeps them)";
    result.normals_seconds += estimate(cloud, s.str(), observer);
    result.normals_estimated = true;
    result.normals_replaced = true;
    return;
  }
  const geometry::OrientationCheck check = geometry::check_orientation(cloud);
  if (check.consistent) {
    turn_inverted_outward(cloud, name, observer, result);
    return;
  }
  std::ostringstream s;
  s << name << ": the normals of neighbouring points point apart for "
    << std::lround(100 * check.opposed_fraction)
    << " % of the pairs: re-orienting them consistently (--normals keep keeps them)";
  observer.message(s.str());
  const auto t0 = std::chrono::steady_clock::now();
  observer.stage("orienting normals");
  const geometry::NormalReport r =
      geometry::orient_normals(cloud, {}, [&](float f) { observer.progress(f); });
  observer.stage_done();
  result.normals_seconds +=
      std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
  result.normals_reoriented = true;
  std::ostringstream t;
  t << "normals re-oriented: " << r.pieces << (r.pieces == 1 ? " piece" : " pieces") << ", "
    << r.flipped_pieces << " turned outward";
  observer.message(t.str());
}

// A cloud of walls thinner than its neighbourhoods (sheets, shells, blades sampled coarsely) has
// both faces of a wall in every fit there, and its edges are found less well: said, since a
// denser sampling of the part is the remedy.
void check_walls(orla::Geometry& cloud, const std::string& name, Observer& observer,
                 PreparedInput& result) {
  result.thin_walls = geometry::check_thin_walls(cloud).across_fraction;
  const std::string said = describe_thin_walls(name, result.thin_walls);
  if (!said.empty()) observer.message(said);
}

// The positions kept before denoising, back in the cloud.
void put_back(orla::Geometry& cloud, const std::vector<Eigen::Vector3f>& kept) {
  cloud.reset_kdtree();
  for (int i = 0; i < cloud.size(); ++i) cloud.point(i) = kept[std::size_t(i)];
}

// Denoising along the normals (geometry/denoise.h) of a noisy cloud, or of any with `mode` on.
// Estimated normals came from the noisy points and are blurred at creases, where they would let
// the two faces mix: they are estimated again from the denoised points, and the given positions
// denoised along these instead.
void denoise(orla::Geometry& cloud, DenoiseMode mode, const std::string& name, Observer& observer,
             PreparedInput& result) {
  if (mode == DenoiseMode::off) return;
  const auto t0 = std::chrono::steady_clock::now();
  const geometry::DenoiseOptions settings;
  const geometry::NoiseLevel level = geometry::measure_noise(cloud);
  result.noise = level.ratio();
  if (mode == DenoiseMode::automatic && !(level.ratio() > settings.noisy_above)) return;
  observer.stage("denoising");
  result.original_points.reserve(std::size_t(cloud.size()));
  for (int i = 0; i < cloud.size(); ++i) result.original_points.push_back(cloud.point(i));
  // with estimated normals: the first denoising 0 to 0.4, the normals 0.4 to 0.7, the second
  // denoising 0.7 to 1
  const bool twice = result.normals_estimated;
  const auto share = [&observer](float from, float to) {
    return [&observer, from, to](float f) { observer.progress(from + (to - from) * f); };
  };
  geometry::DenoiseReport report =
      geometry::denoise_along_normals(cloud, settings, share(0.f, twice ? 0.4f : 1.f));
  if (twice) {
    // The denoised points keep little of the noise: the clean rule of the sharp-edge step
    // places their crease normals better than the inlier rule the noisy points needed.
    geometry::NormalOptions denoised;
    denoised.noisy_inlier_band = 0.f;
    geometry::estimate_normals(cloud, denoised, share(0.4f, 0.7f));
    put_back(cloud, result.original_points);
    report = geometry::denoise_along_normals(cloud, settings, share(0.7f, 1.f));
  }
  observer.stage_done();
  result.denoise_seconds =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
  std::ostringstream s;
  s.precision(2);
  s << name << ": noise of " << level.ratio()
    << " of the neighbourhood radius: denoised along the normals to " << report.after.ratio()
    << (mode == DenoiseMode::automatic ? " (--denoise off classifies the points as they are)" : "");
  // Estimated from noisy points, normals next to a crease lean towards the other face even after
  // the second estimate, and the descriptors then see a softer crease: the one case where the
  // answer is much worse than with the normals a scanner gives, so it is said.
  if (twice)
    s << "; normals estimated from noisy points are blurred next to creases, so edges are found"
         " less well than with a scanner's normals";
  observer.message(s.str());
}

}  // namespace

std::optional<NormalsMode> normals_mode(const std::string& name) {
  if (name == "auto") return NormalsMode::automatic;
  if (name == "keep") return NormalsMode::keep;
  if (name == "estimate") return NormalsMode::estimate;
  return std::nullopt;
}

std::optional<DenoiseMode> denoise_mode(const std::string& name) {
  if (name == "auto") return DenoiseMode::automatic;
  if (name == "on") return DenoiseMode::on;
  if (name == "off") return DenoiseMode::off;
  return std::nullopt;
}

void restore_positions(orla::Geometry& cloud, const PreparedInput& input) {
  if (!input.original_points.empty()) put_back(cloud, input.original_points);
  geometry::scale_points(cloud, -input.scale_exponent);
}

void restore_repeats(orla::Geometry& cloud, const PreparedInput& input) {
  if (input.repeated.indices.empty()) return;
  geometry::restore_points(cloud, input.repeated);
  // normals the preparation changed: a repeat carries the one its point was classified with
  if (!input.normals_estimated && !input.normals_reoriented && input.normals_rescaled == 0 &&
      input.normals_filled == 0)
    return;
  for (std::size_t q = 0; q < input.repeat_of.size(); ++q)
    cloud.normal(input.repeated.indices[q]) = cloud.normal(input.repeat_of[q]);
}

std::optional<NonFiniteMode> non_finite_mode(const std::string& name) {
  if (name == "refuse") return NonFiniteMode::refuse;
  if (name == "drop") return NonFiniteMode::drop;
  return std::nullopt;
}

std::string describe_dropped(const std::string& name, const std::vector<int>& dropped) {
  if (dropped.empty()) return {};
  std::ostringstream s;
  s << name << ": dropped " << dropped.size() << (dropped.size() == 1 ? " point" : " points")
    << " with non-finite coordinates (first: point " << dropped.front()
    << "): class 0 in the results";
  return s.str();
}

std::string describe_thin_walls(const std::string& name, double share) {
  if (!(share >= geometry::kThinWallLimit)) return {};
  std::ostringstream s;
  s << name << ": " << std::lround(100 * share)
    << " % of the points have the other face of a thin wall among their 16 nearest neighbours:"
       " the edges of walls thinner than about two point spacings are found less well (a denser"
       " sampling helps)";
  return s.str();
}

std::string describe_repeated(const std::string& name, long count) {
  if (count == 0) return {};
  return name + ": " + std::to_string(count) + (count == 1 ? " point repeats" : " points repeat") +
         " the position of an earlier point: classified once, with the class of the first";
}

std::string describe_normals(const std::string& name, bool replaced, long filled, bool reoriented) {
  if (replaced) return name + ": its normals do not describe the surface: estimated instead";
  std::string what;
  if (filled > 0)
    what = std::to_string(filled) + (filled == 1 ? " normal" : " normals") +
           " zero or not finite, estimated for those points";
  if (reoriented)
    what += (what.empty() ? "" : "; ") + std::string("re-oriented consistently and outward");
  return what.empty() ? what : name + ": its normals: " + what;
}

PreparedInput prepare_input(orla::Geometry& cloud, bool had_normals, const Options& options,
                            const std::string& name, Observer* observer) {
  const NormalsMode mode = options.normals;
  Observer silent;
  Observer& out = observer ? *observer : silent;
  PreparedInput result;
  result.had_normals = had_normals;
  handle_non_finite(cloud, options.non_finite, name, out, result);
  leave_out_repeats(cloud, name, out, result);
  result.scale_exponent = geometry::working_scale_exponent(cloud);
  geometry::scale_points(cloud, result.scale_exponent);
  if (mode == NormalsMode::keep && !had_normals)
    throw Error(name + ": the file has no normals (nx, ny, nz) and --normals keep was given");
  if (mode == NormalsMode::estimate || !had_normals) {
    result.normals_seconds =
        estimate(cloud,
                 had_normals ? name + ": estimating normals (--normals estimate)"
                             : name + " has no normals: estimating them",
                 out);
    result.normals_estimated = true;
  } else {
    fill_missing(cloud, mode, name, out, result);
    if (!result.normals_estimated) check_kept_normals(cloud, mode, name, out, result);
  }
  // kept as given (--normals keep), normals may point either way, and opposed neighbours then
  // say nothing about walls
  if (mode != NormalsMode::keep) check_walls(cloud, name, out, result);
  denoise(cloud, options.denoise, name, out, result);
  return result;
}

}  // namespace orla::classify
