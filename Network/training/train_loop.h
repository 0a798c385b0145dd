// The training run of orla-train: a fresh network trained with mini-batch gradient descent and
// momentum (the network library's passes) on a balanced descriptor set, with periodic
// evaluation on a held-back part of the training set and on test clouds, keeping the network of
// the best evaluation.
//
// Inputs are standardised per descriptor row (median and inter-quartile spread of the training
// set) while training; the standardisation is folded into the first layer's weights and biases
// before the network is written, so the written network takes raw descriptors.
#pragma once

#include "Network/networkhandler.h"
#include "Network/training/train_curves.h"
#include "Network/training/train_set.h"

#include <Eigen/Dense>

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace orla::Network::training {

struct TrainOptions {
  std::vector<std::vector<int>> layers;  // rows (in, out, activation, divided)
  int nb_classes = 2;
  int cost_kind = 2;
  float rate = 0.1f;
  float momentum = 0.9f;
  float decay = 1.f;  // rate factor per epoch
  int batch_size = 64;
  int epochs = 10;
  float target_accuracy = 1.f;  // stop once the evaluated accuracy reaches it
  int evaluations_per_epoch = 4;
  long holdout = 20000;  // training columns evaluated as "train" figures
  bool standardise = true;
  std::optional<std::uint32_t> seed;
};

// A test cloud ready for evaluation (descriptors standardised like the training set).
struct TestCloud {
  std::string name;
  orla::Network::Data<float> data;
};

// The test clouds of a test list with their descriptors and labels (load_labelled_cloud);
// `progress` receives the fraction done.
std::vector<TestCloud> load_test_clouds(
    const std::vector<ListEntry>& entries, const DescriptorParameters& params,
    const std::string& cache_dir, const std::function<void(float)>& progress,
    spherefit::PlaneTest plane_test = spherefit::PlaneTest::absolute);

// Figures of one evaluation of a network on labelled columns.
struct EvalFigures {
  double loss = 0;      // mean cost per sample
  double accuracy = 0;  // share of samples whose class is their label
  double mcc = 0, f1 = 0, balanced_accuracy = 0, iou = 0;  // class 1 against class 0
};

// Per-row centre and spread of the training columns.
struct Standardisation {
  Eigen::VectorXf centre;
  Eigen::VectorXf scale;
  static Standardisation of(const Eigen::MatrixXf& data, std::uint32_t seed);
  static Standardisation identity(Eigen::Index rows);
  void apply(Eigen::MatrixXf& data) const;
};

// Rewrites the first layer so that it computes on raw inputs what it computed on standardised
// ones.
void fold_standardisation(orla::Network::Layer<float>& first, const Standardisation& s);

// Scores `data` (full_data with labels) with the handler's current network. Class 1 is the
// positive class; class lists entries other than 0 and 1 are not counted (as the runner does).
EvalFigures evaluate(orla::Network::Networkhandler& handler, orla::Network::Data<float>& data,
                     int cost_kind);

// The edge threshold of a two-class network that gives the best mean edge MCC over the test
// clouds (thresholds 0.05 to 0.95 in steps of 0.01; the one nearest 0.5 among equals), with the
// mean MCC there and with the larger score deciding.
struct Calibration {
  float threshold = 0.5f;
  double mcc = 0;          // mean test MCC at the threshold
  double mcc_largest = 0;  // mean test MCC when the larger score decides
};
Calibration calibrate_edge_threshold(orla::Network::Networkhandler& handler,
                                     std::vector<TestCloud>& tests);

struct TrainResult {
  std::vector<CurvePoint> curve;
  std::string loss_text;   // the .loss file
  std::string lossv_text;  // the .lossv file
  double best_score = 0;   // test MCC (or train accuracy without tests) of the kept network
  double best_epoch = 0;
  bool stopped_at_target = false;
};

// Trains the handler's network (built by the caller) on `train` (standardised), evaluating the
// tests every 1/evaluations_per_epoch epoch; the handler ends with the best network (by mean
// test MCC, or the last one without tests). `report` receives progress fractions and messages.
TrainResult train_network(orla::Network::Networkhandler& handler, BalancedSet& train,
                          std::vector<TestCloud>& tests, const TrainOptions& options,
                          const std::function<void(float)>& progress,
                          const std::function<void(const std::string&)>& message);

// The records of a run beside its network: STEM.loss, STEM.lossv, STEM_curves.dat (Octave),
// STEM_curve.svg (titled `title`) and, when `curve_png` holds the bytes of the curves' PNG
// picture (drawn by the caller, "render/learning_curves.h"), STEM_curve.png; replaced together
// or not at all. Throws orla::FileError.
void write_training_records(const std::string& stem, const TrainResult& result,
                            const std::string& title, const std::string& curve_png = "");

}  // namespace orla::Network::training
