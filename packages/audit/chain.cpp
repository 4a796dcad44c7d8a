#include "audit/audit.hpp"
#include "audit/record.hpp"

#include "core/crypto.hpp"
#include "core/errors.hpp"
#include "core/fs.hpp"
#include "core/posix.hpp"
#include "core/text.hpp"
#include "core/time.hpp"

#include <fcntl.h>
#include <pwd.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <optional>
#include <system_error>

namespace vesk::audit {

namespace {

// The hash the next entry links to, from the log's last non-blank line (none: genesis).
std::string previous_hash(const std::optional<std::string>& last_line) {
  if (!last_line) return GENESIS_HASH;
  // A corrupt last line does not block appending: the new entry starts from genesis
  // and verification reports the break at the corrupt line.
  try {
    auto last = core::parse_json(*last_line);
    if (last.is_object() && last.contains("hash")) {
      std::string h = core::json_as_text(last["hash"]);
      if (!h.empty()) return h;
    }
  } catch (const core::InvalidValue&) {
  }
  return GENESIS_HASH;
}

// The log opened for appending and held under an exclusive advisory lock, so that reading the last hash and
// appending the next entry is one step even when several runs write to the same log at once.
class LockedLog {
 public:
  explicit LockedLog(const std::filesystem::path& path) : path_(path) {
    for (int attempt = 0;; ++attempt) {
      fd_ = core::Fd(::open(path.c_str(), O_RDWR | O_APPEND | O_CREAT | O_CLOEXEC, 0666));
      if (!fd_) core::throw_errno("open", path, errno);
      while (::flock(fd_.get(), LOCK_EX) != 0) {
        if (errno == EINTR) continue;
        core::throw_errno("lock", path, errno);
      }
      // A log replaced or removed while we waited is not the one readers see: lock the file now under the name.
      struct stat held {}, named {};
      bool current = ::fstat(fd_.get(), &held) == 0 && ::stat(path.c_str(), &named) == 0 &&
                     held.st_dev == named.st_dev && held.st_ino == named.st_ino;
      if (current || attempt >= 16) return;
    }
  }
  LockedLog(const LockedLog&) = delete;
  LockedLog& operator=(const LockedLog&) = delete;

  off_t size() {
    struct stat st {};
    if (::fstat(fd_.get(), &st) != 0) core::throw_errno("read", path_, errno);
    return st.st_size;
  }

  // The bytes in [from, to).
  std::string read_range(off_t from, off_t to) {
    std::string out(static_cast<size_t>(to - from), '\0');
    size_t done = 0;
    while (done < out.size()) {
      ssize_t n = ::pread(fd_.get(), out.data() + done, out.size() - done, from + static_cast<off_t>(done));
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) core::throw_errno("read", path_, errno);
      if (n == 0) break;  // cut short meanwhile
      done += static_cast<size_t>(n);
    }
    out.resize(done);
    return out;
  }

  // Offset of the last line feed before `before`, or -1. Reads backwards from the end, so finding the
  // last entry costs the same however long the log has grown.
  off_t last_line_feed_before(off_t before) {
    constexpr off_t CHUNK = 65536;
    while (before > 0) {
      off_t from = before > CHUNK ? before - CHUNK : 0;
      std::string chunk = read_range(from, before);
      if (chunk.size() != static_cast<size_t>(before - from)) core::throw_errno("read", path_, EIO);
      const void* nl = ::memrchr(chunk.data(), '\n', chunk.size());
      if (nl) return from + (static_cast<const char*>(nl) - chunk.data());
      before = from;
    }
    return -1;
  }

  // The last line before `end` that is not blank, trimmed; nothing when there is none.
  std::optional<std::string> last_nonblank_line(off_t end) {
    while (end > 0) {
      off_t nl = last_line_feed_before(end);
      std::string line = read_range(nl + 1, end);
      auto trimmed = core::trim(line);
      if (!trimmed.empty()) return std::string(trimmed);
      if (nl < 0) break;
      end = nl;
    }
    return std::nullopt;
  }

