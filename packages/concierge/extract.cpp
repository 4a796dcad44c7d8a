// Safe extraction of a bundle tar into one project folder. A bundle may come from anyone, so every member
// is confined to the target project folder: the whole tar is checked before the first byte is written
// (names, types, link targets, how far a compressed tar expands), then extracted with libarchive's secure
// flags from inside the project folder, re-checking against the links already on disk.

#include "concierge/archive_module/archive_api.hpp"
#include "concierge/bundle_io.hpp"
#include "concierge/concierge.hpp"

#include "core/errors.hpp"
#include "core/progress.hpp"
#include "core/fs.hpp"
#include "vault/vault.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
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

// A member's path below the top name, without leading or trailing slashes; nothing for members
// outside the top name.
std::optional<std::string> rest_below(const std::string& name, const std::string& top) {
  if (name != top && name.compare(0, top.size() + 1, top + "/") != 0) return std::nullopt;
  std::string rest = name.substr(top.size());
  rest.erase(0, rest.find_first_not_of('/'));
  while (!rest.empty() && rest.back() == '/') rest.pop_back();
  return rest;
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
    bool is_link = !hardlink_of(entry) && la::archive_entry_filetype(entry) == AE_IFLNK;
    if (is_link) {
      links_.insert(rest);
    } else {
      links_.erase(rest);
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
      return std::nullopt;
    }
    switch (la::archive_entry_filetype(entry)) {
      case AE_IFREG:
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
};

std::string refusal(const std::string& name, const std::string& why) {
  return "refusing bundle member '" + name + "': " + why;
}

struct Survey {
  std::optional<std::string> top;
  std::optional<std::string> refusal;
};

// First pass: find the top name and the first member that must be refused, and stop a decompression
// bomb at the first header that would take it past its allowance, before anything is written.
Survey survey(const fs::path& tar) {
  std::uint64_t allowance = std::max(MIN_EXPANSION_ALLOWANCE, MAX_EXPANSION_RATIO * fs::file_size(tar));
  ReadArchive in(tar);
  Survey out;
  std::optional<MemberRules> rules;
  while (archive_entry* entry = in.next()) {
    bool compressed = la::archive_filter_count(in.get()) > 1;
    if (compressed) {
      auto expanded = static_cast<std::uint64_t>(la::archive_filter_bytes(in.get(), 0));
      auto size = static_cast<std::uint64_t>(std::max<la_int64_t>(0, la::archive_entry_size(entry)));
      if (expanded + size > allowance) {
        throw BundleImportError("refusing bundle tar: it expands beyond " + std::to_string(allowance) +
                                " bytes (a compressed tar of " + std::to_string(fs::file_size(tar)) + " bytes)");
      }
    }
    std::string name = entry_name(entry);
    if (name.empty() || name[0] == '/') continue;
    if (!out.top) {
      out.top = name.substr(0, name.find('/'));
      rules.emplace(*out.top);
    }
    auto rest = rest_below(name, *out.top);
    if (!rest || rest->empty()) continue;
    auto why = rules->problem(entry, *rest);
    if (why && !out.refusal) out.refusal = refusal(name, *why);
  }
  return out;
}

// Runs the extraction from inside the project folder, so that libarchive's secure flags (no "..",
// no absolute paths, no writing through links) hold relative to that folder; the working folder is
// restored afterwards.
class InsideFolder {
 public:
  explicit InsideFolder(const fs::path& dir) {
    saved_ = ::open(".", O_PATH | O_DIRECTORY | O_CLOEXEC);
    if (saved_ < 0) throw core::SystemError(std::string("cannot note the working folder: ") + std::strerror(errno));
    if (::chdir(dir.c_str()) != 0) {
      int err = errno;
      ::close(saved_);
      throw core::SystemError("cannot enter " + dir.string() + ": " + std::strerror(err));
    }
  }
  InsideFolder(const InsideFolder&) = delete;
  InsideFolder& operator=(const InsideFolder&) = delete;
  ~InsideFolder() {
    if (::fchdir(saved_) != 0) {
      // Nothing sensible is left to do; the next relative path would fail loudly.
    }
    ::close(saved_);
  }

 private:
  int saved_ = -1;
};

class DiskWriter {
 public:
  DiskWriter() : a_(la::archive_write_disk_new()) {
    if (!a_) throw core::SystemError("cannot start extraction");
    // Stored owners are never applied (no ARCHIVE_EXTRACT_OWNER); permissions are cleaned before each header.
    // Safe writes: each file is written under a temporary name and renamed into place whole.
    la::archive_write_disk_set_options(a_, ARCHIVE_EXTRACT_TIME | ARCHIVE_EXTRACT_PERM | ARCHIVE_EXTRACT_SECURE_SYMLINKS |
                                           ARCHIVE_EXTRACT_SECURE_NODOTDOT | ARCHIVE_EXTRACT_SECURE_NOABSOLUTEPATHS |
                                           ARCHIVE_EXTRACT_SAFE_WRITES);
  }
  DiskWriter(const DiskWriter&) = delete;
  DiskWriter& operator=(const DiskWriter&) = delete;
  ~DiskWriter() { la::archive_write_free(a_); }

  struct archive* get() { return a_; }

  void check(int rc, const std::string& name) {
    if (rc == ARCHIVE_OK || rc == ARCHIVE_WARN) return;
    const char* why = la::archive_error_string(a_);
    throw BundleImportError("cannot extract bundle member '" + name + "': " + (why ? why : "unknown failure"));
  }

 private:
  detail::Utf8Locale utf8_;
  struct archive* a_;
};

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

bool inside(const fs::path& path, const fs::path& root) { return core::is_within(core::resolve_path(path), root); }

void copy_data(ReadArchive& in, DiskWriter& out, const std::string& name, core::Progress& progress) {
  const void* buf = nullptr;
  size_t size = 0;
  la_int64_t offset = 0;
  for (;;) {
    int rc = la::archive_read_data_block(in.get(), &buf, &size, &offset);
    if (rc == ARCHIVE_EOF) return;
    if (rc != ARCHIVE_OK && rc != ARCHIVE_WARN) in.fail("cannot read bundle member '" + name + "'");
    out.check(static_cast<int>(la::archive_write_data_block(out.get(), buf, size, offset)), name);
    progress.add(size);
  }
}

// Second pass: extract the members below the top name into the project folder.
void extract_members(const fs::path& tar, const std::string& top, const fs::path& project) {
  const fs::path real_project = core::resolve_path(project);
  const mode_t dir_mode = 0777 & ~current_umask();
  std::error_code size_error;
  core::Progress progress("import", fs::file_size(tar, size_error));
  ReadArchive in(tar);
  MemberRules rules(top);
  InsideFolder here(project);
  DiskWriter out;
  while (archive_entry* entry = in.next()) {
    std::string name = entry_name(entry);
    if (name.empty() || name[0] == '/') continue;
    auto rest = rest_below(name, top);
    if (!rest || rest->empty()) continue;
    if (auto why = rules.problem(entry, *rest)) throw BundleImportError(refusal(name, *why));

    // What is already on disk may hold links: check where each path really leads.
    fs::path parent = fs::path(*rest).parent_path();
    if (!inside(project / parent, real_project)) {
      throw BundleImportError(refusal(name, "path leads outside the project through a link on disk"));
    }
    auto link_rest = rules.hardlink_rest(entry);
    if (link_rest) {
      if (!inside(project / *link_rest, real_project)) {
        throw BundleImportError(refusal(name, "hard link leads outside the project through a link on disk"));
      }
      la::archive_entry_copy_hardlink(entry, link_rest->c_str());
    } else if (la::archive_entry_filetype(entry) == AE_IFLNK) {
      if (!inside(project / parent / symlink_of(entry), real_project)) {
        throw BundleImportError(refusal(name, "link target leads outside the project through a link on disk"));
      }
    }
    la::archive_entry_copy_pathname(entry, rest->c_str());
    if (la::archive_entry_filetype(entry) == AE_IFDIR) {
      la::archive_entry_set_perm(entry, dir_mode);
    } else if (la::archive_entry_filetype(entry) == AE_IFREG || link_rest) {
      la::archive_entry_set_perm(entry, clean_file_mode(la::archive_entry_perm(entry)));
    }
    out.check(la::archive_write_header(out.get(), entry), name);
    if (la::archive_entry_size(entry) > 0 && la::archive_entry_filetype(entry) == AE_IFREG) copy_data(in, out, name, progress);
    out.check(la::archive_write_finish_entry(out.get()), name);
  }
  out.check(la::archive_write_close(out.get()), top);
}

}  // namespace

std::string extract_bundle_tar(const fs::path& tar, const fs::path& vault_root,
                               const std::optional<std::string>& project_id) {
  Survey found = survey(tar);
  if (!found.top) throw core::InvalidValue("empty bundle tar");
  std::string id = project_id && !project_id->empty() ? *project_id : *found.top;
  fs::path project = vault::project_dir(id, vault_root.string());
  std::error_code ec;
  if (fs::exists(project / vault::VAULT_JSON, ec)) {
    throw core::AlreadyExists("project already exists: " + project.string());
  }
  if (found.refusal) throw BundleImportError(*found.refusal);
  fs::create_directories(project);
  extract_members(tar, *found.top, project);
  if (!fs::is_regular_file(project / vault::VAULT_JSON, ec)) throw core::NotFound("import did not produce vault.json");
  return id;
}

}  // namespace vesk::concierge
