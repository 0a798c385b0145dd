// The common picture style: text through FreeType, the frame with caption and legend, cloud
// pictures and curve plots.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "render/curves.h"
#include "render/learning_curves.h"
#include "render/picture.h"
#include "render/text.h"

namespace {

// Allows a difference of one step per channel, because a colour given as float may be rounded or
// truncated on its way to a byte: 0.5 is 127.5, rounds to 128 here, and matches 127 to 129.
bool same(const std::uint8_t* p, const Eigen::Vector3f& c) {
  for (int k = 0; k < 3; ++k)
    if (std::abs(int(p[k]) - int(std::lround(255 * c[k]))) > 1) return false;
  return true;
}

// Pixels of colour c within rows [y0, y1).
int count_color(const render::Image& img, const Eigen::Vector3f& c, int y0, int y1) {
  // Rows are clamped to the image, so callers may pass ranges that reach outside it; an empty
  // range counts 0.
  int n = 0;
  for (int y = std::max(0, y0); y < std::min(img.height, y1); ++y)
    for (int x = 0; x < img.width; ++x) n += same(img.pixel(x, y), c);
  return n;
}

// Pixels clearly darker than the page within rows [y0, y1).
int count_ink(const render::Image& img, int y0, int y1) {
  // Looks at the red channel alone. Red, yellow and light grey legend colours therefore do not
  // count as ink, but a body with little red does, so callers choose rows that leave such a body
  // out.
  int n = 0;
  for (int y = std::max(0, y0); y < std::min(img.height, y1); ++y)
    for (int x = 0; x < img.width; ++x) n += img.pixel(x, y)[0] < 128;
  return n;
}

}  // namespace

TEST(RenderText, MeasuresAndDrawsInsideItsBox) {
  // Fatal, since no measurement below means anything without the font.
  ASSERT_TRUE(render::font_available()) << "the DejaVu Sans font of fonts-dejavu-core";
  const int w = render::text_width("edge", 16);
  EXPECT_GT(w, 16);
  EXPECT_LT(w, 64);
  // More than twice the width, because the blank between the words has a width of its own.
  EXPECT_GT(render::text_width("edge edge", 16), 2 * w);
  // Doubling the size should roughly double the width; one and a half times leaves room for
  // rounding to whole pixels.
  EXPECT_GT(render::text_width("edge", 32), w * 3 / 2);
  EXPECT_EQ(render::text_width("", 16), 0);
  // A control byte and a byte that is not valid UTF-8 must each take the width of one question
  // mark.
  EXPECT_EQ(render::text_width("\x01\xff", 16), render::text_width("??", 16));

  render::Image img(200, 60, 255, 255, 255);
  // The drawing call returns the same width that the measuring call predicts, so layouts can rely
  // on either.
  EXPECT_EQ(render::draw_text(img, "Hello", 20, 10, 20, {0, 0, 0}),
            render::text_width("Hello", 20));
  int inside = 0, outside = 0;
  for (int y = 0; y < img.height; ++y)
    for (int x = 0; x < img.width; ++x) {
      // 200 is a stricter limit than in count_ink, so the pale edge pixels of smoothed glyphs also
      // count when the box is checked.
      const bool ink = img.pixel(x, y)[0] < 200;
      // The box starts at (20, 10) with one pixel of slack to the left and above and two to the
      // right. Below the 20 px text height it allows 20 / 3 = 6 rows for descenders plus one, so
      // rows 9 to 36 are allowed.
      const bool in_box = x >= 19 && x < 20 + render::text_width("Hello", 20) + 2 && y >= 9 &&
                          y < 10 + 20 + 20 / 3 + 1;
      (ink ? (in_box ? inside : outside) : inside) += ink ? 1 : 0;
    }
  EXPECT_GT(inside, 50);
  EXPECT_EQ(outside, 0);
  // Clipped at every border without harm.
  render::draw_text(img, "clipped text", -30, -8, 20, {0, 0, 0});
  render::draw_text(img, "clipped text", 150, 50, 20, {0, 0, 0});
}