  void truncate(size_t size) {
    if (::ftruncate(fd_.get(), static_cast<off_t>(size)) != 0) core::throw_errno("write", path_, errno);
    if (::fsync(fd_.get()) != 0) core::throw_errno("flush", path_, errno);
  }

  // One write of the whole text, forced to disk before the caller reports success.
  // A write that fails part-way (a full disk) is cut back off, so a failed append leaves no fragment behind.
  void append_durable(std::string_view bytes) {
    const off_t before = size();
    try {
      core::write_all(fd_.get(), bytes, path_);
      if (::fsync(fd_.get()) != 0) core::throw_errno("flush", path_, errno);
    } catch (const core::Error&) {
      if (::ftruncate(fd_.get(), before) == 0) ::fsync(fd_.get());
      throw;
    }
  }

 private:
  std::filesystem::path path_;
  core::Fd fd_;  // closing it releases the lock
};

// Settle a last line that has no line feed before anything is appended after it. Bytes that do not parse are
// what a writer killed in the middle of its one write leaves behind: that entry was never recorded, so the
// fragment is cut off and the chain goes on from the last whole entry. A whole entry that merely lacks its
// line feed gets one, so the next entry does not run into it. Returns the log's size as it now stands.
off_t settle_unfinished_line(LockedLog& file, std::string& prefix) {
  off_t size = file.size();
  if (size == 0 || file.read_range(size - 1, size) == "\n") return size;
  off_t start = file.last_line_feed_before(size) + 1;
  std::string last = file.read_range(start, size);
  auto tail = core::trim(last);
  bool whole_entry = false;
  if (!tail.empty()) {
    try {
      whole_entry = core::parse_json(tail).is_object();
    } catch (const core::InvalidValue&) {
    }
  }
  if (whole_entry || tail.empty()) {
    prefix = "\n";
    return size;
  }
  file.truncate(static_cast<size_t>(start));
  return start;
}

// The chain head as the anchor recorded it.
struct Anchor {
  long long count = 0;
  std::string hash;
};

// What the anchor file beside a log holds: nothing (no file), something unreadable, or a head.
struct AnchorFile {
  bool present = false;
  std::optional<Anchor> anchor;  // absent while present: the file does not read as an anchor
};

AnchorFile read_anchor(const std::filesystem::path& log) {
  AnchorFile out;
  std::error_code ec;
  std::filesystem::path path = anchor_path(log);
  if (!std::filesystem::exists(path, ec)) return out;
  out.present = true;
  try {
    core::Json data = core::read_json_file(path);
    if (data.is_object() && data.contains("count") && data["count"].is_number_integer() && data.contains("hash") &&
        data["hash"].is_string() && data["count"].get<long long>() >= 0) {
      out.anchor = Anchor{data["count"].get<long long>(), data["hash"].get<std::string>()};
    }
  } catch (const core::Error&) {
  }
  return out;
}

void write_anchor(const std::filesystem::path& log, long long count, const std::string& hash) {
  core::Json data = core::Json::object();
  data["count"] = count;
  data["hash"] = hash;
  data["ts"] = core::utc_now_iso();
  core::write_json_file(anchor_path(log), data);
}

// Open a log for reading; an empty descriptor when there is no log (it then reads as empty).
core::Fd open_for_reading(const std::filesystem::path& path) {
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0 && errno != ENOENT && errno != ENOTDIR) core::throw_errno("read", path, errno);
  return core::Fd(fd);
}

// The number of entries (non-blank lines) of a log, and the stored hash of entry `k` (1-based) when it has one.
struct LogScan {
  long long entries = 0;
  std::optional<std::string> hash_at;
};

