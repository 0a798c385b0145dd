// PCD clouds: see geometry/PCD.h.
#include "geometry/PCD.h"

#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "Stuff/LittleEndian.h"
#include "geometry/cloud_input.h"

namespace orla {
namespace geometry {

namespace {

using detail::InputFile;
using detail::quoted;

// Passed to next_line for header lines and ascii points alike, so the whole text of one ascii
// point has to fit within 65536 bytes.
constexpr std::size_t kMaxLine = 1 << 16;
constexpr int kMaxHeaderLines = 4096;
constexpr std::size_t kMaxFields = 4096;
constexpr unsigned long long kMaxCount = 1 << 20;       // values of one field
// Equal to kChunkBytes, so the largest accepted record still fits one chunk and read_binary gets
// at least one point per read.
constexpr unsigned long long kMaxPointBytes = 1 << 24;  // bytes of one point record
// The largest 32-bit value. The product of two such numbers still fits in 64 bits, so WIDTH times
// HEIGHT cannot wrap around.
constexpr unsigned long long kMaxDimension = 0xFFFFFFFFull;
// One LZF back reference of 3 bytes expands to at most 264 bytes.
constexpr unsigned long long kLzfMaxRatio = 89;
constexpr std::size_t kChunkBytes = 1 << 24;  // binary data read at a time

// One column of the header. FIELDS creates it with a name only; SIZE, TYPE and COUNT fill in the
// rest. COUNT is optional, which is why count starts at 1. The offset and value members are set by
// settle().
struct Field {
  std::string name;
  char type = 'F';
  unsigned size = 4;
  unsigned long long count = 1;
  std::size_t offset = 0;  // byte offset in a binary point record
  std::size_t value = 0;   // index of its first value on an ascii line
  // A padding field still takes up bytes in a binary record and values on an ascii line; only the
  // compressed layout leaves it out.
  bool padding() const { return name == "_"; }
  std::size_t bytes() const { return std::size_t(size) * std::size_t(count); }
};

enum class Encoding { ascii, binary, compressed };

// What the data readers need to know. read_header() fills in the declared part and settle()
// derives the rest; after that the readers only see it as const.
struct Header {
  std::vector<Field> fields;
  unsigned long long points = 0;
  std::size_t point_bytes = 0;  // one binary record
  std::size_t values = 0;       // values on one ascii line
  Encoding encoding = Encoding::ascii;
  // Indices into fields, with -1 for a field that is absent. After settle() the three positions
  // are valid and the normals are either complete or all -1, so normals() can test just the first
  // one.
  int position[3] = {-1, -1, -1};
  int normal[3] = {-1, -1, -1};
  int color = -1;
  bool alpha = false;
  bool normals() const { return normal[0] >= 0; }
};

// Cuts s at runs of spaces and tabs. The pieces are views into s, usable only as long as its text
// is, and none of them is empty: a blank line gives an empty list.
void split(std::string_view s, std::vector<std::string_view>& out) {
  out.clear();
  std::size_t i = 0;
  while (i < s.size()) {
    while (i < s.size() && (s[i] == ' ' || s[i] == '\t')) ++i;
    const std::size_t j = i;
    while (i < s.size() && s[i] != ' ' && s[i] != '\t') ++i;
    if (i > j) out.push_back(s.substr(j, i - j));
  }
}

// Expects t to hold at least the keyword, which read_header ensures by skipping blank lines. The
// size test comes first because t[1] is read right after it.
unsigned long long count_value(InputFile& in, const std::vector<std::string_view>& t,
                               unsigned long long max) {
  if (t.size() != 2) in.fail_at_line(std::string(t[0]) + " takes one value");
  unsigned long long v = 0;
  if (!detail::parse_count(t[1], max, v))
    in.fail_at_line(std::string(t[0]) + " " + quoted(t[1]) + " is not a whole number up to " +
                    std::to_string(max));
  return v;
}

// Runs once the DATA line has been met, because WIDTH, HEIGHT and POINTS may come in any order. It
// lays out the record, fixes the number of points and finds which fields hold positions, normals
// and colour.
void settle(InputFile& in, Header& h, bool have_points, bool have_width, bool have_height,
            unsigned long long width, unsigned long long height) {
  auto& f = h.fields;
  std::size_t offset = 0, value = 0;
  // Running sums give the place of each field. For x y z _ rgb with SIZE 4 4 4 1 4 and COUNT 1 1 1
  // 4 1, the offsets are 0 4 8 12 16 and the value indices 0 1 2 3 7, making a record of 20 bytes
  // and a line of 8 values.
  for (Field& field : f) {
    field.offset = offset;
    field.value = value;
    offset += field.bytes();
    value += std::size_t(field.count);
    // Tested inside the loop, so the sum stops growing soon after the limit instead of adding up
    // thousands of large fields.
    if (offset > kMaxPointBytes)
      in.fail("a point record of more than " + std::to_string(kMaxPointBytes) + " bytes");
  }
  h.point_bytes = offset;
  h.values = value;
  // HEIGHT alone is not enough; without WIDTH the number of points has to come from POINTS.
  if (!have_width && !have_points) in.fail("the header gives neither POINTS nor WIDTH");
  if (have_width) {
    const unsigned long long wh = width * (have_height ? height : 1);
    // When both are given they must agree: 640 x 480 needs POINTS 307200. With WIDTH alone, HEIGHT
    // counts as 1.
    if (have_points && wh != h.points)
      in.fail("POINTS " + std::to_string(h.points) +
              " is not WIDTH x HEIGHT = " + std::to_string(wh));
    h.points = wh;
  }
  // Placed after the two sources of the count are merged, so the limit holds whichever of them
  // supplied it.
  if (h.points > detail::kMaxPoints)
    in.fail(std::to_string(h.points) + " points: more than " + std::to_string(detail::kMaxPoints));

  const char* pos[3] = {"x", "y", "z"};
  const char* nrm[3] = {"normal_x", "normal_y", "normal_z"};
  // A later field of the same name replaces an earlier one. If both rgb and rgba occur, the last
  // one decides the colour as well as the alpha flag.
  for (std::size_t k = 0; k < f.size(); ++k) {
    for (int c = 0; c < 3; ++c) {
      if (f[k].name == pos[c]) h.position[c] = int(k);
      if (f[k].name == nrm[c]) h.normal[c] = int(k);
    }
    if (f[k].name == "rgb" || f[k].name == "rgba") {
      h.color = int(k);
      h.alpha = f[k].name == "rgba";
    }
  }
  if (h.position[0] < 0 || h.position[1] < 0 || h.position[2] < 0)
    in.fail("the header has no x, y and z fields");
  // An incomplete set of normal fields is dropped rather than refused; the file then loads as a
  // cloud without normals.
  if (!(h.normal[0] >= 0 && h.normal[1] >= 0 && h.normal[2] >= 0))
    h.normal[0] = h.normal[1] = h.normal[2] = -1;
  // The readers take a single value from each of these fields, so a larger COUNT is an error here.
  // Other fields may have any accepted COUNT, since they are only stepped over.
  for (int k : {h.position[0], h.position[1], h.position[2], h.normal[0], h.normal[1], h.normal[2],
                h.color}) {
    if (k < 0) continue;
    if (f[std::size_t(k)].count != 1)
      in.fail("field " + f[std::size_t(k)].name + " has COUNT " +
              std::to_string(f[std::size_t(k)].count) + "; 1 expected");
  }
  if (h.color >= 0 && f[std::size_t(h.color)].size != 4) h.color = -1;  // not a packed colour
}

// Reads up to and including the DATA line and leaves the file positioned at the data, where the
// reader chosen by read_pcd continues. SIZE, TYPE and COUNT must come after FIELDS; the remaining
// lines are free in order as long as they precede DATA.
Header read_header(InputFile& in) {
  Header h;
  std::vector<std::string_view> t;
  bool have_fields = false, have_size = false, have_type = false, have_count = false;
  bool have_width = false, have_height = false, have_points = false, have_viewpoint = false,
       have_version = false;
  unsigned long long width = 0, height = 1;
  std::string_view line;
  // True until a line with content has been seen. A file of nothing but blanks and comments is
  // therefore reported as empty, and an unknown first keyword as not being PCD at all.
  bool first = true;
  for (;;) {
    if (!in.next_line(line, kMaxLine)) {
      if (first) in.fail("empty file");
      in.fail("the header ends without a DATA line");
    }
    if (in.line_number() > kMaxHeaderLines)
      in.fail_at_line("no DATA line within the first " + std::to_string(kMaxHeaderLines) +
                      " lines");
    split(line, t);
    // Calling front() is valid because split() never yields an empty piece.
    if (t.empty() || t[0].front() == '#') continue;
    const std::string key(t[0]);
    const bool was_first = first;
    first = false;
    // FIELDS and COLUMNS share one flag, so a header with both is refused as a repetition.
    auto once = [&](bool& seen) {
      if (seen) in.fail_at_line(key + " given twice");
      seen = true;
    };
    // Requires exactly one value per field, which keeps the h.fields[k - 1] accesses of the
    // callers in range.
    auto per_field = [&](bool need_fields) {
      if (need_fields && !have_fields) in.fail_at_line(key + " before FIELDS");
      if (t.size() - 1 != h.fields.size())
        in.fail_at_line(key + " has " + std::to_string(t.size() - 1) + " values for " +
                        std::to_string(h.fields.size()) + " fields");
    };
    if (key == "VERSION") {
      once(have_version);
    } else if (key == "FIELDS" || key == "COLUMNS") {
      once(have_fields);
      if (t.size() < 2) in.fail_at_line("FIELDS names no field");
      if (t.size() - 1 > kMaxFields)
        in.fail_at_line("more than " + std::to_string(kMaxFields) + " fields");
      for (std::size_t k = 1; k < t.size(); ++k) {
        Field field;
        field.name = std::string(t[k]);
        h.fields.push_back(field);
      }
    } else if (key == "SIZE") {
      once(have_size);
      per_field(true);
      for (std::size_t k = 1; k < t.size(); ++k) {
        unsigned long long v = 0;
        // parse_count bounds the number at 8; the further comparisons drop 0, 3, 5, 6 and 7.
        if (!detail::parse_count(t[k], 8, v) || (v != 1 && v != 2 && v != 4 && v != 8))
          in.fail_at_line("SIZE " + quoted(t[k]) + ": 1, 2, 4 or 8 expected");
        h.fields[k - 1].size = unsigned(v);
      }
    } else if (key == "TYPE") {
      once(have_type);
      per_field(true);
      for (std::size_t k = 1; k < t.size(); ++k) {
        if (t[k] != "F" && t[k] != "I" && t[k] != "U")
          in.fail_at_line("TYPE " + quoted(t[k]) + ": F, I or U expected");
        h.fields[k - 1].type = t[k][0];
      }
    } else if (key == "COUNT") {
      once(have_count);
      per_field(true);
      for (std::size_t k = 1; k < t.size(); ++k) {
        unsigned long long v = 0;
        // Refusing 0 means that each field takes at least one byte and one value, so a record is
        // never empty.
        if (!detail::parse_count(t[k], kMaxCount, v) || v == 0)
          in.fail_at_line("COUNT " + quoted(t[k]) + ": a whole number from 1 to " +
                          std::to_string(kMaxCount) + " expected");
        h.fields[k - 1].count = v;
      }
    } else if (key == "WIDTH") {
      once(have_width);
      width = count_value(in, t, kMaxDimension);
    } else if (key == "HEIGHT") {
      once(have_height);
      height = count_value(in, t, kMaxDimension);
    } else if (key == "POINTS") {
      once(have_points);
      // The bound is the largest product WIDTH x HEIGHT can give; settle() applies the real limit
      // on points.
      h.points = count_value(in, t, kMaxDimension * kMaxDimension);
    } else if (key == "VIEWPOINT") {
      // The values are neither checked nor applied: points stay in the coordinates written in the
      // file.
      once(have_viewpoint);
    } else if (key == "DATA") {
      if (t.size() != 2) in.fail_at_line("DATA takes one value");
      if (t[1] == "ascii")
        h.encoding = Encoding::ascii;
      else if (t[1] == "binary")
        h.encoding = Encoding::binary;
      else if (t[1] == "binary_compressed")
        h.encoding = Encoding::compressed;
      else
        in.fail_at_line("DATA " + quoted(t[1]) + ": ascii, binary or binary_compressed expected");
      break;
    } else {
      if (was_first) in.fail_at_line("not a PCD file (it starts with " + quoted(t[0]) + ")");
      in.fail_at_line("unknown header line " + quoted(t[0]));
    }
  }
  if (!have_fields) in.fail_at_line("DATA before FIELDS");
  if (!have_size) in.fail_at_line("the header has no SIZE line");
  if (!have_type) in.fail_at_line("the header has no TYPE line");
  // Waits until the header is complete because SIZE and TYPE may come in either order. value_of()
  // relies on it, taking any F field that is not 4 bytes wide as a double.
  for (const Field& f : h.fields)
    if (f.type == 'F' && f.size != 4 && f.size != 8)
      in.fail_at_line("field " + f.name + ": TYPE F with SIZE " + std::to_string(f.size) +
                      "; 4 or 8 expected");
  settle(in, h, have_points, have_width, have_height, width, height);
  return h;
}

// One little-endian value of a binary record, converted to float.
float value_of(const unsigned char* p, const Field& f) {
  namespace le = orla::le;
  // Conversion to float can round: a 32-bit integer 16777217 becomes 16777216, as a float holds
  // whole numbers exactly only up to 2^24.
  if (f.type == 'F') return f.size == 4 ? le::decode<float>(p) : float(le::decode<double>(p));
  if (f.type == 'U') {
    switch (f.size) {
      case 1:
        return float(p[0]);
      case 2:
        return float(le::decode<std::uint16_t>(p));
      case 4:
        return float(le::decode<std::uint32_t>(p));
      default:
        return float(le::decode<std::uint64_t>(p));
    }
  }
  // What remains is TYPE I. The default case is 8 bytes, the only other SIZE the header accepts.
  switch (f.size) {
    case 1:
      return float(le::decode<std::int8_t>(p));
    case 2:
      return float(le::decode<std::int16_t>(p));
    case 4:
      return float(le::decode<std::int32_t>(p));
    default:
      return float(le::decode<std::int64_t>(p));
  }
}

// The packed value is 0xAARRGGBB, scaled to 0..1. 0x80FF4000 gives red 1, green 64/255 = 0.251,
// blue 0, and alpha 128/255 = 0.502 for rgba; for plain rgb the top byte is ignored and alpha is
// 1.
Eigen::Vector4f unpack_color(std::uint32_t v, bool alpha) {
  return Eigen::Vector4f(float((v >> 16) & 255u), float((v >> 8) & 255u), float(v & 255u),
                         alpha ? float(v >> 24) : 255.f) /
         255.f;
}

// Collects the points apart from the cloud, so an error halfway through the data leaves the
// caller's cloud as it was. normals and colors are either empty or as long as points.
struct Output {
  Topology<float, 3>::VectorArray points, normals;
  Topology<float, 3>::ColorArray colors;
  void reserve(std::size_t n, const Header& h) {
    points.reserve(n);
    if (h.normals()) normals.reserve(n);
    if (h.color >= 0) colors.reserve(n);
  }
};

// One point whose field k starts at base + offset(k); offset differs between the packed record
// and the planes of compressed data.
template <typename Offset>
void decode_point(const Header& h, const unsigned char* base, Offset offset, Output& out) {
  const auto& f = h.fields;
  auto get = [&](int k) { return value_of(base + offset(std::size_t(k)), f[std::size_t(k)]); };
  out.points.emplace_back(get(h.position[0]), get(h.position[1]), get(h.position[2]));
  if (h.normals()) out.normals.emplace_back(get(h.normal[0]), get(h.normal[1]), get(h.normal[2]));
  if (h.color >= 0) {
    // Takes the raw 32 bits whatever the TYPE. Going through value_of() would convert the number,
    // and a colour stored in a float field would lose its bit pattern. settle() has made sure that
    // the field is 4 bytes wide.
    const std::uint32_t v = orla::le::decode<std::uint32_t>(base + offset(std::size_t(h.color)));
    out.colors.push_back(unpack_color(v, h.alpha));
  }
}

// Expects one point per non-blank line and stops after the declared number; anything after the
// last point is not read.
void read_ascii(InputFile& in, const Header& h, Output& out) {
  const long long rest = in.remaining();
  // Each value takes at least two bytes ("0 "): a count the file cannot hold is not reserved.
  std::size_t reserve = std::size_t(h.points);
  // A negative rest means that the size is not known. Otherwise, with 8000 bytes left and 4 values
  // per line, at most 8000 / 8 + 1 = 1001 points are reserved, however many the header declares.
  // The extra one covers a last value without a separator after it.
  if (rest >= 0)
    reserve = std::size_t(std::min<unsigned long long>(
        h.points, (unsigned long long)(rest) / (2ull * std::max<std::size_t>(h.values, 1)) + 1));
  out.reserve(reserve, h);
  std::vector<std::string_view> t;
  std::string_view line;
  const auto& f = h.fields;
  while (out.points.size() < h.points) {
    if (!in.next_line(line, kMaxLine))
      in.fail("the header declares " + std::to_string(h.points) + " points; the data end after " +
              std::to_string(out.points.size()));
    split(line, t);
    if (t.empty()) continue;
    // The exact count makes the t[...] lookups below valid. Padding and unused fields must be
    // present, but their text is not parsed.
    if (t.size() != h.values)
      in.fail_at_line(std::to_string(t.size()) + " values; the fields hold " +
                      std::to_string(h.values));
    auto get = [&](int k) {
      const std::string_view s = t[f[std::size_t(k)].value];
      float v;
      if (!detail::parse_float(s, v))
        in.fail_at_line(f[std::size_t(k)].name + " " + quoted(s) + " is not a number");
      return v;
    };
    out.points.emplace_back(get(h.position[0]), get(h.position[1]), get(h.position[2]));
    if (h.normals()) out.normals.emplace_back(get(h.normal[0]), get(h.normal[1]), get(h.normal[2]));
    if (h.color >= 0) {
      const Field& c = f[std::size_t(h.color)];
      const std::string_view s = t[c.value];
      std::uint32_t bits = 0;
      unsigned long long u = 0;
      double d = 0;
      // Tried first whatever the TYPE, so a plain whole number in an F field is the packed value
      // itself: 16711680 is 0xFF0000, pure red. The same colour written as a float reads
      // 2.3418052e-38 and reaches the next branch.
      if (detail::parse_count(s, 0xFFFFFFFFull, u)) {
        bits = std::uint32_t(u);  // the packed value written as a whole number
      } else if (c.type == 'F' && detail::parse_double(s, d)) {
        const float v = float(d);  // the float whose bits are the packed colour
        std::memcpy(&bits, &v, 4);
      } else if (detail::parse_double(s, d) && d >= -2147483648.0 && d < 4294967296.0) {
        // Handles signed values such as -65536, which wraps to 0xFFFF0000, opaque red. The range
        // test above also rejects NaN and keeps the cast to a 64-bit integer defined.
        bits = std::uint32_t(std::int64_t(d));
      } else {
        in.fail_at_line(c.name + " " + quoted(s) + " is not a packed colour");
      }
      out.colors.push_back(unpack_color(bits, h.alpha));
    }
  }
}

// Reads whole records in chunks, so memory for raw data stays at one chunk while the decoded
// points accumulate in out.
void read_binary(InputFile& in, const Header& h, Output& out) {
  const unsigned long long need = h.points * h.point_bytes;
  const long long rest = in.remaining();
  // Compared before anything is reserved. More bytes than needed are accepted and left unread.
  if (rest >= 0 && (unsigned long long)(rest) < need)
    in.fail("the header declares " + std::to_string(h.points) + " points of " +
            std::to_string(h.point_bytes) + " bytes (" + std::to_string(need) +
            " bytes) but only " + std::to_string(rest) + " bytes follow it");
  // The chunk size below divides by this number.
  if (h.point_bytes == 0) in.fail("the fields take no bytes");
  // With an unknown size nothing is reserved, and the arrays grow only as data really arrive.
  if (rest >= 0) out.reserve(std::size_t(h.points), h);
  // A 16-byte record gives 1048576 points per chunk. Rounding down to whole records means that no
  // point is split between two reads.
  const std::size_t per_chunk = std::max<std::size_t>(1, kChunkBytes / h.point_bytes);
  std::vector<unsigned char> chunk(std::min<std::size_t>(per_chunk, std::size_t(h.points)) *
                                   h.point_bytes);
  const auto& f = h.fields;
  auto offset = [&](std::size_t k) { return f[k].offset; };
  while (out.points.size() < h.points) {
    const std::size_t n =
        std::min<std::size_t>(per_chunk, std::size_t(h.points) - out.points.size());
    const std::size_t got = in.read(reinterpret_cast<char*>(chunk.data()), n * h.point_bytes);
    // A short read is the end of the data; the message counts the complete records that did
    // arrive.
    if (got != n * h.point_bytes)
      in.fail("the header declares " + std::to_string(h.points) + " points; the data end after " +
              std::to_string(out.points.size() + got / h.point_bytes));
    for (std::size_t i = 0; i < n; ++i)
      decode_point(h, chunk.data() + i * h.point_bytes, offset, out);
  }
}

// LZF (liblzf's format): false unless `in` decodes to exactly `out_size` bytes.
bool lzf_decompress(const unsigned char* in, std::size_t in_size, unsigned char* out,
                    std::size_t out_size) {
  // ip never passes in_size and op never passes out_size. The length tests subtract from the sizes
  // instead of adding to the positions, so they cannot overflow.
  std::size_t ip = 0, op = 0;
  while (ip < in_size) {
    std::size_t ctrl = in[ip++];
    // A control byte below 32 starts a literal run: 0 copies 1 byte, 31 copies 32.
    if (ctrl < 32) {
      const std::size_t len = ctrl + 1;
      if (len > in_size - ip || len > out_size - op) return false;
      std::memcpy(out + op, in + ip, len);
      ip += len;
      op += len;
    } else {
      // The top three bits start the length of a back reference; 7 means that another byte is
      // added to it. With the 2 added below, lengths run from 3 to 7 + 255 + 2 = 264.
      std::size_t len = ctrl >> 5;
      if (len == 7) {
        if (ip >= in_size) return false;
        len += in[ip++];
      }
      if (ip >= in_size) return false;
      // The distance is 1 to 8192 bytes. The length extension, if present, has to be consumed
      // first because it precedes this byte.
      const std::size_t back = ((ctrl & 0x1f) << 8) + in[ip++] + 1;
      len += 2;
      // A reference may not reach back before the start of the output.
      if (back > op || len > out_size - op) return false;
      // Must go forward one byte at a time. With back = 1 and len = 3 the last byte is repeated
      // three times, each copy reading the one just written; memcpy would not allow that.
      for (std::size_t k = 0; k < len; ++k, ++op) out[op] = out[op - back];  // may overlap
    }
  }
  return op == out_size;
}

// Compressed data are stored field by field, not point by point: first the values of field one for
// the whole cloud, then those of field two. After unpacking, the planes are read in parallel to
// rebuild the points.
void read_compressed(InputFile& in, const Header& h, Output& out) {
  unsigned char sizes[8];
  if (in.read(reinterpret_cast<char*>(sizes), 8) != 8)
    in.fail("binary_compressed data end before their two sizes");
  const unsigned long long packed = orla::le::decode<std::uint32_t>(sizes);
  const unsigned long long raw = orla::le::decode<std::uint32_t>(sizes + 4);
  // Padding fields are not stored: each other field is one plane of points x bytes.
  unsigned long long record = 0;
  for (const Field& f : h.fields)
    if (!f.padding()) record += f.bytes();
  // The size to unpack must match the header exactly, so the plane offsets computed further down
  // stay inside the buffer.
  if (raw != h.points * record)
    in.fail("binary_compressed data of " + std::to_string(raw) + " bytes for " +
            std::to_string(h.points) + " points of " + std::to_string(record) + " bytes");
  // The declared size is 0 here as well, so there is nothing to unpack.
  if (h.points == 0) return;
  const long long rest = in.remaining();
  if (rest >= 0 && (unsigned long long)(rest) < packed)
    in.fail("binary_compressed data of " + std::to_string(packed) + " bytes but only " +
            std::to_string(rest) + " bytes follow the header");
  // Comes before the output buffer is allocated: 100 packed bytes justify at most 8900 unpacked
  // ones, so a tiny file cannot ask for gigabytes.
  if (raw > packed * kLzfMaxRatio)
    in.fail("binary_compressed: " + std::to_string(packed) + " bytes cannot hold the " +
            std::to_string(raw) + " bytes declared");
  // Read in steps, so that a pipe that ends early costs no more than what came.
  std::vector<unsigned char> compressed;
  while (compressed.size() < packed) {
    const std::size_t old = compressed.size();
    const std::size_t step = std::min<std::size_t>(kChunkBytes, std::size_t(packed) - old);
    compressed.resize(old + step);
    if (in.read(reinterpret_cast<char*>(compressed.data() + old), step) != step)
      in.fail("binary_compressed data end before their " + std::to_string(packed) + " bytes");
  }
  std::vector<unsigned char> planes(static_cast<std::size_t>(raw));
  if (!lzf_decompress(compressed.data(), compressed.size(), planes.data(), planes.size()))
    in.fail("binary_compressed data are not valid LZF for " + std::to_string(raw) + " bytes");
  compressed = {};
  std::vector<std::size_t> plane(h.fields.size(), 0);
  std::size_t at = 0;
  for (std::size_t k = 0; k < h.fields.size(); ++k) {
    if (h.fields[k].padding()) continue;
    // For 100 points with 4-byte x, y, z and rgb the planes start at 0, 400, 800 and 1200. A
    // padding field keeps 0, which is not used because such a field is never decoded.
    plane[k] = at;
    at += h.fields[k].bytes() * std::size_t(h.points);
  }
  out.reserve(std::size_t(h.points), h);
  // Declared outside the loop because the offset lambda captures it by reference and has to see
  // each new value. In the example of 100 points, y of point 2 is at 400 + 2 * 4 = 408.
  std::size_t i = 0;
  auto offset = [&](std::size_t k) { return plane[k] + i * h.fields[k].bytes(); };
  for (; i < std::size_t(h.points); ++i) decode_point(h, planes.data(), offset, out);
}

}  // namespace

namespace detail {

// Takes a file that is already open and positioned at the header. The cloud is touched only by
// store() at the end, after the whole input has been decoded without error.
CloudFileInfo read_pcd(InputFile& in, Topology<float, 3>& cloud) {
  const Header h = read_header(in);
  Output out;
  if (h.encoding == Encoding::ascii)
    read_ascii(in, h, out);
  else if (h.encoding == Encoding::binary)
    read_binary(in, h, out);
  else
    read_compressed(in, h, out);
  CloudFileInfo info;
  info.format = CloudFormat::pcd;
  // Has to be taken before the arrays are moved into the cloud.
  info.points = out.points.size();
  info.normals = h.normals() && info.points > 0;
  info.colors = h.color >= 0 && info.points > 0;
  store(cloud, std::move(out.points), std::move(out.normals), std::move(out.colors));
  return info;
}

}  // namespace detail

namespace PCD {

// Goes straight to the PCD reader without looking at the extension, so a file of another format
// fails in read_header().
CloudFileInfo load(const std::filesystem::path& path, Topology<float, 3>& cloud) {
  detail::InputFile in(path);
  return detail::read_pcd(in, cloud);
}

}  // namespace PCD
}  // namespace geometry
}  // namespace orla
