// Replacing files completely or not at all: single files, sets of files, temporary names and
// the clean-up of temporaries left by killed runs.

#include "Stuff/AtomicFile.h"

#include <gtest/gtest.h>

#include <csignal>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "file_size_limit.h"
#include "scratch_dir.h"
#include "dead_process.h"
#include "tests/file_bytes.h"

namespace fs = std::filesystem;

namespace {

// One folder shared by all tests of the program; folder() gives each test its own part of it.
ScratchDir scratch("orla_test_atomic_file_");

using file_bytes::slurp;

// Plain, non-atomic writing to set up a test. The temporary stream is destroyed at the end of the
// statement, so the text is flushed and the file closed on return.
void put(const std::string& path, const std::string& text) {
  std::ofstream(path, std::ios::binary) << text;
}

// A fresh empty folder for one test.
std::string folder(const std::string& name) {
  // Anything already there under this name is deleted, so two tests must not use the same name.
  const fs::path dir = scratch.dir() / name;
  fs::remove_all(dir);
  fs::create_directories(dir);
  return dir.string();
}

// Names starting with a dot are listed too, so a leftover temporary makes the comparisons fail.
// Sorting is needed because the iteration order of a directory is unspecified.
std::vector<std::string> entries(const std::string& dir) {
  std::vector<std::string> names;
  for (const auto& e : fs::directory_iterator(dir)) names.push_back(e.path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

}  // namespace

TEST(AtomicFile, ReplaceFileWritesTheContentAndLeavesNothingElse) {
  const std::string dir = folder("plain");
  const std::string target = dir + "/out.txt";
  orla::replace_file(target, "first\n");
  EXPECT_EQ(slurp(target), "first\n");
  // The length is given because the text holds a NUL, where construction from a bare C string
  // would stop: 6 + 1 + 6 = 13 bytes.
  orla::replace_file(target, std::string("second\0binary", 13));
  EXPECT_EQ(slurp(target), std::string("second\0binary", 13));
  EXPECT_EQ(entries(dir), std::vector<std::string>{"out.txt"});
}

TEST(AtomicFile, StreamFormWritesLargeContent) {
  const std::string dir = folder("large");
  const std::string target = dir + "/big.bin";
  std::string expected;
  // 7 and 256 have no common factor, so the bytes run through all 256 values, NUL and line ends
  // included, before repeating.
  for (int i = 0; i < 300000; ++i) expected += static_cast<char>(i * 7);
  {
    orla::ReplacingFile f(target);
    // The size must be a multiple of 1000, here 300 blocks, or the last write would read past the
    // end of the string.
    for (std::size_t i = 0; i < expected.size(); i += 1000)
      f.out().write(expected.data() + i, 1000);
    f.out() << 'x';
    f.commit();
  }
  EXPECT_EQ(slurp(target), expected + "x");
  EXPECT_EQ(entries(dir), std::vector<std::string>{"big.bin"});
}

TEST(AtomicFile, ExistingPermissionBitsAreKept) {
  const std::string dir = folder("mode");
  const std::string target = dir + "/script.sh";
  put(target, "old");
  // Set explicitly because the mode of a newly created file depends on the umask.
  chmod(target.c_str(), 0750);
  orla::replace_file(target, "new");
  struct stat st;
  ASSERT_EQ(stat(target.c_str(), &st), 0);
  // The mask removes the file type bits that st_mode also carries.
  EXPECT_EQ(st.st_mode & 0777, 0750u);
}

TEST(AtomicFile, MissingFolderNamesTheTargetAndTheCause) {
  const std::string target = folder("missing") + "/no/such/folder/out.txt";
  try {
    orla::replace_file(target, "x");
    // Reached only when nothing was thrown; FAIL() then ends the test.
    FAIL() << "no error";
  } catch (const orla::FileError& e) {
    EXPECT_NE(std::string(e.what()).find(target), std::string::npos) << e.what();
    EXPECT_NE(std::string(e.what()).find("No such file or directory"), std::string::npos)
        << e.what();
  }
  std::string message;
  // The try_ form reports the same cause through its return value and message instead of an
  // exception.
  EXPECT_FALSE(orla::try_replace_file(target, "x", &message));
  EXPECT_NE(message.find("No such file or directory"), std::string::npos) << message;
}

TEST(AtomicFile, FailedWriteKeepsTheOldFileAndRemovesTheTemporary) {
  const std::string dir = folder("efbig");
  const std::string target = dir + "/keep.txt";
  put(target, "old content");
  std::string message;
  {
    // Content of 1 MiB against a limit of 4096 bytes makes the write fail part way. The block ends
    // the limit before the checks below.
    FileSizeLimit limit(4096);
    EXPECT_FALSE(orla::try_replace_file(target, std::string(1 << 20, 'n'), &message));
  }
  EXPECT_NE(message.find(target), std::string::npos) << message;
  EXPECT_NE(message.find("File too large"), std::string::npos) << message;
  EXPECT_EQ(slurp(target), "old content");
  EXPECT_EQ(entries(dir), std::vector<std::string>{"keep.txt"});
}

TEST(AtomicFile, UncommittedFileChangesNothing) {
  const std::string dir = folder("uncommitted");
  const std::string target = dir + "/keep.txt";
  put(target, "old");
  {
    orla::ReplacingFile f(target);
    f.out() << "half written";
    // The data goes to a separate file while the object lives. Leaving the block without commit()
    // must delete that file and leave the target alone.
    EXPECT_TRUE(fs::exists(f.temporary()));
  }
  EXPECT_EQ(slurp(target), "old");
  EXPECT_EQ(entries(dir), std::vector<std::string>{"keep.txt"});
}

TEST(AtomicFile, TemporaryNamesAreUniqueAndRecognisable) {
  const std::string a = orla::temporary_name_for("some/dir/cloud.ply");
  const std::string b = orla::temporary_name_for("some/dir/cloud.ply");
  EXPECT_NE(a, b);
  // The temporary sits in the target's own folder, since a rename is atomic only within one file
  // system. The process id in the name lets a later clean-up tell whose file it is.
  const std::string prefix = "some/dir/.cloud.ply.orla-tmp-" + std::to_string(getpid()) + "-";
  ASSERT_EQ(a.rfind(prefix, 0), 0u) << a;
  // After the prefix come 16 hexadecimal digits.
  EXPECT_EQ(a.size(), prefix.size() + 16);
  long pid = 0;
  // The check takes a bare file name, so the folder is stripped first; the process id comes back
  // through the pointer.
  EXPECT_TRUE(orla::is_temporary_name(fs::path(a).filename().string(), &pid));
  EXPECT_EQ(pid, static_cast<long>(getpid()));
  EXPECT_EQ(orla::temporary_name_for("x").rfind(".x.orla-tmp-", 0), 0u);

  // Near misses: apart from the ordinary names, each entry breaks a single part of the pattern, so
  // a looser match would let one through.
  const char* not_temporaries[] = {
      "cloud.ply",
      ".cloud.ply",
      "cloud.ply.orla-tmp-12-0123456789abcdef",    // no leading dot
      ".cloud.ply.orla-tmp--0123456789abcdef",     // no pid
      ".cloud.ply.orla-tmp-12-0123456789abcde",    // 15 hex digits
      ".cloud.ply.orla-tmp-12-0123456789abcdefg",  // 17 characters
      ".cloud.ply.orla-tmp-12-0123456789abcdeg",   // not hex
      ".cloud.ply.orla-tmp-12_0123456789abcdef",   // wrong separator
      ".orla-tmp-12-0123456789abcdef",             // no leaf
  };
  for (const char* name : not_temporaries) EXPECT_FALSE(orla::is_temporary_name(name)) << name;
}

TEST(AtomicFile, StaleTemporariesOfEndedProcessesAreRemoved) {
  const std::string dir = folder("stale");
  const std::string dead = ".a.ply.orla-tmp-" + std::to_string(dead_pid()) + "-0123456789abcdef";
  const std::string mine = ".b.ply.orla-tmp-" + std::to_string(getpid()) + "-0123456789abcdef";
  const std::string other = ".c.ply.orla-tmp-1-0123456789abcdef";  // init: always alive
  for (const std::string& name : {dead, mine, other, std::string("a.ply"), std::string(".hidden")})
    put(dir + "/" + name, "x");
  // Only the file of the ended process goes. Those of this process and of process 1 may still be
  // in use, and the other two names do not follow the pattern.
  EXPECT_EQ(orla::remove_stale_temporaries(dir), 1);
  EXPECT_FALSE(fs::exists(dir + "/" + dead));
  // Five files were put there and one was removed.
  EXPECT_EQ(entries(dir).size(), 4u);
  // A folder that does not exist counts as nothing to remove, not as an error.
  EXPECT_EQ(orla::remove_stale_temporaries(dir + "/missing"), 0);
}

TEST(AtomicFile, ConcurrentWritersNeverMixTheirContent) {
  const std::string target = folder("concurrent") + "/shared.txt";
  std::vector<std::thread> writers;
  for (int t = 0; t < 4; ++t)
    writers.emplace_back([&, t] {
      // The four writers use the same length but different letters, so a mixture would keep the
      // right size and show only in the content.
      for (int i = 0; i < 10; ++i) orla::replace_file(target, std::string(20000, char('a' + t)));
    });
  // All writers must have finished before the file is read, so the content checked is the final
  // one.
  for (auto& w : writers) w.join();
  const std::string content = slurp(target);
  // Must abort on a mismatch, because the next line reads content[0].
  ASSERT_EQ(content.size(), 20000u);
  // Finds no character different from the first, so the whole file comes from one writer,
  // whichever it was.
  EXPECT_EQ(content.find_first_not_of(content[0]), std::string::npos);
}

// ---- sets ------------------------------------------------------------------------------------

TEST(AtomicFileSet, CommitReplacesEveryTarget) {
  const std::string dir = folder("set");
  put(dir + "/a.txt", "old a");
  orla::ReplacingFileSet set;
  // add() returns an entry whose stream can be filled until commit(); the form below passes the
  // content at once.
  set.add(dir + "/a.txt").out() << "new a";
  set.add(dir + "/b.txt", "new b");
  EXPECT_EQ(set.size(), 2u);
  EXPECT_EQ(slurp(dir + "/a.txt"), "old a");  // nothing visible before commit
  set.commit();
  EXPECT_EQ(slurp(dir + "/a.txt"), "new a");
  EXPECT_EQ(slurp(dir + "/b.txt"), "new b");
  EXPECT_EQ(entries(dir), (std::vector<std::string>{"a.txt", "b.txt"}));
}

TEST(AtomicFileSet, AWriteFailureChangesNoTarget) {
  const std::string dir = folder("set_write_failure");
  put(dir + "/a.txt", "old a");
  {
    FileSizeLimit limit(4096);
    // Declared after the limit and so destroyed before it: the clean-up of the set also runs with
    // the limit in force.
    orla::ReplacingFileSet set;
    set.add(dir + "/a.txt", "new a");
    // Far over the limit, while "new a" fits. This call stands outside the try block, so the error
    // has to surface in commit(); one thrown here would fail the test.
    set.add(dir + "/b.txt", std::string(1 << 20, 'b'));
    try {
      set.commit();
      FAIL() << "no error";
    } catch (const orla::FileError& e) {
      EXPECT_NE(std::string(e.what()).find(dir + "/b.txt"), std::string::npos) << e.what();
      EXPECT_NE(std::string(e.what()).find("File too large"), std::string::npos) << e.what();
    }
  }
  EXPECT_EQ(slurp(dir + "/a.txt"), "old a");
  EXPECT_EQ(entries(dir), std::vector<std::string>{"a.txt"});
}

TEST(AtomicFileSet, ARenameFailureRollsBackTheTargetsAlreadyReplaced) {
  const std::string dir = folder("set_rename_failure");
  put(dir + "/a.txt", "old a");
  // The folder lets the content be written normally, so the failure comes only when the finished
  // file is to take the target's place.
  fs::create_directories(dir + "/c.txt/inside");  // a folder cannot be replaced by a file
  orla::ReplacingFileSet set;
  set.add(dir + "/a.txt", "new a");
  set.add(dir + "/b.txt", "new b");
  set.add(dir + "/c.txt", "new c");
  EXPECT_THROW(set.commit(), orla::FileError);
  // Rolling back means two different things here: a.txt existed and gets its old content back,
  // while b.txt did not and has to disappear again.
  EXPECT_EQ(slurp(dir + "/a.txt"), "old a");
  EXPECT_FALSE(fs::exists(dir + "/b.txt"));
  EXPECT_TRUE(fs::is_directory(dir + "/c.txt"));
  // Neither temporaries nor saved copies of old files may remain after the rollback.
  EXPECT_EQ(entries(dir), (std::vector<std::string>{"a.txt", "c.txt"}));
}

TEST(AtomicFileSet, UncommittedSetAndDoubleTargetsLeaveNothing) {
  const std::string dir = folder("set_uncommitted");
  {
    orla::ReplacingFileSet set;
    set.add(dir + "/a.txt", "a");
    // A target may be in a set only once, as two entries would compete for the same file. The
    // refusal comes from add(), not from commit().
    EXPECT_THROW(set.add(dir + "/a.txt"), orla::FileError);
    // A missing folder is also reported on adding, before any target has been touched.
    EXPECT_THROW(set.add(dir + "/missing/b.txt"), orla::FileError);
  }
  // The set went out of scope without commit(), so the temporary of its one accepted entry must be
  // gone as well.
  EXPECT_TRUE(entries(dir).empty());
}
