// orla-batch: classifies a collection of clouds in deterministic shards that can run side by
// side (a Slurm job array) and resume after a stop, and merges the shards' records into the
// tables one process writes: a per-cloud summary for a user's collection, the score tables for
// the runner's batch runs.
#include <omp.h>
#include <unistd.h>

#include <cstdio>
#include <array>
#include <filesystem>
#include <string>
#include <vector>

#include "Stuff/AtomicFile.h"
#include "batch/batch.h"
#include "experiments/clouds.h"
#include "experiments/networks.h"
#include "experiments/tables.h"
#include "tools/common/args.h"
#include "tools/common/batch_classify.h"
#include "Network/training/quiet_stdout.h"

namespace fs = std::filesystem;
using orla::tools::UsageError;

namespace {

// A raw string, so line breaks and spacing reach the user as they stand here. The defaults it
// names (network users, normals auto, non-finite refuse, denoise auto) are also set in Options and
// in parse, and must be changed in all three places together.
const char* const kHelp = R"(Usage: orla-batch run LIST|FOLDER -o OUT_FOLDER [options]
       orla-batch run --roster abc|default [--small-abc] [options]
       orla-batch merge OUT_FOLDER
       orla-batch merge --roster abc|default [--small-abc]

run classifies the clouds of a collection: LIST is a file with one cloud path a line (empty
lines and lines starting with '#' skipped), FOLDER a folder whose .ply files (at any depth) are
taken in sorted order. Cloud KEY.ply (its path as listed, or relative to FOLDER) gets
  OUT_FOLDER/KEY.txt   the class of every point, one per line
  OUT_FOLDER/KEY.ply   the cloud coloured by class (0 white, 1 red, 2 yellow)
each written whole or not at all. A cloud whose results are complete is skipped, so a run that
stopped is finished by running it again; a cloud that fails is recorded with its message in
OUT_FOLDER/batch/failed/ and the others go on. Without --shard, the run ends with the merge.

With --roster, run works in the runner's folder (Networks/ and PLY/, see orla-experiments) and
does the runner's batch run of the CAD models (abc: PLY/ABC/NNNN.ply, all 7168 or with
--small-abc 17) or of the seven test clouds (default: PLY/Other/), classifying every cloud with
the three networks and writing the class lists below generated_data/abc_files/ or
generated_data/default_files/, as orla-experiments does.

merge builds the tables from the records of all shards: OUT_FOLDER/summary.csv (cloud, path,
network, points, and the points of each class; the same bytes as one process writes) and
OUT_FOLDER/failures.csv (cloud, path, message) when a cloud failed; with --roster the score table
generated_data/tab8.csv (abc) or tab7.csv (default), written only when every cloud is done.

Options:
  -o, --output FOLDER   the output folder of run (created when missing)
  --network NAME|PATH   users, users-fast, users-cad, default, 2c, abc or a network file (as
                        orla-classify; default: users)
  --roster abc|default  the runner's batch run instead of a collection
  --small-abc           with --roster abc: the 17 CAD models of the small collection
  --shard I/N           do only shard I of N (0 <= I < N): cloud j of the collection belongs to
                        shard j mod N; every shard of one batch must get the same collection
  --normals auto|keep|estimate
                        as orla-classify (default auto)
  --non-finite refuse|drop
                        as orla-classify: a cloud with a NaN or infinite coordinate is refused
                        (default), or such points are dropped, keeping their rows (class 0)
  --denoise auto|on|off as orla-classify: noisy clouds are denoised along their normals for
                        their descriptors (default auto), every cloud (on) or none (off)
  --threads N           threads for each cloud (default: all; in a Slurm job the script
                        passes SLURM_CPUS_PER_TASK)
  -q, --quiet           no progress lines on standard error
  -h, --help            this text
  --version             the program's version

Progress (one line per cloud) and messages go to standard error: for a cloud whose points
were dropped or repeat others, or whose normals were estimated in part, replaced or
re-oriented, a line says so (not with -q).
Exit status: 0 every cloud of the run (or, for merge, of the batch) done; 1 a cloud failed or
(merge) is not done yet, each named on standard error; 2 usage error.
)";

