#include "vault/vault.hpp"

#include "audit/record.hpp"
#include "core/crypto.hpp"
#include "core/errors.hpp"
#include "core/fs.hpp"
#include "core/json.hpp"
#include "core/posix.hpp"
#include "core/time.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <string>
#include <vector>

// A write-ahead journal: the new content of every file is staged beside it and forced to disk, then one record
// naming all of it is written atomically and forced to disk. From that moment the change is decided: the files
// are renamed into place, appends made, audit entries appended, and the record removed. Each step can be done
// again without harm, so a run that dies at any point is completed by the next; a record whose checksum fails
// was never decided (nothing had been touched yet) and is discarded with its staged files.
namespace vesk::vault {

namespace {

constexpr int JOURNAL_FORMAT = 1;

struct Op {
  enum class Kind { replace, append, audit } kind;
  fs::path target;  // replace, append
  fs::path staged;  // replace
  std::string bytes;  // append
  std::string actor, event, object;  // audit
  core::Json extra;
};

struct OpenChange {
  fs::path dir;
  std::string id;
  int depth = 1;
  std::vector<Op> ops;
};

std::vector<OpenChange>& open_changes() {
  static std::vector<OpenChange> changes;
  return changes;
}

bool is_under(const fs::path& path, const fs::path& dir) {
  const std::string p = path.lexically_normal().string();
  std::string d = dir.lexically_normal().string();
  if (!d.empty() && d.back() != '/') d.push_back('/');
  return p.compare(0, d.size(), d) == 0;
}

OpenChange* change_for(const fs::path& path) {
  for (auto& change : open_changes()) {
    if (is_under(path, change.dir)) return &change;
  }
  return nullptr;
}

OpenChange* change_of_dir(const fs::path& dir) {
  for (auto& change : open_changes()) {
    if (change.dir == dir) return &change;
  }
  return nullptr;
}

bool exists_regular(const fs::path& path) {
  struct stat st {};
  return ::lstat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

std::string hash_of(const fs::path& path) {
  core::Fd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK));
  if (!fd) core::throw_errno("read", path, errno);
  core::Sha256 sha;
  std::string buf(1 << 20, '\0');
  for (;;) {
    ssize_t n = ::read(fd.get(), buf.data(), buf.size());
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) core::throw_errno("read", path, errno);
    if (n == 0) break;
    sha.update(std::string_view(buf.data(), static_cast<size_t>(n)));
  }
  return sha.hex_digest();
}

long long size_of(const fs::path& path) {
  struct stat st {};
  if (::lstat(path.c_str(), &st) != 0) return 0;
  return static_cast<long long>(st.st_size);
}

void fsync_dir(const fs::path& dir) {
  core::Fd fd(::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (fd && ::fsync(fd.get()) != 0) core::throw_errno("flush", dir, errno);
}

std::string read_range(const fs::path& path, long long from, size_t count) {
  core::Fd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK));
  if (!fd) core::throw_errno("read", path, errno);
  std::string out(count, '\0');
  size_t done = 0;
  while (done < count) {
    ssize_t n = ::pread(fd.get(), out.data() + done, count - done, static_cast<off_t>(from) + static_cast<off_t>(done));
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) core::throw_errno("read", path, errno);
    if (n == 0) break;
    done += static_cast<size_t>(n);
  }
  out.resize(done);
  return out;
}

fs::path journal_path(const fs::path& dir) { return dir / JOURNAL; }

std::string record_checksum(const core::Json& record) {
  core::Json body = record;
  body.erase("checksum");
  return core::sha256_hex(core::canonical_json(body));
}

// A path of the record, relative to the project; refused when it would leave the project (a crafted record).
fs::path inside(const fs::path& dir, const core::Json& op, const char* key) {
  if (!op.contains(key) || !op[key].is_string()) throw core::InvalidValue(std::string("journal op without ") + key);
  fs::path rel(op[key].get<std::string>());
  fs::path norm = rel.lexically_normal();
  if (rel.empty() || rel.is_absolute() || norm.string().rfind("..", 0) == 0) {
    throw core::InvalidValue("journal names a path outside the project: " + rel.string());
  }
  return dir / norm;
}

