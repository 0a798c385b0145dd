// Explicit instantiations of the geometry class chain for float and dimension 3.
#include "geometry/Geometry.h"

namespace orla {
namespace geometry {

// Explicit instantiation compiles every ordinary member, used or not, so one that does not compile
// for these arguments fails here.
template class OrientedPointSet<float, 3>;
template class IndexedOrientedPointSet<float, 3>;
template class PolyGeometry<float, 3>;
template class FullGeometry<float, 3>;
template class Topology<float, 3>;
template class Geometry<float, 3>;
template class RangeNeighborQuery<IndexQuery<float, 3>>;
template class RangeNeighborQuery<PointQuery<float, 3>>;
template class KNearestNeighborQuery<IndexQuery<float, 3>>;
template class NeighborView_NEW<float, 3, false>;
// Container and comparison are the defaults, so std::less must order the pairs.
template class limited_priority_queue<PairIndexDistance<float>>;

// Instantiating the class leaves out its member templates, so add_property is instantiated once
// per value type.
template int FullGeometry<float, 3>::add_property<float>(const std::string&);
template int FullGeometry<float, 3>::add_property<unsigned char>(const std::string&);

}  // namespace geometry
}  // namespace orla
