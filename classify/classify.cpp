// The classification pipeline, one named step after another: prepare the input, plan the slices,
// open the descriptor cache, then per slice compute (or read) the descriptors, run the network
// and decide the classes; classify_file adds reading the cloud and writing the results.
#include "classify/classify.h"

#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <sys/stat.h>

#include "Network/Data.h"
#include "Network/networkhandler.h"
#include "Network/networkhandler_passes.h"
#include "Stuff/AtomicFile.h"
#include "classify/descriptor_cache.h"
#include "classify/memory.h"
#include "classify/network.h"
#include "classify/prepare.h"
#include "geometry/prepare.h"
#include "classify/results.h"

namespace orla::classify {

namespace {

using Clock = std::chrono::steady_clock;

double since(Clock::time_point t0) {
  return std::chrono::duration<double>(Clock::now() - t0).count();
}

// Forwards the per-scale progress of a whole-cloud descriptor computation to the observer,
// mapped onto [from, to] of its stage.
class ObserverCollecter : public Network::ProgressCollecter {
 public:
  ObserverCollecter(Observer& observer, float from, float to)
      : observer_(observer), from_(from), to_(to) {}
  void onProgress(float fraction) override { observer_.progress(from_ + (to_ - from_) * fraction); }
  bool stop_requested() override { return observer_.stop_requested(); }

