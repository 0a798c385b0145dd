// The suite's clouds and the parallel writer.
#include "synthetic/suite.h"

#include <cmath>
#include <cstdio>
#include <filesystem>
#include <set>
#include <stdexcept>

#include "Stuff/AtomicFile.h"
#include "Stuff/Roster.h"
#include "synthetic/cloud_io.h"
#include "synthetic/portable_math.h"
#include "synthetic/shapes.h"
#include "synthetic/variety.h"

namespace synthetic {

namespace {

constexpr std::uint64_t kSuiteSeed = 0x0A1B2C3D4E5F6071ull;
constexpr std::uint64_t kTrainSeed = 0x7A41E5EED5ull;

std::string padded(long n, int width) {
  std::string s = std::to_string(n);
  while (static_cast<int>(s.size()) < width) s = "0" + s;
  return s;
}

Cloud normalized(const Solid& s, int points, std::uint64_t seed, double facet_step = 0) {
  Surface surface = Surface::of(s);
  surface.facet_step = facet_step;
  Cloud c = sample_points(surface, points, seed);
  const Box3 b = s.bounds();
  transform_cloud(c, (b.lo + b.hi) * 0.5, 1.0 / b.diagonal());
  return c;
}

// What a training part is made as: a CAD part of parts.cpp, a turned part, a gear or a
// thin-walled part.
enum class PartKind { cad, turned, gear, shell };

// `points_instead` > 0 replaces the part's own point count (a coarser sampling of the same part).
Cloud part_cloud(int family, long number, bool small, PartKind kind = PartKind::cad,
                 double facet_step = 0, int points_instead = 0) {
  const std::uint64_t seed = part_seed(family, number);
  Rng rng(mix_seed(seed, 0xC0C0));
  int points = small ? rng.integer(4500, 5500) : rng.integer(10000, 40000);
  if (points_instead > 0) points = points_instead;
  const Solid solid = kind == PartKind::turned  ? turned_part(seed)
                      : kind == PartKind::gear  ? gear_part(seed)
                      : kind == PartKind::shell ? shell_part(seed)
                                                : cad_part(seed);
  return normalized(solid, points, mix_seed(seed, 0x5A), facet_step);
}

// A low-poly organic mesh sampled by area, labelled by its facets' sharp edges (normal jump
// above 30 degrees, as for a user's mesh), scaled to a bounding-box diagonal of 1.
Cloud blob_cloud(std::uint64_t seed, int levels, int points) {
  const PreparedMesh m = prepare_mesh(lowpoly_blob(seed, levels), 30.0);
  Cloud c = sample_mesh(m, points, mix_seed(seed, 0x5A));
  Box3 b;
  for (const V3& v : m.mesh.vertices) b.add(v);
  transform_cloud(c, (b.lo + b.hi) * 0.5, 1.0 / b.diagonal());
  return c;
}

}  // namespace

std::uint64_t part_seed(int family, long number) {
  return mix_seed(family == 0 ? kSuiteSeed : kTrainSeed, static_cast<std::uint64_t>(number), 0xAB);
}

Cloud abc_cloud(int number) { return part_cloud(0, number, number == 91 || number == 92); }

std::vector<CloudJob> other_jobs() {
  namespace roster = orla::roster;
  std::vector<CloudJob> jobs;
  CloudJob frac;  // the clean fractal; its noisy copies share its points
  std::vector<CloudJob> planes;
  for (const roster::TestCloud& t : roster::kTestClouds) {
    CloudJob c;
    c.stem = roster::other_stem(t.name);
    if (t.shape == roster::TestShape::planes) {
      c.identity = c.stem + " planes 90 points 40000";
      c.make = [] { return sample_points(plane_pair(90), 40000, mix_seed(kSuiteSeed, 0x2F1A)); };
      planes.push_back(c);
    } else if (t.noise_percent == 0) {
      c.identity = c.stem + " fractal level 2 points 100000";
      c.make = [] {
        return sample_points(Surface::of(cube_fractal(2)), 100000, mix_seed(kSuiteSeed, 0xF2AC));
      };
      c.copies = std::move(frac.copies);
      frac = c;
    } else {
      const int percent = t.noise_percent;
      c.noise_sigma = percent / 100.0 / 9.0;  // of the side of the smallest cube
      c.noise_seed = mix_seed(kSuiteSeed, 0x9015E, percent);
      c.identity = c.stem + " fractal level 2 points 100000 noise " + std::to_string(percent);
      frac.copies.push_back(c);
    }
  }
  jobs.push_back(frac);
  for (CloudJob& p : planes) jobs.push_back(p);
  return jobs;
}

std::vector<CloudJob> scene_jobs() {
  namespace roster = orla::roster;
  std::vector<CloudJob> jobs;
  for (std::size_t k = 0; k < roster::kSceneClouds.size(); ++k) {
    const roster::SceneCloud& s = roster::kSceneClouds[k];
    const int i = static_cast<int>(k);
    CloudJob j;
    j.stem = roster::other_stem(s.name);
    j.identity = j.stem + " scene " + s.scene + " points " + std::to_string(s.points);
    j.noise_fraction_of_spacing = 0.05;
    j.noise_seed = mix_seed(kSuiteSeed, 0x5CE7E, i);
    const std::string name = s.scene;
    const int points = s.points;
    j.make = [name, points, i] {
      return sample_points(Surface::of(scene(name, mix_seed(kSuiteSeed, 0x5CE, i))), points,
                           mix_seed(kSuiteSeed, 0x5C, i));
    };
    jobs.push_back(j);
  }
  return jobs;
}

std::vector<CloudJob> abc_jobs(const std::vector<int>& numbers) {
  std::vector<CloudJob> jobs;
  for (int n : numbers) {
    CloudJob j;
    j.stem = orla::roster::abc_stem(n);
    j.identity = j.stem + " part " + std::to_string(n);
    j.make = [n] { return abc_cloud(n); };
    jobs.push_back(j);
  }
  return jobs;
}

namespace {

enum class UsersFamily { users, mixed, faceted, walled, coarse };

// The faceted (and walled) family's draws on top of mixed cloud j (stream of its own):
// tangential jitter on 40 % of the clouds; 15 % become low-poly organic meshes (true: j is
// complete); half the parts are sampled from a tessellation of 4 to 25 degree facets
// (facet_step in radians). `family` is the family's name in the identity.
bool faceted_draws(CloudJob& j, const char* family, std::uint64_t seed, long number,
                   const char* what, bool noisy, bool fractal, const Variety& v,
                   double& facet_step) {
  Rng extra(mix_seed(seed, 0xFACE7));
  const bool blob = extra.chance(0.15), faceted = extra.chance(0.5);
  const double step_degrees = extra.uniform(4, 25);
  const double jitter = extra.chance(0.4) ? extra.uniform(0.05, 0.5) : 0.0;
  const int levels = extra.integer(2, 4);
  const int blob_points = std::min(
      80000, std::max(8000, static_cast<int>(20 * (1 << (2 * levels)) * extra.uniform(6, 40))));
  j.identity.replace(j.identity.find(" training mixed"), 15, std::string(" training ") + family);
  char jit[48] = "";
  if (jitter > 0) {
    std::snprintf(jit, sizeof jit, " jitter %.3f h", jitter);
    j.identity += jit;
    j.jitter_fraction_of_spacing = jitter;
    if (!noisy) j.noise_seed = mix_seed(seed, 0x4015E);
  }
  if (blob) {
    j.identity = j.stem + " training " + family + " blob " + std::to_string(number) + what +
                 (j.estimated_normals ? " normals estimated" : "") + " levels " +
                 std::to_string(levels) + " points " + std::to_string(blob_points) + jit;
    const std::uint64_t blob_seed = mix_seed(seed, 0xB10B5);
    j.make = [blob_seed, levels, blob_points, v] {
      return apply_variety(blob_cloud(blob_seed, levels, blob_points), v);
    };
    return true;
  }
  if (faceted && !fractal) {
    char step[48];
    std::snprintf(step, sizeof step, " facets %.2f degrees", step_degrees);
    j.identity += step;
    facet_step = step_degrees * pm::kPi / 180;
  }
  return false;
}

// Cloud i of the users, mixed or faceted family, into j (its stem and multi set).
// users: CAD parts as users bring them: thinner samplings, floors, far points, rotations, and
// noise along the normals up to 0.9 h (about half the distance to the tenth neighbour). mixed:
// the same faults on CAD parts, turned parts, gears and cube fractals, noise up to 1.6 h (about
// 0.9 times the distance to the tenth neighbour), a quarter with estimated normals. faceted:
// cloud i of the mixed family, but 15 % are low-poly organic meshes instead, half the parts are
// sampled from a tessellation with facets of 4 to 25 degrees, and 40 % get tangential jitter of
// 0.05 to 0.5 h (draws of their own, so the mixed family's draws stay as they are). walled: the
// faceted family where a fifth of the CAD parts, turned parts and gears are thin-walled parts
// instead. coarse: the walled family where 30 % of the parts (CAD, turned, gear or thin-walled)
// are sampled with 3 000 to 9 000 points, so that holes, bosses and rounded corners are only a
// few spacings in radius (a draw of its own; every other cloud is the walled one).
void users_job(CloudJob& j, int i, UsersFamily family) {
  const bool mixed = family != UsersFamily::users;
  const long number = 2000000 + i;  // disjoint from the abc family's parts
  const std::uint64_t seed = mix_seed(kTrainSeed, 0x05E75, static_cast<std::uint64_t>(i));
  Rng rng(seed);
  const Variety v = draw_variety(seed);
  const bool noisy = rng.chance(mixed ? 0.65 : 0.6);
  const double noise = noisy ? rng.uniform(0.05, mixed ? 1.6 : 0.9) : 0.0;
  if (noisy) {
    j.noise_fraction_of_spacing = noise;
    j.noise_seed = mix_seed(seed, 0x4015E);
  }
  if (!mixed) {
    char what[160];
    std::snprintf(what, sizeof what, " keep %.3f floor %.2f outliers %d rotated %d noise %.3f h",
                  v.keep, v.floor_factor, v.outliers, v.rotate ? 1 : 0, noise);
    j.identity = j.stem + " training users part " + std::to_string(number) + what;
    j.make = [number, v] { return apply_variety(part_cloud(1, number, false), v); };
    return;
  }
  // 44 % CAD parts, 22 % each turned parts and gears, 12 % cube fractals
  Rng kind_rng(mix_seed(seed, 0x7E4D));
  const double k = kind_rng.uniform();
  const bool fractal = k < 0.12;
  PartKind kind = k < 0.56 ? PartKind::cad : k < 0.78 ? PartKind::turned : PartKind::gear;
  // walled: a fifth of the parts are thin-walled instead (a stream of its own)
  const bool walled = family == UsersFamily::walled || family == UsersFamily::coarse;
  if (walled && !fractal && Rng(mix_seed(seed, 0x5E11)).chance(0.2)) kind = PartKind::shell;
  const char* kind_name = fractal                    ? " fractal"
                          : kind == PartKind::cad    ? ""
                          : kind == PartKind::turned ? " turned"
                          : kind == PartKind::gear   ? " gear"
                                                     : " shell";
  const int level = kind_rng.integer(1, 3), points = kind_rng.integer(40000, 100000);
  const double side = kind_rng.uniform(0.5, 2.0);
  // a quarter come with estimated normals, as a cloud without normals is classified
  j.estimated_normals = Rng(mix_seed(seed, 0xE571)).chance(0.25);
  char what[160];
  std::snprintf(what, sizeof what,
                " keep %.3f floor %.2f outliers %d rotated %d partial %d noise %.3f h", v.keep,
                v.floor_factor, v.outliers, v.rotate ? 1 : 0, v.partial ? 1 : 0, noise);
  j.identity = j.stem + " training mixed" + kind_name + " part " + std::to_string(number) + what +
               (j.estimated_normals ? " normals estimated" : "");
  double facet_step = 0;
  const char* name = family == UsersFamily::coarse ? "coarse" : walled ? "walled" : "faceted";
  if ((family == UsersFamily::faceted || walled) &&
      faceted_draws(j, name, seed, number, what, noisy, fractal, v, facet_step))
    return;
  int coarse_points = 0;
  if (family == UsersFamily::coarse && !fractal) {
    Rng coarse(mix_seed(seed, 0xC0A25E));
    if (coarse.chance(0.3)) {
      coarse_points = coarse.integer(3000, 9000);
      j.identity += " coarse " + std::to_string(coarse_points) + " points";
    }
  }
  if (fractal) {
    j.identity += " level " + std::to_string(level) + " points " + std::to_string(points);
    const std::uint64_t sampling = mix_seed(seed, 0xF2AC);
    j.make = [level, side, points, sampling, v] {
      return apply_variety(sample_points(Surface::of(cube_fractal(level, side)), points, sampling),
                           v);
    };
  } else {
    j.make = [number, v, kind, facet_step, coarse_points] {
      return apply_variety(part_cloud(1, number, false, kind, facet_step, coarse_points), v);
    };
  }
}

}  // namespace

std::vector<CloudJob> training_jobs(const std::string& family, int count) {
  std::vector<CloudJob> jobs;
  for (int i = 0; i < count; ++i) {
    CloudJob j;
    j.multi = true;
    j.stem = family + "/" + padded(i, 5);
    if (family == "abc") {
      const long number = 1000000 + i;  // disjoint from the suite's 0 ... 7167 and seed family
      j.identity = j.stem + " training part " + std::to_string(number);
      j.make = [number] { return part_cloud(1, number, false); };
    } else if (family == "users" || family == "mixed" || family == "faceted" ||
               family == "walled" || family == "coarse") {
      users_job(j, i,
                family == "users"     ? UsersFamily::users
                : family == "mixed"   ? UsersFamily::mixed
                : family == "faceted" ? UsersFamily::faceted
                : family == "walled"  ? UsersFamily::walled
                                      : UsersFamily::coarse);
    } else {
      const int shape = i / 2;
      const bool noisy = i % 2 == 1;
      const std::uint64_t seed = mix_seed(kTrainSeed, 0xDEFA, static_cast<std::uint64_t>(shape));
      Rng rng(seed);
      const int kind = shape % 4;
      double feature = 1;
      std::function<Cloud()> make;
      if (kind == 0) {
        const int level = rng.chance(0.15) ? 3 : rng.integer(1, 2);
        const double side = rng.uniform(0.5, 2.0);
        const int points = rng.integer(60000, 120000);
        feature = side;
        for (int k = 0; k < level; ++k) feature /= 3;
        make = [level, side, points, seed] {
          return sample_points(Surface::of(cube_fractal(level, side)), points, seed);
        };
      } else if (kind == 1) {
        const double angle = rng.uniform(20, 160);
        const int points = rng.integer(20000, 40000);
        feature = 1.0 / 9;
        make = [angle, points, seed] { return sample_points(plane_pair(angle), points, seed); };
      } else if (kind == 2) {
        const double x = rng.uniform(0.3, 1.5), y = rng.uniform(0.3, 1.5),
                     z = rng.uniform(0.3, 1.5);
        const int points = rng.integer(20000, 40000);
        feature = std::min(x, std::min(y, z));
        make = [x, y, z, points, seed] {
          return sample_points(Surface::of(single_box(x, y, z)), points, seed);
        };
      } else {
        const double r = rng.uniform(0.2, 0.8), h = rng.uniform(0.3, 1.5);
        const int points = rng.integer(20000, 40000);
        feature = std::min(2 * r, h);
        make = [r, h, points, seed] {
          return sample_points(Surface::of(single_cylinder(r, h)), points, seed);
        };
      }
      const double u = rng.uniform();
      j.identity = j.stem + " training default shape " + std::to_string(shape) +
                   (noisy ? " noisy" : " clean");
      j.make = make;
      if (noisy) {
        // sigma from 0 to 0.15 x the smallest feature, limited to 1.5 h (applied in run_jobs)
        j.noise_sigma = u * 0.15 * feature;
        j.noise_fraction_of_spacing = -1.5;  // negative: an upper limit in units of h
        j.noise_seed = mix_seed(seed, 0x4015E);
      }
    }
    jobs.push_back(j);
  }
  return jobs;
}

void write_training_lists(const std::string& root, const std::string& family,
                          const std::vector<CloudJob>& jobs) {
  namespace fs = std::filesystem;
  fs::create_directories(root);
  const std::string abs_root = fs::absolute(root).lexically_normal().string();
  std::string two = "# " + family + " family, two classes (text labels)\n";
  std::string three = "# " + family + " family, three classes (binary labels)\nbinary\n";
  for (const auto& j : jobs) {
    two += abs_root + "/" + j.stem + "\n";
    three += abs_root + "/" + j.stem + "\n";
  }
  orla::replace_file(root + "/" + family + ".txt", two);
  orla::replace_file(root + "/" + family + "_multi.txt", three);
}

std::vector<CloudReport> run_jobs(const std::string& root, const std::vector<CloudJob>& jobs,
                                  bool quiet) {
  namespace fs = std::filesystem;
  std::vector<CloudReport> reports;
  std::vector<std::vector<CloudReport>> per(jobs.size());
  std::string error;
  int done = 0;
  const int total = static_cast<int>(jobs.size());
  std::set<std::string> folders;
  for (const auto& job : jobs) {
    folders.insert(fs::path(root + "/" + job.stem).parent_path().string());
    for (const auto& c : job.copies)
      folders.insert(fs::path(root + "/" + c.stem).parent_path().string());
  }
  for (const std::string& folder : folders) {
    fs::create_directories(folder);
    orla::remove_stale_temporaries(folder);  // left by a killed earlier run
  }
#pragma omp parallel for schedule(dynamic, 1)
  for (int i = 0; i < total; ++i) {
    const CloudJob& job = jobs[i];
    try {
      std::vector<const CloudJob*> all = {&job};
      for (const auto& c : job.copies) all.push_back(&c);
      bool current = true;
      for (const CloudJob* j : all)
        if (!is_current(root + "/" + j->stem, j->identity, j->multi)) current = false;
      if (current) {
        for (const CloudJob* j : all) {
          CloudReport r;
          r.stem = j->stem;
          r.skipped = true;
          per[i].push_back(r);
        }
      } else {
        const Cloud cloud = job.make();
        const std::vector<int> l3 = cloud.labels3();
        std::size_t n1 = 0, n2 = 0;
        for (int l : l3) {
          if (l == 1) ++n1;
          if (l == 2) ++n2;
        }
        for (const CloudJob* j : all) {
          const std::string stem = root + "/" + j->stem;
          WriteOptions o;
          o.identity = j->identity;
          o.multi = j->multi;
          o.noise_seed = j->noise_seed;
          o.noise_sigma = j->noise_sigma;
          o.estimated_normals = j->estimated_normals;
          o.jitter_sigma = j->jitter_fraction_of_spacing * cloud.spacing;
          if (j->noise_fraction_of_spacing > 0)
            o.noise_sigma = j->noise_fraction_of_spacing * cloud.spacing;
          if (j->noise_fraction_of_spacing < 0)
            o.noise_sigma = std::min(o.noise_sigma, -j->noise_fraction_of_spacing * cloud.spacing);
          write_cloud(stem, cloud, o);
          CloudReport r;
          r.stem = j->stem;
          r.points = cloud.positions.size();
          r.bytes = fs::file_size(stem + ".ply");
          r.fraction1 = l3.empty() ? 0 : static_cast<double>(n1) / l3.size();
          r.fraction2 = l3.empty() ? 0 : static_cast<double>(n2) / l3.size();
          r.spacing = cloud.spacing;
          per[i].push_back(r);
        }
      }
    } catch (const std::exception& e) {
#pragma omp critical(synthetic_run_jobs)
      if (error.empty()) error = e.what();
    }
#pragma omp critical(synthetic_run_jobs)
    {
      ++done;
      if (!quiet) {
        for (const auto& r : per[i]) {
          if (r.skipped)
            std::fprintf(stderr, "[%d/%d] %s: up to date, skipped\n", done, total, r.stem.c_str());
          else
            std::fprintf(stderr,
                         "[%d/%d] %s: %zu points, %ju bytes, label 1: %.2f%%, label 2: %.2f%%\n",
                         done, total, r.stem.c_str(), r.points, r.bytes, 100 * r.fraction1,
                         100 * r.fraction2);
        }
      }
    }
  }
  if (!error.empty()) throw std::runtime_error(error);
  for (auto& v : per) reports.insert(reports.end(), v.begin(), v.end());
  return reports;
}

}  // namespace synthetic
