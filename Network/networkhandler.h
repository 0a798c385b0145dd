// Networkhandler: one edge-classification network with its descriptor parameters, class colours
// and datasets; the object through which networks are loaded, saved, evaluated and trained.
//
// The handler owns its layers (first layer first, each pointing back to the one before it) and
// the datasets of `testsets` (test sets and registered clouds, found by name). It does not own
// the ProgressCollecter it is given. Three network file formats load from one path stem
// (load_net): the old text pair stem.strt + stem.net, the text format stem.net (write_net) and
// the binary format stem.net (write_net_binary, magic number first, parameters included).
//
// A load that fails (unreadable, truncated or malformed file) returns false with a message that
// names the file and the problem, and leaves the handler exactly as it was. Before a network runs
// over data, its layers are checked against the data (check_network): a network whose layers do
// not fit reports an error instead of running.
//
// Threads: one thread at a time, except that train_withLock may run on a worker thread while
// other threads call eval_regcloud; net_mutex guards the layer list and the weight updates.
#pragma once

#include "Network/Data.h"
#include "Network/Layer.h"
#include "Network/ProgressCollecter.h"
#include "Network/classes.h"
#include "Network/descriptor_parameters.h"
#include "Network/networkhandler_passes.h"
#include "Network/split.h"

#include <Eigen/Dense>
#include <Eigen/StdVector>

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <random>
#include <string>
#include <vector>

namespace orla {
namespace Network {

// Largest binary network file read_net_binary reads (networks take kilobytes to a few megabytes).
constexpr long long kMaxBinaryNetBytes = 1LL << 30;

// A copy of `text` with a space put before every '=' or '+' not preceded by one and after every
// '=' or '+' followed by something other than a space ("a=b+c" gives "a = b + c").
std::string reformatequation(const std::string& text);

class Networkhandler {
 public:
  using Matrix = Eigen::MatrixXf;
  using Color = Eigen::Vector4f;
  using ColorArray = Data<float>::ColorArray;
  using Vector3Array = Data<float>::Vector3Array;

  // Descriptor parameters a network expects (and a binary network file carries).
  using Parameters = DescriptorParameters;

  // Learning curves, filled by the owner of the handler and written by savelearndata.
  struct curve {
    float accuracy = 0.f;
    float loss = 0.f;
  };
  struct curveline {
    std::vector<curve> points;
    std::string getaccuracyline() const;
    std::string getlossline() const;
    int h() const { return static_cast<int>(points.size()); }
  };
  struct curvedata {
    std::vector<curveline> lines;
    std::string get_accuracyline(int i) const {
      return lines.at(static_cast<std::size_t>(i)).getaccuracyline();
    }
    std::string get_lossline(int i) const {
      return lines.at(static_cast<std::size_t>(i)).getlossline();
    }
    int H() const { return static_cast<int>(lines.size()); }
    int W() const { return lines.empty() ? 0 : lines.front().h(); }
  };

  explicit Networkhandler(ProgressCollecter* collecter = nullptr);
  ~Networkhandler();
  Networkhandler(const Networkhandler&) = delete;
  Networkhandler& operator=(const Networkhandler&) = delete;

  // ---- colours -------------------------------------------------------------------------
  // Entry `index` of colors = (red, green, blue, 1), growing the table with random colours.
  // A negative index is refused (logged, nothing changes).
  void setcolor(float red, float green, float blue, int index);
  void setec(float red, float green, float blue);
  void setsc(float red, float green, float blue);
  void setfc(float red, float green, float blue);

  // Index of the largest of three values, ties to the lowest; NaN never wins; three NaNs give 0.
  static int argmax(float a, float b, float c);

  bool is_valid() const { return layers.size() > 1; }

  // First dataset of testsets named `name`: *out = its address and true; else false.
  bool get_data(const std::string& name, Data<float>** out);

  // Deterministic weight initialisation: consructnet then draws from an MT19937 seeded once
  // with `seed` instead of the random device.
  void set_seed(std::uint32_t seed);

  // ---- network files -------------------------------------------------------------------
  bool load_net(const std::string& stem);
  bool read_net(const std::string& path);
  bool read_net_old(const std::string& strt_path, const std::string& net_path);
  bool read_net_binary_header(const std::string& path, bool& differs);
  bool read_net_binary(const std::string& path);
  bool write_net(const std::string& path);
  bool write_net_binary(const std::string& path);

  // True when the layers can run over data of `input_rows` rows: the first layer accepts them,
  // every layer accepts the output of the one before, and the chain is intact. Otherwise false
  // with the reason in *why. An empty network fits anything.
  bool check_network(Eigen::Index input_rows, std::string* why = nullptr) const;

