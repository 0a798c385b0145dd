// PNG encoding speed: a 1440 x 480 picture of shaded splats, the size of the three-view
// pictures the programs write beside their clouds.
#include <benchmark/benchmark.h>

#include "render/png.h"

#include <algorithm>
#include <cstdint>

static render::Image splat_picture(int w, int h) {
  render::Image img(w, h);
  // The fixed start value gives the same picture on every run, so timings and PNG sizes stay
  // comparable.
  std::uint32_t state = 7;
  auto next = [&state] {
    // Unsigned arithmetic wraps modulo 2^32 by definition; bits 16 to 23 are returned because the
    // low bits of such a generator repeat quickly.
    state = state * 1103515245u + 12345u;
    return (state >> 16) & 0xff;
  };
  for (int k = 0; k < 4000; ++k) {
    // A draw is 0 to 255, so the largest cx is 255 * 1440 / 256 = 1434.
    const int cx = static_cast<int>(next() * w / 256), cy = static_cast<int>(next() * h / 256);
    const int rad = 2 + static_cast<int>(next() % 4);
    const std::uint8_t grey = static_cast<std::uint8_t>(80 + next() % 150);
    // Clamping keeps splats at the border inside the image.
    for (int y = std::max(0, cy - rad); y < std::min(h, cy + rad); ++y)
      for (int x = std::max(0, cx - rad); x < std::min(w, cx + rad); ++x)
        if ((x - cx) * (x - cx) + (y - cy) * (y - cy) < rad * rad)
          for (int c = 0; c < 3; ++c) img.pixel(x, y)[c] = grey;
  }
  return img;
}

static void BM_EncodePicture(benchmark::State& state) {
  const render::Image img = splat_picture(1440, 480);
  std::size_t bytes = 0;
  for (auto _ : state) bytes = render::encode_png(img).size();
  // Throughput counts the raw pixel bytes going in, not the PNG bytes coming out.
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) *
                          static_cast<int64_t>(img.rgb.size()));
  state.counters["png_bytes"] = static_cast<double>(bytes);
}
BENCHMARK(BM_EncodePicture)->Unit(benchmark::kMillisecond);

BENCHMARK_MAIN();
