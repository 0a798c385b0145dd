/*
 * Decides whether a stored descriptor file still fits a cloud and a set of parameters. A small
 * text record beside the file ties it to the cloud by point count and fingerprint, and to the
 * plane test and scale reference of its fits; the file's own header is checked separately for
 * scales, features and size. Both checks stop at the first mismatch and put its reason into `why`.
 * Writer and reader share the key strings and the hex form, so these must change together.
 */
#include "Network/descriptor_record.h"

#include "Stuff/InputFile.h"

#include <cstdio>
#include <sstream>

#include "Network/data_gls_file.h"
#include "Stuff/AtomicFile.h"

namespace orla {
namespace Network {

namespace {

// Compared as a whole line, so changing this text makes existing records count as damaged.
constexpr const char* kFirstLine = "orla descriptor cloud 1";
constexpr const char* kRelativeLine = "plane relative";
constexpr const char* kScalesKey = "scales";

std::string hex(std::uint64_t v) {
  // 16 digits and the terminating zero. The padding gives every value the same width: 255 becomes
  // 00000000000000ff.
  char b[17];
  std::snprintf(b, sizeof b, "%016llx", static_cast<unsigned long long>(v));
  return b;
}

std::string list(const std::vector<int>& v) {
  std::string s;
  for (std::size_t i = 0; i < v.size(); ++i) s += (i ? "," : "") + std::to_string(v[i]);
  return s;
}

}  // namespace

std::string descriptor_record_path(const std::string& descriptor_file) {
  return descriptor_file + ".cloud";
}

// The two optional lines are written only when they differ from the absolute plane test and the
// box diagonal, which is what the reader assumes when they are absent. Any failure to write gives
// false, without the cause.
bool write_descriptor_record(const std::string& descriptor_file, long long points,
                             std::uint64_t fingerprint, spherefit::PlaneTest plane_test,
                             ScaleReference reference) {
  std::string text = std::string(kFirstLine) + "\npoints " + std::to_string(points) +
                     "\nfingerprint " + hex(fingerprint) + "\n";
  if (plane_test == spherefit::PlaneTest::relative) text += std::string(kRelativeLine) + "\n";
  if (reference != ScaleReference::box_diagonal)
    text += std::string(kScalesKey) + " " + scale_reference_name(reference) + "\n";
  try {
    orla::replace_file(descriptor_record_path(descriptor_file), text);
  } catch (const std::exception&) {
    return false;
  }
  return true;
}

bool descriptor_record_matches(const std::string& descriptor_file, long long points,
                               std::uint64_t fingerprint, std::string* why,
                               spherefit::PlaneTest plane_test, ScaleReference reference) {
  // `why` may be null, and it is left untouched when the record matches.
  auto fail = [why](const std::string& reason) {
    if (why) *why = reason;
    return false;
  };
  const std::string path = descriptor_record_path(descriptor_file);
  // The record is three to five short lines; anything longer, or a pipe or device in its place,
  // is damaged.
  orla::InputFile in;
  std::string why_not, first, second, third, optional;
  if (!in.open(path, why_not))
    return fail("no record of the cloud it was made from (" + why_not + ")");
  std::string key1, key2, print;
  long long count = -1;
  std::istringstream fields;
  if (!in.line(first, 256) || first != kFirstLine || !in.line(second, 256) || !in.line(third, 256))
    return fail("its cloud record " + path + " is damaged");
  // Joined by a newline, the two lines parse as four fields in fixed order: key, count, key,
  // fingerprint.
  fields.str(second + "\n" + third);
  if (!(fields >> key1 >> count >> key2 >> print) || key1 != "points" || key2 != "fingerprint")
    return fail("its cloud record " + path + " is damaged");
  // Tested before the fingerprint, so the next message can rightly speak of the same number of
  // points.
  if (count != points)
    return fail("made from a cloud of " + std::to_string(count) + " points, this one has " +
                std::to_string(points));
  // Compared as text, so the stored value must have all 16 lower-case digits.
  if (print != hex(fingerprint))
    return fail("made from another cloud of the same " + std::to_string(points) +
                " points (positions or normals differ)");
  // At most two optional lines follow, each once: the relative plane test and the scale
  // reference.
  bool relative = false, scales_given = false;
  ScaleReference own = ScaleReference::box_diagonal;
  // The third pass exists only to catch a surplus line: at k = 2 neither branch can accept it, so
  // it is reported as damage. The two optional lines may come in either order, but a repeated one,
  // an unknown key or an extra word after the scale name is refused.
  for (int k = 0; k < 3 && in.line(optional, 256); ++k) {
    std::istringstream line(optional);
    std::string key, name, rest;
    if (k < 2 && optional == kRelativeLine && !relative) {
      relative = true;
    } else if (k < 2 && !scales_given && (line >> key >> name) && key == kScalesKey &&
               parse_scale_reference(name, own) && !(line >> rest)) {
      scales_given = true;
    } else {
      return fail("its cloud record " + path + " is damaged");
    }
  }
  // The loop also ends when line() gives nothing more, so a read failure has to be told apart from
  // a normal end here.
  if (in.failed()) return fail("its cloud record " + path + " is damaged");
  if (relative != (plane_test == spherefit::PlaneTest::relative))
    return fail(relative ? "its fits used the relative plane test, these use the absolute one"
                         : "its fits used the absolute plane test, these use the relative one");
  if (own != reference)
    return fail(std::string("its scales are measured against the ") + scale_reference_name(own) +
                ", the network wants the " + scale_reference_name(reference));
  return true;
}

// Reads just the header, not the descriptor values, and compares it with the wanted parameters.
// The status must be ok before the fields of h are used.
bool descriptor_header_matches(const std::string& descriptor_file, int nb_scales, float max_scale,
                               const std::vector<int>& features, long long points,
                               std::string* why) {
  auto fail = [why](const std::string& reason) {
    if (why) *why = reason;
    return false;
  };
  GlsHeader h;
  switch (read_gls_file_header(descriptor_file, h)) {
    case GlsHeaderStatus::cannot_open:
      return fail("it cannot be read");
    case GlsHeaderStatus::bad_magic:
      return fail("it is not a descriptor file");
    case GlsHeaderStatus::damaged:
      return fail("it is damaged");
    case GlsHeaderStatus::ok:
      break;
  }
  // A header without a feature list stands for ids 0 to 5, the same list the two-argument
  // DescriptorParameters constructor sets.
  const std::vector<int> own = h.has_features ? h.features : std::vector<int>{0, 1, 2, 3, 4, 5};
  if (h.nb_scales != nb_scales)
    return fail("it holds " + std::to_string(h.nb_scales) + " scales, " +
                std::to_string(nb_scales) + " are wanted");
  // Written as a negated equality so that a NaN on either side counts as a mismatch.
  if (!(h.max_scale == max_scale)) {
    std::ostringstream s;
    s << "its largest scale is " << h.max_scale << ", " << max_scale << " is wanted";
    return fail(s.str());
  }
  if (own != features)
    return fail("it holds features " + list(own) + ", " + list(features) + " are wanted");
  // Scales and features are known to be equal by now, so the wanted values also describe the file.
  // At 4 bytes a value, 16 scales, 6 features and 1000 points need exactly 384000 bytes after
  // data_offset; a shorter or longer file is refused.
  if (h.nb_points != points ||
      h.file_size != h.data_offset + 4L * long(nb_scales) * long(features.size()) * h.nb_points)
    return fail("it holds " + std::to_string(h.nb_points) + " points, the cloud has " +
                std::to_string(points));
  return true;
}

}  // namespace Network
}  // namespace orla
