#include "concierge/concierge.hpp"
#include "concierge_test_support.hpp"

namespace core = vesk::core;
namespace concierge = vesk::concierge;
namespace vault = vesk::vault;
namespace fs = std::filesystem;
using namespace vesk::concierge::testing;

namespace {

const char* const NO_PASSPHRASE =
    "passphrase required: pass --passphrase, set VESK_PASSPHRASE, or VESK_PASSPHRASE_STDIN=1 with stdin\n";

class ConciergeCli : public ConciergeVault {
 protected:
  CliRun vesk(std::vector<std::string> args, std::vector<std::pair<std::string, std::string>> env = {},
           std::optional<std::string> input = std::nullopt, std::optional<fs::path> cwd = std::nullopt) {
    return run_vesk(root, std::move(args), {.env = std::move(env), .input = std::move(input), .cwd = std::move(cwd)});
  }
  std::string ok(std::vector<std::string> args, std::vector<std::pair<std::string, std::string>> env = {},
                 std::optional<std::string> input = std::nullopt, std::optional<fs::path> cwd = std::nullopt) {
    CliRun r = vesk(std::move(args), std::move(env), std::move(input), std::move(cwd));
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, "");
    return r.out;
  }
  // A folder holding only a fake age, for a PATH on which it is the age tool.
  std::string fake_age_path(const std::string& body) {
    fs::create_directories(base / "bin");
    std::ofstream(base / "bin" / "age") << "#!/bin/sh\n" << body << "\n";
    fs::permissions(base / "bin" / "age", fs::perms::owner_all);
    return (base / "bin").string();
  }
};

}  // namespace

TEST_F(ConciergeCli, PackThenImportUnderANewIdWithTheAgeTool) {
  ASSERT_TRUE(concierge::age_available()) << "the age tool is needed (installed by scripts/deps.sh)";
  write(project / "raw/scan.bin", "scan");
  const fs::path bundle = root / "p-concierge-bundle.age";
  CliRun packed = vesk({"concierge", "pack", "--project", "p", "--passphrase", "pw", "--destroy-by", "2030-01-01",
                        "--operator", "ann", "--json"});
  ASSERT_EQ(packed.status, 0) << packed.err;
  // With --json the document stands alone on standard output; the summary line goes to standard error.
  EXPECT_EQ(packed.err, "packed project=p method=age destroy_by=2030-01-01 \u2192 " + bundle.string() + "\n");
  EXPECT_EQ(packed.out, core::dump_json({{"project_id", "p"},
                                         {"bundle_path", bundle.string()},
                                         {"method", "age"},
                                         {"destroy_by", "2030-01-01"},
                                         {"bytes", fs::file_size(bundle)}}));

  CliRun imported = vesk({"concierge", "import", "--bundle", bundle.string(), "--project", "q", "--json"},
                         {{"VESK_PASSPHRASE", "pw"}});
  ASSERT_EQ(imported.status, 0) << imported.err;
  EXPECT_EQ(imported.err, "imported project=q method=age \u2192 " + (root / "q").string() + "\n");
  EXPECT_EQ(imported.out, core::dump_json({{"project_id", "q"},
                                           {"project_path", (root / "q").string()},
                                           {"method", "age"},
                                           {"bundle", bundle.string()}}));
  EXPECT_EQ(core::read_file(root / "q" / "raw/scan.bin"), "scan");
  // Each log holds the project's creation and then the pack (p) or the import (q).
  EXPECT_EQ(ok({"audit", "verify", "--project", "q"}), "ok: 2 events\n");
  EXPECT_EQ(ok({"audit", "verify", "--project", "p"}), "ok: 2 events\n");
}

TEST_F(ConciergeCli, FernetWithThePassphraseOnStandardInput) {
  std::string packed = ok({"concierge", "pack", "--project", "p", "--fernet", "--output", (base / "out").string()},
                          {{"VESK_PASSPHRASE_STDIN", "1"}}, "s3cret\n");
  EXPECT_EQ(packed.rfind("packed project=p method=fernet destroy_by=", 0), 0u) << packed;
  EXPECT_EQ(core::read_file(base / "out.fernet").rfind("{\n  \"v\": 1,\n  \"format\": \"vesk-concierge-fernet\"", 0), 0u);
  EXPECT_EQ(ok({"concierge", "import", "--bundle", (base / "out.fernet").string(), "--project", "q"},
               {{"VESK_PASSPHRASE_STDIN", "1"}, {"VESK_PASSPHRASE", "ignored"}}, "s3cret\r\n"),
            "imported project=q method=fernet \u2192 " + (root / "q").string() + "\n");
}

