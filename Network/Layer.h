// Layer: one dense layer of the edge-classification network.
//
// A layer holds its weights (out_size x in_size), a bias column, an activation code (0 sigmoid,
// 1 ReLU, 2 softmax; any other code is the sigmoid) and the state of mini-batch training with
// momentum. A full layer multiplies the whole input column; a divided ("devided") layer cuts the
// input into k consecutive blocks of in_size rows and lets block i drive its own out_size / k
// consecutive output neurons. Data matrices hold one sample per column.
//
// The transform (weighted_sum, forward) only runs on inputs the layer accepts (accepts()): a
// shape that does not fit gives an empty result instead of reading or writing out of bounds.
// Layers point back to the layer before them (previous, not owned) so that chain() can walk the
// backward pass from the last layer to the first.
#pragma once

#include <Eigen/Dense>

#include <cmath>
#include <cstdint>
#include <random>
#include <string>

namespace orla {
namespace Network {

template <typename T>
class Layer {
 public:
  using Matrix = Eigen::Matrix<T, Eigen::Dynamic, Eigen::Dynamic>;

  Layer(int in_size, int out_size, bool devided, int activation_type, Layer* previous);

  // Normal draws (mean 0, deviation 1) times sqrt(2 / out_size) for every weight, then for
  // every bias. The first form seeds a fresh MT19937 from the random device on every call.
  void set_random();
  void set_random(std::mt19937& generator);

  // Copies the given matrices into weights and bias (they take the given shapes).
  void set_values(const Matrix& new_weights, const Matrix& new_bias);

  int output() const { return out_size; }

  // Activations, element by element (softmax per column); each returns a new matrix.
  Matrix activation(const Matrix& Z) const;
  static Matrix Relu(const Matrix& Z);
  static Matrix sigmoid(const Matrix& Z);
  static Matrix softmax(const Matrix& Z);
  // In-place form of activation(), used by the passes to avoid a copy.
  void activate(Matrix& Z) const;

  // Derivatives of the activations (softmax: its diagonal term only).
  Matrix derivative(const Matrix& Z) const;
  static Matrix der_Relu(const Matrix& Z);
  static Matrix der_sigmoid(const Matrix& Z);
  static Matrix der_softmax(const Matrix& Z);

  // The layer's block of the text network format.
  std::string toString() const;

  // True when an input of `rows` rows fits the layer (and the layer's own matrices have the
  // shapes its sizes say). Otherwise false, with the reason in *why when given.
  bool accepts(Eigen::Index rows, std::string* why = nullptr) const;

  // Z = weights . X + bias (block by block for a divided layer). Returns false and leaves Z
  // empty when X does not fit (accepts()).
  bool weighted_sum(const Matrix& X, Matrix& Z) const;
  // out = activation(weighted_sum(X)); false and an empty out when X does not fit.
  bool forward(const Matrix& X, Matrix& out) const;

  // Backward pass with momentum from this layer down to the first: uses the input and the
  // weighted sums kept by the last training forward pass, updates bias and weights, releases
  // that state (1 x 1) and hands the input gradient to the previous layer. On return `delta`
  // holds the gradient of the first layer's input. Returns false (and stops the walk, releasing
  // the kept state) when the kept state or delta do not fit the layer.
  bool chain(Matrix& delta, float rate, float momentum);

  int in_size;
  int out_size;
  bool devided;
  Matrix weights;
  Matrix bias;
  Layer* previous;
  int activation_type;
  Matrix weight_velocity;
  Matrix bias_velocity;
  Matrix preactivation;
  Matrix layer_input;

