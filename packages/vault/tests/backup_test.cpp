// Backups through a real restic repository in the test's folder, driven through the built program.

#include "vault/backup.hpp"

#include "core/tests/support.hpp"
#include "core/fs.hpp"
#include "core/json.hpp"
#include "core/posix.hpp"
#include "core/process.hpp"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <string>

namespace fs = std::filesystem;
using vesk::testing::TempVaultTest;

namespace {

std::string read_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

void write_file(const fs::path& path, const std::string& text) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << text;
}

class Backup : public TempVaultTest {
 protected:
  void SetUp() override {
    TempVaultTest::SetUp();
    if (!vesk::core::find_executable("restic")) GTEST_SKIP() << "restic is not installed (scripts/deps.sh installs it)";
    repo = dir / "repo";
    write_file(dir / "restic-pass", "correct horse\n");
    run_options.env = {{"RESTIC_PASSWORD_FILE", (dir / "restic-pass").string()},
                       {"XDG_CACHE_HOME", (dir / "cache").string()},
                       {"VESK_PASSPHRASE", "envelope words"}};
  }

  void expect_ok(const vesk::core::ProcessResult& r) { ASSERT_EQ(r.exit_code, 0) << r.out << r.err; }

  // A project with a sealed secret, an intake item, a people stub and a hidden file.
  void make_project(const std::string& id) {
    expect_ok(vesk({"project", "new", id}));
    expect_ok(vesk({"vault", "secret", "add", "--project", id, "--person", "@I1@", "--kind", "ssn"},
                   {{"VESK_SECRET_VALUE", "269-93-5103"}}));
    write_file(dir / "notes.txt", "Subject: Marco Rossi\nBorn: 12 March 1901\n");
    expect_ok(vesk({"intake", "add", "--project", id, (dir / "notes.txt").string()}));
    write_file(vault / id / "people" / "I1.json", "{\"xref\": \"@I1@\", \"name\": \"Marco\"}\n");
    write_file(vault / id / ".hidden", "kept\n");
  }

  // Every file but the audit log and its anchor, which a restore continues.
  static std::map<std::string, std::string> files_but_audit(const fs::path& project) {
    auto all = vesk::testing::snapshot(project);
    all.erase("audit/audit.log.jsonl");
    all.erase("audit/audit.log.jsonl.anchor");
    return all;
  }

  fs::path repo;
};

TEST_F(Backup, BackupDamageRestoreGivesBackEveryByteAndTheChainVerifies) {
  make_project("p");
  make_project("q");
  const auto before = files_but_audit(vault / "p");
  const std::string log_before = read_file(vault / "p" / "audit" / "audit.log.jsonl");

  auto backed = vesk({"vault", "backup", "--repo", repo.string()});
  expect_ok(backed);
  EXPECT_NE(backed.out.find("backed up project=p snapshot="), std::string::npos) << backed.out;
  EXPECT_NE(backed.out.find("backed up project=q snapshot="), std::string::npos) << backed.out;
  EXPECT_NE(backed.err.find("created restic repository"), std::string::npos);
  // The backup is recorded with its snapshot id in the project's own log.
  const std::string snapshot_id = backed.out.substr(backed.out.find("snapshot=") + 9, 8);
  auto logged = vesk({"audit", "log", "--project", "p", "--event", "vault.backup", "--json"});
  expect_ok(logged);
  EXPECT_NE(logged.out.find(snapshot_id), std::string::npos) << logged.out;
  EXPECT_EQ(logged.out.find("correct horse"), std::string::npos);

  auto listed = vesk({"vault", "backups", "--repo", repo.string()});
  expect_ok(listed);
  EXPECT_EQ(listed.out.rfind("p\t", 0), 0u) << listed.out;
  EXPECT_NE(listed.out.find("\nq\t"), std::string::npos) << listed.out;

  // Damage: a lost envelope and an altered tree.
  fs::remove(vault / "p" / "secrets" / "identity.enc");
  write_file(vault / "p" / "people" / "I1.json", "{}\n");
  const auto damaged = vesk::testing::snapshot(vault / "p");

  // A restore never lands on a project that exists.
  auto refused = vesk({"vault", "restore", "--repo", repo.string(), "--project", "p"});
  EXPECT_EQ(refused.exit_code, 1);
  EXPECT_NE(refused.err.find("project already exists: " + (vault / "p").string()), std::string::npos) << refused.err;
  EXPECT_EQ(vesk::testing::snapshot(vault / "p"), damaged);

  // Beside it, under another id; then in place of the damaged one, once that is moved away.
  expect_ok(vesk({"vault", "restore", "--repo", repo.string(), "--project", "p", "--as", "p-restored"}));
  EXPECT_EQ(files_but_audit(vault / "p-restored"), before);
  fs::remove_all(vault / "p");
  auto restored = vesk({"vault", "restore", "--repo", repo.string(), "--project", "p", "--snapshot", snapshot_id});
  expect_ok(restored);
  EXPECT_EQ(files_but_audit(vault / "p"), before);
  // The chain that came back continues with the restore.
  const std::string log_after = read_file(vault / "p" / "audit" / "audit.log.jsonl");
  EXPECT_EQ(log_after.substr(0, log_before.size()), log_before);
  EXPECT_NE(log_after.find("\"vault.restore\"", log_before.size()), std::string::npos);
  expect_ok(vesk({"audit", "verify", "--project", "p"}));
  expect_ok(vesk({"audit", "verify", "--project", "p-restored"}));
  // The secret sealed before the backup opens again.
  auto registry = vesk::core::read_json_file(vault / "p" / "secrets" / "registry.json");
  auto reveal = vesk({"vault", "secret", "reveal", "--project", "p",
                      registry["secrets"][0]["secret_id"].get<std::string>()});
  expect_ok(reveal);
  EXPECT_EQ(reveal.out, "269-93-5103\n");
  // Nothing staged is left behind.
  EXPECT_TRUE(!fs::exists(vault / ".vesk-work") || fs::is_empty(vault / ".vesk-work"));
}

