#include "core/fs.hpp"
#include "core/json.hpp"
#include "core/tests/support.hpp"

#include <gtest/gtest.h>

namespace core = vesk::core;
namespace fs = std::filesystem;

namespace {

// Runs the built program in a fresh vault; the folder is kept when a test fails.
class Cli : public vesk::testing::TempVaultTest {
 protected:
  void SetUp() override {
    TempVaultTest::SetUp();
    // The vault root exists and is private from the start, as a fresh temporary folder would be.
    fs::create_directory(vault);
    fs::permissions(vault, fs::perms::owner_all);
    root = vault;
    run_options.timeout_seconds = 60;
  }

  // Run any program (the built one without the vault root in front) with the same clean settings.
  core::ProcessResult raw(std::vector<std::string> argv, vesk::testing::Env env = {},
                          std::optional<std::string> input = std::nullopt) {
    return run(std::move(argv), std::move(env), std::move(input));
  }

  fs::path root;
};

}  // namespace

TEST_F(Cli, UsageErrorsExitTwo) {
  EXPECT_EQ(raw({VESK_BIN}).exit_code, 2);
  EXPECT_NE(raw({VESK_BIN}).err.find("the following arguments are required: command"), std::string::npos);
  EXPECT_EQ(vesk({"project"}).exit_code, 2);
  EXPECT_EQ(raw({VESK_BIN, "project", "list", "--vault-root", root.string()}).exit_code, 2);
  auto bad_tier = vesk({"vault", "view", "--project", "ghost", "--tier", "secret"});
  EXPECT_EQ(bad_tier.exit_code, 2);
  EXPECT_EQ(bad_tier.err.find("project not found"), std::string::npos);
  EXPECT_EQ(vesk({"vault", "secret", "add", "--project", "p"}).exit_code, 2);
}

TEST_F(Cli, HelpExitsZeroAtEveryLevel) {
  for (std::vector<std::string> args : std::vector<std::vector<std::string>>{
           {"--help"}, {"project", "-h"}, {"vault", "secret", "registry", "--help"}, {"audit", "verify", "-h"}}) {
    auto r = vesk(args);
    EXPECT_EQ(r.exit_code, 0);
    EXPECT_EQ(r.out.rfind("usage: vesk", 0), 0u) << r.out;
  }
  EXPECT_NE(vesk({"--help"}).out.find("vesk genealogy kit CLI (composition root + modules)"), std::string::npos);
}

// --project may come from VESK_PROJECT or a .vesk-project file, so help shows it optional and says from where; the
// top-level help lists the settings.
TEST_F(Cli, HelpShowsWhereTheProjectComesFrom) {
  auto verify = vesk({"audit", "verify", "--help"});
  EXPECT_NE(verify.out.find("[--project PROJECT]"), std::string::npos) << verify.out;
  EXPECT_NE(verify.out.find("else VESK_PROJECT, else a .vesk-project file"), std::string::npos) << verify.out;
  EXPECT_EQ(verify.out.find("(required)"), std::string::npos) << verify.out;
  auto top = vesk({"--help"});
  EXPECT_NE(top.out.find("VESK_VAULT_ROOT"), std::string::npos) << top.out;
  EXPECT_NE(top.out.find("VESK_LOCK_TIMEOUT"), std::string::npos) << top.out;
  // Still required in effect: without any source the usage error says how to set one.
  auto missing = vesk({"audit", "verify"}, {}, std::nullopt);
  EXPECT_EQ(missing.exit_code, 2);
  EXPECT_NE(missing.err.find("VESK_PROJECT"), std::string::npos) << missing.err;
}

