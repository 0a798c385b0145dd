// The compiled part of the Python module orla (python/orla/__init__.py is its face): cloud files,
// normal estimation, descriptors and classification on NumPy arrays.
//
// Arrays in: float32, C order, (n, 3); other dtypes or layouts are converted by pybind11 (one
// copy), the library then copies the points into its own cloud. Arrays out own the buffer the
// library computed (no copy): a capsule frees it with the array. The interpreter lock is released
// while the library works; a classification on the main thread still answers Ctrl-C. Errors of
// the library become orla.Error with the library's message, wrong arguments ValueError.
#include <pybind11/numpy.h>
#include <pybind11/pybind11.h>
#include <pybind11/stl.h>

#include <omp.h>

#include <chrono>
#include <cstdint>
#include <cstring>
#include <limits>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "Network/Data.h"
#include "geometry/CloudFile.h"
#include "geometry/Geometry.h"
#include "geometry/PLY.h"
#include "geometry/PLYColumns.h"
#include "plyio/plyio.h"
#include "spherefit/gls_feature.h"
#include "classify/classify.h"
#include "classify/prepare.h"
#include "geometry/denoise.h"
#include "geometry/finite.h"
#include "geometry/normals.h"
#include "geometry/prepare.h"
#include "Stuff/Log.h"

namespace py = pybind11;

namespace {

using FloatArray = py::array_t<float, py::array::c_style | py::array::forcecast>;
using VectorArray = orla::Geometry::VectorArray;
using ColorArray = orla::Geometry::ColorArray;
static_assert(sizeof(Eigen::Vector3f) == 3 * sizeof(float), "points are packed float triples");
static_assert(sizeof(Eigen::Vector4f) == 4 * sizeof(float), "colours are packed float quads");

// orla.InputWarning, a UserWarning: set when the module is imported.
PyObject* input_warning = nullptr;

// What the classification changed about the normals given, and a cloud made of thin walls: the
// lines orla-classify says about a file, as warnings of orla.InputWarning (an error where the
// warnings filter makes them one). Needs the interpreter lock.
// The library's messages name the options of orla-classify; here they name the arguments that
// do the same.
std::string in_python_terms(std::string text) {
  static const std::pair<const char*, const char*> spellings[] = {
      {"--non-finite drop", "non_finite=\"drop\""},
      {"--normals auto", "normals_mode=\"auto\""},
      {"--normals keep", "normals_mode=\"keep\""},
      {"--normals estimate", "normals_mode=\"estimate\""},
      {"--denoise off", "denoise=\"off\""},
  };
  for (const auto& [option, argument] : spellings)
    for (std::size_t at = text.find(option); at != std::string::npos;
         at = text.find(option, at + std::strlen(argument)))
      text.replace(at, std::strlen(option), argument);
  return text;
}

void warn_about_input(const orla::classify::Result& r) {
  const std::string lines[] = {
      orla::classify::describe_normals("cloud", r.normals_replaced, r.normals_filled,
                                       r.normals_reoriented),
      orla::classify::describe_thin_walls("cloud", r.thin_walls)};
  for (const std::string& line : lines)
    if (!line.empty() && PyErr_WarnEx(input_warning, line.c_str(), 2) < 0)
      throw py::error_already_set();
}

// An array over the buffer of `owner`, which the array keeps alive and frees.
template <typename T, typename Owner, typename DataOf>
py::array_t<T> adopt(Owner&& owner, DataOf data_of, std::vector<py::ssize_t> shape) {
  auto* heap = new Owner(std::move(owner));
  py::capsule free(heap, [](void* p) { delete static_cast<Owner*>(p); });
  return py::array_t<T>(shape, data_of(*heap), free);
}

py::array_t<float> rows_of(VectorArray&& v) {
  const py::ssize_t n = py::ssize_t(v.size());
  return adopt<float>(
      std::move(v), [](VectorArray& a) { return a.empty() ? nullptr : a.front().data(); }, {n, 3});
}

py::array_t<float> rows_of(ColorArray&& v) {
  const py::ssize_t n = py::ssize_t(v.size());
  return adopt<float>(std::move(v),
                      [](ColorArray& a) { return a.empty() ? nullptr : a.front().data(); }, {n, 4});
}

// The (n, width) array's data, or ValueError naming the argument.
const float* rows(const FloatArray& a, const char* name, py::ssize_t width, py::ssize_t n = -1) {
  if (a.ndim() != 2 || a.shape(1) != width)
    throw py::value_error(std::string(name) + ": an (n, " + std::to_string(width) +
                          ") array expected");
  if (n >= 0 && a.shape(0) != n)
    throw py::value_error(std::string(name) + ": " + std::to_string(a.shape(0)) + " rows for " +
                          std::to_string(n) + " points");
  return a.data();
}

using orla::classify::CloudView;

// The points (and normals) of the arrays, not owned; ValueError for wrong shapes.
CloudView view_of(const FloatArray& points, const std::optional<FloatArray>& normals) {
  CloudView v;
  v.points = rows(points, "points", 3);
  v.count = std::size_t(points.shape(0));
  if (normals) v.normals = rows(*normals, "normals", 3, points.shape(0));
  return v;
}

// The number of OpenMP threads for the scope of one call (0: as it was).
class ThreadCount {
 public:
  // Checked while the interpreter lock is held.
  static void check(int n) {
    if (n < 0) throw py::value_error("threads: 0 (all) or a positive count expected");
  }
  explicit ThreadCount(int n) : old_(omp_get_max_threads()) {
    if (n > 0) omp_set_num_threads(n);
  }
  ~ThreadCount() { omp_set_num_threads(old_); }
  ThreadCount(const ThreadCount&) = delete;
  ThreadCount& operator=(const ThreadCount&) = delete;

