#include "core/fs.hpp"
#include "core/json.hpp"
#include "core/process.hpp"
#include "core/tests/support.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>

namespace core = vesk::core;
namespace fs = std::filesystem;

namespace {

const std::string HELLO_SHA = "5891b5b522d5df086d0ff0b110fbd9d21bb4fc7163af34d08286a2e846f6be03";

// Each test works in its own folder holding the vault and the files to take in; kept when the test fails.
class IntakeCli : public ::testing::Test {
 protected:
  // What a command adds to "project not found: <id>" run against this test's vault.
  std::string root_note() const {
    return vesk::testing::root_note_for(dir / "vault");
  }
  void SetUp() override {
    dir = vesk::testing::make_temp_dir("vesk-intake-cli");
    auto created = vesk({"project", "new", "p"});
    ASSERT_EQ(created.exit_code, 0) << created.err;
    project = dir / "vault" / "p";
  }
  void TearDown() override {
    if (!HasFailure()) fs::remove_all(dir);
  }

  core::ProcessResult vesk(std::vector<std::string> args, std::vector<std::string> prefix = {}) const {
    std::vector<std::string> argv = std::move(prefix);
    argv.insert(argv.end(), {VESK_BIN, "--vault-root", (dir / "vault").string()});
    argv.insert(argv.end(), args.begin(), args.end());
    return vesk::testing::run_program(std::move(argv), {.cwd = dir, .timeout_seconds = 60});
  }
  void file(const std::string& name, const std::string& content) const {
    core::write_file_atomic(dir / name, content);
  }
  std::vector<std::string> raw_names() const { return core::list_dir_sorted(project / "raw"); }
  bool has_manifest() const { return fs::exists(project / "intake-manifest.json"); }

  fs::path dir;
  fs::path project;
};

std::string line(const std::string& verb, const std::string& name, const std::string& blob, const std::string& kind,
                 const std::string& tier, const std::string& sha) {
  return verb + " " + name + " \u2192 raw/" + blob + " kind=" + kind + " tier=" + tier + " sha256=" +
         sha.substr(0, 12) + "\u2026\n";
}

}  // namespace

TEST_F(IntakeCli, AddPrintsOneLinePerFileAndListPrintsTheManifest) {
  file("a.txt", "hello\n");
  file("Oral notes.TXT", "hello\n");
  file("scan.TIFF", "tiff bytes");
  const std::string tiff_sha = "b43f1fbbae2df71ca4d5008da28db6c717dbecfc2ecec3c41770ead6b0bd4745";

  auto add = vesk({"intake", "add", "a.txt", "scan.TIFF", "a.txt", "--project", "p", "--tier", "public_tree",
                   "--notes", "Zia Lucia \u00e8 qui"});
  ASSERT_EQ(add.exit_code, 0) << add.err;
  EXPECT_EQ(add.err, "");
  const std::string blob_a = HELLO_SHA + ".txt";
  const std::string blob_scan = tiff_sha + ".TIFF";
  EXPECT_EQ(add.out, line("stored", "a.txt", blob_a, "text", "public_tree", HELLO_SHA) +
                         line("stored", "scan.TIFF", blob_scan, "photo", "public_tree", tiff_sha) +
                         line("exists", "a.txt", blob_a, "text", "public_tree", HELLO_SHA));

  // Known content under a new name and suffix: a second blob, the same item, notes emptied.
  auto again = vesk({"intake", "add", "Oral notes.TXT", "--project", "p"});
  ASSERT_EQ(again.exit_code, 0) << again.err;
  EXPECT_EQ(again.out, line("stored", "Oral notes.TXT", HELLO_SHA + ".TXT", "oral", "family_private", HELLO_SHA));
  EXPECT_EQ(raw_names(), (std::vector<std::string>{HELLO_SHA + ".TXT", blob_a, blob_scan}));

  const std::string expected =
      "{\n"
      "  \"project_id\": \"p\",\n"
      "  \"items\": [\n"
      "    {\n"
      "      \"sha256\": \"" + HELLO_SHA + "\",\n"
      "      \"filename\": \"Oral notes.TXT\",\n"
      "      \"kind\": \"oral\",\n"
      "      \"declared_tier\": \"family_private\",\n"
      "      \"notes\": \"\"\n"
      "    },\n"
      "    {\n"
      "      \"sha256\": \"" + tiff_sha + "\",\n"
      "      \"filename\": \"scan.TIFF\",\n"
      "      \"kind\": \"photo\",\n"
      "      \"declared_tier\": \"public_tree\",\n"
      "      \"notes\": \"Zia Lucia \\u00e8 qui\"\n"
      "    }\n"
      "  ]\n"
      "}\n";
  EXPECT_EQ(core::read_file(project / "intake-manifest.json"), expected);
  auto list = vesk({"intake", "list", "--project", "p"});
  EXPECT_EQ(list.exit_code, 0) << list.err;
  EXPECT_EQ(list.out, expected);
}

