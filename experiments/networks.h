// The three pre-trained networks of the runner and how they are loaded and coloured.
#pragma once

#include "Network/ProgressCollecter.h"
#include "Network/networkhandler.h"

#include <memory>
#include <string>

namespace orla {
namespace experiments {

// The runner's networks; every run receives the one object that main owns.
struct Networks {
  Networks();
  Networks(const Networks&) = delete;
  Networks& operator=(const Networks&) = delete;

 private:
  // One progress collecter per handler, created before and released after the handlers.
  std::unique_ptr<Network::ProgressCollecter> abc_progress;
  std::unique_ptr<Network::ProgressCollecter> default_progress;
  std::unique_ptr<Network::ProgressCollecter> two_class_progress;

 public:
  Network::Networkhandler abc_net;        // "vorlak_abc_binary", rows "Vorlak-2C (ABC)"
  Network::Networkhandler default_net;    // "VORLAK_binary", rows "Vorlak (Default)"
  Network::Networkhandler two_class_net;  // "vorlak_2c_binary", rows "Vorlak-2C (Default)"
};

// Loads "./Networks/" + name into the handler and sets its class colours to white, red and
// yellow. A network that is missing or fails to load is reported on standard error with its
// path; the handler then keeps whatever layers it holds and the run goes on.
void initNetwork(Network::Networkhandler& handler, const std::string& name);

}  // namespace experiments
}  // namespace orla
