// Tests of Layer<float>: activations, the full and divided transforms, shape checks, random
// initialisation, the text block and the momentum backward pass.
#include "Network/Layer.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <random>

using orla::Network::Layer;
using Matrix = Layer<float>::Matrix;

namespace {

// Entries are drawn row by row from a generator seeded anew at each call, so the same sizes and
// seed give the same matrix. The tests rely on this to get repeatable inputs between -1 and 1.
Matrix random_matrix(Eigen::Index rows, Eigen::Index cols, unsigned seed) {
  std::mt19937 gen(seed);
  std::uniform_real_distribution<float> u(-1.f, 1.f);
  Matrix m(rows, cols);
  for (Eigen::Index i = 0; i < rows; ++i)
    for (Eigen::Index j = 0; j < cols; ++j) m(i, j) = u(gen);
  return m;
}

}  // namespace

// The fourth constructor argument selects the activation: the tests here use 1 for ReLU and 2 for
// softmax, and other codes, even negative ones, must fall back to the sigmoid instead of failing.
TEST(NetworkLayer, ActivationCodesOtherThanOneAndTwoAreSigmoid) {
  Matrix z(3, 1);
  z << 0.f, 2.f, -1.f;
  for (int code : {0, 5, -1}) {
    Layer<float> layer(1, 3, false, code, nullptr);
    const Matrix a = layer.activation(z);
    EXPECT_FLOAT_EQ(a(0, 0), 0.5f) << code;
    EXPECT_FLOAT_EQ(a(1, 0), 1.f / (1.f + std::exp(-2.f))) << code;
    EXPECT_FLOAT_EQ(a(2, 0), 1.f / (1.f + std::exp(1.f))) << code;
  }
}

TEST(NetworkLayer, ReluIsZeroForNaNAndNegatives) {
  Matrix z(4, 1);
  // The NaN comes first because a ReLU built on a maximum may let it through, depending on the
  // order of the operands. It has to come out as 0 so that one bad input does not spread through
  // the later layers.
  z << std::numeric_limits<float>::quiet_NaN(), -0.5f, 2.f, 0.f;
  Layer<float> layer(1, 4, false, 1, nullptr);
  const Matrix a = layer.activation(z);
  EXPECT_EQ(a(0, 0), 0.f);
  EXPECT_EQ(a(1, 0), 0.f);
  EXPECT_EQ(a(2, 0), 2.f);
  EXPECT_EQ(a(3, 0), 0.f);
  // Both edge cases fit a test of the form z >= 0: NaN fails the comparison and gives 0, while 0
  // passes and gives 1. A strict comparison would break the last expectation.
  const Matrix d = Layer<float>::der_Relu(z);
  EXPECT_EQ(d(0, 0), 0.f);
  EXPECT_EQ(d(1, 0), 0.f);
  EXPECT_EQ(d(2, 0), 1.f);
  EXPECT_EQ(d(3, 0), 1.f);  // the derivative at 0 is 1
}

TEST(NetworkLayer, SoftmaxPerColumnWithoutOverflow) {
  Matrix z(3, 3);
  // The comma initialiser fills row by row, so the columns are (4, 4, 4), (1000, 0, -5) and (1, 2,
  // 3).
  z << 4.f, 1000.f, 1.f, 4.f, 0.f, 2.f, 4.f, -5.f, 3.f;
  Layer<float> layer(1, 3, false, 2, nullptr);
  const Matrix a = layer.activation(z);
  for (int i = 0; i < 3; ++i) EXPECT_FLOAT_EQ(a(i, 0), 1.f / 3.f);
  // exp(1000) is infinite in float, and infinity over infinity would be NaN. With the column's
  // maximum taken off first, the exponents are 0, -1000 and -1005: the first term is 1 and the
  // others underflow to exactly 0.
  EXPECT_FLOAT_EQ(a(0, 1), 1.f);
  EXPECT_EQ(a(1, 1), 0.f);
  EXPECT_EQ(a(2, 1), 0.f);
  for (int j = 0; j < 3; ++j) {
    EXPECT_NEAR(a.col(j).sum(), 1.f, 1e-6f);
    EXPECT_TRUE(a.col(j).allFinite());
  }
  // The same shift on the column (1, 2, 3) gives exponents -2, -1 and 0, so the last entry is 1 /
  // (0.135 + 0.368 + 1), about 0.665.
  EXPECT_FLOAT_EQ(a(2, 2), std::exp(0.f) / (std::exp(-2.f) + std::exp(-1.f) + 1.f));
}

