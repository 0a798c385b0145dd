// The command-line convention of every ORLA program (tools/common/args.h), as a table of cases
// run over the built programs, the help texts checked against what each program accepts, and
// the shared helpers (output bases, writable and readable checks, stale outputs) in-process.
#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "scratch_dir.h"
#include "tools/common/args.h"
#include "tests/file_bytes.h"

namespace fs = std::filesystem;

namespace {

ScratchDir scratch("orla_cli_");

struct Result {
  int status = -1;
  std::string out, err;
};

using file_bytes::quote;
using file_bytes::slurp;
using file_bytes::spit;

std::string program_path(const std::string& name) {
  if (name == "report") return ORLA_TEST_DATA_DIR "/../../scripts/report";
  return name == "orla-experiments" ? ORLA_BINARY_DIR "/experiments/orla-experiments"
                                    : ORLA_BINARY_DIR "/tools/" + name;
}

// How the usage line names the program.
std::string usage_name(const std::string& name) {
  return name == "report" ? "scripts/report" : name;
}

// Runs `name args` in the empty folder `dir` with no standard input.
Result run_in(const fs::path& dir, const std::string& name, const std::string& args) {
  fs::create_directories(dir);
  const std::string out = (dir.parent_path() / (dir.filename().string() + ".out")).string();
  const std::string err = (dir.parent_path() / (dir.filename().string() + ".err")).string();
  // ORLA_RUN_DIR keeps scripts/report from reading a run folder of the source tree.
  const std::string cmd = "cd " + quote(dir.string()) + " && ORLA_RUN_DIR=. " +
                          quote(program_path(name)) + " " + args + " >" + quote(out) + " 2>" +
                          quote(err) + " </dev/null";
  const int raw = std::system(cmd.c_str());
  Result r;
  r.status = WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
  r.out = slurp(out);
  r.err = slurp(err);
  return r;
}

std::vector<std::string> files_in(const fs::path& dir) {
  std::vector<std::string> names;
  for (const auto& e : fs::recursive_directory_iterator(dir)) names.push_back(e.path().string());
  return names;
}

const std::vector<std::string> kPrograms = {"orla-synth",    "orla-train", "orla-experiments",
                                            "orla-classify", "orla-batch", "report"};

// A regular tetrahedron as an OFF mesh.
void write_tetrahedron(const std::string& path) {
  spit(path, "OFF\n4 4 0\n1 1 1\n-1 -1 1\n-1 1 -1\n1 -1 -1\n3 0 1 2\n3 0 3 1\n3 0 2 3\n3 1 3 2\n");
}

int case_number = 0;
fs::path fresh_dir() { return scratch.dir() / ("case" + std::to_string(++case_number)); }

}  // namespace

// --help, -h and --version print to standard output and exit 0 without any work (in an empty
// folder no file appears, whatever else the line holds); an unknown option is a usage error,
// status 2, with the program's name and a pointer to --help on standard error only.
TEST(ToolsCli, EveryProgramFollowsTheConventionOnTheCommonCases) {
  struct Case {
    std::string args;
    int status;
    std::string out_has, err_has;
  };
  for (const std::string& p : kPrograms) {
    const std::vector<Case> cases = {
        {"--help", 0, "sage: " + usage_name(p), ""},
        {"-h", 0, "sage: " + usage_name(p), ""},
        {"--version", 0, p + " " + orla::tools::version() + "\n", ""},
        {"-q --help", 0, "sage: " + usage_name(p), ""},
        {"some-input --version", 0, p + " ", ""},
        {"--no-such-option", 2, "", p + ": "},
    };
    // The runner ignores arguments it does not know (they would start the roster).
    const std::size_t n = p == "orla-experiments" ? cases.size() - 1 : cases.size();
    for (std::size_t k = 0; k < n; ++k) {
      const Case& c = cases[k];
      const fs::path dir = fresh_dir();
      const Result r = run_in(dir, p, c.args);
      SCOPED_TRACE(p + " " + c.args + "\nstdout: " + r.out + "\nstderr: " + r.err);
      EXPECT_EQ(r.status, c.status);
      if (!c.out_has.empty()) {
        EXPECT_NE(r.out.find(c.out_has), std::string::npos);
      }
      if (c.status == 0) {
        EXPECT_EQ(r.err, "");
      }
      if (c.status == 2) {
        EXPECT_EQ(r.out, "");
        EXPECT_NE(r.err.find(c.err_has), std::string::npos);
        EXPECT_NE(r.err.find("--help"), std::string::npos);
      }
      EXPECT_TRUE(files_in(dir).empty()) << files_in(dir).front();
    }
  }
}