 private:
  int old_;
};

py::object or_none(bool present, py::object value) { return present ? value : py::none(); }

// (points, normals or None, colours or None, format name) of a cloud file.
py::tuple read_cloud(const std::string& path, bool ply_only) {
  orla::Geometry cloud;
  orla::geometry::CloudFileInfo info;
  {
    py::gil_scoped_release unlocked;
    orla::geometry::CloudFormat format;
    if (ply_only && !(orla::geometry::format_from_extension(path, format) &&
                      format == orla::geometry::CloudFormat::ply)) {
      // read_ply reads PLY whatever the name: the same reader, without the choice by extension.
      if (!orla::geometry::PLY::load(path, cloud, false, false))
        throw orla::geometry::CloudFileError(path, "no vertex element");
      info.points = std::size_t(cloud.size());
      info.normals = info.points > 0 && cloud.normals_data().size() == info.points;
      info.colors = info.points > 0 && cloud.colors_data().size() == info.points;
    } else {
      info = orla::geometry::load_cloud(path, cloud);
    }
  }
  py::object normals = or_none(info.normals, rows_of(std::move(cloud.normals_data())));
  py::object colors = or_none(info.colors, rows_of(std::move(cloud.colors_data())));
  return py::make_tuple(rows_of(std::move(cloud.points_data())), normals, colors,
                        orla::geometry::format_name(info.format));
}

void write_ply(
    const std::string& path, const FloatArray& points, const std::optional<FloatArray>& normals,
    const std::optional<FloatArray>& colors,
    const std::optional<py::array_t<std::int32_t, py::array::c_style | py::array::forcecast>>&
        classes,
    const std::optional<FloatArray>& edge_scores, bool binary) {
  const CloudView v = view_of(points, normals);
  const float* c = colors ? rows(*colors, "colors", 4, points.shape(0)) : nullptr;
  std::vector<std::int32_t> class_values;
  std::vector<float> score_values;
  if (classes) {
    if (classes->ndim() != 1 || classes->shape(0) != points.shape(0))
      throw py::value_error("classes: one per point expected");
    class_values.assign(classes->data(), classes->data() + classes->shape(0));
  }
  if (edge_scores) {
    if (edge_scores->ndim() != 1 || edge_scores->shape(0) != points.shape(0))
      throw py::value_error("edge_scores: one per point expected");
    if (!classes) throw py::value_error("edge_scores are written with classes only");
    score_values.assign(edge_scores->data(), edge_scores->data() + edge_scores->shape(0));
  }
  py::gil_scoped_release unlocked;
  orla::Geometry cloud = orla::classify::to_geometry(v);
  if (c) {
    auto& colors_out = cloud.colors_data();
    colors_out.resize(v.count);
    for (std::size_t i = 0; i < v.count; ++i)
      colors_out[i] = Eigen::Map<const Eigen::Vector4f>(c + 4 * i);
  }
  std::vector<orla::geometry::PLY::Column> columns;
  if (classes) columns = orla::geometry::PLY::class_columns(class_values, score_values);
  orla::geometry::PLY::save_with_columns(path, cloud, columns, binary);
}

py::array_t<float> estimate_normals(const FloatArray& points, std::optional<int> neighbours,
                                    int threads) {
  const CloudView v = view_of(points, std::nullopt);
  // none: the library's choice (16 neighbours, 6 on a clean cloud); else exactly that many
  if (neighbours && (*neighbours < 3 || *neighbours > 64))
    throw py::value_error("neighbours: from 3 to 64 expected");
  ThreadCount::check(threads);
  VectorArray normals;
  {
    py::gil_scoped_release unlocked;
    ThreadCount scope(threads);
    orla::Geometry cloud = orla::classify::to_geometry(v);
    orla::geometry::NormalOptions options;
    if (neighbours) {
      options.neighbours = *neighbours;
      options.clean_neighbours = 0;
      options.orientation_neighbours = std::min(options.orientation_neighbours, *neighbours);
    }
    orla::geometry::estimate_normals(cloud, options);
    cloud.reset();  // storage back in insertion order
    normals = std::move(cloud.normals_data());
  }
  return rows_of(std::move(normals));
}

// The cloud of the arrays for the denoiser: every point and normal finite (ValueError naming the
// first row that is not), normals made of unit length.
orla::Geometry finite_cloud(const CloudView& v) {
  orla::Geometry cloud = orla::classify::to_geometry(v);
  for (const auto* rows : {&cloud.points_data(), &cloud.normals_data()}) {
    const long bad = orla::geometry::first_non_finite(*rows);
    if (bad >= 0)
      throw py::value_error(std::string(rows == &cloud.points_data() ? "points" : "normals") +
                            ": row " + std::to_string(bad) + " is not finite");
  }
  orla::geometry::normalise_normals(cloud);
  return cloud;
}

py::array_t<float> denoise(const FloatArray& points, const FloatArray& normals, int threads) {
  const CloudView v = view_of(points, normals);
  ThreadCount::check(threads);
  orla::Geometry cloud = finite_cloud(v);
  VectorArray moved;
  {
    py::gil_scoped_release unlocked;
    ThreadCount scope(threads);
    // at the working scale of a classification, so that any unit gets the same points
    const int exponent = orla::geometry::working_scale_exponent(cloud);
    orla::geometry::scale_points(cloud, exponent);
    orla::geometry::denoise_along_normals(cloud);
    cloud.reset();  // storage back in insertion order
    orla::geometry::scale_points(cloud, -exponent);
    moved = std::move(cloud.points_data());
  }
  return rows_of(std::move(moved));
}

float noise_level(const FloatArray& points, const FloatArray& normals, int threads) {
  const CloudView v = view_of(points, normals);
  ThreadCount::check(threads);
  orla::Geometry cloud = finite_cloud(v);
  py::gil_scoped_release unlocked;
  ThreadCount scope(threads);
  orla::geometry::scale_points(cloud, orla::geometry::working_scale_exponent(cloud));
  return orla::geometry::measure_noise(cloud).ratio();
}

py::array_t<float> descriptors(const FloatArray& points, const FloatArray& normals, int scales,
                               float max_scale, const std::vector<int>& features, int threads) {
  const CloudView v = view_of(points, normals);
  if (scales < 1) throw py::value_error("scales: a positive count expected");
  if (!(max_scale > 0.f)) throw py::value_error("max_scale: a positive fraction expected");
  if (features.empty()) throw py::value_error("features: at least one feature id expected");
  ThreadCount::check(threads);
  for (int f : features)
    if (f < 0 || f >= orla::spherefit::kGlsFeatureCount)
      throw py::value_error("features: ids from 0 to " +
                            std::to_string(orla::spherefit::kGlsFeatureCount - 1) + " expected");
  using Matrix = orla::Network::Data<float>::MatrixType;
  Matrix d;
  {
    py::gil_scoped_release unlocked;
    ThreadCount scope(threads);
    orla::Geometry cloud = orla::classify::to_geometry(v);
    orla::Network::Data<float> data;
    d = data.compute_gls(cloud, features, scales, max_scale);
  }
  // One column per point, column-major: as (n, rows) it is already in C order.
  const py::ssize_t n = py::ssize_t(d.cols()), r = py::ssize_t(d.rows());
  return adopt<float>(std::move(d), [](Matrix& m) { return m.size() ? m.data() : nullptr; },
                      {n, r});
}

// Lets Ctrl-C, or any signal handler that raises, stop a classification on the main thread. The
// library asks stop_requested on the thread that called it; at most every 50 ms that takes the
// interpreter lock and runs the pending signal handlers. What a handler raises is kept, and
// raised again by raise_kept once the library has stopped. Made and destroyed with the lock held.
class SignalObserver : public orla::classify::Observer {
 public:
  SignalObserver() {
    const py::object main = py::module_::import("threading").attr("main_thread")();
    main_thread_ =
        py::int_(main.attr("ident")).cast<unsigned long>() == PyThread_get_thread_ident();
  }
  ~SignalObserver() override {
    Py_XDECREF(type_);
    Py_XDECREF(value_);
    Py_XDECREF(trace_);
  }
  SignalObserver(const SignalObserver&) = delete;
  SignalObserver& operator=(const SignalObserver&) = delete;

