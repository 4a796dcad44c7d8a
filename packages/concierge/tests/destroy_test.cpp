#include "audit/audit.hpp"
#include "concierge/concierge.hpp"
#include "concierge_test_support.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <ctime>

namespace core = vesk::core;
namespace concierge = vesk::concierge;
namespace vault = vesk::vault;
namespace audit = vesk::audit;
namespace fs = std::filesystem;
using namespace vesk::concierge::testing;

namespace {

const char* const EXPECTED_RUNBOOK = R"(# Concierge destroy checklist

**project_id:** `@ID@`
**generated_at:** `@AT@`
**vault_root:** `@ROOT@`

## Before destroy

1. Confirm intake / transfer is complete (or retention `destroy_by` has passed).
2. Confirm any encrypted `concierge-bundle.*` copies you still need are stored
   separately (or intentionally discarded).
3. Confirm you are targeting a **synthetic / disposable** vault path in tests —
   never a live pedigree tree under `~/Desktop/family`.

## Destroy local vault project copy

```bash
export VESK_VAULT_ROOT=@ROOT@
vesk concierge destroy --project @ID_SH@ --confirm DESTROY
```

This overwrites file contents (best-effort shred) then removes the project
directory. An audit event `concierge.destroy` and an external receipt under
`@ROOT@/.destroy-receipts/` are written **before** shredding.

## After destroy

- [ ] Bundle copies wiped or rotated per retention
- [ ] Operator notes destroy_by satisfied
- [ ] No leftover plaintext extracts outside the vault
)";

std::string replace_all(std::string text, const std::string& from, const std::string& to) {
  for (size_t pos = 0; (pos = text.find(from, pos)) != std::string::npos; pos += to.size()) {
    text.replace(pos, from.size(), to);
  }
  return text;
}

// Seconds since the epoch of a UTC time stamp "YYYY-MM-DDTHH:MM:SS", or -1.
long long epoch_of(const std::string& stamp, const char* format) {
  std::tm tm{};
  const char* end = ::strptime(stamp.c_str(), format, &tm);
  if (!end) return -1;
  return static_cast<long long>(::timegm(&tm));
}

std::string read_fd(int fd, size_t size) {
  std::string out(size, '\0');
  EXPECT_EQ(::pread(fd, out.data(), size, 0), static_cast<ssize_t>(size));
  return out;
}

std::vector<fs::path> receipts(const fs::path& root) {
  std::vector<fs::path> out;
  if (!fs::exists(root / ".destroy-receipts")) return out;
  for (const auto& e : fs::directory_iterator(root / ".destroy-receipts")) out.push_back(e.path());
  return out;
}

using Destroy = ConciergeVault;

}  // namespace

TEST_F(Destroy, TheRunbookTextIsExact) {
  // The shell line quotes what a shell would read as more than one word.
  for (const auto& [id, id_sh] : std::vector<std::pair<std::string, std::string>>{{"p", "p"},
                                                                                {"ghost project", "'ghost project'"}}) {
    SCOPED_TRACE(id);
    std::string text = concierge::render_destroy_checklist(project_at(id));
    const std::string marker = "**generated_at:** `";
    size_t at = text.find(marker) + marker.size();
    std::string generated = text.substr(at, text.find('`', at) - at);
    EXPECT_EQ(generated.size(), 25u);
    EXPECT_EQ(generated.substr(19), "+00:00");
    EXPECT_LE(std::abs(epoch_of(generated, "%Y-%m-%dT%H:%M:%S") - static_cast<long long>(std::time(nullptr))), 5);
    std::string expected = replace_all(
        replace_all(replace_all(replace_all(EXPECTED_RUNBOOK, "@ID_SH@", id_sh), "@ID@", id), "@AT@", generated),
        "@ROOT@", root.string());
    EXPECT_EQ(text, expected);
  }
  fs::path written = concierge::write_destroy_checklist(project_at("p"), base / "deep" / "er" / "out.md");
  EXPECT_EQ(written, base / "deep" / "er" / "out.md");
  EXPECT_EQ(core::read_file(written).substr(0, 29), "# Concierge destroy checklist");
  expect_error<core::InvalidValue>([&] { concierge::render_destroy_checklist(project_at("a/b")); },
                                   "invalid project_id (path segments not allowed): 'a/b'");
}

