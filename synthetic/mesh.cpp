// Mesh readers (streamed, bounded by the file's real size) and mesh preparation.
#include "synthetic/mesh.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <limits>
#include <map>
#include <stdexcept>
#include <tuple>
#include <unordered_map>

#include "Stuff/LittleEndian.h"
#include "Stuff/InputFile.h"
#include "geometry/finite.h"
#include "plyio/plyio.h"

namespace synthetic {
namespace {

// Loads triangle meshes from four file formats, cleans them up and turns them into labelled point
// clouds. The reader is picked by file extension; the text formats share one word reader, polygons
// are split into triangles, and bad input ends in an exception that names the path. Preparation
// then welds vertices, drops degenerate and repeated triangles, orients the rest and collects
// sharp edges, in that order, since each step works on the result of the one before. Sampling and
// labelling take the prepared mesh and rely on its areas, normals and sharp edges.
constexpr long long kMaxFileBytes = (1LL << 31);
constexpr std::size_t kMaxToken = 256;     // longest word of a text mesh
constexpr std::size_t kMaxLine = 1 << 22;  // longest line of a text mesh (a face of many vertices)
// Binary STL has 80 free bytes and a 4-byte triangle count, then records of a 12-byte normal,
// three 12-byte vertices and 2 attribute bytes: 12 + 36 + 2 = 50.
constexpr std::size_t kStlHeader = 84, kStlRecord = 50;

[[noreturn]] void fail(const std::string& path, const std::string& what) {
  throw std::runtime_error(path + ": " + what);
}

[[noreturn]] void too_large(const std::string& path) {
  fail(path, "file too large (more than 2 GiB)");
}

// A token as it may be quoted in a message: at most 40 characters, unprintable ones as '?'.
std::string quoted(const std::string& t) {
  // Cut first, so that a huge word cannot make a huge message. The cast below is needed because
  // isprint is undefined for negative char values.
  std::string q = t.substr(0, 40);
  for (auto& c : q)
    if (!std::isprint(static_cast<unsigned char>(c))) c = '?';
  return "'" + q + "'";
}

std::string lower_extension(const std::string& path) {
  const auto dot = path.find_last_of('.');
  std::string e = dot == std::string::npos ? "" : path.substr(dot + 1);
  for (auto& c : e) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return e;
}

// Whitespace-separated words of a text mesh, streamed line by line (lines of at most kMaxLine
// bytes, words of at most kMaxToken), with line numbers for messages. With comments on, '#'
// ends the line.
class Tokens {
 public:
  // Keeps a reference to the input, which must outlive this object; the path is copied for
  // messages.
  Tokens(orla::InputFile& in, const std::string& path) : in_(in), path_(path) {}

