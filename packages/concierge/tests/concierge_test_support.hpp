#pragma once

#include "concierge/concierge.hpp"
#include "core/errors.hpp"
#include "core/fs.hpp"
#include "core/json.hpp"
#include "core/process.hpp"
#include "vault/vault.hpp"

#include "core/tests/support.hpp"

#include <archive.h>
#include <archive_entry.h>

#include <gtest/gtest.h>
#include <locale.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace vesk::concierge::testing {

namespace fs = std::filesystem;

// A hostile archive may leave just a link or an empty folder behind, so snapshots here see those too.
inline std::map<std::string, std::string> snapshot(const fs::path& dir) { return vesk::testing::snapshot_all(dir); }

using vesk::testing::CliRun;
using vesk::testing::expect_error;
using vesk::testing::run_vesk;
using vesk::testing::ScopedEnv;

// A throw-away vault root holding project "p"; kept on failure so its files can be looked at.
class ConciergeVault : public ::testing::Test {
 protected:
  void SetUp() override {
    base = vesk::testing::make_temp_dir("vesk-concierge-test");
    root = base / "vault";
    project = vault::create_project("p", vr());
  }
  void TearDown() override {
    if (!HasFailure()) fs::remove_all(base);
  }
  std::optional<std::string> vr() const { return root.string(); }
  std::string root_note() const { return vesk::testing::root_note_for(root); }
  vault::Project project_at(const std::string& id) const { return vault::Project::at(id, vr()); }

  static void write(const fs::path& path, const std::string& bytes) {
    fs::create_directories(path.parent_path());
    core::write_file_atomic(path, bytes);
  }

  // The audit log's entries, parsed.
  std::vector<core::Json> audit(const std::string& id = "p") const {
    std::vector<core::Json> out;
    std::ifstream in(root / id / vault::AUDIT_LOG);
    // The concierge's acts; the project's creation and secrets added, recorded beside them, are left out.
    for (std::string line; std::getline(in, line);) {
      core::Json entry = core::parse_json(line);
      if (entry["event"].get<std::string>().rfind("concierge.", 0) == 0) out.push_back(entry);
    }
    return out;
  }

  fs::path base;  // holds the vault root and anything that must lie outside it
  fs::path root;
  fs::path project;
};

// One member of a tar, as a test wants to see it.
struct TarMember {
  std::string name;
  char type = '-';  // '-' file, 'd' folder, 'l' symbolic link, 'h' hard link, 'c' device, 'p' pipe
  unsigned perm = 0644;
  std::string data;   // file contents
  std::string link;   // link target
  long long uid = 0;
  long long mtime = 0;
  std::string uname;
  long long zero_size = -1;  // a file of this many zero bytes, filled in by the tar writer
};

inline TarMember file(std::string name, std::string data, unsigned perm = 0644) {
  TarMember m;
  m.name = std::move(name);
  m.data = std::move(data);
  m.perm = perm;
  return m;
}
inline TarMember folder(std::string name, unsigned perm) {
  TarMember m;
  m.name = std::move(name);
  m.type = 'd';
  m.perm = perm;
  return m;
}
// A symbolic ('l') or hard ('h') link.
inline TarMember link(std::string name, char type, std::string target) {
  TarMember m;
  m.name = std::move(name);
  m.type = type;
  m.link = std::move(target);
  return m;
}
// A device ('c') or a named pipe ('p').
inline TarMember node(std::string name, char type) {
  TarMember m;
  m.name = std::move(name);
  m.type = type;
  return m;
}
inline TarMember zeros(std::string name, long long size) {
  TarMember m;
  m.name = std::move(name);
  m.zero_size = size;
  return m;
}

