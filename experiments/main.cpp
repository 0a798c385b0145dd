// orla-experiments: reproduces the figures and tables of the study from the networks in
// "./Networks/" and the clouds in "./PLY/", writing everything below "generated_data/".
//   orla-experiments [--small-abc] [-q]
// "--small-abc" (as the first argument) restricts the CAD-model collection to 17 clouds; other
// arguments are ignored. --help and --version follow the convention of tools/common/args.h;
// without arguments the whole roster runs.
#include <iostream>
#include <streambuf>
#include <string>

#include "experiments/figures.h"
#include "experiments/networks.h"
#include "experiments/tables.h"
#include "experiments/toolkit.h"
#include "tools/common/args.h"

#include "Stuff/AtomicFile.h"

#include <exception>
#include <iostream>
#include <string>
namespace {

const char* const kHelp = R"(Usage: orla-experiments [--small-abc] [-q]

Reproduces the figures and tables of the study. Run it in a folder holding Networks/ (the
networks vorlak_abc_binary.net, VORLAK_binary.net and vorlak_2c_binary.net) and PLY/ (the test
clouds that `orla-synth suite PLY` writes); everything is written below generated_data/:
  fig*_*.ply, fig*_*.png        the classified clouds of the figures, each with a picture
  fig7_*.txt, tab4_*.txt        the class lists that Table 4 scores
  default_files/, abc_files/    the class lists of the batch runs, one folder per network
  tab4.csv, tab7.csv, tab8.csv  the score tables (see the README, "What the tables and
                                figures show")
The runs are made in a fixed order, later ones reading what earlier ones wrote; a network
that cannot be loaded is reported on standard error and the roster goes on.

Options:
  --small-abc   as the first argument: the CAD-model collection of Table 8 is 17 parts instead
                of all 7168
  -q, --quiet   no run banners on standard output (messages stay on standard error)
  -h, --help    this text
  --version     the program's version
Any other argument is ignored (the roster takes no other input).

Exit status: 0 done; 1 the work failed (no usage errors: arguments are never refused).
)";

// Swallows the run banners when quiet.
class NullBuffer : public std::streambuf {
 protected:
  int overflow(int c) override { return traits_type::not_eof(c); }
  std::streamsize xsputn(const char*, std::streamsize n) override { return n; }
};

}  // namespace

int main(int argc, char** argv) {
  using namespace orla::experiments;
  namespace tools = orla::tools;
  const int early = tools::help_or_version(argc, argv, "orla-experiments", kHelp);
  if (early >= 0) return early;
  // The roster's own argument: "--small-abc" counts only as the first argument; any other
  // argument is ignored, as it always was, but -q / --quiet anywhere silences the banners.
  const bool small = argc > 1 && std::string(argv[1]) == "--small-abc";
  bool quiet = false;
  for (int i = 1; i < argc; ++i)
    quiet = quiet || std::string(argv[i]) == "-q" || std::string(argv[i]) == "--quiet";
  static NullBuffer null;  // outlives every use of std::cout
  if (quiet) std::cout.rdbuf(&null);

  try {
    Networks networks;
    initNetwork(networks.abc_net, "vorlak_abc_binary");
    initNetwork(networks.default_net, "VORLAK_binary");
    initNetwork(networks.two_class_net, "vorlak_2c_binary");
    mkdir("generated_data");
    orla::remove_stale_temporaries("generated_data");  // left by a killed earlier run

    // Later runs read the files that earlier ones write: the order is binding.
    fig1b(networks);
    fig7_and_tab4_aux(networks);
    fig15(networks);
    fig17(networks);
    fig18(networks);
    fig19(networks);
    abc_gen(networks, small);
    default_gen(networks);
    tab4(networks);
    tab7(networks);
    tab8(networks, small);
  } catch (const std::exception& e) {
    // A cloud that cannot be read (or holds a non-finite coordinate) ends the run: the tables
    // would otherwise be made from missing or earlier results.
    std::cerr << "orla-experiments: " << e.what() << std::endl;
    return 1;
  }
  return 0;
}
