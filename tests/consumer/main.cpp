// Uses the installed library as another project would: reads a cloud given on the command line,
// queries its kd-tree and loads a shipped network from the installed folder.
#include <cstdio>
#include <exception>

#include "Network/networkhandler.h"
#include "geometry/CloudFile.h"
#include "geometry/Geometry.h"

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: consumer CLOUD\n");
    return 2;
  }
  try {
    orla::Geometry cloud;
    const auto info = orla::geometry::load_cloud(argv[1], cloud);
    cloud.build_kdtree();
    int neighbours = 0;
    for (const auto& n : cloud.k_nearest_neighbors(0, 4)) neighbours += n.index() >= 0;
    orla::Network::Networkhandler net;
    if (!net.load_net(std::string(ORLA_NETWORKS) + "/VORLAK_binary")) {
      std::fprintf(stderr, "no network in %s\n", ORLA_NETWORKS);
      return 1;
    }
    std::printf("%s %zu points, %d neighbours, %zu layers\n",
                orla::geometry::format_name(info.format), info.points, neighbours,
                net.layers.size());
  } catch (const std::exception& e) {
    std::fprintf(stderr, "%s\n", e.what());
    return 1;
  }
  return 0;
}
