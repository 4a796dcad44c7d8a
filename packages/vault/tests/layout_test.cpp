#include "core/errors.hpp"
#include "core/fs.hpp"
#include "vault/vault.hpp"
#include "vault_test_support.hpp"

namespace core = vesk::core;
namespace vault = vesk::vault;
namespace fs = std::filesystem;

using Layout = vesk::vault::testing::TempVault;

TEST_F(Layout, CreateWritesTheLayoutMetadataRegistryAndEmptyLog) {
  fs::path dir = vault::create_project("Rossi è 2026", vr());
  EXPECT_EQ(dir, root / "Rossi è 2026");
  for (const char* sub : {"raw", "people", "secrets", "gedcom", "inbox/evidence", "proposals", "share", "audit"})
    EXPECT_TRUE(fs::is_directory(dir / sub)) << sub;
  auto meta = core::read_json_file(dir / "vault.json");
  std::string text = core::read_file(dir / "vault.json");
  EXPECT_EQ(text.rfind("{\n  \"schema_version\": 1,\n  \"project_id\": \"Rossi \\u00e8 2026\",\n  \"created\": \"", 0),
            0u)
      << text;
  EXPECT_EQ(meta["tiers_index"], core::Json::array({"public_tree", "family_private", "identity_secret"}));
  EXPECT_EQ(core::read_file(dir / "secrets/registry.json"), "{\n  \"secrets\": []\n}\n");
  // The log opens with the project's creation.
  auto created = core::parse_json(core::read_file(dir / "audit/audit.log.jsonl"));
  EXPECT_EQ(created["event"], "project.create");
  EXPECT_EQ(created["object"], "Rossi \u00e8 2026");
}

TEST_F(Layout, InvalidIdentifiersCreateNothing) {
  for (std::string id : {"", "a/b", "a\\b", ".", ".."}) {
    try {
      vault::create_project(id, vr());
      ADD_FAILURE() << "accepted " << id;
    } catch (const core::InvalidValue& e) {
      EXPECT_EQ(std::string(e.what()), "invalid project_id: '" + id + "'");
    }
  }
  EXPECT_FALSE(fs::exists(root / "a"));
  EXPECT_EQ(std::distance(fs::directory_iterator(root), {}), 0);
}

// Ids reach terminals and pasted command lines: a new one may hold no character a terminal acts on, and the
// refusal shows the id with those characters written out.
TEST_F(Layout, NewIdentifiersWithControlCharactersAreRefusedAndShownEscaped) {
  const struct {
    std::string id;
    std::string shown;
  } cases[] = {
      {"x\x1b]0;owned\x07", "x\\x1b]0;owned\\x07"},
      {"a\nb", "a\\x0ab"},
      {"tab\there", "tab\\x09here"},
      {"del\x7f", "del\\x7f"},
      {"csi\xc2\x9b" "2J", "csi\\x9b2J"},
      {"rtl\xe2\x80\xaegpj.exe", "rtl\\u202egpj.exe"},
      {"x/\x1b[2J", "x/\\x1b[2J"},
  };
  for (const auto& c : cases) {
    try {
      vault::create_project(c.id, vr());
      ADD_FAILURE() << "accepted " << c.shown;
    } catch (const core::InvalidValue& e) {
      EXPECT_EQ(std::string(e.what()), "invalid project_id (control characters not allowed): '" + c.shown + "'");
    }
  }
  EXPECT_EQ(std::distance(fs::directory_iterator(root), {}), 0);
  // A project made before the rule keeps working.
  const std::string old = "old\x1b";
  fs::create_directories(root / old);
  core::write_file_atomic(root / old / "vault.json", "{\"project_id\": \"old\\u001b\"}\n");
  EXPECT_EQ(vault::Project::open(old, vr()).folder(), root / old);
  EXPECT_NO_THROW(vault::create_project("Caf\u00e9 \u0631\u0636\u0627 2026", vr()));
}

