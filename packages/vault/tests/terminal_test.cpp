// Secrets typed at a terminal: the built program on a pseudo-terminal, answered prompt by prompt.

#include "vault/vault.hpp"

#include "core/fs.hpp"
#include "core/json.hpp"
#include "core/tests/support.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

namespace fs = std::filesystem;
using vesk::testing::run_on_terminal;
using vesk::testing::TempVaultTest;
using vesk::testing::TerminalAnswer;

namespace {

class Terminal : public TempVaultTest {
 protected:
  void SetUp() override {
    TempVaultTest::SetUp();
    auto made = vesk({"project", "new", "p"});
    ASSERT_EQ(made.exit_code, 0) << made.err;
  }
  std::vector<std::string> argv(std::vector<std::string> args) const {
    std::vector<std::string> out = {VESK_BIN, "--vault-root", vault.string()};
    out.insert(out.end(), args.begin(), args.end());
    return out;
  }
  vesk::testing::TerminalRun add_on_terminal(const std::vector<TerminalAnswer>& answers, vesk::testing::Env env = {}) {
    return run_on_terminal(argv({"vault", "secret", "add", "--project", "p", "--person", "@I1@", "--kind", "ssn"}),
                           env, answers);
  }
  std::string reveal_first(const std::string& passphrase) {
    auto registry = vesk::core::read_json_file(vault / "p" / vesk::vault::REGISTRY_JSON);
    auto r = vesk({"vault", "secret", "reveal", registry["secrets"][0]["secret_id"].get<std::string>(), "--project",
                   "p"},
                  {{"VESK_PASSPHRASE", passphrase}});
    return r.exit_code == 0 ? r.out : "failed: " + r.err;
  }
};

TEST_F(Terminal, FirstSecretAsksPassphraseAndValueTwiceWithoutEcho) {
  auto run = add_on_terminal({{"New passphrase for the secrets: ", "tall oak words"},
                              {"Again, to confirm: ", "tall oak words"},
                              {"Secret value: ", "269-93-5103"},
                              {"Again, to confirm: ", "269-93-5103"}});
  ASSERT_EQ(run.status, 0) << run.screen;
  EXPECT_TRUE(run.typed_without_echo);
  // Only the new id shows; neither the value nor the passphrase was echoed.
  EXPECT_EQ(run.screen.find("269-93-5103"), std::string::npos) << run.screen;
  EXPECT_EQ(run.screen.find("tall oak"), std::string::npos) << run.screen;
  EXPECT_EQ(reveal_first("tall oak words"), "269-93-5103\n");

  // The envelope exists now: its passphrase is asked once, the value still twice.
  auto second = add_on_terminal({{"Passphrase: ", "tall oak words"},
                                 {"Secret value: ", "111-22-3333"},
                                 {"Again, to confirm: ", "111-22-3333"}});
  ASSERT_EQ(second.status, 0) << second.screen;
  EXPECT_EQ(second.screen.find("Again, to confirm: "), second.screen.rfind("Again, to confirm: "));
}

TEST_F(Terminal, AMistypedConfirmationWritesNothing) {
  struct Case {
    const char* what;
    std::vector<TerminalAnswer> answers;
    const char* message;
  } cases[] = {
      {"passphrase",
       {{"New passphrase for the secrets: ", "tall oak words"}, {"Again, to confirm: ", "tall oak wrods"}},
       "the passphrases do not match; nothing was written"},
      {"value",
       {{"New passphrase for the secrets: ", "tall oak words"},
        {"Again, to confirm: ", "tall oak words"},
        {"Secret value: ", "269-93-5103"},
        {"Again, to confirm: ", "269-93-5130"}},
       "the values do not match; nothing was written"},
  };
  const auto before = vesk::testing::snapshot(vault);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    auto run = add_on_terminal(c.answers);
    EXPECT_EQ(run.status, 1) << run.screen;
    EXPECT_NE(run.screen.find(c.message), std::string::npos) << run.screen;
    EXPECT_TRUE(run.typed_without_echo);
    EXPECT_EQ(vesk::testing::snapshot(vault), before);
  }
}

