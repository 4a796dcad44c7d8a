#include <fcntl.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <set>
#include <string>
#include <vector>

#include "audit/audit.hpp"
#include "audit/record.hpp"
#include "core/crypto.hpp"
#include "core/errors.hpp"
#include "core/fs.hpp"
#include "core/posix.hpp"
#include "core/time.hpp"
#include "truth/detail.hpp"
#include "truth/history.hpp"
#include "truth/truth.hpp"
#include "vault/vault.hpp"

namespace vesk::truth {

namespace {

fs::path history_dir(const fs::path& project_dir) { return project_dir / HISTORY_DIR; }
fs::path index_path(const fs::path& project_dir) { return history_dir(project_dir) / HISTORY_INDEX; }
fs::path tree_path_of(const fs::path& project_dir) { return project_dir / TRUTH_GED_REL; }

fs::path object_path(const fs::path& project_dir, const std::string& hash) {
  return history_dir(project_dir) / (hash + ".ged");
}

[[noreturn]] void system_failure(const std::string& what, const fs::path& path, int err) {
  throw core::SystemError(what + " " + path.string() + ": " + std::strerror(err));
}

// An index far beyond any real history is damage (or a file put in its place), not something to load.
constexpr long long HISTORY_INDEX_CAP = 256LL << 20;

// The index entries in order, as the open change will leave them. A last line cut short by a run that ended
// mid-append (before appends were journaled) is not an entry.
std::vector<core::Json> read_index(const fs::path& project_dir) {
  std::vector<core::Json> out;
  fs::path path = index_path(project_dir);
  struct stat st {};
  if (::lstat(path.c_str(), &st) == 0) {
    // A link, a pipe or a device in its place would be followed, block the run or never end.
    if (!S_ISREG(st.st_mode)) throw core::InvalidValue("history index damaged (not a regular file): " + path.string());
    if (st.st_size > HISTORY_INDEX_CAP) throw core::InvalidValue("history index damaged (too large): " + path.string());
  }
  std::string text = vault::read_file(path);
  size_t start = 0;
  while (start < text.size()) {
    size_t end = text.find('\n', start);
    bool whole = end != std::string::npos;
    std::string_view line(text.data() + start, (whole ? end : text.size()) - start);
    start = whole ? end + 1 : text.size();
    if (line.empty()) continue;
    try {
      core::Json entry = core::parse_json(line);
      if (entry.is_object()) out.push_back(std::move(entry));
    } catch (const core::InvalidValue&) {
      if (whole) throw core::InvalidValue("history index damaged: " + path.string());
    }
  }
  return out;
}

void append_index(const fs::path& project_dir, const core::Json& entry) {
  fs::path path = index_path(project_dir);
  std::string prefix;
  // A line left without its line feed (a run ended mid-append) must not swallow the next entry.
  std::string text = vault::read_file(path);
  if (!text.empty() && text.back() != '\n') prefix = "\n";
  vault::append_file(path, prefix + core::dump_json_line(entry));
}

// Identity of the tree file as written, so that the next change knows it without reading it again.
core::Json file_identity(const fs::path& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return core::Json();
  core::Json id = core::Json::object();
  id["dev"] = static_cast<unsigned long long>(st.st_dev);
  id["ino"] = static_cast<unsigned long long>(st.st_ino);
  id["size"] = static_cast<long long>(st.st_size);
  id["mtime_ns"] = static_cast<long long>(st.st_mtim.tv_sec) * 1000000000LL + st.st_mtim.tv_nsec;
  return id;
}

std::string hash_file(const fs::path& path) {
  // The tree or a stored version: a regular file (never a FIFO that would block), never through a link.
  struct stat st {};
  if (::lstat(path.c_str(), &st) == 0 && S_ISLNK(st.st_mode)) {
    throw core::InvalidValue(path.string() + " is a symbolic link; vesk does not follow links inside a project");
  }
  core::Sha256 sha;
  core::read_chunks(path, [&](std::string_view piece) { sha.update(piece); });
  return sha.hex_digest();
}

// Whether two paths name the same file (a store object made as a hard link to the tree by earlier versions).
bool same_file(const fs::path& a, const fs::path& b) {
  struct stat sa {}, sb {};
  return ::stat(a.c_str(), &sa) == 0 && ::stat(b.c_str(), &sb) == 0 && sa.st_dev == sb.st_dev &&
         sa.st_ino == sb.st_ino;
}

bool is_regular(const fs::path& path) {
  struct stat st {};
  return ::lstat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

// Put a copy of the file in the store under its hash, as part of the open change: shared blocks (a reflink) where
// the file system has them, else a copy of the bytes. Never a hard link: an editor writing the tree in place
// would change the stored version with it. The copy lands under a temporary name and is forced to disk first.
void store_object(const fs::path& project_dir, const fs::path& source, const std::string& hash,
                  bool replace = false) {
  fs::path target = object_path(project_dir, hash);
  if (!replace && is_regular(vault::read_path(target))) return;
  fs::create_directories(target.parent_path());
  fs::path dest = vault::write_target(target);
  std::string random = core::uuid4();
  std::string suffix;
  for (char c : random) {
    if (std::isalnum(static_cast<unsigned char>(c))) suffix.push_back(c);
    if (suffix.size() == 12) break;
  }
  fs::path temp = dest.parent_path() / ("." + dest.filename().string() + ".tmp-" + suffix);
  core::Fd in(::open(source.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK));
  if (!in) system_failure("cannot read", source, errno);
  core::Fd out(::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600));
  if (!out) system_failure("cannot write", temp, errno);
  try {
    if (::ioctl(out.get(), FICLONE, in.get()) != 0) {
      std::string buf(1 << 20, '\0');
      for (;;) {
        ssize_t n = ::read(in.get(), buf.data(), buf.size());
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) system_failure("cannot read", source, errno);
        if (n == 0) break;
        core::write_all(out.get(), std::string_view(buf.data(), static_cast<size_t>(n)), temp);
      }
    }
    if (::fsync(out.get()) != 0) system_failure("cannot write", temp, errno);
    out.close(temp);
    if (::rename(temp.c_str(), dest.c_str()) != 0) system_failure("cannot write", dest, errno);
  } catch (const core::Error&) {
    ::unlink(temp.c_str());
    throw;
  }
}

core::Json new_entry(const std::string& action, const std::string& actor, const core::Json& subject,
                     const std::optional<std::string>& before, const std::string& after) {
  core::Json entry = core::Json::object();
  entry["ts"] = core::utc_now_iso();
  entry["action"] = action;
  entry["actor"] = actor;
  if (subject.is_object()) {
    for (const auto& [key, value] : subject.items()) entry[key] = value;
  }
  entry["before"] = before ? core::Json(*before) : core::Json();
  entry["after"] = after;
  return entry;
}

core::Json numbered(const core::Json& entry, size_t index) {
  core::Json out = core::Json::object();
  out["n"] = static_cast<long long>(index + 1);
  for (const auto& [key, value] : entry.items()) {
    if (key != "tree") out[key] = value;
  }
  return out;
}

std::string text_of(const core::Json& entry, const char* key) {
  return entry.contains(key) && entry[key].is_string() ? entry[key].get<std::string>() : std::string();
}

// Write a stored version back through the guard, checking while copying that it still holds the bytes its
// name is the digest of; then record the act in history and audit.
core::Json put_back(const fs::path& project_dir, const std::string& hash,
                    const std::string& action, const core::Json& subject, const std::string& channel,
                    const std::optional<std::string>& prebind_token, const std::string& actor) {
  const std::string used_channel = channel.empty() ? "operator" : channel;
  detail::require_standing(used_channel, prebind_token, Intent::write_truth);
  vault::Change change(project_dir);
  fs::path object = vault::read_path(object_path(project_dir, hash));
  std::error_code ec;
  if (!fs::is_regular_file(object, ec)) throw core::NotFound("history version missing: " + object.string());
  fs::path tree = tree_path_of(project_dir);
  fs::create_directories(tree.parent_path());
  std::optional<std::string> before;
  write_truth_gedcom_streamed(
      tree,
      [&](core::AtomicFile& file) {
        std::string content = core::read_file(object);
        if (core::sha256_hex(content) != hash) {
          throw core::InvalidValue("history version damaged (its bytes no longer match its name): " +
                                   object.string());
        }
        file.write(content);
        before = detail::keep_current_tree(project_dir, actor);
      },
      used_channel, prebind_token, "write_truth");
  long long n = detail::record_change(project_dir, action, actor, subject, before, hash);
  core::Json extra = subject;
  extra["before"] = before ? core::Json(*before) : core::Json();
  extra["after"] = hash;
  extra["history_entry"] = n;
  detail::audit_truth(project_dir, "truth." + action, TRUTH_GED_REL, extra, actor);
  core::Json made = numbered(read_index(project_dir).back(), static_cast<size_t>(n - 1));
  change.commit();
  return made;
}

// Approvals whose facts the change took out of the tree go back to the review queue.
void reopen_taken_out(const vault::Project& project, const core::Json& entry, const std::string& act,
                      const std::string& actor) {
  std::optional<std::string> before;
  if (entry.contains("before") && entry["before"].is_string()) before = entry["before"].get<std::string>();
  const long long n = entry.contains("n") && entry["n"].is_number_integer() ? entry["n"].get<long long>() : 0;
  detail::reopen_after_change(project, before, text_of(entry, "after"), act, n, actor);
}

}  // namespace

