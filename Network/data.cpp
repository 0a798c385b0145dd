// The one instantiation of the descriptor dataset.
#include "Network/Data.h"
#include "Network/data_gls_impl.h"
#include "Network/data_model_impl.h"
#include "Network/data_output_impl.h"
#include "Network/data_passes_impl.h"

namespace orla {
namespace Network {

template class Data<float>;

}  // namespace Network
}  // namespace orla
