// batch/batch.h: working through a collection of clouds in shards that run anywhere (one
// process, a Slurm job array), stop at any point and resume, and a merge that turns the records
// of all shards into one table, the same as one process over the whole collection writes.
//
// A collection is a list file (one cloud path a line) or a folder (every .ply below it). Each
// cloud gets a key: its path without the ".ply" extension, relative to the folder, or as written
// in the list (a leading "/" and "../" dropped), so that results land at OUT/KEY.*. Cloud j of
// the collection (in list order, folders sorted) belongs to shard j mod n.
//
// The records of a batch live below OUT/batch/: list.tsv (index, key and path of every cloud,
// written by the first shard and compared by every later one), done/KEY.csv (the cloud's row of
// the summary table, written atomically once its results are complete: its presence marks the
// cloud as done) and failed/KEY.txt (path and message of a cloud that failed, removed when it
// succeeds later).
#pragma once

#include <cstddef>
#include <functional>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

namespace orla::batch {

// A collection or shard that cannot be used as asked: a bad list, a clash of keys, a different
// list in an output folder (a command line maps it to exit status 2).
struct BatchError : std::runtime_error {
  using std::runtime_error::runtime_error;
};

struct Item {
  std::size_t index = 0;  // place in the collection
  std::string key;        // result name below the output folder, without extension
  std::string path;       // the cloud file, as given
};

// The clouds of a list file or a folder. Lines of a list are trimmed; empty lines and lines
// starting with '#' are skipped. Throws BatchError for an unreadable list, an empty collection or
// two clouds with the same key.
std::vector<Item> read_collection(const std::string& source);
// The same for paths already in memory.
std::vector<Item> collection_of(const std::vector<std::string>& paths);
// The key of a path of a list (see above).
std::string key_of(const std::string& path);

struct Shard {
  int index = 0;
  int count = 1;
};
// "I/N" with 0 <= I < N; throws BatchError.
Shard parse_shard(const std::string& text);
// The items of the shard, in collection order.
std::vector<Item> shard_items(const std::vector<Item>& items, const Shard& shard);

// The records of a batch below out_folder + "/batch".
class Records {
 public:
  explicit Records(const std::string& out_folder);

  const std::string& folder() const { return folder_; }
  // Writes list.tsv, or checks that the one there names the same clouds (BatchError if not).
  void write_list(const std::vector<Item>& items) const;
  // The collection of list.tsv; BatchError when there is none.
  std::vector<Item> read_list() const;

  bool done(const Item& item) const;
  // The summary row of a done cloud.
  std::optional<std::string> row(const Item& item) const;
  std::optional<std::string> failure(const Item& item) const;
  // Records the cloud as done with its summary row (atomically) and forgets an earlier failure.
  void mark_done(const Item& item, const std::string& row) const;
  void mark_failed(const Item& item, const std::string& message) const;
  // Removes what killed runs left half-written in the record folders of these items.
  void remove_stale(const std::vector<Item>& items) const;

 private:
  std::string file(const char* kind, const Item& item, const char* ext) const;
  std::string folder_;
};

// What run_shard does for one cloud: classify it and write its results (replacing them whole),
// then return its summary row (the table's fields after the key and the path). Any exception is
// recorded as the cloud's failure.
using ClassifyOne = std::function<std::string(const Item&)>;
// True when the results of a cloud are all there (a done record without them is redone).
using ResultsComplete = std::function<bool(const Item&)>;

struct ShardReport {
  std::size_t clouds = 0, skipped = 0, classified = 0, failed = 0;
  std::vector<std::string> failures;  // "PATH: MESSAGE"
};

// Classifies every cloud of `items` that is not done yet, recording each outcome at once, so
// that a stopped shard run again does only what is missing. `progress` (may be empty) is told
// of each cloud before it starts and of each failure.
ShardReport run_shard(const std::vector<Item>& items, const Records& records,
                      const ClassifyOne& classify, const ResultsComplete& complete,
                      const std::function<void(const std::string&)>& progress = {});

struct MergeReport {
  std::size_t clouds = 0, done = 0, failed = 0, missing = 0;
  std::vector<std::string> problems;  // "PATH: MESSAGE" or "PATH: not classified yet"
  bool complete() const { return done == clouds; }
};

// Writes the summary table `table_path` ("cloud,path," + row_header, then one row per done
// cloud in collection order) and `failures_path` ("cloud,path,message" for every failed cloud;
// removed when none failed), both atomically. The report says what is not done.
MergeReport merge_summary(const Records& records, const std::string& row_header,
                          const std::string& table_path, const std::string& failures_path);

// Removes the temporaries of killed runs (Stuff/AtomicFile.h) from the folders that hold
// folder + "/" + KEY for the items' keys.
void remove_stale_results(const std::string& folder, const std::vector<Item>& items);

// One CSV field: quoted (with doubled quotes) when it holds a comma, a quote or a line break.
std::string csv_field(const std::string& text);

}  // namespace orla::batch
