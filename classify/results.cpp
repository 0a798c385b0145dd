/*
 * Writes the results of one run, each writer adding its file to the caller's ReplacingFileSet and
 * turning file failures into Error. The text and score files are streamed in blocks of bounded
 * size, while the picture is encoded in memory before it is added. write_classified_cloud is the
 * one writer that changes its cloud: it shifts the positions and fills the colours for the time of
 * the write, then undoes the shift and empties the colours even when writing failed. The arrays
 * are matched by position, so entry i of the classes must belong to point i of the cloud.
 */
#include "classify/results.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <ostream>
#include <string_view>
#include <variant>

#include "Network/classes.h"
#include "Stuff/AtomicFile.h"
#include "Stuff/LittleEndian.h"
#include "classify/error.h"
#include "geometry/PLY.h"
#include "geometry/PLYColumns.h"
#include "plyio/plyio.h"
#include "render/picture.h"
#include "render/png.h"
#include "render/splat.h"

namespace orla::classify {

void write_class_list(orla::ReplacingFileSet& files, const std::string& path,
                      const std::vector<std::int32_t>& classes) {
  try {
    orla::ReplacingFile& file = files.add(path);
    std::string buffer;
    // Lines are gathered so that the stream gets blocks of about 64 KiB instead of one small write
    // for each point.
    buffer.reserve(1 << 16);
    for (std::size_t i = 0; i < classes.size(); ++i) {
      buffer += std::to_string(classes[i]);
      buffer += '\n';
      // An int32 takes at most 11 characters and the newline one more, so a buffer of up to 65520
      // bytes still has room for the next line within the 65536 reserved.
      if (buffer.size() > (1 << 16) - 16) {
        file.out().write(buffer.data(), std::streamsize(buffer.size()));
        buffer.clear();
      }
    }
    // Writes the remainder that never reached the threshold; for an empty list this is zero bytes
    // and the file is empty.
    file.out().write(buffer.data(), std::streamsize(buffer.size()));
    // Stream writes do not throw by themselves here, so the check after the last one is what
    // brings a failure such as a full disk to the caller.
    file.check();
  } catch (const orla::FileError& e) {
    throw Error(e.what());
  }
}

void write_scores(orla::ReplacingFileSet& files, const std::string& path,
                  const std::vector<float>& scores) {
  try {
    orla::ReplacingFile& file = files.add(path);
    // The values are converted to little-endian in this copy because `scores` is const. 100000
    // scores go out as 65536 and then 34464. With no scores the record is empty, and its zero step
    // does no harm because the loop is never entered.
    std::vector<float> record(std::min<std::size_t>(scores.size(), 1 << 16));
    for (std::size_t from = 0; from < scores.size(); from += record.size()) {
      const std::size_t count = std::min(record.size(), scores.size() - from);
      std::copy_n(scores.begin() + std::ptrdiff_t(from), count, record.begin());
      orla::le::from_host(record.data(), count);
      file.out().write(reinterpret_cast<const char*>(record.data()), std::streamsize(4 * count));
    }
    file.check();
  } catch (const orla::FileError& e) {
    throw Error(e.what());
  }
}

namespace {

// The classified cloud with double positions (the cloud's plus `centre`), float normals, the
// class colours and the columns, written with the PLY library to `out`.
void write_double_positions(std::ostream& stream, const std::string& path,
                            const orla::Geometry& cloud, const std::vector<std::int32_t>& classes,
                            bool ascii, const std::vector<orla::geometry::PLY::Column>& columns,
                            const Eigen::Vector3d& centre) {
  // The PLY library takes whole columns, so the points are split into one array for each property
  // before anything is written.
  const std::size_t n = std::size_t(cloud.size());
  std::vector<double> x(n), y(n), z(n);
  std::vector<float> nx(n), ny(n), nz(n);
  std::vector<unsigned char> red(n), green(n), blue(n), alpha(n);
  // Normals are written only when there is one for each point; otherwise their columns stay out of
  // the file instead of being written as zeros.
  const bool with_normals = cloud.normals_data().size() == n;
  for (std::size_t i = 0; i < n; ++i) {
    // The cast comes before the addition: adding a large centre in float would round away the
    // digits that double positions are kept for.
    const Eigen::Vector3d p = cloud.point(int(i)).cast<double>() + centre;
    x[i] = p.x();
    y[i] = p.y();
    z[i] = p.z();
    if (with_normals) {
      nx[i] = cloud.normal(int(i)).x();
      ny[i] = cloud.normal(int(i)).y();
      nz[i] = cloud.normal(int(i)).z();
    }
    const Eigen::Vector4f c = Network::class_color(classes[i]);
    red[i] = orla::geometry::PLY::color_byte(c[0]);
    green[i] = orla::geometry::PLY::color_byte(c[1]);
    blue[i] = orla::geometry::PLY::color_byte(c[2]);
    alpha[i] = orla::geometry::PLY::color_byte(c[3]);
  }
  plyio::PLYData out;
  out.addElement("vertex", n);
  plyio::Element& v = out.getElement("vertex");
  v.addProperty<double>("x", x);
  v.addProperty<double>("y", y);
  v.addProperty<double>("z", z);
  if (with_normals) {
    v.addProperty<float>("nx", nx);
    v.addProperty<float>("ny", ny);
    v.addProperty<float>("nz", nz);
  }
  v.addProperty<unsigned char>("red", red);
  v.addProperty<unsigned char>("green", green);
  v.addProperty<unsigned char>("blue", blue);
  v.addProperty<unsigned char>("alpha", alpha);
  // The visit hands each column over with its own value type, which decides the type of the
  // property in the file.
  for (const auto& column : columns)
    std::visit([&](const auto& values) { v.addProperty(column.name, values); }, column.values);
  out.write(stream, ascii ? plyio::DataFormat::ASCII : plyio::DataFormat::Binary, path);
}

}  // namespace

void write_classified_cloud(orla::ReplacingFileSet& files, const std::string& path,
                            orla::Geometry& cloud, const std::vector<std::int32_t>& classes,
                            bool ascii, const std::vector<float>& edge_scores,
                            const Eigen::Vector3d& centre, bool double_positions) {
  // float positions: the centre added back for the file and taken off again (exact both ways
  // for a centre of read_cloud's float rule)
  const Eigen::Vector3f c = double_positions ? Eigen::Vector3f(Eigen::Vector3f::Zero())
                                             : Eigen::Vector3f(centre.cast<float>());
  // With double positions `c` is zero and the cloud is not moved; write_double_positions adds the
  // centre to its own copies instead.
  auto& points = cloud.points_data();
  if (!c.isZero())
    for (auto& p : points) p += c;
  auto& colors = cloud.colors();
  colors.clear();
  colors.reserve(classes.size());
  for (std::int32_t k : classes) colors.push_back(Network::class_color(k));
  // A failure is kept as text rather than thrown at once, so that the positions and colours are
  // put back before the caller sees the Error.
  std::string failure;
  try {
    const auto columns = orla::geometry::PLY::class_columns(classes, edge_scores);
    orla::ReplacingFile& file = files.add(path);
    // When check throws here, its FileError leaves this inner handler and is caught by the outer
    // clause below, replacing the library's message. When the stream itself is sound, the
    // library's error goes on unchanged.
    try {
      if (double_positions)
        write_double_positions(file.out(), path, cloud, classes, ascii, columns, centre);
      else
        orla::geometry::PLY::save_with_columns(file.out(), path, cloud, columns, !ascii);
    } catch (const plyio::Error&) {
      file.check();  // a failed write says why in the system's words
      throw;
    }
    file.check();
  } catch (const orla::FileError& e) {
    failure = e.what();
  } catch (const plyio::Error& e) {
    failure = e.what();
  } catch (const std::invalid_argument& e) {
    failure = e.what();  // names the file
  } catch (const std::exception& e) {
    failure = path + ": " + e.what();
  }
  // Taking `c` off again is what lets the caller go on using the centred cloud, for instance for a
  // picture.
  if (!c.isZero())
    for (auto& p : points) p -= c;
  colors.clear();
  colors.shrink_to_fit();
  if (!failure.empty()) throw Error(failure);
}

std::vector<float> edge_scores(const std::vector<float>& scores, int class_count) {
  std::vector<float> edge;
  if (class_count < 2) return edge;
  const std::size_t k = std::size_t(class_count);
  // Scores lie point after point: with 3 classes, 6 scores give 2 points, read at indices 1 and 4.
  // The test for fewer than two classes above also keeps the division from meeting zero.
  edge.resize(scores.size() / k);
  for (std::size_t i = 0; i < edge.size(); ++i) edge[i] = scores[i * k + 1];
  return edge;
}

void write_picture(orla::ReplacingFileSet& files, const std::string& path,
                   const orla::Geometry& cloud, const std::vector<std::int32_t>& classes,
                   const std::string& caption, int class_count, int tile, int max_points) {
  const int n = cloud.size();
  // The division rounds up, so the subset stays within max_points: 5000000 points with a limit of
  // 2000000 give step 3 and 1666667 points drawn. The outer max keeps the step at 1 for an empty
  // cloud, where 0 would be no step at all.
  const int step = std::max(1, (n + max_points - 1) / std::max(max_points, 1));
  render::Points points, normals, colors;
  points.reserve(std::size_t(n / step + 1));
  normals.reserve(std::size_t(n / step + 1));
  colors.reserve(std::size_t(n / step + 1));
  const bool with_normals = cloud.has_normals();
  // The three lists grow together, so a skipped point must be left out of all of them; without
  // normals that list stays empty.
  for (int i = 0; i < n; i += step) {
    if (!cloud.point(i).allFinite()) continue;  // a dropped point has no place in a view
    points.push_back(cloud.point(i));
    if (with_normals) normals.push_back(cloud.normal(i));
    colors.push_back(Network::picture_color(classes[std::size_t(i)]));
  }
  std::vector<render::LegendEntry> legend;
  // The legend stops at 16 entries however many classes there are.
  for (int c = 0; c < std::min(class_count, 16); ++c)
    legend.push_back({Network::class_name(c), Network::picture_color(c)});
  const render::Image image =
      render::cloud_picture(points, normals, colors, caption, legend,
                            {render::View::Iso, render::View::IsoBack, render::View::Top}, tile);
  std::vector<std::uint8_t> bytes;
  // Encoding comes before files.add, so a picture that cannot be encoded adds nothing to the set.
  try {
    bytes = render::encode_png(image);
  } catch (const std::runtime_error& e) {
    throw Error(path + ": " + e.what());
  }
  try {
    files.add(path, std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
  } catch (const orla::FileError& e) {
    throw Error(e.what());
  }
}

}  // namespace orla::classify