namespace detail {

std::optional<std::string> keep_current_tree(const fs::path& project_dir, const std::string& actor) {
  fs::path tree = tree_path_of(project_dir);
  if (!is_regular(tree)) return std::nullopt;
  vault::Change change(project_dir);
  std::vector<core::Json> entries = read_index(project_dir);
  core::Json identity = file_identity(tree);
  const std::string last = entries.empty() ? std::string() : text_of(entries.back(), "after");
  const fs::path last_object = object_path(project_dir, last);
  if (!last.empty() && entries.back().contains("tree") && entries.back()["tree"] == identity &&
      is_regular(vault::read_path(last_object)) && !same_file(last_object, tree)) {
    // The tree is the one the last change wrote, untouched since: it is in the store already.
    return last;
  }
  std::string hash = hash_file(tree);
  if (hash == last) {
    // Stored by an earlier version as a hard link to the tree itself: the store gets a copy of its own.
    store_object(project_dir, tree, hash, same_file(last_object, tree));
    change.commit();
    return hash;
  }
  // The tree is not the one history ends with: edited outside the kit (or the first tree history sees). It is
  // recorded before the change that follows, so that undo can take the outside edit back too.
  store_object(project_dir, tree, hash);
  std::optional<std::string> before;
  if (!last.empty()) before = last;
  core::Json entry = new_entry(before ? "outside_edit" : "found", actor, core::Json::object(), before, hash);
  entry["tree"] = identity;
  append_index(project_dir, entry);
  if (before) {
    core::Json extra = core::Json::object();
    extra["before"] = *before;
    extra["after"] = hash;
    extra["history_entry"] = static_cast<long long>(entries.size() + 1);
    audit_truth(project_dir, "truth.outside_edit", TRUTH_GED_REL, extra, actor);
  }
  change.commit();
  return hash;
}

long long record_change(const fs::path& project_dir, const std::string& action, const std::string& actor,
                        const core::Json& subject, const std::optional<std::string>& before,
                        const std::string& after) {
  // The tree as this change leaves it: its staged file, whose identity the rename into place keeps.
  fs::path tree = vault::read_path(tree_path_of(project_dir));
  store_object(project_dir, tree, after);
  core::Json entry = new_entry(action, actor, subject, before, after);
  entry["tree"] = file_identity(tree);
  append_index(project_dir, entry);
  return static_cast<long long>(read_index(project_dir).size());
}

void audit_truth(const fs::path& project_dir, const std::string& event, const std::string& object,
                 const core::Json& extra, const std::string& actor) {
  audit::record_event(project_dir, event, object, extra, actor);
}

}  // namespace detail

