#pragma once
// "Stuff/AtomicFile" — replacing files completely or not at all.
//
// The new content goes to a temporary file in the target's folder, named
// ".<leaf>.orla-tmp-<pid>-<random>", so two runs writing into one folder never meet and the
// leftovers of a killed run can be recognised (remove_stale_temporaries). commit() flushes the
// data, fsyncs it, closes the file and renames it over the target; on any failure the temporary
// is removed and the old target stays as it was. Errors are orla::FileError, whose message names
// the target and the cause the system gave ("out.ply: cannot write the file: No space left on
// device").
//
// - ReplacingFile: one output stream that replaces one target.
// - replace_file / try_replace_file: the same for content already in memory.
// - ReplacingFileSet: several outputs written to temporaries and renamed together at the end;
//   when one of them fails, no target changes.

#include <memory>
#include <ostream>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace orla {

/// A file could not be written or replaced; what() names the file and the system's cause.
class FileError : public std::runtime_error {
 public:
  /// "<path>: cannot write the file: <cause>".
  FileError(const std::string& path, const std::string& cause)
      : std::runtime_error(path + ": cannot write the file: " + cause),
        path_(path),
        cause_(cause) {}
  /// The file that could not be written.
  const std::string& path() const { return path_; }
  /// Why, in the system's words ("No space left on device").
  const std::string& cause() const { return cause_; }

 private:
  std::string path_;
  std::string cause_;
};

/// The marker inside every temporary name.
inline constexpr const char* kTemporaryMarker = ".orla-tmp-";

/// A fresh temporary name for `target`: ".<leaf>.orla-tmp-<pid>-<16 hex digits>" in the target's
/// folder ("out/a.ply" gives "out/.a.ply.orla-tmp-4242-…").
std::string temporary_name_for(const std::string& target);

/// True when the file name `leaf` (no folder) has the form of a temporary made by
/// temporary_name_for; the process id in it goes to *pid.
bool is_temporary_name(const std::string& leaf, long* pid = nullptr);

/// Removes from `folder` the temporaries whose process no longer runs on this machine (the
/// leftovers of killed runs); temporaries of this process and of live processes stay. Returns the
/// number of files removed; a folder that cannot be read gives 0.
int remove_stale_temporaries(const std::string& folder);

/// An output file that replaces `target` when committed. The temporary is created by the
/// constructor; a ReplacingFile destroyed without a successful commit() removes it.
class ReplacingFile {
 public:
  /// Creates the temporary beside `target`. Throws FileError when it cannot be created (missing
  /// folder, no permission, ...). An existing target's permission bits are kept.
  explicit ReplacingFile(const std::string& target);
  ~ReplacingFile();
  ReplacingFile(const ReplacingFile&) = delete;
  ReplacingFile& operator=(const ReplacingFile&) = delete;

  /// The stream to write the new content to (binary: no newline translation).
  std::ostream& out();
  /// Flushes, fsyncs, closes and renames the temporary over the target. Throws FileError (the
  /// temporary removed, the target untouched) when any step fails, including an earlier write.
  void commit();

  /// Throws FileError (with the system's cause) when a write into out() has failed so far; for
  /// callers whose writer reports a failed stream in its own words.
  void check() const;

  const std::string& target() const;
  const std::string& temporary() const;

  // The two halves of commit(), used by ReplacingFileSet: finish_writing() flushes, fsyncs and
  // closes (throws FileError); rename_over_target() returns the errno of a failed rename, or 0.
  void finish_writing();
  int rename_over_target();
  /// Removes the temporary (if still there) and marks the file as done.
  void discard();

 private:
  struct State;
  std::unique_ptr<State> state_;
};

/// Replaces `target` by `bytes`. Throws FileError.
void replace_file(const std::string& target, std::string_view bytes);

/// Replaces `target` by `bytes`; false (and the message in *error when given) on failure.
bool try_replace_file(const std::string& target, std::string_view bytes,
                      std::string* error = nullptr);

/// A set of outputs that replace their targets together: every file is written to its
/// temporary, and commit() renames them all only when every one was written. When a rename fails
/// part way, the targets already renamed get their old content back (kept through a hard link
/// made just before), so no target changes. Uncommitted temporaries are removed on destruction.
class ReplacingFileSet {
 public:
  ReplacingFileSet();
  ~ReplacingFileSet();
  ReplacingFileSet(const ReplacingFileSet&) = delete;
  ReplacingFileSet& operator=(const ReplacingFileSet&) = delete;

  /// Adds `target` and returns its file (write the content to its out()). Throws FileError when
  /// the temporary cannot be created or the target is already in the set.
  ReplacingFile& add(const std::string& target);
  /// Adds `target` with `bytes` as its content.
  void add(const std::string& target, std::string_view bytes);
  /// Number of files in the set.
  std::size_t size() const { return files_.size(); }
  /// Replaces every target, or none. Throws FileError naming the first file that failed.
  void commit();

 private:
  std::vector<std::unique_ptr<ReplacingFile>> files_;
  bool done_ = false;
};

}  // namespace orla
