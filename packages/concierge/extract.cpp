// Safe extraction of a bundle tar as a new project. A bundle may come from anyone, so every member is
// confined to the project folder: the whole tar is checked before the first byte is written (names, types,
// link targets, sizes, how far a compressed tar expands), then each member is created relative to an open
// descriptor of its folder without following links, in a private staging folder inside the vault that
// becomes the project folder by one rename only when the whole project is there.

#include "concierge/archive_module/archive_api.hpp"
#include "concierge/bundle_io.hpp"
#include "concierge/concierge.hpp"

#include "core/errors.hpp"
#include "core/text.hpp"
#include "core/progress.hpp"
#include "core/fs.hpp"
#include "core/posix.hpp"
#include "vault/vault.hpp"

#include <fcntl.h>
#include <linux/openat2.h>
#include <stdio.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <ctime>
#include <functional>
#include <map>
#include <set>
#include <vector>

namespace vesk::concierge {

namespace {

// A compressed tar may expand at most this much (and always to at least the floor): beyond it, it is
// treated as a decompression bomb. Bundles written by the kit are never compressed.
constexpr std::uint64_t MAX_EXPANSION_RATIO = 100;
constexpr std::uint64_t MIN_EXPANSION_ALLOWANCE = 256ULL << 20;

class ReadArchive {
 public:
  explicit ReadArchive(const fs::path& tar) : a_(la::archive_read_new()) {
    if (!a_) throw core::SystemError("cannot start a tar reader");
    la::archive_read_support_filter_gzip(a_);
    la::archive_read_support_filter_bzip2(a_);
    la::archive_read_support_filter_xz(a_);
    la::archive_read_support_format_tar(a_);
    if (la::archive_read_open_filename(a_, tar.c_str(), 65536) != ARCHIVE_OK) {
      // A throwing constructor runs no destructor: free the reader here, or every refused tar leaks it.
      BundleImportError error = failure("cannot read the bundle tar");
      la::archive_read_free(a_);
      throw error;
    }
  }
  ReadArchive(const ReadArchive&) = delete;
  ReadArchive& operator=(const ReadArchive&) = delete;
  ~ReadArchive() { la::archive_read_free(a_); }

  // The next member, or nullptr at the end of the archive.
  archive_entry* next() {
    archive_entry* entry = nullptr;
    int rc = la::archive_read_next_header(a_, &entry);
    if (rc == ARCHIVE_EOF) return nullptr;
    if (rc != ARCHIVE_OK && rc != ARCHIVE_WARN) fail("cannot read the bundle tar");
    return entry;
  }

  struct archive* get() { return a_; }

  [[noreturn]] void fail(const std::string& what) { throw failure(what); }

  BundleImportError failure(const std::string& what) {
    const char* why = la::archive_error_string(a_);
    return BundleImportError(what + ": " + (why ? why : "unknown failure"));
  }

 private:
  detail::Utf8Locale utf8_;  // first, so that it is in force for the archive's whole life
  struct archive* a_;
};

std::string entry_name(archive_entry* entry) {
  if (const char* utf8 = la::archive_entry_pathname_utf8(entry)) return utf8;
  const char* raw = la::archive_entry_pathname(entry);
  return raw ? raw : "";
}

std::optional<std::string> hardlink_of(archive_entry* entry) {
  if (const char* utf8 = la::archive_entry_hardlink_utf8(entry)) return std::string(utf8);
  if (const char* raw = la::archive_entry_hardlink(entry)) return std::string(raw);
  return std::nullopt;
}

std::string symlink_of(archive_entry* entry) {
  if (const char* utf8 = la::archive_entry_symlink_utf8(entry)) return utf8;
  const char* raw = la::archive_entry_symlink(entry);
  return raw ? raw : "";
}

std::vector<std::string> components(std::string_view path) {
  std::vector<std::string> out;
  size_t start = 0;
  while (start <= path.size()) {
    size_t slash = path.find('/', start);
    if (slash == std::string_view::npos) slash = path.size();
    std::string part(path.substr(start, slash - start));
    if (!part.empty() && part != ".") out.push_back(std::move(part));
    start = slash + 1;
  }
  return out;
}

bool has_dotdot(std::string_view path) {
  auto parts = components(path);
  return std::find(parts.begin(), parts.end(), "..") != parts.end();
}

std::string join(const std::vector<std::string>& parts) {
  std::string out;
  for (const auto& part : parts) out += (out.empty() ? "" : "/") + part;
  return out;
}

// A member's path below the top name, without leading, trailing or doubled slashes or "." components;
// nothing for members outside the top name.
std::optional<std::string> rest_below(const std::string& name, const std::string& top) {
  if (name != top && name.compare(0, top.size() + 1, top + "/") != 0) return std::nullopt;
  return join(components(std::string_view(name).substr(top.size())));
}

// Where a symbolic link may point: relative, and no higher than the project folder. A ".." after a folder
// name is refused too: that folder may itself become a link (now or later in the archive) and carry the
// path elsewhere, so only leading ".." can be checked once and for all.
std::optional<std::string> link_target_problem(const std::string& rest, const std::string& target) {
  if (target.empty()) return "empty link target";
  if (target[0] == '/') return "link target is absolute: " + target;
  size_t depth = components(fs::path(rest).parent_path().string()).size();
  size_t ups = 0;
  bool named = false;
  for (const auto& part : components(target)) {
    if (part == "..") {
      if (named) return "link target climbs back with '..' after a folder name: " + target;
      ++ups;
    } else {
      named = true;
    }
  }
  if (ups > depth) return "link target leads outside the project: " + target;
  return std::nullopt;
}

// Checks that need nothing but the archive itself.
class MemberRules {
 public:
  explicit MemberRules(std::string top) : top_(std::move(top)) {}

