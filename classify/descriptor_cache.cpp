/*
 * Stores the descriptor matrices of a run as one header followed by raw little-endian floats, one
 * column per point, and reads ranges of them back. Reuse is decided once, in open(), which turns a
 * file down with a reason unless its header, exact size and cloud record all agree with the run;
 * read() then relies on those checks and only computes positions. On the writing side the
 * constructor puts down the header, append() adds slices in point order, and commit() must come
 * last.
 */
#include "classify/descriptor_cache.h"

#include "Network/descriptor_record.h"

#include <algorithm>
#include <sstream>

#include "Network/data_gls_file.h"
#include "Stuff/LittleEndian.h"
#include "classify/error.h"

namespace orla::classify {

namespace {

std::string list(const std::vector<int>& v) {
  std::ostringstream s;
  for (std::size_t i = 0; i < v.size(); ++i) s << (i ? "," : "") << v[i];
  return v.empty() ? "none" : s.str();
}

}  // namespace

std::unique_ptr<DescriptorCacheReader> DescriptorCacheReader::open(
    const std::string& file, const DescriptorParameters& params, long long points,
    std::uint64_t fingerprint, std::string* why, bool* not_descriptor_file) {
  // Reset first, so that true comes only from a wrong magic and not from a damaged or mismatching
  // file. Both output pointers may be null.
  if (not_descriptor_file) *not_descriptor_file = false;
  Network::GlsHeader h;
  const Network::GlsHeaderStatus status = Network::read_gls_file_header(file, h);
  auto refuse = [&](const std::string& reason) {
    if (why) *why = reason;
    return std::unique_ptr<DescriptorCacheReader>();
  };
  switch (status) {
    case Network::GlsHeaderStatus::cannot_open:
      return refuse("");
    case Network::GlsHeaderStatus::bad_magic:
      if (not_descriptor_file) *not_descriptor_file = true;
      return refuse("it is not a descriptor file");
    case Network::GlsHeaderStatus::damaged:
      return refuse("its header is damaged");
    case Network::GlsHeaderStatus::ok:
      break;
  }
  // Only the first mismatch found is reported.
  std::ostringstream mismatch;
  if (h.nb_scales != params.nb_scales)
    mismatch << "it holds " << h.nb_scales << " scales, the network wants " << params.nb_scales;
  else if (!(h.max_scale == params.max_scale))
    mismatch << "its maximum scale is " << h.max_scale << ", the network wants "
             << params.max_scale;
  else if (!h.has_features || h.features != params.features)
    mismatch << "its features are " << (h.has_features ? list(h.features) : "not listed")
             << ", the network wants " << list(params.features);
  else if (h.nb_points != points ||
           h.file_size != h.data_offset + 4 * long(params.rows()) * h.nb_points)
    mismatch << "it holds descriptors of " << h.nb_points << " points"
             << (h.file_size != h.data_offset + 4 * long(params.rows()) * h.nb_points
                     ? " and a partial record"
                     : "")
             << ", the cloud has " << points;
  // The header alone cannot tell two clouds with equal point counts apart; the record check below
  // does, by fingerprint, plane test and scale reference.
  if (!mismatch.str().empty()) return refuse(mismatch.str());
  std::string other;
  if (!Network::descriptor_record_matches(file, points, fingerprint, &other, kPlaneTest,
                                          params.reference))
    return refuse(other);

  std::unique_ptr<DescriptorCacheReader> r(new DescriptorCacheReader());
  r->file_ = file;
  r->offset_ = h.data_offset;
  r->rows_ = params.rows();
  r->in_.open(file, std::ios::binary);
  if (!r->in_) throw Error(file + ": descriptor file cannot be read");
  return r;
}

// Columns lie back to back, as in Eigen's column-major storage, so one seek and one read fill the
// matrix. With 20 rows, columns 1000 to 1500 start 80000 bytes after the header and take 40000
// bytes. An empty or reversed range gives a matrix with no columns.
void DescriptorCacheReader::read(int from, int to, Eigen::MatrixXf& m) {
  const Eigen::Index cols = std::max(0, to - from);
  m.resize(rows_, cols);
  if (cols == 0) return;
  // A failed earlier read leaves the stream's fail bit set, which would make the seek fail too.
  in_.clear();
  // The product is formed in streamoff, since a byte position in a large file can exceed an int.
  in_.seekg(std::streamoff(offset_) + std::streamoff(4) * rows_ * from, std::ios::beg);
  const std::size_t count = std::size_t(rows_) * std::size_t(cols);
  if (!in_ || !in_.read(reinterpret_cast<char*>(m.data()), std::streamsize(4 * count)))
    throw Error(file_ + ": descriptor file ended early (columns " + std::to_string(from) + " to " +
                std::to_string(to) + ")");
  orla::le::to_host(m.data(), count);
}

DescriptorCacheWriter::DescriptorCacheWriter(const std::string& file,
                                             const DescriptorParameters& params)
    : file_(file), reference_(params.reference) {
  // Checked before the temporary file is created.
  if (params.features.size() > 32767)
    throw Error(file + ": too many feature ids for a descriptor file");
  try {
    out_ = std::make_unique<orla::ReplacingFile>(file);
  } catch (const orla::FileError& e) {
    throw Error(file + ": cannot create the descriptor file (" + e.what() + ")");
  }
  // The header takes no point count, so it can be written before any slice is known.
  const std::string header =
      Network::gls_file_header(params.nb_scales, params.max_scale, params.features);
  out_->out().write(header.data(), std::streamsize(header.size()));
}

void DescriptorCacheWriter::append(const Eigen::MatrixXf& slice) {
  const std::size_t count = std::size_t(slice.size());
  if (count == 0) return;
  if (orla::le::host_is_little_endian()) {
    out_->out().write(reinterpret_cast<const char*>(slice.data()), std::streamsize(4 * count));
  } else {
    // The slice is const, so the bytes are swapped in a copy.
    std::vector<float> copy(slice.data(), slice.data() + count);
    orla::le::from_host(copy.data(), count);
    out_->out().write(reinterpret_cast<const char*>(copy.data()), std::streamsize(4 * count));
  }
}

// `points` has to equal the number of columns appended, which is not checked here; open() later
// compares it with the file's size. The record follows the replacement, so a failed replacement
// writes no record.
void DescriptorCacheWriter::commit(long long points, std::uint64_t fingerprint) {
  try {
    out_->commit();
  } catch (const orla::FileError& e) {
    throw Error(file_ + ": the descriptor file could not be written (" + e.what() + ")");
  }
  if (!Network::write_descriptor_record(file_, points, fingerprint, kPlaneTest, reference_))
    throw Error(Network::descriptor_record_path(file_) + ": could not be written");
}

}  // namespace orla::classify
