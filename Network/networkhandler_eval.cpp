// Networkhandler: classification of PLY clouds and in-memory clouds.
#include "Network/networkhandler.h"

#include "Stuff/Log.h"

#include <chrono>

namespace orla {
namespace Network {

namespace {

// The steady clock is not moved by changes of the system time, but its epoch is arbitrary, so only
// differences between two calls mean anything.
long long now_ms() {
  using namespace std::chrono;
  return duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count();
}

// Compares the last three characters only, case-sensitively and without the dot: "a.ply" passes,
// "a.PLY" does not.
bool names_ply(const std::string& path) {
  return path.size() >= 3 && path.compare(path.size() - 3, 3, "ply") == 0;
}

}  // namespace

void Networkhandler::evalply(const std::string& path, const std::string& output, int mode,
                             float& confidence, float& unused_f, int& unused_i,
                             float& descriptor_ms, float& total_s, int slices, bool edges_only) {
  descriptor_ms = 0.f;
  total_s = 0.f;
  if (!names_ply(path)) {
    // A descriptor file has no cloud to colour and keeps its descriptors in full_data.
    orla::log("", 1) << "evalply: " << path << " is not a PLY cloud; nothing evaluated";
    return;
  }
  // Tested against the row count the parameters promise, so a mismatch is reported before the
  // costly descriptor work. The loop repeats the test with the rows each slice really has.
  if (!network_fits(params.rows(), "the descriptors of " + path)) return;
  if (slices < 1) slices = 1;

  const long long t0 = now_ms();
  Data<float> data = descriptor_dataset(path, slices, params);
  const long long t1 = now_ms();
  long long d = t1 - t0;
  long long n = 0;
  for (int s = 0; s < slices; ++s) {
    const long long ta = now_ms();
    data.set_slice(s);
    const long long tb = now_ms();
    d += tb - ta;
    if (data.batch_data.cols() == 0) continue;  // an empty slice adds no outputs
    if (!network_fits(data.batch_data.rows(), "the descriptors of " + path)) return;
    run_network(data);
    const long long tc = now_ms();
    n += tc - tb;
    data.concat();
  }
  // d holds dataset creation and slicing, n the fit check and forward passes; concat falls outside
  // both. With d = 300 and n = 200 the results are 300 ms and 0.5 s.
  descriptor_ms = static_cast<float>(d);
  total_s = static_cast<float>(d + n) / 1000.f;
  orla::log("", 3) << "eval done";
  data.set_full_data();
  data.save_ply(output, mode, colors, confidence, unused_f, unused_i, edges_only);
}

std::vector<int> Networkhandler::evalply(const Vector3Array& points, const Vector3Array& normals,
                                         float& network_ms, float& total_s) {
  // Cleared first so that a refused cloud still returns defined times.
  network_ms = 0.f;
  total_s = 0.f;
  if (!network_fits(params.rows(), "the descriptors of the cloud")) return {};

  const long long t0 = now_ms();
  Data<float> data("plyfile", points, normals, params.features, params.nb_scales, params.max_scale,
                   collecter, "");
  const long long t1 = now_ms();
  if (data.full_data.cols() > 0 &&
      !network_fits(data.full_data.rows(), "the descriptors of the cloud"))
    return {};
  data.set_full_data();
  run_network(data);
  const long long t2 = now_ms();
  // Counted from the end of the descriptor work, while total_s starts before it: marks at 0, 40
  // and 100 ms give 60 ms and 0.1 s.
  network_ms = static_cast<float>(t2 - t1);
  total_s = static_cast<float>(t2 - t0) / 1000.f;
  orla::log("", 3) << "eval done";

  const NetMatrix out = data.output();
  // One class per output column, in column order.
  std::vector<int> classes(static_cast<std::size_t>(out.cols()));
  for (Eigen::Index j = 0; j < out.cols(); ++j)
    classes[static_cast<std::size_t>(j)] = column_class(out.col(j));
  return classes;
}

}  // namespace Network
}  // namespace orla