  bool stop_requested() override {
    if (stopped_) return true;
    if (!main_thread_) return false;  // signal handlers run on the main thread only
    const auto now = std::chrono::steady_clock::now();
    if (now - last_ < std::chrono::milliseconds(50)) return false;
    last_ = now;
    py::gil_scoped_acquire locked;
    if (PyErr_CheckSignals() == 0) return false;
    PyErr_Fetch(&type_, &value_, &trace_);
    stopped_ = true;
    return true;
  }

  // With the lock held: the kept exception raised again (py::error_already_set), if there is one.
  void raise_kept() {
    if (!type_) return;
    PyErr_Restore(type_, value_, trace_);
    type_ = value_ = trace_ = nullptr;
    throw py::error_already_set();
  }

 private:
  bool main_thread_ = false;
  bool stopped_ = false;
  std::chrono::steady_clock::time_point last_{};
  PyObject* type_ = nullptr;
  PyObject* value_ = nullptr;
  PyObject* trace_ = nullptr;
};

// A loaded network, reused for any number of clouds.
class PyClassifier {
 public:
  PyClassifier(const std::string& network, const std::string& networks_dir) {
    orla::classify::NetworkOptions options;
    options.network = network;
    options.program_dir = networks_dir;
    py::gil_scoped_release unlocked;
    classifier_ = std::make_unique<orla::classify::Classifier>(options);
  }