TEST(LayoutValidation, Messages) {
  struct Case {
    std::string id;
    std::string message;
  } cases[] = {
      {"", "project_id must be a non-empty string"},
      {"x/y", "invalid project_id (path segments not allowed): 'x/y'"},
      {"..", "invalid project_id (path segments not allowed): '..'"},
  };
  for (const auto& c : cases) {
    try {
      vault::validate_project_id(c.id);
      ADD_FAILURE() << c.id;
    } catch (const core::InvalidValue& e) {
      EXPECT_EQ(std::string(e.what()), c.message);
    }
  }
  EXPECT_EQ(vault::validate_project_id("a.b c"), "a.b c");
}

TEST_F(Layout, CreatingTwiceFailsAndKeepsTheFirstMetadata) {
  fs::path dir = vault::create_project("p", vr());
  std::string before = core::read_file(dir / "vault.json");
  try {
    vault::create_project("p", vr());
    FAIL();
  } catch (const core::AlreadyExists& e) {
    EXPECT_EQ(std::string(e.what()), "project already exists: " + dir.string());
  }
  EXPECT_EQ(core::read_file(dir / "vault.json"), before);
}

TEST_F(Layout, FolderWithoutMetadataIsNotAProjectUntilAdopted) {
  fs::create_directories(root / "loose" / "raw");
  core::write_file_atomic(root / "loose" / "raw" / "keep.txt", "mine");
  EXPECT_TRUE(vault::list_projects(vr()).empty());
  try {
    vault::Project::open("loose", vr()).folder();
    FAIL();
  } catch (const core::NotFound& e) {
    EXPECT_EQ(std::string(e.what()), "project not found: loose");
  }
  vault::create_project("loose", vr());
  EXPECT_EQ(core::read_file(root / "loose" / "raw" / "keep.txt"), "mine");
  EXPECT_NO_THROW(vault::Project::open("loose", vr()).folder());
}

TEST_F(Layout, ListingIsSortedAndSkipsInvalidMetadata) {
  vault::create_project("b", vr());
  vault::create_project("a", vr());
  vault::create_project("broken", vr());
  core::write_file_atomic(root / "broken" / "vault.json", "{nope");
  core::write_file_atomic(root / "stray-file", "x");
  auto listed = vault::list_projects(vr());
  ASSERT_EQ(listed.size(), 2u);
  EXPECT_EQ(listed[0].metadata["project_id"], "a");
  EXPECT_EQ(listed[1].metadata["project_id"], "b");
  EXPECT_TRUE(vault::list_projects((root / "missing").string()).empty());
}

TEST_F(Layout, SymlinkedProjectFolderEscapingTheRootIsRefused) {
  fs::path outside = root / "outside";
  fs::create_directories(outside);
  fs::path vault_root = root / "vault";
  fs::create_directories(vault_root);
  fs::create_directory_symlink(outside, vault_root / "p");
  try {
    vault::Project::at("p", vault_root.string());
    FAIL();
  } catch (const core::InvalidValue& e) {
    EXPECT_EQ(std::string(e.what()), "project path escapes vault root: 'p'");
  }
}

TEST_F(Layout, VaultRootResolutionOrder) {
  vesk::testing::ScopedEnv home("HOME", root.string());
  {
    vesk::testing::ScopedEnv empty("VESK_VAULT_ROOT", "");
    EXPECT_EQ(vault::get_vault_root(), root / "VeskVault");
  }
  vesk::testing::ScopedEnv from_env("VESK_VAULT_ROOT", "~/from-env");
  EXPECT_EQ(vault::get_vault_root(), root / "from-env");
  EXPECT_EQ(vault::get_vault_root(std::string("~/explicit/../opt")), root / "opt");
  EXPECT_EQ(vault::get_vault_root(std::string("")), root / "from-env");
}

TEST_F(Layout, AuditBindingNeedsTheProject) {
  EXPECT_THROW(vault::append_audit_event(project("ghost"), "secret_reveal", "x"), core::NotFound);
  EXPECT_FALSE(fs::exists(root / "ghost"));
  vault::create_project("p", vr());
  auto e = vault::append_audit_event(project(), "secret_reveal", "x");
  EXPECT_EQ(e["event"], "secret_reveal");
  EXPECT_TRUE(vesk::audit::verify_log(root / "p" / "audit/audit.log.jsonl").ok);
}