// A .vesk-project that another user could have written is not obeyed.
TEST_F(Cli, AProjectFileOthersCanWriteIsIgnored) {
  ASSERT_TRUE(vesk({"project", "new", "mine"}).ok());
  fs::create_directories(dir / "work");
  core::write_file_atomic(dir / "work" / ".vesk-project", "mine\n");
  fs::permissions(dir / "work" / ".vesk-project", fs::perms(0644));
  auto obeyed = run({VESK_BIN, "--vault-root", vault.string(), "audit", "verify"}, {}, std::nullopt, dir / "work");
  EXPECT_EQ(obeyed.exit_code, 0) << obeyed.err;
  fs::permissions(dir / "work" / ".vesk-project", fs::perms(0666));
  auto ignored = run({VESK_BIN, "--vault-root", vault.string(), "audit", "verify"}, {}, std::nullopt, dir / "work");
  EXPECT_EQ(ignored.exit_code, 2);
  EXPECT_NE(ignored.err.find("ignoring"), std::string::npos) << ignored.err;
}

TEST_F(Cli, ProjectNewListAndErrors) {
  auto list_empty = vesk({"project", "list"});
  EXPECT_EQ(list_empty.exit_code, 0);
  EXPECT_EQ(list_empty.out, "");
  EXPECT_EQ(vesk({"project", "list", "--json"}).out, "[]\n");

  auto created = vesk({"project", "new", "rossi"});
  ASSERT_EQ(created.exit_code, 0) << created.err;
  EXPECT_EQ(created.out, (fs::canonical(root) / "rossi").string() + "\n");
  auto meta = core::read_json_file(root / "rossi" / "vault.json");
  EXPECT_EQ(vesk({"project", "list"}).out, "rossi\t" + meta["created"].get<std::string>() + "\n");
  EXPECT_EQ(vesk({"project", "list", "--js"}).out, core::dump_json(core::Json::array({meta})));

  auto again = vesk({"project", "new", "rossi"});
  EXPECT_EQ(again.exit_code, 1);
  EXPECT_EQ(again.err, "project already exists: " + (fs::canonical(root) / "rossi").string() + "\n");
  auto bad = vesk({"project", "new", "a/b"});
  EXPECT_EQ(bad.exit_code, 1);
  EXPECT_EQ(bad.err, "invalid project_id: 'a/b'\n");
  EXPECT_EQ(vesk({"audit", "verify", "--project", "ghost"}).err, "project not found: ghost" + root_note() + "\n");
}

TEST_F(Cli, VaultRootComesFromTheEnvironmentWhenNotGiven) {
  auto r = raw({VESK_BIN, "project", "new", "p"}, {{"VESK_VAULT_ROOT", root.string()}});
  ASSERT_EQ(r.exit_code, 0) << r.err;
  EXPECT_TRUE(fs::exists(root / "p" / "vault.json"));
}

TEST_F(Cli, SecretLifecycleThroughStandardInput) {
  ASSERT_EQ(vesk({"project", "new", "p"}).exit_code, 0);
  std::vector<std::pair<std::string, std::string>> piped = {{"VESK_PASSPHRASE_STDIN", "1"},
                                                            {"VESK_SECRET_VALUE_STDIN", "1"}};
  auto added = vesk({"vault", "secret", "add", "--project", "p", "--person", "@I1@", "--kind", "ssn"}, piped,
                    "pass word\r\n269-93-5103\r\r\n");
  ASSERT_EQ(added.exit_code, 0) << added.err;
  std::string id = added.out.substr(0, added.out.size() - 1);

  auto registry = vesk({"vault", "secret", "registry", "list", "--project", "p"});
  EXPECT_EQ(registry.out, core::dump_json(core::Json::array(
                              {{{"secret_id", id}, {"person_xref", "@I1@"}, {"kind", "ssn"}, {"last4", "5103"}}})));

  auto revealed = vesk({"vault", "secret", "reveal", id, "--project", "p"}, {{"VESK_PASSPHRASE_STDIN", "1"}},
                       "pass word\n");
  ASSERT_EQ(revealed.exit_code, 0) << revealed.err;
  EXPECT_EQ(revealed.out, "269-93-5103\n");
  auto wrong = vesk({"vault", "secret", "reveal", id, "--project", "p", "--passphrase", "pass"});
  EXPECT_EQ(wrong.exit_code, 1);
  EXPECT_EQ(wrong.err, "wrong passphrase or corrupted envelope\n");
  // The project's creation, the secret added, the reveal and the failed attempt.
  EXPECT_EQ(vesk({"audit", "verify", "--project", "p"}).out, "ok: 4 events\n");

  auto view = vesk({"vault", "view", "--project", "p", "--tier", "identity_secret"});
  EXPECT_EQ(view.exit_code, 0);
  EXPECT_EQ(view.out.find("269-93-5103"), std::string::npos);
  EXPECT_NE(view.out.find("\"identity_secret\": null"), std::string::npos);
}

