#include "audit/record.hpp"
#include "core/errors.hpp"
#include "core/fs.hpp"
#include "vault/vault.hpp"
#include "vault_test_support.hpp"

namespace core = vesk::core;
namespace vault = vesk::vault;
namespace audit = vesk::audit;
namespace fs = std::filesystem;
using vesk::testing::snapshot;

namespace {

class Secrets : public vesk::vault::testing::TempVault {
 protected:
  void SetUp() override {
    TempVault::SetUp();
    dir = vault::create_project("p", vr());
  }
  std::string log() const { return core::read_file(dir / "audit/audit.log.jsonl"); }
  // The events of the log in order.
  std::vector<std::string> events() const {
    std::vector<std::string> out;
    for (const auto& entry : audit::read_log(dir / "audit/audit.log.jsonl")) out.push_back(entry["event"]);
    return out;
  }
  fs::path dir;
};

template <typename Error>
void expect_error(const std::function<void()>& f, const std::string& message) {
  try {
    f();
    ADD_FAILURE() << "no failure, expected: " << message;
  } catch (const Error& e) {
    EXPECT_EQ(std::string(e.what()), message);
  }
}

}  // namespace

TEST(Last4, TakesTheLastFourDecimalDigitsOfAnyScript) {
  struct Case {
    std::string value, last4;
  } cases[] = {
      {"269-93-5103", "5103"},
      {"1234", "1234"},
      {"a1b2c3d4e5", "2345"},
      {"\xD9\xA1\xD9\xA2\xD9\xA3\xD9\xA4-9", "\xD9\xA2\xD9\xA3\xD9\xA4" "9"},  // Arabic-Indic digits count
  };
  for (const auto& c : cases) EXPECT_EQ(vault::last4_of(c.value), c.last4) << c.value;
  for (std::string short_value : {"ABC12", "", "12-3"}) {
    expect_error<core::InvalidValue>([&] { vault::last4_of(short_value); },
                                     "secret value must contain at least 4 digits for last4");
  }
}

TEST_F(Secrets, AddRevealAndTheFullValueNeverInClear) {
  std::string id = vault::add_secret(project(), "@I1@", "ssn", "269-93-5103", "pw");
  auto registry = core::read_json_file(dir / "secrets/registry.json");
  ASSERT_EQ(registry["secrets"].size(), 1u);
  EXPECT_EQ(core::dump_json(registry["secrets"][0]),
            core::dump_json(core::Json{{"secret_id", id}, {"person_xref", "@I1@"}, {"kind", "ssn"}, {"last4", "5103"}}));
  EXPECT_EQ(fs::status(dir / "secrets/identity.enc").permissions() & fs::perms::all,
            fs::perms::owner_read | fs::perms::owner_write);
  for (const auto& [name, bytes] : snapshot(dir)) {
    EXPECT_EQ(bytes.find("269-93-5103"), std::string::npos) << name;
    EXPECT_EQ(bytes.find("269935103"), std::string::npos) << name;
  }
  EXPECT_EQ(events(), (std::vector<std::string>{"project.create", "secret.add"}));
  EXPECT_EQ(vault::reveal_secret(project(), id, "pw"), "269-93-5103");
  auto entry = audit::read_log(dir / "audit/audit.log.jsonl").back();
  // One vocabulary (area.act) and the operator as the actor.
  EXPECT_EQ(entry["event"], "secret.reveal");
  EXPECT_EQ(entry["object"], id);
  EXPECT_EQ(entry["actor"], vesk::audit::os_user());
}

TEST_F(Secrets, FailedAddsLeaveBothFilesByteForByte) {
  vault::add_secret(project(), "@I1@", "ssn", "111-22-3333", "pw");
  auto before = snapshot(dir);
  expect_error<core::CryptoError>([&] { vault::add_secret(project(), "@I2@", "ssn", "444-55-6666", "other"); },
                                  "wrong passphrase or corrupted envelope");
  expect_error<core::InvalidValue>([&] { vault::add_secret(project(), "@I2@", "ssn", "ABC12", "pw"); },
                                   "secret value must contain at least 4 digits for last4");
  EXPECT_THROW(vault::add_secret(project(), "@I2@", "ssn", "1234\xFF", "pw"), core::InvalidValue);
  EXPECT_EQ(snapshot(dir), before);

  // A registry that no longer parses is refused before the envelope is touched.
  core::write_file_atomic(dir / "secrets/registry.json", "{broken");
  before = snapshot(dir);
  EXPECT_THROW(vault::add_secret(project(), "@I2@", "ssn", "444-55-6666", "pw"), core::InvalidValue);
  EXPECT_EQ(snapshot(dir), before);
}