TEST_F(Backup, ASnapshotWhoseAuditChainBreaksIsNotRestored) {
  make_project("p");
  // An entry edited after the fact: the chain no longer verifies.
  const fs::path log = vault / "p" / "audit" / "audit.log.jsonl";
  std::string text = read_file(log);
  text.replace(text.find("secret.add"), 10, "secret.del");
  write_file(log, text);
  expect_ok(vesk({"vault", "backup", "--project", "p", "--repo", repo.string()}));
  fs::remove_all(vault / "p");

  auto r = vesk({"vault", "restore", "--repo", repo.string(), "--project", "p"});
  EXPECT_EQ(r.exit_code, 1);
  EXPECT_NE(r.err.find("does not verify"), std::string::npos) << r.err;
  EXPECT_NE(r.err.find("nothing was restored"), std::string::npos) << r.err;
  EXPECT_FALSE(fs::exists(vault / "p"));
  EXPECT_TRUE(!fs::exists(vault / ".vesk-work") || fs::is_empty(vault / ".vesk-work"));
}

TEST_F(Backup, RefusalsWithoutPasswordRepositoryOrSnapshot) {
  make_project("p");
  // No password source and no terminal to ask on.
  auto no_password = vesk::testing::run_program({VESK_BIN, "--vault-root", vault.string(), "vault", "backup", "--repo", repo.string()},
                                 {.env = {{"XDG_CACHE_HOME", (dir / "cache").string()}}});
  EXPECT_EQ(no_password.exit_code, 1);
  EXPECT_NE(no_password.err.find("repository password required: set RESTIC_PASSWORD_FILE or RESTIC_PASSWORD_COMMAND"),
            std::string::npos)
      << no_password.err;
  EXPECT_FALSE(fs::exists(repo));

  auto missing = vesk({"vault", "backups", "--repo", (dir / "nothing-here").string()});
  EXPECT_EQ(missing.exit_code, 1);
  EXPECT_NE(missing.err.find("no restic repository at " + (dir / "nothing-here").string()), std::string::npos);
  EXPECT_FALSE(fs::exists(dir / "nothing-here"));

  expect_ok(vesk({"vault", "backup", "--project", "p", "--repo", repo.string()}));
  const auto log = read_file(vault / "p" / "audit" / "audit.log.jsonl");
  // A wrong password opens nothing and records nothing.
  write_file(dir / "wrong-pass", "wrong\n");
  auto wrong = vesk({"vault", "backup", "--project", "p", "--repo", repo.string()},
                    {{"RESTIC_PASSWORD_FILE", (dir / "wrong-pass").string()}});
  EXPECT_EQ(wrong.exit_code, 1);
  EXPECT_NE(wrong.err.find("wrong password"), std::string::npos) << wrong.err;
  EXPECT_EQ(read_file(vault / "p" / "audit" / "audit.log.jsonl"), log);

  auto unknown = vesk({"vault", "restore", "--repo", repo.string(), "--project", "p", "--snapshot", "ffffffff",
                       "--as", "p2"});
  EXPECT_EQ(unknown.exit_code, 1);
  EXPECT_NE(unknown.err.find("no backup of project p has the snapshot id ffffffff"), std::string::npos);
  auto other = vesk({"vault", "restore", "--repo", repo.string(), "--project", "never"});
  EXPECT_EQ(other.exit_code, 1);
  EXPECT_NE(other.err.find("no backup of project never in"), std::string::npos);
}

