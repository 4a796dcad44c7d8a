// The bundle's plain form: a pax tar of the whole project folder, depth first with siblings in code-point
// order, symbolic links and the kit's leftover temporary files left out, and the retention notice as the
// last member. Written through a sink so that a large project streams straight into its encryption.

#include "concierge/archive_module/archive_api.hpp"
#include "concierge/bundle_io.hpp"
#include "concierge/concierge.hpp"

#include "core/errors.hpp"
#include "core/posix.hpp"
#include "core/progress.hpp"
#include "vault/vault.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <grp.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstring>
#include <exception>
#include <map>
#include <vector>

namespace vesk::concierge {

namespace {

constexpr size_t CHUNK = 65536;

// Entry names of a folder in byte order, which for UTF-8 names is code-point order.
std::vector<std::string> sorted_names(const fs::path& dir) {
  DIR* d = ::opendir(dir.c_str());
  if (!d) core::throw_errno("list", dir, errno);
  std::vector<std::string> names;
  errno = 0;
  while (dirent* e = ::readdir(d)) {
    std::string name = e->d_name;
    if (name != "." && name != "..") names.push_back(std::move(name));
    errno = 0;
  }
  int err = errno;
  ::closedir(d);
  if (err != 0) core::throw_errno("list", dir, err);
  std::sort(names.begin(), names.end());
  return names;
}

// A temporary file of the kit's atomic writers (".<name>.tmp-<random>"), left behind by a run that was
// killed before it could rename or remove it: half-written, never part of the project.
bool is_kit_temporary(const std::string& name) {
  if (name.size() < 2 || name[0] != '.') return false;
  size_t at = name.rfind(".tmp-");
  if (at == std::string::npos || at == 0) return false;
  std::string_view random = std::string_view(name).substr(at + 5);
  if (random.size() < 6) return false;
  return std::all_of(random.begin(), random.end(), [](unsigned char c) { return std::isalnum(c) != 0; });
}

struct Entry {
  archive_entry* e = la::archive_entry_new();
  Entry() {
    if (!e) throw core::SystemError("cannot allocate a tar entry");
  }
  Entry(const Entry&) = delete;
  Entry& operator=(const Entry&) = delete;
  ~Entry() { la::archive_entry_free(e); }
};

// The bytes of the regular files below a folder (links not followed), for the progress display.
std::uint64_t tree_bytes(const fs::path& dir) {
  std::uint64_t total = 0;
  std::error_code ec;
  for (fs::recursive_directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) {
    if (it->is_regular_file(ec) && !it->is_symlink(ec)) total += it->file_size(ec);
  }
  return total;
}

class TarWriter {
 public:
  TarWriter(ByteSink& out, core::Progress* progress) : out_(out), progress_(progress), a_(la::archive_write_new()) {
    if (!a_) throw core::SystemError("cannot start a tar writer");
    // Restricted pax is plain ustar unless a member needs an extended header (long or non-ASCII names,
    // large sizes): what a pax reader expects, without a header per member.
    if (la::archive_write_set_format_pax_restricted(a_) != ARCHIVE_OK ||
        la::archive_write_open2(a_, this, nullptr, &TarWriter::on_write, nullptr, nullptr) != ARCHIVE_OK) {
      check(ARCHIVE_FATAL);
    }
  }
  TarWriter(const TarWriter&) = delete;
  TarWriter& operator=(const TarWriter&) = delete;
  ~TarWriter() { la::archive_write_free(a_); }

  void add_tree(const fs::path& dir, const std::string& prefix) {
    for (const auto& name : sorted_names(dir)) {
      fs::path full = dir / name;
      std::string member = prefix + "/" + name;
      struct stat st {};
      if (::lstat(full.c_str(), &st) != 0) core::throw_errno("read", full, errno);
      if (S_ISLNK(st.st_mode) || is_kit_temporary(name)) continue;
      if (!S_ISREG(st.st_mode) && !S_ISDIR(st.st_mode)) {
        // Import refuses these: a bundle holding one could never be opened again.
        throw core::InvalidValue("cannot pack " + full.string() +
                                 ": named pipes, devices and sockets cannot be imported from a bundle");
      }
      if (S_ISREG(st.st_mode)) {
        add_file(full, member);
      } else {
        add_header(st, member);
        check(la::archive_write_finish_entry(a_));
        if (S_ISDIR(st.st_mode)) add_tree(full, member);
      }
    }
  }

  void add_text(const std::string& member, const std::string& text, std::int64_t mtime) {
    Entry entry;
    la::archive_entry_copy_pathname(entry.e, member.c_str());
    la::archive_entry_set_filetype(entry.e, AE_IFREG);
    la::archive_entry_set_perm(entry.e, 0644);
    la::archive_entry_set_uid(entry.e, 0);
    la::archive_entry_set_gid(entry.e, 0);
    la::archive_entry_set_mtime(entry.e, mtime, 0);
    la::archive_entry_set_size(entry.e, static_cast<la_int64_t>(text.size()));
    check(la::archive_write_header(a_, entry.e));
    write_data(text.data(), text.size());
    check(la::archive_write_finish_entry(a_));
  }

  void close() { check(la::archive_write_close(a_)); }

