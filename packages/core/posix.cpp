/*
 * Thin layers over POSIX calls that turn failures into exceptions and tie descriptors to object
 * lifetimes. Ownership moves through release(), which leaves -1 behind, so a moved-from or closed
 * object closes nothing. Opening, reading and locking retry after EINTR, so a signal handler does
 * not make them fail. The line reader only borrows its descriptor, which must outlive it.
 */
#include "core/posix.hpp"

#include "core/errors.hpp"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstring>
#include <thread>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <unistd.h>

namespace vesk::core {

Fd& Fd::operator=(Fd&& other) noexcept {
  if (this != &other) {
    if (fd_ >= 0) ::close(fd_);
    fd_ = other.release();
  }
  return *this;
}

Fd::~Fd() {
  if (fd_ >= 0) ::close(fd_);
}

void Fd::close(const std::filesystem::path& path) {
  // Releasing first keeps the destructor from closing the same number again, which by then may
  // belong to another file.
  int fd = release();
  if (fd >= 0 && ::close(fd) != 0 && errno != EINTR) throw_errno("close", path);
}

Fd open_fd(const std::filesystem::path& path, int flags, unsigned mode) {
  for (;;) {
    int fd = ::open(path.c_str(), flags | O_CLOEXEC, static_cast<mode_t>(mode));
    if (fd >= 0) return Fd(fd);
    if (errno != EINTR) throw_errno("open", path);
  }
}

bool LineReader::fill() {
  for (;;) {
    ssize_t n = ::read(fd_, buffer_.data(), buffer_.size());
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) throw_errno("read", path_);
    pos_ = 0;
    len_ = static_cast<size_t>(n);
    return n > 0;
  }
}

bool LineReader::next(std::string& line) {
  line.clear();
  for (;;) {
    // For "ab\ncd" the calls give "ab", then "cd" once fill() reports the end, then false. An
    // empty line in the middle still returns true.
    if (pos_ == len_ && !fill()) return !line.empty();
    const char* start = buffer_.data() + pos_;
    const void* nl = std::memchr(start, '\n', len_ - pos_);
    if (nl) {
      size_t n = static_cast<size_t>(static_cast<const char*>(nl) - start);
      line.append(start, n);
      pos_ += n + 1;
      return true;
    }
    line.append(start, len_ - pos_);
    pos_ = len_;
  }
}

// Serves what next() left in the buffer before reading more, so the two can be mixed. It may
// return fewer bytes than asked before the end.
size_t LineReader::read(char* out, size_t size) {
  if (pos_ == len_ && !fill()) return 0;
  size_t n = std::min(size, len_ - pos_);
  std::memcpy(out, buffer_.data() + pos_, n);
  pos_ += n;
  return n;
}

LockFile::LockFile(const std::filesystem::path& path, const Options& options, const std::string& timeout_message)
    : fd_(open_fd(path, O_RDWR | O_CREAT, 0600)) {
  const auto start = std::chrono::steady_clock::now();
  bool told = false;
  for (;;) {
    // The lock belongs to the open file, so closing fd_ releases it, also when this constructor
    // throws.
    if (::flock(fd_.get(), LOCK_EX | LOCK_NB) == 0) return;
    if (errno == EINTR) continue;
    if (errno != EWOULDBLOCK) throw_errno("lock", path);
    if (!told && options.on_wait) options.on_wait();
    told = true;
    if (options.timeout.count() > 0 && std::chrono::steady_clock::now() - start >= options.timeout) {
      throw SystemError(timeout_message);
    }
    // Polling keeps the time-out free of signals; a released lock is seen within this pause.
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
}

std::string shell_quote(std::string_view text) {
  bool plain = !text.empty();
  for (char c : text) {
    if (!(std::isalnum(static_cast<unsigned char>(c)) || std::strchr("@%+=:,./_-", c))) plain = false;
  }
  if (plain) return std::string(text);
  std::string out = "'";
  for (char c : text) {
    // A single quote cannot stand inside single quotes: close, add an escaped one, reopen. it's
    // becomes 'it'\''s', and empty text becomes ''.
    if (c == '\'') {
      out += "'\\''";
    } else {
      out += c;
    }
  }
  return out + "'";
}

void protect_secrets_in_memory() {
  struct rlimit none {};
  ::setrlimit(RLIMIT_CORE, &none);
  ::prctl(PR_SET_DUMPABLE, 0, 0, 0, 0);
}

}  // namespace vesk::core