  // ---- evaluation ----------------------------------------------------------------------
  // Classifies the PLY cloud `path` in `slices` slices and writes `output` (.ply/.txt) with
  // save_ply. descriptor_ms: dataset and descriptor time in ms; total_s: with the network, in s.
  void evalply(const std::string& path, const std::string& output, int mode, float& confidence,
               float& unused_f, int& unused_i, float& descriptor_ms, float& total_s, int slices,
               bool edges_only);
  // Class of every point of an in-memory cloud (empty when the network does not fit).
  std::vector<int> evalply(const Vector3Array& points, const Vector3Array& normals,
                           float& network_ms, float& total_s);

  // ---- building and training -----------------------------------------------------------
  // One row per layer: in_size, out_size, activation_type, divided flag (1 = divided). Rows
  // with fewer than four entries or sizes below 1 are refused (false, nothing changes).
  bool consructnet(const std::vector<std::vector<int>>& rows);
  bool set_parametes(int nb_scales, float max_scale, std::vector<int> features);
  bool check_match_parameters(int nb_scales, float max_scale, std::vector<int> features) const;
  // Non-owning copy of the layer list, taken under net_mutex; valid while the network is not
  // replaced (load, consructnet) and the handler lives.
  std::vector<Layer<float>*> getNetWithLock();

  // False (nothing loaded) when there is no network to take the class count from.
  bool load_trainingset(const std::string& list_path);
  void load_testinggset(const std::string& list_path);
  void clearsets();

  // Console training loop over trainingset with test-set monitoring; false (no training) when
  // the network does not fit the training or test data or there is nothing to train on.
  bool learn(float target_accuracy, int batch_size, float rate, float momentum, int epochs,
             int cost_kind, bool write_curves);
  // Quiet training on a copy of registered cloud `name` restricted to `selection`, stopping
  // before the next batch once `stop` is raised.
  void train_withLock(const std::string& name, Data<float>::IdxType selection, float rate,
                      float momentum, int epochs, int cost_kind, std::atomic<bool>& stop);
  void savelearndata();

  // ---- registered clouds ---------------------------------------------------------------
  void load_cloud(const Vector3Array& points, const Vector3Array& normals, const std::string& name,
                  const std::string& gls_file);
  Matrix eval_regcloud(const std::string& name);

  // ---- statistics and tools ------------------------------------------------------------
  std::string score(const std::string& path, int mode);
  float evalfone(const std::string& path);
  void f1one();
  void write_test(const std::string& cloud_path, const std::string& class_path,
                  const std::string& out_path);
  void cut_edge(const std::string& class_path, const std::string& cloud_path);
  void add_noise(const std::string& cloud_path, const std::string& out_path, float amount);
  void write_glsfile(const std::string& cloud_path, const std::string& out_path, bool ascii);
  Matrix fill_edges(const std::string& name, Data<float>::IdxType selection, float rate,
                    float momentum, int epochs, int cost_kind);
  void fill_edges(const std::string& cloud_path, const std::string& selection_path, float rate,
                  float momentum, int epochs, int cost_kind);

  // ---- state ---------------------------------------------------------------------------
  std::string name = "my_network";
  ProgressCollecter* collecter = nullptr;  // not owned
  bool testset_loaded = false;
  bool keep_console = false;
  int test_cost_type = 0;
  curvedata train_curves;
  curvedata test_curves;
  Color ec;
  Color sc;
  Color fc;
  std::vector<std::string> testset_names;
  std::vector<std::unique_ptr<Layer<float>>> layers;
  std::vector<std::unique_ptr<Data<float>>> testsets;
  Data<float> trainingset;
  Parameters params;
  // Edge score at or above which a two-class network calls a point an edge, calibrated on
  // held-back clouds when it was trained (orla-train --calibrate); 0: the larger score decides.
  // Carried by binary network files of version 1.2.
  float edge_threshold = 0.f;
  std::mutex net_mutex;
  ColorArray colors;

 private:
  using LayerList = std::vector<std::unique_ptr<Layer<float>>>;

  // Replaces the network under net_mutex and chains the previous pointers.
  void install_layers(LayerList new_layers);
  // Logs why the network cannot run over data of `rows` rows; true when it can.
  bool network_fits(Eigen::Index rows, const std::string& what) const;
  // Forward pass of `data` through every layer (inference form).
  void run_network(Data<float>& data) const;
  // The training step of one batch; the weight update is locked when `lock` is set.
  void train_batch(Data<float>& data, int j, float rate, float momentum, int cost_kind, float& cost,
                   float& accuracy, bool lock);

  // Copies of the layers' sizes, kinds and weights, taken under net_mutex: a forward pass
  // over them cannot race with a weight update of train_withLock.
  LayerList snapshot_layers();

  std::optional<std::mt19937> seeded_generator;
  // Guards the datasets of testsets against being changed (eval_regcloud, load_cloud) while
  // another thread copies them (train_withLock).
  std::mutex sets_mutex;
};

}  // namespace Network
}  // namespace orla
