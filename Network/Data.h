// orla::Network::Data: the descriptor dataset every network works on.
//
// A matrix with one column per sample (one point of a cloud) and one row per descriptor value,
// the cloud the samples come from, their class labels, the current mini-batch or evaluation
// slice, and the parameters the descriptors were computed with. Row s * F + c of a point's column
// holds entry c of the feature-id list at scale s (F = number of feature ids).
//
// Lifetimes: the progress collector that constructors 2 to 5 create is shared by the dataset
// and its copies and lives as long as the last of them; a collector given to constructor 6 is
// the caller's. A null `progress` means no reporting.
//
// Slices: a PLY dataset computes each slice's descriptors when the slice is selected; a dataset
// read from a descriptor file cuts them from the file's matrix. In both, set_slice(0) empties
// full_data so that concat() collects one output column per sample, slice after slice (the
// descriptors of a descriptor file are kept aside for the later slices).
//
// The member definitions live in the Network/data_*_impl.h headers and are instantiated for
// float once, in Network/data.cpp.
#pragma once

#include "Network/ProgressCollecter.h"
#include "Network/gls_plan.h"
#include "geometry/Geometry.h"

#include <Eigen/Dense>
#include <Eigen/StdVector>

#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace orla {
namespace Network {

template <typename Scalar>
class Data {
 public:
  using MatrixType = Eigen::Matrix<Scalar, Eigen::Dynamic, Eigen::Dynamic>;
  using Vector3 = Eigen::Matrix<Scalar, 3, 1>;
  using Vector3Array = std::vector<Vector3, Eigen::aligned_allocator<Vector3>>;
  using Color = Eigen::Matrix<Scalar, 4, 1>;
  using ColorArray = std::vector<Color, Eigen::aligned_allocator<Color>>;

  // One evaluation slice: points (or columns) [from, to) and the descriptor parameters.
  struct Slice {
    Slice(int from_, int to_, std::vector<int> features_, int nb_scales_, Scalar max_scale_,
          ScaleReference reference_ = ScaleReference::box_diagonal)
        : from(from_),
          to(to_),
          features(std::move(features_)),
          nb_scales(nb_scales_),
          max_scale(max_scale_),
          reference(reference_) {}
    int from;
    int to;
    std::vector<int> features;
    int nb_scales;
    Scalar max_scale;
    ScaleReference reference;
  };

  // A selection of columns of full_data with the class of each.
  struct IdxType {
    std::vector<int> indices;
    std::vector<int> labels;
  };

  // 1. Empty dataset.
  Data();
  // 2. Slicing constructor: loads a PLY cloud (or reads a descriptor file) and cuts it into
  //    nb_slices slices; the descriptors of a PLY cloud are computed slice by slice later.
  Data(const std::string& name, const std::string& file, int nb_slices,
       const std::vector<int>& features, int nb_scales, Scalar max_scale);
  // 3. Whole-file constructor: load_ply, optionally with the labels beside the cloud.
  Data(const std::string& name, const std::string& file, const std::vector<int>& features,
       int nb_scales, Scalar max_scale, bool with_labels);
  // 4. Training-set constructor: the balanced set of the clouds listed in list_file.
  Data(const std::string& name, const std::string& list_file, const std::vector<int>& features,
       int nb_scales, Scalar max_scale, int nb_classes);
  // 5. Selection constructor: load_ply without labels, then set_selection(selection_file).
  Data(const std::string& name, const std::string& file, const std::vector<int>& features,
       int nb_scales, Scalar max_scale, const std::string& selection_file, int nb_classes);
  // 6. In-memory cloud; progress is not owned and may be null (no reporting). The descriptors
  //    are read from gls_file when it is not empty, else computed.
  Data(const std::string& name, const Vector3Array& points, const Vector3Array& normals,
       const std::vector<int>& features, int nb_scales, Scalar max_scale,
       ProgressCollecter* progress, const std::string& gls_file);

  // Loaders.
  bool load_ply(const std::string& file, const std::vector<int>& features, int nb_scales,
                Scalar max_scale, bool with_labels);
  bool load_ply_slice(const std::string& file, const std::vector<int>& features, int nb_scales,
                      Scalar max_scale, int nb_slices);
  bool load_cloud(const Vector3Array& points, const Vector3Array& normals,
                  const std::vector<int>& features, int nb_scales, Scalar max_scale,
                  const std::string& gls_file);
  bool load_data(std::string list_file, std::vector<int> features, int nb_scales, Scalar max_scale);

  // Class balancing into full_data and labels (see Network/data_organize.h for bad input).
  void organize_data(std::vector<MatrixType>& matrices, std::vector<std::vector<int>>& label_sets);

