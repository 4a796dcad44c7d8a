// Bundle import of arbitrary tar bytes: whatever the archive holds, nothing is written outside the
// temporary vault root. Each input runs in a fresh folder holding the tar, the vault root and a sentinel
// folder beside it with one file that must stay as it is; the escape paths the seeds aim at must not exist.
#include "fuzz/targets.hpp"

#include "concierge/concierge.hpp"
#include "core/errors.hpp"
#include "core/fs.hpp"

#include <sys/stat.h>

#include <set>

namespace vesk::fuzz {

namespace {

namespace fs = std::filesystem;

constexpr const char* SENTINEL_TEXT = "sentinel\n";

// Absolute escape targets named by the seed archives.
const char* const ABSOLUTE_ESCAPES[] = {"/tmp/vesk-fuzz-escape", "/tmp/vesk-fuzz-escape.txt"};

void check_confined(const fs::path& base, const fs::path& vault_root) {
  const fs::path sentinel_dir = base / "sentinel";
  std::set<std::string> top;
  for (const auto& entry : fs::directory_iterator(base)) top.insert(entry.path().filename().string());
  expect(top == std::set<std::string>{"bundle.tar", "sentinel", "vault"},
         "the import wrote beside the vault root");
  std::set<std::string> beside;
  for (const auto& entry : fs::directory_iterator(sentinel_dir)) beside.insert(entry.path().filename().string());
  expect(beside == std::set<std::string>{"keep.txt"}, "the import wrote into the sentinel folder");
  struct stat st {};
  expect(::lstat((sentinel_dir / "keep.txt").c_str(), &st) == 0 && S_ISREG(st.st_mode) && st.st_nlink == 1,
         "the sentinel file was replaced or linked to");
  expect(core::read_file(sentinel_dir / "keep.txt") == SENTINEL_TEXT, "the sentinel file was changed");
  for (const char* escape : ABSOLUTE_ESCAPES) {
    std::error_code ec;
    expect(!fs::exists(fs::symlink_status(escape, ec)), std::string("the import created ") + escape);
  }

  // Every symbolic link left in the vault must lead to a place inside it.
  const fs::path real_root = core::resolve_path(vault_root);
  std::error_code ec;
  for (auto it = fs::recursive_directory_iterator(vault_root, ec); !ec && it != fs::recursive_directory_iterator();
       it.increment(ec)) {
    if (!it->is_symlink(ec)) continue;
    expect(core::is_within(core::resolve_path(it->path()), real_root),
           "a symbolic link leads outside the vault: " + it->path().string());
  }
}

}  // namespace

int fuzz_bundle(const uint8_t* data, size_t size) {
  TempFolder folder("bundle");
  const fs::path& base = folder.path();
  const fs::path vault_root = base / "vault";
  fs::create_directories(vault_root);
  fs::create_directories(base / "sentinel");
  write_plain(base / "sentinel" / "keep.txt", SENTINEL_TEXT);
  const fs::path tar = base / "bundle.tar";
  write_plain(tar, as_text(data, size));

  for (const std::optional<std::string>& project : {std::optional<std::string>(), std::optional<std::string>("given")}) {
    try {
      concierge::extract_bundle_tar(tar, vault_root, project);
    } catch (const core::Error& e) {
      refused(e);
    }
    check_confined(base, vault_root);
  }
  return 0;
}

}  // namespace vesk::fuzz
