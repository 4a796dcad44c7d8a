#pragma once

#include "core/errors.hpp"
#include "core/json.hpp"
#include "core/text.hpp"
#include "vault/vault.hpp"

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace vesk::temp_mail {

namespace fs = std::filesystem;

// A failure of the mailbox client: credentials, connection, HTTP status or answer. The message never
// carries the token or the site password.
class TempMailError : public core::Error {
  using core::Error::Error;
};

inline constexpr const char* ENV_BASE = "VESK_TEMP_MAIL_BASE";
inline constexpr const char* ENV_JWT = "VESK_TEMP_MAIL_JWT";
inline constexpr const char* ENV_SITE_PASSWORD = "VESK_TEMP_MAIL_SITE_PASSWORD";
inline constexpr double REQUEST_TIMEOUT_SECONDS = 30;
// The largest answer read from the service: a page of 100 parsed mails with their HTML fits many times over.
inline constexpr size_t MAX_ANSWER_BYTES = 32u << 20;
inline constexpr const char* DEFAULT_PURPOSE = "portal_signup";
inline constexpr const char* BINDING_FILE = "ops/temp-mail.json";
inline constexpr const char* JWT_LOCATION = "env_or_dot_vesk_temp_mail_json";
inline constexpr const char* MISSING_CREDENTIALS =
    "missing temp-mail credentials \u2014 set VESK_TEMP_MAIL_BASE + VESK_TEMP_MAIL_JWT or write "
    "~/.vesk/temp-mail.json (after creating a mailbox in the CF temp-email UI)";
inline constexpr const char* MOCK_ADDRESS = "vesk-signup@temp-mail.example";

struct TempMailCredentials {
  std::string base;  // API base without trailing "/"
  std::string jwt;
  std::string site_password;
};

// ---- Credentials ----

// Return ~/.vesk/temp-mail.json.
fs::path default_credentials_path();

// Resolve credentials: arguments, then the environment, then the credentials file; a file that exists
// but cannot be read as a JSON object fails even when the rest would have sufficed.
TempMailCredentials load_credentials(const std::optional<std::string>& base = std::nullopt,
                                     const std::optional<std::string>& jwt = std::nullopt,
                                     const std::optional<std::string>& site_password = std::nullopt,
                                     const std::optional<fs::path>& path = std::nullopt);

// Write the credentials file atomically, owner-only from its first byte; return its path.
fs::path save_credentials(const TempMailCredentials& credentials, const std::optional<fs::path>& path = std::nullopt);

// Return the text with every occurrence of the token and the site password blotted out.
std::string redact(std::string text, const TempMailCredentials& credentials);

// ---- Service calls ----

// Refuse a base that would send the token in clear: https, or plain http only to a literal loopback
// address (127.0.0.0/8, ::1) or "localhost".
void check_base(const std::string& base);

// Return the mailbox settings (GET /api/settings).
core::Json settings(const TempMailCredentials& credentials);

// Return one page of parsed mails (GET /api/parsed_mails); limit is clamped to 1..100, offset to >= 0.
core::Json list_mails(const TempMailCredentials& credentials, long long limit = 20, long long offset = 0);

// Return one parsed mail (GET /api/parsed_mail/<id>).
core::Json get_mail(const TempMailCredentials& credentials, const std::string& mail_id);

// ---- Mail reading ----

// Return the one-time code a verification mail most likely carries, or nothing.
std::optional<std::string> extract_otp(std::string_view text);

// Return a mail's body for reading: its text, else its html, else nothing.
std::optional<std::string> mail_body(const core::Json& mail);

// Text from the service reaches a terminal only through core's visible_text.
using core::LineBreaks;
using core::visible_text;

// Return the mock mailbox settings.
core::Json mock_settings();

// Return the mock inbox with its one verification mail.
core::Json mock_inbox();

// ---- Project binding ----

// Record in the project which address is used for what; return the binding file's path. Never holds the token.
fs::path bind_address(const vault::Project& project, const std::string& address,
                      const std::string& purpose = DEFAULT_PURPOSE, const std::string& note = "");

// Return the project's binding, or nothing when there is none.
std::optional<core::Json> load_binding(const vault::Project& project);


}  // namespace vesk::temp_mail