TEST_F(IntakeCli, ListWithoutManifestPrintsAnEmptyOne) {
  auto list = vesk({"intake", "list", "--project", "p"});
  EXPECT_EQ(list.exit_code, 0) << list.err;
  EXPECT_EQ(list.out, "{\n  \"project_id\": \"p\",\n  \"items\": []\n}\n");
  EXPECT_FALSE(has_manifest());
}

TEST_F(IntakeCli, ABadPathAnywhereAddsNothing) {
  file("a.txt", "hello\n");
  fs::create_directory(dir / "folder");
  struct Case {
    std::string path;
    std::string err;
  };
  const Case cases[] = {
      {"missing.txt", "error: not a regular file: missing.txt\n"},
      {"folder", "error: not a regular file: folder\n"},
      {"caf\xe9.txt", "error: file name must be valid UTF-8 text: caf\xe9.txt\n"},
  };
  file("caf\xe9.txt", "latin-1 name");
  for (const auto& c : cases) {
    auto r = vesk({"intake", "add", "a.txt", c.path, "--project", "p"});
    EXPECT_EQ(r.exit_code, 1) << c.path;
    EXPECT_EQ(r.out, "") << c.path;
    EXPECT_EQ(r.err, c.err);
  }
  EXPECT_TRUE(raw_names().empty());
  EXPECT_FALSE(has_manifest());
}

TEST_F(IntakeCli, AnUnreadableFileAddsNothing) {
  file("a.txt", "hello\n");
  file("locked.txt", "secret");
  ::chmod((dir / "locked.txt").c_str(), 0);
  std::vector<std::string> prefix;
  if (::geteuid() == 0) {
    // Root reads anything; take away the capabilities that let it override file permissions.
    if (!core::find_executable("setpriv")) GTEST_SKIP() << "setpriv is needed to drop root's file override";
    prefix = {"setpriv", "--bounding-set=-dac_override,-dac_read_search"};
  }
  auto r = vesk({"intake", "add", "a.txt", "locked.txt", "--project", "p"}, prefix);
  EXPECT_EQ(r.exit_code, 1);
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err, "error: cannot read locked.txt: Permission denied\n");
  EXPECT_TRUE(raw_names().empty());
  EXPECT_FALSE(has_manifest());
}

TEST_F(IntakeCli, FailuresExitOneAndLeaveTheVaultAsItWas) {
  file("a.txt", "hello\n");
  auto missing = vesk({"intake", "add", "a.txt", "--project", "nope"});
  EXPECT_EQ(missing.exit_code, 1);
  EXPECT_EQ(missing.err, "project not found: nope" + root_note() + "\n");
  auto list_missing = vesk({"intake", "list", "--project", "nope"});
  EXPECT_EQ(list_missing.exit_code, 1);
  EXPECT_EQ(list_missing.err, "project not found: nope" + root_note() + "\n");
  auto tier = vesk({"intake", "add", "a.txt", "--project", "p", "--tier", "secret"});
  EXPECT_EQ(tier.exit_code, 2);
  auto no_paths = vesk({"intake", "add", "--project", "p"});
  EXPECT_EQ(no_paths.exit_code, 2);
  EXPECT_TRUE(raw_names().empty());

  const fs::path manifest = project / "intake-manifest.json";
  core::write_file_atomic(manifest, "{\"items\": [");
  auto add = vesk({"intake", "add", "a.txt", "--project", "p"});
  EXPECT_EQ(add.exit_code, 1);
  EXPECT_EQ(add.out, "");
  EXPECT_EQ(add.err, "invalid manifest: " + manifest.string() + "\n");
  auto list = vesk({"intake", "list", "--project", "p"});
  EXPECT_EQ(list.exit_code, 1);
  EXPECT_EQ(list.err, "invalid manifest: " + manifest.string() + "\n");
  EXPECT_TRUE(raw_names().empty());
  EXPECT_EQ(core::read_file(manifest), "{\"items\": [");
}

TEST_F(IntakeCli, AReadErrorPartWayKeepsTheFilesBeforeIt) {
  file("a.txt", "hello\n");
  // The kernel calls this a regular file but refuses to read it from offset 0.
  auto r = vesk({"intake", "add", "a.txt", "/proc/self/mem", "--project", "p"});
  EXPECT_EQ(r.exit_code, 1);
  EXPECT_EQ(r.out, line("stored", "a.txt", HELLO_SHA + ".txt", "text", "family_private", HELLO_SHA));
  EXPECT_EQ(r.err, "cannot read /proc/self/mem: Input/output error\n");
  EXPECT_EQ(raw_names(), std::vector<std::string>{HELLO_SHA + ".txt"});
  auto items = core::read_json_file(project / "intake-manifest.json")["items"];
  ASSERT_EQ(items.size(), 1u);
  EXPECT_EQ(items[0]["filename"], "a.txt");
}
