// Writes lzf_compressed.pcd: a binary_compressed PCD whose data were compressed by liblzf itself
// (Debian's liblzf-dev, the compressor PCL carries a copy of), for the LZF reader's test. Not
// built with ORLA; made once by
//   g++ make_lzf_fixture.cpp -I/usr/include/liblzf -llzf -o /tmp/mk && /tmp/mk
// 400 points on a helix: x = cos(k/20), y = sin(k/20), z = k/400, normal (x, y, 0), fields
// x y z normal_x normal_y normal_z, one plane each.
#include <lzf.h>

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <vector>

int main() {
  const int n = 400;
  std::vector<float> planes;
  for (int c = 0; c < 6; ++c)
    for (int k = 0; k < n; ++k) {
      const float x = std::cos(k / 20.f), y = std::sin(k / 20.f), z = k / 400.f;
      const float v[6] = {x, y, z, x, y, 0.f};
      planes.push_back(v[c]);
    }
  const unsigned raw = unsigned(planes.size() * 4);
  std::vector<unsigned char> out(raw * 2);
  const unsigned packed = lzf_compress(planes.data(), raw, out.data(), unsigned(out.size()));
  FILE* f = std::fopen("lzf_compressed.pcd", "wb");
  std::fprintf(f,
               "# .PCD v0.7 - Point Cloud Data file format\nVERSION 0.7\n"
               "FIELDS x y z normal_x normal_y normal_z\nSIZE 4 4 4 4 4 4\nTYPE F F F F F F\n"
               "COUNT 1 1 1 1 1 1\nWIDTH %d\nHEIGHT 1\nVIEWPOINT 0 0 0 1 0 0 0\nPOINTS %d\n"
               "DATA binary_compressed\n",
               n, n);
  std::uint32_t sizes[2] = {packed, raw};
  std::fwrite(sizes, 4, 2, f);
  std::fwrite(out.data(), 1, packed, f);
  std::fclose(f);
  std::printf("%u bytes -> %u\n", raw, packed);
}
