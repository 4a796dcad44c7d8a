#include "audit/audit.hpp"

#include "core/crypto.hpp"
#include "core/errors.hpp"
#include "core/fs.hpp"
#include "core/text.hpp"
#include "core/time.hpp"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <system_error>

namespace vesk::audit {

namespace {

// A missing log reads as empty.
std::string read_log(const std::filesystem::path& path) {
  try {
    return core::read_file(path);
  } catch (const core::NotFound&) {
    return {};
  }
}

std::string previous_hash(const std::string& log) {
  auto lines = core::split_lines(log);
  for (auto it = lines.rbegin(); it != lines.rend(); ++it) {
    auto line = core::trim(*it);
    if (line.empty()) continue;
    // A corrupt last line does not block appending: the new entry starts from genesis
    // and verification reports the break at the corrupt line.
    try {
      auto last = core::parse_json(line);
      if (last.is_object() && last.contains("hash")) {
        std::string h = core::json_as_text(last["hash"]);
        if (!h.empty()) return h;
      }
    } catch (const core::InvalidValue&) {
    }
    return GENESIS_HASH;
  }
  return GENESIS_HASH;
}

[[noreturn]] void fail(const std::string& what, const std::filesystem::path& path, int err) {
  throw core::SystemError(what + " " + path.string() + ": " + std::strerror(err));
}

// The log opened for appending and held under an exclusive advisory lock, so that reading the last hash and
// appending the next entry is one step even when several runs write to the same log at once.
class LockedLog {
 public:
  explicit LockedLog(const std::filesystem::path& path) : path_(path) {
    for (int attempt = 0;; ++attempt) {
      fd_ = ::open(path.c_str(), O_RDWR | O_APPEND | O_CREAT | O_CLOEXEC, 0666);
      if (fd_ < 0) fail("cannot open", path, errno);
      while (::flock(fd_, LOCK_EX) != 0) {
        if (errno == EINTR) continue;
        int err = errno;
        ::close(fd_);
        fail("cannot lock", path, err);
      }
      // A log replaced or removed while we waited is not the one readers see: lock the file now under the name.
      struct stat held {}, named {};
      bool current = ::fstat(fd_, &held) == 0 && ::stat(path.c_str(), &named) == 0 &&
                     held.st_dev == named.st_dev && held.st_ino == named.st_ino;
      if (current || attempt >= 16) return;
      ::close(fd_);
    }
  }
  LockedLog(const LockedLog&) = delete;
  LockedLog& operator=(const LockedLog&) = delete;
  // Closing the descriptor releases the lock.
  ~LockedLog() { ::close(fd_); }

  std::string read_all() {
    std::string out;
    char buf[65536];
    for (off_t offset = 0;;) {
      ssize_t n = ::pread(fd_, buf, sizeof buf, offset);
      if (n < 0) {
        if (errno == EINTR) continue;
        fail("cannot read", path_, errno);
      }
      if (n == 0) return out;
      out.append(buf, static_cast<size_t>(n));
      offset += n;
    }
  }

  void truncate(size_t size) {
    if (::ftruncate(fd_, static_cast<off_t>(size)) != 0) fail("cannot write", path_, errno);
  }

  // One write of the whole text, forced to disk before the caller reports success.
  void append_durable(std::string_view bytes) {
    const char* p = bytes.data();
    size_t left = bytes.size();
    while (left > 0) {
      ssize_t n = ::write(fd_, p, left);
      if (n < 0) {
        if (errno == EINTR) continue;
        fail("cannot write", path_, errno);
      }
      p += n;
      left -= static_cast<size_t>(n);
    }
    if (::fsync(fd_) != 0) fail("cannot flush", path_, errno);
  }

 private:
  std::filesystem::path path_;
  int fd_ = -1;
};

// Settle a last line that has no line feed before anything is appended after it. Bytes that do not parse are
// what a writer killed in the middle of its one write leaves behind: that entry was never recorded, so the
// fragment is cut off and the chain goes on from the last whole entry. A whole entry that merely lacks its
// line feed gets one, so the next entry does not run into it. Returns the log as it now stands.
std::string settle_unfinished_line(LockedLog& file, std::string log, std::string& prefix) {
  if (log.empty() || log.back() == '\n') return log;
  size_t start = log.rfind('\n');
  start = start == std::string::npos ? 0 : start + 1;
  auto tail = core::trim(std::string_view(log).substr(start));
  bool whole_entry = false;
  if (!tail.empty()) {
    try {
      whole_entry = core::parse_json(tail).is_object();
    } catch (const core::InvalidValue&) {
    }
  }
  if (whole_entry || tail.empty()) {
    prefix = "\n";
    return log;
  }
  file.truncate(start);
  log.resize(start);
  return log;
}

}  // namespace

std::string entry_hash(std::string_view prev_hash, const core::Json& entry) {
  core::Json body = entry;
  body.erase("hash");
  core::Sha256 h;
  h.update(prev_hash);
  h.update(core::canonical_json(body));
  return h.hex_digest();
}

core::Json append_event(const std::filesystem::path& path, const std::string& actor, const std::string& event,
                        const std::string& object, const core::Json& extra) {
  std::error_code ec;
  if (path.has_parent_path()) std::filesystem::create_directories(path.parent_path(), ec);
  LockedLog file(path);
  std::string prefix;
  std::string prev = previous_hash(settle_unfinished_line(file, file.read_all(), prefix));
  core::Json entry = core::Json::object();
  entry["ts"] = core::utc_now_iso();
  entry["actor"] = actor;
  entry["event"] = event;
  entry["object"] = object;
  entry["prev_hash"] = prev;
  if (extra.is_object()) {
    for (const auto& [key, value] : extra.items()) entry[key] = value;
  }
  entry.erase("hash");
  std::string hash = entry_hash(core::json_as_text(entry["prev_hash"]), entry);
  entry["hash"] = hash;
  file.append_durable(prefix + core::canonical_json(entry) + "\n");
  return entry;
}

VerifyResult verify_log(const std::filesystem::path& path) {
  VerifyResult result;
  std::string log = read_log(path);
  std::string expected = GENESIS_HASH;
  auto lines = core::split_lines(log);
  for (size_t i = 0; i < lines.size(); ++i) {
    std::string n = std::to_string(i + 1);
    auto line = core::trim(lines[i]);
    if (line.empty()) continue;
    auto fail = [&](std::string message) {
      result.ok = false;
      result.error = "line " + n + ": " + std::move(message);
      return result;
    };
    core::Json entry;
    try {
      entry = core::parse_json(line);
    } catch (const core::InvalidValue& e) {
      return fail(std::string("invalid JSON: ") + e.what());
    }
    if (!entry.is_object()) return fail("event is not a JSON object");
    std::string prev = entry.contains("prev_hash") ? core::json_as_text(entry["prev_hash"]) : "";
    if (prev != expected) return fail("prev_hash mismatch (expected " + expected + ", got " + prev + ")");
    std::string stored = entry.contains("hash") ? core::json_as_text(entry["hash"]) : "";
    if (stored.empty()) return fail("missing hash");
    std::string recomputed = entry_hash(prev, entry);
    if (recomputed != stored) return fail("hash mismatch (stored " + stored + ", recomputed " + recomputed + ")");
    expected = stored;
    ++result.events;
  }
  return result;
}

}  // namespace vesk::audit
