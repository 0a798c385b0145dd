// Mesh readers, preparation (welding, orientation, sharp edges) and agreement with labels made
// independently from the same mesh.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>

#include "plyio/plyio.h"
#include "synthetic/mesh.h"
#include "tests/scratch_dir.h"

using namespace synthetic;

namespace {

// Shared by the tests here, so a file name used twice means the later content replaces the earlier
// one.
const ScratchDir scratch("orla_synth_mesh_test_");

// Writes in binary mode so line ends and STL bytes reach the reader unchanged. The stream is a
// temporary, so the file is already flushed and closed when the path is returned.
std::string temp_file(const std::string& name, const std::string& content) {
  const std::string path = scratch.path(name);
  std::ofstream(path, std::ios::binary) << content;
  return path;
}

// A unit cube as 8 vertices and 6 quads (some given clockwise).
const char* kCubeVertices[8] = {"0 0 0", "1 0 0", "1 1 0", "0 1 0",
                                "0 0 1", "1 0 1", "1 1 1", "0 1 1"};
// As listed, each quad runs counter-clockwise seen from outside: 0 3 2 1 lies in z = 0 and its
// normal is -z. Faces are turned over later, in cube_off.
const int kCubeQuads[6][4] = {{0, 3, 2, 1}, {4, 5, 6, 7}, {0, 1, 5, 4},
                              {2, 3, 7, 6}, {1, 2, 6, 5}, {0, 4, 7, 3}};

// With flip_some, the odd faces (1, 3, 5) are written backwards, so 4 5 6 7 becomes 7 6 5 4.
// Preparation then has to restore a common orientation.
std::string cube_off(bool flip_some) {
  std::string s = "OFF\n# cube\n8 6 12\n";
  for (const char* v : kCubeVertices) s += std::string(v) + "\n";
  for (int f = 0; f < 6; ++f) {
    s += "4";
    for (int k = 0; k < 4; ++k)
      s += " " + std::to_string(kCubeQuads[f][flip_some && f % 2 ? 3 - k : k]);
    s += "\n";
  }
  return s;
}

std::string cube_obj() {
  std::string s = "# cube\n";
  for (const char* v : kCubeVertices) s += "v " + std::string(v) + "\n";
  // Mixes the index forms of OBJ: 1-based, with /1 or //2 suffixes whose targets do not exist
  // here, and negative ones counting back from the last vertex. For q[2] = 2 the file says -6,
  // which among 8 vertices is again vertex 2.
  for (const auto& q : kCubeQuads)
    s += "f " + std::to_string(q[0] + 1) + "/1 " + std::to_string(q[1] + 1) + " " +
         std::to_string(q[2] - 8) + " " + std::to_string(q[3] + 1) + "//2\n";
  return s;
}

// Cuts each quad into the fans (q0, q1, q2) and (q0, q2, q3), which keep its orientation. Each
// triangle carries its own corner copies, so the STL files hold 36 corners that must be welded
// back to 8.
void triangles_of_cube(std::vector<std::array<double, 9>>& t) {
  const double v[8][3] = {{0, 0, 0}, {1, 0, 0}, {1, 1, 0}, {0, 1, 0},
                          {0, 0, 1}, {1, 0, 1}, {1, 1, 1}, {0, 1, 1}};
  for (const auto& q : kCubeQuads)
    for (int k : {1, 2}) {
      const int idx[3] = {q[0], q[k], q[k + 1]};
      std::array<double, 9> tri;
      for (int j = 0; j < 3; ++j)
        for (int a = 0; a < 3; ++a) tri[3 * j + a] = v[idx[j]][a];
      t.push_back(tri);
    }
}

std::string cube_stl_ascii() {
  std::vector<std::array<double, 9>> t;
  triangles_of_cube(t);
  std::string s = "solid cube\n";
  for (const auto& tri : t) {
    // The stored normal is zero, so a usable face normal can come only from the vertices.
    s += " facet normal 0 0 0\n  outer loop\n";
    for (int j = 0; j < 3; ++j)
      s += "   vertex " + std::to_string(tri[3 * j]) + " " + std::to_string(tri[3 * j + 1]) + " " +
           std::to_string(tri[3 * j + 2]) + "\n";
    s += "  endloop\n endfacet\n";
  }
  return s + "endsolid cube\n";
}

// Binary STL layout: 80 header bytes, a 32-bit count, then 50 bytes per triangle, here 84 + 12 *
// 50 = 684 bytes. The count and floats are written in the host's byte order, which must be
// little-endian for the format.
std::string cube_stl_binary() {
  std::vector<std::array<double, 9>> t;
  triangles_of_cube(t);
  std::string s(80, ' ');
  const std::uint32_t n = static_cast<std::uint32_t>(t.size());
  s.append(reinterpret_cast<const char*>(&n), 4);
  for (const auto& tri : t) {
    // The first three floats are the normal and stay zero; the corners follow from index 3.
    float rec[12] = {0, 0, 0};
    for (int i = 0; i < 9; ++i) rec[3 + i] = static_cast<float>(tri[i]);
    s.append(reinterpret_cast<const char*>(rec), 48);
    s.append(2, '\0');
  }
  return s;
}

}  // namespace

