// The six figure runs, each a banner and a fixed list of evaluations.
#include "experiments/figures.h"

#include "experiments/evaluation.h"
#include "experiments/picture.h"
#include "experiments/toolkit.h"

#include <string>
#include <vector>

namespace orla {
namespace experiments {
namespace {

// One evaluation of a figure run: network, cloud below "./PLY/", output base below
// "generated_data/", and whether the class list is written beside the PLY cloud. A PNG picture
// of the classified cloud is written beside the PLY cloud as well.
struct FigureItem {
  // A pointer to member, so a list can name a network without holding a Networks object;
  // run_figure applies it to the object it was given.
  Network::Networkhandler Networks::*network;
  const char* cloud;
  const char* output;
  bool txt;
};

// Items run in list order. evalply writes the classified cloud, then write_picture reads that same
// file back, so the two calls cannot be swapped.
void run_figure(Networks& networks, const std::string& title,
                const std::vector<FigureItem>& items) {
  bigMessage(title, "");
  for (const FigureItem& item : items) {
    // The PLY flag is fixed to true because the picture is drawn from that file; it also means
    // evalply is not called here with both flags off, which would end the process.
    evalply(networks.*item.network, item.cloud, item.output, item.txt, true);
    // The returned bool is dropped on purpose: a picture that fails is reported by write_picture
    // itself, and the remaining items still run.
    write_picture(std::string("generated_data/") + item.output, item.cloud, networks.*item.network);
  }
}

}  // namespace

// Both items classify the same cloud, so the output names must differ or the second result would
// replace the first.
void fig1b(Networks& networks) {
  run_figure(networks, "FIGURE 1b",
             {{&Networks::abc_net, "ABC/0133.ply", "fig1b_0133_abc", false},
              {&Networks::default_net, "ABC/0133.ply", "fig1b_0133_default", false}});
}

// Seven clouds run through two networks, fourteen evaluations in all. Each item asks for the class
// list because tab4 later opens these files under names it spells out itself; an output renamed
// here, or a txt flag turned off, makes the scoring there end the process for lack of a file.
void fig7_and_tab4_aux(Networks& networks) {
  run_figure(
      networks, "FIGURE 7",
      {{&Networks::default_net, "Other/CubeFractal2.ply", "fig7_Frac2Gauss0", true},
       {&Networks::default_net, "Other/Frac2Guass1Noise.ply", "fig7_Frac2Gauss1", true},
       {&Networks::default_net, "Other/Frac2Guass2Noise.ply", "fig7_Frac2Gauss2", true},
       {&Networks::default_net, "Other/Frac2Guass3Noise.ply", "fig7_Frac2Gauss3", true},
       {&Networks::default_net, "Other/Frac2Guass12Noise.ply", "fig7_Frac2Gauss12", true},
       {&Networks::default_net, "Other/Frac2Guass14Noise.ply", "fig7_Frac2Gauss14", true},
       {&Networks::default_net, "Other/TwoPlane90.ply", "tab4_angle", true},
       {&Networks::two_class_net, "Other/CubeFractal2.ply", "tab4_Frac2Gauss0_2c", true},
       {&Networks::two_class_net, "Other/Frac2Guass1Noise.ply", "tab4_Frac2Gauss1_2c", true},
       {&Networks::two_class_net, "Other/Frac2Guass2Noise.ply", "tab4_Frac2Gauss2_2c", true},
       {&Networks::two_class_net, "Other/Frac2Guass3Noise.ply", "tab4_Frac2Gauss3_2c", true},
       {&Networks::two_class_net, "Other/Frac2Guass12Noise.ply", "tab4_Frac2Gauss12_2c", true},
       {&Networks::two_class_net, "Other/Frac2Guass14Noise.ply", "tab4_Frac2Gauss14_2c", true},
       {&Networks::two_class_net, "Other/TwoPlane90.ply", "tab4_angle_2c", true}});
}

// Same pairing as fig1b on another cloud. No class list is written, since no table reads these
// outputs.
void fig15(Networks& networks) {
  run_figure(networks, "FIGURE 15",
             {{&Networks::abc_net, "ABC/7029.ply", "fig15_7029_abc", false},
              {&Networks::default_net, "ABC/7029.ply", "fig15_7029_default", false}});
}

void fig17(Networks& networks) {
  run_figure(networks, "FIGURE 17",
             {{&Networks::default_net, "Other/lans.ply", "fig17_lans", false}});
}

void fig18(Networks& networks) {
  run_figure(networks, "FIGURE 18",
             {{&Networks::default_net, "Other/empire.ply", "fig18_empire", false}});
}

void fig19(Networks& networks) {
  run_figure(networks, "FIGURE 19",
             {{&Networks::default_net, "Other/ChristChurch-bryw.ply", "fig19_church", false}});
}

}  // namespace experiments
}  // namespace orla
