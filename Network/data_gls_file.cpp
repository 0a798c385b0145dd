/*
 * Reads and writes descriptor files. Both readers go through read_header, which checks the header
 * against the real file length and leaves the stream at the first record, so read_gls_file carries
 * on with the same open file. The writers fill a ReplacingFile and call commit() last; a FileError
 * on the way becomes a log line and a false result. gls_file_header and read_header must agree
 * byte for byte: 19 fixed bytes, then optionally a 2-byte count and 4 bytes per feature id.
 */
#include "Network/data_gls_file.h"

#include "Stuff/AtomicFile.h"
#include "Stuff/InputFile.h"
#include "Stuff/LittleEndian.h"
#include "Stuff/Log.h"

#include <algorithm>
#include <climits>
#include <cstring>
#include <limits>

namespace orla {
namespace Network {

namespace {

void report_damaged(const std::string& file, const std::string& what) {
  log("", 1) << "descriptor file " << file << ": " << what;
}

// Reads exactly n bytes; false when the file ends first or a read fails.
bool read_exact(InputFile& in, void* buffer, std::size_t n) {
  // One read may return fewer bytes than asked for, so the loop moves p on and shrinks n until the
  // request is met. A request for 0 bytes succeeds without reading.
  char* p = static_cast<char*>(buffer);
  while (n > 0) {
    const std::size_t got = in.read(p, n);
    if (got == 0) return false;
    p += got;
    n -= got;
  }
  return true;
}

// Opens `file` and reads its header, leaving `in` at the first record. The record count comes
// from the file's length, so only a regular file is read: a pipe, a directory or a device is
// refused at once (reported, unless the file does not exist) without waiting for a writer.
GlsHeaderStatus read_header(const std::string& file, InputFile& in, GlsHeader& header) {
  std::string why;
  if (!in.open(file, why)) {
    if (describe_non_regular(file) != "does not exist") log("", 1) << "descriptor file " << why;
    return GlsHeaderStatus::cannot_open;
  }
  if (!in.regular()) {
    report_damaged(file,
                   "is a pipe; a descriptor file must be a regular file (its length gives "
                   "the number of records)");
    return GlsHeaderStatus::cannot_open;
  }
  const long long file_size = in.size();
  if (file_size < 0) return GlsHeaderStatus::cannot_open;

  unsigned char fixed[19];
  // The magic is tested before the rest of the header, so a foreign or very short file gives
  // bad_magic without a log line, while a file that starts correctly and is then cut off is
  // reported as damaged.
  if (file_size < 4 || !read_exact(in, fixed, 4)) return GlsHeaderStatus::bad_magic;
  if (le::decode<std::uint32_t>(fixed) != gls_magic_number) return GlsHeaderStatus::bad_magic;
  if (file_size < 19 || !read_exact(in, fixed + 4, 15)) {
    report_damaged(file, "header truncated (" + std::to_string(file_size) + " bytes)");
    return GlsHeaderStatus::damaged;
  }

  GlsHeader h;
  // Offsets in the fixed bytes: 0 the magic, 4, 6 and 8 the three version parts (not decoded
  // here), 10 the number of scales, 14 the maximum scale, 18 the feature-list flag.
  h.nb_scales = le::decode<std::int32_t>(fixed + 10);
  h.max_scale = le::decode<float>(fixed + 14);
  h.has_features = fixed[18] != 0;
  long long offset = 19;
  if (h.has_features) {
    unsigned char count_bytes[2];
    if (file_size < 21 || !read_exact(in, count_bytes, 2)) {
      report_damaged(file, "header truncated in the feature count");
      return GlsHeaderStatus::damaged;
    }
    const int count = le::decode<std::int16_t>(count_bytes);
    if (count < 0) {
      report_damaged(file, "negative feature count " + std::to_string(count));
      return GlsHeaderStatus::damaged;
    }
    // With count = 3 the records start at byte 21 + 12 = 33, so a 30-byte file is refused here,
    // before the id buffer is allocated.
    offset = 21 + 4LL * count;
    if (offset > file_size) {
      report_damaged(file, "header announces " + std::to_string(count) +
                               " feature ids, more than the file holds");
      return GlsHeaderStatus::damaged;
    }
    std::string ids(static_cast<std::size_t>(4 * count), '\0');
    if (count > 0 && !read_exact(in, &ids[0], ids.size())) {
      report_damaged(file, "header truncated in the feature ids");
      return GlsHeaderStatus::damaged;
    }
    h.features.resize(static_cast<std::size_t>(count));
    for (int i = 0; i < count; ++i)
      h.features[static_cast<std::size_t>(i)] =
          le::decode<std::int32_t>(reinterpret_cast<const unsigned char*>(ids.data()) + 4 * i);
  }
  // Zero scales are accepted: records() then returns 0 and read_gls_file gives an empty matrix.
  if (h.nb_scales < 0) {
    report_damaged(file, "negative number of scales " + std::to_string(h.nb_scales));
    return GlsHeaderStatus::damaged;
  }
  // These two must be set before the call to records(), which computes from data_offset, file_size
  // and nb_scales.
  h.data_offset = static_cast<long>(offset);
  h.file_size = static_cast<long>(file_size);
  h.nb_points = h.has_features ? h.records(static_cast<long>(h.features.size())) : 0;
  // The caller's header is assigned only here, so a failed read leaves it as it was.
  header = std::move(h);
  return GlsHeaderStatus::ok;
}

}  // namespace

GlsHeaderStatus read_gls_file_header(const std::string& file, GlsHeader& header) {
  InputFile in;
  return read_header(file, in, header);
}

// Divides the number of floats after the header by the values per record, in whole numbers, so a
// partial record at the end is not counted. With 2 scales and 3 features a record is 6 values: 100
// data bytes hold 25 values, which make 4 records.
long GlsHeader::records(long nb_features) const {
  const long long record_values = static_cast<long long>(nb_scales) * nb_features;
  if (record_values <= 0) return 0;
  const long long values = (static_cast<long long>(file_size) - data_offset) / 4;
  return values > 0 ? static_cast<long>(values / record_values) : 0;
}

Eigen::MatrixXf read_gls_file(const std::string& file, ProgressCollecter* progress) {
  GlsHeader h;
  InputFile in;
  if (read_header(file, in, h) != GlsHeaderStatus::ok) return Eigen::MatrixXf();
  const long long rows =
      static_cast<long long>(h.nb_scales) * static_cast<long long>(h.features.size());
  if (!h.has_features || rows == 0) return Eigen::MatrixXf();  // a record would be empty
  // Rows and columns are cast to int below, so both counts must fit first.
  if (rows > INT_MAX || h.nb_points > INT_MAX) {
    report_damaged(file, "too many values for one matrix");
    return Eigen::MatrixXf();
  }

  // `in` is at h.data_offset, the first record.
  const int R = static_cast<int>(rows);
  const int N = static_cast<int>(h.nb_points);
  Eigen::MatrixXf result = Eigen::MatrixXf::Zero(R, N);  // the file holds R x N x 4 bytes
  const long long block_bytes = 4LL * R * N;
  // The depth is in bytes. The collector is given ints, so larger values are clamped to INT_MAX,
  // here and in the updates.
  if (progress) progress->setupdepth(static_cast<int>(std::min<long long>(block_bytes, INT_MAX)));

  // Records are stored as the columns of a column-major matrix: read them in place, a chunk
  // of whole columns at a time.
  const int chunk_columns = std::max(1, static_cast<int>((1 << 20) / (4LL * R)));
  // A chunk is about 1 MiB, but at least one column: for R = 100 it is 1048576 / 400 = 2621
  // columns.
  for (int col = 0; col < N; col += chunk_columns) {
    const int cols = std::min(chunk_columns, N - col);
    float* dst = result.data() + static_cast<long long>(col) * R;
    const long long count = static_cast<long long>(cols) * R;
    // N was derived from the file length, so a short read means that the file shrank or a read
    // failed since then. The partly filled matrix is not returned.
    if (!read_exact(in, dst, static_cast<std::size_t>(4 * count))) {
      report_damaged(file, "data block shorter than its length announced");
      return Eigen::MatrixXf();
    }
    le::to_host(dst, static_cast<std::size_t>(count));
    if (progress) {
      for (int c = col; c < col + cols; ++c) {
        // Byte offset of the column's last value: with R = 6, column 0 reports (6 - 1) * 4 = 20
        // and column 1 reports 44.
        const long long last = (static_cast<long long>(c + 1) * R - 1) * 4;
        progress->updateprogress(static_cast<int>(std::min<long long>(last, INT_MAX)));
      }
    }
  }
  return result;
}

// Without features the header is 4 + 3 * 2 + 4 + 4 + 1 = 19 bytes. Two features add 2 + 8 bytes,
// and the records then start at byte 29.
std::string gls_file_header(int nb_scales, float max_scale, const std::vector<int>& features) {
  std::string header;
  le::append<std::uint32_t>(header, gls_magic_number);
  le::append<std::int16_t>(header, 1);
  le::append<std::int16_t>(header, 0);
  le::append<std::int16_t>(header, 0);
  le::append<std::int32_t>(header, nb_scales);
  le::append<float>(header, max_scale);
  le::append<std::uint8_t>(header, features.empty() ? 0 : 1);
  if (!features.empty()) {
    // The count must fit an int16; write_gls_file checks this before it calls here.
    le::append<std::int16_t>(header, static_cast<std::int16_t>(features.size()));
    for (int id : features) le::append<std::int32_t>(header, id);
  }
  return header;
}

// The rows of data must equal nb_scales times the number of features: readers take the record
// length from the header alone and would otherwise split the values at the wrong places.
bool write_gls_file(const std::string& file, const Eigen::MatrixXf& data, int nb_scales,
                    float max_scale, const std::vector<int>& features,
                    ProgressCollecter* progress) {
  // Tested before the output is opened, so an existing file at this path stays untouched.
  if (features.size() > static_cast<std::size_t>(std::numeric_limits<std::int16_t>::max())) {
    log("", 1) << "descriptor file " << file << ": " << features.size()
               << " feature ids do not fit the 16-bit count, nothing written";
    return false;
  }
  try {
    orla::ReplacingFile out(file);
    const std::string header = gls_file_header(nb_scales, max_scale, features);
    out.out().write(header.data(), static_cast<std::streamsize>(header.size()));

    const int cols = static_cast<int>(data.cols());
    const int rows = static_cast<int>(data.rows());
    if (progress) progress->setupdepth(cols);
    std::string record;
    record.reserve(static_cast<std::size_t>(4 * rows));
    for (int i = 0; i < cols; ++i) {
      record.clear();
      // One column is encoded into the reused buffer and written with a single call, which gives
      // the record order that read_gls_file loads as columns.
      for (int r = 0; r < rows; ++r) le::append<float>(record, data(r, i));
      out.out().write(record.data(), static_cast<std::streamsize>(record.size()));
      if (progress) progress->updateprogress(i);
    }
    out.commit();
    return true;
  } catch (const orla::FileError& e) {
    log("", 1) << "descriptor file " << e.what();
    return false;
  }
}

bool write_gls_ascii_file(const std::string& file, const Eigen::MatrixXf& data, int nb_scales,
                          float max_scale, const std::vector<int>& features) {
  try {
    orla::ReplacingFile file_out(file);
    std::ostream& out = file_out.out();
    out << "#version 1.0.0\n";
    out << "#size [cols rows] \n";
    // Columns come first here, then rows. A 6 x 100 matrix gives "100 6", followed in the data
    // part by 100 lines of 6 values, one line per column.
    out << data.cols() << " " << data.rows() << "\n";
    out << "#parameter count\n";
    out << features.size() << "\n";
    out << "#parameter list\n";
    for (int id : features) out << id << " ";
    out << "\n";
    out << "#Number of scales\n";
    out << nb_scales << "\n";
    out << "#Max scale\n";
    out << max_scale << "\n";
    out << "#Data\n";
    for (Eigen::Index i = 0; i < data.cols(); ++i) {
      for (Eigen::Index r = 0; r < data.rows(); ++r) out << data(r, i) << " ";
      out << "\n";
    }
    file_out.commit();
    return true;
  } catch (const orla::FileError& e) {
    log("", 1) << "descriptor file " << e.what();
    return false;
  }
}

}  // namespace Network
}  // namespace orla