TEST_F(Backup, BackupWaitsForTheProjectsLock) {
  make_project("p");
  // Another run holds the project's lock: the backup must not read under it.
  const fs::path lock_path = vault / ".vesk-locks" / "p.lock";
  fs::create_directories(lock_path.parent_path());
  vesk::core::Fd held(::open(lock_path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600));
  ASSERT_TRUE(held);
  ASSERT_EQ(::flock(held.get(), LOCK_EX), 0);
  auto blocked = vesk({"vault", "backup", "--project", "p", "--repo", repo.string()}, {{"VESK_LOCK_TIMEOUT", "1"}});
  EXPECT_EQ(blocked.exit_code, 1);
  EXPECT_NE(blocked.err.find("another vesk is changing project p"), std::string::npos) << blocked.err;
  ::flock(held.get(), LOCK_UN);
  expect_ok(vesk({"vault", "backup", "--project", "p", "--repo", repo.string()}));
}

TEST_F(Backup, CheckRunsResticCheckWithADataRead) {
  make_project("p");
  auto checked = vesk({"vault", "backup", "--repo", repo.string(), "--check"});
  expect_ok(checked);
  EXPECT_NE(checked.out.find("repository checked"), std::string::npos);
  // A data pack lost from the repository: the check finds it and the command fails.
  for (const auto& entry : fs::recursive_directory_iterator(repo / "data")) {
    if (entry.is_regular_file()) {
      fs::remove(entry.path());
      break;
    }
  }
  auto broken = vesk({"vault", "backup", "--repo", repo.string(), "--check"});
  EXPECT_EQ(broken.exit_code, 1);
  EXPECT_NE(broken.err.find("restic check failed"), std::string::npos) << broken.err;
}

TEST_F(Backup, ANewRepositoryPasswordTypedAtATerminalIsAskedTwice) {
  make_project("p");
  const std::vector<std::string> argv = {VESK_BIN, "--vault-root", vault.string(), "vault", "backup", "--repo",
                                         repo.string()};
  const vesk::testing::Env env = {{"XDG_CACHE_HOME", (dir / "cache").string()}};
  auto slipped = vesk::testing::run_on_terminal(
      argv, env, {{"New repository password: ", "river stone"}, {"Repository password (again): ", "river stoen"}});
  EXPECT_EQ(slipped.status, 1) << slipped.screen;
  EXPECT_NE(slipped.screen.find("the passwords do not match; no repository was created"), std::string::npos);
  EXPECT_FALSE(fs::exists(repo));

  auto typed = vesk::testing::run_on_terminal(
      argv, env, {{"New repository password: ", "river stone"}, {"Repository password (again): ", "river stone"}});
  ASSERT_EQ(typed.status, 0) << typed.screen;
  EXPECT_TRUE(typed.typed_without_echo);
  EXPECT_EQ(typed.screen.find("river stone"), std::string::npos);
  // An existing repository asks once, and the typed password opens it.
  auto listed = vesk::testing::run_on_terminal({VESK_BIN, "vault", "backups", "--repo", repo.string()}, env,
                                               {{"Repository password: ", "river stone"}});
  ASSERT_EQ(listed.status, 0) << listed.screen;
  EXPECT_NE(listed.screen.find("p\t"), std::string::npos) << listed.screen;
}

TEST(BackupRepository, PasswordsInAddressesAreLeftOutOfLogs) {
  struct Case {
    const char* given;
    const char* logged;
  } cases[] = {
      {"/media/usb/backup", "/media/usb/backup"},
      {"rest:https://user:secret@host:8000/repo", "rest:https://user@host:8000/repo"},
      {"rest:https://host:8000/repo", "rest:https://host:8000/repo"},
      {"sftp:user@host:/srv/restic", "sftp:user@host:/srv/restic"},
      {"s3:https://s3.example.org/bucket", "s3:https://s3.example.org/bucket"},
  };
  for (const auto& c : cases) EXPECT_EQ(vesk::vault::redacted_repository(c.given), c.logged) << c.given;
}

}  // namespace