TEST_F(Secrets, FirstAddWithBadValueCreatesNoEnvelope) {
  EXPECT_THROW(vault::add_secret(project(), "@I1@", "ssn", "ABC12", "pw"), core::InvalidValue);
  EXPECT_FALSE(fs::exists(dir / "secrets/identity.enc"));
}

TEST_F(Secrets, RegistryKeepsOtherMembersAndOrder) {
  core::write_file_atomic(dir / "secrets/registry.json", "{\"note\": \"keep\", \"secrets\": []}\n");
  std::string a = vault::add_secret(project(), "@I1@", "ssn", "111-22-3333", "pw");
  std::string b = vault::add_secret(project(), "@I2@", "passport", "YA1234567", "pw");
  auto reg = core::read_json_file(dir / "secrets/registry.json");
  EXPECT_EQ(reg["note"], "keep");
  EXPECT_EQ(reg.begin().key(), "note");
  EXPECT_EQ(reg["secrets"][0]["secret_id"], a);
  EXPECT_EQ(reg["secrets"][1]["secret_id"], b);
  EXPECT_EQ(reg["secrets"][1]["last4"], "4567");
  EXPECT_EQ(vault::reveal_secret(project(), a, "pw"), "111-22-3333");
  EXPECT_EQ(vault::get_registry(project()), reg["secrets"]);
}

// A failed attempt on the secrets is recorded; a reveal that finds nothing to open is not an attempt.
TEST_F(Secrets, RevealFailuresWriteNoAuditEntryButFailedAttemptsAreRecorded) {
  expect_error<core::NotFound>([&] { vault::reveal_secret(project(), "x", "pw"); }, "identity envelope not found");
  std::string id = vault::add_secret(project(), "@I1@", "ssn", "269-93-5103", "pw");
  expect_error<core::CryptoError>([&] { vault::reveal_secret(project(), id, "nope"); },
                                  "wrong passphrase or corrupted envelope");
  expect_error<core::UnknownKey>([&] { vault::reveal_secret(project(), "missing-id", "pw"); },
                                 "unknown secret_id: missing-id");
  core::write_file_atomic(dir / "secrets/identity.enc", "not json at all");
  expect_error<core::CryptoError>([&] { vault::reveal_secret(project(), id, "pw"); },
                                  "wrong passphrase or corrupted envelope");
  expect_error<core::NotFound>([&] { vault::reveal_secret(project("q"), id, "pw"); }, "project not found: q");
  EXPECT_EQ(events(), (std::vector<std::string>{"project.create", "secret.add", "secret.reveal_failed",
                                                 "secret.reveal_failed"}));
}

TEST_F(Secrets, ViewIsTheSameAtEveryTierAndNeverDecrypts) {
  vault::add_secret(project(), "@I1@", "ssn", "269-93-5103", "pw");
  fs::create_directories(dir / "people");
  core::write_file_atomic(dir / "people/b.json", "{\"xref\": \"@I2@\", \"name\": \"Anna /Esempio/\"}");
  core::write_file_atomic(dir / "people/a.json", "[1, 2]");
  core::write_file_atomic(dir / "people/c.json", "{\"xref\": \"\"}");
  core::write_file_atomic(dir / "people/d.json", "{oops");
  core::write_file_atomic(dir / "people/notes.txt", "ignored");

  auto view = vault::view_project(project(), "public_tree");
  std::vector<std::string> keys;
  for (auto& [k, v] : view.items()) keys.push_back(k);
  EXPECT_EQ(keys, (std::vector<std::string>{"project_id", "tier", "vault", "people", "registry", "paths",
                                            "identity_secret", "note"}));
  EXPECT_EQ(view["people"].dump(),
            R"([{"file":"a.json"},{"xref":"@I2@","name":"Anna /Esempio/","file":"b.json"},)"
            R"({"xref":"c","name":null,"file":"c.json"},{"file":"d.json","error":"unreadable"}])");
  EXPECT_TRUE(view["identity_secret"].is_null());
  EXPECT_EQ(view["note"], "identity_secret not decrypted via view; use reveal_secret");
  EXPECT_EQ(view["paths"]["project"], dir.string());
  auto top = vault::view_project(project(), "identity_secret");
  EXPECT_EQ(top["registry"], view["registry"]);
  EXPECT_EQ(top["tier"], "identity_secret");
  expect_error<core::InvalidValue>(
      [&] { vault::view_project(project(), "secret"); },
      "invalid tier: 'secret'; expected one of ['family_private', 'identity_secret', 'public_tree']");
}
