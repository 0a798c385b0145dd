// Construction and loading of the runner's networks.
#include "experiments/networks.h"

#include <filesystem>
#include <iostream>

namespace orla {
namespace experiments {

// Builds the three handlers, each tied to its own progress collecter, and fills a handler from
// disk with its class colours set. The class declares the collecters before the handlers, so the
// raw pointers passed here are already valid and, as members are destroyed in reverse order,
// outlive the handlers. Moving those declarations would break this. initNetwork is then called
// once per handler, before any run uses it.
Networks::Networks()
    : abc_progress(std::make_unique<Network::ProgressCollecter>()),
      default_progress(std::make_unique<Network::ProgressCollecter>()),
      two_class_progress(std::make_unique<Network::ProgressCollecter>()),
      abc_net(abc_progress.get()),
      default_net(default_progress.get()),
      two_class_net(two_class_progress.get()) {}

void initNetwork(Network::Networkhandler& handler, const std::string& name) {
  const std::string stem = "./Networks/" + name;
  if (!handler.load_net(stem)) {
    // The loaders themselves only say "currpt file"; name what was looked for.
    namespace fs = std::filesystem;
    // With an error_code, exists does not throw: a file system error reads as "not there" and only
    // affects the wording of the message.
    std::error_code ec;
    const bool old_format = fs::exists(stem + ".strt", ec);
    // The inner quotes close and reopen the pair printed around the path, giving "x.strt" and
    // "x.net" for a stem x.
    const std::string path = old_format ? stem + ".strt\" and \"" + stem + ".net" : stem + ".net";
    const bool missing = !fs::exists(stem + ".net", ec);
    std::cerr << "Could not load network \"" << path << "\""
              << (missing ? ": no such file" : ": not a readable network file") << std::endl;
  }
  // Reached after a failed load as well, so the handler has its three colours either way.
  for (int c = 0; c < 3; ++c) {
    const Eigen::Vector4f color = Network::class_color(c);
    handler.setcolor(color[0], color[1], color[2], c);
  }
}

}  // namespace experiments
}  // namespace orla
