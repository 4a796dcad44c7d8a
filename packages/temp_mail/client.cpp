#include "temp_mail/temp_mail.hpp"

#include "core/http.hpp"
#include "core/json.hpp"
#include "core/text.hpp"


#include <algorithm>

namespace vesk::temp_mail {

namespace {

constexpr size_t ERROR_BODY_CHARS = 300;

// Return the first characters of an error body; bytes that are not UTF-8 read as U+FFFD.
std::string error_excerpt(std::string_view body) {
  std::string out;
  size_t pos = 0;
  for (size_t count = 0; count < ERROR_BODY_CHARS && pos < body.size(); ++count) {
    size_t start = pos;
    char32_t cp = core::next_code_point(body, pos);
    if (cp == U'\uFFFD' && !body.substr(start).starts_with("\xEF\xBF\xBD")) {
      out += "\xEF\xBF\xBD";
    } else {
      out.append(body.substr(start, pos - start));
    }
  }
  return out;
}

// Percent-encode one path segment; dots too, so that "." and ".." stay a mail id and never a step up.
std::string path_segment(std::string_view text) {
  static const char* HEX = "0123456789ABCDEF";
  std::string out;
  for (unsigned char c : text) {
    if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '_' ||
        c == '~') {
      out += static_cast<char>(c);
    } else {
      out += '%';
      out += HEX[c >> 4];
      out += HEX[c & 15];
    }
  }
  return out;
}

// GET one API path and return the answer object.
core::Json call(const TempMailCredentials& credentials, const std::string& path) {
  const std::string url = credentials.base + path;
  auto fail = [&](const std::string& message) { throw TempMailError(redact(message, credentials)); };
  check_base(credentials.base);

  core::HttpRequest request;
  request.method = "GET";
  request.url = url;
  request.headers = {{"Authorization", "Bearer " + credentials.jwt},
                     {"Accept", "application/json"},
                     {"x-lang", "en"}};
  if (!credentials.site_password.empty()) request.headers.emplace_back("x-custom-auth", credentials.site_password);
  request.timeout_seconds = REQUEST_TIMEOUT_SECONDS;
  request.max_bytes = MAX_ANSWER_BYTES;
  // Redirects are not followed: the bearer token would travel along to wherever they point.

  core::HttpResponse response;
  try {
    response = core::http_request(request);
  } catch (const core::HttpFailure& e) {
    if (e.kind() == core::HttpFailure::Kind::too_large) {
      fail("answer from " + url + " is larger than " + std::to_string(MAX_ANSWER_BYTES >> 20) + " MiB");
    }
    fail("URL error " + url + ": " + e.what());
  }
  if (response.status < 200 || response.status >= 300) {
    // Blot out the secrets before cutting, so that a cut cannot leave part of one behind.
    fail("HTTP " + std::to_string(response.status) + " " + url + ": " +
         visible_text(error_excerpt(redact(response.body, credentials))));
  }
  if (response.body.empty()) return core::Json::object();
  core::Json answer;
  try {
    answer = core::parse_json(response.body);
  } catch (const core::Error&) {
    fail("invalid JSON from " + url);
  }
  if (!answer.is_object()) fail("unexpected answer from " + url + ": not a JSON object");
  return answer;
}

}  // namespace

void check_base(const std::string& base) {
  const core::UrlParts parts = core::parse_url(base);
  const bool ok = !parts.host.empty() &&
                  (parts.scheme == "https" || (parts.scheme == "http" && core::is_loopback_host(parts.host)));
  if (!ok) {
    throw TempMailError("temp-mail base must be an https URL (plain http only for localhost or a loopback address): " +
                        visible_text(base));
  }
}

core::Json settings(const TempMailCredentials& credentials) { return call(credentials, "/api/settings"); }

core::Json list_mails(const TempMailCredentials& credentials, long long limit, long long offset) {
  limit = std::clamp(limit, 1LL, 100LL);
  offset = std::max(offset, 0LL);
  return call(credentials,
              "/api/parsed_mails?limit=" + std::to_string(limit) + "&offset=" + std::to_string(offset));
}

core::Json get_mail(const TempMailCredentials& credentials, const std::string& mail_id) {
  return call(credentials, "/api/parsed_mail/" + path_segment(mail_id));
}

}  // namespace vesk::temp_mail