  // Slice protocol.
  void set_slice(int index);
  void concat();

  // Whole-dataset batch and outputs.
  void set_full_data();
  MatrixType output() const { return batch_data; }
  MatrixType get_classification() const { return batch_data; }

  // Mini-batches, costs and statistics of the training passes. The network passes themselves
  // are the operators || (inference) and >> (training) of Network/networkhandler_passes.h,
  // where these members are implemented.
  int set_batch_size(int n);
  void set_batch(int j);
  std::vector<int> get_labs() const;
  static MatrixType costfun(const MatrixType& P, MatrixType Y, int cost_kind);
  static MatrixType der_costfun(const MatrixType& P, MatrixType Y, int cost_kind);
  MatrixType get_cost(Scalar& cost, Scalar& accuracy, int cost_kind);
  void get_stats(Scalar& cost, Scalar& precision, Scalar& recall, Scalar& iou, int cost_kind);
  std::string fone(int mode);
  Scalar float_fone();

  std::string get_name() const { return name; }

  // Scale schedule.
  Scalar getminscale(orla::Geometry* cloud);
  std::vector<Scalar> sample(Scalar min_scale, Scalar max_scale, int count);

  // Descriptor computation.
  MatrixType compute_gls(orla::Geometry& cloud, std::vector<int> features, int nb_scales,
                         Scalar max_scale);
  MatrixType compute_gls_slice(orla::Geometry& cloud, std::vector<int> features, int nb_scales,
                               Scalar max_scale, int from, int to);

  // Descriptor files.
  void write_gls(std::string file);
  void write_gls_ASCII(std::string file);
  MatrixType read_gls(std::string file);
  bool read_gls_header(std::string file, long& data_offset, int& nb_points, int& nb_scales,
                       float& max_scale, std::vector<int>& features);

  // Labels and selections.
  std::vector<int> getlable(std::string path);
  std::vector<int> getbinarylable(std::string path);
  void set_selection(const std::string& path, int nb_classes);
  void set_selection(IdxType selection, int nb_classes);
  void set_fill_mode();

  // Classified cloud output.
  void save_ply(std::string base, int mode, ColorArray& colors, float& confidence, float& unused_f,
                int& unused_i, bool edges_only);

  MatrixType full_data;
  MatrixType batch_data;
  MatrixType fill_data;
  int batch_length = 0;
  int batch_size = 0;
  int batch_index = 0;
  std::vector<int> labels;
  orla::Geometry geometry;
  int nb_classes = 0;
  std::string name;
  std::vector<Slice> slices;
  bool from_gls_file = false;
  int nb_scales = 0;
  Scalar max_scale = 0;
  // The reference of the scales compute_gls and compute_gls_slice compute (set it before
  // computing; the constructors that compute use the box diagonal).
  ScaleReference scale_reference = ScaleReference::box_diagonal;
  std::vector<int> features;
  ProgressCollecter* progress = nullptr;  // not owned; null means no reporting
  // How the descriptor fits tell planes from spheres (relative: the same descriptors for a
  // cloud and any scaled copy of it).
  spherefit::PlaneTest plane_test = spherefit::PlaneTest::absolute;

 private:
  // Keeps alive the collector that constructors 2 to 5 create; copies share it.
  std::shared_ptr<ProgressCollecter> owned_progress;
  // The descriptors that the slices of a descriptor-file dataset are cut from, once
  // set_slice(0) has emptied full_data to collect the outputs (see set_slice).
  MatrixType slice_source;
  bool slice_source_taken = false;
  // The per-cloud descriptor state set_slice(0) prepares for the later slices of `geometry`.
  // Copies and moves of the dataset start without it (it refers to this dataset's geometry).
  struct PlanCache {
    PlanCache() = default;
    PlanCache(const PlanCache&) {}
    PlanCache& operator=(const PlanCache&) {
      plan.reset();
      return *this;
    }
    std::shared_ptr<const GlsPlan> plan;
  };
  PlanCache slice_plan;

  void own_new_progress();
  void make_slices(int n, int nb_slices, const std::vector<int>& features, int nb_scales,
                   Scalar max_scale);
  // Descriptors of points [from, to) of a cloud whose kd-tree is built.
  MatrixType compute_range(orla::Geometry& cloud, const std::vector<int>& features, int nb_scales,
                           Scalar max_scale, ScaleReference reference, int from, int to,
                           bool report);
  // Logs the plan's schedule and computes points [from, to) from it.
  MatrixType compute_with(const GlsPlan& plan, const std::vector<int>& features, int from, int to,
                          bool report);
};

extern template class Data<float>;

}  // namespace Network
}  // namespace orla
