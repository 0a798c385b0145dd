// PLY cloud and label files of the generator.
#include "synthetic/cloud_io.h"

#include <cstdio>
#include <filesystem>
#include <sstream>
#include <stdexcept>

#include "Stuff/AtomicFile.h"
#include "Stuff/InputFile.h"
#include "geometry/Geometry.h"
#include "geometry/normals.h"
#include "plyio/plyio.h"

namespace synthetic {

// Stores generated clouds and recognises those already on disk. write_cloud puts this stamp in the
// PLY header and is_current looks for the identical line, so a new generator version or another
// identity makes an old cloud count as out of date. The positions come from output_positions,
// while the labels are taken from the cloud as sampled. Everything is collected in one file set
// whose commit is the last step.
std::string stamp_line(const std::string& identity) {
  return "generator orla-synth " + std::to_string(kGeneratorVersion) + " " + identity;
}

bool is_current(const std::string& stem, const std::string& identity, bool multi) {
  namespace fs = std::filesystem;
  // With an error code, exists() reports a file system failure as false instead of throwing, so
  // the cloud is simply made again.
  std::error_code ec;
  if (!fs::exists(stem + ".lb", ec) || (multi && !fs::exists(stem + "_multi.blb", ec)))
    return false;
  orla::InputFile f;
  std::string why;
  if (!f.open(stem + ".ply", why) || !f.regular()) return false;
  std::string line;
  bool stamped = false;
  long long count = -1;
  // The header has to end within 64 lines; otherwise the file counts as not current.
  for (int i = 0; i < 64 && f.line(line, 4096); ++i) {
    if (line == "comment " + stamp_line(identity)) stamped = true;
    // 15 is the length of "element vertex ", so parsing starts at the number.
    if (line.rfind("element vertex ", 0) == 0) count = std::atoll(line.c_str() + 15);
    // A vertex takes 24 bytes, six floats of four. The division bounds count first, so the product
    // cannot overflow on a nonsense header. The size must then match exactly: 100 vertices need
    // 2400 bytes after the header, and a truncated file fails.
    if (line == "end_header")
      return stamped && count >= 0 && count <= f.size() / 24 &&
             f.size() == f.position() + count * 24;
  }
  return false;
}

std::vector<float> output_positions(const Cloud& cloud, double sigma, std::uint64_t seed,
                                    double jitter) {
  std::vector<float> xyz(cloud.positions.size() * 3);
  // Jitter has its own stream, so switching it on leaves the draws for the noise along the normals
  // unchanged.
  Rng rng(seed), sideways(mix_seed(seed, 0x717E5));
  for (std::size_t i = 0; i < cloud.positions.size(); ++i) {
    V3 p = cloud.positions[i];
    const V3& n = cloud.normals[i];
    if (sigma > 0) p += n * (sigma * rng.gaussian());
    if (jitter > 0) {
      const V3 t = any_perpendicular(n), b = cross(n, t);
      // Separate declarators fix the order of the two draws; inside one expression the compiler
      // could choose it, and the cloud would differ between builds.
      const double u = sideways.gaussian(), v = sideways.gaussian();
      p += t * (jitter * u) + b * (jitter * v);
    }
    xyz[3 * i] = static_cast<float>(p.x);
    xyz[3 * i + 1] = static_cast<float>(p.y);
    xyz[3 * i + 2] = static_cast<float>(p.z);
  }
  return xyz;
}

void write_cloud(const std::string& stem, const Cloud& cloud, const WriteOptions& o) {
  // The three files are replaced together: a cloud never meets labels of another run.
  orla::ReplacingFileSet files;
  const std::vector<int> labels = cloud.labels();
  std::string lb;
  lb.reserve(labels.size() * 2);
  for (int l : labels) {
    // One character per label, so this format holds for labels 0 to 9 only.
    lb.push_back(static_cast<char>('0' + l));
    lb.push_back('\n');
  }
  files.add(stem + ".lb", lb);
  if (o.multi) {
    const std::vector<int> l3 = cloud.labels3();
    std::string blb(l3.size() * 2, '\0');
    // Two bytes per label, low byte first; the high byte stays zero from the initial fill, so
    // label 2 becomes 02 00.
    for (std::size_t i = 0; i < l3.size(); ++i) blb[2 * i] = static_cast<char>(l3[i]);
    files.add(stem + "_multi.blb", blb);
  }
  const std::vector<float> xyz =
      output_positions(cloud, o.noise_sigma, o.noise_seed, o.jitter_sigma);
  const std::size_t n = cloud.positions.size();
  std::vector<float> cols[6];
  for (auto& c : cols) c.resize(n);
  for (std::size_t i = 0; i < n; ++i) {
    for (int a = 0; a < 3; ++a) cols[a][i] = xyz[3 * i + a];
    cols[3][i] = static_cast<float>(cloud.normals[i].x);
    cols[4][i] = static_cast<float>(cloud.normals[i].y);
    cols[5][i] = static_cast<float>(cloud.normals[i].z);
  }
  if (o.estimated_normals && n > 0) {
    // The estimate works on the rounded, displaced positions in cols and overwrites the exact
    // normals stored above.
    orla::Geometry estimate;
    orla::Geometry::VectorArray points(n);
    for (std::size_t i = 0; i < n; ++i) points[i] = {cols[0][i], cols[1][i], cols[2][i]};
    estimate.set_points(std::move(points), {});
    // the estimate these families were made with: the same clouds, the same networks
    orla::geometry::estimate_normals(estimate, orla::geometry::plain_normal_options());
    for (std::size_t i = 0; i < n; ++i)
      for (int a = 0; a < 3; ++a) cols[3 + a][i] = estimate.normal(static_cast<int>(i))[a];
  }
  plyio::PLYData ply;
  ply.comments.push_back(stamp_line(o.identity));
  std::ostringstream info;
  info.precision(9);
  info << "spacing " << cloud.spacing << " noise " << o.noise_sigma;
  if (o.jitter_sigma > 0) info << " jitter " << o.jitter_sigma;
  ply.comments.push_back(info.str());
  ply.addElement("vertex", n);
  auto& v = ply.getElement("vertex");
  const char* names[6] = {"x", "y", "z", "nx", "ny", "nz"};
  for (int a = 0; a < 6; ++a) v.addProperty<float>(names[a], cols[a]);
  orla::ReplacingFile& out = files.add(stem + ".ply");
  try {
    ply.write(out.out(), plyio::DataFormat::Binary, stem + ".ply");
  } catch (const plyio::Error&) {
    out.check();  // a failed write says why in the system's words
    throw;
  }
  // An exception thrown earlier skips this call.
  files.commit();
}

}  // namespace synthetic