LogScan scan_log(const std::filesystem::path& path, long long k) {
  LogScan out;
  core::Fd fd = open_for_reading(path);
  if (!fd) return out;
  core::LineReader reader(fd.get(), path);
  std::string raw;
  while (reader.next(raw)) {
    auto line = core::trim(raw);
    if (line.empty()) continue;
    ++out.entries;
    if (out.entries != k) continue;
    try {
      core::Json entry = core::parse_json(line);
      if (entry.is_object() && entry.contains("hash")) out.hash_at = core::json_as_text(entry["hash"]);
    } catch (const core::InvalidValue&) {
    }
  }
  return out;
}

// Bring the anchor up to date after an entry with `hash`, linked to `prev`, was appended. The usual case costs
// one small read: the anchor names `prev`. A log without an anchor, or one that went on while the anchor lagged
// (a run ended between the two writes), is counted once. An anchor that records an entry the log no longer holds
// is the evidence of a cut and stays as it is.
void update_anchor(const std::filesystem::path& log, const std::string& prev, const std::string& hash) {
  AnchorFile file = read_anchor(log);
  if (file.present && !file.anchor) return;
  if (file.anchor && file.anchor->hash == prev && file.anchor->count > 0) {
    write_anchor(log, file.anchor->count + 1, hash);
    return;
  }
  LogScan scan = scan_log(log, file.anchor ? file.anchor->count : 0);
  if (file.anchor && file.anchor->count > 0 && scan.hash_at != file.anchor->hash) return;
  write_anchor(log, scan.entries, hash);
}

// The message for a log that does not reach as far as its anchor; empty when it does.
std::string check_against_anchor(const Anchor& anchor, long long entries, const std::optional<std::string>& hash_at) {
  if (entries < anchor.count) {
    std::string missing = anchor.count - entries == 1
                              ? "entry " + std::to_string(anchor.count) + " missing"
                              : "entries " + std::to_string(entries + 1) + "\u2013" + std::to_string(anchor.count) +
                                    " missing";
    return "audit log has " + std::to_string(entries) + " entries, anchor records " + std::to_string(anchor.count) +
           ": " + missing;
  }
  if (anchor.count > 0 && hash_at != anchor.hash) {
    return "audit log entry " + std::to_string(anchor.count) + " is not the one its anchor records (hash " +
           anchor.hash + "): entries were removed or rewritten";
  }
  return {};
}


// What is wrong with a log's last entry, in a phrase; empty when it is whole: it parses as an object and its
// stored hash is the one its members hash to.
std::string last_entry_damage(const std::optional<std::string>& last) {
  if (!last) return {};
  core::Json entry;
  try {
    entry = core::parse_json(*last);
  } catch (const core::InvalidValue&) {
    return "is cut short or not JSON";
  }
  if (!entry.is_object()) return "is not a JSON object";
  std::string stored = entry.contains("hash") ? core::json_as_text(entry["hash"]) : "";
  if (stored.empty()) return "has no hash";
  std::string prev = entry.contains("prev_hash") ? core::json_as_text(entry["prev_hash"]) : "";
  if (entry_hash(prev, entry) != stored) return "does not match its hash";
  return {};
}

// The project id of a log at <project>/audit/audit.log.jsonl, for the repair command a message names.
std::string project_of(const std::filesystem::path& log) {
  if (log.filename() == "audit.log.jsonl" && log.parent_path().filename() == "audit") {
    return log.parent_path().parent_path().filename().string();
  }
  return {};
}

core::InvalidValue damaged_log(const std::filesystem::path& path, const std::string& damage) {
  std::string project = project_of(path);
  return core::InvalidValue("audit log damaged: its last entry " + damage + " (" + path.string() +
                            "); nothing was changed. Set the damaged entry aside and record the repair with: "
                            "vesk audit repair --project " +
                            (project.empty() ? std::string("PROJECT") : core::shell_quote(project)));
}

AppendHook& append_hook() {
  static AppendHook hook;
  return hook;
}

