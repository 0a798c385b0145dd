// Reads every PLY file written by other programs (tests/data/ply) and checks header, counts and
// the first/last values of every element against manifest.json; malformed files must fail with
// a plyio::Error that names the file.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <random>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "plyio/plyio.h"

namespace {

// The directory comes from a macro that the build must define as a string literal. Paths in the
// manifest are relative to this folder.
const std::string kDir = std::string(ORLA_TEST_DATA_DIR) + "/ply";

// ---- a small JSON reader, enough for manifest.json -------------------------------------------

struct Json {
  // The kind tells which of the fields below holds the value. Null is the default, so a value that
  // the parser leaves untouched reads as null.
  enum Kind { Null, Bool, Number, String, Array, Object } kind = Null;
  bool boolean = false;
  // Numbers are held as double, which is exact for whole numbers up to 2^53, enough for the
  // element counts read from here.
  double number = 0;
  std::string text;
  std::vector<Json> items;
  // A vector keeps the members in file order. A repeated key stays in it, and find() returns the
  // first.
  std::vector<std::pair<std::string, Json>> members;

  const Json* find(const std::string& key) const {
    for (const auto& m : members) {
      if (m.first == key) return &m.second;
    }
    return nullptr;
  }
  // A missing key gives a shared null value instead of an error, so lookups can be chained, as in
  // entry["samples"][name]["first"], and the caller tests the kind once at the end. On a value
  // that is not an object the member list is empty, which gives null as well.
  const Json& operator[](const std::string& key) const {
    static const Json null;
    const Json* j = find(key);
    return j ? *j : null;
  }
};

// A recursive descent parser: value() looks at the next character, and calls itself for nested
// arrays and objects. All methods share the position i_, and each starts where the one before
// stopped.
class JsonParser {
 public:
  // Only a reference is kept, so the text must live until parse() has returned.
  explicit JsonParser(const std::string& s) : s_(s) {}
  Json parse() {
    Json j = value();
    space();
    // Exactly one value is allowed; anything but white space after it is an error.
    if (i_ != s_.size()) throw std::runtime_error("trailing JSON text");
    return j;
  }

 private:
  // The cast is needed because isspace is undefined for negative char values, which bytes above
  // 0x7f can be.
  void space() {
    while (i_ < s_.size() && std::isspace(static_cast<unsigned char>(s_[i_]))) ++i_;
  }
  // White space is skipped first, so callers can ask for a punctuation mark without calling
  // space() themselves.
  void expect(char c) {
    space();
    if (i_ >= s_.size() || s_[i_] != c)
      throw std::runtime_error(std::string("JSON: expected ") + c);
    ++i_;
  }
  // The position moves only on a match, so value() can try one word after another from the same
  // place.
  bool literal(const char* word) {
    const std::size_t n = std::strlen(word);
    if (s_.compare(i_, n, word) == 0) {
      i_ += n;
      return true;
    }
    return false;
  }
  // Spaces inside the quotes are kept, since space() is not called between the opening quote and
  // the closing one. The loop ends at the quote or at the end of the text, and in the second case
  // the final expect() throws.
  std::string string() {
    expect('"');
    std::string out;
    while (i_ < s_.size() && s_[i_] != '"') {
      char c = s_[i_++];
      if (c != '\\') {
        out += c;
        continue;
      }
      c = s_[i_++];
      switch (c) {
        case 'n':
          out += '\n';
          break;
        case 't':
          out += '\t';
          break;
        case 'r':
          out += '\r';
          break;
        case 'b':
          out += '\b';
          break;
        case 'f':
          out += '\f';
          break;
        case 'u': {
          // Four hex digits become UTF-8 of one to three bytes. 00e9 is 0xE9, below 0x800, and
          // gives C3 A9; 20ac takes the last branch and gives E2 82 AC.
          const unsigned code = static_cast<unsigned>(std::stoul(s_.substr(i_, 4), nullptr, 16));
          i_ += 4;
          if (code < 0x80) {
            out += static_cast<char>(code);
          } else if (code < 0x800) {
            out += static_cast<char>(0xC0 | (code >> 6));
            out += static_cast<char>(0x80 | (code & 0x3F));
          } else {
            out += static_cast<char>(0xE0 | (code >> 12));
            out += static_cast<char>(0x80 | ((code >> 6) & 0x3F));
            out += static_cast<char>(0x80 | (code & 0x3F));
          }
          break;
        }
        // A quote, a backslash or a slash after the backslash stands for itself.
        default:
          out += c;
          break;
      }
    }
    expect('"');
    return out;
  }
  Json value() {
    space();
    Json j;
    if (i_ >= s_.size()) throw std::runtime_error("JSON: unexpected end");
    const char c = s_[i_];
    if (c == '{') {
      j.kind = Json::Object;
      ++i_;
      space();
      // The empty object is handled before the loop, because the loop starts by demanding a key.
      if (s_[i_] == '}') {
        ++i_;
        return j;
      }
      while (true) {
        std::string key = string();
        expect(':');
        // The key was read in a statement of its own, so the key, the colon and the value are
        // consumed in that order.
        j.members.emplace_back(std::move(key), value());
        space();
        if (s_[i_] == ',') {
          ++i_;
          continue;
        }
        // Without a comma only the closing brace may follow, so a missing comma between members is
        // reported here.
        expect('}');
        return j;
      }
    }
    if (c == '[') {
      j.kind = Json::Array;
      ++i_;
      space();
      if (s_[i_] == ']') {
        ++i_;
        return j;
      }
      while (true) {
        j.items.push_back(value());
        space();
        if (s_[i_] == ',') {
          ++i_;
          continue;
        }
        expect(']');
        return j;
      }
    }
    if (c == '"') {
      j.kind = Json::String;
      j.text = string();
      return j;
    }
    if (literal("null")) return j;
    if (literal("true")) {
      j.kind = Json::Bool;
      j.boolean = true;
      return j;
    }
    // The boolean is already false by default, so only the kind has to be set.
    if (literal("false")) {
      j.kind = Json::Bool;
      return j;
    }
    j.kind = Json::Number;
    std::size_t used = 0;
    // Whatever matched nothing above is taken as a number, and stod throws if it is none. At most
    // 40 characters are copied, which avoids copying the rest of the manifest for each number, and
    // "used" tells how far to advance: for "96, " it is 2.
    j.number = std::stod(s_.substr(i_, 40), &used);
    i_ += used;
    return j;
  }

