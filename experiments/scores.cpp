// calcScores and the score table of one network.
#include "experiments/scores.h"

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

// Reads a text file line by line keeping only each line's first character, so that a file with
// enormous lines costs no memory beyond the stream's buffer.
class FirstCharacters {
 public:
  explicit FirstCharacters(const std::string& path) : in_(path) {}

  bool is_open() const { return in_.is_open(); }

  // The first character of the next line that is neither empty nor starts with '#';
  // false at the end of the file (or on a read error, which ends the file as well).
  bool next_value_line(char& first) {
    for (;;) {
      const std::ifstream::int_type c = in_.get();
      if (c == std::ifstream::traits_type::eof()) return false;
      if (c == '\n') continue;  // empty line
      in_.ignore(std::numeric_limits<std::streamsize>::max(), '\n');
      if (c == '#') continue;  // comment line
      first = std::ifstream::traits_type::to_char_type(c);
      return true;
    }
  }

 private:
  std::ifstream in_;
};

[[noreturn]] void could_not_open(const std::string& path) {
  std::cerr << "Could not open \"" << path << "\" for comparison" << std::endl;
  std::exit(1);
}

// A directory opens as a stream on Linux but reads nothing; it is refused like a missing file.
bool readable_file(const FirstCharacters& file, const std::string& path) {
  std::error_code ec;
  return file.is_open() && !std::filesystem::is_directory(path, ec);
}

}  // namespace

void calcScores(const std::string& label_name, const std::string& prediction_path, float& precision,
                float& recall, float& mcc, float& f1, float& accuracy, float& iou) {
  const std::string label_path = "./PLY/" + label_name;
  FirstCharacters predictions(prediction_path);
  if (!readable_file(predictions, prediction_path)) could_not_open(prediction_path);
  FirstCharacters labels(label_path);
  if (!readable_file(labels, label_path)) could_not_open(label_path);

  // Counted as integers so that clouds beyond 2^24 points are counted exactly; the scores are
  // then computed in single precision.
  std::uint64_t tp = 0, fn = 0, tn = 0, fp = 0;
  char predicted = 0, truth = 0;
  while (predictions.next_value_line(predicted) && labels.next_value_line(truth)) {
    if (truth == '1' && predicted == '1')
      ++tp;
    else if (truth == '1' && predicted == '0')
      ++fn;
    else if (truth == '0' && predicted == '0')
      ++tn;
    else if (truth == '0' && predicted == '1')
      ++fp;
  }

  const float TP = static_cast<float>(tp), FN = static_cast<float>(fn);
  const float TN = static_cast<float>(tn), FP = static_cast<float>(fp);
  precision = TP / (TP + FP);
  recall = TP / (TP + FN);
  mcc = (TP * TN - FN * FP) / std::sqrt((((TP + FN) * (TP + FP)) * (FP + TN)) * (FN + TN));
  const float half_f1 = precision * recall / (precision + recall);
  f1 = half_f1 + half_f1;
  accuracy = (TN + TP) / ((FP + (TN + TP)) + FN);
  iou = TP / ((TP + FP) + FN);
}

NetworkScores::NetworkScores(int n)
    : precision(static_cast<std::size_t>(std::max(n, 0)), 0.f),
      recall(precision.size(), 0.f),
      mcc(precision.size(), 0.f),
      f1(precision.size(), 0.f),
      accuracy(precision.size(), 0.f),
      iou(precision.size(), 0.f) {}

void NetworkScores::addScore(const std::string& label_name, const std::string& prediction_path,
                             int index) {
  if (index < 0 || static_cast<std::size_t>(index) >= precision.size())
    throw std::out_of_range("NetworkScores::addScore: index " + std::to_string(index) +
                            " outside a table of " + std::to_string(precision.size()));
  const auto i = static_cast<std::size_t>(index);
  calcScores(label_name, prediction_path, precision[i], recall[i], mcc[i], f1[i], accuracy[i],
             iou[i]);
}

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