 private:
  bool step(Matrix& delta, float rate, float momentum);
  // Z = blockdiag(weights) . X + bias for a divided layer that accepts X; wr holds the weights
  // in row-major order; IN is the block size, 0 when it is only known at run time.
  template <int IN>
  void divided_sum(const Matrix& X, const T* wr, Matrix& Z) const;
  void release_training_state();
};

// ---------------------------------------------------------------------------------------------

template <typename T>
Layer<T>::Layer(int in_size_, int out_size_, bool devided_, int activation_type_, Layer* previous_)
    : in_size(in_size_),
      out_size(out_size_),
      devided(devided_),
      weights(Matrix::Zero(out_size_ > 0 ? out_size_ : 0, in_size_ > 0 ? in_size_ : 0)),
      bias(Matrix::Zero(out_size_ > 0 ? out_size_ : 0, 1)),
      previous(previous_),
      activation_type(activation_type_),
      weight_velocity(Matrix::Zero(weights.rows(), weights.cols())),
      bias_velocity(Matrix::Zero(bias.rows(), 1)) {}

template <typename T>
void Layer<T>::set_random() {
  std::random_device device;
  std::mt19937 generator(device());
  set_random(generator);
}

template <typename T>
void Layer<T>::set_random(std::mt19937& generator) {
  std::normal_distribution<double> normal(0.0, 1.0);
  const float scale = out_size > 0 ? std::sqrt(2.f / static_cast<float>(out_size)) : 0.f;
  for (Eigen::Index i = 0; i < weights.rows(); ++i)
    for (Eigen::Index j = 0; j < weights.cols(); ++j)
      weights(i, j) = static_cast<T>(static_cast<float>(normal(generator)) * scale);
  for (Eigen::Index i = 0; i < bias.rows(); ++i)
    bias(i, 0) = static_cast<T>(static_cast<float>(normal(generator)) * scale);
}

template <typename T>
void Layer<T>::set_values(const Matrix& new_weights, const Matrix& new_bias) {
  weights = new_weights;
  bias = new_bias;
}

template <typename T>
void Layer<T>::activate(Matrix& Z) const {
  if (activation_type == 1) {
    // select() keeps 0 for NaN, since NaN > 0 is false
    Z = (Z.array() > T(0)).select(Z, T(0));
  } else if (activation_type == 2) {
    if (Z.rows() == 0) return;
    for (Eigen::Index j = 0; j < Z.cols(); ++j) {
      auto column = Z.col(j);
      const T m = column.maxCoeff();
      column = (column.array() - m).exp();
      column /= column.sum();
    }
  } else {
    Z = (T(1) + (-Z.array()).exp()).inverse().matrix();
  }
}

template <typename T>
typename Layer<T>::Matrix Layer<T>::activation(const Matrix& Z) const {
  Matrix result = Z;
  activate(result);
  return result;
}

template <typename T>
typename Layer<T>::Matrix Layer<T>::Relu(const Matrix& Z) {
  return (Z.array() > T(0)).select(Z, T(0));
}

template <typename T>
typename Layer<T>::Matrix Layer<T>::sigmoid(const Matrix& Z) {
  return (T(1) + (-Z.array()).exp()).inverse().matrix();
}

template <typename T>
typename Layer<T>::Matrix Layer<T>::softmax(const Matrix& Z) {
  Matrix result = Z;
  if (result.rows() == 0) return result;
  for (Eigen::Index j = 0; j < result.cols(); ++j) {
    auto column = result.col(j);
    const T m = column.maxCoeff();
    column = (column.array() - m).exp();
    column /= column.sum();
  }
  return result;
}

template <typename T>
typename Layer<T>::Matrix Layer<T>::derivative(const Matrix& Z) const {
  if (activation_type == 1) return der_Relu(Z);
  if (activation_type == 2) return der_softmax(Z);
  return der_sigmoid(Z);
}

template <typename T>
typename Layer<T>::Matrix Layer<T>::der_Relu(const Matrix& Z) {
  // NaN >= 0 is false, so a NaN gives 0
  return (Z.array() >= T(0)).select(Matrix::Ones(Z.rows(), Z.cols()), T(0));
}

template <typename T>
typename Layer<T>::Matrix Layer<T>::der_sigmoid(const Matrix& Z) {
  const Matrix s = sigmoid(Z);
  return (s.array() * (T(1) - s.array())).matrix();
}

template <typename T>
typename Layer<T>::Matrix Layer<T>::der_softmax(const Matrix& Z) {
  const Matrix s = softmax(Z);
  return (s.array() * (T(1) - s.array())).matrix();
}

template <typename T>
bool Layer<T>::accepts(Eigen::Index rows, std::string* why) const {
  auto fail = [why](const std::string& reason) {
    if (why) *why = reason;
    return false;
  };
  if (in_size <= 0 || out_size <= 0)
    return fail("layer sizes must be positive (in " + std::to_string(in_size) + ", out " +
                std::to_string(out_size) + ")");
  if (weights.rows() != out_size || weights.cols() != in_size || bias.rows() != out_size ||
      bias.cols() != 1)
    return fail("layer matrices do not match its sizes (in " + std::to_string(in_size) + ", out " +
                std::to_string(out_size) + ")");
  if (!devided) {
    if (rows != in_size)
      return fail("full layer takes " + std::to_string(in_size) + " input rows, got " +
                  std::to_string(rows));
    return true;
  }
  if (rows <= 0 || rows % in_size != 0)
    return fail("divided layer input rows " + std::to_string(rows) +
                " are not a positive multiple of its block size " + std::to_string(in_size));
  const Eigen::Index k = rows / in_size;
  if (out_size % k != 0)
    return fail("divided layer out_size " + std::to_string(out_size) +
                " is not a multiple of its " + std::to_string(k) + " input blocks");
  return true;
}

template <typename T>
template <int IN>
void Layer<T>::divided_sum(const Matrix& X, const T* wr, Matrix& Z) const {
  const Eigen::Index rows = X.rows();
  const Eigen::Index n = X.cols();
  const Eigen::Index in = IN > 0 ? IN : in_size;
  const Eigen::Index k = rows / in;
  const Eigen::Index m = out_size / k;
  const T* b = bias.data();
  // Large inputs are shared among the threads the matrix library may use for its products.
#ifdef _OPENMP
#pragma omp parallel for schedule(static) if (n >= 65536) num_threads(Eigen::nbThreads())
#endif
  for (Eigen::Index j = 0; j < n; ++j) {
    const T* x = X.data() + j * rows;
    T* z = Z.data() + j * out_size;
    for (Eigen::Index i = 0; i < k; ++i) {
      const T* xb = x + i * in;
      for (Eigen::Index r = i * m; r < (i + 1) * m; ++r) {
        const T* wrow = wr + r * in;
        T s = b[r];
        for (Eigen::Index t = 0; t < in; ++t) s += wrow[t] * xb[t];
        z[r] = s;
      }
    }
  }
}

template <typename T>
bool Layer<T>::weighted_sum(const Matrix& X, Matrix& Z) const {
  if (!accepts(X.rows())) {
    Z.resize(0, 0);
    return false;
  }
  if (&X == &Z) {
    Matrix out;
    weighted_sum(X, out);
    Z.swap(out);
    return true;
  }
  const Eigen::Index n = X.cols();
  Z.resize(out_size, n);
  if (!devided) {
    Z.noalias() = weights * X;
    Z.colwise() += bias.col(0);
    return true;
  }
  // Divided: column by column, block i of the input drives rows i*m .. i*m + m - 1. The blocks
  // are too small for a matrix-product kernel; a plain loop over contiguous columns with the
  // weights in row-major order is several times faster, more so with the block size known at
  // compile time.
  const Eigen::Matrix<T, Eigen::Dynamic, Eigen::Dynamic, Eigen::RowMajor> w = weights;
  switch (in_size) {
    case 2:
      divided_sum<2>(X, w.data(), Z);
      break;
    case 3:
      divided_sum<3>(X, w.data(), Z);
      break;
    case 4:
      divided_sum<4>(X, w.data(), Z);
      break;
    case 6:
      divided_sum<6>(X, w.data(), Z);
      break;
    case 8:
      divided_sum<8>(X, w.data(), Z);
      break;
    default:
      divided_sum<0>(X, w.data(), Z);
      break;
  }
  return true;
}

template <typename T>
bool Layer<T>::forward(const Matrix& X, Matrix& out) const {
  if (!weighted_sum(X, out)) return false;
  activate(out);
  return true;
}

template <typename T>
void Layer<T>::release_training_state() {
  layer_input.resize(1, 1);
  preactivation.resize(1, 1);
}

template <typename T>
bool Layer<T>::step(Matrix& delta, float rate, float momentum) {
  const Eigen::Index n = delta.cols();
  if (n <= 0 || delta.rows() != out_size || preactivation.rows() != out_size ||
      preactivation.cols() != n || layer_input.cols() != n || !accepts(layer_input.rows()) ||
      weight_velocity.rows() != weights.rows() || weight_velocity.cols() != weights.cols() ||
      bias_velocity.rows() != bias.rows() || bias_velocity.cols() != 1) {
    release_training_state();
    return false;
  }
  const T r = static_cast<T>(rate);
  const T mu = static_cast<T>(momentum);
  const T inv_n = T(1) / static_cast<T>(n);

  const Matrix D = (derivative(preactivation).array() * delta.array()).matrix();

  bias_velocity = r * D.rowwise().mean() + mu * bias_velocity;
  bias -= bias_velocity;

  Matrix gW(out_size, in_size);
  Matrix next;
  if (!devided) {
    gW.noalias() = D * layer_input.transpose();
    gW *= inv_n;
    next.noalias() = weights.transpose() * D;
    next /= static_cast<T>(weights.rows());
  } else {
    const Eigen::Index k = layer_input.rows() / in_size;
    const Eigen::Index m = out_size / k;
    next.resize(k * in_size, n);
    for (Eigen::Index i = 0; i < k; ++i) {
      gW.middleRows(i * m, m).noalias() =
          D.middleRows(i * m, m) * layer_input.middleRows(i * in_size, in_size).transpose();
      next.middleRows(i * in_size, in_size).noalias() =
          weights.middleRows(i * m, m).transpose() * D.middleRows(i * m, m);
    }
    gW *= inv_n;
  }
  weight_velocity = r * gW + mu * weight_velocity;
  weights -= weight_velocity;

  release_training_state();
  delta.swap(next);
  return true;
}

template <typename T>
bool Layer<T>::chain(Matrix& delta, float rate, float momentum) {
  for (Layer* layer = this; layer != nullptr; layer = layer->previous) {
    if (!layer->step(delta, rate, momentum)) {
      for (Layer* rest = layer->previous; rest != nullptr; rest = rest->previous)
        rest->release_training_state();
      return false;
    }
  }
  return true;
}

extern template class Layer<float>;

}  // namespace Network
}  // namespace orla