  std::optional<std::string> problem(archive_entry* entry, const std::string& rest) {
    auto why = find_problem(entry, rest);
    bool hard = hardlink_of(entry).has_value();
    auto type = la::archive_entry_filetype(entry);
    if (!hard && type == AE_IFLNK) {
      links_.insert(rest);
    } else {
      links_.erase(rest);
    }
    if (hard || type == AE_IFREG) {
      files_.insert(rest);
    } else {
      files_.erase(rest);
    }
    return why;
  }

  // The hard link's target below the project folder.
  std::optional<std::string> hardlink_rest(archive_entry* entry) const {
    auto target = hardlink_of(entry);
    if (!target) return std::nullopt;
    return rest_below(*target, top_);
  }

 private:

  std::optional<std::string> find_problem(archive_entry* entry, const std::string& rest) {
    if (has_dotdot(rest)) return std::string("path climbs out with '..'");
    auto parts = components(rest);
    std::string prefix;
    for (size_t i = 0; i + 1 < parts.size(); ++i) {
      prefix += (i ? "/" : "") + parts[i];
      if (links_.count(prefix)) return "path passes through the symbolic link " + prefix;
    }
    if (auto target = hardlink_of(entry)) {
      if (!target->empty() && (*target)[0] == '/') return "hard link target is absolute: " + *target;
      auto target_rest = rest_below(*target, top_);
      if (!target_rest || target_rest->empty() || has_dotdot(*target_rest)) {
        return "hard link leads outside the project: " + *target;
      }
      // Linking to a link (or a folder) would re-create it at another depth, where its relative target
      // leads somewhere else: only a regular file of this bundle, extracted earlier, can be joined.
      if (!files_.count(*target_rest)) {
        return "hard link target is not a file extracted earlier: " + *target;
      }
      return std::nullopt;
    }
    switch (la::archive_entry_filetype(entry)) {
      case AE_IFREG:
        if (la::archive_entry_sparse_count(entry) > 0) return std::string("sparse members are not extracted");
        return std::nullopt;
      case AE_IFDIR: return std::nullopt;
      case AE_IFLNK: return link_target_problem(rest, symlink_of(entry));
      case AE_IFCHR:
      case AE_IFBLK: return std::string("device files are not extracted");
      case AE_IFIFO: return std::string("named pipes are not extracted");
      case AE_IFSOCK: return std::string("sockets are not extracted");
      default: return std::string("unsupported member type");
    }
  }