  // The next line; false at the end of the file. Read errors and overlong lines throw.
  bool next_line() {
    pos_ = 0;
    if (!in_.line(line_, kMaxLine)) {
      // With the line emptied, later calls to next_in_line return false instead of handing out old
      // words. A false result from the input can mean the end or a read error, so failed() is
      // asked before the end is reported.
      line_.clear();
      if (in_.failed()) throw std::runtime_error(in_.error());
      return false;
    }
    // Checked on the bytes read so far, which also bounds a pipe, whose size is not known in
    // advance.
    if (in_.position() > kMaxFileBytes) too_large(path_);
    // find returns npos when there is no '#', and erase would throw on that; the min turns it into
    // an erase at the end, which removes nothing.
    if (comments_) line_.erase(std::min(line_.find('#'), line_.size()));
    return true;
  }
  // The next word of the current line; false at its end.
  bool next_in_line(std::string& t) {
    while (pos_ < line_.size() && std::isspace(static_cast<unsigned char>(line_[pos_]))) ++pos_;
    // On false, t keeps its former value, so callers must test the result before using the word.
    if (pos_ >= line_.size()) return false;
    const std::size_t b = pos_;
    while (pos_ < line_.size() && !std::isspace(static_cast<unsigned char>(line_[pos_]))) ++pos_;
    // No number or keyword is this long: refused before it is copied.
    if (pos_ - b > kMaxToken)
      fail(path_, "line " + std::to_string(line()) + ": a word of more than " +
                      std::to_string(kMaxToken) + " characters " + quoted(line_.substr(b, 40)));
    t.assign(line_, b, pos_ - b);
    return true;
  }
  // The next word, on this line or a later one; false at the end of the file.
  bool next(std::string& t) {
    // Before the first line is loaded the current line is empty, so the first call falls through
    // to next_line. Blank and comment lines are passed over the same way.
    while (!next_in_line(t))
      if (!next_line()) return false;
    return true;
  }
  double number(const char* what) {
    std::string t;
    if (!next(t)) fail(path_, std::string("unexpected end of file while reading ") + what);
    return parse(t, what);
  }
  // The whole word must be a finite number: "1.5x" leaves a rest and is refused, and so are "nan"
  // and "1e999", which overflows to infinity.
  double parse(const std::string& t, const char* what) const {
    char* end = nullptr;
    const double v = std::strtod(t.c_str(), &end);
    if (end == t.c_str() || *end != '\0' || !std::isfinite(v))
      fail(path_, "line " + std::to_string(line()) + ": bad " + what + " " + quoted(t));
    return v;
  }
  // Reads through double, so "3.0" and "1e3" are accepted as 3 and 1000 while "2.5" is refused.
  // Both bounds are inclusive.
  long integer(const char* what, long lo, long hi) {
    const double v = number(what);
    if (v != std::floor(v) || v < lo || v > hi)
      fail(path_, "line " + std::to_string(line()) + ": " + what + " out of range");
    return static_cast<long>(v);
  }
  long line() const { return in_.line_number(); }
  void set_comments(bool on) { comments_ = on; }
  // Drops the rest of the current line, so the next word comes from a later line.
  void skip_line() { pos_ = line_.size(); }

