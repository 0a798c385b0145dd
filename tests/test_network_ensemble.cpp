// Tests of merging networks into one that gives the mean of their logits.
#include "Network/ensemble.h"
#include "Network/networkhandler.h"
#include "Network/networkhandler_passes.h"
#include "scratch_dir.h"

#include <gtest/gtest.h>

#include <memory>

using namespace orla::Network;

namespace {

// Each row is {inputs, outputs, activation, divided}, with activation 0 for sigmoid, 1 for ReLU
// and 2 for softmax. The parameters set here mean 6 features at 4 scales, so a network takes 24
// input rows: a full first layer reads all 24, a divided one reads blocks of 6. Different seeds
// give members with different weights.
std::unique_ptr<Networkhandler> random_net(const std::vector<std::vector<int>>& rows,
                                           std::uint32_t seed, float threshold) {
  auto h = std::make_unique<Networkhandler>(nullptr);
  // The seed has to be set before consructnet, which draws the random weights.
  h->set_seed(seed);
  EXPECT_TRUE(h->consructnet(rows));
  h->set_parametes(4, 8.f, {0, 1, 2, 3, 4, 5});
  h->params.reference = ScaleReference::spacing;
  h->edge_threshold = threshold;
  return h;
}

// The weighted sums of the last layer (the logits of a softmax network).
Eigen::MatrixXf logits(const Networkhandler& h, const Eigen::MatrixXf& X) {
  Eigen::MatrixXf a = X, b;
  // Stops one layer short of the end, so that the last layer contributes its weighted sum without
  // the softmax applied to it.
  for (std::size_t l = 0; l + 1 < h.layers.size(); ++l) {
    EXPECT_TRUE(h.layers[l]->forward(a, b));
    a.swap(b);
  }
  EXPECT_TRUE(h.layers.back()->weighted_sum(a, b));
  return b;
}

Eigen::MatrixXf run(const Networkhandler& h, const Eigen::MatrixXf& X) {
  Eigen::MatrixXf out;
  EXPECT_TRUE(forward_in_chunks(h.layers, X, out));
  return out;
}

}  // namespace

// Checks the merged network against a mean computed from the members one by one, first on the
// logits and then on the class probabilities.
TEST(NetworkEnsemble, MergedNetworkGivesTheMeanOfTheLogits) {
  const Eigen::MatrixXf X = Eigen::MatrixXf::Random(24, 500) * 3.f;
  struct Case {
    const char* name;
    std::vector<std::vector<int>> a, b, c;
  };
  // In the first case the 24 rows form 4 blocks of 6, so the divided layers' widths 32, 16 and 8
  // give 8, 4 and 2 outputs per block. Widths may differ between members; depth, kind of layer and
  // activation may not.
  const std::vector<Case> cases = {
      {"divided first layers of different widths",
       {{6, 32, 1, 1}, {32, 16, 1, 0}, {16, 2, 2, 0}},
       {{6, 16, 1, 1}, {16, 8, 1, 0}, {8, 2, 2, 0}},
       {{6, 8, 0, 1}, {8, 4, 0, 0}, {4, 2, 2, 0}}},
      {"full first layers",
       {{24, 12, 1, 0}, {12, 2, 2, 0}},
       {{24, 5, 1, 0}, {5, 2, 2, 0}},
       {{24, 7, 1, 0}, {7, 2, 2, 0}}},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    // The thresholds 0.8, 0.7 and 0.9 average to 0.8, the value expected of the merged network
    // below.
    auto a = random_net(k.a, 1, 0.8f), b = random_net(k.b, 2, 0.7f), c = random_net(k.c, 3, 0.9f);
    // rfind with start position 0 is a prefix test: only the case whose name begins with "divided"
    // has the sigmoid member.
    if (std::string(k.name).rfind("divided", 0) == 0) {
      // The third member of the first case has sigmoid layers where the others have ReLU: the
      // activations must agree layer by layer.
      Networkhandler merged;
      std::string why;
      EXPECT_FALSE(merge_networks({a.get(), b.get(), c.get()}, merged, why));
      EXPECT_NE(why.find("another activation"), std::string::npos) << why;
      EXPECT_TRUE(merged.layers.empty());
      c = random_net({{6, 8, 1, 1}, {8, 4, 1, 0}, {4, 2, 2, 0}}, 3, 0.9f);
    }
    Networkhandler merged;
    std::string why;
    ASSERT_TRUE(merge_networks({a.get(), b.get(), c.get()}, merged, why)) << why;
    EXPECT_EQ(merged.params, a->params);
    EXPECT_NEAR(merged.edge_threshold, 0.8f, 1e-6f);
    // The mean is taken before the softmax. Averaging the members' probabilities would give other
    // numbers.
    const Eigen::MatrixXf mean = (logits(*a, X) + logits(*b, X) + logits(*c, X)) / 3.f;
    EXPECT_LT((logits(merged, X) - mean).cwiseAbs().maxCoeff(), 1e-4f);
    const Eigen::MatrixXf out = run(merged, X);
    ASSERT_EQ(out.rows(), 2);
    // With two classes the softmax score of class 1 reduces to 1 / (1 + exp(m0 - m1)), so equal
    // mean logits give 0.5.
    for (Eigen::Index j = 0; j < X.cols(); ++j)
      EXPECT_NEAR(out(1, j), 1.f / (1.f + std::exp(mean(0, j) - mean(1, j))), 1e-5f);

    // A single member merges into itself, and the binary format carries a merged network.
    Networkhandler one;
    ASSERT_TRUE(merge_networks({a.get()}, one, why)) << why;
    EXPECT_LT((run(one, X) - run(*a, X)).cwiseAbs().maxCoeff(), 1e-6f);
    ScratchDir dir("orla_ensemble_");
    const std::string path = dir.path("merged.net");
    ASSERT_TRUE(merged.write_net_binary(path));
    Networkhandler back;
    ASSERT_TRUE(back.read_net_binary(path));
    EXPECT_EQ(back.params, merged.params);
    EXPECT_FLOAT_EQ(back.edge_threshold, merged.edge_threshold);
    EXPECT_LT((run(back, X) - out).cwiseAbs().maxCoeff(), 1e-6f);
  }
}

