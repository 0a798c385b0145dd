// Fuzz target: label files (text and binary) and selection files, each read from the same
// bytes; labels that were read are written as a text label file and read back.
#include "Network/data_labels.h"
#include "fuzz/fuzz_common.h"

#include <string>
#include <vector>

namespace {

void round_trip(const std::vector<int>& labels) {
  std::string text;
  for (int v : labels) text += std::to_string(v) + "\n";
  const std::string path = orla::fuzz::write_input("copy.lb", text);
  const std::vector<int> back = orla::Network::read_text_labels(path);
  ORLA_FUZZ_CHECK(back == labels);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  orla::fuzz::quiet();
  const std::string path = orla::fuzz::write_input("in.lb", data, size);
  const std::vector<int> text = orla::Network::read_text_labels(path);
  round_trip(text);
  const std::vector<int> binary = orla::Network::read_binary_labels(path);
  ORLA_FUZZ_CHECK(binary.size() == size / 2);
  for (int v : binary) ORLA_FUZZ_CHECK(v >= -32768 && v <= 32767);
  round_trip(binary);
  std::vector<int> columns, labels;
  if (!orla::Network::read_selection_file(path, 1000, columns, labels))
    ORLA_FUZZ_CHECK(columns.empty());
  ORLA_FUZZ_CHECK(columns.size() == labels.size());
  for (int c : columns) ORLA_FUZZ_CHECK(c >= 0 && c < 1000);
  return 0;
}
