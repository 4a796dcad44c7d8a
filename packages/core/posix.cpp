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
    if (c == '\'') {
      out += "'\\''";
    } else {
      out += c;
    }
  }
  return out + "'";
}

std::string visible(std::string_view text) {
  static const char* const HEX = "0123456789abcdef";
  std::string out;
  out.reserve(text.size());
  for (size_t i = 0; i < text.size(); ++i) {
    const auto c = static_cast<unsigned char>(text[i]);
    if (c < 0x20 || c == 0x7f) {
      if (c == '\t') {
        out += c;
        continue;
      }
      out += "\\x";
      out += HEX[c >> 4];
      out += HEX[c & 15];
      continue;
    }
    // C1 controls (U+0080..U+009F) are C2 80..C2 9F in UTF-8; bidirectional overrides and isolates are
    // E2 80 AA..AE and E2 81 A6..A9: each could reorder or hide what the operator reads.
    if (c == 0xc2 && i + 1 < text.size()) {
      const auto d = static_cast<unsigned char>(text[i + 1]);
      if (d >= 0x80 && d <= 0x9f) {
        out += "\\u{";
        out += HEX[d >> 4];
        out += HEX[d & 15];
        out += "}";
        ++i;
        continue;
      }
    }
    if (c == 0xe2 && i + 2 < text.size()) {
      const auto d = static_cast<unsigned char>(text[i + 1]);
      const auto e = static_cast<unsigned char>(text[i + 2]);
      const bool overrides = d == 0x80 && e >= 0xaa && e <= 0xae;
      const bool isolates = d == 0x81 && e >= 0xa6 && e <= 0xa9;
      if (overrides || isolates) {
        const unsigned code = 0x2000u + ((d & 0x3fu) << 6) + (e & 0x3fu);
        out += "\\u{";
        for (int shift = 12; shift >= 0; shift -= 4) out += HEX[(code >> shift) & 15];
        out += "}";
        i += 2;
        continue;
      }
    }
    out += static_cast<char>(c);
  }
  return out;
}

void protect_secrets_in_memory() {
  struct rlimit none {};
  ::setrlimit(RLIMIT_CORE, &none);
  ::prctl(PR_SET_DUMPABLE, 0, 0, 0, 0);
}

}  // namespace vesk::core