// The checked command line. An empty roster means a user's collection, and run() picks the
// function to call from that and from command. The modes stay as text: parse only accepts known
// words, and run_collection passes them on to the classifier.
struct Options {
  std::string command;
  // source is set only for run on a collection. out is the folder given with -o for run and the
  // positional argument for merge; both stay empty with a roster.
  std::string source, out;
  std::string roster;
  bool small = false;
  std::string network = "users";
  std::string normals = "auto";
  std::string non_finite = "refuse";
  std::string denoise = "auto";
  orla::batch::Shard shard;
  // True when --shard was given, whatever its value: even 0/1 then ends without the merge.
  bool sharded = false;
  bool quiet = false;
};

// Checks the command line as a whole, so that a wrong combination stops the program before a
// folder is created or a network loaded. Wrong input leaves as a UsageError. The thread count is
// the one option not stored in the result: it is set in OpenMP at once.
Options parse(int argc, char** argv) {
  if (argc < 2) throw UsageError("no command (run or merge)");
  Options o;
  o.command = argv[1];
  if (o.command != "run" && o.command != "merge")
    throw UsageError("unknown command '" + o.command + "' (run or merge)");
  // Leaves the command out, so that it does not count as a positional argument: "orla-batch run
  // clouds -o out" is parsed as "orla-batch clouds -o out", and the only positional is clouds.
  std::vector<char*> rest = {argv[0]};
  for (int i = 2; i < argc; ++i) rest.push_back(argv[i]);
  const orla::tools::Args args(static_cast<int>(rest.size()), rest.data(),
                               {"-o", "--output", "--network", "--roster", "--shard", "--threads",
                                "--normals", "--non-finite", "--denoise"},
                               {"--small-abc", "-q", "--quiet"});
  o.quiet = args.has("-q") || args.has("--quiet");
  o.roster = args.get("--roster", "");
  if (args.has("--roster") && o.roster != "abc" && o.roster != "default")
    throw UsageError("--roster: '" + o.roster + "' is not abc or default");
  o.small = args.has("--small-abc");
  if (o.small && o.roster != "abc") throw UsageError("--small-abc needs --roster abc");
  if (args.has("-o") && args.has("--output")) throw UsageError("-o given twice");
  o.out = args.get("-o", args.get("--output", ""));
  if (args.has("--shard")) {
    if (o.command == "merge") throw UsageError("merge takes no --shard: it reads every shard");
    // The bad shard is turned into a UsageError here because parse runs outside the try block of
    // run().
    try {
      o.shard = orla::batch::parse_shard(args.get("--shard", ""));
    } catch (const orla::batch::BatchError& e) {
      throw UsageError(e.what());
    }
    o.sharded = true;
  }
  if (args.has("--threads")) {
    const int t = args.get_int("--threads", 0);
    if (t < 1 || t > 4096) throw UsageError("--threads: needs 1 to 4096");
    // Sets the team size for the parallel regions started later from this thread, so it has to
    // come before any cloud is classified.
    omp_set_num_threads(t);
  }
  o.network = args.get("--network", "users");
  if (o.network.empty()) throw UsageError("--network: empty name");
  o.normals = args.get("--normals", "auto");
  if (o.normals != "auto" && o.normals != "keep" && o.normals != "estimate")
    throw UsageError("--normals: '" + o.normals + "' is not auto, keep or estimate");
  o.non_finite = args.get("--non-finite", "refuse");
  if (!orla::classify::non_finite_mode(o.non_finite))
    throw UsageError("--non-finite: '" + o.non_finite + "' is not refuse or drop");
  o.denoise = args.get("--denoise", "auto");
  if (!orla::classify::denoise_mode(o.denoise))
    throw UsageError("--denoise: '" + o.denoise + "' is not auto, on or off");
  const auto& pos = args.positional();
  // From here on the combinations are checked. A roster fixes its own clouds, folders and
  // networks, so arguments that would choose them are refused rather than ignored.
  if (!o.roster.empty()) {
    if (!pos.empty()) throw UsageError("--roster takes no collection: '" + pos[0] + "'");
    if (!o.out.empty()) throw UsageError("--roster writes below generated_data/: no -o");
    if (args.has("--network")) throw UsageError("--roster runs the runner's three networks");
    if (args.has("--non-finite") || args.has("--denoise"))
      throw UsageError("--roster keeps the runner's own input rule");
  } else if (o.command == "run") {
    if (pos.size() != 1) throw UsageError("run needs one LIST or FOLDER");
    o.source = pos[0];
    if (o.out.empty()) throw UsageError("run needs an output folder (-o OUT_FOLDER)");
  } else {
    // merge takes its folder as the positional argument, so -o would name it a second time.
    if (pos.size() != 1 || !o.out.empty()) throw UsageError("merge needs one OUT_FOLDER");
    o.out = pos[0];
  }
  return o;
}

