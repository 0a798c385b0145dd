// The network passes over a dataset: inference, mini-batches, the training forward pass, the
// costs and the statistics of the current batch.
//
// They work on the public state of Data<float> (full_data, batch_data, batch_length,
// batch_size, batch_index, labels) and on Layer<float>. `data || layer` and `data >> layer`
// replace batch_data by the layer's output and can be chained; the training form also keeps the
// input and the weighted sums in the layer for Layer::chain. A layer that does not accept
// batch_data leaves it empty (see Layer::accepts); the handler checks a network against its
// data before it runs it, so this only guards against misuse.
//
// Labels: a label of the output row count or more counts as the last row; a negative label (or
// a column without a label) has no target: it adds nothing to the cost, is never a hit, and is
// left out of the confusion counts.
#pragma once

#include "Network/Data.h"
#include "Network/Layer.h"
#include "Network/classes.h"

#include <memory>
#include <string>
#include <vector>

namespace orla {
namespace Network {

using NetMatrix = Data<float>::MatrixType;

// Inference pass through one layer: batch_data = layer transform of batch_data.
Data<float>& operator||(Data<float>& data, const Layer<float>& layer);

// Inference pass of every column of `X` through `layers`, `chunk` columns at a time, the chunks
// shared among the OpenMP threads: only one chunk's activations per thread are alive, so a wide
// network over millions of points takes the memory of its output and not that of its widest
// layer. A full layer whose rows fall into a few blocks that each read a few of its inputs (the
// layers of merged networks, Network/ensemble.h) is computed block by block, without the zeros
// between the blocks. Each column's output is that of the whole-matrix pass up to float
// rounding. False (and `out` empty) when a layer does not accept its input.
bool forward_in_chunks(const std::vector<std::unique_ptr<Layer<float>>>& layers, const NetMatrix& X,
                       NetMatrix& out, Eigen::Index chunk = 1024);

// Training forward pass through one layer: layer_input = batch_data, preactivation = Z,
// batch_data = activation(Z).
Data<float>& operator>>(Data<float>& data, Layer<float>& layer);

// batch_length = batch_size = n; returns the number of whole batches (columns / n), 0 for n <= 0.
int set_batch_size(Data<float>& data, int n);

// Makes batch j current: columns [batch_length * j, + batch_length) of full_data, the last batch
// clipped to the columns there are (an index past the end gives an empty batch).
void set_batch(Data<float>& data, int j);

// Labels of the current batch; entries past the end of `labels` are -1 (no label).
std::vector<int> get_labs(const Data<float>& data);

// One-hot target of the current batch output (shape of batch_data) for the labels L.
NetMatrix target_matrix(const NetMatrix& output, const std::vector<int>& L);

// Element-wise cost and its derivative with respect to P: kind 1 binary cross-entropy (not
// negated), kind 2 categorical cross-entropy, any other kind squared error.
NetMatrix costfun(const NetMatrix& P, NetMatrix Y, int cost_kind);
NetMatrix der_costfun(const NetMatrix& P, NetMatrix Y, int cost_kind);

// cost = |sum of costfun|, accuracy = share of columns whose largest row is the label; returns
// the gradient of the cost with respect to batch_data.
NetMatrix get_cost(Data<float>& data, float& cost, float& accuracy, int cost_kind);

// cost as get_cost; precision, recall and IoU averaged over the classes 0 .. largest label.
void get_stats(Data<float>& data, float& cost, float& precision, float& recall, float& iou,
               int cost_kind);

// Edge-versus-rest figures: "P R MCC TP FP TN FN\n". mode 0: any class but 0 is an edge; any
// other mode: class 1 against the rest.
std::string fone(Data<float>& data, int mode);

// Class-1 F1 of the current batch; prints "name P R F1".
float float_fone(Data<float>& data);

}  // namespace Network
}  // namespace orla