  std::string top_;
  std::set<std::string> links_;
  std::set<std::string> files_;  // regular files so far (rests without trailing slashes)
};

// Member names come from the bundle: they are shown with their control characters written out.
std::string refusal(const std::string& name, const std::string& why) {
  return "refusing bundle member '" + core::visible_text(name) + "': " + core::visible_text(why);
}

struct Survey {
  std::optional<std::string> top;
  std::optional<std::string> refusal;
  std::uint64_t budget = 0;  // how many bytes the members may hold in all
};

// First pass: find the top name and the first member that must be refused, and stop a decompression
// bomb at the first header that would take it past its allowance, before anything is written. A plain
// tar holds its members' bytes itself, so no member may claim more than the tar's own size: a header
// that does (a sparse member, or one cut short) would otherwise fill the disk from a tiny bundle.
Survey survey(const fs::path& tar) {
  const std::uint64_t tar_size = fs::file_size(tar);
  const std::uint64_t allowance = std::max(MIN_EXPANSION_ALLOWANCE, MAX_EXPANSION_RATIO * tar_size);
  ReadArchive in(tar);
  Survey out;
  out.budget = tar_size;
  std::optional<MemberRules> rules;
  while (archive_entry* entry = in.next()) {
    bool compressed = la::archive_filter_count(in.get()) > 1;
    auto size = static_cast<std::uint64_t>(std::max<la_int64_t>(0, la::archive_entry_size(entry)));
    if (compressed) {
      out.budget = allowance;
      auto expanded = static_cast<std::uint64_t>(la::archive_filter_bytes(in.get(), 0));
      if (expanded + size > allowance) {
        throw BundleImportError("refusing bundle tar: it expands beyond " + std::to_string(allowance) +
                                " bytes (a compressed tar of " + std::to_string(tar_size) + " bytes)");
      }
    }
    std::string name = entry_name(entry);
    if (name.empty() || name[0] == '/') continue;
    if (!out.top) {
      out.top = name.substr(0, name.find('/'));
      rules.emplace(*out.top);
    }
    auto rest = rest_below(name, *out.top);
    if (!rest) {
      // A bundle is one project; a second top folder would otherwise be dropped without a word.
      if (!out.refusal) out.refusal = refusal(name, "the bundle holds more than one top folder ('" + *out.top + "' first)");
      continue;
    }
    if (rest->empty()) continue;
    auto why = rules->problem(entry, *rest);
    if (!why && !compressed && size > tar_size && !hardlink_of(entry)) {
      why = "member claims " + std::to_string(size) + " bytes, more than the whole bundle tar holds";
    }
    if (why && !out.refusal) out.refusal = refusal(name, *why);
  }
  return out;
}

using core::Fd;

constexpr int DIR_FLAGS = O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;

// Open a folder below `base` without following any link and without leaving `base`: openat2 with
// RESOLVE_BENEATH where the kernel has it, else one component at a time with O_NOFOLLOW. -1 and errno on
// failure; ELOOP, ENOTDIR or EXDEV mean a link or a file stood in the way.
int open_beneath(int base, const std::string& rel) {
  static std::atomic<bool> have_openat2{true};
  if (have_openat2.load(std::memory_order_relaxed)) {
    struct open_how how {};
    how.flags = DIR_FLAGS;
    how.resolve = RESOLVE_BENEATH | RESOLVE_NO_SYMLINKS | RESOLVE_NO_MAGICLINKS;
    long fd = ::syscall(SYS_openat2, base, rel.c_str(), &how, sizeof how);
    if (fd >= 0) return static_cast<int>(fd);
    if (errno != ENOSYS && errno != EPERM) return -1;  // EPERM: a filter that does not know the call
    have_openat2.store(false, std::memory_order_relaxed);
  }
  Fd cur(::fcntl(base, F_DUPFD_CLOEXEC, 0));
  if (cur.get() < 0) return -1;
  for (const auto& part : components(rel)) {
    Fd next(::openat(cur.get(), part.c_str(), DIR_FLAGS));
    if (next.get() < 0) return -1;
    cur = std::move(next);
  }
  return cur.release();
}

mode_t current_umask() {
  mode_t mask = ::umask(0);
  ::umask(mask);
  return mask;
}

// Permission bits as extracted: no set-id or sticky bits, no group or other write; a file is always
// readable and writable by its owner, and executable by others only when by its owner.
mode_t clean_file_mode(mode_t perm) {
  perm &= 0777;
  perm &= ~static_cast<mode_t>(022);
  perm |= 0600;
  if (!(perm & 0100)) perm &= ~static_cast<mode_t>(011);
  return perm;
}

std::string leaf_of(const std::string& rest) { return fs::path(rest).filename().string(); }
std::string parent_of(const std::string& rest) { return fs::path(rest).parent_path().string(); }

// Writes the members of one bundle below a fresh private folder. Every member is created relative to an
// open descriptor of its parent folder, reached without following links, so neither a link in the bundle
// nor one swapped in meanwhile can carry a write elsewhere; nothing is written with libarchive's own
// disk writer, whose write errors can come back as mere warnings.
class Extraction {
 public:
  Extraction(const fs::path& dir, std::uint64_t budget) : budget_(budget), dir_mode_(0777 & ~current_umask()) {
    root_ = Fd(::open(dir.c_str(), DIR_FLAGS));
    if (root_.get() < 0) core::throw_errno("open", dir, errno);
  }