// The last non-blank line of an open log, trimmed.
std::optional<std::string> last_nonblank_line_of(int fd, const std::filesystem::path& path) {
  core::LineReader reader(fd, path);
  std::string raw;
  std::optional<std::string> last;
  while (reader.next(raw)) {
    auto line = core::trim(raw);
    if (!line.empty()) last = std::string(line);
  }
  return last;
}

}  // namespace

std::filesystem::path anchor_path(const std::filesystem::path& log) {
  std::filesystem::path out = log;
  out += ".anchor";
  return out;
}

std::string os_user() {
  if (const passwd* pw = ::getpwuid(::geteuid()); pw && pw->pw_name && *pw->pw_name) return pw->pw_name;
  for (const char* var : {"USER", "LOGNAME"}) {
    if (const char* v = std::getenv(var); v && *v) return v;
  }
  return "uid " + std::to_string(::geteuid());
}

std::string actor_or_os_user(const std::optional<std::string>& named) {
  if (named && !core::trim(*named).empty()) return std::string(core::trim(*named));
  return os_user();
}

core::Json record_event(const std::filesystem::path& project_dir, const std::string& event, const std::string& object,
                        const core::Json& extra, const std::optional<std::string>& actor) {
  return append_anchored_event(project_dir / PROJECT_LOG, actor_or_os_user(actor), event, object, extra);
}

std::vector<core::Json> read_log(const std::filesystem::path& path) {
  std::vector<core::Json> out;
  core::Fd fd = open_for_reading(path);
  if (!fd) return out;
  core::LineReader reader(fd.get(), path);
  std::string raw;
  for (size_t i = 1; reader.next(raw); ++i) {
    auto line = core::trim(raw);
    if (line.empty()) continue;
    core::Json entry;
    try {
      entry = core::parse_json(line);
    } catch (const core::InvalidValue& e) {
      throw core::InvalidValue("line " + std::to_string(i) + ": invalid JSON: " + e.what());
    }
    if (!entry.is_object()) throw core::InvalidValue("line " + std::to_string(i) + ": event is not a JSON object");
    out.push_back(std::move(entry));
  }
  return out;
}

std::string entry_hash(std::string_view prev_hash, const core::Json& entry) {
  core::Json body = entry;
  body.erase("hash");
  core::Sha256 h;
  h.update(prev_hash);
  h.update(core::canonical_json(body));
  return h.hex_digest();
}

namespace {

enum class AnchorUpdate { none, write };

core::Json append_entry(const std::filesystem::path& path, const std::string& actor, const std::string& event,
                        const std::string& object, const core::Json& extra, AnchorUpdate anchor,
                        const std::optional<std::string>& ts = std::nullopt) {
  std::error_code ec;
  if (path.has_parent_path()) std::filesystem::create_directories(path.parent_path(), ec);
  LockedLog file(path);
  std::string prefix;
  std::string prev;
  if (anchor == AnchorUpdate::write) {
    // A project's log is evidence: a damaged last entry is set aside by a recorded repair, never silently
    // dropped or chained past.
    off_t end = file.size();
    std::optional<std::string> last = file.last_nonblank_line(end);
    if (std::string damage = last_entry_damage(last); !damage.empty()) throw damaged_log(path, damage);
    if (end > 0 && file.read_range(end - 1, end) != "\n") prefix = "\n";
    prev = previous_hash(last);
  } else {
    prev = previous_hash(file.last_nonblank_line(settle_unfinished_line(file, prefix)));
  }
  core::Json entry = core::Json::object();
  entry["ts"] = ts.value_or(core::utc_now_iso());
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
  // Still under the log's lock, so the anchor follows the appends in their order.
  if (anchor == AnchorUpdate::write) update_anchor(path, prev, hash);
  return entry;
}

}  // namespace

core::Json append_event(const std::filesystem::path& path, const std::string& actor, const std::string& event,
                        const std::string& object, const core::Json& extra) {
  return append_entry(path, actor, event, object, extra, AnchorUpdate::none);
}