// For progress and success lines only. Failures are printed to standard error directly, so that -q
// does not hide them.
void say(const Options& o, const std::string& line) {
  if (!o.quiet) std::fprintf(stderr, "%s\n", line.c_str());
}

// The runner's batch run of o.roster: its folder, its clouds and its table.
struct Roster {
  // root holds the class lists and the batch records, label_folder is the part of a cloud's path
  // below PLY/, and table is the file merge_roster writes.
  std::string root, label_folder, table;
  // names and clouds run in parallel: entry i of both is the same cloud, and run_roster uses the
  // index of an item to look up clouds.
  std::vector<std::string> names;
  std::vector<std::string> clouds;  // below ./PLY/
};

// Any roster but "abc" gives the default one, so call this only with a name that parse has
// accepted. run and merge both build their roster here, which keeps the order and the number of
// clouds the same for both.
Roster roster_of(const Options& o) {
  Roster r;
  if (o.roster == "abc") {
    r.root = "generated_data/abc_files";
    r.label_folder = "ABC/";
    r.table = "generated_data/tab8.csv";
    r.names = orla::experiments::abc_names(o.small);
  } else {
    r.root = "generated_data/default_files";
    r.label_folder = "Other/";
    r.table = "generated_data/tab7.csv";
    r.names.assign(orla::experiments::DEFAULT_FILES.begin(),
                   orla::experiments::DEFAULT_FILES.end());
  }
  // With label folder "ABC/", the name 0042 becomes "ABC/0042.ply"; roster_items puts "PLY/"
  // before it for the path of the item.
  for (const std::string& x : r.names) r.clouds.push_back(r.label_folder + x + ".ply");
  return r;
}

// The index stored in an item is its position in the whole roster, not in a shard, so it still
// finds the right entry of clouds after the items have been divided up.
std::vector<orla::batch::Item> roster_items(const Roster& r) {
  std::vector<orla::batch::Item> items;
  for (std::size_t i = 0; i < r.names.size(); ++i)
    items.push_back({i, r.names[i], "PLY/" + r.clouds[i]});
  return items;
}

// Removes the class lists that a killed run left half-written below `folder`.
void remove_stale_work(const std::string& folder) {
  // The class lists need the extra pass below because run_roster adds ".txt" to its temporary
  // names. The suffix has to be cut off before is_temporary_name can recognise them.
  orla::remove_stale_temporaries(folder);
  std::error_code ec;
  // With the error code, a folder that cannot be opened gives an empty range, and the loop does
  // nothing.
  for (const auto& e : fs::directory_iterator(folder, ec)) {
    const std::string leaf = e.path().filename().string();
    if (leaf.size() < 5 || leaf.compare(leaf.size() - 4, 4, ".txt") != 0) continue;
    long pid = 0;
    if (!orla::is_temporary_name(leaf.substr(0, leaf.size() - 4), &pid)) continue;
    // A file whose process is still listed under /proc is kept, since another shard running on
    // this machine may be writing it.
    if (pid == static_cast<long>(::getpid()) || fs::exists("/proc/" + std::to_string(pid)))
      continue;
    fs::remove(e.path(), ec);
  }
}