TEST_F(Terminal, ValueFromStandardInputOnATerminalIsNotEchoed) {
  auto run = add_on_terminal({{"Secret value: ", "269-93-5103"}},
                             {{"VESK_SECRET_VALUE_STDIN", "1"}, {"VESK_PASSPHRASE", "tall oak words"}});
  ASSERT_EQ(run.status, 0) << run.screen;
  EXPECT_TRUE(run.typed_without_echo);
  EXPECT_EQ(run.screen.find("269-93-5103"), std::string::npos) << run.screen;
  EXPECT_EQ(reveal_first("tall oak words"), "269-93-5103\n");
}

TEST_F(Terminal, PassphraseChangeResealsEverySecretAndIsAudited) {
  for (const char* value : {"269-93-5103", "111-22-3333"}) {
    auto r = vesk({"vault", "secret", "add", "--project", "p", "--person", "@I1@", "--kind", "ssn"},
                  {{"VESK_PASSPHRASE", "old words"}, {"VESK_SECRET_VALUE", value}});
    ASSERT_EQ(r.exit_code, 0) << r.err;
  }
  const fs::path envelope = vault / "p" / vesk::vault::IDENTITY_ENC;
  const fs::path log = vault / "p" / vesk::vault::AUDIT_LOG;
  const std::string sealed = vesk::core::read_file(envelope);
  const std::string logged = vesk::core::read_file(log);

  // A wrong current passphrase, and a slip in the new one at the terminal: nothing changes.
  auto wrong = vesk({"vault", "passphrase", "change", "--project", "p"}, {{"VESK_PASSPHRASE_STDIN", "1"}},
                    "not it\nnew words\n");
  EXPECT_EQ(wrong.exit_code, 1);
  EXPECT_EQ(wrong.err, "wrong passphrase or corrupted envelope\n");
  auto slipped = run_on_terminal(argv({"vault", "passphrase", "change", "--project", "p"}), {},
                                 {{"Current passphrase: ", "old words"},
                                  {"New passphrase: ", "new words"},
                                  {"Again, to confirm: ", "new wrods"}});
  EXPECT_EQ(slipped.status, 1) << slipped.screen;
  EXPECT_NE(slipped.screen.find("the passphrases do not match; nothing was changed"), std::string::npos);
  EXPECT_EQ(vesk::core::read_file(envelope), sealed);
  EXPECT_EQ(vesk::core::read_file(log), logged);

  auto typed = run_on_terminal(argv({"vault", "passphrase", "change", "--project", "p"}), {},
                               {{"Current passphrase: ", "old words"},
                                {"New passphrase: ", "new words"},
                                {"Again, to confirm: ", "new words"}});
  ASSERT_EQ(typed.status, 0) << typed.screen;
  EXPECT_TRUE(typed.typed_without_echo);
  EXPECT_NE(typed.screen.find("re-sealed 2 secret(s) of p"), std::string::npos) << typed.screen;
  EXPECT_EQ(reveal_first("new words"), "269-93-5103\n");
  EXPECT_EQ(reveal_first("old words").rfind("failed: wrong passphrase", 0), 0u);
  auto audited = vesk({"audit", "log", "--project", "p", "--event", "secret.passphrase_change", "--json"});
  EXPECT_NE(audited.out.find("\"secrets\": 2"), std::string::npos) << audited.out;
  EXPECT_EQ(vesk({"audit", "verify", "--project", "p"}).exit_code, 0);

  // From a pipe: the current passphrase on the first line, the new one on the second, taken as given.
  auto piped = vesk({"vault", "passphrase", "change", "--project", "p"}, {{"VESK_PASSPHRASE_STDIN", "1"}},
                    "new words\nthird words\n");
  ASSERT_EQ(piped.exit_code, 0) << piped.err;
  EXPECT_EQ(reveal_first("third words"), "269-93-5103\n");
}

}  // namespace