core::Json append_anchored_event(const std::filesystem::path& path, const std::string& actor,
                                 const std::string& event, const std::string& object, const core::Json& extra) {
  if (append_hook()) {
    if (auto deferred = append_hook()(path, actor, event, object, extra)) return *deferred;
  }
  return append_entry(path, actor, event, object, extra, AnchorUpdate::write);
}

core::Json append_anchored_event_at(const std::filesystem::path& path, const std::string& ts,
                                    const std::string& actor, const std::string& event, const std::string& object,
                                    const core::Json& extra) {
  return append_entry(path, actor, event, object, extra, AnchorUpdate::write, ts);
}

void set_append_hook(AppendHook hook) { append_hook() = std::move(hook); }

std::optional<std::string> log_damage(const std::filesystem::path& path) {
  core::Fd fd = open_for_reading(path);
  if (!fd) return std::nullopt;
  std::string damage = last_entry_damage(last_nonblank_line_of(fd.get(), path));
  if (damage.empty()) return std::nullopt;
  return damaged_log(path, damage).what();
}

namespace {

// The chain checked one entry at a time, in order, as verify_log reports it; the first failure stops the check.
class ChainCheck {
 public:
  explicit ChainCheck(const std::filesystem::path& path) : path_(path), anchor_(read_anchor(path)) {}

  bool ok() const { return result_.ok; }

  // A line that is not an entry at all.
  void fail(size_t line, std::string message) {
    if (!result_.ok) return;
    result_.ok = false;
    result_.error = "line " + std::to_string(line) + ": " + std::move(message);
  }

  void take(size_t line, const core::Json& entry) {
    if (!result_.ok) return;
    std::string prev = entry.contains("prev_hash") ? core::json_as_text(entry["prev_hash"]) : "";
    if (prev != expected_) return fail(line, "prev_hash mismatch (expected " + expected_ + ", got " + prev + ")");
    std::string stored = entry.contains("hash") ? core::json_as_text(entry["hash"]) : "";
    if (stored.empty()) return fail(line, "missing hash");
    std::string recomputed = entry_hash(prev, entry);
    if (recomputed != stored) return fail(line, "hash mismatch (stored " + stored + ", recomputed " + recomputed + ")");
    expected_ = stored;
    ++result_.events;
    if (anchor_.anchor && result_.events == anchor_.anchor->count) anchored_hash_ = stored;
  }

  // The result once every line was taken; the anchor is checked only against a chain that held to the end.
  VerifyResult finish() {
    if (!result_.ok) return result_;
    if (anchor_.present && !anchor_.anchor) {
      result_.ok = false;
      result_.error = "audit anchor unreadable: " + anchor_path(path_).string();
    } else if (anchor_.anchor) {
      std::string message = check_against_anchor(*anchor_.anchor, result_.events, anchored_hash_);
      if (!message.empty()) {
        result_.ok = false;
        result_.error = message;
      }
    }
    return result_;
  }

 private:
  std::filesystem::path path_;
  AnchorFile anchor_;
  VerifyResult result_;
  std::string expected_ = GENESIS_HASH;
  std::optional<std::string> anchored_hash_;
};

// A log that is not there: empty, unless its anchor records entries it held (then it was removed).
VerifyResult missing_log(const std::filesystem::path& path) {
  VerifyResult out;
  AnchorFile anchor = read_anchor(path);
  if (anchor.present && (!anchor.anchor || anchor.anchor->count > 0)) {
    out.ok = false;
    out.error = "audit log missing: " + path.string() + " (its anchor records " +
                (anchor.anchor ? std::to_string(anchor.anchor->count) : std::string("an unreadable number of")) +
                " entries)";
  }
  return out;
}

// Parse one non-blank line as an entry; on failure `error` says why, in the words of both verify and read.
core::Json parse_entry(std::string_view line, std::string& error) {
  core::Json entry;
  try {
    entry = core::parse_json(line);
  } catch (const core::InvalidValue& e) {
    error = std::string("invalid JSON: ") + e.what();
    return entry;
  }
  if (!entry.is_object()) error = "event is not a JSON object";
  return entry;
}

}  // namespace