std::string text(const core::Json& op, const char* key) {
  return op.contains(key) && op[key].is_string() ? op[key].get<std::string>() : std::string();
}

long long number(const core::Json& op, const char* key) {
  return op.contains(key) && op[key].is_number_integer() ? op[key].get<long long>() : 0;
}

[[noreturn]] void cannot_complete(const fs::path& path, const std::string& why) {
  throw core::InvalidValue("cannot complete the change in the journal: " + path.string() + " " + why);
}

// Do what the record says; each step leaves alone what is already done. `check` verifies staged files against
// their recorded hashes (a recovery does; the run that just staged them knows them).
void apply(const fs::path& dir, const core::Json& record, bool check) {
  std::vector<fs::path> touched;
  for (const core::Json& op : record["ops"]) {
    const std::string kind = text(op, "op");
    if (kind == "replace") {
      fs::path target = inside(dir, op, "path");
      fs::path staged = inside(dir, op, "staged");
      const std::string after = text(op, "after");
      if (exists_regular(staged)) {
        if (check && hash_of(staged) != after) cannot_complete(staged, "no longer holds the staged content");
        if (::rename(staged.c_str(), target.c_str()) != 0) core::throw_errno("rename", staged, errno);
        touched.push_back(target.parent_path());
      } else if (!exists_regular(target) || hash_of(target) != after) {
        cannot_complete(target, "holds neither its new content nor a staged copy of it");
      }
    } else if (kind == "append") {
      fs::path target = inside(dir, op, "path");
      const std::string bytes = text(op, "bytes");
      const long long before = number(op, "size_before");
      const long long size = size_of(target);
      if (size < before) cannot_complete(target, "is shorter than before the change");
      const long long present = std::min<long long>(size - before, static_cast<long long>(bytes.size()));
      std::string there = present > 0 ? read_range(target, before, static_cast<size_t>(present)) : std::string();
      if (bytes.compare(0, there.size(), there) != 0) {
        cannot_complete(target, "was changed after the journal was written");
      }
      if (there.size() < bytes.size()) core::append_file_durable(target, bytes.substr(there.size()));
    } else if (kind == "audit") {
      const fs::path log = dir / AUDIT_LOG;
      const long long from = number(op, "log_size_before");
      const std::string ts = text(op, "ts"), actor = text(op, "actor"), event = text(op, "event"),
                        object = text(op, "object");
      if (audit::has_entry_after(log, from, ts, actor, event, object)) continue;
      audit::cut_fragment_after(log, from);
      audit::append_anchored_event_at(log, ts, actor, event, object,
                                      op.contains("extra") && op["extra"].is_object() ? op["extra"]
                                                                                      : core::Json::object());
    } else {
      throw core::InvalidValue("journal op of unknown kind: " + kind);
    }
  }
  std::sort(touched.begin(), touched.end());
  touched.erase(std::unique(touched.begin(), touched.end()), touched.end());
  // The renames are on disk before the record that could redo them goes.
  for (const auto& folder : touched) fsync_dir(folder);
}

void remove_journal(const fs::path& dir) {
  const fs::path path = journal_path(dir);
  if (::unlink(path.c_str()) != 0 && errno != ENOENT) core::throw_errno("remove", path, errno);
  fsync_dir(dir);
}

std::optional<core::Json> audit_hook(const fs::path& log, const std::string& actor, const std::string& event,
                                     const std::string& object, const core::Json& extra) {
  for (auto& change : open_changes()) {
    if (log.lexically_normal() != (change.dir / AUDIT_LOG).lexically_normal()) continue;
    Op op{Op::Kind::audit, {}, {}, {}, actor, event, object, extra.is_object() ? extra : core::Json::object()};
    change.ops.push_back(op);
    core::Json entry = core::Json::object();
    entry["actor"] = actor;
    entry["event"] = event;
    entry["object"] = object;
    for (const auto& [key, value] : op.extra.items()) entry[key] = value;
    return entry;
  }
  return std::nullopt;
}

