// Layer<float>: the text block of a layer and the one instantiation of the class.
#include "Network/Layer.h"

#include <locale>
#include <sstream>

namespace orla {
namespace Network {

template <typename T>
std::string Layer<T>::toString() const {
  std::ostringstream out;
  out.imbue(std::locale::classic());
  out << (devided ? "devided" : "full") << "\n";
  out << out_size << " " << in_size << " " << activation_type << "\n";
  out << "w\n";
  for (Eigen::Index i = 0; i < weights.rows(); ++i) {
    for (Eigen::Index j = 0; j < weights.cols(); ++j) out << weights(i, j) << " ";
    out << "\n";
  }
  out << "b\n";
  for (Eigen::Index i = 0; i < bias.rows(); ++i) out << bias(i, 0) << "\n";
  out << "layerend\n";
  return out.str();
}

template class Layer<float>;

}  // namespace Network
}  // namespace orla
