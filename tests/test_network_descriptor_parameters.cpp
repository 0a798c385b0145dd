// Descriptor parameters: rows, equality, the batch parameters, and the even slices that a
// dataset's owner and the slicing constructor both use.
#include "Network/descriptor_parameters.h"
#include "Network/networkhandler.h"

#include <gtest/gtest.h>

#include <limits>
#include <type_traits>
#include <utility>
#include <vector>

using orla::Network::DescriptorParameters;

TEST(NetworkDescriptorParameters, RowsEqualityAndTheBatchParameters) {
  static_assert(
      std::is_same<orla::Network::Networkhandler::Parameters, DescriptorParameters>::value,
      "the handler's parameters are the descriptor parameters");
  const DescriptorParameters batch = orla::Network::batch_descriptor_parameters();
  EXPECT_EQ(batch.features, (std::vector<int>{0, 1, 2, 3, 4, 5}));
  EXPECT_EQ(batch.nb_scales, 16);
  EXPECT_EQ(batch.max_scale, 0.1f);
  // rows() is the number of features times the number of scales: 6 * 16 = 96 here, 2 * 4 = 8 for
  // the next object and 0 for a default-constructed one.
  EXPECT_EQ(batch.rows(), 96);
  EXPECT_EQ(DescriptorParameters(4, 0.2f, {1, 7}).rows(), 8);
  EXPECT_EQ(DescriptorParameters().rows(), 0);
  // Leaving out the feature list means features 0 to 5, so the two-argument form equals the batch
  // parameters.
  EXPECT_EQ(batch, DescriptorParameters(16, 0.1f));
  EXPECT_NE(batch, DescriptorParameters(16, 0.1f, {0, 1, 2, 3, 4}));
  const float nan = std::numeric_limits<float>::quiet_NaN();
  // NaN is unequal to itself, so equality must compare max_scale as a float; comparing bytes would
  // call these two equal.
  EXPECT_NE(DescriptorParameters(16, nan), DescriptorParameters(16, nan));
}

TEST(NetworkDescriptorParameters, EvenSlicesGiveTheRestToTheLast) {
  struct Case {
    int n, count;
    std::vector<std::pair<int, int>> expected;
  };
  // A slice is n / count wide, rounded down, and the last one runs on to n. 10 in 3 gives widths
  // 3, 3 and 4; 2 in 3 gives width 0, so the last slice takes both items. A count of 0 gives an
  // empty list.
  const Case cases[] = {
      {10, 3, {{0, 3}, {3, 6}, {6, 10}}}, {10, 1, {{0, 10}}}, {2, 3, {{0, 0}, {0, 0}, {0, 2}}},
      {0, 2, {{0, 0}, {0, 0}}},           {5, 0, {}},
  };
  const DescriptorParameters p(3, 0.05f, {2, 4});
  for (const Case& c : cases) {
    const auto slices = orla::Network::even_slices(c.n, c.count, p);
    ASSERT_EQ(slices.size(), c.expected.size()) << c.n << " in " << c.count;
    for (std::size_t i = 0; i < slices.size(); ++i) {
      EXPECT_EQ(std::make_pair(slices[i].from, slices[i].to), c.expected[i]) << c.n << " " << i;
      EXPECT_EQ(slices[i].features, p.features);
      EXPECT_EQ(slices[i].nb_scales, 3);
      EXPECT_EQ(slices[i].max_scale, 0.05f);
    }
  }
}
