#include "temp_mail/temp_mail.hpp"

#include "core/json.hpp"
#include "core/regex.hpp"

#include <array>
#include <vector>

namespace vesk::temp_mail {

namespace {

// Split at every line boundary a mail body may use: LF, CR, CRLF, VT, FF, the file/group/record
// separators, NEL, and the Unicode line and paragraph separators.
std::vector<std::string_view> body_lines(std::string_view text) {
  std::vector<std::string_view> lines;
  size_t start = 0;
  size_t i = 0;
  while (i < text.size()) {
    unsigned char c = static_cast<unsigned char>(text[i]);
    size_t width = 0;
    if (c == '\r') {
      width = (i + 1 < text.size() && text[i + 1] == '\n') ? 2 : 1;
    } else if (c == '\n' || c == '\v' || c == '\f' || c == 0x1c || c == 0x1d || c == 0x1e) {
      width = 1;
    } else if (text.substr(i, 2) == "\xC2\x85") {
      width = 2;
    } else if (text.substr(i, 3) == "\xE2\x80\xA8" || text.substr(i, 3) == "\xE2\x80\xA9") {
      width = 3;
    }
    if (width == 0) {
      ++i;
      continue;
    }
    lines.push_back(text.substr(start, i - start));
    i += width;
    start = i;
  }
  if (start < text.size()) lines.push_back(text.substr(start));
  return lines;
}

bool has_keyword(std::string_view line) {
  static constexpr std::array<std::string_view, 4> KEYWORDS = {"code", "verif", "otp", "pin"};
  std::string lower(line);
  for (char& c : lower) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  for (auto word : KEYWORDS) {
    if (lower.find(word) != std::string::npos) return true;
  }
  return false;
}

}  // namespace

std::optional<std::string> extract_otp(std::string_view text) {
  if (text.empty()) return std::nullopt;
  static const core::Regex CODE(R"(\b(\d{4,8})\b)");
  // A line that speaks of a code wins over an earlier number such as an order or a phone number.
  for (auto line : body_lines(text)) {
    if (!has_keyword(line)) continue;
    if (auto m = CODE.search(line)) return std::string(m->str(1));
  }
  if (auto m = CODE.search(text)) return std::string(m->str(1));
  return std::nullopt;
}

std::optional<std::string> mail_body(const core::Json& mail) {
  if (!mail.is_object()) return std::nullopt;
  for (const char* key : {"text", "html"}) {
    if (mail.contains(key) && core::is_truthy(mail[key])) return core::json_as_text(mail[key]);
  }
  return std::nullopt;
}

core::Json mock_settings() {
  core::Json s = core::Json::object();
  s["address"] = MOCK_ADDRESS;
  s["send_balance"] = 0;
  s["mode"] = "mock";
  return s;
}

core::Json mock_inbox() {
  core::Json mail = core::Json::object();
  mail["id"] = 1;
  mail["source"] = "no-reply@familysearch.example";
  mail["subject"] = "Your verification code";
  mail["text"] = "Your FamilySearch verification code is 750264.\n";
  mail["html"] = "<p>Your FamilySearch verification code is <b>750264</b>.</p>";
  mail["created_at"] = "2026-07-22 12:00:00";
  core::Json inbox = core::Json::object();
  inbox["count"] = 1;
  inbox["mode"] = "mock";
  inbox["results"] = core::Json::array({mail});
  return inbox;
}

}  // namespace vesk::temp_mail