std::vector<core::Json> tree_history(const vault::Project& project) {
  fs::path project_dir = project.ensure();
  std::vector<core::Json> entries = read_index(project_dir);
  std::vector<core::Json> out;
  for (size_t i = 0; i < entries.size(); ++i) out.push_back(numbered(entries[i], i));
  return out;
}

TreeState tree_state(const vault::Project& project) {
  const fs::path project_dir = project.ensure();
  TreeState out;
  std::vector<core::Json> entries = read_index(project_dir);
  out.entries = static_cast<long long>(entries.size());
  if (!entries.empty() && !text_of(entries.back(), "after").empty()) out.recorded = text_of(entries.back(), "after");
  const fs::path tree = tree_path_of(project_dir);
  if (!is_regular(tree)) return out;
  const fs::path last_object = out.recorded ? object_path(project_dir, *out.recorded) : fs::path();
  if (out.recorded && entries.back().contains("tree") && entries.back()["tree"] == file_identity(tree) &&
      !same_file(last_object, tree)) {
    out.current = out.recorded;
  } else {
    out.current = hash_file(tree);
  }
  return out;
}

core::Json restore_tree_version(const vault::Project& project, long long n, const std::string& channel,
                                const std::optional<std::string>& prebind_token,
                                const std::optional<std::string>& actor) {
  fs::path project_dir = project.ensure();
  std::vector<core::Json> entries = read_index(project_dir);
  if (n < 1 || n > static_cast<long long>(entries.size())) {
    throw core::NotFound("no history entry " + std::to_string(n) + " (the history has " +
                         std::to_string(entries.size()) + "; see: vesk truth history --project " + project.id() + ")");
  }
  std::string hash = text_of(entries[static_cast<size_t>(n - 1)], "after");
  core::Json subject = core::Json::object();
  subject["restored"] = n;
  const std::string who = audit::actor_or_os_user(actor);
  // The tree, its history, the proposals put back to pending and their audit entries: one change.
  vault::Change change(project_dir);
  core::Json entry = put_back(project_dir, hash, "restore", subject, channel, prebind_token, who);
  reopen_taken_out(project, entry, "restore", who);
  change.commit();
  return entry;
}

