#pragma once

#include "core/posix.hpp"

#include <sys/stat.h>

#include <cstddef>
#include <filesystem>
#include <string>

namespace vesk::core {
class Progress;
}

namespace vesk::intake {

// A source file held open from the first check to the last read, so that what is checked,
// hashed and copied is one and the same file even if its name is replaced meanwhile.
class SourceFile {
 public:
  // Open for reading; throw NotFound "not a regular file: <path>" or SystemError "cannot read …".
  explicit SourceFile(std::filesystem::path path);
  SourceFile(const SourceFile&) = delete;
  SourceFile& operator=(const SourceFile&) = delete;

  // Read up to size bytes; 0 at the end of the file.
  size_t read(char* out, size_t size);
  // Go back to the first byte.
  void rewind();

  const struct stat& info() const { return info_; }
  const std::filesystem::path& path() const { return path_; }

 private:
  std::filesystem::path path_;
  core::Fd fd_;
  struct stat info_ {};
};

// Return the SHA-256 of the whole file from its first byte, read in CHUNK_BYTES pieces.
std::string hash_source(SourceFile& source);

// Where one source's bytes were stored.
struct StoredBlob {
  std::string sha256;
  std::filesystem::path path;
  bool copied = false;  // false when a blob of that name and size was already there
};

// Copy the source into raw_dir in one pass, hashing the bytes as they are written, and put the copy
// in place under "<sha256><suffix>" (suffix from source_name). A blob of that name and size already
// there is kept and the copy discarded; a shorter or longer one (cut short by an older writer) is
// replaced. The name always describes the bytes written, even if the source changes meanwhile.
StoredBlob store_blob(SourceFile& source, const std::filesystem::path& raw_dir,
                      const std::filesystem::path& source_name, core::Progress* progress = nullptr);

}  // namespace vesk::intake
