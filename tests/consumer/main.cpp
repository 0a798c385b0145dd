// Uses the installed library as another project would: reads the cloud given on the command line,
// queries its kd-tree and classifies it with the network used by default from the installed
// folder.
#include <cstdio>
#include <exception>

#include "classify/classify.h"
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
    orla::classify::NetworkOptions network;
    network.program_dir = ORLA_NETWORKS;
    const orla::classify::Classifier classifier(network);
    const orla::classify::Result result = classifier.classify(cloud, {});
    std::printf("%s %zu points, %d neighbours, %zu classes by %d-class network\n",
                orla::geometry::format_name(info.format), info.points, neighbours,
                result.classes.size(), result.class_count);
  } catch (const std::exception& e) {
    std::fprintf(stderr, "%s\n", e.what());
    return 1;
  }
  return 0;
}