void discard_staged(const OpenChange& change) {
  for (const auto& op : change.ops) {
    if (op.kind == Op::Kind::replace) ::unlink(op.staged.c_str());
  }
}

}  // namespace

namespace {

// Forget a finished change of the folder, so that later writes are not staged into it.
void close_change(const fs::path& dir) {
  auto& changes = open_changes();
  auto it = std::find_if(changes.begin(), changes.end(), [&](const OpenChange& c) { return c.dir == dir; });
  if (it == changes.end()) return;
  changes.erase(it);
  if (changes.empty()) audit::set_append_hook(nullptr);
}

}  // namespace

Change::Change(const fs::path& project_dir) : dir_(project_dir.lexically_normal()) {
  if (OpenChange* open = change_of_dir(dir_)) {
    ++open->depth;
    joined_ = true;
    return;
  }
  std::string id;
  for (char c : core::uuid4()) {
    if (c != '-') id.push_back(c);
    if (id.size() == 12) break;
  }
  open_changes().push_back(OpenChange{dir_, id, 1, {}});
  audit::set_append_hook(audit_hook);
}

Change::~Change() {
  auto& changes = open_changes();
  auto it = std::find_if(changes.begin(), changes.end(), [&](const OpenChange& c) { return c.dir == dir_; });
  if (it == changes.end()) return;
  if (joined_) {
    --it->depth;
    return;
  }
  if (!done_) discard_staged(*it);
  changes.erase(it);
  if (changes.empty()) audit::set_append_hook(nullptr);
}

void Change::commit() {
  if (joined_ || done_) return;
  OpenChange* change = change_of_dir(dir_);
  if (!change) return;
  // What goes into the record: staged files that were written, appends merged per file, audit entries in order.
  core::Json ops = core::Json::array();
  bool audits = false;
  for (const auto& op : change->ops) {
    core::Json out = core::Json::object();
    if (op.kind == Op::Kind::replace) {
      if (!exists_regular(op.staged)) continue;  // the writer never wrote it
      out["op"] = "replace";
      out["path"] = op.target.lexically_relative(dir_).string();
      out["staged"] = op.staged.lexically_relative(dir_).string();
      out["before"] = exists_regular(op.target) ? core::Json(hash_of(op.target)) : core::Json();
      out["after"] = hash_of(op.staged);
    } else if (op.kind == Op::Kind::append) {
      out["op"] = "append";
      out["path"] = op.target.lexically_relative(dir_).string();
      out["size_before"] = size_of(op.target);
      out["bytes"] = op.bytes;
    } else {
      audits = true;
      out["op"] = "audit";
      out["ts"] = core::utc_now_iso();
      out["actor"] = op.actor;
      out["event"] = op.event;
      out["object"] = op.object;
      out["extra"] = op.extra;
      out["log_size_before"] = size_of(dir_ / AUDIT_LOG);
    }
    ops.push_back(std::move(out));
  }
  if (ops.empty()) {
    done_ = true;
    close_change(dir_);
    return;
  }
  // A change whose audit entry could not be written is not made at all.
  if (audits) {
    if (auto damage = audit::log_damage(dir_ / AUDIT_LOG)) throw core::InvalidValue(*damage);
  }
  core::Json record = core::Json::object();
  record["journal"] = JOURNAL_FORMAT;
  record["id"] = change->id;
  record["created"] = core::utc_now_iso();
  record["ops"] = std::move(ops);
  record["checksum"] = record_checksum(record);
  core::write_file_atomic(journal_path(dir_), core::dump_json(record), 0600);
  // Decided: from here on the staged files belong to the record, whatever happens to this run.
  done_ = true;
  try {
    apply(dir_, record, false);
    remove_journal(dir_);
    // Made: what the run writes next is a change of its own, not part of this finished one.
    close_change(dir_);
  } catch (const core::Error& e) {
    throw core::Error(e.kind(), std::string(e.what()) + "; the change is kept in " + journal_path(dir_).string() +
                                    " and the next vesk command that changes this project completes it");
  }
}

