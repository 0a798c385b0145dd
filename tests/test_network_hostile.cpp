// A mutated copy of a shipped binary network (tests/data/hostile/net_binary_segv_once.net) that
// was once seen to crash a fuzzing run of the binary network reader, which did not happen again.
// The file is a well-formed network (a divided ReLU layer 6 -> 128, ReLU 128 -> 64, softmax
// 64 -> 2) with changed weights. Read many times in one process, checked, run over batches
// large enough for the parallel paths of the layers (divided blocks over threads, threaded
// matrix products), written and read back: every round gives the same bytes and classes. The
// sanitizer builds of the test command run this too.
#include "Network/networkhandler.h"
#include "tests/file_bytes.h"

#include <gtest/gtest.h>

#include <Eigen/Dense>

#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <string>

namespace fs = std::filesystem;
using orla::Network::Networkhandler;

namespace {

const std::string FIXTURE = ORLA_TEST_DATA_DIR "/hostile/net_binary_segv_once.net";

using file_bytes::slurp;

Eigen::MatrixXf forward(const Networkhandler& h, const Eigen::MatrixXf& input) {
  Eigen::MatrixXf current = input, next;
  for (const auto& layer : h.layers) {
    EXPECT_TRUE(layer->forward(current, next));
    current.swap(next);
  }
  return current;
}

}  // namespace

TEST(NetworkHostile, SegvOnceFixtureLoadsRunsAndRoundTripsTheSameEveryTime) {
  const fs::path dir = fs::temp_directory_path() / ("orla_net_hostile_" + std::to_string(getpid()));
  fs::create_directories(dir);
  const std::string copy = (dir / "copy.net").string();

  // 66000 columns: above the size at which divided layers share columns among threads.
  Eigen::MatrixXf input(96, 66000);
  for (Eigen::Index i = 0; i < input.size(); ++i)
    input.data()[i] = static_cast<float>((i * 7919) % 2003) / 1001.f - 1.f;

  Eigen::MatrixXf first_output;
  std::string first_bytes;
  for (int round = 0; round < 60; ++round) {
    SCOPED_TRACE(round);
    Networkhandler h;
    bool differs = false;
    ASSERT_TRUE(h.read_net_binary_header(FIXTURE, differs));
    ASSERT_TRUE(h.read_net_binary(FIXTURE));
    ASSERT_EQ(h.layers.size(), 3u);
    std::string why;
    ASSERT_TRUE(h.check_network(96, &why)) << why;
    EXPECT_FALSE(h.check_network(95, &why));
    ASSERT_TRUE(h.write_net_binary(copy));
    const std::string bytes = slurp(copy);
    if (round == 0) first_bytes = bytes;
    ASSERT_EQ(bytes, first_bytes);
    ASSERT_EQ(bytes, slurp(FIXTURE));  // read and written without a change
    Networkhandler back;
    ASSERT_TRUE(back.read_net_binary(copy));
    if (round % 20 != 0) continue;  // the large passes now and then: they cost most
    Eigen::setNbThreads(round == 0 ? 1 : 4);
    const Eigen::MatrixXf out = forward(back, input);
    ASSERT_EQ(out.rows(), 2);
    ASSERT_EQ(out.cols(), input.cols());
    if (round == 0) first_output = out;
    for (Eigen::Index j = 0; j < out.cols(); ++j)
      ASSERT_EQ(Networkhandler::argmax(out(0, j), out(1, j), -1.f),
                Networkhandler::argmax(first_output(0, j), first_output(1, j), -1.f))
          << "column " << j;
  }
  Eigen::setNbThreads(0);
  std::error_code ec;
  fs::remove_all(dir, ec);
}
