// calcScores and the score table of one network.
#include "experiments/scores.h"

#include "Network/data_labels.h"

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <stdexcept>
#include <system_error>

namespace orla {
namespace experiments {
namespace {

// Turns a class list and a label file into six scores, and gathers the scores of many clouds into
// one row of medians. NetworkScores::addScore checks its index and lets calcScores write straight
// into entry i of the six vectors; operator<< then reduces each vector with median. Input that
// cannot be opened or compared ends the process through the two helpers here, so callers get no
// error to handle. Fill a table completely before printing it, because printing reorders the
// vectors.
[[noreturn]] void could_not_open(const std::string& path) {
  std::cerr << "Could not open \"" << path << "\" for comparison" << std::endl;
  std::exit(1);
}

// std::exit does not unwind the stack, so the catch block in main is not involved and the message
// here is the only one.
[[noreturn]] void cannot_score(const std::string& why) {
  std::cerr << "Cannot score: " << why << std::endl;
  std::exit(1);
}

}  // namespace

void calcScores(const std::string& label_name, const std::string& prediction_path, float& precision,
                float& recall, float& mcc, float& f1, float& accuracy, float& iou) {
  const std::string label_path = "./PLY/" + label_name;
  // Both files follow the one rule of text label files (Network/data_labels.h) and are read
  // side by side, one line at a time.
  Network::TextLabelReader predictions, labels;
  if (!predictions.open(prediction_path)) could_not_open(prediction_path);
  if (!labels.open(label_path)) could_not_open(label_path);

  // Counted as integers so that clouds beyond 2^24 points are counted exactly; the scores are
  // then computed in single precision.
  std::uint64_t tp = 0, fn = 0, tn = 0, fp = 0;
  long long count = 0;
  int predicted = 0, truth = 0;
  for (;;) {
    // Each reader is checked for failure right after its step, so a bad line is reported as such
    // and not taken for the end of the file.
    const bool has_prediction = predictions.next(predicted);
    if (predictions.failed()) cannot_score(predictions.error());
    const bool has_label = labels.next(truth);
    if (labels.failed()) cannot_score(labels.error());
    if (has_prediction != has_label) {
      // Count the rest of the longer file for the message.
      long long longer = count + 1;
      // The count starts at count + 1 because one unmatched value has already been read. With 5
      // pairs done and 8 values in the longer file, it starts at 6, the loop adds 2, and the
      // message says 8 against 5.
      int ignored = 0;
      auto& rest = has_prediction ? predictions : labels;
      while (rest.next(ignored)) ++longer;
      if (rest.failed()) cannot_score(rest.error());
      const long long n_predictions = has_prediction ? longer : count;
      const long long n_labels = has_label ? longer : count;
      cannot_score(prediction_path + " holds " + std::to_string(n_predictions) + " classes, " +
                   label_path + " " + std::to_string(n_labels) + " labels");
    }
    if (!has_prediction) break;
    // Counts every pair, including those with a class such as 2 that fall through all four
    // branches below and enter no score.
    ++count;
    if (truth == 1 && predicted == 1)
      ++tp;
    else if (truth == 1 && predicted == 0)
      ++fn;
    else if (truth == 0 && predicted == 0)
      ++tn;
    else if (truth == 0 && predicted == 1)
      ++fp;
  }

  // Converting before dividing avoids integer division, where a zero denominator would be
  // undefined; in floating point it gives NaN or infinity, which median can handle.
  const float TP = static_cast<float>(tp), FN = static_cast<float>(fn);
  const float TN = static_cast<float>(tn), FP = static_cast<float>(fp);
  // Example: TP 8, FP 2, FN 4, TN 6 give precision 0.8, recall 0.667, mcc 40 / sqrt(9600) = 0.408,
  // F1 0.727, accuracy 0.7 and IoU 8 / 14 = 0.571.
  precision = TP / (TP + FP);
  recall = TP / (TP + FN);
  mcc = (TP * TN - FN * FP) / std::sqrt((((TP + FN) * (TP + FP)) * (FP + TN)) * (FN + TN));
  const float half_f1 = precision * recall / (precision + recall);
  f1 = half_f1 + half_f1;
  accuracy = (TN + TP) / ((FP + (TN + TP)) + FN);
  iou = TP / ((TP + FP) + FN);
}

// The other vectors take their size from precision, which works because it is declared, and so
// initialised, first. A negative n gives an empty table.
NetworkScores::NetworkScores(int n)
    : precision(static_cast<std::size_t>(std::max(n, 0)), 0.f),
      recall(precision.size(), 0.f),
      mcc(precision.size(), 0.f),
      f1(precision.size(), 0.f),
      accuracy(precision.size(), 0.f),
      iou(precision.size(), 0.f) {}

void NetworkScores::addScore(const std::string& label_name, const std::string& prediction_path,
                             int index) {
  // The sign is tested before the cast, and the whole check comes before any file is opened or
  // entry changed.
  if (index < 0 || static_cast<std::size_t>(index) >= precision.size())
    throw std::out_of_range("NetworkScores::addScore: index " + std::to_string(index) +
                            " outside a table of " + std::to_string(precision.size()));
  const auto i = static_cast<std::size_t>(index);
  calcScores(label_name, prediction_path, precision[i], recall[i], mcc[i], f1[i], accuracy[i],
             iou[i]);
}

// The table is taken by non-const reference because median reorders each vector on its own.
// Afterwards entry i no longer stands for cloud i, and the six medians may come from different
// clouds.
std::ostream& operator<<(std::ostream& out, NetworkScores& scores) {
  out << static_cast<double>(median(scores.precision)) << ','
      << static_cast<double>(median(scores.recall)) << ','
      << static_cast<double>(median(scores.mcc)) << ',' << static_cast<double>(median(scores.f1))
      << ',' << static_cast<double>(median(scores.accuracy)) << ','
      << static_cast<double>(median(scores.iou));
  return out;
}

}  // namespace experiments
}  // namespace orla