fs::path write_target(const fs::path& target) {
  OpenChange* change = change_for(target);
  if (!change) return target;
  for (const auto& op : change->ops) {
    if (op.kind == Op::Kind::replace && op.target == target) return op.staged;
  }
  fs::path staged = target.parent_path() / ("." + target.filename().string() + ".jnl-" + change->id);
  change->ops.push_back(Op{Op::Kind::replace, target, staged, {}, {}, {}, {}, {}});
  return staged;
}

fs::path read_path(const fs::path& target) {
  if (OpenChange* change = change_for(target)) {
    for (const auto& op : change->ops) {
      if (op.kind == Op::Kind::replace && op.target == target && exists_regular(op.staged)) return op.staged;
    }
  }
  return target;
}

void append_file(const fs::path& target, std::string_view bytes) {
  OpenChange* change = change_for(target);
  if (!change) {
    core::append_file_durable(target, bytes);
    return;
  }
  for (auto& op : change->ops) {
    if (op.kind == Op::Kind::append && op.target == target) {
      op.bytes.append(bytes);
      return;
    }
  }
  change->ops.push_back(Op{Op::Kind::append, target, {}, std::string(bytes), {}, {}, {}, {}});
}

std::string read_file(const fs::path& target) {
  fs::path from = read_path(target);
  std::string out = exists_regular(from) ? core::read_file(from) : std::string();
  if (OpenChange* change = change_for(target)) {
    for (const auto& op : change->ops) {
      if (op.kind == Op::Kind::append && op.target == target) out += op.bytes;
    }
  }
  return out;
}

bool recover_journal(const fs::path& project_dir) {
  const fs::path path = journal_path(project_dir);
  struct stat st {};
  if (::lstat(path.c_str(), &st) != 0) return false;
  core::Json record;
  bool whole = false;
  if (S_ISREG(st.st_mode)) {
    try {
      record = core::read_json_file(path);
      whole = record.is_object() && record.contains("checksum") && record["checksum"].is_string() &&
              record["checksum"].get<std::string>() == record_checksum(record) && record.contains("ops") &&
              record["ops"].is_array();
    } catch (const core::InvalidValue&) {
    }
  }
  core::Json extra = core::Json::object();
  if (!whole) {
    // Never decided: no file was touched. The staged files go with the leftovers of the lock's clean-up.
    if (::unlink(path.c_str()) != 0) core::throw_errno("remove", path, errno);
    fsync_dir(project_dir);
    extra["outcome"] = "discarded";
    audit::record_event(project_dir, "journal.recover", JOURNAL, extra);
    return true;
  }
  apply(project_dir, record, true);
  const std::string id = text(record, "id");
  extra["outcome"] = "completed";
  extra["journal"] = id;
  extra["created"] = record.contains("created") ? record["created"] : core::Json();
  core::Json events = core::Json::array(), files = core::Json::array();
  for (const auto& op : record["ops"]) {
    if (text(op, "op") == "audit") events.push_back(text(op, "event"));
    if (text(op, "op") == "replace" || text(op, "op") == "append") files.push_back(text(op, "path"));
  }
  extra["events"] = events;
  extra["files"] = files;
  // Recorded once, even when this recovery is itself cut short after recording and done again.
  bool recorded = false;
  try {
    for (const auto& entry : audit::read_log(project_dir / AUDIT_LOG)) {
      if (entry.value("event", "") == "journal.recover" && entry.value("journal", "") == id) recorded = true;
    }
  } catch (const core::InvalidValue&) {
    // A log that does not read is refused by the append below with its own message.
  }
  if (!recorded) audit::record_event(project_dir, "journal.recover", JOURNAL, extra);
  remove_journal(project_dir);
  return true;
}

std::optional<std::string> pending_journal(const fs::path& project_dir) {
  const fs::path path = journal_path(project_dir);
  struct stat st {};
  if (::lstat(path.c_str(), &st) != 0) return std::nullopt;
  return "an unfinished change waits in " + path.string() +
         " (a run ended part-way); the next vesk command that changes this project completes it";
}

}  // namespace vesk::vault
