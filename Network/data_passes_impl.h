// Data<Scalar> members for the training passes: each forwards to the pass of the same name in
// Network/networkhandler_passes.h, so the dataset can be driven either way.
#pragma once

#include "Network/Data.h"
#include "Network/networkhandler_passes.h"

namespace orla {
namespace Network {

// The leading :: is needed in all these forwarders: inside the class an unqualified name would
// find the member itself, not the free function of the same name.
template <typename Scalar>
int Data<Scalar>::set_batch_size(int n) {
  return ::orla::Network::set_batch_size(*this, n);
}

template <typename Scalar>
void Data<Scalar>::set_batch(int j) {
  ::orla::Network::set_batch(*this, j);
}

// The one const member here, so the free function receives a const dataset.
template <typename Scalar>
std::vector<int> Data<Scalar>::get_labs() const {
  return ::orla::Network::get_labs(*this);
}

// Works on its arguments alone, as the dataset is not passed on. Y is taken by value and then
// moved, which spares a second copy of the matrix.
template <typename Scalar>
typename Data<Scalar>::MatrixType Data<Scalar>::costfun(const MatrixType& P, MatrixType Y,
                                                        int cost_kind) {
  return ::orla::Network::costfun(P, std::move(Y), cost_kind);
}

template <typename Scalar>
typename Data<Scalar>::MatrixType Data<Scalar>::der_costfun(const MatrixType& P, MatrixType Y,
                                                            int cost_kind) {
  return ::orla::Network::der_costfun(P, std::move(Y), cost_kind);
}

// Unlike costfun, this passes the dataset itself; the returned matrix comes in addition to the two
// values handed back through the references.
template <typename Scalar>
typename Data<Scalar>::MatrixType Data<Scalar>::get_cost(Scalar& cost, Scalar& accuracy,
                                                         int cost_kind) {
  return ::orla::Network::get_cost(*this, cost, accuracy, cost_kind);
}

// Returns nothing; all four results come back through the reference arguments.
template <typename Scalar>
void Data<Scalar>::get_stats(Scalar& cost, Scalar& precision, Scalar& recall, Scalar& iou,
                             int cost_kind) {
  ::orla::Network::get_stats(*this, cost, precision, recall, iou, cost_kind);
}

template <typename Scalar>
std::string Data<Scalar>::fone(int mode) {
  return ::orla::Network::fone(*this, mode);
}

template <typename Scalar>
Scalar Data<Scalar>::float_fone() {
  return ::orla::Network::float_fone(*this);
}

}  // namespace Network
}  // namespace orla