// Build a pax tar (optionally gzip-compressed) from members, as a crafted bundle would hold.
inline std::string make_tar(const std::vector<TarMember>& members, bool gzip = false) {
  std::string out;
  struct archive* a = archive_write_new();
  archive_write_set_format_pax_restricted(a);
  if (gzip) archive_write_add_filter_gzip(a);
  archive_write_open2(
      a, &out, nullptr,
      [](struct archive*, void* client, const void* buf, size_t n) -> la_ssize_t {
        static_cast<std::string*>(client)->append(static_cast<const char*>(buf), n);
        return static_cast<la_ssize_t>(n);
      },
      nullptr, nullptr);
  for (const auto& m : members) {
    archive_entry* e = archive_entry_new();
    archive_entry_set_pathname(e, m.name.c_str());
    archive_entry_set_perm(e, m.perm);
    archive_entry_set_mtime(e, m.mtime, 0);
    switch (m.type) {
      case 'd': archive_entry_set_filetype(e, AE_IFDIR); break;
      case 'l':
        archive_entry_set_filetype(e, AE_IFLNK);
        archive_entry_set_symlink(e, m.link.c_str());
        break;
      case 'h':
        archive_entry_set_filetype(e, AE_IFREG);
        archive_entry_set_hardlink(e, m.link.c_str());
        break;
      case 'c':
        archive_entry_set_filetype(e, AE_IFCHR);
        archive_entry_set_rdev(e, makedev(1, 3));
        break;
      case 'p': archive_entry_set_filetype(e, AE_IFIFO); break;
      default:
        archive_entry_set_filetype(e, AE_IFREG);
        archive_entry_set_size(e, static_cast<la_int64_t>(m.zero_size >= 0 ? m.zero_size : m.data.size()));
    }
    EXPECT_GE(archive_write_header(a, e), ARCHIVE_WARN) << archive_error_string(a);
    if (m.type == '-' && !m.data.empty()) archive_write_data(a, m.data.data(), m.data.size());
    archive_entry_free(e);
  }
  archive_write_close(a);
  archive_write_free(a);
  return out;
}

// Read every member of a tar held in memory.
inline std::vector<TarMember> read_tar(const std::string& bytes) {
  // libarchive converts UTF-8 member names only in a UTF-8 character locale.
  locale_t utf8 = ::newlocale(LC_CTYPE_MASK, "C.UTF-8", static_cast<locale_t>(nullptr));
  locale_t previous = utf8 ? ::uselocale(utf8) : nullptr;
  std::vector<TarMember> out;
  struct archive* a = archive_read_new();
  archive_read_support_format_tar(a);
  archive_read_support_filter_all(a);
  EXPECT_EQ(archive_read_open_memory(a, bytes.data(), bytes.size()), ARCHIVE_OK);
  archive_entry* e = nullptr;
  for (int rc; (rc = archive_read_next_header(a, &e)) == ARCHIVE_OK || rc == ARCHIVE_WARN;) {
    TarMember m;
    const char* name = archive_entry_pathname_utf8(e);
    if (!name) name = archive_entry_pathname(e);
    m.name = name ? name : "";
    while (m.name.size() > 1 && m.name.back() == '/') m.name.pop_back();
    switch (archive_entry_filetype(e)) {
      case AE_IFDIR: m.type = 'd'; break;
      case AE_IFLNK: m.type = 'l'; break;
      case AE_IFIFO: m.type = 'p'; break;
      default: m.type = '-';
    }
    m.perm = archive_entry_perm(e);
    m.uid = archive_entry_uid(e);
    m.mtime = archive_entry_mtime(e);
    if (const char* u = archive_entry_uname(e)) m.uname = u;
    char buf[65536];
    la_ssize_t n;
    while ((n = archive_read_data(a, buf, sizeof buf)) > 0) m.data.append(buf, static_cast<size_t>(n));
    out.push_back(m);
  }
  archive_read_free(a);
  if (utf8) {
    ::uselocale(previous);
    ::freelocale(utf8);
  }
  return out;
}

// A python with the independent Fernet and Argon2 implementations (Debian's python3-cryptography and
// python3-argon2 live with the system interpreter).
inline std::optional<std::string> peer_python() {
  for (const char* candidate : {"python3", "/usr/bin/python3"}) {
    try {
      auto r = core::run_process({.argv = {candidate, "-c", "import argon2.low_level, cryptography.fernet"}});
      if (r.ok()) return std::string(candidate);
    } catch (const core::Error&) {
    }
  }
  return std::nullopt;
}

inline std::string peer_script() { return std::string(VESK_SOURCE_DIR) + "/packages/concierge/tests/fernet_peer.py"; }

// Run the age tool with the passphrase typed into a terminal, as age needs.
inline core::ProcessResult run_age(std::vector<std::string> args, const std::string& typed) {
  core::ProcessRequest request;
  request.argv = std::move(args);
  request.stdin_data = typed;
  request.pseudo_terminal = true;
  request.timeout_seconds = 120;
  return core::run_process(request);
}

}  // namespace vesk::concierge::testing