  void folder(const std::string& name, const std::string& rest, std::time_t mtime) {
    Fd parent = open_folder(name, parent_of(rest), true);
    std::string leaf = leaf_of(rest);
    if (::mkdirat(parent.get(), leaf.c_str(), dir_mode_) != 0) {
      if (errno != EEXIST) fail_errno(name);
      struct stat st {};
      if (::fstatat(parent.get(), leaf.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) fail_errno(name);
      if (!S_ISDIR(st.st_mode)) refuse(name, "a folder would replace a file or link of the bundle");
    }
    forget(rest);
    folders_.insert(rest);
    folder_times_.emplace_back(rest, mtime);
  }

  void file(ReadArchive& in, archive_entry* entry, const std::string& name, const std::string& rest,
            core::Progress& progress) {
    Fd parent = open_folder(name, parent_of(rest), true);
    std::string leaf = leaf_of(rest);
    clear_place(parent.get(), leaf, name, rest);
    Fd out(::openat(parent.get(), leaf.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
    if (out.get() < 0) fail_errno(name);
    copy_data(in, entry, out.get(), name, progress);
    if (::fchmod(out.get(), clean_file_mode(la::archive_entry_perm(entry))) != 0) fail_errno(name);
    set_mtime(out.get(), la::archive_entry_mtime(entry), name);
    struct stat st {};
    if (::fstat(out.get(), &st) != 0) fail_errno(name);
    files_[rest] = {st.st_dev, st.st_ino};
    if (::fsync(out.get()) != 0) fail_errno(name);
    if (::close(out.release()) != 0) fail_errno(name);
  }

  void symlink(const std::string& name, const std::string& rest, const std::string& target) {
    Fd parent = open_folder(name, parent_of(rest), true);
    std::string leaf = leaf_of(rest);
    clear_place(parent.get(), leaf, name, rest);
    if (::symlinkat(target.c_str(), parent.get(), leaf.c_str()) != 0) fail_errno(name);
  }

  // A hard link only ever joins a regular file this bundle extracted earlier, checked on disk by inode.
  void hardlink(const std::string& name, const std::string& rest, const std::string& target_rest) {
    auto known = files_.find(target_rest);
    if (known == files_.end()) refuse(name, "hard link target is not a file extracted earlier: " + target_rest);
    auto expected = known->second;
    Fd target_parent = open_folder(name, parent_of(target_rest), false);
    std::string target_leaf = leaf_of(target_rest);
    struct stat st {};
    if (::fstatat(target_parent.get(), target_leaf.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISREG(st.st_mode) ||
        std::make_pair(st.st_dev, st.st_ino) != expected) {
      refuse(name, "hard link target is not a file extracted earlier: " + target_rest);
    }
    Fd parent = open_folder(name, parent_of(rest), true);
    std::string leaf = leaf_of(rest);
    if (rest == target_rest) return;
    clear_place(parent.get(), leaf, name, rest);
    // Flags 0: linkat never follows a link at the source.
    if (::linkat(target_parent.get(), target_leaf.c_str(), parent.get(), leaf.c_str(), 0) != 0) fail_errno(name);
    files_[rest] = expected;
  }

  // Give folders their stored times (deepest first, once nothing more is written into them) and force
  // the folders to storage before the project is moved into place.
  void finish() {
    std::stable_sort(folder_times_.begin(), folder_times_.end(), [](const auto& a, const auto& b) {
      return components(a.first).size() > components(b.first).size();
    });
    for (const auto& [rest, mtime] : folder_times_) {
      Fd dir(open_beneath(root_.get(), rest));
      if (dir.get() >= 0) set_mtime(dir.get(), mtime, rest);
    }
    // The files were flushed as they were written; their folders' entries now.
    folders_.insert("");
    for (const auto& rest : folders_) {
      Fd dir(rest.empty() ? ::fcntl(root_.get(), F_DUPFD_CLOEXEC, 0) : open_beneath(root_.get(), rest));
      if (dir.get() >= 0 && ::fsync(dir.get()) != 0) {
        core::throw_errno("flush the imported folder", rest, errno);
      }
    }
  }

 private:
  [[noreturn]] static void refuse(const std::string& name, const std::string& why) {
    throw BundleImportError(refusal(name, why));
  }
  // The member is named as the archive spells it, in quotes, since it is no path of this machine.
  [[noreturn]] static void fail_errno(const std::string& name) {
    throw core::SystemError("cannot extract bundle member '" + name + "': " + std::strerror(errno));
  }

  // The folder holding a member, its missing folders created on the way; a link or a file in the way
  // refuses the member.
  Fd open_folder(const std::string& name, const std::string& rel, bool create) {
    if (rel.empty()) return Fd(::fcntl(root_.get(), F_DUPFD_CLOEXEC, 0));
    Fd fd(open_beneath(root_.get(), rel));
    if (fd.get() >= 0) return fd;
    if (errno != ENOENT || !create) blocked(name);
    Fd cur(::fcntl(root_.get(), F_DUPFD_CLOEXEC, 0));
    std::string so_far;
    for (const auto& part : components(rel)) {
      so_far += (so_far.empty() ? "" : "/") + part;
      folders_.insert(so_far);
      if (::mkdirat(cur.get(), part.c_str(), dir_mode_) != 0 && errno != EEXIST) fail_errno(name);
      Fd next(open_beneath(cur.get(), part));
      if (next.get() < 0) blocked(name);
      cur = std::move(next);
    }
    return cur;
  }

  [[noreturn]] static void blocked(const std::string& name) {
    if (errno == ELOOP || errno == ENOTDIR || errno == EXDEV) {
      refuse(name, "path passes through a link or a file on disk");
    }
    fail_errno(name);
  }

  // A later member of the same name replaces an earlier file or link, never a folder.
  void clear_place(int parent, const std::string& leaf, const std::string& name, const std::string& rest) {
    struct stat st {};
    if (::fstatat(parent, leaf.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
      if (errno == ENOENT) return;
      fail_errno(name);
    }
    if (S_ISDIR(st.st_mode)) refuse(name, "a member would replace a folder");
    if (::unlinkat(parent, leaf.c_str(), 0) != 0) fail_errno(name);
    forget(rest);
  }

  void forget(const std::string& rest) { files_.erase(rest); }

  static void set_mtime(int fd, std::time_t mtime, const std::string& name) {
    const struct timespec times[2] = {{mtime, 0}, {mtime, 0}};
    if (::futimens(fd, times) != 0) fail_errno(name);
  }

  // Copy a member's bytes in order: a hole (a sparse member) or any warning from the reader refuses it,
  // and every write failure (a full disk) ends the import.
  void copy_data(ReadArchive& in, archive_entry* entry, int fd, const std::string& name, core::Progress& progress) {
    auto expected = static_cast<std::uint64_t>(std::max<la_int64_t>(0, la::archive_entry_size(entry)));
    std::uint64_t at = 0;
    const void* buf = nullptr;
    size_t size = 0;
    la_int64_t offset = 0;
    for (;;) {
      int rc = la::archive_read_data_block(in.get(), &buf, &size, &offset);
      if (rc == ARCHIVE_EOF) break;
      if (rc != ARCHIVE_OK) in.fail("cannot read bundle member '" + name + "'");
      if (offset < 0 || static_cast<std::uint64_t>(offset) != at) refuse(name, "sparse members are not extracted");
      if (written_ + size > budget_) refuse(name, "the members hold more bytes than the bundle allows");
      core::write_all(fd, std::string_view(static_cast<const char*>(buf), size), fs::path(name));
      at += size;
      written_ += size;
      progress.add(size);
    }
    if (at != expected) refuse(name, "member data is cut short");
  }

  Fd root_;
  std::uint64_t budget_;
  std::uint64_t written_ = 0;
  mode_t dir_mode_;
  std::map<std::string, std::pair<dev_t, ino_t>> files_;  // regular files extracted so far, by inode
  std::vector<std::pair<std::string, std::time_t>> folder_times_;
  std::set<std::string> folders_;  // every folder made, to flush at the end
};

// Second pass: extract the members below the top name into the staged project folder.
void extract_members(const fs::path& tar, const std::string& top, const fs::path& staged, std::uint64_t budget) {
  std::error_code size_error;
  core::Progress progress("import", fs::file_size(tar, size_error));
  ReadArchive in(tar);
  MemberRules rules(top);
  Extraction out(staged, budget);
  while (archive_entry* entry = in.next()) {
    std::string name = entry_name(entry);
    if (name.empty() || name[0] == '/') continue;
    auto rest = rest_below(name, top);
    if (!rest || rest->empty()) continue;
    if (auto why = rules.problem(entry, *rest)) throw BundleImportError(refusal(name, *why));
    if (auto link_rest = rules.hardlink_rest(entry)) {
      out.hardlink(name, *rest, *link_rest);
      continue;
    }
    switch (la::archive_entry_filetype(entry)) {
      case AE_IFDIR: out.folder(name, *rest, la::archive_entry_mtime(entry)); break;
      case AE_IFREG: out.file(in, entry, name, *rest, progress); break;
      case AE_IFLNK: out.symlink(name, *rest, symlink_of(entry)); break;
      default: throw BundleImportError(refusal(name, "unsupported member type"));
    }
  }
  out.finish();
}

// True when the folder holds vault.json as a file of its own (not through a link).
bool holds_vault_json(const fs::path& dir) {
  struct stat st {};
  return ::lstat((dir / vault::VAULT_JSON).c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

// An import only ever creates a new project folder: an existing project, or any other entry of that
// name, is left as it is.
// The entry is looked at as named, not as resolved: a link of that name is refused too.
void refuse_existing(const vault::Project& project) {
  const fs::path target = project.root() / project.id();
  struct stat st {};
  if (::lstat(target.c_str(), &st) != 0) return;
  if (S_ISDIR(st.st_mode) && holds_vault_json(target)) {
    throw core::AlreadyExists("project already exists: " + project.folder().string());
  }
  throw core::AlreadyExists("refusing to import into an existing folder: " + target.string());
}

}  // namespace

namespace detail {

std::string stage_and_publish(const fs::path& tar, const fs::path& vault_root,
                              const std::optional<std::string>& project_id, const fs::path& work,
                              const std::function<void(const std::string&, const fs::path&)>& before_publish) {
  Survey found = survey(tar);
  if (!found.top) throw core::InvalidValue("empty bundle tar");
  std::string id = project_id && !project_id->empty() ? *project_id : *found.top;
  // Resolving validates the id and keeps it below the root; an imported project gets no id project new refuses.
  const vault::Project project = vault::Project::at(id, vault_root.string());
  vault::check_new_project_id(id);
  // Hidden names are the vault's own (the destroy receipts, the work area), never a project's.
  if (id[0] == '.') throw core::InvalidValue("invalid project_id for an import (hidden or reserved name): '" + id + "'");
  const fs::path target = project.root() / project.id();
  refuse_existing(project);
  if (found.refusal) throw BundleImportError(*found.refusal);

  // Staged in the private work folder, moved into place whole: a failed or killed import shows nothing.
  fs::path staged = work / "project";
  if (::mkdir(staged.c_str(), 0777) != 0) {
    core::throw_errno("create", staged, errno);
  }
  extract_members(tar, *found.top, staged, found.budget);
  if (!holds_vault_json(staged)) throw core::NotFound("import did not produce vault.json");
  if (before_publish) before_publish(id, staged);
  if (::renameat2(AT_FDCWD, staged.c_str(), AT_FDCWD, target.c_str(), RENAME_NOREPLACE) != 0) {
    int err = errno;
    if (err == EEXIST || err == ENOTEMPTY) refuse_existing(project);
    if (err == EINVAL) {
      // A file system without RENAME_NOREPLACE: the check just made is the best there is.
      refuse_existing(project);
      if (::rename(staged.c_str(), target.c_str()) != 0) err = errno; else err = 0;
    }
    if (err != 0) core::throw_errno("move the import into place as", target, err);
  }
  Fd dir(::open(vault_root.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (dir && ::fsync(dir.get()) != 0) core::throw_errno("flush", vault_root, errno);
  return id;
}

}  // namespace detail

std::string extract_bundle_tar(const fs::path& tar, const fs::path& vault_root,
                               const std::optional<std::string>& project_id) {
  fs::create_directories(vault_root);
  detail::VaultWorkFolder work(vault_root, "import-");
  return detail::stage_and_publish(tar, vault_root, project_id, work.path(), nullptr);
}

}  // namespace vesk::concierge