 private:
  Observer& observer_;
  float from_, to_;
};

constexpr const char* kInterrupted = "classification interrupted";

// Stops the run between two of its steps when the observer asks to.
void check_stop(Observer& observer) {
  if (observer.stop_requested()) throw Interrupted(kInterrupted);
}

// The folder the files of `base` go to.
std::string output_folder(const std::string& base) {
  const auto slash = base.rfind('/');
  return slash == std::string::npos ? "." : (slash == 0 ? "/" : base.substr(0, slash));
}

// The directory of `base` must exist and take new files, checked before any long work.
void check_output_directory(const std::string& base) {
  const std::string dir = output_folder(base);
  struct stat st {};
  if (::stat(dir.c_str(), &st) != 0 || !S_ISDIR(st.st_mode))
    throw Error(base + ": output directory " + dir + " does not exist");
  if (::access(dir.c_str(), W_OK) != 0)
    throw Error(base + ": output directory " + dir + " is not writable");
}

void check_output_directories(const std::string& out_base, const Options& options) {
  check_output_directory(out_base);
  if (!options.descriptors.empty()) check_output_directory(options.descriptors);
}

// Bytes per point of one slice: its descriptors and the network's output beside them (the
// network runs over a few thousand columns at a time, whose activations take a few MiB a thread
// whatever the slice).
std::uint64_t slice_bytes_per_point(const Network::Networkhandler& net, Eigen::Index rows) {
  const Eigen::Index classes = net.layers.empty() ? 0 : Eigen::Index(net.layers.back()->out_size);
  return 4ull * std::uint64_t(rows + classes);
}

// The number of slices: the forced count, or as many as keep one slice within the budget.
int plan_run_slices(int n, const Network::Networkhandler& net, int classes, const Options& options,
                    Observer& observer) {
  const std::uint64_t budget =
      options.memory ? options.memory : default_memory_budget(available_memory());
  const MemoryPlan plan =
      plan_slices(n, slice_bytes_per_point(net, net.params.rows()),
                  fixed_bytes_per_point(classes, options.keep_scores,
                                        net.params.reference == Network::ScaleReference::spacing) *
                      std::uint64_t(n),
                  budget);
  int slices = options.slices > 0 ? std::min(options.slices, n) : plan.slices;
  slices = std::max(slices, 1);
  if (options.slices <= 0 && plan.budget_too_small)
    observer.message("memory budget " + format_bytes(budget) +
                     " is below what the cloud itself needs (" + format_bytes(plan.fixed_bytes) +
                     "); going on in " + std::to_string(slices) + " slices");
  if (slices > 1)
    observer.message(
        "descriptors in " + std::to_string(slices) + " slices" +
        (options.slices > 0 ? std::string() : " (memory budget " + format_bytes(budget) + ")"));
  return slices;
}

// The descriptor cache of a run: a reader when the file matches, else a writer (or neither).
struct Cache {
  std::unique_ptr<DescriptorCacheReader> reader;
  std::unique_ptr<DescriptorCacheWriter> writer;
  std::uint64_t fingerprint = 0;  // of the prepared cloud the descriptors are computed from
};

Cache open_descriptor_cache(const std::string& file, const DescriptorParameters& params,
                            const orla::Geometry& cloud, Observer& observer) {
  Cache cache;
  if (file.empty()) return cache;
  std::string why;
  bool foreign = false;
  const int n = cloud.size();
  cache.fingerprint = orla::geometry::cloud_fingerprint(cloud);
  cache.reader = DescriptorCacheReader::open(file, params, n, cache.fingerprint, &why, &foreign);
  if (foreign) throw Error(file + ": exists and is not a descriptor file; not replacing it");
  if (cache.reader) {
    observer.message("reusing the descriptors of " + file);
  } else {
    if (!why.empty())
      observer.message("descriptors of " + file + " not reused: " + why + "; computing them");
    cache.writer = std::make_unique<DescriptorCacheWriter>(file, params);
  }
  return cache;
}

// The descriptors of slice s into data.batch_data: read from the cache, or computed (a single
// slice over the whole cloud, reporting per scale, or one slice of several).
void slice_descriptors(Network::Data<float>& data, int s, const DescriptorParameters& params,
                       Cache& cache, ObserverCollecter& collecter) {
  const auto& slice = data.slices[std::size_t(s)];
  if (cache.reader) {
    cache.reader->read(slice.from, slice.to, data.batch_data);
  } else {
    // the collecter reports a single slice's progress per scale, and asks every slice to stop
    data.progress = &collecter;
    try {
      if (data.slices.size() == 1)
        data.batch_data =
            data.compute_gls(data.geometry, params.features, params.nb_scales, params.max_scale);
      else
        data.set_slice(s);
    } catch (const Network::Interrupted&) {
      data.progress = nullptr;
      throw Interrupted(kInterrupted);
    }
    data.progress = nullptr;
  }
  data.batch_length = data.batch_size = int(data.batch_data.cols());
  if (cache.writer) cache.writer->append(data.batch_data);
  if (data.batch_data.rows() != params.rows() || data.batch_data.cols() != slice.to - slice.from)
    throw Error("descriptors of slice " + std::to_string(s) + " have the wrong shape");
}

// The network over the descriptors of one slice: batch_data becomes its output, one column of
// class_count scores per point.
void forward_pass(Network::Data<float>& data, const Network::Networkhandler& net, int class_count,
                  const std::string& stem) {
  const Eigen::Index cols = data.batch_data.cols();
  Network::NetMatrix out(class_count, 0);
  const bool ran = cols == 0 || Network::forward_in_chunks(net.layers, data.batch_data, out);
  data.batch_data.swap(out);
  if (!ran || data.batch_data.rows() != class_count || data.batch_data.cols() != cols)
    throw Error("network " + stem + ".net did not run over the descriptors");
}

// The class (and, when kept, the scores) of every point of a slice starting at point `from`.
void decide_classes(const Eigen::MatrixXf& output, int from, Result& result, bool keep_scores) {
  const std::size_t k = std::size_t(result.class_count);
  for (Eigen::Index j = 0; j < output.cols(); ++j) {
    const auto column = output.col(j);
    const std::size_t p = std::size_t(from) + std::size_t(j);
    result.classes[p] = column_class(column, result.edge_threshold);
    if (keep_scores)
      for (std::size_t c = 0; c < k; ++c) result.scores[p * k + c] = column(Eigen::Index(c));
  }
}

void count_classes(Result& result) {
  result.class_counts.assign(std::size_t(std::max(result.class_count, 1)), 0);
  for (std::int32_t c : result.classes) ++result.class_counts[std::size_t(c)];
}

bool has_all_normals(const orla::Geometry& cloud) {
  return cloud.has_normals() && cloud.normals_data().size() == cloud.points_data().size();
}

// Descriptors, network and classes of a prepared cloud, slice by slice; only the classes (and
// scores) accumulate. The cloud lives in the dataset meanwhile and is given back.
void run_slices(orla::Geometry& cloud, const Network::Networkhandler& net, const Options& options,
                Observer& observer, Result& result) {
  const int n = cloud.size();
  const DescriptorParameters& params = net.params;
  const int slices = plan_run_slices(n, net, result.class_count, options, observer);
  result.slices = slices;
  Cache cache = open_descriptor_cache(options.descriptors, params, cloud, observer);
  result.descriptors_reused = cache.reader != nullptr;

  Network::Data<float> data;
  data.name = "plyfile";
  data.plane_test = kPlaneTest;
  data.geometry = std::move(cloud);
  data.scale_reference = params.reference;
  data.slices = Network::even_slices(n, slices, params);
  result.classes.assign(std::size_t(n), 0);
  if (options.keep_scores)
    result.scores.assign(std::size_t(n) * std::size_t(result.class_count), 0.f);

  observer.stage(cache.reader ? "classifying (cached descriptors)" : "classifying");
  ObserverCollecter collecter(observer, 0.f, 0.95f);
  for (int s = 0; s < slices; ++s) {
    check_stop(observer);
    const float lo = float(s) / float(slices), hi = float(s + 1) / float(slices);
    auto t0 = Clock::now();
    slice_descriptors(data, s, params, cache, collecter);
    result.seconds.descriptors += since(t0);
    observer.progress(lo + (hi - lo) * 0.95f);

    t0 = Clock::now();
    forward_pass(data, net, result.class_count, result.network_stem);
    decide_classes(data.batch_data, data.slices[std::size_t(s)].from, result, options.keep_scores);
    data.batch_data.resize(0, 0);
    result.seconds.network += since(t0);
    observer.progress(hi);
  }
  observer.stage_done();
  check_stop(observer);
  if (cache.writer) cache.writer->commit(n, cache.fingerprint);
  cloud = std::move(data.geometry);
  count_classes(result);
}

// The result files of a classified cloud, in the order of Result::written. Every file goes to
// its temporary first; only when all of them are written are they renamed over the targets
// together, so a failure leaves the earlier result set as it was and no temporary behind.
void write_results(const std::string& input, const std::string& base, orla::Geometry& cloud,
                   const Placement& placement, const OutputOptions& output, Observer& observer,
                   Result& result) {
  const auto t0 = Clock::now();
  observer.stage("writing results");
  orla::ReplacingFileSet files;
  std::vector<std::string> written;
  write_class_list(files, base + ".txt", result.classes);
  written.push_back(base + ".txt");
  observer.progress(0.2f);
  write_classified_cloud(
      files, base + ".ply", cloud, result.classes, output.ascii,
      output.scores ? edge_scores(result.scores, result.class_count) : std::vector<float>(),
      placement.centre, placement.double_positions);
  written.push_back(base + ".ply");
  observer.progress(0.6f);
  if (output.scores) {
    write_scores(files, base + ".cbn", result.scores);
    written.push_back(base + ".cbn");
  }
  observer.progress(0.7f);
  if (output.png) {
    const std::string caption = "cloud " + input + "  |  network " +
                                std::filesystem::path(result.network_stem).filename().string() +
                                " (" + std::to_string(result.class_count) + " classes)";
    write_picture(files, base + ".png", cloud, result.classes, caption, result.class_count);
    written.push_back(base + ".png");
  }
  try {
    files.commit();
  } catch (const orla::FileError& e) {
    throw Error(e.what());
  }
  result.written.insert(result.written.end(), written.begin(), written.end());
  observer.stage_done();
  result.seconds.write = since(t0);
}

// Widens `values` (`width` per point of the classified cloud) to every point of the input: the
// points at the `dropped` input indices (ascending) get zeros, the others keep their order.
template <typename T>
void spread_over_input(std::vector<T>& values, std::size_t width, const std::vector<int>& dropped) {
  const std::size_t m = values.size() / width;
  const std::size_t n = m + dropped.size();
  values.resize(n * width);
  std::size_t r = dropped.size(), j = m;
  for (std::size_t k = n; k-- > 0;) {  // back to front: nothing is overwritten before it moves
    const bool gap = r > 0 && std::size_t(dropped[r - 1]) == k;
    if (gap) --r;
    if (!gap) --j;
    for (std::size_t c = 0; c < width; ++c)
      values[k * width + c] = gap ? T(0) : values[j * width + c];
  }
}

// The values of the cloud without its repeats spread over the cloud with them: each repeat
// gets the values of the point it repeats, which comes before it and is no repeat itself.
template <typename T>
void spread_over_repeats(std::vector<T>& values, std::size_t width, const PreparedInput& input) {
  spread_over_input(values, width, input.repeated.indices);
  for (std::size_t q = 0; q < input.repeat_of.size(); ++q)
    std::copy_n(values.begin() + std::ptrdiff_t(std::size_t(input.repeat_of[q]) * width), width,
                values.begin() + std::ptrdiff_t(std::size_t(input.repeated.indices[q]) * width));
}

// Everything after reading: the input prepared, then the slices run. Points that repeat an
// earlier position are put back afterwards with that point's classes and scores, and points
// dropped for a non-finite coordinate with class 0 and zero scores.
Result classify_loaded(orla::Geometry& cloud, bool had_normals, const std::string& name,
                       const Network::Networkhandler& net, const std::string& stem,
                       const Options& options, Observer& observer) {
  Result result;
  result.network_stem = stem;
  result.class_count = network_classes(net);
  result.edge_threshold = options.edge_threshold ? *options.edge_threshold : net.edge_threshold;
  if (options.edge_threshold && *options.edge_threshold != 0) {
    const float t = *options.edge_threshold;
    if (!(t > 0 && t < 1))
      throw OptionError("edge threshold " + std::to_string(t) + " is not between 0 and 1");
    if (result.class_count != 2)
      throw OptionError("an edge threshold needs a two-class network; " + stem + ".net has " +
                        std::to_string(result.class_count) + " classes");
  }
  result.points = cloud.size();
  const PreparedInput input = prepare_input(cloud, had_normals, options, name, &observer);
  result.normals_estimated = input.normals_estimated;
  result.normals_reoriented = input.normals_reoriented;
  result.normals_filled = input.normals_filled;
  result.normals_replaced = input.normals_replaced;
  result.seconds.normals = input.normals_seconds;
  result.denoised = input.denoised();
  result.noise = input.noise;
  result.thin_walls = input.thin_walls;
  result.seconds.denoise = input.denoise_seconds;
  check_stop(observer);
  run_slices(cloud, net, options, observer, result);
  restore_positions(cloud, input);
  result.repeated = long(input.repeated.indices.size());
  if (result.repeated > 0) {
    restore_repeats(cloud, input);
    spread_over_repeats(result.classes, 1, input);
    if (options.keep_scores)
      spread_over_repeats(result.scores, std::size_t(result.class_count), input);
  }
  result.dropped = input.dropped.indices;
  if (!result.dropped.empty()) {
    orla::geometry::restore_points(cloud, input.dropped);
    spread_over_input(result.classes, 1, result.dropped);
    if (options.keep_scores)
      spread_over_input(result.scores, std::size_t(result.class_count), result.dropped);
  }
  if (result.repeated > 0 || !result.dropped.empty()) count_classes(result);
  return result;
}

}  // namespace

Classifier::Classifier(const NetworkOptions& network)
    : net_(std::make_unique<Network::Networkhandler>()) {
  stem_ = resolve_network(network.network, network.program_dir);
  load_network(*net_, stem_, network.parameters);
}

Classifier::~Classifier() = default;
Classifier::Classifier(Classifier&&) noexcept = default;
Classifier& Classifier::operator=(Classifier&&) noexcept = default;

int Classifier::class_count() const { return network_classes(*net_); }

const DescriptorParameters& Classifier::parameters() const { return net_->params; }

float Classifier::edge_threshold() const { return net_->edge_threshold; }

Result Classifier::classify(orla::Geometry& cloud, const Options& options,
                            Observer* observer) const {
  Observer silent;
  return classify_loaded(cloud, has_all_normals(cloud), "cloud", *net_, stem_, options,
                         observer ? *observer : silent);
}

Result Classifier::classify(const CloudView& view, const Options& options,
                            Observer* observer) const {
  orla::Geometry cloud = to_geometry(view);
  return classify(cloud, options, observer);
}

Result Classifier::classify_file(const std::string& input, const std::string& out_base,
                                 const Options& options, const OutputOptions& output,
                                 Observer* observer) const {
  Observer silent;
  Observer& out = observer ? *observer : silent;
  check_output_directories(out_base, options);
  orla::remove_stale_temporaries(output_folder(out_base));  // leftovers of killed runs
  Options run = options;
  run.keep_scores = options.keep_scores || output.scores;

  const auto t0 = Clock::now();
  out.stage("reading cloud");
  orla::Geometry cloud;
  Placement placement;
  const bool had_normals = read_cloud(input, options.normals, cloud, false, &placement);
  out.stage_done();
  if (placement.faces > 0)
    out.message(describe_mesh(input, placement.faces, std::size_t(cloud.size())));
  const double read_seconds = since(t0);

  check_stop(out);
  Result result = classify_loaded(cloud, had_normals, input, *net_, stem_, run, out);
  result.seconds.read = read_seconds;
  write_results(input, out_base, cloud, placement, output, out, result);
  return result;
}

Result classify_cloud(const CloudView& cloud, const NetworkOptions& network, const Options& options,
                      Observer* observer) {
  return Classifier(network).classify(cloud, options, observer);
}

Result classify_file(const std::string& input, const std::string& out_base,
                     const NetworkOptions& network, const Options& options,
                     const OutputOptions& output, Observer* observer) {
  // The folders and the network first: a wrong choice fails before any long work.
  check_output_directories(out_base, options);
  const Classifier classifier(network);
  return classifier.classify_file(input, out_base, options, output, observer);
}

}  // namespace orla::classify