// Classifies one shard of the runner's clouds with three networks. Networks and folders are
// checked first, so that a missing file stops the run before any loading. It ends without building
// the table, with or without --shard: that is left to merge_roster.
int run_roster(const Options& o) {
  namespace ex = orla::experiments;
  const Roster r = roster_of(o);
  for (const char* net : {"vorlak_abc_binary", "VORLAK_binary", "vorlak_2c_binary"})
    orla::tools::check_readable(std::string("Networks/") + net + ".net");
  for (const char* folder : ex::NETWORK_FOLDERS) {
    orla::tools::check_writable_folder(r.root + "/" + folder);
    remove_stale_work(r.root + "/" + folder);
  }
  const std::vector<orla::batch::Item> all = roster_items(r);
  const orla::batch::Records records(r.root);
  // Records the whole roster, not only this shard's part, because merge_roster reads this list to
  // find out which clouds are still missing.
  records.write_list(all);
  const auto items = orla::batch::shard_items(all, o.shard);

  // Loaded once and used for every cloud of the shard; the lambda below holds them by reference.
  ex::Networks networks;
  ex::initNetwork(networks.abc_net, "vorlak_abc_binary");
  ex::initNetwork(networks.default_net, "VORLAK_binary");
  ex::initNetwork(networks.two_class_net, "vorlak_2c_binary");

  // Classifies one cloud under temporary names and gives the lists their final names only when all
  // three exist. A network that wrote nothing is noticed by its missing file, before the first
  // rename, so in that case no final list is touched.
  const auto classify = [&](const orla::batch::Item& item) {
    const auto bases = ex::batch_class_lists(r.root, item.key);
    std::array<std::string, 3> work;
    for (std::size_t k = 0; k < work.size(); ++k) work[k] = orla::temporary_name_for(bases[k]);
    std::error_code ec;
    try {
      ex::batch_cloud(networks, r.clouds[item.index], work);
      for (std::size_t k = 0; k < work.size(); ++k)
        if (!fs::is_regular_file(work[k] + ".txt"))
          throw std::runtime_error("network " + std::string(ex::NETWORK_FOLDERS[k]) +
                                   " wrote no class list (see the messages above)");
      for (std::size_t k = 0; k < work.size(); ++k) {
        fs::rename(work[k] + ".txt", bases[k] + ".txt", ec);
        if (ec) throw std::runtime_error(bases[k] + ".txt: cannot write: " + ec.message());
      }
    } catch (...) {
      // Clears what is left of the temporary lists. The error code form does not throw, also for a
      // list already renamed or never written, so the first exception is the one that goes on.
      for (const std::string& w : work) fs::remove(w + ".txt", ec);
      throw;
    }
    return std::string("done");
  };
  // A cloud counts as complete only with all three lists. Looking at the names is enough, because
  // classify gives a list its final name only after it has been written.
  const auto complete = [&](const orla::batch::Item& item) {
    std::error_code ec;
    for (const std::string& base : ex::batch_class_lists(r.root, item.key))
      if (!fs::is_regular_file(base + ".txt", ec)) return false;
    return true;
  };
  const auto report = orla::batch::run_shard(items, records, classify, complete,
                                             [&](const std::string& m) { say(o, m); });
  say(o, "shard " + std::to_string(o.shard.index) + "/" + std::to_string(o.shard.count) + ": " +
             std::to_string(report.classified) + " classified, " + std::to_string(report.skipped) +
             " already done, " + std::to_string(report.failed) + " failed, of " +
             std::to_string(report.clouds));
  for (const std::string& f : report.failures) std::fprintf(stderr, "orla-batch: %s\n", f.c_str());
  return report.failed == 0 ? 0 : 1;
}

// Builds the score table from the records of all shards, but only when every cloud is done.
// Otherwise it names each open cloud with its recorded failure or "not classified yet", leaves the
// table as it was and returns 1.
int merge_roster(const Options& o) {
  const Roster r = roster_of(o);
  const orla::batch::Records records(r.root);
  const auto items = records.read_list();
  // Compares the counts only. It catches, for example, a merge without --small-abc after a run
  // with it: 17 recorded clouds against 7168 names.
  if (items.size() != r.names.size())
    throw orla::batch::BatchError(records.folder() + "/list.tsv: not the batch of this roster");
  std::size_t missing = 0;
  for (const auto& item : items) {
    if (records.done(item)) continue;
    ++missing;
    const auto why = records.failure(item);
    std::fprintf(stderr, "orla-batch: %s: %s\n", item.path.c_str(),
                 why ? why->c_str() : "not classified yet");
  }
  if (missing > 0) {
    std::fprintf(stderr, "orla-batch: %zu of %zu clouds not done; %s not written\n", missing,
                 items.size(), r.table.c_str());
    return 1;
  }
  orla::tools::check_writable(r.table);
  orla::experiments::write_median_table(r.root, r.names, r.label_folder, r.table);
  say(o, "wrote " + r.table + " from " + std::to_string(items.size()) + " clouds");
  return 0;
}

