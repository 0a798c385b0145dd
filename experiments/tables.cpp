// Batch generation of class lists and the three score tables.
#include "experiments/tables.h"

#include "Network/descriptor_parameters.h"

#include "experiments/clouds.h"
#include "experiments/evaluation.h"
#include "experiments/scores.h"
#include "experiments/toolkit.h"

#include <array>
#include <fstream>
#include <ostream>
#include <vector>

namespace orla {
namespace experiments {
namespace {

// Classifies batches of clouds with the three networks and condenses the resulting class lists
// into CSV tables. The generators compute the descriptors of a cloud once and share them between
// the networks. Results reach the tables only as files below "generated_data/", so the generators,
// and for tab4 the Figure 7 run, must come first. One position convention ties it together: 0 is
// abc_net, 1 default_net and 2 two_class_net, both when lists are written and when they are
// scored.
void make_batch_folders(const std::string& root) {
  mkdir(root);
  for (const char* folder : NETWORK_FOLDERS) mkdir(root + "/" + folder);
}

// Evaluates the three networks on one set of descriptors, writing class lists only.
void evaluate_all(Networks& networks, const Network::Data<float>& data,
                  const std::array<std::string, 3>& bases) {
  netEvalPLY(networks.abc_net, data, bases[0], MODE_TXT);
  netEvalPLY(networks.default_net, data, bases[1], MODE_TXT);
  netEvalPLY(networks.two_class_net, data, bases[2], MODE_TXT);
}

// The valid range of i for abc_name is 0 up to this count, exclusive. Both functions must be given
// the same value of small.
int abc_count(bool small) { return small ? static_cast<int>(SMALL_ABC.size()) : ABC_COUNT; }

// In the small collection i is a position in SMALL_ABC, which holds the cloud's number; in the
// full one i is that number itself.
std::string abc_name(bool small, int i) {
  return roster::abc_name(small ? SMALL_ABC[static_cast<std::size_t>(i)] : i);
}

// Commas go only between values, so the caller supplies the one before the first value; an empty
// vector writes nothing.
void write_values(std::ostream& out, const std::vector<float>& values) {
  for (std::size_t i = 0; i < values.size(); ++i) {
    if (i > 0) out << ',';
    out << static_cast<double>(values[i]);
  }
}

// The columns after the name must keep the order in which operator<< writes the medians of
// NetworkScores.
const char* const MEDIANS_HEADER = "Network,Precision,Recall,MCC,F1,Accuracy,IoU";

}  // namespace

// The paths carry no extension: the cloud writer adds ".txt" when a list is written, and
// write_median_table adds it when reading, so both sides build the same name from here.
std::array<std::string, 3> batch_class_lists(const std::string& root, const std::string& x) {
  std::array<std::string, 3> paths;
  for (std::size_t k = 0; k < paths.size(); ++k)
    paths[k] = root + "/" + NETWORK_FOLDERS[k] + "/" + x;
  return paths;
}

// The dataset is const and netEvalPLY works on a copy, so one descriptor computation serves all
// three networks.
void batch_cloud(Networks& networks, const std::string& cloud,
                 const std::array<std::string, 3>& bases) {
  const Network::Data<float> data = calcGLS(cloud);
  evaluate_all(networks, data, bases);
}

// Scores every cloud first and reduces afterwards. Entry i of the three tables belongs to
// clouds[i], and a missing or mismatched list ends the process inside addScore.
void write_median_table(const std::string& root, const std::vector<std::string>& clouds,
                        const std::string& label_folder, const std::string& table_path) {
  const int n = static_cast<int>(clouds.size());
  NetworkScores abc(n), def(n), two_class(n);
  for (int i = 0; i < n; ++i) {
    const std::string& x = clouds[static_cast<std::size_t>(i)];
    const std::string label = label_folder + x + ".lb";
    const auto lists = batch_class_lists(root, x);
    // The list indices must match the order of evaluate_all, or a row would carry another
    // network's scores.
    abc.addScore(label, lists[0] + ".txt", i);
    def.addScore(label, lists[1] + ".txt", i);
    two_class.addScore(label, lists[2] + ".txt", i);
  }
  // Opened only after all scoring has succeeded, so a run that stops in calcScores leaves an
  // existing table untouched.
  std::ofstream out(table_path);
  out << MEDIANS_HEADER << '\n';
  out << "Vorlak-2C (ABC)," << abc << '\n';
  out << "Vorlak (Default)," << def << '\n';
  out << "Vorlak-2C (Default)," << two_class << '\n';
}

// Yields the same names in the same order as the loop in abc_gen, so the table looks for exactly
// the lists that were generated.
std::vector<std::string> abc_names(bool small) {
  std::vector<std::string> names;
  for (int i = 0; i < abc_count(small); ++i) names.push_back(abc_name(small, i));
  return names;
}

// The name is relative to "./PLY/". Slice 0 is set before returning because netEvalPLY expects a
// dataset whose batch_data already holds the descriptors.
Network::Data<float> calcGLS(const std::string& name) {
  Network::Data<float> data =
      Network::descriptor_dataset("./PLY/" + name, 1, Network::batch_descriptor_parameters());
  data.set_slice(0);
  return data;
}

// The banner is repeated for each cloud and gives the total number of files, not the current
// position.
void default_gen(Networks& networks) {
  const std::string root = "generated_data/default_files";
  make_batch_folders(root);
  const std::string subtitle = "(Processing " + std::to_string(DEFAULT_FILES.size()) + " files...)";
  for (const std::string& x : DEFAULT_FILES) {
    bigMessage("DEFAULT FILES FOR TABLE 4 AND 7", subtitle);
    batch_cloud(networks, "Other/" + x + ".ply", batch_class_lists(root, x));
  }
}

void abc_gen(Networks& networks, bool small) {
  const std::string root = "generated_data/abc_files";
  make_batch_folders(root);
  const int n = abc_count(small);
  for (int i = 0; i < n; ++i) {
    // The position is zero-based: with 17 clouds the banners run from "0 / 17" to "16 / 17".
    bigMessage("ABC FILES FOR TABLE 8", std::to_string(i) + " / " + std::to_string(n));
    const std::string x = abc_name(small, i);
    batch_cloud(networks, "ABC/" + x + ".ply", batch_class_lists(root, x));
  }
}

// The networks are not used: the scores come from the class lists that fig7_and_tab4_aux wrote,
// not from a new evaluation.
void tab4(Networks& /*networks*/) {
  bigMessage("TABLE 4", "");
  // Entry k of both arrays must be the list for cloud DEFAULT_FILES[k], because k picks the label
  // file as well and also fixes the CSV column. Swapping two entries would score a list against
  // another cloud's labels.
  const std::array<const char*, 7> default_lists = {
      "fig7_Frac2Gauss0",  "fig7_Frac2Gauss1",  "fig7_Frac2Gauss2", "fig7_Frac2Gauss3",
      "fig7_Frac2Gauss12", "fig7_Frac2Gauss14", "tab4_angle"};
  const std::array<const char*, 7> two_class_lists = {
      "tab4_Frac2Gauss0_2c",  "tab4_Frac2Gauss1_2c",  "tab4_Frac2Gauss2_2c", "tab4_Frac2Gauss3_2c",
      "tab4_Frac2Gauss12_2c", "tab4_Frac2Gauss14_2c", "tab4_angle_2c"};
  // The columns are the seven test clouds, in the order of DEFAULT_FILES.
  NetworkScores def(7), two_class(7);
  for (int j = 0; j < 7; ++j) {
    const auto k = static_cast<std::size_t>(j);
    def.addScore("Other/" + DEFAULT_FILES[k] + ".lb",
                 std::string("generated_data/") + default_lists[k] + ".txt", j);
  }
  for (int j = 0; j < 7; ++j) {
    const auto k = static_cast<std::size_t>(j);
    two_class.addScore("Other/" + DEFAULT_FILES[k] + ".lb",
                       std::string("generated_data/") + two_class_lists[k] + ".txt", j);
  }

  std::ofstream out("generated_data/tab4.csv");
  out << "Network,Score,2-cube(0),2-cube(0.01),2-cube(0.02),2-cube(0.03),2-cube(0.12),"
         "2-cube(0.14),Angle\n";
  // Pointers to the tables fix the row order without copying: the two-class network comes first,
  // although it was scored second.
  const struct {
    const char* label;
    NetworkScores* scores;
  } networks_rows[] = {{"Vorlak-2C (Default)", &two_class}, {"Vorlak (Default)", &def}};
  for (const auto& row : networks_rows) {
    const struct {
      const char* score;
      // A reference, so the vectors are read in place. They are still in cloud order here, since
      // no median has been taken. Two networks with four scores give eight rows of nine fields:
      // name, score and seven values, as in the header.
      const std::vector<float>& values;
    } rows[] = {{"P", row.scores->precision},
                {"R", row.scores->recall},
                {"F1", row.scores->f1},
                {"MCC", row.scores->mcc}};
    for (const auto& r : rows) {
      out << row.label << ',' << r.score << ',';
      write_values(out, r.values);
      out << '\n';
    }
  }
}

// Needs the lists of default_gen. DEFAULT_FILES is copied into a vector of strings, the form
// write_median_table takes.
void tab7(Networks& /*networks*/) {
  bigMessage("TABLE 7", "");
  write_median_table("generated_data/default_files",
                     std::vector<std::string>(DEFAULT_FILES.begin(), DEFAULT_FILES.end()), "Other/",
                     "generated_data/tab7.csv");
}

// small must equal the value given to abc_gen: asking for the full collection after a small batch
// would look for lists that batch did not write. With 17 clouds each median is element 17 / 2 = 8,
// the ninth smallest score.
void tab8(Networks& /*networks*/, bool small) {
  bigMessage("TABLE 8", "This may take a few minutes...");
  write_median_table("generated_data/abc_files", abc_names(small), "ABC/",
                     "generated_data/tab8.csv");
}

}  // namespace experiments
}  // namespace orla
