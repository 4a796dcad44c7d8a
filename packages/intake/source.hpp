#pragma once

#include <sys/stat.h>

#include <cstddef>
#include <filesystem>
#include <string>

namespace vesk::intake {

// A source file held open from the first check to the last read, so that what is checked,
// hashed and copied is one and the same file even if its name is replaced meanwhile.
class SourceFile {
 public:
  // Open for reading; throw NotFound "not a regular file: <path>" or SystemError "cannot read …".
  explicit SourceFile(std::filesystem::path path);
  SourceFile(const SourceFile&) = delete;
  SourceFile& operator=(const SourceFile&) = delete;
  ~SourceFile();

  // Read up to size bytes; 0 at the end of the file.
  size_t read(char* out, size_t size);
  // Go back to the first byte.
  void rewind();

  const struct stat& info() const { return info_; }
  const std::filesystem::path& path() const { return path_; }

 private:
  std::filesystem::path path_;
  int fd_ = -1;
  struct stat info_ {};
};

// Return the SHA-256 of the whole file from its first byte, read in CHUNK_BYTES pieces.
std::string hash_source(SourceFile& source);

// Make sure the blob holds the source's bytes: leave a blob of the right size in place (false),
// else copy through a temporary name in the blob's folder and rename (true). The copy is hashed
// as it is written and discarded unless it matches sha256, so a source that changes after it was
// hashed never lands under a name that does not describe it.
bool store_blob(SourceFile& source, const std::filesystem::path& blob, const std::string& sha256);

}  // namespace vesk::intake