TEST(NetworkLayer, FullTransformIsWeightsTimesInputPlusBias) {
  Layer<float> layer(3, 2, false, 1, nullptr);
  Matrix w(2, 3), b(2, 1);
  w << 1, 2, 3, -1, 0, 1;
  b << 0.5f, -10;
  layer.set_values(w, b);
  Matrix x(3, 2);
  // Filled row by row, this makes the input columns (1, 1, 1) and (0, 1, 2). Each column is one
  // sample.
  x << 1, 0, 1, 1, 1, 2;
  Matrix out;
  ASSERT_TRUE(layer.forward(x, out));
  ASSERT_EQ(out.rows(), 2);
  ASSERT_EQ(out.cols(), 2);
  EXPECT_FLOAT_EQ(out(0, 0), 6.5f);  // 1 + 2 + 3 + 0.5
  EXPECT_FLOAT_EQ(out(0, 1), 8.5f);  // 0 + 2 + 6 + 0.5
  EXPECT_FLOAT_EQ(out(1, 0), 0.f);   // relu(-1 + 1 - 10)
}

// A divided layer cuts its input rows into blocks of in_size rows, and each block feeds its own
// share of the output neurons. The number of blocks follows from the input and not from the
// constructor.
TEST(NetworkLayer, DividedLayerBlocksSeeOnlyTheirInputRows) {
  // in 6, out 32 and 96 input rows: 16 blocks of 2 neurons.
  Layer<float> layer(6, 32, true, 1, nullptr);
  std::mt19937 gen(3);
  layer.set_random(gen);
  const Matrix x = random_matrix(96, 5, 11);
  Matrix z;
  ASSERT_TRUE(layer.weighted_sum(x, z));
  ASSERT_EQ(z.rows(), 32);
  // Same as a full layer with block-diagonal weights.
  Matrix big = Matrix::Zero(32, 96);
  // The weights are kept compactly as 32 x 6, since a neuron has weights only for its own block.
  // Rows 2i and 2i+1 belong to columns 6i to 6i+5 of the equivalent full matrix; everything else
  // there stays 0.
  for (int i = 0; i < 16; ++i) big.block(2 * i, 6 * i, 2, 6) = layer.weights.middleRows(2 * i, 2);
  const Matrix expected = (big * x).colwise() + layer.bias.col(0);
  EXPECT_TRUE(z.isApprox(expected, 1e-5f));
  // Changing input rows 6..11 moves only output rows 2..3.
  Matrix x2 = x;
  // These rows are the whole input of block 1, whose neurons are outputs 2 * 1 and 2 * 1 + 1.
  x2.middleRows(6, 6).setConstant(7.f);
  Matrix z2;
  ASSERT_TRUE(layer.weighted_sum(x2, z2));
  for (int r = 0; r < 32; ++r) {
    const bool moved = !z.row(r).isApprox(z2.row(r));
    EXPECT_EQ(moved, r == 2 || r == 3) << r;
  }
}