TEST(SyntheticMesh, EveryFormatGivesTheSameCubeWithTwelveSharpEdgesAndOutwardNormals) {
  plyio::PLYData ply;
  ply.addElement("vertex", 8);
  std::vector<float> x, y, z;
  const double v[8][3] = {{0, 0, 0}, {1, 0, 0}, {1, 1, 0}, {0, 1, 0},
                          {0, 0, 1}, {1, 0, 1}, {1, 1, 1}, {0, 1, 1}};
  for (const auto& p : v) x.push_back(p[0]), y.push_back(p[1]), z.push_back(p[2]);
  ply.getElement("vertex").addProperty<float>("x", x);
  ply.getElement("vertex").addProperty<float>("y", y);
  ply.getElement("vertex").addProperty<float>("z", z);
  ply.addElement("face", 6);
  std::vector<std::vector<int>> faces;
  for (const auto& q : kCubeQuads) faces.push_back({q[0], q[1], q[2], q[3]});
  ply.getElement("face").addListProperty<int>("vertex_indices", faces);
  // Called with empty content just to obtain a path; the PLY writer then fills the file.
  const std::string ply_path = temp_file("cube.ply", "");
  ply.write(ply_path, plyio::DataFormat::Binary);
  const std::string paths[] = {
      ply_path, temp_file("cube.off", cube_off(true)), temp_file("cube.obj", cube_obj()),
      temp_file("cube_a.stl", cube_stl_ascii()), temp_file("cube_b.stl", cube_stl_binary())};
  for (const auto& path : paths) {
    const PreparedMesh m = prepare_mesh(read_mesh(path));
    EXPECT_EQ(m.mesh.vertices.size(), 8u) << path;
    EXPECT_EQ(m.mesh.triangles.size(), 12u) << path;
    EXPECT_NEAR(m.area, 6.0, 1e-9) << path;
    // Twelve triangles have 12 * 3 / 2 = 18 edges. Six are quad diagonals between coplanar
    // triangles and must not count as sharp, which leaves the 12 cube edges.
    EXPECT_EQ(m.sharp_edges.size(), 12u) << path;
    EXPECT_EQ(m.boundary_edges, 0u) << path;
    // The cube is convex, so a normal points outward exactly when it has a positive product with
    // the vector from the cube centre to the triangle's centroid.
    for (std::size_t f = 0; f < m.mesh.triangles.size(); ++f) {
      V3 c;
      for (int k : m.mesh.triangles[f]) c += m.mesh.vertices[k] * (1.0 / 3);
      EXPECT_GT(dot(m.face_normals[f], c - V3(0.5, 0.5, 0.5)), 0) << path;
    }
  }
  // Sampling labels points by their distance to the cube edges.
  const Cloud c = sample_mesh(prepare_mesh(read_mesh(paths[1])), 3000, 1);
  EXPECT_NEAR(c.spacing, std::sqrt(6.0 / 3000), 1e-12);
  const auto l = c.labels();
  for (std::size_t i = 0; i < c.positions.size(); ++i) {
    const V3& p = c.positions[i];
    double nearest = 1e9;  // distance to the nearest edge: two coordinates at 0 or 1
    // Axis a stands for the four edges parallel to it; the distance to the nearest is the
    // hypotenuse of the other two coordinates' distances to 0 or 1. For (0.5, 0.02, 0), a = 0
    // gives 0.02, below the spacing of about 0.0447, so the label is 1.
    for (int a = 0; a < 3; ++a) {
      const int b = (a + 1) % 3, d = (a + 2) % 3;
      const double db = std::min(p[b], 1 - p[b]), dd = std::min(p[d], 1 - p[d]);
      nearest = std::min(nearest, std::hypot(db, dd));
    }
    EXPECT_EQ(l[i], nearest <= c.spacing ? 1 : 0);
  }
}

