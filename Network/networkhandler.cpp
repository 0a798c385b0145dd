// Networkhandler: construction, colours, small helpers, the network builder and the parameter
// bookkeeping. Network files are in networkhandler_files.cpp, evaluation in
// networkhandler_eval.cpp, training in networkhandler_train.cpp, reports and tools in
// networkhandler_tools.cpp.
#include "Network/networkhandler.h"
#include "Stuff/AtomicFile.h"

#include "Stuff/Log.h"

#include <Eigen/Core>

#include <cmath>
#include <fstream>
#include <sstream>

namespace orla {
namespace Network {

// ---- curves ----------------------------------------------------------------------------------

std::string Networkhandler::curveline::getaccuracyline() const {
  // Each value is followed by a space and the line ends in a newline, so points 0.5 and 0.75 give
  // "0.5 0.75 " plus the newline, and no points give a bare newline. savelearndata relies on that
  // newline and adds none itself.
  std::ostringstream line;
  for (const curve& c : points) line << c.accuracy << " ";
  line << "\n";
  return line.str();
}

std::string Networkhandler::curveline::getlossline() const {
  std::ostringstream line;
  for (const curve& c : points) line << c.loss << " ";
  line << "\n";
  return line.str();
}

// ---- construction and colours ----------------------------------------------------------------

Networkhandler::Networkhandler(ProgressCollecter* collecter_)
    : collecter(collecter_),
      ec(32.f / 255.f, 74.f / 255.f, 135.f / 255.f, 1.f),
      sc(1.f, 215.f / 255.f, 0.f, 1.f),
      fc(1.f, 1.f, 1.f, 1.f) {
  // The order fixes the table indices: fc is 0, ec is 1, sc is 2. The entries are copies, so a
  // later setec, setsc or setfc leaves the table alone; setcolor is what changes it.
  colors.push_back(fc);
  colors.push_back(ec);
  colors.push_back(sc);
  // The matrix products take the thread count of the caller (Eigen's default: OpenMP's, which
  // --threads of the programs sets), never a fixed one.
}

Networkhandler::~Networkhandler() = default;

void Networkhandler::setcolor(float red, float green, float blue, int index) {
  if (index < 0) {
    orla::log("", 1) << "setcolor: negative class index " << index << " refused";
    return;
  }
  // With 3 entries and index 5 the loop appends until there are 6. The empty() test is needed
  // because size() - 1 wraps to the largest size_t on an empty table, which would end the loop at
  // once.
  while (static_cast<std::size_t>(index) > colors.size() - 1 || colors.empty()) {
    // Filler colours draw from their own random device, not from seeded_generator, so set_seed
    // does not make them repeatable and they use up none of its draws.
    std::random_device device;
    std::mt19937 generator(device());
    std::uniform_real_distribution<double> uniform(0.0, 1.0);
    const float r = static_cast<float>(uniform(generator));
    const float g = static_cast<float>(uniform(generator));
    const float b = static_cast<float>(uniform(generator));
    colors.emplace_back(r, g, b, 1.f);
  }
  colors[static_cast<std::size_t>(index)] = Color(red, green, blue, 1.f);
}

void Networkhandler::setec(float red, float green, float blue) {
  ec = Color(red, green, blue, 1.f);
}
void Networkhandler::setsc(float red, float green, float blue) {
  sc = Color(red, green, blue, 1.f);
}
void Networkhandler::setfc(float red, float green, float blue) {
  fc = Color(red, green, blue, 1.f);
}

int Networkhandler::argmax(float a, float b, float c) {
  // Shares column_class with the in-memory evalply, so ties and NaN are decided alike in both.
  return column_class(Eigen::Vector3f(a, b, c));
}

bool Networkhandler::get_data(const std::string& wanted, Data<float>** out) {
  // Null entries are skipped. The address handed out stays owned by testsets, and a null out turns
  // the call into a plain existence test; on failure *out is not written.
  for (const auto& set : testsets) {
    if (set && set->get_name() == wanted) {
      if (out) *out = set.get();
      return true;
    }
  }
  return false;
}

// emplace discards an earlier generator, so calling this again with the same seed restarts the
// sequence.
void Networkhandler::set_seed(std::uint32_t seed) { seeded_generator.emplace(seed); }

// ---- network structure -----------------------------------------------------------------------

void Networkhandler::install_layers(LayerList new_layers) {
  // The file readers create layers with a null previous, so the chain is set here for every
  // source. No lock is needed yet because the new list is still private to this call.
  for (std::size_t i = 0; i < new_layers.size(); ++i)
    new_layers[i]->previous = i == 0 ? nullptr : new_layers[i - 1].get();
  // Declared outside the locked block so that the replaced layers are destroyed after net_mutex is
  // released. Raw pointers from getNetWithLock dangle from then on.
  LayerList old;
  {
    std::lock_guard<std::mutex> lock(net_mutex);
    old.swap(layers);
    layers = std::move(new_layers);
  }
}

bool Networkhandler::check_network(Eigen::Index input_rows, std::string* why) const {
  Eigen::Index rows = input_rows;
  // rows carries the height of the data as it would leave each layer: input 20 through layers 20
  // to 10 and 10 to 2 gives 20, 10, 2.
  for (std::size_t i = 0; i < layers.size(); ++i) {
    const Layer<float>* layer = layers[i].get();
    std::string reason;
    if (layer == nullptr)
      reason = "missing layer";
    else if (layer->previous != (i == 0 ? nullptr : layers[i - 1].get()))
      reason = "layer chain is broken";
    else if (!layer->accepts(rows, &reason)) {
    }
    if (!reason.empty()) {
      if (why)
        *why = "layer " + std::to_string(i + 1) + " of " + std::to_string(layers.size()) + ": " +
               reason;
      return false;
    }
    rows = layer->out_size;
  }
  return true;
}

bool Networkhandler::network_fits(Eigen::Index rows, const std::string& what) const {
  std::string why;
  if (check_network(rows, &why)) return true;
  orla::log("", 1) << "network " << name << " does not fit " << what << " (" << rows
                   << " rows): " << why;
  return false;
}

void Networkhandler::run_network(Data<float>& data) const {
  // An overloaded || does not short-circuit; the statement is run for its effect on data. Sizes
  // are not tested here, so callers go through network_fits first.
  for (const auto& layer : layers) data || *layer;
}

bool Networkhandler::consructnet(const std::vector<std::vector<int>>& rows) {
  // All rows are validated before a layer is built, so a bad last row cannot leave half a network.
  // Whether one row's out_size equals the next row's in_size is left to check_network.
  for (std::size_t i = 0; i < rows.size(); ++i) {
    const std::vector<int>& row = rows[i];
    if (row.size() < 4 || row[0] < 1 || row[1] < 1) {
      orla::log("", 1) << "consructnet: layer row " << i + 1
                       << " needs in_size >= 1, out_size >= 1, activation and divided flag";
      return false;
    }
  }
  LayerList built;
  for (const std::vector<int>& row : rows) {
    // The constructor takes the divided flag before the activation, the reverse of the row: {20,
    // 10, 1, 0} is in 20, out 10, activation 1, not divided.
    auto layer = std::make_unique<Layer<float>>(row[0], row[1], row[3] == 1, row[2],
                                                built.empty() ? nullptr : built.back().get());
    if (seeded_generator)
      layer->set_random(*seeded_generator);
    else
      layer->set_random();
    built.push_back(std::move(layer));
  }
  install_layers(std::move(built));
  return true;
}

namespace {

Networkhandler::Parameters make_parameters(int nb_scales, float max_scale,
                                           const std::vector<int>& features) {
  // An empty list selects the constructor without features, so both callers compare and store the
  // same form.
  if (features.empty()) return Networkhandler::Parameters(nb_scales, max_scale);
  return Networkhandler::Parameters(nb_scales, max_scale, features);
}

}  // namespace

bool Networkhandler::set_parametes(int nb_scales, float max_scale, std::vector<int> features) {
  const Parameters p = make_parameters(nb_scales, max_scale, features);
  // Compared before the assignment, which replaces the whole object, including the scale reference
  // that is not an argument. The layers stay as they are.
  const bool differs = !(p == params);
  params = p;
  return differs;
}

bool Networkhandler::check_match_parameters(int nb_scales, float max_scale,
                                            std::vector<int> features) const {
  // True means the parameters differ, the same sense as the result of set_parametes.
  return !(make_parameters(nb_scales, max_scale, features) == params);
}

std::vector<Layer<float>*> Networkhandler::getNetWithLock() {
  std::lock_guard<std::mutex> lock(net_mutex);
  std::vector<Layer<float>*> copy;
  copy.reserve(layers.size());
  for (const auto& layer : layers) copy.push_back(layer.get());
  return copy;
}

// ---- learning curves -------------------------------------------------------------------------

void Networkhandler::savelearndata() {
  std::ostringstream out;
  // The column count comes from the first line of the curve, so all lines need the same number of
  // points for the header to hold.
  const auto block = [&out](const char* label, const curvedata& data, bool accuracy) {
    out << "# name: " << label << "\n# type: matrix\n";
    out << "# rows: " << data.H() << "\n# columns: " << data.W() << "\n";
    for (int i = 0; i < data.H(); ++i)
      out << " " << (accuracy ? data.get_accuracyline(i) : data.get_lossline(i));
  };
  out << "# data written by Networkhandler Tollan \n";
  out << "# name: acc\n# type: matrix\n";
  out << "# rows: " << train_curves.H() << "\n# columns: " << train_curves.W() << "\n";
  out << "  \n";
  for (int i = 0; i < train_curves.H(); ++i) out << " " << train_curves.get_accuracyline(i);
  out << "  \n\n\n";
  block("loss", train_curves, false);
  out << "  \n\n\n";
  block("Ta", test_curves, true);
  out << "  \n\n\n";
  block("Tl", test_curves, false);
  std::string why;
  if (!try_replace_file("accuracydata.dat", out.str(), &why))
    orla::log("", 1) << "savelearndata: " << why;
}

// ---- free helpers ----------------------------------------------------------------------------

std::string reformatequation(const std::string& text) {
  std::string out;
  out.reserve(text.size() * 2);
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (c != '=' && c != '+') {
      out += c;
      continue;
    }
    // Neighbours are read from the input, not from the output built so far, so adjacent operators
    // get two spaces: "a+=b" becomes "a +  = b". A leading operator counts as its own neighbour
    // and gets a space in front; a trailing one gets none behind.
    const char before = i == 0 ? c : text[i - 1];
    if (before != ' ') out += ' ';
    out += c;
    if (i + 1 < text.size() && text[i + 1] != ' ') out += ' ';
  }
  return out;
}

}  // namespace Network
}  // namespace orla