  py::object classify(const FloatArray& points, const std::optional<FloatArray>& normals,
                      bool scores, int threads, std::uint64_t memory, const std::string& non_finite,
                      std::optional<float> threshold, const std::string& denoise,
                      const std::string& normals_mode) const {
    const CloudView v = view_of(points, normals);
    ThreadCount::check(threads);
    orla::classify::Options options;
    const auto normals_as = orla::classify::normals_mode(normals_mode);
    if (!normals_as)
      throw std::invalid_argument("normals_mode: '" + normals_mode +
                                  "' is not auto, keep or estimate");
    options.normals = *normals_as;
    const auto mode = orla::classify::non_finite_mode(non_finite);
    if (!mode)
      throw std::invalid_argument("non_finite: '" + non_finite + "' is not refuse or drop");
    options.non_finite = *mode;
    const auto denoising = orla::classify::denoise_mode(denoise);
    if (!denoising)
      throw std::invalid_argument("denoise: '" + denoise + "' is not auto, on or off");
    options.denoise = *denoising;
    options.keep_scores = scores;
    options.memory = memory;
    // refused by the library when outside (0, 1) or for a network of other than two classes
    options.edge_threshold = threshold;
    orla::classify::Result r;
    SignalObserver observer;
    try {
      py::gil_scoped_release unlocked;
      ThreadCount scope(threads);
      r = classifier_->classify(v, options, &observer);
    } catch (const orla::classify::Interrupted&) {
      observer.raise_kept();
      throw;
    }
    warn_about_input(r);
    const py::ssize_t n = py::ssize_t(r.classes.size());
    py::array_t<std::int8_t> classes(n);
    auto out = classes.mutable_unchecked<1>();
    for (py::ssize_t i = 0; i < n; ++i) out(i) = std::int8_t(r.classes[std::size_t(i)]);
    if (!scores) return std::move(classes);
    const py::ssize_t c = r.class_count;
    auto values =
        adopt<float>(std::move(r.scores),
                     [](std::vector<float>& s) { return s.empty() ? nullptr : s.data(); }, {n, c});
    return py::make_tuple(classes, values);
  }