TEST(RenderPicture, FrameHoldsCaptionBodyAndLegend) {
  const render::Image body(300, 100, 10, 200, 30);
  const std::vector<render::LegendEntry> legend = {
      {"non-edge", Eigen::Vector3f(0.82f, 0.82f, 0.82f)},
      {"edge", {1, 0, 0}},
      {"near edge", {1, 1, 0}}};
  const render::Image page =
      render::framed(body, "cloud ABC/0133.ply\nnetwork vorlak_abc_binary", legend);
  const int m = render::Style::margin;
  // Caption and legend are narrower than the 300 pixel body, so the body alone sets the page
  // width.
  EXPECT_EQ(page.width, 300 + 2 * m);
  // The body, unchanged, below the two caption lines.
  int body_top = -1;
  // Walks down the middle column to the first pixel in the body colour. body_top stays -1 if none
  // is found, and the assertion below then stops the test before the value is used as an offset.
  for (int y = 0; y < page.height && body_top < 0; ++y)
    if (same(page.pixel(page.width / 2, y), {10 / 255.f, 200 / 255.f, 30 / 255.f})) body_top = y;
  ASSERT_GT(body_top, 2 * render::Style::caption_px);
  // Exactly 30000 matching pixels show that the body was neither scaled nor blended and that
  // nothing else on the page has its colour.
  EXPECT_EQ(count_color(page, {10 / 255.f, 200 / 255.f, 30 / 255.f}, 0, page.height), 300 * 100);
  EXPECT_GT(count_ink(page, 0, body_top), 100) << "caption text";
  // Every legend colour below the body, and the names beside them.
  const int below = body_top + 100;
  for (const auto& e : legend) EXPECT_GT(count_color(page, e.color, below, page.height), 50);
  // The three legend colours all have a high red value, so the dark pixels counted here come from
  // the names.
  EXPECT_GT(count_ink(page, below, page.height), 100);
  // A long caption widens the page; a long legend wraps into more rows.
  const render::Image wide = render::framed(body, std::string(80, 'W'), {});
  EXPECT_GT(wide.width, page.width);
  std::vector<render::LegendEntry> many;
  for (int c = 0; c < 12; ++c) many.push_back({"class " + std::to_string(c), {0.1f * c, 0, 0}});
  // Both pages have an empty caption and the same body, so the difference in height comes from the
  // legend rows alone.
  EXPECT_GT(render::framed(body, "", many).height, render::framed(body, "", legend).height);
  // Without caption and legend no space may be reserved for them.
  EXPECT_EQ(render::framed(body, "", {}).height, body.height + 2 * m);
}

TEST(RenderPicture, CloudPictureShowsEveryViewAndTheClassColours) {
  render::Points p, n, c;
  for (int i = 0; i < 2000; ++i) {
    // A grid of 50 columns and 40 rows over the unit square: i = 1999 gives column 49 and row 39,
    // so u = v = 1.
    const float u = (i % 50) / 49.f, v = (i / 50) / 39.f;
    p.push_back({u, v, 0});
    n.push_back({0, 0, 1});
    // Since 10 divides 50, the red points form whole lines, columns 0, 10, 20, 30 and 40, with 200
    // points in all.
    c.push_back(i % 10 == 0 ? Eigen::Vector3f(1, 0, 0) : Eigen::Vector3f(0.82f, 0.82f, 0.82f));
  }
  const render::Image img = render::cloud_picture(
      p, n, c, "cloud plane.ply, network test",
      {{"non-edge", Eigen::Vector3f(0.82f, 0.82f, 0.82f)}, {"edge", {1, 0, 0}}},
      {render::View::Iso, render::View::Top}, 200);
  EXPECT_EQ(img.width, 2 * 200 + 2 * render::Style::margin);
  EXPECT_GT(img.height, 200 + 2 * render::Style::caption_px);
  int reddish = 0;
  for (int y = 0; y < img.height; ++y)
    for (int x = 0; x < img.width; ++x) {
      const std::uint8_t* q = img.pixel(x, y);
      // Shading may darken the red, hence the low limit of 100. A grey point has equal channels
      // and cannot pass.
      reddish += q[0] > 100 && q[1] < 60 && q[2] < 60;
    }
  EXPECT_GT(reddish, 100);
}