 private:
  orla::InputFile& in_;
  std::string path_;
  std::string line_;
  std::size_t pos_ = 0;
  bool comments_ = true;
};

// Splits a polygon into a fan around its first vertex: 0 1 2 3 becomes (0, 1, 2) and (0, 2, 3). k
// vertices give k - 2 triangles with the winding kept. A fan fits convex polygons.
void add_polygon(Mesh& m, const std::vector<long>& idx) {
  for (std::size_t k = 1; k + 1 < idx.size(); ++k)
    m.triangles.push_back(
        {static_cast<int>(idx[0]), static_cast<int>(idx[k]), static_cast<int>(idx[k + 1])});
}

// Bytes the file may hold: its size, or for a pipe the most that is read.
long long byte_bound(const orla::InputFile& in) { return in.regular() ? in.size() : kMaxFileBytes; }

Mesh read_off(const std::string& path, orla::InputFile& in) {
  Tokens t(in, path);
  std::string head;
  // Compares the last three characters, so prefixed headers such as COFF pass too. The size test
  // must come first, because size() - 3 would wrap around for shorter words.
  if (!t.next(head) || head.size() < 3 || head.substr(head.size() - 3) != "OFF")
    fail(path, "not an OFF file (no OFF header)");
  // A word takes at least one byte plus a separator, so 1000 bytes hold at most about 500 words.
  // Larger counts are refused before memory is reserved or a loop starts.
  const long limit = static_cast<long>(byte_bound(in) / 2 + 1);
  const long nv = t.integer("vertex count", 0, limit), nf = t.integer("face count", 0, limit);
  // The edge count has to be present but is not used.
  t.integer("edge count", 0, std::numeric_limits<long>::max());
  Mesh m;
  // A vertex takes at least six bytes ("0 0 0\n").
  m.vertices.reserve(static_cast<std::size_t>(
      std::min<long long>(nv, in.regular() ? in.size() / 6 + 1 : static_cast<long long>(1) << 16)));
  for (long i = 0; i < nv; ++i) {
    // The declarators are evaluated from left to right, so x, y and z are read in file order.
    const double x = t.number("vertex coordinate"), y = t.number("vertex coordinate"),
                 z = t.number("vertex coordinate");
    m.vertices.push_back({x, y, z});
    t.skip_line();  // optional colour or texture values
  }
  std::vector<long> idx;
  for (long f = 0; f < nf; ++f) {
    const long k = t.integer("face size", 3, limit);
    idx.clear();
    // The upper bound nv - 1 keeps the indices inside the vertex list; with nv = 0 it is -1 and
    // refuses every index. The indices may run over several lines.
    for (long j = 0; j < k; ++j) idx.push_back(t.integer("vertex index", 0, nv - 1));
    add_polygon(m, idx);
    t.skip_line();  // optional face colour
  }
  return m;
}

Mesh read_obj(const std::string& path, orla::InputFile& in) {
  Mesh m;
  Tokens t(in, path);
  std::vector<long> idx;
  std::string key, tok;
  // Works line by line, since a statement ends with its line. Keywords other than "v" and "f" are
  // ignored, as are further values after a vertex's three coordinates.
  while (t.next_line()) {
    const std::string line = std::to_string(t.line());
    if (!t.next_in_line(key)) continue;
    if (key == "v") {
      double c[3];
      for (double& x : c) {
        if (!t.next_in_line(tok)) fail(path, "line " + line + ": a vertex needs three coordinates");
        x = t.parse(tok, "vertex coordinate");
      }
      m.vertices.push_back({c[0], c[1], c[2]});
    } else if (key == "f") {
      idx.clear();
      while (t.next_in_line(tok)) {
        // Keeps the vertex part of words such as "7/2/3". Without a slash find returns npos and
        // the whole word is taken.
        const std::string first = tok.substr(0, tok.find('/'));
        char* e = nullptr;
        const long v = std::strtol(first.c_str(), &e, 10);
        if (first.empty() || *e != '\0')
          fail(path, "line " + line + ": bad face index " + quoted(tok));
        const long n = static_cast<long>(m.vertices.size());
        // Positive indices count from 1, negative ones back from the latest vertex. With n = 8, 1
        // becomes 0, -1 becomes 7, and -9 becomes -1 and is refused. A face can refer just to
        // vertices that precede it in the file.
        const long i = v > 0 ? v - 1 : n + v;
        if (v == 0 || i < 0 || i >= n) fail(path, "line " + line + ": face index out of range");
        idx.push_back(i);
      }
      if (idx.size() < 3) fail(path, "line " + line + ": a face needs at least three vertices");
      add_polygon(m, idx);
    }
  }
  return m;
}

// Binary STL: the 84-byte header (already checked) and `n` records, read in chunks.
Mesh read_binary_stl(const std::string& path, orla::InputFile& in, std::uint32_t n) {
  Mesh m;
  char header[kStlHeader];
  // read_stl has merely peeked at these bytes, so they must be consumed here before the records.
  in.read(header, kStlHeader);
  // For a regular file the count matched its size; a pipe grows the mesh as records arrive.
  const std::size_t reserve = in.regular() ? n : std::min<std::uint32_t>(n, 1u << 16);
  m.vertices.reserve(3 * reserve);
  m.triangles.reserve(reserve);
  constexpr std::uint32_t kChunk = 1024;
  std::vector<char> chunk(kChunk * kStlRecord);
  for (std::uint32_t done = 0; done < n;) {
    const std::uint32_t want = std::min(kChunk, n - done);
    const std::size_t got = in.read(chunk.data(), want * kStlRecord);
    if (in.failed()) throw std::runtime_error(in.error());
    // The count tells whole records: with 10 announced and 320 bytes read, 320 / 50 = 6 are
    // present.
    if (got < want * kStlRecord)
      fail(path, "truncated binary STL: " + std::to_string(n) + " triangles announced, " +
                     std::to_string(done + got / kStlRecord) + " present");
    for (std::uint32_t r = 0; r < want; ++r, ++done) {
      // Skips the stored normal; prepare_mesh computes normals from the vertices.
      const char* rec = chunk.data() + kStlRecord * r + 12;
      for (int k = 0; k < 3; ++k) {
        const float c[3] = {orla::le::decode<float>(rec + 12 * k),
                            orla::le::decode<float>(rec + 12 * k + 4),
                            orla::le::decode<float>(rec + 12 * k + 8)};
        if (!std::isfinite(c[0]) || !std::isfinite(c[1]) || !std::isfinite(c[2]))
          fail(path, "triangle " + std::to_string(done) +
                         " has a coordinate that is not a finite number");
        m.vertices.push_back({c[0], c[1], c[2]});
      }
      // Each triangle gets three vertices of its own, which prepare_mesh can weld later. The 2 GiB
      // limit allows fewer than 43 million records, so 3 * done fits an int.
      const int b = static_cast<int>(3 * done);
      m.triangles.push_back({b, b + 1, b + 2});
    }
  }
  char extra;
  // The records must end the file, so one further byte is an error. A result of zero may also be a
  // read error, which is checked next.
  if (in.read(&extra, 1) != 0)
    fail(path, "binary STL with more data after its " + std::to_string(n) + " triangles");
  if (in.failed()) throw std::runtime_error(in.error());
  return m;
}

bool is_text(const char* s, std::size_t n) {
  for (std::size_t i = 0; i < n; ++i) {
    const unsigned char c = static_cast<unsigned char>(s[i]);
    if (!std::isprint(c) && !std::isspace(c)) return false;
  }
  return true;
}

Mesh read_stl(const std::string& path, orla::InputFile& in) {
  char head[kStlHeader];
  // Peeking leaves the input at its start, so either reader below sees the file from its first
  // byte.
  const std::size_t got = in.peek(head, kStlHeader);
  if (in.failed()) throw std::runtime_error(in.error());
  std::size_t s = 0;
  while (s < got && std::isspace(static_cast<unsigned char>(head[s]))) ++s;
  // With fewer than five bytes after the leading whitespace, the test passes only if nothing else
  // follows it. A header that is entirely blank therefore goes on to the text reader, which looks
  // for "solid" further on.
  const bool solid = got - s < 5 ? s == got : std::memcmp(head + s, "solid", 5) == 0;
  if (got == kStlHeader) {
    const std::uint32_t n = orla::le::decode<std::uint32_t>(head + 80);
    // Computed in 64 bits, because a 32-bit count times 50 can overflow 32 bits. For 12 triangles
    // it is 84 + 600 = 684 bytes.
    const long long bytes = static_cast<long long>(kStlHeader + kStlRecord * std::uint64_t(n));
    // A regular file is binary when its size is what the count says. A pipe is binary unless
    // it starts as text with "solid" (a binary header has zero bytes in its count).
    if (in.regular() ? bytes == in.size() : !(solid && is_text(head, got))) {
      if (bytes > kMaxFileBytes) too_large(path);
      return read_binary_stl(path, in, n);
    }
  }
  if (!solid)
    fail(path,
         "neither a binary STL (the size does not match the triangle count) nor an ascii STL");
  Mesh m;
  Tokens t(in, path);
  // '#' does not start a comment in ascii STL, so it must not cut a line short.
  t.set_comments(false);
  std::string tok;
  // Compares just the first five characters of the word. An empty or blank file fails here.
  if (!t.next(tok) || tok.compare(0, 5, "solid") != 0)
    fail(path,
         "neither a binary STL (the size does not match the triangle count) nor an ascii STL");
  // Collects the coordinates after "vertex" words and passes over the other words, including the
  // facet normals. Three vertices in a row form a triangle, so their total must be divisible by
  // three.
  while (t.next(tok)) {
    if (tok != "vertex") continue;
    const double x = t.number("vertex coordinate"), y = t.number("vertex coordinate"),
                 z = t.number("vertex coordinate");
    m.vertices.push_back({x, y, z});
  }
  if (m.vertices.size() % 3 != 0) fail(path, "the number of vertices is not a multiple of three");
  for (std::size_t i = 0; i < m.vertices.size(); i += 3)
    m.triangles.push_back({static_cast<int>(i), static_cast<int>(i + 1), static_cast<int>(i + 2)});
  return m;
}

Mesh read_ply_mesh(const std::string& path) {
  plyio::PLYData ply(path);
  if (!ply.hasElement("vertex")) fail(path, "no vertex element");
  const auto& v = ply.getElement("vertex");
  const auto x = v.getProperty<double>("x"), y = v.getProperty<double>("y"),
             z = v.getProperty<double>("z");
  Mesh m;
  for (std::size_t i = 0; i < x.size(); ++i) {
    if (!std::isfinite(x[i]) || !std::isfinite(y[i]) || !std::isfinite(z[i]))
      fail(path, "vertex " + std::to_string(i) + " is not finite");
    m.vertices.push_back({x[i], y[i], z[i]});
  }
  if (!ply.hasElement("face")) fail(path, "no face element (a point cloud, not a mesh)");
  const auto& f = ply.getElement("face");
  // Both spellings of the list property occur in PLY files; the plural one wins if both are there.
  const std::string name = f.hasProperty("vertex_indices") ? "vertex_indices" : "vertex_index";
  if (!f.hasProperty(name)) fail(path, "the face element has no vertex_indices list");
  const auto lists = f.getListProperty<long long>(name);
  std::vector<long> idx;
  for (const auto& l : lists) {
    idx.clear();
    for (long long i : l) {
      // Checked as long long, before the value is narrowed.
      if (i < 0 || i >= static_cast<long long>(m.vertices.size()))
        fail(path, "face vertex index out of range");
      idx.push_back(static_cast<long>(i));
    }
    if (idx.size() < 3) fail(path, "a face has fewer than three vertices");
    add_polygon(m, idx);
  }
  return m;
}

}  // namespace

Mesh read_mesh(const std::string& path) {
  const std::string ext = lower_extension(path);
  Mesh m;
  if (ext == "ply") {
    m = read_ply_mesh(path);
  } else if (ext == "off" || ext == "obj" || ext == "stl") {
    orla::InputFile in;
    std::string why;
    if (!in.open(path, why)) throw std::runtime_error(why);
    // Refuses a big file before it is read; the readers check again as they go for inputs without
    // a known size.
    if (in.size() > kMaxFileBytes) too_large(path);
    m = ext == "off" ? read_off(path, in)
                     : (ext == "obj" ? read_obj(path, in) : read_stl(path, in));
  } else {
    fail(path, "unsupported mesh format (expected .ply, .off, .obj or .stl)");
  }
  if (m.triangles.empty()) fail(path, "the mesh has no faces");
  // Triangles store their indices as int, so the vertex count has to stay within its range.
  if (m.vertices.size() > static_cast<std::size_t>(std::numeric_limits<int>::max()))
    fail(path, "too many vertices");
  return m;
}

PreparedMesh prepare_mesh(const Mesh& in, double angle_degrees, double weld_relative) {
  PreparedMesh pm;
  Box3 box;
  for (const auto& v : in.vertices) box.add(v);
  const double diag = box.diagonal();
  // Size of the welding grid, relative to the bounding box diagonal. If the vertices coincide, the
  // diagonal is zero and 1.0 stands in, which avoids a division by zero; weld_relative must be
  // positive.
  const double q = weld_relative * (diag > 0 ? diag : 1.0);
  // Weld: vertices with the same rounded coordinates become one.
  std::map<std::tuple<long long, long long, long long>, int> cell;
  std::vector<int> remap(in.vertices.size());
  for (std::size_t i = 0; i < in.vertices.size(); ++i) {
    const V3& v = in.vertices[i];
    const auto key =
        std::make_tuple(std::llround(v.x / q), std::llround(v.y / q), std::llround(v.z / q));
    auto it = cell.find(key);
    if (it == cell.end()) {
      // The first vertex in a cell gives the coordinates; later ones are mapped to it, not
      // averaged. With q = 0.01, x = 0.123 and 0.118 both round to 12.
      it = cell.emplace(key, static_cast<int>(pm.mesh.vertices.size())).first;
      pm.mesh.vertices.push_back(v);
    }
    remap[i] = it->second;
  }
  std::map<std::array<int, 3>, int> seen;
  for (const auto& t : in.triangles) {
    std::array<int, 3> w = {remap[t[0]], remap[t[1]], remap[t[2]]};
    if (w[0] == w[1] || w[1] == w[2] || w[0] == w[2]) continue;
    const V3 &a = pm.mesh.vertices[w[0]], &b = pm.mesh.vertices[w[1]], &c = pm.mesh.vertices[w[2]];
    // The cross product is twice the triangle's area. Dropping slivers here keeps the division by
    // its length further down finite.
    if (norm(cross(b - a, c - a)) <= 1e-14 * diag * diag) continue;
    // Sorting makes the key independent of winding, so a triangle repeated with the opposite
    // orientation counts as a duplicate. The first one stays, with its own winding.
    std::array<int, 3> key = w;
    std::sort(key.begin(), key.end());
    if (!seen.emplace(key, 0).second) continue;
    pm.mesh.triangles.push_back(w);
  }
  auto& tris = pm.mesh.triangles;
  const std::size_t nf = tris.size();
  std::map<std::pair<int, int>, std::vector<int>> edges;
  for (std::size_t f = 0; f < nf; ++f)
    for (int k = 0; k < 3; ++k) {
      int a = tris[f][k], b = tris[f][(k + 1) % 3];
      // The smaller index goes first, so both directions of an edge share one entry.
      if (a > b) std::swap(a, b);
      edges[{a, b}].push_back(static_cast<int>(f));
    }
  // Consistent orientation over manifold edges, breadth first per component.
  std::vector<std::vector<std::pair<int, std::pair<int, int>>>> adj(nf);
  for (const auto& e : edges)
    if (e.second.size() == 2) {
      // Just edges with exactly two faces link neighbours; orientation does not spread over
      // boundary or non-manifold edges, and components end there.
      adj[e.second[0]].push_back({e.second[1], e.first});
      adj[e.second[1]].push_back({e.second[0], e.first});
    }
  auto has_dir = [&](int f, int i, int j) {
    const auto& t = tris[f];
    return (t[0] == i && t[1] == j) || (t[1] == i && t[2] == j) || (t[2] == i && t[0] == j);
  };
  std::vector<int> comp(nf, -1);
  int ncomp = 0;
  for (std::size_t s = 0; s < nf; ++s) {
    if (comp[s] >= 0) continue;
    comp[s] = ncomp;
    std::deque<int> queue = {static_cast<int>(s)};
    while (!queue.empty()) {
      const int f = queue.front();
      queue.pop_front();
      for (const auto& g : adj[f]) {
        if (comp[g.first] >= 0) continue;
        const int i = g.second.first, j = g.second.second;
        // Two consistently oriented neighbours run along their shared edge in opposite directions.
        // (0, 1, 2) and (0, 1, 3) both go from 0 to 1, so the second is swapped to (0, 3, 1),
        // which goes from 1 to 0. The vertex set stays the same, so the edge map remains valid.
        if (has_dir(f, i, j) == has_dir(g.first, i, j))
          std::swap(tris[g.first][1], tris[g.first][2]);
        comp[g.first] = ncomp;
        queue.push_back(g.first);
      }
    }
    ++ncomp;
  }
  // Closed components get a positive signed volume (outward normals).
  std::vector<char> open(ncomp, 0);
  for (const auto& e : edges) {
    if (e.second.size() == 1) ++pm.boundary_edges;
    if (e.second.size() > 2) ++pm.nonmanifold_edges;
    if (e.second.size() != 2)
      for (int f : e.second) open[comp[f]] = 1;
  }
  std::vector<double> volume(ncomp, 0.0);
  for (std::size_t f = 0; f < nf; ++f) {
    const V3 &a = pm.mesh.vertices[tris[f][0]], &b = pm.mesh.vertices[tris[f][1]],
             &c = pm.mesh.vertices[tris[f][2]];
    // Signed volume of the tetrahedron with the origin. The sum is independent of the origin's
    // place just for closed surfaces, which is why open components are not flipped below.
    volume[comp[f]] += dot(a, cross(b, c)) / 6.0;
  }
  for (std::size_t f = 0; f < nf; ++f)
    if (!open[comp[f]] && volume[comp[f]] < 0) std::swap(tris[f][1], tris[f][2]);
  // Must follow the flips above, because the normals depend on the final winding.
  pm.face_normals.resize(nf);
  pm.face_areas.resize(nf);
  for (std::size_t f = 0; f < nf; ++f) {
    const V3 &a = pm.mesh.vertices[tris[f][0]], &b = pm.mesh.vertices[tris[f][1]],
             &c = pm.mesh.vertices[tris[f][2]];
    const V3 cr = cross(b - a, c - a);
    const double l = norm(cr);
    pm.face_normals[f] = cr * (1.0 / l);
    pm.face_areas[f] = 0.5 * l;
    pm.area += 0.5 * l;
  }
  // Exactly 30 degrees takes the shared constant kSharpCos; other angles are converted here.
  const double cos_threshold =
      angle_degrees == 30.0 ? kSharpCos : std::cos(angle_degrees * 3.14159265358979323846 / 180.0);
  for (const auto& e : edges) {
    if (e.second.size() < 2) continue;
    // Takes the sharpest fold among the faces at the edge. At a threshold of 60 degrees the cosine
    // is 0.5: a right angle gives 0 and is sharp, a 45 degree fold gives about 0.707 and is not.
    // Boundary edges have no pair of faces and are skipped.
    double lowest = 1;
    for (std::size_t x = 0; x < e.second.size(); ++x)
      for (std::size_t y = x + 1; y < e.second.size(); ++y)
        lowest = std::min(lowest, dot(pm.face_normals[e.second[x]], pm.face_normals[e.second[y]]));
    if (lowest < cos_threshold)
      pm.sharp_edges.push_back(make_segment(pm.mesh.vertices[e.first.first],
                                            pm.mesh.vertices[e.first.second], lowest, -1));
  }
  return pm;
}

Cloud sample_mesh(const PreparedMesh& m, int points, std::uint64_t seed) {
  Cloud c;
  const std::size_t nf = m.mesh.triangles.size();
  // Written as a negated comparison so that an area that is not a number also gives an empty
  // cloud.
  if (nf == 0 || points <= 0 || !(m.area > 0)) return c;
  std::vector<double> cumulative(nf);
  double acc = 0;
  for (std::size_t f = 0; f < nf; ++f) cumulative[f] = (acc += m.face_areas[f]);
  Rng rng(seed);
  c.positions.reserve(points);
  c.normals.reserve(points);
  for (int i = 0; i < points; ++i) {
    // Picks a triangle with probability proportional to its area. Areas 1 and 3 give the sums 1
    // and 4: u = 0.5 falls in the first triangle, u = 2.5 in the second. The clamp covers u
    // rounding up to the total.
    const double u = rng.uniform() * acc;
    std::size_t f = static_cast<std::size_t>(
        std::upper_bound(cumulative.begin(), cumulative.end(), u) - cumulative.begin());
    if (f >= nf) f = nf - 1;
    // The square root makes points uniform over the triangle; without it they would crowd at a.
    // The three weights sum to 1. The order of the random draws fixes which cloud a seed yields.
    const double r1 = std::sqrt(rng.uniform()), r2 = rng.uniform();
    const auto& t = m.mesh.triangles[f];
    const V3 &a = m.mesh.vertices[t[0]], &b = m.mesh.vertices[t[1]], &cc = m.mesh.vertices[t[2]];
    c.positions.push_back(a * (1 - r1) + b * (r1 * (1 - r2)) + cc * (r1 * r2));
    c.normals.push_back(m.face_normals[f]);
  }
  // Side of the square that each point covers on average: area 4 with 100 points gives 0.2.
  c.spacing = std::sqrt(m.area / points);
  c.area = m.area;
  label_cloud(c, m.sharp_edges);
  return c;
}

Cloud label_positions(const PreparedMesh& m, const std::vector<V3>& positions,
                      const std::vector<V3>& normals, double spacing) {
  orla::geometry::require_finite(positions, "the positions to label");
  Cloud c;
  c.positions = positions;
  c.normals = normals;
  // A spacing that is not positive is replaced by the same estimate as in sample_mesh; an empty
  // list gives 0 instead of a division by zero.
  c.spacing =
      spacing > 0 ? spacing : (positions.empty() ? 0 : std::sqrt(m.area / positions.size()));
  c.area = m.area;
  label_cloud(c, m.sharp_edges);
  return c;
}

}  // namespace synthetic
