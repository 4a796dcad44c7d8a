#pragma once

// Streaming pieces shared inside the concierge package: sinks, random-access sources, private work
// folders and the Fernet envelope reader. Bundles can be far larger than memory, so nothing here
// holds a whole payload.

#include "concierge/concierge.hpp"

#include "core/fs.hpp"
#include "core/posix.hpp"

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace vesk::concierge::detail {

// Collects bytes in memory.
class StringSink : public ByteSink {
 public:
  explicit StringSink(std::string& out) : out_(out) {}
  void write(std::string_view bytes) override { out_.append(bytes); }

 private:
  std::string& out_;
};

// Create a new private (0600) file for writing; SystemError "cannot create <path>" when it exists or fails.
core::Fd create_private_file(const fs::path& path);

// Close a file just written: a failure the close reports is a failed write ("cannot write <path>").
void close_written(core::Fd& fd, const fs::path& path);

// Writes to an open file descriptor (not owned).
class FdSink : public ByteSink {
 public:
  FdSink(int fd, fs::path path) : fd_(fd), path_(std::move(path)) {}
  void write(std::string_view bytes) override;

 private:
  int fd_;
  fs::path path_;
};

// Writes into an atomic file, which the caller commits.
class AtomicFileSink : public ByteSink {
 public:
  explicit AtomicFileSink(core::AtomicFile& file) : file_(file) {}
  void write(std::string_view bytes) override { file_.write(bytes); }

 private:
  core::AtomicFile& file_;
};

// Random-access bytes: a file or a block of memory.
class ByteSource {
 public:
  virtual ~ByteSource() = default;
  // Read up to size bytes at offset; 0 at the end.
  virtual size_t read_at(std::uint64_t offset, char* out, size_t size) = 0;
};

class MemorySource : public ByteSource {
 public:
  explicit MemorySource(std::string_view bytes) : bytes_(bytes) {}
  size_t read_at(std::uint64_t offset, char* out, size_t size) override;

 private:
  std::string_view bytes_;
};

// Reads an open file; the descriptor is owned and closed with the source.
class FileSource : public ByteSource {
 public:
  explicit FileSource(const fs::path& path);
  size_t read_at(std::uint64_t offset, char* out, size_t size) override;

 private:
  core::Fd fd_;
  fs::path path_;
};

// Sequential buffered reading of a source from some offset. Not the core line reader: the envelope
// scanners look ahead a byte, read a window in place and need the offset they stand at, over memory too.
class SourceReader {
 public:
  SourceReader(ByteSource& source, std::uint64_t offset) : source_(source), offset_(offset) {}
  // The next byte, or -1 at the end.
  int peek() {
    if (pos_ == len_ && !refill()) return -1;
    return static_cast<unsigned char>(buf_[pos_]);
  }
  int get() {
    int c = peek();
    if (c >= 0) ++pos_;
    return c;
  }
  // The bytes buffered from the read position on (refilled when empty); empty at the end.
  std::string_view window() {
    if (pos_ == len_) refill();
    return std::string_view(buf_ + pos_, len_ - pos_);
  }
  // Move the read position on within the window.
  void skip(size_t n) { pos_ += n; }
  // Offset of the next byte to be read.
  std::uint64_t offset() const { return offset_ - (len_ - pos_); }

 private:
  bool refill();
  ByteSource& source_;
  std::uint64_t offset_;
  char buf_[65536];
  size_t pos_ = 0;
  size_t len_ = 0;
};

// A private (0700) temporary folder removed with everything in it when the object goes.
class WorkFolder {
 public:
  explicit WorkFolder(const std::string& prefix);
  WorkFolder(const WorkFolder&) = delete;
  WorkFolder& operator=(const WorkFolder&) = delete;
  ~WorkFolder();
  const fs::path& path() const { return path_; }

 private:
  fs::path path_;
};

// The vault's private work area, "<vault root>/.vesk-work" (owner-only, hidden, so never a project):
// decrypted tars and staged imports live there, on the vault's own file system, never in a shared
// temporary folder. Each run works in a folder of its own, locked (flock) while the run lasts; a folder
// whose lock is free belongs to a run that was killed, and the next run removes it.
inline constexpr const char* VAULT_WORK_DIR = ".vesk-work";

class VaultWorkFolder {
 public:
  VaultWorkFolder(const fs::path& vault_root, const std::string& prefix);
  VaultWorkFolder(const VaultWorkFolder&) = delete;
  VaultWorkFolder& operator=(const VaultWorkFolder&) = delete;
  // Removes the folder with everything in it, and the work area too when no other run uses it.
  ~VaultWorkFolder();
  const fs::path& path() const { return path_; }

 private:
  fs::path area_;
  fs::path path_;
  core::Fd lock_;
};

// Remove the folders of killed runs from the vault's work area; folders of live runs are left alone.
void remove_stale_work(const fs::path& vault_root);

// Extract a bundle tar into "<work>/project", let before_publish finish the staged project (given the
// project id and the staged folder), then move it into place as a new project folder under the vault
// root in one rename; return the project id. Nothing appears under the vault root unless all of it worked.
std::string stage_and_publish(const fs::path& tar, const fs::path& vault_root,
                              const std::optional<std::string>& project_id, const fs::path& work,
                              const std::function<void(const std::string&, const fs::path&)>& before_publish);

// Deletes a file when it goes, unless released.
class FileCleanup {
 public:
  explicit FileCleanup(fs::path path) : path_(std::move(path)) {}
  FileCleanup(const FileCleanup&) = delete;
  FileCleanup& operator=(const FileCleanup&) = delete;
  ~FileCleanup();
  void release() { path_.clear(); }

 private:
  fs::path path_;
};

// Runs libarchive in a UTF-8 character locale on this thread for the object's life: member names are
// UTF-8 in pax headers, and in the plain "C" locale libarchive cannot convert them.
class Utf8Locale {
 public:
  Utf8Locale();
  Utf8Locale(const Utf8Locale&) = delete;
  Utf8Locale& operator=(const Utf8Locale&) = delete;
  ~Utf8Locale();

 private:
  void* locale_ = nullptr;
  void* previous_ = nullptr;
};

// ---- Fernet envelope reading ----

// What a scan of a would-be Fernet envelope found.
struct EnvelopeScan {
  bool json = false;                   // the whole input is one UTF-8 JSON object
  std::optional<core::Json> format;    // the "format" member
  std::optional<core::Json> salt;      // the "salt" member
  bool format_too_long = false;        // "format" was too long to keep, so it matches nothing
  bool salt_too_long = false;
  bool has_token = false;
  bool token_is_text = false;
  std::uint64_t token_offset = 0;      // first byte after the token's opening quote

  bool is_fernet() const;
};

// Validate a whole envelope as UTF-8 JSON in one pass and note where its members are.
EnvelopeScan scan_envelope(ByteSource& source);

// Derive the key, then decode, verify and decrypt the token in one pass, streaming the plain bytes out.
// The plain bytes are written before the tag is checked: the caller discards them when this throws.
void open_fernet_envelope(ByteSource& source, const EnvelopeScan& scan, std::string_view passphrase, ByteSink& out);

// Return the "unknown envelope format" message for a scan that is JSON but not ours.
std::string unknown_format_message(const EnvelopeScan& scan);

}  // namespace vesk::concierge::detail