 private:
  static la_ssize_t on_write(struct archive*, void* client, const void* buffer, size_t length) {
    auto* self = static_cast<TarWriter*>(client);
    // After a failed write nothing more goes out: libarchive still flushes when the writer is freed.
    if (self->error_) return -1;
    try {
      self->out_.write(std::string_view(static_cast<const char*>(buffer), length));
      return static_cast<la_ssize_t>(length);
    } catch (...) {
      self->error_ = std::current_exception();
      return -1;
    }
  }

  void check(int rc) {
    if (rc == ARCHIVE_OK || rc == ARCHIVE_WARN) return;
    if (error_) std::rethrow_exception(error_);
    const char* why = la::archive_error_string(a_);
    throw core::SystemError(std::string("cannot write the bundle tar: ") + (why ? why : "unknown failure"));
  }

  void add_file(const fs::path& full, const std::string& member) {
    // O_NOFOLLOW: a file swapped for a link since it was listed is not read through.
    core::Fd fd(::open(full.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC));
    if (!fd) core::throw_errno("read", full, errno);
    struct stat st {};
    if (::fstat(fd.get(), &st) != 0) core::throw_errno("read", full, errno);
    add_header(st, member);
    // Exactly the size in the header: a file that shrank meanwhile is padded by the writer.
    std::vector<char> buf(CHUNK);
    auto left = static_cast<std::uint64_t>(st.st_size);
    while (left > 0) {
      ssize_t n = ::read(fd.get(), buf.data(), static_cast<size_t>(std::min<std::uint64_t>(left, buf.size())));
      if (n < 0) {
        if (errno == EINTR) continue;
        core::throw_errno("read", full, errno);
      }
      if (n == 0) break;
      write_data(buf.data(), static_cast<size_t>(n));
      left -= static_cast<std::uint64_t>(n);
      if (progress_) progress_->add(static_cast<std::uint64_t>(n));
    }
    check(la::archive_write_finish_entry(a_));
  }

  void add_header(const struct stat& st, const std::string& member) {
    Entry entry;
    la::archive_entry_copy_stat(entry.e, &st);
    // Whole-second times only: access and change times would add an extended header to every member.
    la::archive_entry_unset_atime(entry.e);
    la::archive_entry_unset_ctime(entry.e);
    la::archive_entry_unset_birthtime(entry.e);
    la::archive_entry_set_mtime(entry.e, st.st_mtim.tv_sec, 0);
    if (!S_ISREG(st.st_mode)) la::archive_entry_set_size(entry.e, 0);
    la::archive_entry_copy_pathname(entry.e, member.c_str());
    if (const std::string& user = user_name(st.st_uid); !user.empty()) la::archive_entry_copy_uname(entry.e, user.c_str());
    if (const std::string& group = group_name(st.st_gid); !group.empty()) {
      la::archive_entry_copy_gname(entry.e, group.c_str());
    }
    check(la::archive_write_header(a_, entry.e));
  }

  void write_data(const char* data, size_t size) {
    while (size > 0) {
      la_ssize_t n = la::archive_write_data(a_, data, size);
      if (n <= 0) check(ARCHIVE_FATAL);
      data += n;
      size -= static_cast<size_t>(n);
    }
  }

  const std::string& user_name(uid_t uid) {
    auto [it, added] = users_.try_emplace(uid);
    if (added) {
      std::vector<char> buf(16384);
      passwd pw{}, *found = nullptr;
      if (::getpwuid_r(uid, &pw, buf.data(), buf.size(), &found) == 0 && found) it->second = found->pw_name;
    }
    return it->second;
  }

  const std::string& group_name(gid_t gid) {
    auto [it, added] = groups_.try_emplace(gid);
    if (added) {
      std::vector<char> buf(16384);
      group gr{}, *found = nullptr;
      if (::getgrgid_r(gid, &gr, buf.data(), buf.size(), &found) == 0 && found) it->second = found->gr_name;
    }
    return it->second;
  }

  detail::Utf8Locale utf8_;  // first, so that it is in force for the archive's whole life
  ByteSink& out_;
  core::Progress* progress_;
  struct archive* a_;
  std::exception_ptr error_;
  std::map<uid_t, std::string> users_;
  std::map<gid_t, std::string> groups_;
};

}  // namespace

void write_project_tar(const vault::Project& project, const std::string& retention_md, std::int64_t packed_at_seconds,
                       ByteSink& out) {
  core::Progress progress("pack", tree_bytes(project.folder()));
  TarWriter tar(out, &progress);
  tar.add_tree(project.folder(), project.id());
  tar.add_text(project.id() + "/RETENTION.md", retention_md, packed_at_seconds);
  tar.close();
}

std::string build_project_tar_bytes(const vault::Project& project, const std::optional<std::string>& destroy_by,
                                    const std::string& operator_name, const std::string& pack_method) {
  project.ensure();
  auto now = std::chrono::system_clock::now();
  std::string notice = render_retention_md(project.id(), destroy_by, pack_method, operator_name, now);
  std::string bytes;
  detail::StringSink sink(bytes);
  write_project_tar(project, notice,
                    std::chrono::duration_cast<std::chrono::seconds>(now.time_since_epoch()).count(), sink);
  return bytes;
}

}  // namespace vesk::concierge