TEST(RenderCurves, NiceTicks) {
  struct Case {
    double lo, hi;
    std::vector<double> ticks;
  };
  // The expected ticks are multiples of a round step and enclose the range: 0.13 to 0.92 widens to
  // 0 to 1, and -3 to 7 widens to -4 to 8 with step 2.
  const Case cases[] = {
      {0, 1, {0, 0.2, 0.4, 0.6, 0.8, 1}},         {0, 10, {0, 2, 4, 6, 8, 10}},
      {0.13, 0.92, {0, 0.2, 0.4, 0.6, 0.8, 1.0}}, {0.52, 0.61, {0.52, 0.54, 0.56, 0.58, 0.6, 0.62}},
      {-3, 7, {-4, -2, 0, 2, 4, 6, 8}},           {0, 250, {0, 50, 100, 150, 200, 250}},
  };
  for (const Case& c : cases) {
    const std::vector<double> t = render::nice_ticks(c.lo, c.hi);
    // Fatal, because the loop below indexes both vectors with the same i.
    ASSERT_EQ(t.size(), c.ticks.size()) << c.lo << " " << c.hi;
    // A tolerance is needed as steps such as 0.2 have no exact binary form, so 3 * 0.2 is not the
    // same double as 0.6.
    for (std::size_t i = 0; i < t.size(); ++i) EXPECT_NEAR(t[i], c.ticks[i], 1e-9);
  }
  // A range of zero length, or one with a NaN bound, has no usable step; a single tick is expected
  // instead of an endless or empty list.
  EXPECT_EQ(render::nice_ticks(1, 1).size(), 1u);
  EXPECT_EQ(render::nice_ticks(0, NAN).size(), 1u);
}

TEST(RenderCurves, PanelsDrawEverySeriesAndOneLegend) {
  render::Series train{"train loss", {0.1f, 0.3f, 0.8f}, {}, {}};
  render::Series test{"test loss", {0.9f, 0.4f, 0.1f}, {}, {}};
  for (int i = 0; i <= 20; ++i) {
    train.x.push_back(i);
    train.y.push_back(1.0 / (1 + i));
    test.x.push_back(i);
    test.y.push_back(i == 10 ? NAN : 1.2 / (1 + i));  // a gap
  }
  // Takes its x values from train, so it has to come after the loop that fills them.
  render::Series acc{"test accuracy", {0.2f, 0.6f, 0.2f}, train.x, {}};
  for (double x : acc.x) acc.y.push_back(0.5 + x / 50);
  render::Panel loss{"loss", "epoch", "cost", {train, test}};
  render::Panel accuracy{"accuracy", "epoch", "", {acc, train}};  // train repeated: one entry
  const render::Image img =
      render::curves_picture({loss, accuracy}, "training default, network vorlak", 300, 200);
  EXPECT_EQ(img.width, 600 + 2 * render::Style::margin);
  // Counts over the whole page, legend included. The gap in the test series must not stop the rest
  // of its curve from being drawn.
  for (const auto& s : {train, test, acc}) EXPECT_GT(count_color(img, s.color, 0, img.height), 40);
  // Empty panels and empty series draw axes only.
  const render::Image empty = render::curves_picture({render::Panel{}}, "", 200, 150);
  EXPECT_EQ(empty.width, 200 + 2 * render::Style::margin);
}

TEST(RenderCurves, LearningCurvesShowTrainAndTestInBothPanels) {
  render::LearningCurves c;
  for (int i = 0; i <= 30; ++i) {
    c.epoch.push_back(i / 3.0);
    c.train_loss.push_back(0.7 / (1 + i));
    c.train_accuracy.push_back(0.9 - 0.3 / (1 + i));
    // Tests fall on whole epochs, 11 of the 31 records. No two test values are neighbours in the
    // vectors, so a plot that joined direct neighbours alone would have no test line to draw.
    const bool tested = i % 3 == 0;
    c.test_loss.push_back(tested ? 0.8 / (1 + i) : NAN);
    c.test_accuracy.push_back(tested ? 0.88 - 0.3 / (1 + i) : NAN);
    c.test_mcc.push_back(tested ? 0.7 - 0.3 / (1 + i) : NAN);
  }
  const render::Image img = render::learning_curves_picture(c, "training run x\nnetwork y");
  EXPECT_EQ(img.width, 2 * 560 + 2 * render::Style::margin);
  // Three legend entries (train, test, MCC), their colours in the plots above the legend.
  const int legend_top = img.height - render::Style::margin - render::Style::legend_px - 8;
  // These must equal the colours learning_curves_picture gives to train, test and MCC; a change of
  // palette there needs the same change here.
  for (const Eigen::Vector3f& color :
       {Eigen::Vector3f(0.12f, 0.47f, 0.71f), Eigen::Vector3f(0.89f, 0.40f, 0.05f),
        Eigen::Vector3f(0.17f, 0.63f, 0.17f)}) {
    EXPECT_GT(count_color(img, color, 0, legend_top), 30);
    EXPECT_GT(count_color(img, color, legend_top, img.height), 30);
  }
  // A run without tests still draws.
  render::LearningCurves train_only{c.epoch, c.train_loss, c.train_accuracy, {}, {}, {}};
  EXPECT_GT(render::learning_curves_picture(train_only, "").height, 400);
}