// Every case is a network that is paired with the base and differs from it in a way that rules out
// merging. The message must name the reason and the offending member, and the target must stay
// empty.
TEST(NetworkEnsemble, NetworksThatDoNotRunSideBySideAreRefused) {
  const std::vector<std::vector<int>> shape = {{6, 16, 1, 1}, {16, 8, 1, 0}, {8, 2, 2, 0}};
  auto base = random_net(shape, 1, 0.8f);
  struct Case {
    const char* name;
    std::unique_ptr<Networkhandler> other;
    const char* reason;
  };
  std::vector<Case> cases;
  cases.push_back(
      {"three classes", random_net({{6, 16, 1, 1}, {16, 8, 1, 0}, {8, 3, 2, 0}}, 2, 0), "classes"});
  // Blocks of 3 also divide the 24 rows (8 blocks, 2 outputs each), so this network could run
  // alone; only the pairing with blocks of 6 fails.
  cases.push_back({"another block size",
                   random_net({{3, 16, 1, 1}, {16, 8, 1, 0}, {8, 2, 2, 0}}, 2, 0.8f), "kind"});
  // This layer reads the same 24 rows as the base's divided one, so only the kind of layer tells
  // them apart.
  cases.push_back({"a full first layer",
                   random_net({{24, 16, 1, 0}, {16, 8, 1, 0}, {8, 2, 2, 0}}, 2, 0.8f), "kind"});
  cases.push_back({"more layers",
                   random_net({{6, 16, 1, 1}, {16, 8, 1, 0}, {8, 8, 1, 0}, {8, 2, 2, 0}}, 2, 0.8f),
                   "layers"});
  cases.push_back({"a softmax inside",
                   random_net({{6, 16, 1, 1}, {16, 8, 2, 0}, {8, 2, 2, 0}}, 2, 0.8f),
                   "activation"});
  {
    auto other = random_net(shape, 2, 0.8f);
    // The layers match the base exactly, but scales up to 6 instead of 8 mean that the two
    // networks expect different descriptors as input.
    other->params.max_scale = 6.f;
    cases.push_back({"other scales", std::move(other), "descriptor parameters"});
  }
  {
    auto other = random_net(shape, 2, 0.8f);
    other->params.reference = ScaleReference::box_diagonal;
    cases.push_back({"another scale reference", std::move(other), "descriptor parameters"});
  }
  for (Case& k : cases) {
    SCOPED_TRACE(k.name);
    Networkhandler merged;
    std::string why;
    EXPECT_FALSE(merge_networks({base.get(), k.other.get()}, merged, why));
    EXPECT_NE(why.find(k.reason), std::string::npos) << why;
    // Members are counted from 1 in the message, and the base comes first, so the other network is
    // number 2.
    EXPECT_NE(why.find("network 2"), std::string::npos) << why;
    EXPECT_TRUE(merged.layers.empty());
  }
  Networkhandler merged;
  std::string why;
  EXPECT_FALSE(merge_networks({}, merged, why));
  EXPECT_FALSE(why.empty());
  // So many members that the merged file would be larger than readers accept: refused before
  // anything is allocated.
  auto wide = random_net({{6, 256, 1, 1}, {256, 128, 1, 0}, {128, 2, 2, 0}}, 4, 0.8f);
  // The same network is listed 100 times. Merged, the second layer would have 25600 inputs and
  // 12800 outputs, which is 327,680,000 floats or about 1.31e9 bytes, more than the 1,073,741,824
  // bytes of 1 GiB.
  const std::vector<const Networkhandler*> crowd(100, wide.get());
  EXPECT_FALSE(merge_networks(crowd, merged, why));
  EXPECT_NE(why.find("1 GiB"), std::string::npos) << why;
  EXPECT_TRUE(merged.layers.empty());
  // A member without a threshold: the merged network has none (the larger score decides).
  auto plain = random_net(shape, 3, 0.f);
  ASSERT_TRUE(merge_networks({base.get(), plain.get()}, merged, why)) << why;
  // Averaging 0.8 and 0 would give 0.4, a threshold that neither member uses.
  EXPECT_EQ(merged.edge_threshold, 0.f);
}
