#pragma once

#include <chrono>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>

namespace vesk::core {

// An owned file descriptor: closed when the owner goes, handed on by moving.
class Fd {
 public:
  Fd() = default;
  explicit Fd(int fd) : fd_(fd) {}
  Fd(Fd&& other) noexcept : fd_(other.release()) {}
  Fd& operator=(Fd&& other) noexcept;
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  ~Fd();

  // Return the descriptor (still owned).
  int get() const { return fd_; }
  // True when a descriptor is held.
  explicit operator bool() const { return fd_ >= 0; }
  // Give up ownership and return the descriptor.
  int release() {
    int fd = fd_;
    fd_ = -1;
    return fd;
  }
  // Close now; throw SystemError "cannot close <path>: ..." when the system reports a failure (a late write error).
  void close(const std::filesystem::path& path);

 private:
  int fd_ = -1;
};

// Open a file with O_CLOEXEC; throw from_errno("open", path) on failure.
Fd open_fd(const std::filesystem::path& path, int flags, unsigned mode = 0600);

// Read a descriptor in large pieces and hand out its lines without their line feed.
class LineReader {
 public:
  LineReader(int fd, std::filesystem::path path) : fd_(fd), path_(std::move(path)) {}
  // Put the next line into `line`; false at the end (a last line without a line feed still counts).
  bool next(std::string& line);
  // Put up to `size` bytes into `out`; return how many (0 at the end).
  size_t read(char* out, size_t size);

 private:
  bool fill();
  int fd_;
  std::filesystem::path path_;
  std::string buffer_ = std::string(65536, '\0');
  size_t pos_ = 0;
  size_t len_ = 0;
};

// An exclusive advisory lock on a file, held while the object lives. The file is created when missing and is
// never removed, so that every run locks the same inode.
class LockFile {
 public:
  struct Options {
    // How long to wait for another holder; zero waits without limit.
    std::chrono::milliseconds timeout{0};
    // Called once, when the lock is held by another run and waiting begins.
    std::function<void()> on_wait{};
  };
  // Take the lock; throw SystemError on a failure to open or lock, and on time-out with `timeout_message`.
  LockFile(const std::filesystem::path& path, const Options& options, const std::string& timeout_message);
  LockFile(LockFile&&) = default;
  LockFile& operator=(LockFile&&) = default;

  // Return the locked descriptor (for the audit log, which is its own lock file).
  int fd() const { return fd_.get(); }

 private:
  Fd fd_;
};

// Return a shell word that a POSIX shell reads back as exactly `text` (single-quoted when needed).
std::string shell_quote(std::string_view text);

// Keep secrets out of core dumps: no core file and no ptrace/dump access for the rest of the run.
void protect_secrets_in_memory();

}  // namespace vesk::core