// The cases that need a program's own inputs: unwritable outputs and unreadable inputs are found
// before the work (status 1, the file named), "-o NAME.ply" names the base NAME, -q leaves
// standard error empty, results go to standard output, and a file of an earlier run beside the
// new outputs is named.
TEST(ToolsCli, OutputsAndInputsAreCheckedBeforeTheWork) {
  const fs::path inputs = scratch.dir() / "inputs";
  fs::create_directories(inputs);
  const std::string mesh = (inputs / "tet.off").string();
  write_tetrahedron(mesh);
  spit((inputs / "a.lb").string(), "0\n1\n1\n0\n");
  spit((inputs / "b.lb").string(), "0\n1\n0\n0\n");
  spit((inputs / "list.txt").string(), (inputs / "missing_cloud").string() + "\n");
  struct Case {
    std::string program, args;
    int status;
    std::string err_has;                // on standard error ("" for none: nothing at all)
    std::vector<std::string> made;      // files that must exist in the folder afterwards
    std::vector<std::string> not_made;  // files that must not
    std::string out_has = "";
  };
  const std::string in = quote(inputs.string()) + "/";
  const std::vector<Case> cases = {
      {"orla-synth", "mesh " + in + "tet.off /proc/no/out --points 50", 1, "/proc/no/out", {}, {}},
      {"orla-synth",
       "mesh " + in + "nothing.off out --points 50",
       1,
       "nothing.off",
       {},
       {"out.ply"}},
      {"orla-synth", "mesh " + in + " out --points 50", 1, "folder", {}, {"out.ply"}},
      {"orla-synth",
       "mesh " + in + "tet.off scan.ply --points 50 -q",
       0,
       "",
       {"scan.ply", "scan.lb"},
       {"scan.ply.ply", "scan.ply.lb"}},
      {"orla-synth", "render " + in + "nothing.ply pic.png", 1, "nothing.ply", {}, {"pic.png"}},
      {"orla-synth", "suite /proc/no/root --other", 1, "/proc/no/root", {}, {}},
      {"orla-synth", "compare " + in + "a.lb " + in + "b.lb", 0, "", {}, {}, "agreement 75.0000%"},
      {"orla-synth", "compare " + in + "a.lb " + in + "none.lb", 1, "none.lb", {}, {}},
      {"orla-synth", "frobnicate", 2, "unknown command", {}, {}},
      {"orla-train", "--list " + in + "list.txt -o /proc/no/net", 1, "/proc/no/net", {}, {}},
      {"orla-train", "--list " + in + "no_list.txt -o net.net", 1, "no_list.txt", {}, {"net.net"}},
      {"orla-train", "--list " + in + "list.txt -o net/", 2, "folder", {}, {}},
      {"orla-train", "--list " + in + "list.txt --rate -1 -o net", 2, "--rate", {}, {}},
  };
  for (const Case& c : cases) {
    const fs::path dir = fresh_dir();
    const Result r = run_in(dir, c.program, c.args);
    SCOPED_TRACE(c.program + " " + c.args + "\nstdout: " + r.out + "\nstderr: " + r.err);
    EXPECT_EQ(r.status, c.status);
    if (c.err_has.empty())
      EXPECT_EQ(r.err, "");
    else
      EXPECT_NE(r.err.find(c.err_has), std::string::npos);
    if (!c.out_has.empty()) {
      EXPECT_NE(r.out.find(c.out_has), std::string::npos);
    }
    if (c.status != 0) {
      EXPECT_EQ(r.out, "");
    }
    for (const std::string& f : c.made) EXPECT_TRUE(fs::exists(dir / f)) << f;
    for (const std::string& f : c.not_made) EXPECT_FALSE(fs::exists(dir / f)) << f;
    for (const auto& e : fs::recursive_directory_iterator(dir))
      EXPECT_EQ(e.path().filename().string().find(".orla-tmp-"), std::string::npos)
          << e.path();  // no probe file stays behind
  }
}

TEST(ToolsCli, AFileOfAnEarlierRunBesideTheNewOutputsIsNamed) {
  const fs::path dir = fresh_dir();
  fs::create_directories(dir);
  write_tetrahedron((dir / "tet.off").string());
  Result r = run_in(dir, "orla-synth", "mesh tet.off m --points 40 --multi -q");
  ASSERT_EQ(r.status, 0) << r.err;
  ASSERT_TRUE(fs::exists(dir / "m_multi.blb"));
  r = run_in(dir, "orla-synth", "mesh tet.off m --points 40 -q");
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_NE(r.err.find("m_multi.blb is from an earlier run"), std::string::npos) << r.err;
}