TEST(NetworkLayer, DividedLayerEqualsBlockDiagonalFullLayer) {
  struct Case {
    int in, out, rows, columns;
  };
  // block sizes with and without a dedicated kernel; enough columns for the threaded path
  const Case cases[] = {
      {6, 32, 96, 7}, {5, 6, 15, 3}, {1, 4, 4, 2}, {3, 6, 6, 70000}, {7, 2, 14, 1}};
  for (const Case& c : cases) {
    Layer<float> layer(c.in, c.out, true, 0, nullptr);
    std::mt19937 gen(static_cast<unsigned>(c.in));
    layer.set_random(gen);
    const Matrix x = random_matrix(c.rows, c.columns, 2);
    // For {5, 6, 15, 3} this gives k = 15 / 5 = 3 blocks with m = 6 / 3 = 2 neurons each. For {7,
    // 2, 14, 1} it gives 2 blocks of one neuron.
    const int k = c.rows / c.in, m = c.out / k;
    Matrix big = Matrix::Zero(c.out, c.rows);
    for (int i = 0; i < k; ++i)
      big.block(m * i, c.in * i, m, c.in) = layer.weights.middleRows(m * i, m);
    const Matrix expected = (big * x).colwise() + layer.bias.col(0);
    Matrix z;
    ASSERT_TRUE(layer.weighted_sum(x, z));
    EXPECT_TRUE(z.isApprox(expected, 1e-5f)) << c.in << " " << c.out;
    // Input and output are the same matrix here, and its row count changes, from 96 to 32 in the
    // first case. The layer must not resize or overwrite it while input is still to be read.
    Matrix same = x;
    ASSERT_TRUE(layer.weighted_sum(same, same));  // in place
    EXPECT_TRUE(same.isApprox(expected, 1e-5f));
  }
}

TEST(NetworkLayer, InputsThatDoNotFitAreRejected) {
  struct Case {
    int in, out;
    bool divided;
    Eigen::Index rows;
    bool fits;
  };
  const Case cases[] = {
      {4, 2, false, 4, true},   {4, 2, false, 5, false},  {4, 2, false, 3, false},
      {6, 32, true, 96, true},  {6, 32, true, 95, false},  // rows not a multiple of in_size
      {6, 30, true, 96, false},                            // 30 not a multiple of 16 blocks
      {6, 32, true, 0, false},  {0, 2, false, 0, false},  {3, -1, false, 3, false},
  };
  for (const Case& c : cases) {
    Layer<float> layer(c.in, c.out, c.divided, 0, nullptr);
    std::string why;
    EXPECT_EQ(layer.accepts(c.rows, &why), c.fits) << c.in << " " << c.out << " " << c.rows;
    // The reason is filled in exactly when the input is refused, so callers can print it without
    // testing for an empty text.
    EXPECT_EQ(why.empty(), c.fits);
    Matrix x = Matrix::Ones(c.rows, 3), out;
    EXPECT_EQ(layer.forward(x, out), c.fits);
    if (!c.fits) {
      // A refused forward pass leaves the output as it was, here still empty.
      EXPECT_EQ(out.size(), 0);
    }
  }
  // Matrices that set_values gave another shape than the sizes say.
  Layer<float> layer(3, 2, false, 0, nullptr);
  // The weights have 4 columns while in_size is 3. An input of 3 rows fits the sizes but not the
  // matrix, and one of 4 rows fits the matrix but not the sizes, so both must be refused before
  // any product is formed.
  Matrix w = Matrix::Ones(2, 4), b = Matrix::Ones(2, 1);
  layer.set_values(w, b);
  EXPECT_FALSE(layer.accepts(3));
  EXPECT_FALSE(layer.accepts(4));
}

TEST(NetworkLayer, RandomInitialisationScaleAndSeeding) {
  Layer<float> a(50, 40, false, 0, nullptr), b(50, 40, false, 0, nullptr);
  // Without a generator argument two layers must not start out equal.
  a.set_random();
  b.set_random();
  EXPECT_FALSE(a.weights.isApprox(b.weights));
  EXPECT_NE(a.bias(0, 0), 0.f);
  // Standard deviation close to sqrt(2 / out_size).
  const float mean = a.weights.mean();
  const float var = (a.weights.array() - mean).square().mean();
  // The target is sqrt(2 / 40), about 0.224. With 40 * 50 = 2000 weights the estimate scatters by
  // only about 0.004, so a tolerance of 0.02 leaves ample room for an unseeded draw.
  EXPECT_NEAR(std::sqrt(var), std::sqrt(2.f / 40.f), 0.02f);
  EXPECT_TRUE(a.weight_velocity.isZero());
  // A seeded generator gives the same weights twice.
  std::mt19937 g1(42), g2(42);
  // Both layers already hold different random values, so equality afterwards shows that the result
  // depends on the generator alone.
  a.set_random(g1);
  b.set_random(g2);
  EXPECT_EQ(a.weights, b.weights);
  EXPECT_EQ(a.bias, b.bias);
}