TEST_F(ConciergeCli, FailuresPrintTheirMessagesWithOrWithoutThePrefix) {
  write(base / "good.fernet", concierge::encrypt_bytes_fernet(make_tar({file("x/vault.json", "{}")}), "pw"));
  std::string good = core::read_file(base / "good.fernet");
  write(base / "cut.fernet", good.substr(0, good.size() / 2));
  write(base / "crafted.fernet",
        concierge::encrypt_bytes_fernet(make_tar({file("x/vault.json", "{}"),
                                                  file("x/../p/vault.json", "pwned")}),
                                        "pw"));
  write(base / "again.fernet", concierge::encrypt_bytes_fernet(make_tar({file("p/vault.json", "{}")}), "pw"));
  fs::create_directories(base / "empty");
  const std::string no_age = (base / "empty").string();
  const std::string failing_age = fake_age_path("echo 'age: boom' >&2; exit 1");
  const auto before = snapshot(root);

  struct Case {
    std::vector<std::string> args;
    std::string err;
    std::vector<std::pair<std::string, std::string>> env = {};
    std::optional<std::string> input = std::nullopt;
  } cases[] = {
      {{"concierge", "pack", "--project", "nope", "--passphrase", "pw"}, "project not found: nope" + root_note() + "\n"},
      {{"concierge", "pack", "--project", "a/b", "--passphrase", "pw"},
       "invalid project_id (path segments not allowed): 'a/b'\n"},
      {{"concierge", "pack", "--project", "p"}, NO_PASSPHRASE},
      {{"concierge", "pack", "--project", "p"}, "passphrase required\n", {{"VESK_PASSPHRASE_STDIN", "1"}}, "\n"},
      {{"concierge", "pack", "--project", "p"},
       "passphrase required on stdin when VESK_PASSPHRASE_STDIN=1\n",
       {{"VESK_PASSPHRASE_STDIN", "1"}},
       ""},
      {{"concierge", "pack", "--project", "p", "--passphrase", "pw"}, "error: age: boom\n", {{"PATH", failing_age}}},
      {{"concierge", "import", "--bundle", "missing.age", "--passphrase", "pw"}, "bundle not found: missing.age\n"},
      {{"concierge", "import", "--bundle", (base / "good.fernet").string(), "--passphrase", "nope"},
       "error: wrong passphrase or corrupt Fernet bundle\n"},
      {{"concierge", "import", "--bundle", (base / "cut.fernet").string(), "--passphrase", "pw"},
       "error: cannot decrypt: not a Fernet envelope and age CLI is missing (install age for production bundles, or "
       "use a .fernet fallback file)\n",
       {{"PATH", no_age}}},
      {{"concierge", "import", "--bundle", (base / "crafted.fernet").string(), "--passphrase", "pw"},
       "error: refusing bundle member 'x/../p/vault.json': path climbs out with '..'\n"},
      {{"concierge", "import", "--bundle", (base / "again.fernet").string(), "--passphrase", "pw"},
       "project already exists: " + project.string() + "\n"},
      {{"concierge", "destroy", "--project", "p", "--confirm", "destroy"}, "refusing destroy: pass --confirm DESTROY\n"},
      {{"concierge", "destroy", "--project", "nope", "--confirm", "DESTROY"}, "project not found: nope" + root_note() + "\n"},
      {{"concierge", "destroy-checklist", "--project", "a/b"},
       "error: invalid project_id (path segments not allowed): 'a/b'\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.args[1] + " " + c.err);
    CliRun r = vesk(c.args, c.env, c.input, base);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, c.err);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(snapshot(root), before);
  }

  // A truncated age bundle reports age's own error; nothing lands in the vault.
  ASSERT_TRUE(concierge::age_available());
  write(base / "whole.age", concierge::encrypt_payload(make_tar({file("x/vault.json", "{}")}), "pw").ciphertext);
  std::string whole = core::read_file(base / "whole.age");
  write(base / "cut.age", whole.substr(0, whole.size() - 20));
  CliRun cut = vesk({"concierge", "import", "--bundle", (base / "cut.age").string(), "--passphrase", "pw"});
  EXPECT_EQ(cut.status, 1);
  EXPECT_EQ(cut.err.rfind("error: age: error: ", 0), 0u) << cut.err;
  EXPECT_EQ(snapshot(root), before);

  EXPECT_EQ(vesk({"concierge"}).status, 2);
}

TEST_F(ConciergeCli, BundlesMadeByIndependentToolsImport) {
  auto python = peer_python();
  ASSERT_TRUE(python) << "python3 with the argon2 and cryptography modules is needed (installed by scripts/deps.sh)";
  write(project / "raw/\xC3\xA8.txt", "accented");
  write(project / "raw/big.bin", std::string(300000, 'b'));
  // Python's own tar writer and Fernet: the folder is stored as "p" with its own folder entry first.
  auto sealed = core::run_process(
      {.argv = {*python, peer_script(), "seal", project.string(), "p", "pw", (base / "peer.fernet").string()}});
  ASSERT_TRUE(sealed.ok()) << sealed.err;
  EXPECT_EQ(ok({"concierge", "import", "--bundle", (base / "peer.fernet").string(), "--project", "from-peer",
                "--passphrase", "pw"}),
            "imported project=from-peer method=fernet \u2192 " + (root / "from-peer").string() + "\n");
  auto theirs = snapshot(project);
  auto ours = snapshot(root / "from-peer");
  ours.erase("audit/audit.log.jsonl");
  theirs.erase("audit/audit.log.jsonl");
  EXPECT_EQ(ours, theirs);

  // A tar sealed by the age tool itself.
  ASSERT_TRUE(concierge::age_available());
  write(base / "made.tar", make_tar({file("x/vault.json", "{\"project_id\": \"x\"}\n")}));
  auto made = run_age({"age", "-p", "-o", (base / "made.age").string(), (base / "made.tar").string()}, "pw\npw\n");
  ASSERT_TRUE(made.ok()) << made.err;
  EXPECT_EQ(ok({"concierge", "import", "--bundle", (base / "made.age").string(), "--passphrase", "pw"}),
            "imported project=x method=age \u2192 " + (root / "x").string() + "\n");
}