// `after_run`: the failures were named by the run just before.
int merge_collection(const Options& o, bool after_run = false) {
  const orla::batch::Records records(o.out);
  const auto report = orla::batch::merge_summary(records, orla::tools::kBatchSummaryColumns,
                                                 o.out + "/summary.csv", o.out + "/failures.csv");
  if (!after_run)
    for (const std::string& p : report.problems)
      std::fprintf(stderr, "orla-batch: %s\n", p.c_str());
  // The last two parts appear only when their counts are not zero, for example "8 of 10 clouds
  // done, 1 failed (out/failures.csv), 1 not classified yet".
  say(o, "wrote " + o.out + "/summary.csv: " + std::to_string(report.done) + " of " +
             std::to_string(report.clouds) + " clouds done" +
             (report.failed
                  ? ", " + std::to_string(report.failed) + " failed (" + o.out + "/failures.csv)"
                  : std::string()) +
             (report.missing ? ", " + std::to_string(report.missing) + " not classified yet"
                             : std::string()));
  return report.complete() ? 0 : 1;
}

// Classifies one shard of a user's collection. The collection is read before the output folder is
// checked, so an unreadable list stops the run first. The records get the full list, and only then
// is this shard's part taken out of it.
int run_collection(const Options& o) {
  const std::vector<orla::batch::Item> all = orla::batch::read_collection(o.source);
  orla::tools::check_writable_folder(o.out);
  orla::tools::check_writable_folder(o.out + "/batch");
  const orla::batch::Records records(o.out);
  records.write_list(all);
  const auto items = orla::batch::shard_items(all, o.shard);
  // Is given this shard's items only, as the results of other clouds may belong to shards running
  // at the same time.
  orla::batch::remove_stale_results(o.out, items);
  // Built once, before the first cloud, and shared by both lambdas below.
  const orla::tools::BatchClassifier classifier(o.network, o.normals, o.non_finite, o.denoise);
  // Returns the row for the cloud's record. The key may contain folders: with output folder out,
  // the key a/b gives the base out/a/b. Notes about the data go through say(), so -q hides them.
  const auto classify = [&](const orla::batch::Item& item) {
    std::string note;
    std::string row = classifier.classify(item.path, o.out + "/" + item.key, &note);
    if (!note.empty()) say(o, note);
    return row;
  };
  const auto complete = [&](const orla::batch::Item& item) {
    return classifier.results_complete(o.out + "/" + item.key);
  };
  const auto report = orla::batch::run_shard(items, records, classify, complete,
                                             [&](const std::string& m) { say(o, m); });
  say(o, "shard " + std::to_string(o.shard.index) + "/" + std::to_string(o.shard.count) + ": " +
             std::to_string(report.classified) + " classified, " + std::to_string(report.skipped) +
             " already done, " + std::to_string(report.failed) + " failed, of " +
             std::to_string(report.clouds));
  for (const std::string& f : report.failures) std::fprintf(stderr, "orla-batch: %s\n", f.c_str());
  int status = report.failed == 0 ? 0 : 1;
  // A single shard does not merge, because the others may still be running; a separate merge
  // follows when all have ended. Without --shard this run covers the whole collection and can
  // write the tables itself.
  if (!o.sharded) {
    const int merged = merge_collection(o, true);
    // A failure of the run keeps its status 1; the status of the merge counts only when the run
    // itself had none.
    if (status == 0) status = merged;
  }
  return status;
}

// Picks one of four functions from the command and from whether a roster was given. A BatchError,
// such as one for a list that does not fit the roster, becomes a UsageError.
int run(int argc, char** argv) {
  const Options o = parse(argc, argv);
  // Must be a named object, since it works until it goes out of scope. The program's own lines go
  // to standard error.
  orla::Network::training::QuietStdout quiet;  // the library's own log lines
  try {
    if (o.command == "run") return o.roster.empty() ? run_collection(o) : run_roster(o);
    return o.roster.empty() ? merge_collection(o) : merge_roster(o);
  } catch (const orla::batch::BatchError& e) {
    throw UsageError(e.what());
  }
}

}  // namespace

int main(int argc, char** argv) {
  // A value of 0 or more is the exit status after help or version was handled; a negative one
  // means that the program goes on.
  const int early = orla::tools::help_or_version(argc, argv, "orla-batch", kHelp);
  if (early >= 0) return early;
  return orla::tools::run_program("orla-batch", [&] { return run(argc, argv); });
}