TEST(NetworkLayer, TextBlock) {
  Layer<float> layer(2, 2, true, 1, nullptr);
  Matrix w(2, 2), b(2, 1);
  w << 1.5f, -2.f, 0.123456789f, 3.f;
  b << 0.25f, -1.f;
  layer.set_values(w, b);
  // The keyword, the space after each weight and the line per bias are part of the format. Numbers
  // carry six significant digits, so 0.123456789 is written as 0.123457 and the text does not keep
  // every float exactly.
  EXPECT_EQ(layer.toString(), "devided\n2 2 1\nw\n1.5 -2 \n0.123457 3 \nb\n0.25\n-1\nlayerend\n");
  Layer<float> full(1, 1, false, 2, nullptr);
  EXPECT_EQ(full.toString().substr(0, 11), "full\n1 1 2\n");
}

TEST(NetworkLayer, ChainFullLayerIsMomentumGradientDescent) {
  // Two full sigmoid layers; compare with a hand-written backward pass.
  Layer<float> first(3, 4, false, 0, nullptr);
  // The pointer to the previous layer links the two: calling chain on the last layer also updates
  // the first one.
  Layer<float> last(4, 2, false, 0, &first);
  std::mt19937 gen(7);
  first.set_random(gen);
  last.set_random(gen);
  const Matrix x = random_matrix(3, 5, 1);
  const Matrix g = random_matrix(2, 5, 2);

  // Forward as the training pass does it.
  auto train_forward = [](Layer<float>& l, const Matrix& in) {
    // The backward pass works from layer_input and preactivation, so both must be stored before
    // chain is called.
    l.layer_input = in;
    Matrix z;
    EXPECT_TRUE(l.weighted_sum(in, z));
    l.preactivation = z;
    return l.activation(z);
  };
  const Matrix h = train_forward(first, x);
  train_forward(last, h);

  const Matrix w1 = first.weights, w2 = last.weights, b2 = last.bias;
  const Matrix z1 = first.preactivation, z2 = last.preactivation;
  const float rate = 0.1f;
  Matrix delta = g;
  // The matrix is input and output: it enters as the gradient at the network's output and leaves
  // as the gradient at the input of the first layer. Momentum 0 makes the velocity the plain step,
  // rate times gradient.
  ASSERT_TRUE(last.chain(delta, rate, 0.f));

  const Matrix d2 = (Layer<float>::der_sigmoid(z2).array() * g.array()).matrix();
  const Matrix gw2 = d2 * h.transpose() / 5.f;
  // The step back uses the weights from before the update, hence the copies taken above. Using
  // last.weights here would give the gradient of an already changed network.
  const Matrix delta1 = w2.transpose() * d2 / 2.f;  // divided by out_size
  const Matrix d1 = (Layer<float>::der_sigmoid(z1).array() * delta1.array()).matrix();
  const Matrix gw1 = d1 * x.transpose() / 5.f;
  EXPECT_TRUE(last.weight_velocity.isApprox(rate * gw2, 1e-5f));
  EXPECT_TRUE(last.weights.isApprox(w2 - rate * gw2, 1e-5f));
  EXPECT_TRUE(last.bias.isApprox(b2 - rate * d2.rowwise().mean(), 1e-5f));
  EXPECT_TRUE(first.weights.isApprox(w1 - rate * gw1, 1e-5f));
  EXPECT_TRUE(delta.isApprox(w1.transpose() * d1 / 4.f, 1e-5f));
  // The stored state is used up: both matrices shrink to 1 x 1, so each chain needs a forward pass
  // of its own before it.
  for (const Layer<float>* l : {&first, &last}) {
    EXPECT_EQ(l->layer_input.rows(), 1);
    EXPECT_EQ(l->layer_input.cols(), 1);
    EXPECT_EQ(l->preactivation.rows(), 1);
    EXPECT_EQ(l->preactivation.cols(), 1);
  }

  // Momentum: the next step adds momentum times the previous velocity.
  const Matrix v_before = last.weight_velocity;
  const Matrix w_before = last.weights;
  // The forward pass is repeated because chain dropped the stored state and changed the weights of
  // both layers.
  train_forward(first, x);
  train_forward(last, first.activation(first.preactivation));
  const Matrix hh = first.activation(first.preactivation);
  const Matrix dd = (Layer<float>::der_sigmoid(last.preactivation).array() * g.array()).matrix();
  const Matrix gw = dd * hh.transpose() / 5.f;
  delta = g;
  ASSERT_TRUE(last.chain(delta, rate, 0.9f));
  // The velocity already contains the rate, so the old one is scaled by 0.9 alone and the weights
  // then move by the whole velocity.
  EXPECT_TRUE(last.weight_velocity.isApprox(rate * gw + 0.9f * v_before, 1e-5f));
  EXPECT_TRUE(last.weights.isApprox(w_before - last.weight_velocity, 1e-5f));
}

