/*
 * Classifies one point cloud with a neural network and writes the class list, the classified cloud
 * and, on request, scores and a picture. The network is loaded first because its parameters fix
 * the descriptor shape, which in turn sets the memory plan and decides whether cached descriptors
 * fit. Points then pass through in slices: each slice's descriptors are read or computed into
 * data.batch_data, the layers overwrite them with the network's output, and only classes and
 * scores are kept. ClassifySummary gathers counts, timings and the written names along the way.
 */
#include "tools/common/classify.h"

#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <memory>
#include <sstream>
#include <sys/stat.h>

#include "Network/Data.h"
#include "Network/networkhandler_passes.h"
#include "tools/common/classify_cache.h"
#include "tools/common/classify_output.h"
#include "tools/common/memory.h"
#include "tools/common/normals.h"

namespace orla::tools {

namespace {

using Clock = std::chrono::steady_clock;

// Elapsed seconds on the steady clock, which changes to the system time do not disturb.
double since(Clock::time_point t0) {
  return std::chrono::duration<double>(Clock::now() - t0).count();
}

// Forwards the per-scale progress of a whole-cloud descriptor computation to the bar.
class BarCollecter : public Network::ProgressCollecter {
 public:
  // Keeps a reference, so the bar must outlive this object.
  BarCollecter(ProgressBar& bar, float from, float to) : bar_(bar), from_(from), to_(to) {}
  // Maps 0..1 onto from_..to_: with 0 and 0.95, a fraction of 0.5 shows as 0.475.
  void onProgress(float fraction) override { bar_.update(from_ + (to_ - from_) * fraction); }

