/*
 * Turns lists of clouds into labelled descriptor matrices and draws a class-balanced, shuffled
 * training set from them. A list becomes entries, and load_labelled_cloud turns an entry into
 * labels and descriptors, taken from a cache file when one fits. Balancing is planned from the
 * labels alone: the plan gives each chosen column a destination, and the columns are copied
 * afterwards. balance() copies from clouds already in memory, while load_balanced() loads them one
 * at a time, so just one cloud's descriptors stand beside the result. Draws and shuffles derive
 * from the caller's seed, and unusable input is reported as TrainDataError.
 */
#include "Network/training/train_set.h"

#include "Network/Data.h"
#include "Network/data_gls_file.h"
#include "Network/data_labels.h"
#include "Network/training/quiet_stdout.h"
#include "Stuff/InputFile.h"

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>

namespace orla::Network::training {

namespace fs = std::filesystem;

namespace {

// Lines of a list are paths: longer ones are refused, not read into memory.
constexpr std::size_t kMaxListLine = 8192;

// Both kinds of list share this reader. In a training list, a/b gives a/b.ply with labels a/b.lb,
// and after a line "binary" the labels are a/b_multi.blb. A test list has no such switch and takes
// that word as a cloud's name.
std::vector<ListEntry> read_list(const std::string& path, bool training) {
  orla::InputFile in;
  std::string why;
  if (!in.open(path, why)) throw TrainDataError(why + " (cannot open the list)");
  std::vector<ListEntry> entries;
  bool binary = false;
  std::string line;
  while (in.line(line, kMaxListLine)) {
    if (line.empty() || line[0] == '#') continue;
    if (training && line == "binary") {
      binary = true;
      continue;
    }
    ListEntry e;
    std::string stem = line;
    // Test lists may name the cloud with or without its extension. The size test keeps a bare
    // ".ply" from becoming an empty stem.
    if (!training && stem.size() > 4 && stem.compare(stem.size() - 4, 4, ".ply") == 0)
      stem = stem.substr(0, stem.size() - 4);
    e.cloud = stem + ".ply";
    e.binary = binary;
    e.labels = binary ? stem + "_multi.blb" : stem + ".lb";
    entries.push_back(e);
  }
  // The loop ends in the same way at the end of the file and on a read error or an overlong line,
  // so the error is asked for here, before a partly read list could be taken as complete.
  if (in.failed()) throw TrainDataError(in.error());
  if (entries.empty()) throw TrainDataError(path + ": the list names no cloud");
  return entries;
}

// The name carries what the descriptors depend on, so different parameters get different files.
// For /data/a.ply with 8 scales and max_scale 0.5 it starts data_a.ply.s8_m0.5_f, followed by the
// features joined with dashes.
std::string cache_name(const std::string& cloud, const DescriptorParameters& p,
                       spherefit::PlaneTest plane_test) {
  std::error_code ec;
  // Relative and absolute spellings of one path lead to the same cache file. If the path cannot be
  // resolved, its text is used as given.
  fs::path abs = fs::weakly_canonical(fs::path(cloud), ec);
  std::string s = ec ? cloud : abs.string();
  for (char& c : s)
    if (c == '/' || c == '\\' || c == ':') c = '_';
  while (!s.empty() && s[0] == '_') s.erase(0, 1);
  std::ostringstream tag;
  tag << s << ".s" << p.nb_scales << "_m" << p.max_scale << "_f";
  for (std::size_t i = 0; i < p.features.size(); ++i) tag << (i ? "-" : "") << p.features[i];
  // descriptors of another scale reference never share a cache file with the box diagonal's
  if (p.reference != ScaleReference::box_diagonal) tag << "_r" << scale_reference_name(p.reference);
  // nor do the fits of the relative plane test with those of the absolute one
  if (plane_test == spherefit::PlaneTest::relative) tag << "_prelative";
  tag << ".gls";
  return tag.str();
}

// False just means that the descriptors are computed again. The scale reference and the plane test
// are not compared here, so it is the file name that must keep them apart.
bool cache_usable(const std::string& file, const std::string& cloud, const DescriptorParameters& p,
                  std::size_t points) {
  std::error_code ec;
  if (!fs::exists(file, ec)) return false;
  // A cloud written after its cache makes the cache stale. Equal times count as fresh.
  if (fs::last_write_time(file, ec) < fs::last_write_time(cloud, ec) || ec) return false;
  orla::Network::GlsHeader h;
  if (orla::Network::read_gls_file_header(file, h) != orla::Network::GlsHeaderStatus::ok)
    return false;
  if (h.nb_scales != p.nb_scales || h.max_scale != p.max_scale) return false;
  if (!h.has_features || h.features != p.features) return false;
  // The number of points comes from the label file, so a cache of a cloud with another number of
  // points is passed over without reading its body.
  return h.records(static_cast<long>(p.features.size())) == static_cast<long>(points);
}

}  // namespace

std::vector<ListEntry> read_training_list(const std::string& path) { return read_list(path, true); }
std::vector<ListEntry> read_test_list(const std::string& path) { return read_list(path, false); }

// Opens each file and reads nothing from it, so a list with a missing file can be refused before
// any descriptors are computed. Contents are checked later: a negative label passes here and is
// refused by read_labels.
void check_readable(const std::vector<ListEntry>& entries, const std::string& list) {
  for (const ListEntry& e : entries) {
    for (const std::string& file : {e.cloud, e.labels}) {
      orla::InputFile in;
      std::string why;
      if (!in.open(file, why)) throw TrainDataError(why + " (named by " + list + ")");
      // Opening alone does not prove that there is a file to read, since a directory or a device
      // may open as well.
      if (!in.regular())
        throw TrainDataError(file + ": " + orla::describe_non_regular(file) + " (named by " + list +
                             ")");
    }
  }
}

// One finite value other than 0 is enough to pass, and the scan stops there. A set without columns
// fails.
void check_usable(const BalancedSet& set, const std::string& list) {
  bool any = false;
  for (Eigen::Index i = 0; i < set.data.size() && !any; ++i) {
    const float v = set.data.data()[i];
    any = v != 0.f && std::isfinite(v);
  }
  if (!any)
    throw TrainDataError(list +
                         ": no usable descriptor: every descriptor value of the training set is 0 "
                         "or not finite (clouds of coincident points?)");
}

// Returns at least one label and none below 0, on which the grouping by label further down relies.
std::vector<int> read_labels(const ListEntry& entry) {
  std::error_code ec;
  if (!fs::is_regular_file(entry.labels, ec))
    throw TrainDataError(entry.labels + ": label file missing (labels of " + entry.cloud + ")");
  std::vector<int> labels;
  {
    // The block ends the silence on standard output as soon as the labels are read.
    QuietStdout quiet;
    labels = entry.binary ? orla::Network::read_binary_labels(entry.labels)
                          : orla::Network::read_text_labels(entry.labels);
  }
  // An empty result stands for a missing label as well as for a failed read, so the message names
  // all these causes.
  if (labels.empty())
    throw TrainDataError(entry.labels + ": no labels (empty, unreadable or a bad line)");
  // A negative label would be converted to a huge group index in group_columns and write outside
  // its vector.
  for (std::size_t i = 0; i < labels.size(); ++i)
    if (labels[i] < 0)
      throw TrainDataError(entry.labels + ": negative label " + std::to_string(labels[i]) +
                           " for point " + std::to_string(i));
  return labels;
}

// On return there is one label per descriptor column. The labels are read first because their
// number is needed to judge the cache.
LabelledCloud load_labelled_cloud(const ListEntry& entry, const DescriptorParameters& params,
                                  const std::string& cache_dir, spherefit::PlaneTest plane_test) {
  std::error_code ec;
  if (!fs::is_regular_file(entry.cloud, ec))
    throw TrainDataError(entry.cloud + ": cloud file missing");
  LabelledCloud out;
  out.cloud = entry.cloud;
  out.labels = read_labels(entry);

  // Stays empty when no cache directory is given, which also turns off the write at the end.
  std::string cached;
  if (!cache_dir.empty()) {
    cached = (fs::path(cache_dir) / cache_name(entry.cloud, params, plane_test)).string();
    if (cache_usable(cached, entry.cloud, params, out.labels.size())) {
      QuietStdout quiet;
      out.descriptors = orla::Network::read_gls_file(cached, nullptr);
      // The header was checked before, but the body may still be short or unreadable. In that case
      // control falls through and the descriptors are computed and overwritten.
      if (out.descriptors.cols() == static_cast<Eigen::Index>(out.labels.size()) &&
          out.descriptors.rows() == params.rows()) {
        out.from_cache = true;
        return out;
      }
    }
  }
  {
    QuietStdout quiet;
    try {
      orla::Network::Data<float> data;
      data.name = "cloud";
      // Both settings have to be in place before load_ply, whose arguments do not include them.
      data.scale_reference = params.reference;
      data.plane_test = plane_test;
      data.load_ply(entry.cloud, params.features, params.nb_scales, params.max_scale, false);
      out.descriptors = std::move(data.full_data);
    } catch (const std::exception& e) {
      // Adds the cloud's path, so that the user can tell which entry of a long list failed.
      throw TrainDataError(entry.cloud + ": cannot read the cloud: " + e.what());
    }
  }
  if (out.descriptors.cols() == 0) throw TrainDataError(entry.cloud + ": the cloud has no points");
  // A label belongs to the point with the same index, so with unequal counts no pairing can be
  // relied on.
  if (out.descriptors.cols() != static_cast<Eigen::Index>(out.labels.size()))
    throw TrainDataError(entry.labels + ": " + std::to_string(out.labels.size()) + " labels for " +
                         std::to_string(out.descriptors.cols()) + " points of " + entry.cloud);
  // Reached only after the counts agreed, so a cloud that does not fit its labels leaves no cache
  // file.
  if (!cached.empty()) {
    // The error code overload keeps a failure to create the directory from throwing: the
    // descriptors are already computed and the cache only saves time.
    fs::create_directories(cache_dir, ec);
    QuietStdout quiet;
    orla::Network::write_gls_file(cached, out.descriptors, params.nb_scales, params.max_scale,
                                  params.features, nullptr);
  }
  return out;
}

// Keeps every cloud's descriptors in memory, in list order. The first entry that fails throws and
// drops those already loaded.
std::vector<LabelledCloud> load_labelled_clouds(const std::vector<ListEntry>& entries,
                                                const DescriptorParameters& params,
                                                const std::string& cache_dir,
                                                const std::function<void(float)>& progress,
                                                spherefit::PlaneTest plane_test) {
  std::vector<LabelledCloud> clouds;
  clouds.reserve(entries.size());
  for (std::size_t i = 0; i < entries.size(); ++i) {
    clouds.push_back(load_labelled_cloud(entries[i], params, cache_dir, plane_test));
    if (progress) progress(static_cast<float>(i + 1) / static_cast<float>(entries.size()));
  }
  return clouds;
}

// A Fisher-Yates shuffle of 0 to n - 1, set by n and seed. n = 0 gives an empty vector, and n must
// not be negative.
std::vector<long> permutation(long n, std::uint32_t seed) {
  std::vector<long> p(static_cast<std::size_t>(n));
  for (long i = 0; i < n; ++i) p[static_cast<std::size_t>(i)] = i;
  std::mt19937 g(seed);
  for (long i = n - 1; i > 0; --i) {
    // 64 random bits keep the modulo bias negligible for any n
    const std::uint64_t r = (static_cast<std::uint64_t>(g()) << 32) | g();
    // j runs from 0 to i inclusive, so an element may also stay where it is.
    const long j = static_cast<long>(r % static_cast<std::uint64_t>(i + 1));
    std::swap(p[static_cast<std::size_t>(i)], p[static_cast<std::size_t>(j)]);
  }
  return p;
}

namespace {

// Which columns of which clouds the balanced set takes, decided from the labels alone: for every
// cloud the pairs (column, destination), and the label of every destination.
struct BalancePlan {
  // Over all clouds each destination from 0 to labels.size() - 1 occurs exactly once. Clouds can
  // thus be copied in any order, and no column of the result is left unfilled.
  std::vector<std::vector<std::pair<std::uint32_t, std::uint32_t>>> per_cloud;
  std::vector<int> labels;
  // Samples available before drawing, by class, not the number drawn.
  std::vector<long> class_counts;
  std::vector<int> empty_classes;
  // Stays 0 unless plan_band made the plan.
  long band_columns = 0;
};

// One labelled point, by the index of its cloud and its column there. 32 bits each keep the lists
// small, as there is one entry per point.
struct Ref {
  std::uint32_t cloud;
  std::uint32_t column;
};

// The columns of every cloud, cloud by cloud and in order, in the group group_of(label) of
// [0, groups).
template <typename GroupOf>
std::vector<std::vector<Ref>> group_columns(
    const std::vector<const std::vector<int>*>& cloud_labels, std::size_t groups,
    GroupOf group_of) {
  // Going cloud by cloud puts the members of one cloud next to each other in every group. draw()
  // depends on this to find its runs.
  std::vector<std::vector<Ref>> members(groups);
  for (std::size_t c = 0; c < cloud_labels.size(); ++c) {
    const auto& labels = *cloud_labels[c];
    for (std::size_t k = 0; k < labels.size(); ++k)
      members[static_cast<std::size_t>(group_of(labels[k]))].push_back(
          {static_cast<std::uint32_t>(c), static_cast<std::uint32_t>(k)});
  }
  return members;
}

// `count` references drawn from `list` (its members cloud by cloud, in order). cloud_weight 1:
// a shuffled order of the whole list, cycled when short, so that every member is alike. Else
// cloud c gets the share n_c^cloud_weight / sum of them (n_c its members; largest remainders
// settle the rounding), drawn in a shuffled order of its own and cycled when short.
std::vector<Ref> draw(const std::vector<Ref>& list, long count, double cloud_weight,
                      std::uint32_t seed) {
  std::vector<Ref> out;
  if (list.empty() || count <= 0) return out;
  out.reserve(static_cast<std::size_t>(count));
  if (cloud_weight == 1) {
    // Three members and a count of 7 give two full rounds and one more draw: one member comes
    // three times, the others twice. Repeats are thus spread as evenly as possible.
    const std::vector<long> order = permutation(static_cast<long>(list.size()), seed);
    for (long i = 0; i < count; ++i)
      out.push_back(list[static_cast<std::size_t>(
          order[static_cast<std::size_t>(i % static_cast<long>(order.size()))])]);
    return out;
  }
  // The stretch of the list that belongs to one cloud, with its share of the draws.
  struct Run {
    std::size_t begin, size;
    double weight;
    long quota = 0;
    double rest = 0;
  };
  std::vector<Run> runs;
  for (std::size_t b = 0; b < list.size();) {
    std::size_t e = b;
    while (e < list.size() && list[e].cloud == list[b].cloud) ++e;
    // With cloud_weight 0.5, clouds of 100 and 400 members weigh 10 and 20, so the larger one gets
    // twice the draws, not four times. With 0 all clouds that have members weigh the same.
    runs.push_back({b, e - b, std::pow(static_cast<double>(e - b), cloud_weight)});
    b = e;
  }
  double total = 0;
  for (const Run& r : runs) total += r.weight;
  long given = 0;
  for (Run& r : runs) {
    const double exact = static_cast<double>(count) * r.weight / total;
    // For 100 draws and weights 10 and 20 the exact shares are 33.33 and 66.67. Rounded down they
    // make 99, and the missing draw goes to the second cloud for its larger remainder.
    r.quota = static_cast<long>(std::floor(exact));
    r.rest = exact - static_cast<double>(r.quota);
    given += r.quota;
  }
  std::vector<std::size_t> by_rest(runs.size());
  for (std::size_t i = 0; i < runs.size(); ++i) by_rest[i] = i;
  // Stable, so that equal remainders favour the earlier cloud and the result is reproducible.
  std::stable_sort(by_rest.begin(), by_rest.end(),
                   [&](std::size_t a, std::size_t b) { return runs[a].rest > runs[b].rest; });
  // Makes the quotas add up to count exactly, which the callers need because they size their
  // shuffles by it.
  for (std::size_t i = 0; given < count; i = (i + 1) % runs.size(), ++given)
    ++runs[by_rest[i]].quota;
  for (const Run& r : runs) {
    // The cloud's own number enters the seed, so its order does not depend on which other clouds
    // have members in this group.
    const std::vector<long> order =
        permutation(static_cast<long>(r.size), seed + 104729u * list[r.begin].cloud);
    for (long i = 0; i < r.quota; ++i)
      out.push_back(
          list[r.begin + static_cast<std::size_t>(
                             order[static_cast<std::size_t>(i % static_cast<long>(r.size))])]);
  }
  return out;
}

// The two-class plan of band_share (see balance()): M edge columns, M non-edge columns of which
// band_share * M come from the band (label 2) and the rest from the other non-edge points (label
// 0, and any label above 2), each drawn in an order of its own (cycled when short), then
// shuffled together. False (and `plan` untouched) when the edges, the band or the other points
// have no sample: the caller then draws as without band_share.
bool plan_band(const std::vector<const std::vector<int>*>& cloud_labels, long per_class,
               double band_share, double cloud_weight, std::uint32_t seed, BalancePlan& plan) {
  // other non-edge, edge, band
  const std::vector<std::vector<Ref>> members = group_columns(
      cloud_labels, 3, [](int label) { return label == 1 || label == 2 ? label : 0; });
  // Comes before anything is written to the plan, so the ordinary plan can start from it after a
  // false.
  for (const auto& m : members)
    if (m.empty()) return false;
  const long non_edge = static_cast<long>(members[0].size() + members[2].size());
  const long edge = static_cast<long>(members[1].size());
  plan.class_counts = {non_edge, edge};
  // Without a given size the larger class sets it, so the smaller one is repeated and no class is
  // cut.
  const long M = per_class > 0 ? per_class : std::max(non_edge, edge);
  // With M = 1000 and a share of 0.25 the counts are 750 others, 1000 edges and 250 band columns.
  // band_share must not exceed 1, or the three would no longer add up to 2 * M.
  const long band = static_cast<long>(band_share * static_cast<double>(M));
  const long counts[3] = {M - band, M, band};
  plan.band_columns = band;
  const long T = 2 * M;
  const std::vector<long> shuffle = permutation(T, seed ^ 0x5bd1e995u);
  plan.labels.assign(static_cast<std::size_t>(T), 0);
  long m = 0;
  for (std::size_t s = 0; s < 3; ++s) {
    // Each group gets a seed of its own, so the three orders are not tied to one another.
    const std::vector<Ref> drawn =
        draw(members[s], counts[s], cloud_weight, seed + 7919u * static_cast<std::uint32_t>(s + 1));
    for (const Ref& r : drawn) {
      // m counts on through all three groups, so each draw takes the next entry of the shuffle and
      // no destination is used twice.
      const long dest = shuffle[static_cast<std::size_t>(m)];
      plan.per_cloud[r.cloud].emplace_back(r.column, static_cast<std::uint32_t>(dest));
      // Only the edge group is labelled 1. The band has done its work in the drawing and is
      // trained as non-edge.
      plan.labels[static_cast<std::size_t>(dest)] = s == 1 ? 1 : 0;
      ++m;
    }
  }
  return true;
}

BalancePlan plan_balance(const std::vector<const std::vector<int>*>& cloud_labels, int nb_classes,
                         long per_class, std::uint32_t seed, double band_share,
                         double cloud_weight) {
  BalancePlan plan;
  // Must precede plan_band, which indexes per_cloud by cloud.
  plan.per_cloud.resize(cloud_labels.size());
  if (cloud_labels.empty() || nb_classes < 1) return plan;
  if (band_share > 0 && nb_classes == 2 &&
      plan_band(cloud_labels, per_class, band_share, cloud_weight, seed, plan))
    return plan;
  // Labels from nb_classes up join class 0, so with two classes the band label 2 counts as
  // non-edge.
  const std::vector<std::vector<Ref>> members =
      group_columns(cloud_labels, static_cast<std::size_t>(nb_classes),
                    [nb_classes](int label) { return label >= nb_classes ? 0 : label; });
  long largest = 0;
  std::vector<int> present;
  for (int k = 0; k < nb_classes; ++k) {
    const long n = static_cast<long>(members[static_cast<std::size_t>(k)].size());
    plan.class_counts.push_back(n);
    largest = std::max(largest, n);
    // A class without samples cannot be drawn from, so it is reported and takes no columns. Counts
    // of 500, 0 and 200 give M = 500 and T = 1000, with the 200 samples repeated to fill 500
    // places.
    if (n == 0)
      plan.empty_classes.push_back(k);
    else
      present.push_back(k);
  }
  if (present.empty()) return plan;
  const long M = per_class > 0 ? per_class : largest;
  const long T = M * static_cast<long>(present.size());
  // Per class: M of its samples (see draw()).
  std::vector<std::vector<Ref>> drawn;
  for (std::size_t i = 0; i < present.size(); ++i)
    drawn.push_back(draw(members[static_cast<std::size_t>(present[i])], M, cloud_weight,
                         seed + 7919u * (present[i] + 1)));
  const std::vector<long> shuffle = permutation(T, seed ^ 0x5bd1e995u);
  plan.labels.assign(static_cast<std::size_t>(T), 0);
  const long K = static_cast<long>(present.size());
  // Takes the classes in turn: with K = 2, m = 5 is sample 2 of the second class present. The
  // shuffle then decides where it lands.
  for (long m = 0; m < T; ++m) {
    const long s = m % K;
    const Ref r = drawn[static_cast<std::size_t>(s)][static_cast<std::size_t>(m / K)];
    const long dest = shuffle[static_cast<std::size_t>(m)];
    plan.per_cloud[r.cloud].emplace_back(r.column, static_cast<std::uint32_t>(dest));
    plan.labels[static_cast<std::size_t>(dest)] = present[static_cast<std::size_t>(s)];
  }
  return plan;
}

// The set of `plan` without its columns (filled by the caller).
BalancedSet set_of(BalancePlan& plan, Eigen::Index rows) {
  // Takes the figures and labels out of the plan but leaves per_cloud, which the caller still
  // needs for copying.
  BalancedSet out;
  out.class_counts = std::move(plan.class_counts);
  out.empty_classes = std::move(plan.empty_classes);
  out.band_columns = plan.band_columns;
  out.labels = std::move(plan.labels);
  // The size comes from out.labels because those of the plan have been moved away. The new columns
  // hold no defined values until they are filled.
  out.data.resize(rows, static_cast<Eigen::Index>(out.labels.size()));
  return out;
}

}  // namespace

// The clouds must share the first one's number of descriptor rows, and each must have one label
// per column. A column drawn several times is copied to several destinations.
BalancedSet balance(const std::vector<LabelledCloud>& clouds, int nb_classes, long per_class,
                    std::uint32_t seed, double band_share, double cloud_weight) {
  if (clouds.empty() || nb_classes < 1) return BalancedSet();
  std::vector<const std::vector<int>*> labels;
  for (const auto& c : clouds) labels.push_back(&c.labels);
  BalancePlan plan = plan_balance(labels, nb_classes, per_class, seed, band_share, cloud_weight);
  BalancedSet out = set_of(plan, clouds.front().descriptors.rows());
  for (std::size_t c = 0; c < clouds.size(); ++c)
    for (const auto& [column, dest] : plan.per_cloud[c])
      out.data.col(dest) = clouds[c].descriptors.col(column);
  return out;
}

// Gives the same plan as balance() for the same labels, seed and options. The price of the low
// memory use is that each label file is read twice.
BalancedSet load_balanced(const std::vector<ListEntry>& entries, const DescriptorParameters& params,
                          const std::string& cache_dir, int nb_classes, long per_class,
                          std::uint32_t seed, const std::function<void(float)>& progress,
                          spherefit::PlaneTest plane_test, LoadCounts* counts, double band_share,
                          double cloud_weight) {
  std::vector<std::vector<int>> labels;
  labels.reserve(entries.size());
  for (const auto& e : entries) labels.push_back(read_labels(e));
  std::vector<const std::vector<int>*> pointers;
  // Taken once all labels are in place, since a vector that grows could move its elements and
  // leave the pointers dangling.
  for (const auto& l : labels) pointers.push_back(&l);
  BalancePlan plan = plan_balance(pointers, nb_classes, per_class, seed, band_share, cloud_weight);
  BalancedSet out = set_of(plan, params.rows());
  LoadCounts n;
  for (std::size_t c = 0; c < entries.size(); ++c) {
    const LabelledCloud cloud = load_labelled_cloud(entries[c], params, cache_dir, plane_test);
    // The plan's column numbers hold only for the labels it was made from. After a change on disk,
    // columns could get the wrong class.
    if (cloud.labels != labels[c])
      throw TrainDataError(entries[c].labels + ": changed while the training set was read");
    for (const auto& [column, dest] : plan.per_cloud[c])
      out.data.col(dest) = cloud.descriptors.col(column);
    n.points += cloud.descriptors.cols();
    n.cached += cloud.from_cache ? 1 : 0;
    if (progress) progress(static_cast<float>(c + 1) / static_cast<float>(entries.size()));
  }
  // Written at the end only, so a load that throws leaves the caller's counts as they were.
  if (counts) *counts = n;
  return out;
}

}  // namespace orla::Network::training
