// Collections, shards, records and the merged summary of a batch.
#include "batch/batch.h"

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <map>
#include <set>

#include "Stuff/AtomicFile.h"
#include "Stuff/InputFile.h"

namespace fs = std::filesystem;

namespace orla::batch {
namespace {

// Longest line of a list file; a longer one is not a path.
constexpr std::size_t kMaxLine = 64 * 1024;

// Text of white space alone becomes empty. The casts matter because isspace is undefined for
// negative char values.
std::string trim(const std::string& s) {
  std::size_t a = 0, b = s.size();
  while (a < b && std::isspace(static_cast<unsigned char>(s[a]))) ++a;
  while (b > a && std::isspace(static_cast<unsigned char>(s[b - 1]))) --b;
  return s.substr(a, b - a);
}

bool has_ply_extension(const fs::path& p) {
  std::string ext = p.extension().string();
  std::transform(ext.begin(), ext.end(), ext.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return ext == ".ply";
}

// Strips only a .ply ending, in either case: "a/b.PLY" gives "a/b", while "a/scan.v2" stays whole.
// Separators come out as '/'.
std::string without_ply(const fs::path& p) {
  return (has_ply_extension(p) ? p.parent_path() / p.stem() : p).generic_string();
}

// Gives each item its position as index and refuses a repeated key, because the key names the
// record files and a second cloud would overwrite the first one's. An empty collection is refused
// as well.
std::vector<Item> number(std::vector<Item> items) {
  std::map<std::string, std::string> seen;
  for (std::size_t i = 0; i < items.size(); ++i) {
    items[i].index = i;
    const auto [it, fresh] = seen.emplace(items[i].key, items[i].path);
    if (!fresh)
      throw BatchError("two clouds would write the same results " + items[i].key + ": " +
                       it->second + " and " + items[i].path);
  }
  if (items.empty()) throw BatchError("no cloud in the collection");
  return items;
}

// Largest record file of a batch folder read back (a list of clouds, one result row, one
// message).
constexpr std::size_t kMaxRecordBytes = std::size_t(64) << 20;

std::string read_text(const std::string& path) {
  orla::InputFile in;
  std::string why;
  if (!in.open(path, why)) throw BatchError(why);
  // This turns a large regular file away before reading it. A pipe has size -1 and passes, so the
  // loop below checks the running total again.
  if (in.size() > static_cast<long long>(kMaxRecordBytes))
    throw BatchError(path + ": larger than " + std::to_string(kMaxRecordBytes >> 20) +
                     " MiB, not a record of a batch");
  std::string text;
  char chunk[1 << 14];
  for (std::size_t n; (n = in.read(chunk, sizeof chunk)) > 0;) {
    if (text.size() + n > kMaxRecordBytes)
      throw BatchError(path + ": larger than " + std::to_string(kMaxRecordBytes >> 20) +
                       " MiB, not a record of a batch");
    text.append(chunk, n);
  }
  // read() returns 0 both at the end and on an error; only failed() tells a complete text from a
  // cut one.
  if (in.failed()) throw BatchError(in.error());
  return text;
}

}  // namespace

// Turns a path into a relative name that can be placed below an output folder: "/data/a/../b.ply"
// becomes "data/b". Different paths can share a key, for example "../a/x.ply" and "a/x.ply";
// number() catches that.
std::string key_of(const std::string& path) {
  fs::path p = fs::path(path).lexically_normal();
  fs::path kept;
  for (const fs::path& part : p.relative_path()) {
    // After normalisation a ".." can stand only at the front of a relative path; dropping it keeps
    // the record files from climbing out of their folder.
    if (kept.empty() && (part == ".." || part == ".")) continue;
    kept /= part;
  }
  return without_ply(kept);
}

std::vector<Item> collection_of(const std::vector<std::string>& paths) {
  std::vector<Item> items;
  for (const std::string& p : paths) {
    const std::string key = key_of(p);
    // The key is empty for a path such as "..", and ends in '/' for one such as "a/", which names
    // a folder.
    if (key.empty() || key.back() == '/') throw BatchError("'" + p + "' is not a cloud file name");
    items.push_back({0, key, p});
  }
  return number(std::move(items));
}

std::vector<Item> read_collection(const std::string& source) {
  std::error_code ec;
  if (fs::is_directory(source, ec)) {
    std::vector<std::pair<std::string, std::string>> found;  // key, path
    fs::recursive_directory_iterator it(source, fs::directory_options::skip_permission_denied, ec),
        end;
    if (ec) throw BatchError(source + ": cannot read the folder: " + ec.message());
    for (; it != end; it.increment(ec)) {
      if (ec) throw BatchError(source + ": cannot read the folder: " + ec.message());
      if (!it->is_regular_file(ec) || !has_ply_extension(it->path())) continue;
      // The key is relative to the folder searched, so "/d/x/a.ply" found below "/d" has the key
      // "x/a".
      found.emplace_back(without_ply(it->path().lexically_relative(source)), it->path().string());
    }
    // Directory iteration has no specified order. Sorting makes the indices depend on the names
    // alone, so separate shard runs over the same files agree on who takes which cloud.
    std::sort(found.begin(), found.end());
    std::vector<Item> items;
    for (auto& [key, path] : found) items.push_back({0, key, path});
    if (items.empty()) throw BatchError(source + ": no .ply cloud in the folder");
    return number(std::move(items));
  }
  orla::InputFile in;
  std::string why;
  if (!in.open(source, why)) throw BatchError(why + " (cannot read the list)");
  std::vector<std::string> paths;
  std::string line;
  std::size_t number_of_line = 0;
  while (in.line(line, kMaxLine)) {
    number_of_line = static_cast<std::size_t>(in.line_number());
    const std::string t = trim(line);
    // Blank lines and comments are skipped; a path that begins with '#' therefore cannot be listed
    // as such.
    if (t.empty() || t[0] == '#') continue;
    if (t.find('\0') != std::string::npos)
      throw BatchError(source + ":" + std::to_string(number_of_line) + ": not a path");
    paths.push_back(t);
  }
  if (in.failed()) {
    if (in.error().find(" is longer than ") != std::string::npos)
      throw BatchError(source + ":" + std::to_string(in.line_number() + 1) + ": line too long");
    throw BatchError(in.error());
  }
  if (paths.empty()) throw BatchError(source + ": no cloud in the list");
  try {
    return collection_of(paths);
  } catch (const BatchError& e) {
    throw BatchError(source + ": " + e.what());
  }
}

// Accepts exactly two unsigned decimal numbers around a slash. "3/4" is the last of four shards,
// "4/4" is out of range, and "1/2/3" fails because "2/3" is not all digits.
Shard parse_shard(const std::string& text) {
  const std::size_t slash = text.find('/');
  auto number_at = [&](const std::string& s) {
    // At most 9 digits keeps the value at or below 999999999, so stoi cannot overflow a 32-bit
    // int.
    if (s.empty() || s.size() > 9 ||
        !std::all_of(s.begin(), s.end(), [](unsigned char c) { return std::isdigit(c) != 0; }))
      throw BatchError("--shard: '" + text + "' is not I/N");
    return std::stoi(s);
  };
  if (slash == std::string::npos) throw BatchError("--shard: '" + text + "' is not I/N");
  Shard s{number_at(text.substr(0, slash)), number_at(text.substr(slash + 1))};
  if (s.count < 1 || s.index >= s.count)
    throw BatchError("--shard: '" + text + "' needs 0 <= I < N");
  return s;
}

// Deals the clouds out in turn by their index in the whole collection: of 10 clouds, shard 1/4
// gets 1, 5 and 9. Shards of one count are disjoint and together cover the list. The count must be
// at least 1, as parse_shard ensures, since it is a divisor here.
std::vector<Item> shard_items(const std::vector<Item>& items, const Shard& shard) {
  std::vector<Item> out;
  for (const Item& item : items)
    if (item.index % static_cast<std::size_t>(shard.count) == static_cast<std::size_t>(shard.index))
      out.push_back(item);
  return out;
}

Records::Records(const std::string& out_folder) : folder_(out_folder + "/batch") {}

// A key may contain '/', so the file can lie in subfolders: kind "done" and key "x/a" give
// "done/x/a.csv" below the batch folder. The writers create those folders first.
std::string Records::file(const char* kind, const Item& item, const char* ext) const {
  return folder_ + "/" + kind + "/" + item.key + ext;
}

namespace {
std::string list_text(const std::vector<Item>& items) {
  std::string text = "# index\tkey\tpath\n";
  for (const Item& item : items)
    text += std::to_string(item.index) + "\t" + item.key + "\t" + item.path + "\n";
  return text;
}
}  // namespace

// Ties the output folder to one collection. An existing list with the same text lets a batch
// resume; otherwise the records could belong to other clouds, so it throws.
void Records::write_list(const std::vector<Item>& items) const {
  const std::string path = folder_ + "/list.tsv";
  const std::string text = list_text(items);
  std::error_code ec;
  if (fs::exists(path, ec)) {
    // The whole text is compared, including order and the spelling of paths, so the same clouds
    // listed in another order count as another collection.
    if (read_text(path) != text)
      throw BatchError(path + ": this output folder holds a batch of another collection");
    return;
  }
  fs::create_directories(folder_, ec);
  replace_file(path, text);
}

std::vector<Item> Records::read_list() const {
  const std::string path = folder_ + "/list.tsv";
  orla::InputFile in;
  std::string why;
  if (!in.open(path, why))
    throw BatchError(orla::describe_non_regular(path) == "does not exist"
                         ? path + ": no batch here (no list of clouds)"
                         : why);
  std::vector<Item> items;
  std::string line;
  while (in.line(line, kMaxLine)) {
    if (line.empty() || line[0] == '#') continue;
    // Only the first two tabs separate fields; the path is the rest of the line and may contain
    // tabs itself.
    const std::size_t a = line.find('\t'), b = a == std::string::npos ? a : line.find('\t', a + 1);
    if (b == std::string::npos) throw BatchError(path + ": damaged line '" + line + "'");
    Item item;
    item.index = items.size();
    item.key = line.substr(a + 1, b - a - 1);
    item.path = line.substr(b + 1);
    // The stored index must equal the number of items read so far. A dropped, repeated or
    // reordered line breaks that: 0, 1, 3 is refused at 3, where 2 is due.
    if (line.substr(0, a) != std::to_string(item.index))
      throw BatchError(path + ": damaged line '" + line + "'");
    items.push_back(item);
  }
  if (in.failed()) throw BatchError(in.error());
  return items;
}

// The presence of the row file is the whole record of success; its content is not looked at here.
bool Records::done(const Item& item) const {
  std::error_code ec;
  return fs::is_regular_file(file("done", item, ".csv"), ec);
}

std::optional<std::string> Records::row(const Item& item) const {
  if (!done(item)) return std::nullopt;
  std::string text = read_text(file("done", item, ".csv"));
  while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.pop_back();
  return text;
}

// Returns the message that mark_failed stored after the path line, or nothing when no failure is
// recorded. Text without a newline is taken as the message itself.
std::optional<std::string> Records::failure(const Item& item) const {
  const std::string path = file("failed", item, ".txt");
  std::error_code ec;
  if (!fs::is_regular_file(path, ec)) return std::nullopt;
  std::string text = read_text(path);
  const std::size_t nl = text.find('\n');  // first line: the path; then the message
  text = nl == std::string::npos ? text : text.substr(nl + 1);
  while (!text.empty() && text.back() == '\n') text.pop_back();
  return text;
}

void Records::mark_done(const Item& item, const std::string& row) const {
  const std::string path = file("done", item, ".csv");
  std::error_code ec;
  fs::create_directories(fs::path(path).parent_path(), ec);
  replace_file(path, row + "\n");
  // The failure is removed only after the row is written. A stop in between leaves both files, and
  // merge_summary then takes the row.
  fs::remove(file("failed", item, ".txt"), ec);
}

void Records::mark_failed(const Item& item, const std::string& message) const {
  const std::string path = file("failed", item, ".txt");
  std::error_code ec;
  fs::create_directories(fs::path(path).parent_path(), ec);
  std::string one_line = message;
  // The message is kept on one line, after the path's own line.
  std::replace(one_line.begin(), one_line.end(), '\n', ' ');
  replace_file(path, item.path + "\n" + one_line + "\n");
}

namespace {
// Collects the distinct parent folders first, so that keys "x/a" and "x/b" lead to a single sweep
// of "x". Folders that hold none of these items are left alone.
void remove_stale_in(const std::string& base, const std::vector<Item>& items) {
  std::set<std::string> folders;
  for (const Item& item : items)
    folders.insert(fs::path(base + "/" + item.key).parent_path().string());
  for (const std::string& f : folders) remove_stale_temporaries(f);
}
}  // namespace

void Records::remove_stale(const std::vector<Item>& items) const {
  remove_stale_in(folder_ + "/done", items);
  remove_stale_in(folder_ + "/failed", items);
}

void remove_stale_results(const std::string& folder, const std::vector<Item>& items) {
  remove_stale_in(folder, items);
}

// Works through the items in order and turns a standard exception from one cloud into a recorded
// failure, so that the rest still run. On return, skipped, classified and failed add up to clouds.
ShardReport run_shard(const std::vector<Item>& items, const Records& records,
                      const ClassifyOne& classify, const ResultsComplete& complete,
                      const std::function<void(const std::string&)>& progress) {
  ShardReport report;
  report.clouds = items.size();
  records.remove_stale(items);
  std::size_t position = 0;
  for (const Item& item : items) {
    ++position;
    // A row alone is not enough to skip: if the caller finds the results incomplete, the cloud is
    // classified again.
    if (records.done(item) && complete(item)) {
      ++report.skipped;
      continue;
    }
    if (progress)
      progress("[" + std::to_string(position) + "/" + std::to_string(items.size()) + "] " +
               item.path);
    std::string failure;
    try {
      const std::string row = classify(item);
      // Recording stands inside the try block, so a cloud whose row cannot be written counts as
      // failed, not classified.
      records.mark_done(item, row);
      ++report.classified;
      continue;
    } catch (const std::bad_alloc&) {
      failure = "out of memory";
    } catch (const std::exception& e) {
      failure = e.what();
    }
    ++report.failed;
    // Most messages name the cloud already.
    report.failures.push_back(failure.rfind(item.path, 0) == 0 ? failure
                                                               : item.path + ": " + failure);
    // A failure that cannot be recorded does not stop the shard. It adds a second entry to
    // failures, which can thus be longer than the failed count.
    try {
      records.mark_failed(item, failure);
    } catch (const std::exception& e) {
      report.failures.push_back(item.path + ": the failure could not be recorded: " + e.what());
    }
  }
  return report;
}

// Quotes a field only if it holds a comma, a quote or a line break, and doubles inner quotes: 5"
// disc becomes "5"" disc".
std::string csv_field(const std::string& text) {
  if (text.find_first_of(",\"\r\n") == std::string::npos) return text;
  std::string q = "\"";
  for (char c : text) q += c == '"' ? std::string("\"\"") : std::string(1, c);
  return q + "\"";
}

// Builds the tables from the stored list and records alone, in list order, so the order in which
// shards finished does not show. Each cloud counts once, as done, failed or missing, and the last
// two also give a line in problems.
MergeReport merge_summary(const Records& records, const std::string& row_header,
                          const std::string& table_path, const std::string& failures_path) {
  MergeReport report;
  const std::vector<Item> items = records.read_list();
  report.clouds = items.size();
  std::string table = "cloud,path," + row_header + "\n";
  std::string failures = "cloud,path,message\n";
  for (const Item& item : items) {
    if (const auto row = records.row(item)) {
      ++report.done;
      // The row goes in unquoted because it already holds several comma-separated fields, which
      // must match row_header; quoting it would fold them into one column.
      table += csv_field(item.key) + "," + csv_field(item.path) + "," + *row + "\n";
    } else if (const auto why = records.failure(item)) {
      ++report.failed;
      failures += csv_field(item.key) + "," + csv_field(item.path) + "," + csv_field(*why) + "\n";
      report.problems.push_back(item.path + ": " + *why);
    } else {
      ++report.missing;
      report.problems.push_back(item.path + ": not classified yet");
    }
  }
  replace_file(table_path, table);
  std::error_code ec;
  // Without failures the file is removed, so that one from an earlier merge does not linger. The
  // main table is written even when it holds just the header.
  if (report.failed > 0)
    replace_file(failures_path, failures);
  else
    fs::remove(failures_path, ec);
  return report;
}

}  // namespace orla::batch
