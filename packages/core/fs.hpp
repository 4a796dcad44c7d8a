#pragma once

#include "core/posix.hpp"

#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace vesk::core {

namespace fs = std::filesystem;

// Read a whole file; throw NotFound when it is missing, SystemError on other failures.
std::string read_file(const fs::path& path);

// What a reader accepts: a file of a project must be a regular file (a FIFO or a device would block or never end)
// and no larger than what its kind can reasonably be.
struct ReadLimits {
  std::uint64_t max_bytes = UINT64_MAX;
  bool regular_only = true;
};

// Hand a file to `piece` in pieces of up to 64 KiB, in order, through one descriptor opened without blocking.
// Throw NotFound when missing, InvalidValue "<path> is not a regular file" or "<path> is larger than N bytes"
// when the limits refuse it, SystemError on a read failure.
void read_chunks(const fs::path& path, const std::function<void(std::string_view)>& piece,
                 const ReadLimits& limits = {});

// Read a whole file within the limits (see read_chunks).
std::string read_file_limited(const fs::path& path, const ReadLimits& limits);

// Replace a file whole: temporary file in the same folder, write, fsync, rename, fsync the folder.
// mode 0 means the usual permissions for a new file (0666 less the umask).
void write_file_atomic(const fs::path& path, std::string_view content, unsigned mode = 0);

// A file written in full under a temporary name, renamed over its target only on commit.
class AtomicFile {
 public:
  explicit AtomicFile(fs::path target, unsigned mode = 0);
  AtomicFile(const AtomicFile&) = delete;
  AtomicFile& operator=(const AtomicFile&) = delete;
  ~AtomicFile();

  // Append bytes to the temporary file.
  void write(std::string_view bytes);
  // Flush to stable storage without renaming (so several files can be prepared before any is replaced).
  void flush();
  // Give the file another final name in the same folder (for names that depend on the content).
  void retarget(fs::path target);
  // Flush and rename over the target.
  void commit();
  // Flush and put in place only if the target does not exist yet; false when it does.
  bool commit_exclusive();

 private:
  // Close the temporary file, reporting a late write error.
  void close_temp();

  fs::path target_;
  fs::path temp_;
  Fd fd_;
  bool flushed_ = false;
};

// Write all bytes to an open descriptor, retrying short writes; SystemError "cannot write <path>: ..." on failure.
void write_all(int fd, std::string_view bytes, const fs::path& path);

// Append bytes to a file (created 0666 less umask when missing) and force them to stable storage.
void append_file_durable(const fs::path& path, std::string_view bytes);

// Expand a leading "~" or "~/" to the home folder.
fs::path expand_user(const fs::path& path);

// Return the absolute path with symbolic links followed; the path need not exist.
fs::path resolve_path(const fs::path& path);

// True when path equals root or lies below it (both already resolved).
bool is_within(const fs::path& path, const fs::path& root);

// Names of the entries of a folder in ascending byte order; empty when it cannot be read.
std::vector<std::string> list_dir_sorted(const fs::path& dir);

// The user's home folder (HOME, else the password database).
fs::path home_dir();

}  // namespace vesk::core
