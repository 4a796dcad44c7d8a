#include "core/errors.hpp"
#include "core/fs.hpp"
#include "core/json.hpp"
#include "strip/strip.hpp"
#include "vault/vault.hpp"
#include "core/tests/support.hpp"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <functional>

namespace core = vesk::core;
namespace strip = vesk::strip;
namespace vault = vesk::vault;
namespace fs = std::filesystem;

namespace {

const std::string OPEN = "\xE2\x9F\xA6";
const std::string CLOSE = "\xE2\x9F\xA7";

std::string token(const std::string& id, const std::string& last4) {
  return OPEN + "SSN:" + id + ":last4=" + last4 + CLOSE;
}

// A throw-away vault holding project "p"; kept when a test fails.
class StripVault : public ::testing::Test {
 protected:
  void SetUp() override {
    root = vesk::testing::make_temp_dir("vesk-strip");
    dir = vault::create_project("p", vr());
  }
  void TearDown() override {
    if (!HasFailure()) fs::remove_all(root);
  }
  std::optional<std::string> vr() const { return root.string(); }
  vault::Project project(const std::string& id = "p") const { return vault::Project::at(id, vr()); }
  // The log's lines about the secrets' values (reveals and failed reveals): what stripping must never add.
  std::string log() const {
    std::string out;
    for (const auto& entry : audit_entries()) out += core::canonical_json(entry) + "\n";
    return out;
  }
  std::vector<core::Json> audit_entries() const {
    std::vector<core::Json> out;
    std::string text = core::read_file(dir / vault::AUDIT_LOG);
    for (size_t pos = 0, end; (end = text.find('\n', pos)) != std::string::npos; pos = end + 1) {
      core::Json entry = core::parse_json(text.substr(pos, end - pos));
      const std::string event = entry["event"];
      // Creating the project and adding secrets are recorded too; these tests look at what reading does.
      if (event != "project.create" && event != "secret.add") out.push_back(entry);
    }
    return out;
  }

  fs::path root;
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

std::string json_reader_description(const std::string& text) {
  try {
    core::parse_json(text);
  } catch (const core::InvalidValue& e) {
    return e.what();
  }
  return "(parsed)";
}

}  // namespace

TEST_F(StripVault, StripsAgainstTheProjectRegistry) {
  EXPECT_EQ(strip::strip_for_llm("SSN 900-12-3456", project(), std::nullopt), "SSN XXX-XX-3456");
  core::write_json_file(dir / vault::REGISTRY_JSON,
                        core::Json::parse(R"({"secrets": [{"secret_id": "id-1", "person_xref": "@I1@",
                                                            "kind": "ssn", "last4": "3456"}]})"));
  // The passphrase is ignored: stripping reads only the clear registry.
  EXPECT_EQ(strip::strip_for_llm("SSN 900-12-3456", project(), "anything"), "SSN " + token("id-1", "3456"));
  EXPECT_EQ(log(), "");
}

TEST_F(StripVault, MissingProjectAndUnreadableRegistryFail) {
  expect_error<core::NotFound>([&] { strip::strip_for_llm("900123456", project("nope"), std::nullopt); },
                               "project not found: nope");
  const std::string broken = "{\"secrets\": [";
  core::write_file_atomic(dir / vault::REGISTRY_JSON, broken);
  expect_error<core::InvalidValue>([&] { strip::strip_for_llm("900123456", project(), std::nullopt); },
                                   json_reader_description(broken));
}

TEST_F(StripVault, ReinflateRevealsEachDistinctIdOnce) {
  const std::string first = vault::add_secret(vault::Project::at("p", vr()), "@I1@", "ssn", "269-93-5103", "pw");
  const std::string second = vault::add_secret(vault::Project::at("p", vr()), "@I2@", "ssn", "111 22 3333", "pw");

  // Stripped and reinflated: the same token three times, another once, a masked form left alone.
  const std::string original = "A 269935103, B 111-22-3333, A again 269-93-5103 and 269 93 5103; other 900-12-3456.";
  const std::string stripped = strip::strip_for_llm(original, project(), std::nullopt);
  EXPECT_EQ(stripped, "A " + token(first, "5103") + ", B " + token(second, "3333") + ", A again " +
                          token(first, "5103") + " and " + token(first, "5103") + "; other XXX-XX-3456.");
  EXPECT_EQ(log(), "");

  EXPECT_EQ(strip::reinflate_secrets(stripped, project(), "pw"),
            "A 269-93-5103, B 111 22 3333, A again 269-93-5103 and 269-93-5103; other XXX-XX-3456.");
  auto entries = audit_entries();
  ASSERT_EQ(entries.size(), 2u);
  EXPECT_EQ(entries[0]["event"], "secret.reveal");
  EXPECT_EQ(entries[0]["object"], first);
  EXPECT_EQ(entries[0]["actor"], "strip.reinflate");
  EXPECT_EQ(entries[1]["object"], second);

  // A text without tokens reveals nothing.
  EXPECT_EQ(strip::reinflate_secrets("XXX-XX-3456", project(), "pw"), "XXX-XX-3456");
  EXPECT_EQ(audit_entries().size(), 2u);
}

TEST_F(StripVault, ReinflateFailuresReturnNothing) {
  const std::string id = vault::add_secret(vault::Project::at("p", vr()), "@I1@", "ssn", "269-93-5103", "pw");
  const std::string text = token(id, "5103") + " " + token("no-such-id", "1234");
  for (const auto& none : {std::optional<std::string>(), std::optional<std::string>("")}) {
    expect_error<core::InvalidValue>([&] { strip::reinflate_secrets(text, project(), none); },
                                     "passphrase required for reinflate_secrets");
  }
  expect_error<core::CryptoError>([&] { strip::reinflate_secrets(text, project(), "wrong"); },
                                  "wrong passphrase or corrupted envelope");
  // The wrong passphrase is a failed attempt on the secrets, and is recorded as one.
  ASSERT_EQ(audit_entries().size(), 1u);
  EXPECT_EQ(audit_entries()[0]["event"], "secret.reveal_failed");
  // The first token is revealed (and audited) before the unknown id fails the whole call.
  expect_error<core::UnknownKey>([&] { strip::reinflate_secrets(text, project(), "pw"); },
                                 "unknown secret_id: no-such-id");
  EXPECT_EQ(audit_entries().size(), 2u);
}
