// plyio input that is too large, endless, or not a plain file: one table of cases (input, limits,
// expected message, time and memory bounds), then pipes and FIFOs read in one pass, and the
// chunked reader against whole-stream reading with chunk edges everywhere.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <random>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "plyio/plyio.h"

namespace fs = std::filesystem;
using plyio::DataFormat;
using plyio::PLYData;

namespace {

// The process id in the name keeps test processes running at the same time apart. Asking for a
// directory that already exists is fine, so every test can call this again.
fs::path scratch() {
  const fs::path dir = fs::temp_directory_path() / ("plyio_input_" + std::to_string(::getpid()));
  fs::create_directories(dir);
  return dir;
}

// The stream is closed when the function returns, so the bytes have left its buffer before the
// caller opens the path. The size is passed explicitly, so zero bytes in the contents are kept.
std::string put(const fs::path& file, const std::string& bytes) {
  std::ofstream out(file, std::ios::binary);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  return file.string();
}

// A memory figure of this process in KiB from /proc/self/status (Linux): VmHWM, the peak since
// the last reset (writing 5 to /proc/self/clear_refs), or VmRSS, the current size. -1 when not
// available.
long statusKiB(const std::string& key) {
  std::ifstream in("/proc/self/status");
  std::string line;
  while (std::getline(in, line)) {
    // The colon makes the whole key match, not just a prefix of a longer one. stol skips the
    // blanks after it and stops at the unit: "VmRSS:   1234 kB" gives 1234.
    if (line.rfind(key + ":", 0) == 0) return std::stol(line.substr(key.size() + 1));
  }
  return -1;
}
long peakKiB() { return statusKiB("VmHWM"); }
long currentKiB() { return statusKiB("VmRSS"); }
// The flush pushes the write to the kernel before the state is tested, so a missing or refused
// file shows up as false and the caller can skip the memory check.
bool resetPeak() {
  std::ofstream out("/proc/self/clear_refs");
  out << "5";
  out.flush();
  return static_cast<bool>(out);
}

// A writer on another thread: opens `path` for writing (waiting up to 10 s for a reader) and
// writes the bytes in pieces of random size, so that reads see partial chunks.
class Writer {
 public:
  // The path and bytes are moved into the thread's own closure, so temporaries passed by the
  // caller may die while the thread is still writing.
  Writer(std::string path, std::string bytes, unsigned seed = 1)
      : thread_([this, path = std::move(path), bytes = std::move(bytes), seed] {
          int fd = -1;
          const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
          while (fd < 0 && std::chrono::steady_clock::now() < until) {
            // With O_NONBLOCK, opening a FIFO that has no reader fails at once instead of
            // blocking. That lets the loop retry every 2 ms and give up at the deadline; a
            // blocking open could hang the thread, and with it the join in the destructor.
            fd = ::open(path.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
            if (fd < 0) std::this_thread::sleep_for(std::chrono::milliseconds(2));
          }
          if (fd < 0) return;
          ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
          // The descriptor is blocking again by now, so a full FIFO makes the write wait. Left
          // non-blocking, it would fail with EAGAIN, which the helper takes for a reader that went
          // away, and the input would be cut short.
          write(fd, bytes, seed);
          ::close(fd);
        }) {}
  // Writes to an already open descriptor, then closes it.
  Writer(int fd, std::string bytes, unsigned seed = 1)
      : thread_([fd, bytes = std::move(bytes), seed] {
          // This thread owns the descriptor from here on, so the caller must not close it. The
          // close after the last byte is what gives the reader its end of file.
          write(fd, bytes, seed);
          ::close(fd);
        }) {}
  // Leaving the scope of a Writer waits until its bytes are written or a write fails. Input larger
  // than the pipe's buffer therefore needs a reader that keeps draining it.
  ~Writer() { thread_.join(); }

 private:
  // The same seed gives the same sequence of requested piece sizes, so a failing split can be
  // tried again.
  static void write(int fd, const std::string& bytes, unsigned seed) {
    std::mt19937 random(seed);
    std::size_t at = 0;
    while (at < bytes.size()) {
      // Pieces are 1 to 70000 bytes, capped by what is left. The 1 + matters: a zero-byte write
      // would return 0 and end the loop early.
      const std::size_t n = std::min<std::size_t>(bytes.size() - at, 1 + random() % 70000);
      const ssize_t done = ::write(fd, bytes.data() + at, n);
      if (done < 0 && errno == EINTR) continue;
      if (done <= 0) return;  // the reader went away
      // A write may accept fewer bytes than asked, so the position advances by what was taken and
      // the next piece starts there.
      at += static_cast<std::size_t>(done);
    }
  }
  std::thread thread_;
};

const char* kSmallBinary =
    "ply\nformat binary_little_endian 1.0\nelement vertex 2\nproperty float x\nend_header\n";
std::string smallBinary() {
  // The explicit length of 8 keeps the zero bytes, at which a plain C string would end. These are
  // the two little-endian floats 1.0 and 2.0, matching the two declared vertices.
  return std::string(kSmallBinary) + std::string("\0\0\x80\x3f\0\0\0\x40", 8);
}

// One row of the table. The input is made by a function, so that its files appear only when its
// case runs and can be removed before the next one.
struct InputCase {
  const char* name;
  std::function<std::string(const fs::path& dir)> make;  // makes the input, returns its path
  plyio::Limits limits;
  const char* problem;  // in the message after "<path>: "; nullptr: the input loads
  double maxSeconds;    // time bound of the read
  // In MiB, compared with the peak during the read minus the resident size just before it.
  long maxPeakMiB;      // bound of the memory the read adds
};

plyio::Limits limits(std::size_t header, std::size_t line, int fifoMs = 30000) {
  // Starts from the library's defaults, so a limit not set here keeps its default value.
  plyio::Limits l;
  l.maxHeaderBytes = header;
  l.maxLineBytes = line;
  l.fifoWaitMilliseconds = fifoMs;
  return l;
}

std::vector<InputCase> inputCases() {
  const plyio::Limits defaults;
  std::vector<InputCase> cases = {
      {"header_over_the_default_1MiB",
       [](const fs::path& d) {
         // Grows the header past 1 MiB (1048576 bytes) with many short lines, so it is the total
         // size that breaks a limit and not the length of one line.
         std::string s = "ply\nformat ascii 1.0\n";
         while (s.size() < (std::size_t(1) << 20) + 100) s += "comment a long header line\n";
         return put(d / "long_header.ply", s + "end_header\n");
       },
       defaults, "the header is longer than 1048576 bytes", 5, 64},
      {"header_over_a_set_limit",
       [](const fs::path& d) {
         return put(d / "header.ply", "ply\nformat ascii 1.0\ncomment 1234567890\nend_header\n");
       },
       limits(30, 1000), "the header is longer than 30 bytes", 5, 64},
      {"first_line_never_ends",
       [](const fs::path& d) { return put(d / "noline.ply", "ply" + std::string(3 << 20, 'x')); },
       defaults, "not a PLY file: the first line is not 'ply'", 5, 64},
      {"ascii_line_over_a_set_limit",
       [](const fs::path& d) {
         std::string row = "60";
         for (int k = 0; k < 60; ++k) row += " 1";
         return put(d / "line.ply",
                    "ply\nformat ascii 1.0\nelement face 2\nproperty list uchar int v\n"
                    "end_header\n1 1\n" +
                        row + "\n");
       },
       limits(1 << 20, 50), "line 7 is longer than the limit of 50 bytes", 5, 64},
      {"ascii_line_over_the_default_16MiB",
       [](const fs::path& d) {
         // A single number of 16777216 + 10 digits with no newline after it: the limit has to act
         // while the line is being read, not once its end is found.
         return put(d / "hugeline.ply",
                    "ply\nformat ascii 1.0\nelement vertex 1\nproperty double x\nend_header\n" +
                        std::string((16 << 20) + 10, '7'));
       },
       defaults, "line 6 is longer than the limit of 16777216 bytes", 10, 160},
      {"ascii_line_within_a_set_limit",
       [](const fs::path& d) {
         // The row "3 1 2 3" is 7 characters, 8 with its newline, so it just fits the limit of 8.
         // Header lines such as "format ascii 1.0" are longer, and the case must still load, so
         // this limit must not be applied to them.
         return put(d / "okline.ply",
                    "ply\nformat ascii 1.0\nelement vertex 1\nproperty list uint uchar l\n"
                    "end_header\n3 1 2 3\n");
       },
       limits(1 << 20, 8), nullptr, 5, 64},
      {"binary_count_beyond_the_file",
       [](const fs::path& d) {
         // The 12 zero bytes are exactly one row of three floats. The size of a regular file is
         // known, so the count can be refused by comparing 4000000000 * 12 bytes with what is
         // there.
         return put(d / "count.ply",
                    "ply\nformat binary_little_endian 1.0\nelement vertex 4000000000\n"
                    "property float x\nproperty float y\nproperty float z\nend_header\n" +
                        std::string(12, '\0'));
       },
       defaults, "element 'vertex' declares 4000000000 rows of at least 12 bytes each", 5, 64},
      {"ascii_count_beyond_the_file",
       [](const fs::path& d) {
         return put(d / "count_ascii.ply",
                    "ply\nformat ascii 1.0\nelement vertex 99999999999\nproperty float x\n"
                    "end_header\n1\n2\n");
       },
       defaults, "element 'vertex' declares 99999999999 rows", 5, 64},
      {"list_beyond_the_file",
       [](const fs::path& d) {
         // The four length bytes are 0xfffffff0 in little-endian order, that is 4294967280, while
         // the 16 bytes after them hold just two doubles.
         return put(d / "list.ply",
                    "ply\nformat binary_little_endian 1.0\nelement face 1\n"
                    "property list uint double l\nend_header\n" +
                        std::string("\xf0\xff\xff\xff", 4) + std::string(16, '\0'));
       },
       defaults, "list length 4294967280 of property 'l' exceeds the 16 bytes of data left", 5, 64},
      {"directory", [](const fs::path& d) { return d.string(); }, defaults,
       "cannot read: is a directory", 5, 64},
      {"missing", [](const fs::path& d) { return (d / "missing.ply").string(); }, defaults,
       "cannot open file: No such file or directory", 5, 64},
      {"dev_zero", [](const fs::path&) { return std::string("/dev/zero"); }, defaults,
       "not a PLY file: the first line is not 'ply'", 5, 64},
      {"dev_null", [](const fs::path&) { return std::string("/dev/null"); }, defaults,
       "empty file, not a PLY file", 5, 64},
      {"sparse_10GB_without_header",
       [](const fs::path& d) {
         const fs::path f = d / "big.ply";
         // resize_file needs an existing file, hence the empty one first. The extension is a hole
         // that reads as zeros and, where the file system supports sparse files, takes almost no
         // disk space.
         put(f, "");
         fs::resize_file(f, 10ull << 30);
         return f.string();
       },
       defaults, "not a PLY file: the first line is not 'ply'", 5, 64},
      {"sparse_10GB_after_a_header",
       [](const fs::path& d) {
         const fs::path f = d / "big_after.ply";
         put(f, smallBinary());
         // The new size is 10737418240 bytes. The header takes 81 and the two floats 8, which
         // leaves the 10737418151 trailing bytes named in the expected message.
         fs::resize_file(f, 10ull << 30);
         return f.string();
       },
       defaults, "10737418151 bytes after the last element", 5, 64},
      {"fifo_without_writer",
       [](const fs::path& d) {
         const fs::path f = d / "lonely.fifo";
         ::mkfifo(f.c_str(), 0600);
         // Nobody opens this FIFO for writing, so a plain blocking open would wait forever. The
         // 300 ms wait set below keeps the case short.
         return f.string();
       },
       limits(1 << 20, 1 << 20, 300), "is a FIFO and nothing was written to it within 300 ms", 5,
       64},
  };
  return cases;
}

class PlyioInput : public ::testing::Test {
 protected:
  void SetUp() override {
    std::signal(SIGPIPE, SIG_IGN);  // a writer whose reader has gone gets EPIPE instead
    dir_ = scratch();
  }
  void TearDown() override {
    // The error_code overload does not throw on a failed removal, so cleanup cannot turn a passing
    // test into a failing one.
    std::error_code ignored;
    fs::remove_all(dir_, ignored);
  }
  fs::path dir_;
};

}  // namespace

// Each case makes its input, reads it under the clock and the memory peak, and compares the
// outcome with the expected message. SCOPED_TRACE adds the case name to failures, since all cases
// share these lines.
TEST_F(PlyioInput, TableOfBoundedAndSpecialInputs) {
  for (const InputCase& c : inputCases()) {
    SCOPED_TRACE(c.name);
    const fs::path dir = dir_ / c.name;
    fs::create_directories(dir);
    const std::string path = c.make(dir);
    // The peak is reset after the input is made, so the large strings built for it are not charged
    // to the read. The current size taken next is the baseline.
    const bool peakKnown = resetPeak();
    const long before = currentKiB();
    const auto start = std::chrono::steady_clock::now();
    try {
      PLYData ply(path, c.limits);
      // Reached only when the input loaded, which is right just for a case without an expected
      // message.
      EXPECT_EQ(c.problem, nullptr) << "accepted";
    } catch (const plyio::Error& e) {
      // This has to stop the test: searching the message for a null pointer below would be
      // undefined behaviour.
      ASSERT_NE(c.problem, nullptr) << e.what();
      const std::string message = e.what();
      // rfind with position 0 tests for a prefix: the message must begin with the path exactly as
      // it was passed in.
      EXPECT_EQ(message.rfind(path + ": ", 0), 0u) << message;
      EXPECT_NE(message.find(c.problem), std::string::npos) << message;
    }
    const double seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    EXPECT_LT(seconds, c.maxSeconds);
    long addedKiB = -1;
    if (peakKnown && before > 0) {
      addedKiB = peakKiB() - before;
      // The division drops the remainder, so a bound of 64 accepts up to 65535 KiB and fails from
      // 65536. Where /proc gives no figures the check is skipped and -1 is printed.
      EXPECT_LT(addedKiB / 1024, c.maxPeakMiB) << "peak memory of the read";
    }
    std::printf("  %-36s %8.3f s  %+8ld KiB peak\n", c.name, seconds, addedKiB);
    std::error_code ignored;
    fs::remove_all(dir, ignored);
  }
}

// A pipe is read once, in one pass: /dev/fd/N of a pipe stands for `cat file | prog /dev/stdin`.
TEST_F(PlyioInput, PipeIsReadInOnePass) {
  int fds[2];
  ASSERT_EQ(::pipe2(fds, O_CLOEXEC), 0);
  const std::string path = "/dev/fd/" + std::to_string(fds[0]);
  {
    // The inner scope joins the writer, which closes the write end, before the pipe is opened
    // again below. With a write end still open, that second read would wait for data instead of
    // seeing the end.
    Writer writer(fds[1], smallBinary());
    plyio::Reader reader(path);
    EXPECT_EQ(reader.dataBytes(), -1);  // size unknown
    EXPECT_EQ(reader.next()->count, 2u);
    std::vector<float> x;
    reader.read({{"x", plyio::Type::Float32}}, [&](const plyio::Block& b) {
      // Appends, because a callback gets one block of rows and an element may arrive in several.
      x.insert(x.end(), b.column<float>(0), b.column<float>(0) + b.rows);
    });
    reader.finish();
    EXPECT_EQ(x, (std::vector<float>{1.0f, 2.0f}));
  }
  // What was read is gone: a second open of the pipe finds it empty (so a caller that probes a
  // file before loading it loses a pipe's data; the header is there to inspect instead).
  try {
    PLYData again(path);
    ADD_FAILURE();
  } catch (const plyio::Error& e) {
    EXPECT_NE(std::string(e.what()).find("empty file"), std::string::npos) << e.what();
  }
  ::close(fds[0]);
}

TEST_F(PlyioInput, PipeDeliversTheWholeFile) {
  int fds[2];
  ASSERT_EQ(::pipe2(fds, O_CLOEXEC), 0);
  const std::string path = "/dev/fd/" + std::to_string(fds[0]);
  Writer writer(fds[1], smallBinary());
  const PLYData ply(path);
  EXPECT_EQ(ply.getElement("vertex").getProperty<float>("x"), (std::vector<float>{1.0f, 2.0f}));
  ::close(fds[0]);
}

// Through a pipe the size is unknown: a declared count beyond the data fails when the data end,
// with memory that grew with what was read, not with the count.
TEST_F(PlyioInput, PipeWithHugeCountsAndTrailingBytes) {
  // 100 bytes hold 12 doubles and half of another, so the data end in row 12 counted from 0. In
  // the same way, two ascii rows end at row 2.
  const struct {
    const char* name;
    std::string bytes;
    const char* problem;
  } cases[] = {
      {"count",
       "ply\nformat binary_little_endian 1.0\nelement vertex 1000000000000\n"
       "property double x\nend_header\n" +
           std::string(100, '\0'),
       "binary data end inside element 'vertex' row 12 (of 1000000000000) at property 'x'"},
      {"list",
       "ply\nformat binary_little_endian 1.0\nelement face 1\n"
       "property list uint double l\nend_header\n" +
           std::string("\xf0\xff\xff\xff", 4) + std::string(16, '\0'),
       "list length 4294967280 of property 'l' exceeds the data left"},
      {"ascii_count",
       "ply\nformat ascii 1.0\nelement vertex 1000000000000\nproperty float x\n"
       "end_header\n1\n2\n",
       "ascii data end at row 2 of element 'vertex'"},
      {"trailing", smallBinary() + "xyz", "3 bytes after the last element"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    int fds[2];
    ASSERT_EQ(::pipe2(fds, O_CLOEXEC), 0);
    const std::string path = "/dev/fd/" + std::to_string(fds[0]);
    {
      Writer writer(fds[1], c.bytes);
      resetPeak();
      const long before = currentKiB();
      try {
        PLYData ply(path);
        ADD_FAILURE() << "accepted";
      } catch (const plyio::Error& e) {
        EXPECT_NE(std::string(e.what()).find(c.problem), std::string::npos) << e.what();
      }
      if (before > 0) {
        // The count case declares 10^12 doubles, about 8 TB, so memory reserved from the declared
        // count could not stay under this bound.
        EXPECT_LT((peakKiB() - before) / 1024, 64);
      }
    }
    ::close(fds[0]);
  }
}

TEST_F(PlyioInput, FifoWithAWriterIsReadOnce) {
  const fs::path fifo = dir_ / "cloud.fifo";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  // Either side may come first, as the writer retries until a reader has opened the FIFO. It sends
  // the bytes once, so a reader that opened the path to probe it and then again to load it would
  // miss data.
  Writer writer(fifo.string(), smallBinary());
  const PLYData ply(fifo.string());
  EXPECT_EQ(ply.getElement("vertex").getProperty<float>("x"), (std::vector<float>{1.0f, 2.0f}));
}

// The chunked reader gives what a whole-stream read gives, whatever the chunk edges: every type
// and lists in the three encodings and with CRLF lines, through a pipe written in random pieces
// (reads then end anywhere, inside values, CRLF pairs and lines).
TEST_F(PlyioInput, ChunkEdgesChangeNothing) {
  PLYData data;
  // The scalar columns alone take 15 bytes a row, 900000 in binary, far more than one written
  // piece, so each read crosses many edges.
  const std::size_t n = 60000;
  data.addElement("vertex", n);
  plyio::Element& v = data.getElement("vertex");
  std::mt19937 random(5);
  std::vector<float> x(n);
  std::vector<double> y(n);
  std::vector<std::uint8_t> c(n);
  std::vector<std::int16_t> s(n);
  std::vector<std::vector<std::int32_t>> l(n);
  for (std::size_t i = 0; i < n; ++i) {
    x[i] = std::uniform_real_distribution<float>(-1e3f, 1e3f)(random);
    y[i] = std::uniform_real_distribution<double>(-1e6, 1e6)(random);
    c[i] = static_cast<std::uint8_t>(random());
    s[i] = static_cast<std::int16_t>(random());
    // The bound is drawn again at each test of the condition, so lengths run from 0 to 4 with
    // short ones favoured: one list in five is empty, and about 4 in 100 have four items.
    for (unsigned k = 0; k < random() % 5; ++k) l[i].push_back(static_cast<std::int32_t>(random()));
  }
  v.addProperty("x", x);
  v.addProperty("y", y);
  v.addProperty("c", c);
  // The list sits before "s", so the offset of "s" changes from row to row and an error in a
  // list's length would spoil the values after it.
  v.addListProperty("l", l);
  v.addProperty("s", s);
  // A second element shows that the reader leaves the first one at exactly the right byte.
  data.addElement("tail", 3);
  data.getElement("tail").addProperty<float>("t", {1, 2, 3});
  for (DataFormat format : {DataFormat::ASCII, DataFormat::Binary, DataFormat::BinaryBigEndian}) {
    std::stringstream text;
    data.write(text, format);
    std::vector<std::string> variants = {text.str()};
    // Only ascii gets a CRLF variant: in binary data a byte 10 can be part of a value, and
    // inserting a byte before it would corrupt the data.
    if (format == DataFormat::ASCII) {
      std::string crlf;
      for (char ch : text.str()) crlf += ch == '\n' ? std::string("\r\n") : std::string(1, ch);
      variants.push_back(crlf);
    }
    for (std::size_t k = 0; k < variants.size(); ++k) {
      SCOPED_TRACE(std::string(plyio::formatName(format)) + (k ? " crlf" : ""));
      // Three seeds cut the same bytes in three ways. With two ascii variants and two binary ones
      // this makes 12 reads.
      for (unsigned seed = 1; seed <= 3; ++seed) {
        int fds[2];
        ASSERT_EQ(::pipe2(fds, O_CLOEXEC), 0);
        const std::string path = "/dev/fd/" + std::to_string(fds[0]);
        {
          Writer writer(fds[1], variants[k], seed);
          const PLYData back(path);
          const plyio::Element& b = back.getElement("vertex");
          // Exact equality holds for ascii too, so the writer must print enough digits for each
          // float and double to come back unchanged.
          EXPECT_EQ(b.getProperty<float>("x"), x);
          EXPECT_EQ(b.getProperty<double>("y"), y);
          EXPECT_EQ(b.getProperty<std::uint8_t>("c"), c);
          EXPECT_EQ(b.getProperty<std::int16_t>("s"), s);
          EXPECT_EQ(b.getListProperty<std::int32_t>("l"), l);
          EXPECT_EQ(back.getElement("tail").getProperty<float>("t"), (std::vector<float>{1, 2, 3}));
        }
        ::close(fds[0]);
      }
    }
  }
}

// The streaming interface: the header first, then the elements one by one, chosen columns in
// blocks, conversion errors after the element, the reader still usable.
TEST_F(PlyioInput, ReaderBlocksAndDeferredConversionErrors) {
  // The vertex rows have lists of different lengths, and the list is not requested below. Row
  // "1e300 2 1 7" is x, c and a list of one item, which must be skipped to reach the next row.
  const std::string text =
      "ply\nformat ascii 1.0\ncomment hello\nelement vertex 3\nproperty double x\n"
      "property uchar c\nproperty list uchar int l\nelement face 1\nproperty list uchar int v\n"
      "end_header\n1.5 1 0\n1e300 2 1 7\n-2 3 0\n3 0 1 2\n";
  std::istringstream in(text);
  plyio::Reader reader(in, "blocks");
  EXPECT_EQ(reader.comments(), std::vector<std::string>{"hello"});
  ASSERT_NE(reader.next(), nullptr);
  // Asking again returns the same element: next() moves on only after the element has been read.
  EXPECT_EQ(reader.next()->name, "vertex");
  EXPECT_EQ(reader.findElement("face")->count, 1u);
  // A refused request must not consume data, as the valid read further down still expects all
  // three rows.
  EXPECT_THROW(reader.read({{"l", plyio::Type::Float32}}, [](const plyio::Block&) {}),
               plyio::Error);  // a list
  EXPECT_THROW(reader.read({{"missing", plyio::Type::Float32}}, [](const plyio::Block&) {}),
               plyio::Error);
  std::vector<double> x;
  std::vector<float> xf;
  std::vector<int> c;
  try {
    reader.read(
        {{"x", plyio::Type::Float64}, {"c", plyio::Type::Int32}, {"x", plyio::Type::Float32}},
        [&](const plyio::Block& b) {
          for (std::size_t i = 0; i < b.rows; ++i) {
            // Columns are numbered in the order of the request, not of the file, and a property
            // may be asked for twice: x is column 0 as double and column 2 as float.
            x.push_back(b.column<double>(0)[i]);
            c.push_back(b.column<std::int32_t>(1)[i]);
            xf.push_back(b.column<float>(2)[i]);
          }
        });
    ADD_FAILURE() << "1e300 as float";
  } catch (const plyio::ConversionError& e) {
    // 1e300 is far above the largest float, about 3.4e38. The value number counts from 0, so the
    // second row is value 1.
    EXPECT_EQ(std::string(e.what()),
              "blocks: element 'vertex' property 'x' value 1 (1e+300, double) cannot be "
              "represented as float");
  }
  // All rows arrived before the exception, including the one after the bad value, so a caller that
  // catches it has the complete columns.
  EXPECT_EQ(x, (std::vector<double>{1.5, 1e300, -2}));
  EXPECT_EQ(c, (std::vector<int>{1, 2, 3}));
  // The value that does not fit is delivered as 0, and its neighbours are untouched.
  EXPECT_EQ(xf, (std::vector<float>{1.5f, 0.0f, -2.0f}));
  // The failed conversion still used up the vertex element, so the reader now stands at "face" and
  // reads on normally.
  ASSERT_NE(reader.next(), nullptr);
  const plyio::Element face = reader.readElement();
  EXPECT_EQ(face.getListProperty<int>("v"), (std::vector<std::vector<int>>{{0, 1, 2}}));
  EXPECT_EQ(reader.next(), nullptr);
  reader.finish();
}
