// Fuzz target: binary descriptor files (read_gls_file_header, read_gls_file), then the matrix
// written in both forms and the binary form read back.
#include "Network/data_gls_file.h"
#include "fuzz/fuzz_common.h"

// The header and the whole file are read by separate calls on the same path, and the header's
// status decides what the matrix may be: any status other than ok requires an empty one. A
// non-empty matrix must have the shape the header announces before it is written and read back.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  orla::fuzz::quiet();
  const std::string path = orla::fuzz::write_input("in.gls", data, size);
  orla::Network::GlsHeader header;
  const auto status = orla::Network::read_gls_file_header(path, header);
  orla::Network::ProgressCollecter progress;
  const Eigen::MatrixXf m = orla::Network::read_gls_file(path, &progress);
  if (status != orla::Network::GlsHeaderStatus::ok) {
    ORLA_FUZZ_CHECK(m.size() == 0);
    return 0;
  }
  ORLA_FUZZ_CHECK(header.data_offset <= header.file_size);
  ORLA_FUZZ_CHECK(header.nb_points >= 0);
  // An accepted header may still come with an empty matrix. That is no finding, but there is
  // nothing to write back.
  if (m.size() == 0) return 0;
  ORLA_FUZZ_CHECK(m.cols() == header.nb_points);
  // Both factors are widened before multiplying, so the product is formed in Eigen::Index. With 16
  // scales and 6 features the matrix needs 96 rows.
  ORLA_FUZZ_CHECK(m.rows() == static_cast<Eigen::Index>(header.nb_scales) *
                                  static_cast<Eigen::Index>(header.features.size()));
  const std::string copy = orla::fuzz::scratch_path("copy.gls");
  ORLA_FUZZ_CHECK(orla::Network::write_gls_file(copy, m, header.nb_scales, header.max_scale,
                                                header.features, nullptr));
  const Eigen::MatrixXf back = orla::Network::read_gls_file(copy, nullptr);
  ORLA_FUZZ_CHECK(back.rows() == m.rows() && back.cols() == m.cols());
  for (Eigen::Index i = 0; i < m.size(); ++i)
    ORLA_FUZZ_CHECK(orla::fuzz::same_bits(m.data()[i], back.data()[i]));
  // The text form is only written, not read back, and only for small matrices: at 96 rows, 42
  // columns (4032 values) pass and 43 (4128) do not.
  if (m.size() <= 4096)
    ORLA_FUZZ_CHECK(orla::Network::write_gls_ascii_file(orla::fuzz::scratch_path("copy.txt"), m,
                                                        header.nb_scales, header.max_scale,
                                                        header.features));
  return 0;
}