TEST_F(ConciergeCli, ChecklistAndDestroy) {
  EXPECT_EQ(ok({"concierge", "destroy-checklist", "--project", "ghost"}, {}, std::nullopt, base),
            "wrote destroy checklist \u2192 ghost-DESTROY-CHECKLIST.md\n");
  EXPECT_NE(core::read_file(base / "ghost-DESTROY-CHECKLIST.md").find("**vault_root:** `" + root.string() + "`"),
            std::string::npos);
  EXPECT_EQ(ok({"concierge", "destroy-checklist", "--project", "p", "--output", (base / "d/run.md").string()}),
            "wrote destroy checklist \u2192 " + (base / "d/run.md").string() + "\n");
  EXPECT_TRUE(fs::exists(base / "d/run.md"));

  CliRun destroyed = vesk({"concierge", "destroy", "--project", "p", "--confirm", "DESTROY", "--operator", "ann", "--json"});
  ASSERT_EQ(destroyed.status, 0) << destroyed.err;
  ASSERT_EQ(fs::directory_iterator(root / ".destroy-receipts")->path().filename().string().substr(0, 2), "p-");
  fs::path receipt = fs::directory_iterator(root / ".destroy-receipts")->path();
  EXPECT_EQ(destroyed.err, "destroyed project=p path=" + project.string() + "\n");
  EXPECT_EQ(destroyed.out, core::dump_json({{"project_id", "p"},
                                      {"destroyed", true},
                                      {"path", project.string()},
                                      {"receipt_path", receipt.string()}}));
  EXPECT_EQ(core::parse_json(core::read_file(receipt))["actor"], "ann");
  EXPECT_FALSE(fs::exists(project));
}

TEST_F(ConciergeCli, AnExistingBundleIsReplacedOnlyWithForce) {
  const fs::path bundle = root / "p-concierge-bundle.fernet";
  ok({"concierge", "pack", "--project", "p", "--fernet", "--passphrase", "first"});
  const std::string first = core::read_file(bundle);
  const auto log = audit("p");

  // The client may hold this bundle and its passphrase already: a second pack names it and stops.
  CliRun again = vesk({"concierge", "pack", "--project", "p", "--fernet", "--passphrase", "second"});
  EXPECT_EQ(again.status, 1);
  EXPECT_EQ(again.err, "bundle already exists: " + bundle.string() +
                           "; not replaced (pass --force to replace it, or --output for another name)\n");
  EXPECT_EQ(core::read_file(bundle), first);
  EXPECT_EQ(audit("p"), log);

  CliRun forced = vesk({"concierge", "pack", "--project", "p", "--fernet", "--passphrase", "second", "--force"});
  ASSERT_EQ(forced.status, 0) << forced.err;
  EXPECT_EQ(forced.err, "replacing the existing bundle " + bundle.string() + " (--force)\n");
  EXPECT_NE(core::read_file(bundle), first);
  ok({"concierge", "import", "--bundle", bundle.string(), "--project", "q", "--passphrase", "second"});
}

TEST_F(ConciergeCli, ABundlePassphraseTypedAtATerminalIsAskedTwice) {
  const fs::path bundle = root / "p-concierge-bundle.fernet";
  const std::vector<std::string> pack = {VESK_BIN, "--vault-root", root.string(), "concierge", "pack", "--project",
                                         "p", "--fernet"};
  // A slip in the confirmation: nothing is sealed under either.
  auto slipped = vesk::testing::run_on_terminal(
      pack, {}, {{"Bundle passphrase: ", "client words"}, {"Again, to confirm: ", "client wrods"}});
  EXPECT_EQ(slipped.status, 1) << slipped.screen;
  EXPECT_NE(slipped.screen.find("the passphrases do not match; nothing was written"), std::string::npos);
  EXPECT_TRUE(slipped.typed_without_echo);
  EXPECT_FALSE(fs::exists(bundle));

  auto typed = vesk::testing::run_on_terminal(
      pack, {}, {{"Bundle passphrase: ", "client words"}, {"Again, to confirm: ", "client words"}});
  ASSERT_EQ(typed.status, 0) << typed.screen;
  EXPECT_TRUE(typed.typed_without_echo);
  EXPECT_EQ(typed.screen.find("client words"), std::string::npos) << typed.screen;
  ok({"concierge", "import", "--bundle", bundle.string(), "--project", "q", "--passphrase", "client words"});
}
