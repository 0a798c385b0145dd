// Networkhandler: training sets and test sets, the console training loop, the locked training on
// a registered cloud, and the registered clouds themselves.
#include "Network/networkhandler.h"

#include "Stuff/InputFile.h"
#include "Stuff/Log.h"

#include <fstream>
#include <iostream>

namespace orla {
namespace Network {

namespace {

// Lines of a test list are paths: longer ones are refused, not read into memory.
constexpr std::size_t kMaxTestListLine = 8192;

// Checks the labels of a dataset that is to be trained on or scored: one per column, none
// negative. Logs the first problem.
bool labels_usable(const Data<float>& data, const std::string& what) {
  // Surplus labels pass this test, yet the loop below still checks the sign of every one of them.
  if (data.labels.size() < static_cast<std::size_t>(data.full_data.cols())) {
    orla::log("", 1) << what << ": " << data.labels.size() << " labels for "
                     << data.full_data.cols() << " columns";
    return false;
  }
  for (std::size_t i = 0; i < data.labels.size(); ++i) {
    if (data.labels[i] < 0) {
      orla::log("", 1) << what << ": negative label " << data.labels[i] << " at column " << i;
      return false;
    }
  }
  return true;
}

}  // namespace

// ---- datasets --------------------------------------------------------------------------------

bool Networkhandler::load_trainingset(const std::string& list_path) {
  if (layers.empty()) {
    orla::log("", 1) << "load_trainingset: " << list_path
                     << ": no network to take the class count from";
    return false;
  }
  // The result is true whatever the list yields. A training set without columns is refused later,
  // by learn.
  trainingset = Data<float>("training_set", list_path, params.features, params.nb_scales,
                            params.max_scale, layers.back()->out_size);
  return true;
}

// Adds one dataset per usable line to those already held. testset_loaded, which learn consults,
// becomes true only when the list was read to its end; an empty path sets it to false without a
// log line.
void Networkhandler::load_testinggset(const std::string& list_path) {
  orla::InputFile in;
  std::string why;
  if (list_path.empty() || !in.open(list_path, why)) {
    if (!list_path.empty()) orla::log("", 1) << "test list " << why;
    testset_loaded = false;
    return;
  }
  std::string line;
  while (in.line(line, kMaxTestListLine)) {
    if (line.empty() || line[0] == '#') continue;
    // split drops empty tokens, so "data/a/b.txt" is named "b.txt", and a line made only of
    // slashes gives no token at all.
    const std::vector<std::string> parts = split(line, '/');
    if (parts.empty()) {
      orla::log("", 2) << "test list " << list_path << ": line \"" << line
                       << "\" names no file, skipped";
      continue;
    }
    testset_names.push_back(parts.back());
    auto set = std::make_unique<Data<float>>(parts.back(), line, params.features, params.nb_scales,
                                             params.max_scale, true);
    // The set is built before the lock is taken, so sets_mutex is held only for the append.
    std::lock_guard<std::mutex> lock(sets_mutex);
    testsets.push_back(std::move(set));
  }
  // The loop ends in the same way at the end of the list and on a read error; this tells them
  // apart. Sets added before the error stay in testsets, but the cleared flag keeps learn from
  // using them.
  if (in.failed()) {
    orla::log("", 1) << "test list " << in.error();
    testset_loaded = false;
    return;
  }
  testset_loaded = true;
}

// Also drops the clouds registered through load_cloud, because they share this vector with the
// sets of the test list.
void Networkhandler::clearsets() {
  std::lock_guard<std::mutex> lock(sets_mutex);
  testsets.clear();
}

// ---- one training step -----------------------------------------------------------------------

void Networkhandler::train_batch(Data<float>& data, int j, float rate, float momentum,
                                 int cost_kind, float& cost, float& accuracy, bool lock) {
  // The order matters: the batch is put in place, the layers run from first to last, and get_cost
  // then gives both the reported figures and the gradient g that is handed to the last layer.
  set_batch(data, j);
  for (const auto& layer : layers) data >> *layer;
  NetMatrix g = get_cost(data, cost, accuracy, cost_kind);
  // The forward pass runs unlocked. With lock set, the update holds net_mutex, which
  // snapshot_layers also takes, so a copy of the weights is not made halfway through an update.
  if (lock) {
    std::lock_guard<std::mutex> guard(net_mutex);
    layers.back()->chain(g, rate, momentum);
  } else {
    layers.back()->chain(g, rate, momentum);
  }
}

// ---- console training loop -------------------------------------------------------------------

bool Networkhandler::learn(float target_accuracy, int batch_size, float rate, float momentum,
                           int epochs, int cost_kind, bool write_curves) {
  // All refusals come before the first batch, so a false result means that no training step was
  // run.
  if (layers.empty()) {
    orla::log("", 1) << "learn: network " << name << " has no layers";
    return false;
  }
  if (trainingset.full_data.cols() == 0) {
    orla::log("", 1) << "learn: the training set is empty";
    return false;
  }
  if (!network_fits(trainingset.full_data.rows(), "the training set")) return false;
  if (!labels_usable(trainingset, "learn: training set")) return false;
  // Test sets are used only when there are some.
  const bool with_tests = testset_loaded && !testsets.empty();
  if (with_tests) {
    for (const auto& set : testsets) {
      if (set->full_data.cols() == 0) continue;
      if (!network_fits(set->full_data.rows(), "test set " + set->get_name())) return false;
      if (!labels_usable(*set, "learn: test set " + set->get_name())) return false;
    }
  }
  if (batch_size < 1) {
    orla::log("", 1) << "learn: batch size " << batch_size << " is not positive";
    return false;
  }
  const int B = set_batch_size(trainingset, batch_size);
  if (B == 0) {
    orla::log("", 1) << "learn: the training set has " << trainingset.full_data.cols()
                     << " columns, fewer than one batch of " << batch_size;
    return false;
  }
  // With fewer than 10 batches per epoch the test sets are evaluated after every batch.
  const int interval = B / 10 > 0 ? B / 10 : 1;

  float best = 0.f;
  float test_loss = 0.f, test_acc = 0.f, test_bacc = 0.f, test_iou = 0.f;
  std::ofstream loss_file, lossv_file;
  if (write_curves) {
    loss_file.open(name + ".loss");
    lossv_file.open(name + ".loss" + "v");
    if (!loss_file.is_open() || !lossv_file.is_open()) write_curves = false;
  }

  bool done = false;
  for (int e = 0; e < epochs && !done; ++e) {
    for (int j = 0; j < B && !done; ++j) {
      float train_loss = 0.f, train_acc = 0.f;
      train_batch(trainingset, j, rate, momentum, cost_kind, train_loss, train_acc, false);

      // Without test sets there is no score to compare, so the network file is overwritten after
      // every batch.
      if (!with_tests) {
        write_net_binary(name + ".net");
      } else if ((j + 1) % interval == 0) {
        // With B = 45 the interval is 4, so this runs after batches 4, 8 and so on up to 44.
        // Between evaluations the last means remain in use for the console and the target check.
        test_loss = test_acc = test_bacc = test_iou = 0.f;
        for (const auto& set : testsets) {
          set->set_full_data();
          run_network(*set);
          float c = 0.f, p = 0.f, r = 0.f, i = 0.f;
          get_stats(*set, c, p, r, i, test_cost_type);
          test_loss += c;
          test_acc += p;
          test_bacc += r;
          test_iou += i;
        }
        const float count = static_cast<float>(testsets.size());
        test_loss /= count;
        test_acc /= count;
        test_bacc /= count;
        test_iou /= count;
        // On a tie the later network replaces the file. As best starts at 0, a first accuracy of 0
        // is also written.
        if (test_acc >= best) {
          best = test_acc;
          write_net_binary(name + ".net");
        }
        if (write_curves) {
          // Training values share one line until an evaluation breaks it. With an interval of 4,
          // batches 1 to 3 stand on the first line, and batch 4, written further down, opens the
          // second.
          loss_file << "\n";
          lossv_file << test_loss << " " << test_acc << " " << test_bacc << " " << test_iou << "\n";
        }
      }

      // The escape sequence clears the terminal and moves the cursor to the top, so the figures
      // are redrawn in place.
      if (!keep_console) std::cout << "\x1b[2J\x1b[H";
      std::cout << "- epoch : " << e + 1 << "\n"
                << "- batche : " << j + 1 << "/" << B << "\n"
                << "- name : " << name << "\n"
                << "- train acc : " << train_acc << " \n"
                << "- train loss : " << train_loss << " \n"
                << "- test acc: " << test_acc << "  \n"
                << "- test B acc: " << test_bacc << "  \n"
                << "- test iou: " << test_iou << "  \n"
                << "- test loss: " << test_loss << "  \n";
      std::cout.flush();

      if (write_curves) loss_file << train_loss << "--" << train_acc << " ";
      // Without test sets test_acc stays 0, so a positive target never ends the training early.
      if (test_acc >= target_accuracy) done = true;
    }
  }
  // True means that the loop ended, whether or not the target accuracy was reached.
  return true;
}

// ---- training on a registered cloud ----------------------------------------------------------

void Networkhandler::train_withLock(const std::string& cloud, Data<float>::IdxType selection,
                                    float rate, float momentum, int epochs, int cost_kind,
                                    std::atomic<bool>& stop) {
  std::unique_ptr<Data<float>> D;
  {
    // The cloud is looked up and copied under the lock, which is released before training.
    // load_cloud and eval_regcloud can therefore take sets_mutex while the epochs run.
    std::lock_guard<std::mutex> lock(sets_mutex);
    Data<float>* registered = nullptr;
    if (!get_data(cloud, &registered)) return;
    D = std::make_unique<Data<float>>(*registered);
  }
  if (layers.empty()) {
    orla::log("", 1) << "train_withLock: network " << name << " has no layers";
    return;
  }
  // The selection is applied to the copy, and before the checks, so that they judge what will be
  // trained on.
  D->set_selection(selection, layers.back()->out_size);
  if (D->full_data.cols() == 0) return;
  if (!network_fits(D->full_data.rows(), "registered cloud " + cloud)) return;
  if (!labels_usable(*D, "train_withLock: selection of " + cloud)) return;
  const int B = set_batch_size(*D, 64);
  for (int epoch = 0; epoch < epochs; ++epoch) {
    // stop is read before each batch, so a request takes effect once the current batch is
    // finished.
    for (int j = 0; j < B && !stop.load(); ++j) {
      float cost = 0.f, accuracy = 0.f;
      train_batch(*D, j, rate, momentum, cost_kind, cost, accuracy, true);
    }
    if (stop.load()) return;
  }
}

// ---- registered clouds -----------------------------------------------------------------------

void Networkhandler::load_cloud(const Vector3Array& points, const Vector3Array& normals,
                                const std::string& cloud, const std::string& gls_file) {
  // The new set is complete before the lock is taken; if its construction throws, the registered
  // clouds are unchanged.
  auto set = std::make_unique<Data<float>>(cloud, points, normals, params.features,
                                           params.nb_scales, params.max_scale, collecter, gls_file);
  std::lock_guard<std::mutex> lock(sets_mutex);
  // The name is the key: a cloud of the same name is replaced at its position. This destroys the
  // old set, so a pointer obtained from get_data must not be used after sets_mutex is released.
  for (auto& entry : testsets) {
    if (entry && entry->get_name() == cloud) {
      entry = std::move(set);
      return;
    }
  }
  testsets.push_back(std::move(set));
}

Networkhandler::LayerList Networkhandler::snapshot_layers() {
  std::lock_guard<std::mutex> lock(net_mutex);
  LayerList copy;
  copy.reserve(layers.size());
  for (const auto& layer : layers) {
    // Each copy is linked to the previous copy, not to the original layer. These pointers stay
    // valid when the list is moved, since the list owns the layers through unique_ptr.
    auto c = std::make_unique<Layer<float>>(layer->in_size, layer->out_size, layer->devided,
                                            layer->activation_type,
                                            copy.empty() ? nullptr : copy.back().get());
    c->set_values(layer->weights, layer->bias);
    copy.push_back(std::move(c));
  }
  return copy;
}

// sets_mutex is held to the end because data points into testsets. net_mutex is held only inside
// snapshot_layers, so training can update the weights during the evaluation. Code that needs both
// locks must take sets_mutex first, as here.
Networkhandler::Matrix Networkhandler::eval_regcloud(const std::string& cloud) {
  std::lock_guard<std::mutex> lock(sets_mutex);
  Data<float>* data = nullptr;
  if (!get_data(cloud, &data)) return Matrix();
  data->set_fill_mode();
  const LayerList net = snapshot_layers();
  {
    std::string why;
    Eigen::Index rows = data->batch_data.rows();
    // The shapes are followed through the network before any layer runs: for layers 96 to 64 and
    // 64 to 3, accepts is asked with 96 and then 64 rows. A mismatch returns an empty matrix.
    for (std::size_t i = 0; i < net.size(); ++i) {
      if (!net[i]->accepts(rows, &why)) {
        orla::log("", 1) << "eval_regcloud: network " << name << " does not fit cloud " << cloud
                         << ": layer " << i + 1 << ": " << why;
        return Matrix();
      }
      rows = net[i]->out_size;
    }
  }
  if (collecter) collecter->setupdepth(static_cast<int>(net.size()));
  int k = 0;
  for (const auto& layer : net) {
    *data || *layer;
    ++k;
    if (collecter) collecter->updateprogress(k);
  }
  return data->get_classification();
}

}  // namespace Network
}  // namespace orla