TEST_F(Cli, PassphraseAndValueSourcesThatRunDry) {
  ASSERT_EQ(vesk({"project", "new", "p"}).exit_code, 0);
  std::vector<std::string> add = {"vault", "secret", "add", "--project", "p", "--person", "@I1@", "--kind", "ssn"};
  struct Case {
    std::vector<std::pair<std::string, std::string>> env;
    std::optional<std::string> input;
    std::vector<std::string> extra;
    std::string message;
  } cases[] = {
      {{{"VESK_PASSPHRASE_STDIN", "1"}, {"VESK_SECRET_VALUE_STDIN", "1"}},
       "only-the-passphrase\n",
       {},
       "secret value required on stdin when VESK_SECRET_VALUE_STDIN=1"},
      {{{"VESK_PASSPHRASE_STDIN", "1"}}, "", {}, "passphrase required on stdin when VESK_PASSPHRASE_STDIN=1"},
      {{}, std::nullopt, {}, "passphrase required: pass --passphrase, set VESK_PASSPHRASE, or VESK_PASSPHRASE_STDIN=1 with stdin"},
      {{{"VESK_PASSPHRASE", "pw"}},
       std::nullopt,
       {},
       "secret value required: pass --value, set VESK_SECRET_VALUE, or VESK_SECRET_VALUE_STDIN=1 with stdin"},
      {{{"VESK_PASSPHRASE", "pw"}}, std::nullopt, {"--value", "ABC12"}, "secret value must contain at least 4 digits for last4"},
  };
  for (const auto& c : cases) {
    auto argv = add;
    argv.insert(argv.end(), c.extra.begin(), c.extra.end());
    auto r = vesk(argv, c.env, c.input);
    EXPECT_EQ(r.exit_code, 1);
    EXPECT_EQ(r.err, c.message + "\n");
    EXPECT_EQ(r.out, "");
  }
  EXPECT_FALSE(fs::exists(root / "p" / "secrets" / "identity.enc"));
  auto reveal = vesk({"vault", "secret", "reveal", "x", "--project", "p"});
  EXPECT_EQ(reveal.err,
            "passphrase required: pass --passphrase, set VESK_PASSPHRASE, or VESK_PASSPHRASE_STDIN=1 with stdin\n");
}

TEST_F(Cli, MalformedFilesGiveMessagesNotCrashes) {
  ASSERT_EQ(vesk({"project", "new", "p"}).exit_code, 0);
  core::write_file_atomic(root / "p" / "secrets" / "registry.json", "[1,");
  auto reg = vesk({"vault", "secret", "registry", "list", "--project", "p"});
  EXPECT_EQ(reg.exit_code, 1);
  EXPECT_NE(reg.err.find("parse error"), std::string::npos) << reg.err;
  core::write_file_atomic(root / "p" / "audit" / "audit.log.jsonl", "garbage\n");
  auto verify = vesk({"audit", "verify", "--project", "p"});
  EXPECT_EQ(verify.exit_code, 1);
  EXPECT_EQ(verify.err.rfind("line 1: invalid JSON: ", 0), 0u) << verify.err;
  core::write_file_atomic(root / "p" / "vault.json", "{");
  auto view = vesk({"vault", "view", "--project", "p"});
  EXPECT_EQ(view.exit_code, 1);
  EXPECT_EQ(view.signal, 0);
}
