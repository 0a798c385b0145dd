// Networkhandler: quality reports of the network on labelled clouds and the tools that work on
// a cloud and a per-point class file (colouring, edge cutting, noise, descriptor export, edge
// filling).
#include "Network/networkhandler.h"
#include "Stuff/AtomicFile.h"
#include "Stuff/InputFile.h"

#include "Stuff/Log.h"
#include "geometry/FullGeometry.h"
#include "geometry/PLY.h"

#include <cerrno>
#include <climits>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <limits>
#include <random>
#include <sstream>

namespace orla {
namespace Network {

namespace {

bool contains(const std::string& text, const char* part) {
  // Matches anywhere in the text, not just at its end, so callers pass the dot along with the
  // extension.
  return text.find(part) != std::string::npos;
}

std::string without_spaces(const std::string& line) {
  std::string out;
  out.reserve(line.size());
  for (char c : line)
    if (c != ' ') out += c;
  return out;
}

constexpr std::size_t kMaxClassLine = 4096;
// Equals 1024 MiB, the figure read_failed prints after shifting right by 20 bits. The readers stop
// once the position passes it.
constexpr long long kMaxClassBytes = 1LL << 30;  // read from a pipe, whose size is unknown

// Opens a class file; false, reported, when it cannot be read (a directory, a device).
bool open_class_file(const std::string& path, orla::InputFile& in) {
  std::string why;
  if (in.open(path, why)) return true;
  orla::log("", 1) << "class file " << why;
  return false;
}

// False, reported, when reading `in` failed or a pipe gave more than kMaxClassBytes.
bool read_failed(const std::string& path, const orla::InputFile& in) {
  // Meant to be called after the reading loop, which ends in the same way on end of file, on an
  // error and at the size limit; this tells them apart. A true result means that whatever was
  // collected has to be discarded.
  if (in.failed()) {
    orla::log("", 1) << "class file " << in.error();
    return true;
  }
  if (in.position() > kMaxClassBytes) {
    orla::log("", 1) << "class file " << path << ": more than "
                     << std::to_string(kMaxClassBytes >> 20) << " MiB";
    return true;
  }
  return false;
}

// Lines of a text class file, empty lines and '#' comments skipped, read once with lines of at
// most kMaxClassLine bytes. None when the file cannot be read whole.
std::vector<std::string> raw_class_lines(const std::string& path) {
  std::vector<std::string> lines;
  orla::InputFile in;
  if (!open_class_file(path, in)) return lines;
  std::string line;
  while (in.line(line, kMaxClassLine) && in.position() <= kMaxClassBytes) {
    // Both tests run before spaces are stripped, so a '#' behind a leading space does not start a
    // comment here.
    if (line.empty() || line[0] == '#') continue;
    lines.push_back(line);
  }
  // A line's position in the list is its point's index, so a partly read file is dropped whole and
  // not passed on as a shorter list.
  if (read_failed(path, in)) lines.clear();
  return lines;
}

// The same with spaces removed.
std::vector<std::string> class_lines(const std::string& path) {
  // Spaces inside a line vanish too, so "1 2" becomes "12". Readers that need separate numbers
  // take raw_class_lines instead.
  std::vector<std::string> lines = raw_class_lines(path);
  for (std::string& line : lines) line = without_spaces(line);
  return lines;
}

// Standard base-10 conversion: leading digits, anything after them ignored, clamped to int.
int to_int(const std::string& text) {
  errno = 0;
  // "7abc" gives 7, and text without leading digits gives 0. Reading into a long first leaves room
  // to clamp where long is wider than int; where it is not, strtol itself stops at the limits.
  const long v = std::strtol(text.c_str(), nullptr, 10);
  if (v > INT_MAX) return INT_MAX;
  if (v < INT_MIN) return INT_MIN;
  return static_cast<int>(v);
}

std::vector<int> read_int_classes(const std::string& path) {
  std::vector<int> classes;
  for (const std::string& line : class_lines(path)) classes.push_back(to_int(line));
  return classes;
}

std::vector<int> read_float_classes(const std::string& path) {
  std::vector<int> classes;
  for (const std::string& line : class_lines(path)) {
    // "1.9" gives 1 and "-0.5" gives 0. NaN, the one value unequal to itself, becomes 0. These
    // cases are split off because converting a NaN or an out-of-range double to int is undefined
    // behaviour.
    const double v = std::strtod(line.c_str(), nullptr);
    // truncated toward zero; values out of int range are clamped
    if (!(v == v))
      classes.push_back(0);
    else if (v >= static_cast<double>(INT_MAX))
      classes.push_back(INT_MAX);
    else if (v <= static_cast<double>(INT_MIN))
      classes.push_back(INT_MIN);
    else
      classes.push_back(static_cast<int>(v));
  }
  return classes;
}

std::vector<int> read_blb_classes(const std::string& path) {
  std::vector<int> classes;
  orla::InputFile in;
  if (!open_class_file(path, in)) return classes;
  // Only a regular file has a known size to reserve from, at two bytes per class.
  if (in.regular()) classes.reserve(static_cast<std::size_t>(in.size() / 2));
  unsigned char b[2];
  // Each class is a signed 16-bit value, low byte first: 01 00 is 1 and FF FF is -1. A single byte
  // left at the end is not a full record and ends the loop.
  while (in.read(reinterpret_cast<char*>(b), 2) == 2 && in.position() <= kMaxClassBytes)
    classes.push_back(static_cast<std::int16_t>(static_cast<std::uint16_t>(b[0] | (b[1] << 8))));
  if (read_failed(path, in)) classes.clear();
  return classes;
}

float le_float(const unsigned char* b) {
  // Built with shifts, so the result does not depend on the host's byte order; memcpy then
  // reinterprets the bits without breaking aliasing rules. The bytes 00 00 80 3F give 1.0.
  const std::uint32_t bits = std::uint32_t(b[0]) | (std::uint32_t(b[1]) << 8) |
                             (std::uint32_t(b[2]) << 16) | (std::uint32_t(b[3]) << 24);
  float f;
  std::memcpy(&f, &bits, 4);
  return f;
}

// Class scores, k floats per point (k = size / 4 / points); records of more than three scores
// are read whole, their first three scores used.
std::vector<int> read_cbn_classes(const std::string& path, int nb_points) {
  std::vector<int> classes;
  orla::InputFile in;
  if (!open_class_file(path, in)) return classes;
  if (!in.regular()) {
    orla::log("", 1) << "class file " << path
                     << ": is a pipe (scores per point are found from the file's size)";
    return classes;
  }
  const long long size = in.size();
  if (size <= 0 || nb_points <= 0) return classes;
  // The file holds no record length, so it is derived: 1200 bytes for 100 points are 300 floats, 3
  // per point. This holds only if nb_points is the point count of the cloud the file was made for.
  const long long k = size / 4 / nb_points;
  if (k < 2) {
    orla::log("", 2) << "class file " << path << ": fewer than two scores per point, not read";
    return classes;
  }
  std::vector<unsigned char> record(static_cast<std::size_t>(k * 4));
  classes.reserve(static_cast<std::size_t>(nb_points));
  for (int i = 0; i < nb_points; ++i) {
    // A short record ends the reading, and the classes found so far are returned.
    if (in.read(reinterpret_cast<char*>(record.data()), record.size()) != record.size()) break;
    const float a = le_float(&record[0]);
    const float b = le_float(&record[4]);
    // A two-score file has no third class; -1 lies below every non-negative score, so it cannot
    // win against those.
    const float c = k > 2 ? le_float(&record[8]) : -1.f;
    classes.push_back(Networkhandler::argmax(a, b, c));
  }
  return classes;
}

// ".normals": at least three numbers per line; class = argmax of the first three. A line with
// fewer numbers is class 0.
std::vector<int> read_normals_classes(const std::string& path) {
  std::vector<int> classes;
  for (const std::string& line : raw_class_lines(path)) {
    const std::vector<std::string> t = split(line, ' ');
    // A short line still adds an entry, otherwise all later classes would move to the wrong point.
    if (t.size() < 3) {
      classes.push_back(0);
      continue;
    }
    classes.push_back(Networkhandler::argmax(std::strtof(t[0].c_str(), nullptr),
                                             std::strtof(t[1].c_str(), nullptr),
                                             std::strtof(t[2].c_str(), nullptr)));
  }
  return classes;
}

std::string last_component(const std::string& path) {
  const std::vector<std::string> parts = split(path, '/');
  return parts.empty() ? std::string() : parts.back();
}

std::string drop_last4(const std::string& text) {
  // Cuts a dot and three letters without checking them: "scan.ply" becomes "scan". Text shorter
  // than four characters gives an empty string.
  return text.size() >= 4 ? text.substr(0, text.size() - 4) : std::string();
}

}  // namespace

// ---- reports ---------------------------------------------------------------------------------

std::string Networkhandler::score(const std::string& path, int mode) {
  Data<float> data("plyfile", path, params.features, params.nb_scales, params.max_scale, true);
  orla::log("", 3) << "loading done";
  // The descriptors have to be in batch_data before their row count is checked against the
  // network, and fone has to come after run_network, since it reads batch_data as class scores. A
  // network that does not fit gives an empty string.
  data.set_full_data();
  if (!network_fits(data.batch_data.rows(), "the descriptors of " + path)) return std::string();
  orla::log("", 3) << "running by network";
  run_network(data);
  orla::log("", 3) << "getting f1";
  return fone(data, mode);
}

float Networkhandler::evalfone(const std::string& path) {
  Data<float> data("plyfile", path, params.features, params.nb_scales, params.max_scale, true);
  orla::log("", 3) << "loading done";
  data.set_full_data();
  if (!network_fits(data.batch_data.rows(), "the descriptors of " + path))
    return std::numeric_limits<float>::quiet_NaN();
  orla::log("", 3) << "running by network";
  run_network(data);
  orla::log("", 3) << "getting f1";
  return float_fone(data);
}

void Networkhandler::f1one() {
  // The report is collected in memory and written in one step at the end, so leaving early on a
  // set that does not fit keeps an existing .dat file as it was. The header announces one row per
  // test set, so a set cannot simply be skipped. The seven columns are the figures of one fone
  // line.
  std::ostringstream out;
  out << "# Created by Quillon <quillon@orla.invalid> \n";
  out << "# name " << last_component(name) << " \n";
  out << "# type matrix \n";
  out << "# rows: " << testsets.size() << " \n";
  out << "# columns: " << 7 << "\n";
  for (const auto& set : testsets) {
    set->set_full_data();
    if (!network_fits(set->batch_data.rows(), "test set " + set->get_name())) return;
    run_network(*set);
    out << fone(*set, 0);
  }
  std::string why;
  if (!try_replace_file(name + ".dat", out.str(), &why)) orla::log("", 1) << "f1one: " << why;
}

// ---- tools on a cloud and a class file -------------------------------------------------------

void Networkhandler::write_test(const std::string& cloud_path, const std::string& class_path,
                                const std::string& out_path) {
  orla::Geometry cloud;
  geometry::PLY::load(cloud_path, cloud, false, true);
  // The cloud's own colours are dropped so that the list filled below has one entry per point.
  // When no classes could be read, the cloud is saved without colours.
  cloud.colors().clear();
  std::vector<int> classes;
  bool known = true;
  // The order of these tests decides when a path contains several of the endings. ".blb" does not
  // match ".lb", because there the dot is followed by a b.
  if (contains(class_path, ".lb"))
    classes = read_int_classes(class_path);
  else if (!contains(class_path, ".txt")) {
    if (contains(class_path, ".blb"))
      classes = read_blb_classes(class_path);
    else if (contains(class_path, ".cbn"))
      classes = read_cbn_classes(class_path, cloud.size());
    else if (contains(class_path, ".normals"))
      classes = read_normals_classes(class_path);
    else
      known = false;
  } else
    classes = read_float_classes(class_path);
  if (!known) orla::log("", 2) << "write_test: " << class_path << " is no known class file";

  if (!classes.empty()) {
    const std::size_t n = static_cast<std::size_t>(cloud.size());
    if (classes.size() != n)
      orla::log("", 2) << "write_test: " << class_path << " holds " << classes.size()
                       << " classes for " << n << " points; extra classes are dropped, "
                       << "points without a class get the colour of class 0";
    // Brings the list to exactly one class per point, so the colours match the vertices in number.
    // Class 1 gets ec, class 2 sc and every other value fc.
    classes.resize(n, 0);
    for (int c : classes) cloud.colors().push_back(c == 1 ? ec : c == 2 ? sc : fc);
  }
  geometry::PLY::save(out_path, cloud, false, true, true);
}

void Networkhandler::cut_edge(const std::string& class_path, const std::string& cloud_path) {
  const std::string out_path = drop_last4(cloud_path) + "_edge.ply";
  orla::Geometry cloud;
  geometry::PLY::load(cloud_path, cloud, false, true);
  std::vector<int> classes;
  if (contains(class_path, ".lb") || contains(class_path, ".txt"))
    classes = read_int_classes(class_path);
  else if (contains(class_path, ".blb"))
    classes = read_blb_classes(class_path);
  else if (contains(class_path, ".cbn"))
    classes = read_cbn_classes(class_path, cloud.size());

  geometry::FullGeometry<float, 3> edges;
  const bool with_normals = cloud.has_normals();
  int i = 0;
  for (int c : classes) {
    // The counter moves on for every class, kept or not, so it remains the point index; classes
    // beyond the last point are ignored. Any positive class counts as an edge. Clouds without
    // normals get zero vectors in their place.
    if (c > 0 && i < cloud.size())
      edges.push_back(cloud.vertex(i),
                      with_normals ? cloud.normal(i) : Eigen::Vector3f::Zero().eval());
    ++i;
  }
  geometry::PLY::save(out_path, edges, false, true, true);
}

void Networkhandler::add_noise(const std::string& cloud_path, const std::string& out_path,
                               float amount) {
  if (amount > 1.f) amount = 1.f;
  orla::Geometry cloud;
  geometry::PLY::load(cloud_path, cloud, false, true);
  cloud.build_kdtree();
  // Noise scales with the size of the cloud: amount 0.5 and a diagonal of 2 give a standard
  // deviation of 0.1. At the cap of 1 it is a tenth of the diagonal.
  const float sigma = amount * 0.1f * cloud.aabb_diag();
  // Minimal-standard generator with its default seed: the same input gives the same output.
  std::minstd_rand0 generator;
  std::normal_distribution<float> normal(0.f, 1.f);
  // The tree is dropped before the points move, since it would otherwise describe their old
  // positions.
  cloud.reset_kdtree();
  const bool with_normals = cloud.has_normals();
  for (int i = 0; i < cloud.size(); ++i) {
    const float d = normal(generator) * sigma;
    // Points move only along their normal, normalised so that the offset is d whatever the
    // normal's length. A cloud without normals is saved unmoved.
    if (with_normals) cloud.vertex(i) += cloud.normal(i).normalized() * d;
  }
  geometry::PLY::save(out_path, cloud, false, true, true);
}

void Networkhandler::write_glsfile(const std::string& cloud_path, const std::string& out_path,
                                   bool ascii) {
  const std::string set_name = drop_last4(last_component(cloud_path));
  Data<float> data(set_name, cloud_path, params.features, params.nb_scales, params.max_scale,
                   false);
  if (ascii)
    data.write_gls_ASCII(out_path);
  else
    data.write_gls(out_path);
}

// ---- edge filling ----------------------------------------------------------------------------

Networkhandler::Matrix Networkhandler::fill_edges(const std::string& cloud,
                                                  Data<float>::IdxType selection, float rate,
                                                  float momentum, int epochs, int cost_kind) {
  Data<float>* registered = nullptr;
  if (!get_data(cloud, &registered)) return Matrix();
  // Tested before set_selection, which takes the class count from the last layer; back() on an
  // empty vector is undefined. Each failure in this method returns an empty matrix.
  if (layers.empty()) {
    orla::log("", 1) << "fill_edges: network " << name << " has no layers";
    return Matrix();
  }
  Data<float> D(*registered);
  if (!network_fits(D.full_data.rows(), "registered cloud " + cloud)) return Matrix();
  D.set_selection(selection, layers.back()->out_size);
  // Only whole batches are trained on: 1000 columns give 15 batches and leave 40 columns out, and
  // fewer than 64 columns give no training at all.
  const int B = set_batch_size(D, 64);
  for (int e = 0; e < epochs; ++e) {
    for (int j = 0; j < B; ++j) {
      float cost = 0.f, accuracy = 0.f;
      train_batch(D, j, rate, momentum, cost_kind, cost, accuracy, false);
    }
  }
  // Fill mode comes after the training loop, so that the network runs on the fill data only once
  // training has ended.
  D.set_fill_mode();
  run_network(D);
  return D.get_classification();
}

void Networkhandler::fill_edges(const std::string& cloud_path, const std::string& selection_path,
                                float rate, float momentum, int epochs, int cost_kind) {
  // Has to precede the construction of D, whose last argument is the output size of the last
  // layer.
  if (layers.empty()) {
    orla::log("", 1) << "fill_edges: network " << name << " has no layers";
    return;
  }
  Data<float> D("fill_test", cloud_path, params.features, params.nb_scales, params.max_scale,
                selection_path, layers.back()->out_size);
  // Checks the rows of fill_data, where the overload for a registered cloud checks full_data.
  if (!network_fits(D.fill_data.rows(), "the descriptors of " + cloud_path)) return;
  const int B = set_batch_size(D, 64);
  orla::log("", 3) << "batches : " << B << " epoches : " << epochs;
  orla::log("", 3) << "learning .. ";
  for (int e = 0; e < epochs; ++e) {
    for (int j = 0; j < B; ++j) {
      float cost = 0.f, accuracy = 0.f;
      train_batch(D, j, rate, momentum, cost_kind, cost, accuracy, false);
    }
  }
  orla::log("", 3) << "learning done ";
  // The network is written after training and before the filling run, under its own name with .net
  // added.
  write_net(name + ".net");
  orla::log("", 3) << "filling edges .. ";
  D.set_fill_mode();
  run_network(D);
  orla::log("", 3) << "edges filled";
  orla::log("", 3) << "saving .. ";
  // save_ply reports through these three arguments; the values are not used afterwards.
  float confidence = 0.f, unused_f = 0.f;
  int unused_i = 0;
  D.save_ply("fill_test", 0, colors, confidence, unused_f, unused_i, false);
  orla::log("", 3) << "saving done ";
}

}  // namespace Network
}  // namespace orla
