// Fuzz target: training lists and test lists (orla-train's readers). The entries read are
// written back as a list and read again.
#include "fuzz/fuzz_common.h"
#include "Network/training/train_set.h"

#include <string>
#include <vector>

namespace {

using orla::Network::training::ListEntry;

// Turns a rejected list into ok = false, which keeps it apart from a list that was read. Only
// TrainDataError counts as a rejection; another exception leaves this function and ends the run.
std::vector<ListEntry> read(bool training, const std::string& path, bool& ok) {
  ok = true;
  try {
    return training ? orla::Network::training::read_training_list(path)
                    : orla::Network::training::read_test_list(path);
  } catch (const orla::Network::training::TrainDataError&) {
    ok = false;
    return {};
  }
}

void check(bool training, const std::string& path) {
  bool ok = false;
  const std::vector<ListEntry> entries = read(training, path, ok);
  if (!ok) return;
  ORLA_FUZZ_CHECK(!entries.empty());
  std::string text;
  bool binary = false;
  for (const ListEntry& e : entries) {
    // The length is tested first because size() - 4 would wrap around on a shorter name.
    ORLA_FUZZ_CHECK(e.cloud.size() >= 4 && e.cloud.compare(e.cloud.size() - 4, 4, ".ply") == 0);
    const std::string stem = e.cloud.substr(0, e.cloud.size() - 4);
    // The label name must follow from the cloud name: "a.ply" goes with "a.lb", or with
    // "a_multi.blb" for a binary entry.
    ORLA_FUZZ_CHECK(e.labels == stem + (e.binary ? "_multi.blb" : ".lb"));
    if (!training) ORLA_FUZZ_CHECK(!e.binary);
    // The "binary" line is written once, ahead of the first binary entry, and applies to
    // everything after it. The check below therefore fails on a text entry that follows a binary
    // one.
    if (e.binary && !binary) {
      text += "binary\n";
      binary = true;
    }
    ORLA_FUZZ_CHECK(e.binary == binary);
    if (!stem.empty() && stem.back() == '\r') return;  // a second '\r' would not come back
    // Training lists are written with the bare stem, test lists with the full cloud name, so that
    // each reader gives back the same entry.
    text += (training ? stem : e.cloud) + "\n";
  }
  const std::string copy = orla::fuzz::write_input("copy.list", text);
  bool again = false;
  const std::vector<ListEntry> back = read(training, copy, again);
  ORLA_FUZZ_CHECK(again);
  ORLA_FUZZ_CHECK(back.size() == entries.size());
  for (std::size_t i = 0; i < back.size(); ++i) {
    ORLA_FUZZ_CHECK(back[i].cloud == entries[i].cloud);
    ORLA_FUZZ_CHECK(back[i].labels == entries[i].labels);
    ORLA_FUZZ_CHECK(back[i].binary == entries[i].binary);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  orla::fuzz::quiet();
  const std::string path = orla::fuzz::write_input("in.list", data, size);
  // Both readers get the same bytes, whichever kind of list they resemble.
  check(true, path);
  check(false, path);
  return 0;
}