// Every option a help text names is one the program accepts (run alone it is never an
// "unknown option"), and every help text has a usage line, the exit statuses and the common
// options.
TEST(ToolsCli, HelpTextsNameOnlyAcceptedOptionsAndTheCommonOnes) {
  const std::regex option_re("(^|[\\s,\\[(])(--[a-z][a-z0-9-]*|-[a-zA-Z])(?=[\\s,=\\])]|$)");
  for (const std::string& p : kPrograms) {
    const Result help = run_in(fresh_dir(), p, "--help");
    ASSERT_EQ(help.status, 0) << p;
    for (const char* must : {"sage: ", "--help", "--version", "-q", "Exit status"})
      EXPECT_NE(help.out.find(must), std::string::npos) << p << " --help lacks " << must;
    // Every argument the runner knows would start the roster: its help is checked by name.
    if (p == "orla-experiments") {
      for (const char* must : {"--small-abc", "--quiet"})
        EXPECT_NE(help.out.find(must), std::string::npos) << p << " --help lacks " << must;
      continue;
    }
    std::istringstream lines(help.out);
    for (std::string line; std::getline(lines, line);)
      EXPECT_LE(line.size(), 100u) << p << ": help line too long: " << line;
    std::set<std::string> options;
    for (auto it = std::sregex_iterator(help.out.begin(), help.out.end(), option_re);
         it != std::sregex_iterator(); ++it)
      options.insert((*it)[2]);
    EXPECT_GE(options.size(), 3u) << p;
    // orla-synth's options belong to its commands: each is tried with every command and must be
    // accepted by at least one.
    const std::vector<std::string> prefixes =
        p == "orla-synth" ? std::vector<std::string>{"suite", "train", "mesh", "render", "compare"}
        : p == "orla-batch" ? std::vector<std::string>{"run", "merge"}
                            : std::vector<std::string>{""};
    for (const std::string& o : options) {
      if (o == "--help" || o == "-h" || o == "--version") continue;
      bool accepted = false;
      std::string last;
      for (const std::string& prefix : prefixes) {
        const Result r = run_in(fresh_dir(), p, prefix + " " + o);
        last = r.err;
        if (r.err.find("unknown option") == std::string::npos) {
          accepted = true;
          EXPECT_NE(r.status, 0) << p << " " << prefix << " " << o << " alone did work";
          break;
        }
      }
      EXPECT_TRUE(accepted) << p << " --help names " << o << ", which it refuses: " << last;
    }
  }
}

TEST(ToolsCli, OutputBasesDropTheExtension) {
  using orla::tools::output_base;
  EXPECT_EQ(output_base("scan.ply", "-o"), "scan");
  EXPECT_EQ(output_base("scan", "-o"), "scan");
  EXPECT_EQ(output_base("dir/scan.ply", "-o"), "dir/scan");
  EXPECT_EQ(output_base("scan.txt", "-o"), "scan.txt");
  EXPECT_EQ(output_base("net.net", "-o", {".net"}), "net");
  EXPECT_EQ(output_base(".ply", "-o"), ".ply");
  for (const char* bad : {"", "out/", ".", "..", "out/.", "dir/.ply"})
    EXPECT_THROW(output_base(bad, "-o"), orla::tools::UsageError) << bad;
}

TEST(ToolsCli, WritableAndReadableChecksLeaveNoTrace) {
  const fs::path dir = fresh_dir();
  fs::create_directories(dir);
  using orla::tools::check_readable;
  using orla::tools::check_writable;
  EXPECT_NO_THROW(check_writable((dir / "new.txt").string()));
  EXPECT_FALSE(fs::exists(dir / "new.txt"));
  spit((dir / "old.txt").string(), "keep");
  EXPECT_NO_THROW(check_writable((dir / "old.txt").string()));
  EXPECT_EQ(slurp((dir / "old.txt").string()), "keep");
  EXPECT_EQ(std::distance(fs::directory_iterator(dir), fs::directory_iterator()), 1);
  EXPECT_THROW(check_writable("/proc/out"), std::runtime_error);
  EXPECT_THROW(check_writable((dir / "no" / "out").string()), std::runtime_error);
  EXPECT_THROW(check_writable(dir.string()), std::runtime_error);
  EXPECT_NO_THROW(check_readable((dir / "old.txt").string()));
  EXPECT_THROW(check_readable((dir / "none").string()), std::runtime_error);
  EXPECT_THROW(check_readable(dir.string()), std::runtime_error);
  try {
    check_readable((dir / "none").string());
  } catch (const std::runtime_error& e) {
    EXPECT_NE(std::string(e.what()).find("none: cannot read the file: No such file"),
              std::string::npos)
        << e.what();
  }
  EXPECT_NO_THROW(orla::tools::check_writable_folder((dir / "a" / "b").string()));
  EXPECT_TRUE(fs::is_directory(dir / "a" / "b"));
  EXPECT_TRUE(fs::is_empty(dir / "a" / "b"));
  EXPECT_THROW(orla::tools::check_writable_folder("/proc/no/folder"), std::runtime_error);
}

TEST(ToolsCli, StaleOutputsAreTheOnesThisRunDoesNotWrite) {
  const fs::path dir = fresh_dir();
  fs::create_directories(dir);
  const std::string base = (dir / "out").string();
  spit(base + ".png", "old");
  spit(base + ".txt", "old");
  EXPECT_EQ(orla::tools::stale_outputs(base, {".txt", ".ply", ".png"}, {".txt", ".ply"}),
            std::vector<std::string>{base + ".png"});
  EXPECT_TRUE(orla::tools::stale_outputs(base, {".txt", ".png"}, {".txt", ".png"}).empty());
}