core::Json undo_last_change(const vault::Project& project, const std::string& channel,
                            const std::optional<std::string>& prebind_token,
                            const std::optional<std::string>& actor) {
  fs::path project_dir = project.ensure();
  detail::require_standing(channel.empty() ? "operator" : channel, prebind_token, Intent::write_truth);
  // An edit made outside the kit is recorded first, so that it is the change undo takes back.
  vault::Change change(project_dir);
  detail::keep_current_tree(project_dir, audit::actor_or_os_user(actor));
  std::vector<core::Json> entries = read_index(project_dir);
  // Walk back past undos and the changes they took back, so that undo repeated goes on undoing.
  std::set<long long> undone;
  for (size_t i = entries.size(); i-- > 0;) {
    long long n = static_cast<long long>(i + 1);
    const core::Json& entry = entries[i];
    if (text_of(entry, "action") == "undo" && entry.contains("undid") && entry["undid"].is_number_integer()) {
      undone.insert(entry["undid"].get<long long>());
      continue;
    }
    if (undone.count(n)) continue;
    std::string before = text_of(entry, "before");
    if (before.empty()) {
      throw core::InvalidValue("nothing to undo: history entry " + std::to_string(n) + " (" +
                               text_of(entry, "action") + ") made the first tree; there is no earlier version");
    }
    core::Json subject = core::Json::object();
    subject["undid"] = n;
    const std::string who = audit::actor_or_os_user(actor);
    core::Json done = put_back(project_dir, before, "undo", subject, channel, prebind_token, who);
    reopen_taken_out(project, done, "undo", who);
    change.commit();
    return done;
  }
  throw core::InvalidValue("nothing to undo: the tree has no recorded change");
}

}  // namespace vesk::truth