TEST(SyntheticMesh, BadInputIsReportedWithTheFileName) {
  struct Case {
    const char* name;
    std::string content;
    const char* problem;
  };
  // The problem texts are fragments of the expected message, so rewording a reader's message means
  // changing them here too.
  const Case cases[] = {
      {"empty.off", "", "OFF"},
      {"truncated.off", "OFF\n3 1 0\n0 0 0\n1 0 0\n", "end of file"},
      {"huge.off", "OFF\n999999999999 1 0\n0 0 0\n", "out of range"},
      {"index.off", "OFF\n3 1 0\n0 0 0\n1 0 0\n0 1 0\n3 0 1 7\n", "out of range"},
      {"nan.off", "OFF\n3 1 0\n0 0 nan\n1 0 0\n0 1 0\n3 0 1 2\n", "bad vertex"},
      {"noface.obj", "v 0 0 0\nv 1 0 0\n", "no faces"},
      {"zero.obj", "v 0 0 0\nv 1 0 0\nv 0 1 0\nf 0 1 2\n", "out of range"},
      {"word.obj", "v 0 0 x\n", "bad vertex"},
      {"junk.stl", std::string(200, 'x'), "neither"},
      {"odd.stl", "solid s\n vertex 0 0 0\n vertex 1 0 0\nendsolid\n", "multiple of three"},
      {"mesh.xyz", "1 2 3\n", "unsupported"},
  };
  for (const auto& k : cases) {
    const std::string path = temp_file(k.name, k.content);
    try {
      read_mesh(path);
      ADD_FAILURE() << k.name << " was accepted";
    } catch (const std::runtime_error& e) {
      const std::string msg = e.what();
      // rfind with position 0 matches at the start alone, so this checks that the message begins
      // with the path.
      EXPECT_EQ(msg.rfind(path + ": ", 0), 0u) << msg;
      EXPECT_NE(msg.find(k.problem), std::string::npos) << msg;
    }
  }
  EXPECT_THROW(read_mesh("/nonexistent/dir/mesh.off"), std::runtime_error);
  // A binary STL header promising far more triangles than the file holds is not trusted.
  std::string stl(80, ' ');
  // At 50 bytes each, this count would call for about 215 GB, while the file ends after 84 bytes.
  const std::uint32_t n = 0xFFFFFFFFu;
  stl.append(reinterpret_cast<const char*>(&n), 4);
  EXPECT_THROW(read_mesh(temp_file("lying.stl", stl)), std::runtime_error);
}

TEST(SyntheticMesh, LabelsAgreeWithIndependentLabelsOfTheSameSamplePositions) {
  // example002 (OpenSCAD, CC0): mesh and every 50th of 50 000 sample positions with the label
  // another tool gave it (d = sqrt(area / 50000) = 0.341686697).
  const PreparedMesh m = prepare_mesh(read_mesh(ORLA_TEST_DATA_DIR "/synthetic/example002.off"));
  EXPECT_EQ(m.sharp_edges.size(), 204u);
  EXPECT_NEAR(std::sqrt(m.area / 50000), 0.341686697, 1e-8);
  plyio::PLYData ply(ORLA_TEST_DATA_DIR "/synthetic/example002_points.ply");
  const auto& v = ply.getElement("vertex");
  const auto x = v.getProperty<double>("x"), y = v.getProperty<double>("y"),
             z = v.getProperty<double>("z");
  const auto given = v.getProperty<int>("label");
  std::vector<V3> p, n(x.size());
  for (std::size_t i = 0; i < x.size(); ++i) p.push_back({x[i], y[i], z[i]});
  // The spacing is that of the full 50 000 samples, not of the subset read here; taken from the
  // subset it would be about seven times larger and label far more points 1.
  const Cloud c = label_positions(m, p, n, std::sqrt(m.area / 50000));
  const auto mine = c.labels();
  std::size_t same = 0, ones = 0;
  for (std::size_t i = 0; i < mine.size(); ++i) {
    same += mine[i] == given[i];
    ones += given[i] == 1;
  }
  // Without enough points labelled 1, labelling everything 0 could reach the agreement asked for
  // below.
  EXPECT_GT(ones, 50u);
  EXPECT_GE(static_cast<double>(same) / mine.size(), 0.97);
}