TEST(NetworkLayer, ChainDividedLayerMatchesBlockDiagonalGradient) {
  Layer<float> layer(3, 4, true, 1, nullptr);  // 6 input rows: 2 blocks of 2 neurons
  std::mt19937 gen(5);
  layer.set_random(gen);
  const Matrix x = random_matrix(6, 7, 3);
  const Matrix g = random_matrix(4, 7, 4);
  layer.layer_input = x;
  // The sum is written straight into the layer's own field, which together with layer_input is all
  // the state chain needs.
  ASSERT_TRUE(layer.weighted_sum(x, layer.preactivation));
  const Matrix w = layer.weights;
  const Matrix d = (Layer<float>::der_Relu(layer.preactivation).array() * g.array()).matrix();
  Matrix big = Matrix::Zero(4, 6);
  for (int i = 0; i < 2; ++i) big.block(2 * i, 3 * i, 2, 3) = w.middleRows(2 * i, 2);
  // This is the gradient of a full 4 x 6 weight matrix, averaged over the 7 columns. Only its two
  // diagonal 2 x 3 blocks belong to weights that exist in the divided layer.
  const Matrix full_gw = d * x.transpose() / 7.f;
  Matrix delta = g;
  // Rate 1 and momentum 0 make the velocity equal to the gradient, so it can be compared directly.
  ASSERT_TRUE(layer.chain(delta, 1.f, 0.f));
  for (int i = 0; i < 2; ++i)
    EXPECT_TRUE(layer.weight_velocity.middleRows(2 * i, 2).isApprox(
        full_gw.block(2 * i, 3 * i, 2, 3), 1e-5f));
  EXPECT_TRUE(delta.isApprox(big.transpose() * d, 1e-5f));  // no division in a divided layer
}

TEST(NetworkLayer, ChainWithStateThatDoesNotFitChangesNothing) {
  Layer<float> layer(3, 2, false, 0, nullptr);
  std::mt19937 gen(1);
  layer.set_random(gen);
  const Matrix w = layer.weights;
  Matrix delta = Matrix::Ones(2, 4);
  // No forward pass was run: the kept state is empty.
  EXPECT_FALSE(layer.chain(delta, 0.1f, 0.f));
  EXPECT_EQ(layer.weights, w);
  // A delta with the wrong number of rows.
  layer.layer_input = Matrix::Ones(3, 4);
  layer.weighted_sum(layer.layer_input, layer.preactivation);
  // The layer has 2 outputs, so a gradient of 3 rows cannot belong to it, although its 4 columns
  // match the stored input.
  Matrix bad = Matrix::Ones(3, 4);
  EXPECT_FALSE(layer.chain(bad, 0.1f, 0.f));
  EXPECT_EQ(layer.weights, w);
  // The refused call leaves the weights alone but still drops the stored 3 x 4 input, so a retry
  // needs a new forward pass.
  EXPECT_EQ(layer.layer_input.size(), 1);
}
