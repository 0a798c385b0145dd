// XYZ-like text clouds: see geometry/XYZ.h.
#include "geometry/XYZ.h"

#include <array>
#include <string>
#include <string_view>
#include <vector>

#include "geometry/cloud_input.h"

namespace orla {
namespace geometry {

namespace {

constexpr std::size_t kMaxLine = 1 << 16;
// With next_line's length limit this bounds what one line can cost: at most 1024 views into at
// most 65536 bytes.
constexpr std::size_t kMaxColumns = 1024;

bool is_space(char c) { return c == ' ' || c == '\t' || c == '\v' || c == '\f'; }
bool is_delimiter(char c) { return c == ',' || c == ';'; }

// Splits a line (comment already cut) into its values; throws on an empty value.
void split(std::string_view s, std::vector<std::string_view>& tokens, detail::InputFile& in) {
  tokens.clear();
  // True while the last thing seen, spaces aside, was a delimiter. "1 , 2" passes because the
  // value 2 clears it, "1,,2" fails at the second comma, and "1," passes because nothing is
  // checked once the line ends. A comma before the first value fails through tokens.empty().
  bool after_delimiter = false;
  std::size_t i = 0;
  while (i < s.size()) {
    const char c = s[i];
    if (is_space(c)) {
      ++i;
    } else if (is_delimiter(c)) {
      if (tokens.empty() || after_delimiter)
        in.fail_at_line("empty value before '" + std::string(1, c) + "'");
      after_delimiter = true;
      ++i;
    } else {
      const std::size_t j = i;
      while (i < s.size() && !is_space(s[i]) && !is_delimiter(s[i])) ++i;
      // Tested before the push, so 1024 values are accepted and the 1025th throws.
      if (tokens.size() == kMaxColumns)
        in.fail_at_line("more than " + std::to_string(kMaxColumns) + " values on one line");
      tokens.push_back(s.substr(j, i - j));
      after_delimiter = false;
    }
  }
}

// Changes ASCII letters only, so matching column names does not depend on the locale.
std::string lower(std::string_view s) {
  std::string out(s);
  for (char& c : out)
    if (c >= 'A' && c <= 'Z') c = char(c - 'A' + 'a');
  return out;
}

bool is_text(std::string_view s) {
  for (char ch : s) {
    // Without the cast, bytes from 0x80 up would be negative where char is signed and fail the
    // test below; as it stands, UTF-8 names count as text.
    const unsigned char c = static_cast<unsigned char>(ch);
    if ((c < 0x20 && c != '\t' && c != '\v' && c != '\f') || c == 0x7f) return false;
  }
  return true;
}

// Which column holds what: x y z nx ny nz (-1: absent).
struct Layout {
  std::size_t columns = 0;
  std::array<int, 6> index{-1, -1, -1, -1, -1, -1};
  // One index is enough to test, because header_layout accepts either all three normal columns or
  // none.
  bool normals() const { return index[3] >= 0; }
};

// Maps column names to the six slots of Layout. "X Y Z intensity Nx Ny Nz" gives the indices 0 1 2
// 4 5 6 and 7 columns: an unknown name takes no slot but still counts towards the width every line
// must have.
Layout header_layout(const std::vector<std::string_view>& names, detail::InputFile& in) {
  static const char* kNames[2][6] = {{"x", "y", "z", "nx", "ny", "nz"},
                                     {"x", "y", "z", "normal_x", "normal_y", "normal_z"}};
  Layout layout;
  layout.columns = names.size();
  for (std::size_t k = 0; k < names.size(); ++k) {
    const std::string name = lower(names[k]);
    for (int c = 0; c < 6; ++c) {
      if (name != kNames[0][c] && name != kNames[1][c]) continue;
      // Both spellings share a slot, so a header with nx and normal_x is refused as a duplicate
      // too.
      if (layout.index[std::size_t(c)] >= 0)
        in.fail_at_line("column " + detail::quoted(names[k]) + " named twice in the header");
      layout.index[std::size_t(c)] = int(k);
    }
  }
  if (layout.index[0] < 0 || layout.index[1] < 0 || layout.index[2] < 0)
    in.fail_at_line("the header line names no x, y and z columns");
  const int normals = (layout.index[3] >= 0) + (layout.index[4] >= 0) + (layout.index[5] >= 0);
  if (normals != 0 && normals != 3)
    in.fail_at_line("the header line names only some of the normal columns nx, ny, nz");
  return layout;
}

}  // namespace

namespace detail {

CloudFileInfo read_xyz(InputFile& in, Topology<float, 3>& cloud) {
  using VectorArray = Topology<float, 3>::VectorArray;
  // Points are collected here and reach the cloud only through store() at the end, so an error in
  // the file leaves the caller's cloud as it was.
  VectorArray points, normals;
  // The tokens are views into the input buffer and must be used up before the next call of
  // next_line.
  std::vector<std::string_view> tokens;
  Layout layout;
  bool layout_known = false;
  bool header = false;
  bool first_content = true;
  bool declared = false;
  unsigned long long declared_count = 0;
  long long declared_line = 0;
  std::string_view line;
  while (in.next_line(line, kMaxLine)) {
    // A UTF-8 byte order mark left in place would stick to the first token, which would then be
    // neither a number nor a known name.
    if (in.line_number() == 1 && line.substr(0, 3) == "\xEF\xBB\xBF") line.remove_prefix(3);
    const std::size_t hash = line.find('#');
    if (hash != std::string_view::npos) line = line.substr(0, hash);
    if (line.find('\0') != std::string_view::npos) in.fail_at_line("not a text file (a zero byte)");
    split(line, tokens, in);
    // Skipped before first_content is cleared, so a count or header may come after blank or
    // comment lines.
    if (tokens.empty()) continue;

    if (first_content) {
      first_content = false;
      // A point count alone on the first line.
      if (tokens.size() == 1 && parse_count(tokens[0], ~0ull, declared_count)) {
        // first_content is already false here, so the line after a count is read as a point, not
        // as a header.
        declared = true;
        declared_line = in.line_number();
        continue;
      }
      // A header: names rather than numbers (not one token is a number).
      float v;
      // One numeric token is enough to make the line a point; v is only scratch space here.
      bool names = true;
      for (const auto& t : tokens) names = names && !parse_float(t, v);
      if (names || tokens[0].substr(0, 2) == "//") {
        if (!is_text(line)) in.fail_at_line("not a text file (control bytes on the first line)");
        std::string_view first = tokens[0];
        if (first.substr(0, 2) == "//") {
          first.remove_prefix(2);
          // "// x y z" has the slashes as a token of their own, which must go or every column
          // would shift by one; in "//x y z" they are cut from the first name.
          if (first.empty())
            tokens.erase(tokens.begin());
          else
            tokens[0] = first;
        }
        layout = header_layout(tokens, in);
        layout_known = header = true;
        continue;
      }
    }

    // Without a header the first point fixes the layout, and later lines must match its width.
    if (!layout_known) {
      if (tokens.size() != 3 && tokens.size() != 6) {
        if (!is_text(line)) in.fail_at_line("not a text file (control bytes)");
        in.fail_at_line(std::to_string(tokens.size()) +
                        (tokens.size() == 1 ? " value" : " values") +
                        ": expected 3 (x y z) or 6 (x y z nx ny nz); for other columns put a "
                        "first line naming them, such as \"x y z intensity\"");
      }
      layout.columns = tokens.size();
      layout.index = {0, 1, 2, -1, -1, -1};
      if (tokens.size() == 6) layout.index = {0, 1, 2, 3, 4, 5};
      layout_known = true;
    }
    if (tokens.size() != layout.columns)
      in.fail_at_line(std::to_string(tokens.size()) + (tokens.size() == 1 ? " value" : " values") +
                      (header ? " where the header names " : " where the first point has ") +
                      std::to_string(layout.columns));
    // Checked before the append, so the point count always fits the int that store() casts it to.
    if (points.size() == kMaxPoints)
      in.fail_at_line("more than " + std::to_string(kMaxPoints) + " points");
    float v[6] = {0, 0, 0, 0, 0, 0};
    for (int c = 0; c < 6; ++c) {
      const int k = layout.index[std::size_t(c)];
      // Absent slots keep 0. Columns outside the layout are never parsed, so they may hold any
      // text.
      if (k < 0) continue;
      const std::string_view t = tokens[std::size_t(k)];
      if (!parse_float(t, v[c])) in.fail_at_line(quoted(t) + " is not a number");
    }
    points.emplace_back(v[0], v[1], v[2]);
    if (layout.normals()) normals.emplace_back(v[3], v[4], v[5]);
  }
  // Known only after the last line, so the error is built by hand with the count's own line;
  // fail_at_line would name the last line read.
  if (declared && declared_count != points.size())
    throw CloudFileError(in.name(),
                         "the first line gives " + std::to_string(declared_count) + " points but " +
                             std::to_string(points.size()) + " follow",
                         declared_line);

  CloudFileInfo info;
  info.format = CloudFormat::xyz;
  // Taken before store(), which moves the points away. A file without points gives an empty cloud
  // and reports no normals.
  info.points = points.size();
  info.normals = layout.normals() && !points.empty();
  store(cloud, std::move(points), std::move(normals), {});
  return info;
}

}  // namespace detail

namespace XYZ {

CloudFileInfo load(const std::filesystem::path& path, Topology<float, 3>& cloud) {
  detail::InputFile in(path);
  return detail::read_xyz(in, cloud);
}

}  // namespace XYZ
}  // namespace geometry
}  // namespace orla
