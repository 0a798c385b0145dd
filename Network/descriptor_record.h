// The record of the cloud a descriptor file was computed from: FILE.cloud beside the descriptor
// file FILE, a short text file
//
//   orla descriptor cloud 1
//   points N
//   fingerprint 16-hex-digits
//   plane relative
//   scales spacing
//
// with the point count and the fingerprint of the cloud's positions and normals
// (geometry/prepare.h, cloud_fingerprint); the last lines, each present only when it applies,
// say that the fits used the relative plane test (spherefit/oriented_sphere_fit.h, PlaneTest) and
// that the scales are measured against another reference than the box diagonal
// (Network/scale_reference.h). A descriptor file is reused for a cloud only when its own header
// matches the descriptor parameters and its record matches the cloud, the plane test and the
// scale reference; a descriptor file without a record (written before records existed, or copied
// without it) is not reused. The descriptor file format itself is unchanged.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "Network/scale_reference.h"
#include "spherefit/oriented_sphere_fit.h"

namespace orla {
namespace Network {

// The record file of a descriptor file.
std::string descriptor_record_path(const std::string& descriptor_file);

// Writes the record beside `descriptor_file` (completely or not at all); false on failure.
bool write_descriptor_record(const std::string& descriptor_file, long long points,
                             std::uint64_t fingerprint,
                             spherefit::PlaneTest plane_test = spherefit::PlaneTest::absolute,
                             ScaleReference reference = ScaleReference::box_diagonal);

// True when the record beside `descriptor_file` names this cloud, plane test and scale
// reference; otherwise *why says what differs ("no record of the cloud it was made from", "made
// from another cloud of the same 1500 points", "its scales are measured against the spacing, ...",
// ...).
bool descriptor_record_matches(const std::string& descriptor_file, long long points,
                               std::uint64_t fingerprint, std::string* why,
                               spherefit::PlaneTest plane_test = spherefit::PlaneTest::absolute,
                               ScaleReference reference = ScaleReference::box_diagonal);

// True when the descriptor file's header holds these parameters and `points` records; otherwise
// *why says what differs. (A missing, foreign or damaged file gives false with a reason.)
bool descriptor_header_matches(const std::string& descriptor_file, int nb_scales, float max_scale,
                               const std::vector<int>& features, long long points,
                               std::string* why);

}  // namespace Network
}  // namespace orla
