// Data<Scalar>: construction, loaders, class balancing, the slice protocol and the scale
// schedule. Included only by Network/data.cpp, which instantiates the class.
#pragma once

#include "Network/Data.h"
#include "Network/data_gls_file.h"
#include "Network/descriptor_record.h"
#include "geometry/prepare.h"
#include "Network/data_labels.h"
#include "Network/data_organize.h"
#include "Network/descriptor_parameters.h"
#include "Stuff/InputFile.h"
#include "Stuff/Log.h"
#include "geometry/PLY.h"
#include "geometry/finite.h"

#include <algorithm>
#include <climits>
#include <cmath>
#include <fstream>
#include <iostream>

namespace orla {
namespace Network {

namespace data_detail {

// A name whose last three characters are "ply" is a PLY cloud; std::string::substr raises
// std::out_of_range for names shorter than three characters.
inline bool names_ply(const std::string& file) { return file.substr(file.size() - 3) == "ply"; }

}  // namespace data_detail

template <typename Scalar>
Data<Scalar>::Data() = default;

// The class works through the raw pointer progress; owned_progress only keeps the object alive.
// The constructor that receives a collector sets progress alone, so there the caller keeps
// ownership and the collector must live as long as it is used.
template <typename Scalar>
void Data<Scalar>::own_new_progress() {
  owned_progress = std::make_shared<ProgressCollecter>();
  progress = owned_progress.get();
}

template <typename Scalar>
Data<Scalar>::Data(const std::string& name_, const std::string& file, int nb_slices,
                   const std::vector<int>& features_, int nb_scales_, Scalar max_scale_) {
  // The collector is made before loading because reading a descriptor file reports to it. For a
  // PLY cloud this constructor computes no descriptors: it only cuts slices, and set_slice does
  // the work.
  own_new_progress();
  name = name_;
  load_ply_slice(file, features_, nb_scales_, max_scale_, nb_slices);
}

template <typename Scalar>
Data<Scalar>::Data(const std::string& name_, const std::string& file,
                   const std::vector<int>& features_, int nb_scales_, Scalar max_scale_,
                   bool with_labels) {
  own_new_progress();
  name = name_;
  load_ply(file, features_, nb_scales_, max_scale_, with_labels);
}

template <typename Scalar>
Data<Scalar>::Data(const std::string& name_, const std::string& list_file,
                   const std::vector<int>& features_, int nb_scales_, Scalar max_scale_,
                   int nb_classes_) {
  // Must be set before load_data, which balances the columns with this class count at its end.
  nb_classes = nb_classes_;
  own_new_progress();
  name = name_;
  load_data(list_file, features_, nb_scales_, max_scale_);
}

template <typename Scalar>
Data<Scalar>::Data(const std::string& name_, const std::string& file,
                   const std::vector<int>& features_, int nb_scales_, Scalar max_scale_,
                   const std::string& selection_file, int nb_classes_) {
  nb_classes = nb_classes_;
  own_new_progress();
  name = name_;
  std::cout << "loading point cloud" << std::endl;
  // Loaded without labels, because they come from the selection file. The cloud has to be loaded
  // first: the selection names columns of full_data.
  load_ply(file, features_, nb_scales_, max_scale_, false);
  std::cout << "point cloud loaded" << std::endl;
  set_selection(selection_file, nb_classes_);
}

template <typename Scalar>
Data<Scalar>::Data(const std::string& name_, const Vector3Array& points,
                   const Vector3Array& normals, const std::vector<int>& features_, int nb_scales_,
                   Scalar max_scale_, ProgressCollecter* progress_, const std::string& gls_file) {
  progress = progress_;
  name = name_;
  load_cloud(points, normals, features_, nb_scales_, max_scale_, gls_file);
  // Keeps a copy of all columns, which set_fill_mode can still deliver after a selection has
  // replaced full_data.
  fill_data = full_data;
}

// The ending of the name decides the source: a PLY cloud has its descriptors computed, while
// another name is read as a descriptor file. A PLY file that cannot be loaded returns false before
// full_data is touched.
template <typename Scalar>
bool Data<Scalar>::load_ply(const std::string& file, const std::vector<int>& features_,
                            int nb_scales_, Scalar max_scale_, bool with_labels) {
  if (data_detail::names_ply(file)) {
    if (!orla::geometry::PLY::load(file, geometry, false, true)) return false;
    orla::geometry::require_finite(geometry.points_data(), file);
    full_data = compute_gls(geometry, features_, nb_scales_, max_scale_);
  } else {
    full_data = read_gls(file);
  }
  if (with_labels) {
    // Drops the last four characters, so "room.ply" takes its labels from "room.lb".
    const std::string stem = file.substr(0, file.size() >= 4 ? file.size() - 4 : 0);
    labels = getlable(stem + ".lb");
  }
  return true;
}

// Cuts n columns into slices that carry their own parameters, since set_slice reads them from the
// slice and not from the members. New slices are appended, so their indices follow those already
// present.
template <typename Scalar>
void Data<Scalar>::make_slices(int n, int nb_slices, const std::vector<int>& features_,
                               int nb_scales_, Scalar max_scale_) {
  const auto cut =
      even_slices(n, nb_slices, DescriptorParameters(nb_scales_, max_scale_, features_));
  slices.insert(slices.end(), cut.begin(), cut.end());
}

// Prepares the slices and leaves the batches to set_slice. A descriptor file is read whole at
// once, while for a PLY cloud only the points are loaded. from_gls_file records which of the two
// set_slice must work from.
template <typename Scalar>
bool Data<Scalar>::load_ply_slice(const std::string& file, const std::vector<int>& features_,
                                  int nb_scales_, Scalar max_scale_, int nb_slices) {
  int n = 0;
  if (data_detail::names_ply(file)) {
    orla::geometry::PLY::load(file, geometry, false, true);
    orla::geometry::require_finite(geometry.points_data(), file);
    n = geometry.size();
    from_gls_file = false;
  } else {
    full_data = read_gls(file);
    n = static_cast<int>(full_data.cols());
    from_gls_file = true;
  }
  make_slices(n, nb_slices, features_, nb_scales_, max_scale_);
  return true;
}

template <typename Scalar>
bool Data<Scalar>::load_cloud(const Vector3Array& points, const Vector3Array& normals,
                              const std::vector<int>& features_, int nb_scales_, Scalar max_scale_,
                              const std::string& gls_file) {
  // The coordinates are checked before the cloud is stored. The message uses name, so the
  // constructor sets it before it calls here.
  orla::geometry::require_finite(points, "cloud " + name);
  geometry.set_points(points, normals);
  if (!gls_file.empty()) {
    // Reused only when made with these parameters from this very cloud.
    const long long n = geometry.size();
    std::string why;
    // The header is compared first, and the fingerprint is computed only when it matches. why
    // therefore holds the reason of the test that failed.
    if (descriptor_header_matches(gls_file, nb_scales_, static_cast<float>(max_scale_), features_,
                                  n, &why) &&
        descriptor_record_matches(gls_file, n, orla::geometry::cloud_fingerprint(geometry), &why)) {
      full_data = read_gls(gls_file);
      return true;
    }
    log("", 1) << "descriptor file " << gls_file << " not reused: " << why
               << "; computing the descriptors";
  }
  full_data = compute_gls(geometry, features_, nb_scales_, max_scale_);
  return true;
}

template <typename Scalar>
bool Data<Scalar>::load_data(std::string list_file, std::vector<int> features_, int nb_scales_,
                             Scalar max_scale_) {
  std::vector<MatrixType> matrices;
  std::vector<std::vector<int>> label_sets;
  orla::InputFile in;
  std::string why;
  // A list that cannot be opened is logged, and organize_data still runs below with no matrices.
  if (!in.open(list_file, why)) log("", 1) << "training list " << why;
  if (in.is_open()) {
    bool binary = false;
    std::string line;
    // Lines are paths: a longer one ends the list (reported below).
    while (in.line(line, 8192)) {
      if (line.empty() || line[0] == '#') continue;
      if (line == "binary") {
        // Applies to the lines that follow: their labels come from "_multi.blb" instead of ".lb".
        // Nothing switches back, so text-labelled clouds must stand before this word in the list.
        binary = true;
        continue;
      }
      // A new cloud for each line: its points and tree are released at the end of the turn, and
      // only descriptors and labels are kept.
      orla::Geometry cloud;
      std::vector<int> cloud_labels;
      if (!binary) {
        std::cout << line + ".ply" << std::endl;
        std::cout << line + ".lb" << std::endl;
        orla::geometry::PLY::load(line + ".ply", cloud, false, true);
        cloud_labels = getlable(line + ".lb");
      } else {
        orla::geometry::PLY::load(line + ".ply", cloud, false, true);
        cloud_labels = getbinarylable(line + "_multi.blb");
      }
      orla::geometry::require_finite(cloud.points_data(), line + ".ply");
      matrices.push_back(compute_gls(cloud, features_, nb_scales_, max_scale_));
      // Matrices and label sets grow in step, so the same index means the same cloud in both.
      label_sets.push_back(std::move(cloud_labels));
    }
    if (in.failed()) log("", 1) << "training list " << in.error() << "; the rest is not read";
  }
  organize_data(matrices, label_sets);
  return true;
}

// Replaces full_data and labels with the balanced columns, using the class count in nb_classes,
// which callers set beforehand. The result is built in a local matrix and then moved, so the
// descriptors are not copied again.
template <typename Scalar>
void Data<Scalar>::organize_data(std::vector<MatrixType>& matrices,
                                 std::vector<std::vector<int>>& label_sets) {
  MatrixType balanced;
  organize_columns(matrices, label_sets, nb_classes, balanced, labels);
  full_data = std::move(balanced);
}

// Makes slice index the current batch. Slice 0 must come first, as it empties full_data and
// prepares what the later slices share; calling concat() after each slice then collects the
// batches in point order. An index out of range leaves the current batch as it is.
template <typename Scalar>
void Data<Scalar>::set_slice(int index) {
  if (index < 0 || index >= static_cast<int>(slices.size())) return;
  const Slice& slice = slices[static_cast<std::size_t>(index)];
  if (from_gls_file) {
    // The slices of a descriptor file are cut from its descriptors; slice 0 moves them
    // aside so that full_data collects the outputs (concat), as for a PLY cloud.
    if (index == 0 && !slice_source_taken) {
      // The flag tells that the source was already moved. A second run from slice 0 keeps that
      // source instead of replacing it with the outputs collected in full_data.
      slice_source = std::move(full_data);
      slice_source_taken = true;
    }
    if (index == 0) full_data.resize(0, 0);
    // Until slice 0 has been asked for, the descriptors are still in full_data.
    const MatrixType& source = slice_source_taken ? slice_source : full_data;
    // Both ends are clamped to the columns present: with 90 columns, the slice 80..100 gives 10
    // columns, and a slice that starts beyond 90 gives none.
    const Eigen::Index from = std::min<Eigen::Index>(slice.from, source.cols());
    const Eigen::Index to = std::min<Eigen::Index>(slice.to, source.cols());
    batch_data = source.middleCols(from, std::max<Eigen::Index>(0, to - from));
  } else {
    // (a copied dataset carries no tree: compute_gls_slice builds it when it is missing)
    // Slice 0 rebuilds the tree and prepares the cloud's descriptor plan (schedule, samplings,
    // sub-cloud trees); the later slices compute their columns from the same plan.
    if (index == 0) {
      full_data.resize(0, 0);
      // The tree comes before the plan, which is made on this cloud and is used later only while
      // the cloud still has a tree.
      geometry.build_kdtree();
      slice_plan.plan = std::make_shared<const GlsPlan>(geometry, slice.nb_scales,
                                                        static_cast<float>(slice.max_scale),
                                                        plane_test, slice.reference);
    }
    const GlsPlan* plan = slice_plan.plan.get();
    log("", 3) << "from " << slice.from << " to " << slice.to;
    // The kept plan serves only a slice with exactly the parameters it was made with. Otherwise,
    // for example when slice 0 was not run, compute_range makes a plan for this call. max_scale is
    // cast to float just as when the plan was made, so the exact comparison also holds for a wider
    // Scalar.
    if (plan && geometry.has_kdtree() && plan->nb_scales() == slice.nb_scales &&
        plan->max_scale() == static_cast<float>(slice.max_scale) &&
        plan->plane_test() == plane_test && plan->reference() == slice.reference) {
      batch_data = compute_with(*plan, slice.features, slice.from, slice.to, false);
    } else {
      batch_data = compute_range(geometry, slice.features, slice.nb_scales, slice.max_scale,
                                 slice.reference, slice.from, slice.to, false);
    }
  }
  // The new batch starts again at column 0, and its length is what was really delivered, which may
  // be less than the slice asked for.
  batch_length = batch_size = static_cast<int>(batch_data.cols());
  batch_index = 0;
}

// Appends the current batch to the right of full_data. The columns keep the order of the calls, so
// slices must be joined in ascending order for column i to belong to point i.
template <typename Scalar>
void Data<Scalar>::concat() {
  log("", 3) << "Concat " << full_data.cols() << " - " << batch_data.cols();
  // The first batch is taken as it is and sets the number of rows for those that follow.
  if (full_data.cols() == 0) {
    full_data = batch_data;
    return;
  }
  MatrixType joined(batch_data.rows(), full_data.cols() + batch_data.cols());
  // Eigen's comma initialiser needs equal row counts on both sides, hence the test before it.
  if (full_data.rows() == batch_data.rows()) {
    joined << full_data, batch_data;
  } else {
    log("", 1) << "concat: " << batch_data.rows() << " rows do not match the " << full_data.rows()
               << " rows collected so far, earlier columns dropped";
    joined = batch_data;
  }
  full_data = std::move(joined);
}

// Makes all of full_data one batch. It is a copy, so a later change of batch_data leaves full_data
// alone.
template <typename Scalar>
void Data<Scalar>::set_full_data() {
  batch_index = 0;
  batch_length = batch_size = static_cast<int>(full_data.cols());
  batch_data = full_data;
}

template <typename Scalar>
Scalar Data<Scalar>::getminscale(orla::Geometry* cloud) {
  if (cloud->size() == 0) return Scalar(0);  // no spacing to measure
  // The tree is built on the caller's cloud and stays there for later use.
  if (!cloud->has_kdtree()) cloud->build_kdtree();
  return static_cast<Scalar>(GlsPlan::minimum_scale(*cloud));
}

// The series is computed in float and then converted, so a wider Scalar gains no precision.
template <typename Scalar>
std::vector<Scalar> Data<Scalar>::sample(Scalar min_scale, Scalar max_scale_, int count) {
  const std::vector<float> series =
      GlsPlan::scale_series(static_cast<float>(min_scale), static_cast<float>(max_scale_), count);
  return std::vector<Scalar>(series.begin(), series.end());
}

// ----- descriptor files ----------------------------------------------------------------------

template <typename Scalar>
void Data<Scalar>::write_gls(std::string file) {
  // The header gets the parameters last recorded by compute_gls. The cloud's record is written
  // after the file and only when that succeeded, because load_cloud relies on the two together
  // before it reuses a file.
  const bool written = write_gls_file(file, full_data.template cast<float>(), nb_scales,
                                      static_cast<float>(max_scale), features, progress);
  // The record of the cloud, when the descriptors are those of this dataset's cloud.
  if (written && geometry.size() > 0 && full_data.cols() == geometry.size())
    write_descriptor_record(file, geometry.size(), orla::geometry::cloud_fingerprint(geometry));
}

template <typename Scalar>
void Data<Scalar>::write_gls_ASCII(std::string file) {
  write_gls_ascii_file(file, full_data.template cast<float>(), nb_scales,
                       static_cast<float>(max_scale), features);
}

template <typename Scalar>
typename Data<Scalar>::MatrixType Data<Scalar>::read_gls(std::string file) {
  return read_gls_file(file, progress).template cast<Scalar>();
}

template <typename Scalar>
bool Data<Scalar>::read_gls_header(std::string file, long& data_offset, int& nb_points_,
                                   int& nb_scales_, float& max_scale_,
                                   std::vector<int>& features_) {
  GlsHeader h;
  switch (read_gls_file_header(file, h)) {
    case GlsHeaderStatus::cannot_open:
      return true;
    case GlsHeaderStatus::bad_magic:
    case GlsHeaderStatus::damaged:
      return false;
    case GlsHeaderStatus::ok:
      break;
  }
  nb_scales_ = h.nb_scales;
  max_scale_ = h.max_scale;
  // features_ is input as well as output: for a file without a feature list the caller's own list
  // stays, and its size gives the record length. With 2 scales and 3 ids passed in, records are
  // counted as 6 values each.
  if (h.has_features) features_ = h.features;
  data_offset = h.data_offset;
  const long records = h.records(static_cast<long>(features_.size()));
  // The caller's count is an int, so a larger number of records is cut to INT_MAX.
  nb_points_ = records > INT_MAX ? INT_MAX : static_cast<int>(records);
  return true;
}

// ----- labels and selections -----------------------------------------------------------------

template <typename Scalar>
std::vector<int> Data<Scalar>::getlable(std::string path) {
  return read_text_labels(path);
}

template <typename Scalar>
std::vector<int> Data<Scalar>::getbinarylable(std::string path) {
  return read_binary_labels(path);
}

template <typename Scalar>
void Data<Scalar>::set_selection(const std::string& path, int nb_classes_) {
  nb_classes = nb_classes_;
  // Copied before organize_data replaces full_data with the balanced subset, so set_fill_mode can
  // still deliver every column.
  fill_data = full_data;
  std::cout << "getting subset" << std::endl;
  std::vector<MatrixType> matrices;
  std::vector<std::vector<int>> label_sets;
  std::vector<int> columns;
  std::vector<int> selected_labels;
  // When the file cannot be read whole, nothing is pushed and organize_data runs with empty lists.
  if (read_selection_file(path, static_cast<long>(full_data.cols()), columns, selected_labels)) {
    MatrixType selected(full_data.rows(), static_cast<Eigen::Index>(columns.size()));
    // Columns are copied in file order, and a column named twice is copied twice, each time with
    // its own label.
    for (std::size_t j = 0; j < columns.size(); ++j)
      selected.col(static_cast<Eigen::Index>(j)) = full_data.col(columns[j]);
    matrices.push_back(std::move(selected));
    label_sets.push_back(std::move(selected_labels));
  }
  std::cout << "subset done" << std::endl;
  std::cout << "organizing data" << std::endl;
  organize_data(matrices, label_sets);
  std::cout << "organization done" << std::endl;
}

// Selects by indices in memory. They refer to full_data as it stands at the call, and
// organize_data then replaces it with the balanced subset. Unlike the overload that takes a file,
// this one leaves fill_data as it is.
template <typename Scalar>
void Data<Scalar>::set_selection(IdxType selection, int nb_classes_) {
  nb_classes = nb_classes_;
  std::cout << "getting subset" << std::endl;
  // Only complete pairs are used: 5 indices with 3 labels give the first 3 pairs.
  const std::size_t count = std::min(selection.indices.size(), selection.labels.size());
  if (selection.indices.size() != selection.labels.size())
    log("", 2) << "set_selection: " << selection.indices.size() << " indices and "
               << selection.labels.size() << " labels, the first " << count << " used";
  std::vector<int> chosen_labels;
  std::vector<Eigen::Index> chosen;
  for (std::size_t j = 0; j < count; ++j) {
    const int c = selection.indices[j];
    if (c < 0 || c >= full_data.cols()) {
      log("", 1) << "set_selection: column " << c << " outside 0.." << full_data.cols() - 1
                 << ", ignored";
      continue;
    }
    // The label is kept only together with its column, so the lists stay aligned: indices 4, -1, 7
    // with labels 0, 1, 2 leave columns 4 and 7 with labels 0 and 2.
    chosen.push_back(c);
    chosen_labels.push_back(selection.labels[j]);
  }
  // Sized after filtering, so the matrix has no unfilled columns for ignored indices.
  MatrixType selected(full_data.rows(), static_cast<Eigen::Index>(chosen.size()));
  for (std::size_t j = 0; j < chosen.size(); ++j)
    selected.col(static_cast<Eigen::Index>(j)) = full_data.col(chosen[j]);
  std::vector<MatrixType> matrices;
  std::vector<std::vector<int>> label_sets;
  matrices.push_back(std::move(selected));
  label_sets.push_back(std::move(chosen_labels));
  std::cout << "subset done" << std::endl;
  std::cout << "organizing data" << std::endl;
  organize_data(matrices, label_sets);
  std::cout << "organization done" << std::endl;
}

// Makes the columns kept in fill_data the current batch, where set_full_data would give those of
// full_data, which after a selection are the balanced ones. fill_data itself is copied and stays
// available.
template <typename Scalar>
void Data<Scalar>::set_fill_mode() {
  batch_index = 0;
  batch_length = batch_size = static_cast<int>(fill_data.cols());
  batch_data = fill_data;
}

}  // namespace Network
}  // namespace orla