VerifyResult verify_log(const std::filesystem::path& path) {
  // Streamed line by line: a log of millions of entries is never held whole. A missing log reads as empty.
  core::Fd fd = open_for_reading(path);
  if (!fd) return missing_log(path);
  ChainCheck chain(path);
  core::LineReader reader(fd.get(), path);
  std::string raw;
  for (size_t i = 1; chain.ok() && reader.next(raw); ++i) {
    auto line = core::trim(raw);
    if (line.empty()) continue;
    std::string error;
    core::Json entry = parse_entry(line, error);
    if (!error.empty()) {
      chain.fail(i, std::move(error));
    } else {
      chain.take(i, entry);
    }
  }
  return chain.finish();
}

LogPass verify_and_read_log(const std::filesystem::path& path, const std::function<void(core::Json&&)>& visit) {
  LogPass out;
  core::Fd fd;
  try {
    fd = open_for_reading(path);
  } catch (const core::Error& e) {
    out.verify_failure = out.read_failure = e.what();
    return out;
  }
  if (!fd) {
    out.verified = missing_log(path);
    return out;
  }
  ChainCheck chain(path);
  core::LineReader reader(fd.get(), path);
  std::string raw;
  for (size_t i = 1;; ++i) {
    try {
      if (!reader.next(raw)) break;
    } catch (const core::Error& e) {
      // verify_log would have thrown too, unless the chain had already broken before this point.
      if (chain.ok()) out.verify_failure = e.what();
      out.read_failure = e.what();
      return out;
    }
    auto line = core::trim(raw);
    if (line.empty()) continue;
    std::string error;
    core::Json entry = parse_entry(line, error);
    if (!error.empty()) {
      // Reading ends here, as read_log does; the chain breaks here unless it already did.
      out.read_failure = "line " + std::to_string(i) + ": " + error;
      chain.fail(i, std::move(error));
      break;
    }
    chain.take(i, entry);
    visit(std::move(entry));
  }
  out.verified = chain.finish();
  return out;
}

}  // namespace vesk::audit

