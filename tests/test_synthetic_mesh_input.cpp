// Mesh input that is not a plain, well-formed file: directories, devices, FIFOs read once while
// a writer fills them, overlong lines refused by number, and binary STL whose triangle count
// does not match what follows.
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <csignal>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>

#include "scratch_dir.h"
#include "synthetic/mesh.h"

namespace fs = std::filesystem;

namespace {

const std::string kTetOff =
    "OFF\n4 4 0\n0 0 0\n1 0 0\n0 1 0\n0 0 1\n3 0 2 1\n3 0 1 3\n"
    "3 0 3 2\n3 1 2 3\n";

const std::string kTetAsciiStl =
    "solid t\n facet normal 0 0 0\n  outer loop\n   vertex 0 0 0\n   vertex 1 0 0\n"
    "   vertex 0 1 0\n  endloop\n endfacet\nendsolid t\n";

// A binary STL of `records` triangles whose header announces `announced`.
std::string binary_stl(std::uint32_t announced, std::uint32_t records) {
  std::string s(80, ' ');
  s.append(reinterpret_cast<const char*>(&announced), 4);
  for (std::uint32_t i = 0; i < records; ++i) {
    const float rec[12] = {0, 0, 0, 0, 0, 0, 1, 0, 0, 0, 1, static_cast<float>(i)};
    s.append(reinterpret_cast<const char*>(rec), sizeof rec);
    s.append(2, '\0');
  }
  return s;
}

enum class Kind { File, Fifo, Directory, Device, LongLine };

struct Case {
  const char* name;  // file name; its extension picks the reader
  Kind kind;
  std::string content;  // for LongLine: the start of a 64 MiB line
  const char* problem;  // expected in the message; nullptr: read, with `triangles` triangles
  std::size_t triangles;
};

}  // namespace

TEST(SyntheticMeshInput, SpecialAndHostileFilesAreReadOnceOrRefusedWithTheFileName) {
  const ScratchDir scratch("orla_mesh_input_");
  std::signal(SIGPIPE, SIG_IGN);  // a writer whose reader stopped early gets an error instead
  const Case cases[] = {
      {"dir.off", Kind::Directory, "", "is a directory", 0},
      {"zero.off", Kind::Device, "", "is a device", 0},
      {"zero.stl", Kind::Device, "", "is a device", 0},
      {"pipe.off", Kind::Fifo, kTetOff, nullptr, 4},
      {"pipe.obj", Kind::Fifo, "v 0 0 0\nv 1 0 0\nv 0 1 0\nf 1 2 3\n", nullptr, 1},
      {"pipe_ascii.stl", Kind::Fifo, kTetAsciiStl, nullptr, 1},
      {"pipe_binary.stl", Kind::Fifo, binary_stl(3, 3), nullptr, 3},
      {"pipe_truncated.stl", Kind::Fifo, binary_stl(3, 2), "truncated binary STL", 0},
      {"pipe_lying.stl", Kind::Fifo, binary_stl(0xFFFFFFFFu, 1), "file too large", 0},
      {"pipe_more.stl", Kind::Fifo, binary_stl(3, 3) + "x", "more data after", 0},
      {"truncated.stl", Kind::File, binary_stl(3, 2), "neither", 0},
      {"lying.stl", Kind::File, binary_stl(1000, 1), "neither", 0},
      {"binary.stl", Kind::File, binary_stl(2, 2), nullptr, 2},
      {"long.off", Kind::LongLine, "OFF ", "line 1 is longer than", 0},
      {"long.obj", Kind::LongLine, "v ", "line 1 is longer than", 0},
      {"long.stl", Kind::LongLine, "solid ", "line 1 is longer than", 0},
      {"word.off", Kind::File, "OFF\n" + std::string(300, '1') + " 1 0\n", "line 2: a word", 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string path = scratch.path(c.name);
    std::thread writer;
    switch (c.kind) {
      case Kind::File:
        std::ofstream(path, std::ios::binary) << c.content;
        break;
      case Kind::Directory:
        fs::create_directories(path);
        break;
      case Kind::Device:
        fs::create_symlink("/dev/zero", path);
        break;
      case Kind::LongLine:
        // A sparse file: the line continues with 64 MiB of zero bytes and no line end.
        std::ofstream(path, std::ios::binary) << c.content;
        fs::resize_file(path, std::uintmax_t(64) << 20);
        break;
      case Kind::Fifo:
        ASSERT_EQ(::mkfifo(path.c_str(), 0600), 0);
        // Opening for writing waits for the reader; the writer closes after its bytes.
        writer = std::thread(
            [path, content = c.content] { std::ofstream(path, std::ios::binary) << content; });
        break;
    }
    std::string message;
    synthetic::Mesh mesh;
    try {
      mesh = synthetic::read_mesh(path);
    } catch (const std::runtime_error& e) {
      message = e.what();
    }
    if (writer.joinable()) writer.join();
    if (c.problem) {
      EXPECT_EQ(message.rfind(path + ": ", 0), 0u) << message;
      EXPECT_NE(message.find(c.problem), std::string::npos) << message;
    } else {
      EXPECT_EQ(message, "");
      EXPECT_EQ(mesh.triangles.size(), c.triangles);
    }
  }
}