  const std::string& s_;
  // Index of the next unread character.
  std::size_t i_ = 0;
};

// The manifest is read and parsed at the first call and then shared by all tests. A file that
// cannot be opened gives an empty text, on which the parser throws.
const Json& manifest() {
  static const Json json = [] {
    std::ifstream in(kDir + "/manifest.json", std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    // The temporary string lives until the end of this full expression, so the reference inside
    // the parser stays valid while parse() runs.
    return JsonParser(ss.str()).parse();
  }();
  return json;
}

// ---- checks ---------------------------------------------------------------------------------

plyio::Type typeOf(const std::string& name) {
  // The start value only gives the function something to return when the name is unknown; that
  // case is recorded as a failure.
  plyio::Type t = plyio::Type::UInt8;
  EXPECT_TRUE(plyio::parseTypeName(name, t)) << name;
  return t;
}

// The value a text from the manifest stands for, in the declared type, widened to double.
double expectedValue(const std::string& text, plyio::Type type) {
  // A float column must be rounded straight to float and then widened. Parsing "0.1" as double
  // would give a slightly different number from the float in the file, and the exact comparison
  // would fail.
  if (type == plyio::Type::Float32) return static_cast<double>(std::strtof(text.c_str(), nullptr));
  if (type == plyio::Type::Float64) return std::strtod(text.c_str(), nullptr);
  // The integer types have at most 32 bits, so they fit long long and convert to double exactly.
  return static_cast<double>(std::strtoll(text.c_str(), nullptr, 10));
}

// Compares one row with the values recorded for it, property by property. The recorded values are
// JSON strings, so their digits arrive unrounded and expectedValue() can convert them to the
// declared type. A failed assertion leaves only this helper.
void checkRow(const plyio::Element& element, const Json& sample, std::size_t row,
              const std::string& what) {
  for (const auto& member : sample.members) {
    const std::string& name = member.first;
    SCOPED_TRACE(element.name + "." + name + " " + what);
    ASSERT_TRUE(element.hasProperty(name));
    const plyio::Property& info = element.getPropertyInfo(name);
    // An array in the sample stands for a list property, any other value for a scalar one, and the
    // file must agree.
    if (member.second.kind == Json::Array) {
      ASSERT_TRUE(info.isList);
      const auto lists = element.getListProperty<double>(name);
      ASSERT_LT(row, lists.size());
      // The lengths are asserted equal first, because the loop indexes both lists with the same
      // position.
      ASSERT_EQ(lists[row].size(), member.second.items.size());
      for (std::size_t k = 0; k < lists[row].size(); ++k) {
        EXPECT_EQ(lists[row][k], expectedValue(member.second.items[k].text, info.type));
      }
    } else {
      ASSERT_FALSE(info.isList);
      const auto values = element.getProperty<double>(name);
      ASSERT_LT(row, values.size());
      EXPECT_EQ(values[row], expectedValue(member.second.text, info.type));
    }
  }
}

// A missing key yields null with no items and so an empty list: an entry without "comments"
// expects a file without comments.
std::vector<std::string> stringList(const Json& j) {
  std::vector<std::string> out;
  for (const Json& item : j.items) out.push_back(item.text);
  return out;
}

// Errors from the reader are not caught here; the calling test turns them into failures.
void checkWellFormed(const Json& entry, const std::string& path) {
  plyio::PLYData ply(path);
  const std::string format = entry["format"].text;
  EXPECT_EQ(plyio::formatName(ply.inputFormat), format);
  EXPECT_EQ(ply.comments, stringList(entry["comments"]));
  EXPECT_EQ(ply.objInfoComments, stringList(entry["obj_info"]));

  const Json& elements = entry["elements"];
  std::vector<std::string> names;
  for (const Json& e : elements.items) names.push_back(e["name"].text);
  // The order of the elements counts too, not just the set of names.
  ASSERT_EQ(ply.getElementNames(), names);

  for (const Json& e : elements.items) {
    const plyio::Element& element = ply.getElement(e["name"].text);
    SCOPED_TRACE("element " + element.name);
    EXPECT_EQ(element.count, static_cast<std::size_t>(e["count"].number));
    const auto& props = element.properties();
    // The properties are compared by position, so their number must match before the loop starts.
    ASSERT_EQ(props.size(), e["properties"].items.size());
    for (std::size_t k = 0; k < props.size(); ++k) {
      const Json& p = e["properties"].items[k];
      EXPECT_EQ(props[k].name, p["name"].text);
      EXPECT_EQ(props[k].isList, p["list"].boolean);
      EXPECT_EQ(props[k].type, typeOf(p["type"].text));
      if (props[k].isList) {
        EXPECT_EQ(props[k].countType, typeOf(p["count_type"].text));
      }
      // Every property is readable as double, with one value (or list) per row.
      if (props[k].isList) {
        EXPECT_EQ(element.getListProperty<double>(props[k].name).size(), element.count);
      } else {
        EXPECT_EQ(element.getProperty<double>(props[k].name).size(), element.count);
      }
    }
    const Json& samples = entry["samples"][element.name];
    // For an empty element, count - 1 below would wrap around to a huge row number, so it is
    // skipped along with elements that have no samples.
    if (element.count == 0 || samples.kind != Json::Object) continue;
    if (samples["first"].kind == Json::Object) checkRow(element, samples["first"], 0, "first");
    if (samples["last"].kind == Json::Object) {
      checkRow(element, samples["last"], element.count - 1, "last");
    }
  }
}

}  // namespace

TEST(PlyioFixtures, ManifestListsEveryFileInTheFolder) {
  std::set<std::string> listed;
  // A set merges repeated entries, so the size compared below is the number of distinct files.
  for (const Json& entry : manifest().items) listed.insert(entry["file"].text);
  std::size_t files = 0;
  for (const auto& f : std::filesystem::recursive_directory_iterator(kDir)) {
    if (f.path().extension() != ".ply") continue;
    ++files;
    // Forward slashes on each platform make the path comparable with the manifest, for files in
    // subfolders too.
    const std::string rel = std::filesystem::relative(f.path(), kDir).generic_string();
    EXPECT_TRUE(listed.count(rel)) << rel;
  }
  // Each file found is listed, so equal numbers also prove the reverse: no entry names a file that
  // is absent.
  EXPECT_EQ(files, listed.size());
  // Guards against an empty folder and an empty manifest, which would agree with each other.
  EXPECT_GE(files, 70u);
}

// Well-formed files load with the header and values that the manifest records; files that the
// manifest records problems for must be refused with an error naming the file.
TEST(PlyioFixtures, EveryFileMatchesTheManifest) {
  std::size_t good = 0, refused = 0;
  for (const Json& entry : manifest().items) {
    const std::string rel = entry["file"].text;
    const std::string path = kDir + "/" + rel;
    SCOPED_TRACE(rel);
    // An entry without "problems" and one with an empty list both count as well-formed.
    if (entry["problems"].items.empty()) {
      ++good;
      try {
        checkWellFormed(entry, path);
      } catch (const plyio::Error& e) {
        ADD_FAILURE() << "unexpected error: " << e.what();
      }
    } else {
      ++refused;
      try {
        plyio::PLYData ply(path);
        ADD_FAILURE() << "a malformed file was accepted";
      } catch (const plyio::Error& e) {
        EXPECT_NE(std::string(e.what()).find(path), std::string::npos) << e.what();
      }
    }
  }
  // The exact numbers show that no entry was dropped or moved to the other group. They must be
  // changed together with the fixtures.
  EXPECT_EQ(good, 67u);
  EXPECT_EQ(refused, 5u);
}

// The reason given for each malformed file is the fault the README describes.
TEST(PlyioFixtures, MalformedFilesNameTheirFault) {
  const struct {
    const char* file;
    const char* reason;
  } cases[] = {
      {"assimp_MALFORMED_rgba_float_data_binle.ply", "element 'face' row 2: list length 128"},
      {"pcl_MALFORMED_rgb_uint_binle.ply", "96 bytes after the last element"},
      {"pcl_MALFORMED_rgb_uint_ascii.ply", "'721919' is out of range of uchar"},
      {"packaged/assimp-testmodels_issue623_MALFORMED.ply",
       "too few values on the line (6 read, property 'vertex_indices' is missing)"},
      {"packaged/assimp-testmodels_invalid_empty.ply", "empty file"},
  };
  for (const auto& c : cases) {
    const std::string path = kDir + "/" + c.file;
    try {
      plyio::PLYData ply(path);
      ADD_FAILURE() << c.file << " was accepted";
    } catch (const plyio::Error& e) {
      const std::string message = e.what();
      // The message must start with the path, which is stricter than the test above, where the
      // path may stand anywhere in it.
      EXPECT_EQ(message.rfind(path + ": ", 0), 0u) << message;
      EXPECT_NE(message.find(c.reason), std::string::npos) << message;
    }
  }
}

// The base cube96 cloud, read as float through any writer's types (float, double) and property
// names (nx, normal_x), gives the same first and last point, normal and colour.
TEST(PlyioFixtures, Cube96ReadsAsFloatFromEveryWriter) {
  const char* files[] = {
      "o3d_cube96_ascii.ply",
      "o3d_cube96_binle.ply",
      "o3dt_cube96_extra_ascii.ply",
      "o3dt_cube96_extra_binle.ply",
      "pcl_cube96_pointnormal_ascii.ply",
      "pcl_cube96_pointnormal_binle.ply",
      "pcl_cube96_xyzrgbnormal_ascii.ply",
      "pcl_cube96_xyzrgbnormal_binle_nocam.ply",
      "cc_cube96_ascii.ply",
      "cc_cube96_sf2_binbe.ply",
      "cc_cube96_sf2_binle.ply",
      "ml_cube96_ascii.ply",
      "ml_cube96_binle.ply",
      "meshio_cube96_floatrgb_ascii.ply",
      "meshio_cube96_floatrgb_binle.ply",
      "three_cube96_floatrgb_ascii.ply",
      "three_cube96_floatrgb_binbe.ply",
      "three_cube96_custom_ascii.ply",
      "three_cube96_custom_binbe.ply",
      "vtk_cube96_rgba_ascii.ply",
      "vtk_cube96_rgba_binbe.ply",
      "vtk_cube96_rgba_binle.ply",
      "draco_cube96_lossless_binle.ply",
      "opencv_cube96_ppf_ascii.ply",
      "o3d_cube96_xyz_ascii.ply",
  };
  for (const char* file : files) {
    SCOPED_TRACE(file);
    plyio::PLYData ply(kDir + "/" + file);
    const plyio::Element& v = ply.getElement("vertex");
    // Asserted, because the checks below read row 95, the last of 96.
    ASSERT_EQ(v.count, 96u);
    const auto x = v.getProperty<float>("x"), y = v.getProperty<float>("y"),
               z = v.getProperty<float>("z");
    EXPECT_EQ(x[0], 1.0f);
    EXPECT_EQ(y[0], -0.75f);
    EXPECT_EQ(z[0], -0.75f);
    EXPECT_EQ(x[95], 0.75f);
    EXPECT_EQ(y[95], 0.75f);
    EXPECT_EQ(z[95], -1.0f);
    // Normals may be named nx or normal_x. A file with neither passes through both rounds without
    // a check.
    for (const char* prefix : {"n", "normal_"}) {
      const std::string nx = std::string(prefix) + "x";
      if (!v.hasProperty(nx)) continue;
      const auto n0 = v.getProperty<float>(nx);
      // The x part is checked at the first point, on a face with normal (1, 0, 0), and the z part
      // at the last, where the normal is (0, 0, -1).
      const auto n2 = v.getProperty<float>(std::string(prefix) + "z");
      // CloudCompare stores normals compressed: (1, 0, 0) comes back as (0.999999, ...).
      EXPECT_NEAR(n0[0], 1.0f, 2e-6);
      EXPECT_NEAR(n2[95], -1.0f, 2e-6);
    }
    // Float colours are left out: a fraction such as 0.5 cannot be read as unsigned char and would
    // throw.
    if (v.hasProperty("red") && plyio::isIntegral(v.getPropertyInfo("red").type)) {
      const auto r = v.getProperty<unsigned char>("red"), g = v.getProperty<unsigned char>("green"),
                 b = v.getProperty<unsigned char>("blue");
      EXPECT_EQ(r[0], 11);
      EXPECT_EQ(g[0], 3);
      EXPECT_EQ(b[0], 255);
      EXPECT_EQ(r[95], 198);
      EXPECT_EQ(g[95], 200);
      EXPECT_EQ(b[95], 65);
    }
  }
}

// Truncated and corrupted copies of every fixture either load or fail with plyio::Error; no
// other exception, no crash (run under the sanitizers to see memory faults).
TEST(PlyioFixtures, CorruptedCopiesFailCleanly) {
  // The fixed seed gives the same variants in each run, so a failure can be repeated. Adding or
  // reordering manifest entries changes the positions drawn for those that follow.
  std::mt19937 random(12345);
  std::size_t loaded = 0, refused = 0;
  for (const Json& entry : manifest().items) {
    const std::string rel = entry["file"].text;
    std::ifstream in(kDir + "/" + rel, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    const std::string original = ss.str();
    // An empty file has no byte to replace, and the modulo by its size below would divide by zero.
    if (original.empty()) continue;
    std::vector<std::string> variants;
    // Cuts the file after 1/25, 2/25 and so on up to 24/25 of its length; 250 bytes give prefixes
    // of 10, 20, ... 240. Multiplying before dividing keeps the steps even for small files.
    for (int k = 1; k <= 24; ++k) variants.push_back(original.substr(0, original.size() * k / 25));
    for (int k = 0; k < 40; ++k) {
      std::string copy = original;
      const std::size_t at = random() % copy.size();
      const char replacements[] = {'\0', '\xff', '9', '-', ' ', '\n', '\r', 'x', '.'};
      // Odd rounds put in a random byte. Even rounds take one from the table, whose signs, digits,
      // blanks and line ends disturb headers and ascii rows in particular; sizeof equals the
      // number of entries because each is one char.
      copy[at] = (k % 2) ? static_cast<char>(random() & 0xff)
                         : replacements[random() % sizeof(replacements)];
      variants.push_back(std::move(copy));
    }
    for (const std::string& bytes : variants) {
      std::istringstream stream(bytes);
      try {
        const plyio::PLYData ply(stream, rel);
        // Loading alone does not go through the typed getters, so each column of a variant that
        // loads is also read as double.
        for (const plyio::Element& e : ply.elements()) {
          for (const plyio::Property& p : e.properties()) {
            if (p.isList) {
              (void)e.getListProperty<double>(p.name);
            } else {
              (void)e.getProperty<double>(p.name);
            }
          }
        }
        ++loaded;
      } catch (const plyio::Error& e) {
        EXPECT_EQ(std::string(e.what()).rfind(rel + ": ", 0), 0u) << e.what();
        ++refused;
      } catch (const std::exception& e) {
        // Recorded as a failure without ending the test, so the remaining variants are still
        // tried.
        ADD_FAILURE() << rel << ": unexpected exception " << e.what();
      }
    }
  }
  // Both outcomes must occur; otherwise a reader that refused or accepted everything would pass.
  EXPECT_GT(loaded, 0u);
  EXPECT_GT(refused, 0u);
}