 private:
  ProgressBar& bar_;
  float from_, to_;
};

// The directory of out_base must exist and take new files, checked before any long work.
void check_output_directory(const std::string& base) {
  // "scan" checks ".", "/scan" checks "/" and "out/scan" checks "out"; the root needs its own case
  // because the text before its slash is empty.
  const auto slash = base.rfind('/');
  const std::string dir =
      slash == std::string::npos ? "." : (slash == 0 ? "/" : base.substr(0, slash));
  struct stat st {};
  if (::stat(dir.c_str(), &st) != 0 || !S_ISDIR(st.st_mode))
    throw WorkError(base + ": output directory " + dir + " does not exist");
  if (::access(dir.c_str(), W_OK) != 0)
    throw WorkError(base + ": output directory " + dir + " is not writable");
}

// Bytes per point of one slice: its descriptors, or the widest input + output pair of a layer
// (a layer's output is made beside its input and activated in place).
std::uint64_t slice_bytes_per_point(const Network::Networkhandler& net, Eigen::Index rows) {
  // Example: 10 descriptor rows and layers of 64, 32 and 2 outputs give pairs of 74, 96 and 34, so
  // the widest is 96 floats, or 384 bytes per point.
  Eigen::Index widest = rows;
  Eigen::Index in = rows;
  for (const auto& layer : net.layers) {
    widest = std::max<Eigen::Index>(widest, in + Eigen::Index(layer->out_size));
    in = layer->out_size;
  }
  return 4ull * std::uint64_t(widest);
}

}  // namespace

// Runs the whole job in one pass and throws on failure. Files are written only after every slice
// has succeeded, apart from the descriptor cache, which is fed during the slices and committed
// after the last.
ClassifySummary classify(const ClassifyOptions& options, ProgressBar& bar) {
  ClassifySummary summary;
  check_output_directory(options.out_base);
  if (!options.descriptors.empty()) check_output_directory(options.descriptors);

  // The network first: a wrong choice fails before any long work.
  Network::Networkhandler net;
  summary.network_stem = resolve_network(options.network, options.program_dir);
  // Must come before params and summary.classes, which are read from the loaded network.
  load_network(net, summary.network_stem, options.parameters);
  const DescriptorParameters params{net.params.nb_scales, net.params.max_scale,
                                    net.params.features};
  summary.classes = network_classes(net);

  // The cloud.
  auto t0 = Clock::now();
  bar.stage("reading cloud");
  orla::Geometry cloud;
  const LoadedCloud loaded = load_cloud(options.input, options.normals, cloud, false);
  bar.done();
  summary.seconds.read = since(t0);
  const int n = cloud.size();
  summary.points = n;

  // had_normals only picks the message: the cloud either has normals that the user asked to
  // replace, or has none.
  if (loaded.estimate) {
    bar.message(loaded.had_normals ? options.input + ": estimating normals (--normals estimate)"
                                   : options.input + " has no normals: estimating them");
    t0 = Clock::now();
    bar.stage("estimating normals");
    const NormalReport r = estimate_normals(cloud, {}, [&](float f) { bar.update(f); });
    bar.done();
    summary.seconds.normals = since(t0);
    summary.normals_estimated = true;
    std::ostringstream s;
    s << "normals estimated: " << r.pieces << (r.pieces == 1 ? " piece" : " pieces")
      << " oriented, " << r.flipped_pieces << " turned outward";
    if (r.degenerate) s << ", " << r.degenerate << " points without a defined plane";
    bar.message(s.str());
  }

  // Slices.
  const std::uint64_t budget =
      options.memory ? options.memory : default_memory_budget(available_memory());
  const MemoryPlan plan = plan_slices(
      n, slice_bytes_per_point(net, params.rows()),
      fixed_bytes_per_point(summary.classes, options.scores) * std::uint64_t(n), budget);
  // A count set by the user overrides the plan but is capped at the number of points, so that no
  // slice is empty. The floor of 1 on the next line keeps the divisions by slices valid for an
  // empty cloud.
  int slices = options.slices > 0 ? std::min(options.slices, n) : plan.slices;
  slices = std::max(slices, 1);
  summary.slices = slices;
  // Not shown when the user fixed the slice count, since the budget then decided nothing.
  if (options.slices <= 0 && plan.budget_too_small)
    bar.message("memory budget " + format_bytes(budget) +
                " is below what the cloud itself needs (" + format_bytes(plan.fixed_bytes) +
                "); going on in " + std::to_string(slices) + " slices");
  if (slices > 1)
    bar.message(
        "descriptors in " + std::to_string(slices) + " slices" +
        (options.slices > 0 ? std::string() : " (memory budget " + format_bytes(budget) + ")"));

  // Descriptor cache.
  std::unique_ptr<DescriptorCacheReader> reader;
  // At most one of reader and writer is set: a usable cache is read, otherwise a new one is
  // written. With no descriptors path both stay null.
  std::unique_ptr<DescriptorCacheWriter> writer;
  if (!options.descriptors.empty()) {
    std::string why;
    bool foreign = false;
    // A file that is not a descriptor file stops the run here, before a writer could replace it;
    // one that merely does not fit is recomputed, with the reason in why.
    reader = DescriptorCacheReader::open(options.descriptors, params, n, &why, &foreign);
    if (foreign)
      throw WorkError(options.descriptors +
                      ": exists and is not a descriptor file; not replacing it");
    if (reader) {
      bar.message("reusing the descriptors of " + options.descriptors);
      summary.descriptors_reused = true;
    } else {
      if (!why.empty())
        bar.message("descriptors of " + options.descriptors + " not reused: " + why +
                    "; computing them");
      writer = std::make_unique<DescriptorCacheWriter>(options.descriptors, params);
    }
  }

  // Descriptors and network, slice by slice; only the classes (and scores) accumulate.
  Network::Data<float> data;
  data.name = "plyfile";
  // The cloud is moved, so from here on it must be reached through data.geometry; n was taken
  // earlier.
  data.geometry = std::move(cloud);
  // The last slice takes the remainder: 10 points in 3 slices give 0-3, 3-6 and 6-10, with the end
  // excluded.
  const int q = n / slices, r = n % slices;
  for (int i = 0; i < slices; ++i) {
    const int from = i * q;
    data.slices.emplace_back(from, from + q + (i == slices - 1 ? r : 0), params.features,
                             params.nb_scales, params.max_scale);
  }
  std::vector<std::int32_t> classes(static_cast<std::size_t>(n), 0);
  std::vector<float> scores;
  if (options.scores) scores.assign(std::size_t(n) * std::size_t(summary.classes), 0.f);

  bar.stage(reader ? "classifying (cached descriptors)" : "classifying");
  BarCollecter collecter(bar, 0.f, 0.95f);
  for (int s = 0; s < slices; ++s) {
    const auto& slice = data.slices[std::size_t(s)];
    // Each slice owns an equal part of the bar, 95% of it for descriptors: the second of four
    // slices runs from 0.25 to 0.5 and reaches 0.4875 before the network starts.
    const float lo = float(s) / float(slices), hi = float(s + 1) / float(slices);
    auto ta = Clock::now();
    // Whichever branch runs, it must leave the slice's descriptors in data.batch_data, one column
    // per point.
    if (reader) {
      reader->read(slice.from, slice.to, data.batch_data);
    } else if (slices == 1) {
      // Attached for this call only. The collecter's range of 0 to 0.95 covers the whole bar,
      // which is right only for a single slice.
      data.progress = &collecter;
      data.batch_data =
          data.compute_gls(data.geometry, params.features, params.nb_scales, params.max_scale);
      data.progress = nullptr;
    } else {
      data.set_slice(s);
    }
    data.batch_length = data.batch_size = int(data.batch_data.cols());
    // Has to happen before the layers run, because they replace the descriptors in batch_data.
    if (writer) writer->append(data.batch_data);
    summary.seconds.descriptors += since(ta);
    bar.update(lo + (hi - lo) * 0.95f);

    ta = Clock::now();
    if (data.batch_data.rows() != params.rows() || data.batch_data.cols() != slice.to - slice.from)
      throw WorkError("descriptors of slice " + std::to_string(s) + " have the wrong shape");
    // Here || is an overloaded operator that applies the layer to data, not a logical test; the
    // layers must run in order, each on the output of the one before.
    for (const auto& layer : net.layers) data || *layer;
    if (data.batch_data.rows() != summary.classes ||
        data.batch_data.cols() != slice.to - slice.from)
      throw WorkError("network " + summary.network_stem + ".net did not run over the descriptors");
    for (Eigen::Index j = 0; j < data.batch_data.cols(); ++j) {
      const auto column = data.batch_data.col(j);
      // Column j is local to the slice; p is the point's index in the whole cloud. Scores lie
      // point by point: with 3 classes, class 2 of point 4 is at 4 * 3 + 2 = 14.
      const std::size_t p = std::size_t(slice.from) + std::size_t(j);
      classes[p] = column_class(column);
      if (options.scores)
        for (int c = 0; c < summary.classes; ++c)
          scores[p * std::size_t(summary.classes) + std::size_t(c)] = column(c);
    }
    // Frees the matrix before the next slice fills it, so two slices are not held at once.
    data.batch_data.resize(0, 0);
    summary.seconds.network += since(ta);
    bar.update(hi);
  }
  bar.done();
  if (writer) {
    // Reached only when every slice went through; an exception in the loop skips the commit.
    writer->commit();
    writer.reset();
  }
  reader.reset();

  summary.class_counts.assign(std::size_t(std::max(summary.classes, 1)), 0);
  // Uses the class as an unchecked index, so it relies on column_class staying within 0 to classes
  // - 1.
  for (std::int32_t c : classes) ++summary.class_counts[std::size_t(c)];

  // Results.
  t0 = Clock::now();
  bar.stage("writing results");
  const std::string& base = options.out_base;
  write_class_list(base + ".txt", classes);
  // A name is recorded only after its write has returned, here and for the files below.
  summary.written.push_back(base + ".txt");
  bar.update(0.2f);
  write_classified_cloud(base + ".ply", data.geometry, classes, options.ascii);
  summary.written.push_back(base + ".ply");
  bar.update(0.6f);
  if (options.scores) {
    write_scores(base + ".cbn", scores);
    summary.written.push_back(base + ".cbn");
  }
  bar.update(0.7f);
  if (options.png) {
    write_picture(base + ".png", data.geometry, classes);
    summary.written.push_back(base + ".png");
  }
  bar.done();
  summary.seconds.write = since(t0);
  return summary;
}

}  // namespace orla::tools