TEST_F(Destroy, FilesAreOverwrittenInPlaceAndTheRecordComesFirst) {
  const std::string original(100000, 'S');
  write(project / "raw/scan.bin", original);
  fs::permissions(project / "raw/scan.bin", fs::perms::owner_read | fs::perms::group_read | fs::perms::others_read);
  fs::create_hard_link(project / "raw/scan.bin", project / "raw/same-scan.bin");
  // A name outside the project for the audit log: its bytes belong to that name too and must survive.
  fs::create_hard_link(project / vault::AUDIT_LOG, base / "audit-copy.jsonl");
  vault::create_project("other", vr());
  write(root / "other" / "raw/keep.txt", "keep");
  const auto other_before = snapshot(root / "other");
  int fd = ::open((project / "raw/scan.bin").c_str(), O_RDONLY);
  ASSERT_GE(fd, 0);

  auto result = concierge::destroy_project(project_at("p"), "DESTROY", "ann");

  // The very inode was overwritten with random bytes of its earlier length before it was deleted.
  struct stat st {};
  ASSERT_EQ(::fstat(fd, &st), 0);
  EXPECT_EQ(st.st_size, 100000);
  EXPECT_EQ(st.st_nlink, 0u);
  std::string after = read_fd(fd, original.size());
  ::close(fd);
  EXPECT_NE(after, original);
  EXPECT_NE(after, std::string(original.size(), '\0'));

  EXPECT_FALSE(fs::exists(project));
  EXPECT_EQ(snapshot(root / "other"), other_before);

  auto found = receipts(root);
  ASSERT_EQ(found.size(), 1u);
  EXPECT_EQ(result.project_id, "p");
  EXPECT_TRUE(result.destroyed);
  EXPECT_EQ(result.path, project);
  EXPECT_EQ(result.receipt_path, found[0]);
  EXPECT_EQ(core::dump_json(result.to_json()), core::dump_json({{"project_id", "p"},
                                                                {"destroyed", true},
                                                                {"path", project.string()},
                                                                {"receipt_path", found[0].string()}}));

  // p-YYYYMMDDTHHMMSS.ffffffZ.jsonl holding one sorted, compact line whose time is the same instant.
  std::string name = found[0].filename().string();
  ASSERT_EQ(name.size(), std::string("p-20261213T232114.123456Z.jsonl").size()) << name;
  EXPECT_EQ(name.substr(0, 2), "p-");
  EXPECT_EQ(name.substr(name.size() - 7), "Z.jsonl");
  std::string stamp = name.substr(2, 22);
  std::string line = core::read_file(found[0]);
  core::Json receipt = core::parse_json(line);
  EXPECT_EQ(line, core::canonical_json(receipt) + "\n");
  EXPECT_EQ(receipt["actor"], "ann");
  EXPECT_EQ(receipt["confirm"], "DESTROY");
  EXPECT_EQ(receipt["event"], "concierge.destroy");
  EXPECT_EQ(receipt["project_id"], "p");
  std::string ts = receipt["ts"].get<std::string>();
  std::string micros = stamp.substr(16, 6);
  EXPECT_EQ(ts, stamp.substr(0, 4) + "-" + stamp.substr(4, 2) + "-" + stamp.substr(6, 2) + "T" + stamp.substr(9, 2) +
                    ":" + stamp.substr(11, 2) + ":" + stamp.substr(13, 2) +
                    (micros == "000000" ? "" : "." + micros) + "+00:00");
  EXPECT_LE(std::abs(epoch_of(ts, "%Y-%m-%dT%H:%M:%S") - static_cast<long long>(std::time(nullptr))), 5);

  // The audit entry was appended before the shred, and the other name of the log kept it.
  auto log = core::read_file(base / "audit-copy.jsonl");
  core::Json entry = core::parse_json(log.substr(log.rfind('\n', log.size() - 2) + 1));
  EXPECT_EQ(entry["event"], "concierge.destroy");
  EXPECT_EQ(entry["object"], "p");
  EXPECT_EQ(entry["actor"], "ann");
  EXPECT_EQ(entry["confirm"], "DESTROY");
  EXPECT_TRUE(audit::verify_log(base / "audit-copy.jsonl").ok);
}

TEST_F(Destroy, LinkTargetsAreNeverWritten) {
  write(base / "outside.txt", "outside bytes");
  write(base / "outside-dir" / "inner.txt", "inner bytes");
  fs::create_symlink(base / "outside.txt", project / "raw" / "link");
  fs::create_directory_symlink(base / "outside-dir", project / "dirlink");
  concierge::destroy_project(project_at("p"), "DESTROY");
  EXPECT_FALSE(fs::exists(project));
  EXPECT_EQ(core::read_file(base / "outside.txt"), "outside bytes");
  EXPECT_EQ(core::read_file(base / "outside-dir" / "inner.txt"), "inner bytes");

  fs::create_symlink(base / "outside.txt", base / "file-link");
  concierge::shred_file(base / "file-link");
  EXPECT_TRUE(fs::is_symlink(base / "file-link"));
  fs::create_directory_symlink(base / "outside-dir", base / "folder-link");
  concierge::shred_tree(base / "folder-link");
  EXPECT_FALSE(fs::exists(fs::symlink_status(base / "folder-link")));
  EXPECT_EQ(core::read_file(base / "outside-dir" / "inner.txt"), "inner bytes");
  EXPECT_EQ(core::read_file(base / "outside.txt"), "outside bytes");
  concierge::shred_tree(base / "no-such-folder");
}

TEST_F(Destroy, WithoutTheExactWordOrAProjectNothingIsTouched) {
  const auto before = snapshot(base);
  for (const char* word : {"destroy", "DESTROY ", ""}) {
    SCOPED_TRACE(word);
    expect_error<core::InvalidValue>([&] { concierge::destroy_project(project_at("p"), word); },
                                     "refusing destroy: pass --confirm DESTROY");
  }
  expect_error<core::NotFound>([&] { concierge::destroy_project(project_at("nope"), "DESTROY"); },
                               "project not found: nope");
  EXPECT_EQ(snapshot(base), before);
}

TEST_F(Destroy, AnEntryThatIsNoFileLinkOrFolderStopsTheSecondSweep) {
  write(project / "raw/a.txt", "a");
  ASSERT_EQ(::mkfifo((project / "raw/pipe").c_str(), 0600), 0);
  expect_error<core::SystemError>(
      [&] { concierge::destroy_project(project_at("p"), "DESTROY"); },
      "cannot remove " + (project / "raw/pipe").string() + ": not a regular file, symbolic link or folder");
  EXPECT_EQ(receipts(root).size(), 1u);
  EXPECT_FALSE(fs::exists(project / "raw/a.txt"));
  EXPECT_FALSE(fs::exists(project / "vault.json"));
  EXPECT_TRUE(fs::exists(project / "raw/pipe"));
}
