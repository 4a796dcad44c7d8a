#include "mail_test_support.hpp"

#include "core/regex.hpp"
#include "vault/vault.hpp"

#include <sys/stat.h>

namespace vesk::temp_mail::testing {
namespace {

TEST(MailOtp, GuessesTheCodeAVerificationMailCarries) {
  struct Case {
    const char* name;
    std::string text;
    std::optional<std::string> code;
  };
  const std::vector<Case> cases = {
      {"empty", "", std::nullopt},
      {"keyword line wins over an earlier number", "Order 123456 shipped today.\nYour verification code: 654321\n",
       "654321"},
      {"keyword inside a longer word, any case", "Ref 11112222\nUse this PINCODE 4444 now", "4444"},
      {"otp keyword", "ticket 5555 closed\r\nOTP=987654", "987654"},
      {"keyword line without digits falls through to the next", "Verify your account\nCode: 7777\n", "7777"},
      {"no keyword: first whole-word run", "Hello 12 then 246810 and 135791", "246810"},
      {"nine digits are no code", "Call 123456789 today", std::nullopt},
      {"nine digits on a keyword line, a code elsewhere", "code 123456789\nref 2468", "2468"},
      {"digits glued to letters are no word", "abc1234 x9876y", std::nullopt},
      {"three digits are too few", "your code is 123", std::nullopt},
      {"CR alone separates lines", "Order 111111\rYour code 222222", "222222"},
      {"Unicode line separator", "Order 111111\u2028pin 333333", "333333"},
      {"html body", "<p>Your code is <b>750264</b>.</p>", "750264"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(extract_otp(c.text), c.code) << c.name;
  }
}

TEST(MailMock, InboxAndSettingsAreSyntheticAndReadable) {
  core::Json inbox = mock_inbox();
  EXPECT_EQ(inbox["count"], 1);
  EXPECT_EQ(inbox["mode"], "mock");
  ASSERT_EQ(inbox["results"].size(), 1u);
  const core::Json& mail = inbox["results"][0];
  EXPECT_EQ(mail["id"], 1);
  EXPECT_EQ(mail["subject"], "Your verification code");
  EXPECT_EQ(mail["text"], "Your FamilySearch verification code is 750264.\n");
  EXPECT_EQ(mail_body(mail), mail["text"].get<std::string>());
  EXPECT_EQ(extract_otp(*mail_body(mail)), "750264");
  // Reserved example domains only: the mock must never name a real mailbox.
  const core::Json box = mock_settings();
  for (const core::Json* address : {&box["address"], &mail["source"]}) {
    EXPECT_TRUE(address->get<std::string>().ends_with(".example")) << *address;
  }
  core::Json html_only = {{"text", ""}, {"html", "<p>x</p>"}};
  EXPECT_EQ(mail_body(html_only), "<p>x</p>");
  EXPECT_EQ(mail_body(core::Json::object()), std::nullopt);
}

class MailCredentials : public TempDirTest {
 protected:
  fs::path file() const { return home / ".vesk" / "temp-mail.json"; }
};

TEST_F(MailCredentials, ArgumentsThenEnvironmentThenFile) {
  write(file(), R"({"base": " https://file.example/ ", "jwt": " file-jwt ", "site_password": " file-pw "})");
  {
    ScopedEnv b(ENV_BASE, std::nullopt), j(ENV_JWT, std::nullopt), s(ENV_SITE_PASSWORD, std::nullopt);
    auto c = load_credentials(std::nullopt, std::nullopt, std::nullopt, file());
    EXPECT_EQ(c.base, "https://file.example");
    EXPECT_EQ(c.jwt, "file-jwt");
    EXPECT_EQ(c.site_password, "file-pw");
  }
  {
    // Empty or blank values fall through to the next source.
    ScopedEnv b(ENV_BASE, " https://env.example// "), j(ENV_JWT, "  "), s(ENV_SITE_PASSWORD, " env-pw ");
    auto c = load_credentials(std::nullopt, std::nullopt, std::nullopt, file());
    EXPECT_EQ(c.base, "https://env.example");
    EXPECT_EQ(c.jwt, "file-jwt");
    EXPECT_EQ(c.site_password, "env-pw");
    auto d = load_credentials(std::string(" https://arg.example/ "), std::string(""), std::string(" arg pw "), file());
    EXPECT_EQ(d.base, "https://arg.example");
    EXPECT_EQ(d.jwt, "file-jwt");
    EXPECT_EQ(d.site_password, " arg pw ");  // an explicit password is taken as passed
  }
}

TEST_F(MailCredentials, MissingOrBadSourcesFailWithTheirMessages) {
  ScopedEnv b(ENV_BASE, "https://env.example"), j(ENV_JWT, "env-jwt-value"), s(ENV_SITE_PASSWORD, std::nullopt);
  // No file at all: the environment suffices.
  EXPECT_EQ(load_credentials(std::nullopt, std::nullopt, std::nullopt, file()).jwt, "env-jwt-value");
  {
    ScopedEnv no_jwt(ENV_JWT, std::nullopt);
    expect_error<TempMailError>([&] { load_credentials(std::nullopt, std::nullopt, std::nullopt, file()); },
                                MISSING_CREDENTIALS);
  }
  // A file that exists but is no credentials object fails even though the environment would do.
  struct Case {
    std::string content;
    std::string reason;
  };
  const std::vector<Case> cases = {
      {"[1, 2]", "not a JSON object"},
      {"\"text\"", "not a JSON object"},
      {R"({"base": 5})", "base is not a string"},
  };
  for (const auto& c : cases) {
    write(file(), c.content);
    expect_error<TempMailError>([&] { load_credentials(std::nullopt, std::nullopt, std::nullopt, file()); },
                                "bad credentials file " + file().string() + ": " + c.reason);
  }
  // A broken file must not quote the token it holds.
  write(file(), R"({"base": "https://x.example", "jwt": "eyJhbGciOiJIUzI1NiJ9-secret-part)");
  try {
    load_credentials(std::nullopt, std::nullopt, std::nullopt, file());
    ADD_FAILURE() << "no error";
  } catch (const TempMailError& e) {
    std::string message = e.what();
    EXPECT_TRUE(message.starts_with("bad credentials file " + file().string() + ": ")) << message;
    EXPECT_EQ(message.find("secret-part"), std::string::npos) << message;
    EXPECT_EQ(message.find("eyJ"), std::string::npos) << message;
  }
  fs::remove(file());
  fs::create_directories(file());
  EXPECT_THROW(load_credentials(std::nullopt, std::nullopt, std::nullopt, file()), TempMailError);
}

TEST_F(MailCredentials, SavedOwnerOnlyAndReadBack) {
  ScopedEnv h("HOME", home.string());
  ScopedEnv b(ENV_BASE, std::nullopt), j(ENV_JWT, std::nullopt), s(ENV_SITE_PASSWORD, std::nullopt);
  mode_t old_mask = ::umask(0);  // even a permissive umask must not widen the file
  fs::path written;
  try {
    written = save_credentials({"https://svc.example/", "tok-123456", "pw-9876"});
  } catch (...) {
    ::umask(old_mask);
    throw;
  }
  ::umask(old_mask);
  EXPECT_EQ(written, file());
  EXPECT_EQ(fs::status(file()).permissions() & fs::perms::all, fs::perms::owner_read | fs::perms::owner_write);
  EXPECT_EQ(fs::status(file().parent_path()).permissions() & fs::perms::all, fs::perms::owner_all);
  EXPECT_EQ(core::read_file(file()), "{\n  \"base\": \"https://svc.example\",\n  \"jwt\": \"tok-123456\",\n"
                                     "  \"site_password\": \"pw-9876\"\n}\n");
  auto c = load_credentials();
  EXPECT_EQ(c.base, "https://svc.example");
  EXPECT_EQ(c.jwt, "tok-123456");
  EXPECT_EQ(c.site_password, "pw-9876");
  // Overwriting keeps the mode and leaves no temporary file behind.
  save_credentials({"https://svc.example", "tok-654321", ""});
  EXPECT_EQ(fs::status(file()).permissions() & fs::perms::all, fs::perms::owner_read | fs::perms::owner_write);
  EXPECT_EQ(std::distance(fs::directory_iterator(file().parent_path()), fs::directory_iterator()), 1);
}

TEST(MailRedact, BlotsOutTokenAndPassword) {
  TempMailCredentials c{"https://x.example", "tok-abcdef", "tok-abcdef-and-more"};
  EXPECT_EQ(redact("a tok-abcdef-and-more b tok-abcdef c", c), "a [redacted] b [redacted] c");
  TempMailCredentials short_pw{"https://x.example", "tok-abcdef", "ab"};
  EXPECT_EQ(redact("about tok-abcdef", short_pw), "about [redacted]");
}

class MailBinding : public TempDirTest {
 protected:
  void SetUp() override {
    TempDirTest::SetUp();
    root = (base / "vault").string();
    project = vault::create_project("p", root);
  }
  std::optional<std::string> root;
  fs::path project;
};

TEST_F(MailBinding, WritesTheRecordAndReadsItBack) {
  EXPECT_EQ(load_binding(vault::Project::at("p", root)), std::nullopt);
  fs::path path = bind_address(vault::Project::at("p", root), "  op@box.example \n", "fs_signup", "for FS");
  EXPECT_EQ(path, project / "ops" / "temp-mail.json");
  auto binding = load_binding(vault::Project::at("p", root));
  ASSERT_TRUE(binding);
  std::vector<std::string> keys;
  for (auto it = binding->begin(); it != binding->end(); ++it) keys.push_back(it.key());
  EXPECT_EQ(keys, (std::vector<std::string>{"schema_version", "project_id", "address", "purpose", "bound_at", "note",
                                            "jwt_location"}));
  EXPECT_EQ((*binding)["schema_version"], 1);
  EXPECT_EQ((*binding)["project_id"], "p");
  EXPECT_EQ((*binding)["address"], "op@box.example");
  EXPECT_EQ((*binding)["purpose"], "fs_signup");
  EXPECT_EQ((*binding)["note"], "for FS");
  EXPECT_EQ((*binding)["jwt_location"], "env_or_dot_vesk_temp_mail_json");
  static const core::Regex ISO(R"(\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\+00:00)");
  EXPECT_TRUE(ISO.full_match((*binding)["bound_at"].get<std::string>()));
  EXPECT_EQ(core::read_file(path), core::dump_json(*binding));
}

TEST_F(MailBinding, RefusesBadAddressAndMissingProjectWritingNothing) {
  expect_error<core::InvalidValue>(
      [&] { bind_address(vault::Project::at("p", root), "not-an-email", DEFAULT_PURPOSE); },
      "address must look like an email");
  EXPECT_FALSE(fs::exists(project / "ops"));
  expect_error<core::NotFound>([&] { bind_address(vault::Project::at("q", root), "a@b.example", DEFAULT_PURPOSE); },
                               "project not found: q");
  EXPECT_FALSE(fs::exists(base / "vault" / "q"));
}

}  // namespace
}  // namespace vesk::temp_mail::testing