namespace vesk::audit {

namespace {

// A log's line with where it starts and ends (line feed excluded), numbered from 1.
struct RawLine {
  size_t number = 0;
  size_t start = 0;
  size_t end = 0;
};

std::vector<RawLine> split_raw_lines(const std::string& text) {
  std::vector<RawLine> out;
  size_t start = 0;
  for (size_t number = 1; start < text.size(); ++number) {
    size_t nl = text.find('\n', start);
    size_t end = nl == std::string::npos ? text.size() : nl;
    out.push_back({number, start, end});
    start = nl == std::string::npos ? text.size() : nl + 1;
  }
  return out;
}

std::string compact_stamp() {
  std::string ts = core::utc_now_iso();  // YYYY-MM-DDTHH:MM:SS+00:00
  std::string out;
  for (char c : ts.substr(0, 19)) {
    if (c != '-' && c != ':') out.push_back(c);
  }
  return out + "Z";
}

}  // namespace

RepairResult repair_log(const std::filesystem::path& path, const std::string& actor) {
  std::error_code ec;
  if (!std::filesystem::is_regular_file(path, ec)) {
    throw core::NotFound("nothing to repair: no audit log at " + path.string());
  }
  LockedLog file(path);
  const std::string text = file.read_range(0, file.size());
  const std::vector<RawLine> lines = split_raw_lines(text);
  std::string expected = GENESIS_HASH;
  long long good = 0;
  std::optional<size_t> broken;  // index into lines of the first line that is not a good entry
  for (size_t i = 0; i < lines.size() && !broken; ++i) {
    std::string_view line = core::trim(std::string_view(text).substr(lines[i].start, lines[i].end - lines[i].start));
    if (line.empty()) continue;
    std::string error;
    core::Json entry = parse_entry(line, error);
    std::string prev = error.empty() && entry.contains("prev_hash") ? core::json_as_text(entry["prev_hash"]) : "";
    std::string stored = error.empty() && entry.contains("hash") ? core::json_as_text(entry["hash"]) : "";
    if (!error.empty() || prev != expected || stored.empty() || entry_hash(prev, entry) != stored) {
      broken = i;
      break;
    }
    expected = stored;
    ++good;
  }
  if (!broken) {
    throw core::InvalidValue("nothing to repair: the chain of " + path.string() + " holds to its end (" +
                             std::to_string(good) + " entries)");
  }
  for (size_t i = *broken + 1; i < lines.size(); ++i) {
    if (!core::trim(std::string_view(text).substr(lines[i].start, lines[i].end - lines[i].start)).empty()) {
      throw core::InvalidValue("audit repair mends only a damaged last entry: the chain of " + path.string() +
                               " breaks at line " + std::to_string(lines[*broken].number) +
                               " and entries follow it; the log is left as it is for inspection");
    }
  }
  RepairResult out;
  out.line = lines[*broken].number;
  const std::string tail = text.substr(lines[*broken].start);
  out.bytes = tail.size();
  std::filesystem::path kept = path;
  kept += ".damaged-" + compact_stamp();
  for (int n = 2; std::filesystem::exists(kept, ec); ++n) {
    kept = path;
    kept += ".damaged-" + compact_stamp() + "-" + std::to_string(n);
  }
  // The damaged bytes are on disk beside the log before the log loses them.
  core::write_file_atomic(kept, tail, 0600);
  out.kept = kept;
  file.truncate(lines[*broken].start);

  core::Json entry = core::Json::object();
  entry["ts"] = core::utc_now_iso();
  entry["actor"] = actor;
  entry["event"] = "audit.repair";
  entry["object"] = kept.filename().string();
  entry["prev_hash"] = expected;
  entry["line"] = static_cast<long long>(out.line);
  entry["bytes"] = static_cast<long long>(out.bytes);
  entry["sha256"] = core::sha256_hex(tail);
  std::string hash = entry_hash(expected, entry);
  entry["hash"] = hash;
  file.append_durable(core::canonical_json(entry) + "\n");
  write_anchor(path, good + 1, hash);
  out.entry = entry;
  return out;
}

bool has_entry_after(const std::filesystem::path& path, long long from, const std::string& ts,
                     const std::string& actor, const std::string& event, const std::string& object) {
  core::Fd fd = open_for_reading(path);
  if (!fd) return false;
  if (from > 0 && ::lseek(fd.get(), static_cast<off_t>(from), SEEK_SET) < 0) core::throw_errno("read", path, errno);
  core::LineReader reader(fd.get(), path);
  std::string raw;
  while (reader.next(raw)) {
    auto line = core::trim(raw);
    if (line.empty()) continue;
    std::string error;
    core::Json entry = parse_entry(line, error);
    if (!error.empty()) continue;
    auto text = [&](const char* key) { return entry.contains(key) ? core::json_as_text(entry[key]) : std::string(); };
    if (text("ts") == ts && text("actor") == actor && text("event") == event && text("object") == object) return true;
  }
  return false;
}

void cut_fragment_after(const std::filesystem::path& path, long long from) {
  std::error_code ec;
  if (!std::filesystem::is_regular_file(path, ec)) return;
  LockedLog file(path);
  off_t size = file.size();
  if (size == 0 || size <= from || file.read_range(size - 1, size) == "\n") return;
  off_t start = file.last_line_feed_before(size) + 1;
  if (start < from) return;
  std::string last = file.read_range(start, size);
  std::string error;
  if (!core::trim(last).empty()) parse_entry(core::trim(last), error);
  if (!error.empty()) file.truncate(static_cast<size_t>(start));
}

}  // namespace vesk::audit