  std::string network_stem() const { return classifier_->network_stem(); }
  int class_count() const { return classifier_->class_count(); }
  float edge_threshold() const { return classifier_->edge_threshold(); }
  py::tuple parameters() const {
    const auto& p = classifier_->parameters();
    return py::make_tuple(p.nb_scales, p.max_scale, p.features);
  }

 private:
  std::unique_ptr<orla::classify::Classifier> classifier_;
};

}  // namespace

PYBIND11_MODULE(_orla, m) {
  m.doc() = "ORLA's compiled part; use the package orla.";
  static py::exception<std::runtime_error> error(m, "Error", PyExc_RuntimeError);
  input_warning = PyErr_NewException("orla._orla.InputWarning", PyExc_UserWarning, nullptr);
  if (!input_warning) throw py::error_already_set();
  m.attr("InputWarning") = py::handle(input_warning);
  py::register_exception_translator([](std::exception_ptr p) {
    try {
      if (p) std::rethrow_exception(p);
    } catch (const std::invalid_argument& e) {
      PyErr_SetString(PyExc_ValueError, e.what());
    } catch (const orla::classify::Error& e) {
      error(in_python_terms(e.what()).c_str());
    } catch (const orla::geometry::CloudFileError& e) {
      error(e.what());
    } catch (const plyio::Error& e) {
      error(e.what());
    }
  });

  // The library's progress lines are not written into the host's standard output unless asked.
  orla::set_output_lines(false);
  m.def("set_verbose", &orla::set_output_lines, py::arg("on"));
  m.def("read_cloud", &read_cloud, py::arg("path"), py::arg("ply_only"));
  m.def("write_ply", &write_ply, py::arg("path"), py::arg("points"), py::arg("normals"),
        py::arg("colors"), py::arg("classes"), py::arg("edge_scores"), py::arg("binary"));
  m.def("estimate_normals", &estimate_normals, py::arg("points"), py::arg("neighbours"),
        py::arg("threads"));
  m.def("denoise", &denoise, py::arg("points"), py::arg("normals"), py::arg("threads"));
  m.def("noise_level", &noise_level, py::arg("points"), py::arg("normals"), py::arg("threads"));
  m.attr("NOISY_ABOVE") = orla::geometry::DenoiseOptions{}.noisy_above;
  m.def("descriptors", &descriptors, py::arg("points"), py::arg("normals"), py::arg("scales"),
        py::arg("max_scale"), py::arg("features"), py::arg("threads"));
  py::class_<PyClassifier>(m, "Classifier")
      .def(py::init<const std::string&, const std::string&>(), py::arg("network"),
           py::arg("networks_dir"))
      .def("classify", &PyClassifier::classify, py::arg("points"), py::arg("normals"),
           py::arg("scores"), py::arg("threads"), py::arg("memory"), py::arg("non_finite"),
           py::arg("threshold"), py::arg("denoise"), py::arg("normals_mode"))
      .def_property_readonly("network_file", &PyClassifier::network_stem)
      .def_property_readonly("class_count", &PyClassifier::class_count)
      .def_property_readonly("edge_threshold", &PyClassifier::edge_threshold)
      .def_property_readonly("parameters", &PyClassifier::parameters);
}
