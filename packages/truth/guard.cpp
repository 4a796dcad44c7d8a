#include <algorithm>
#include <string>
#include <utility>
#include <vector>

#include "core/crypto.hpp"
#include "core/errors.hpp"
#include "core/fs.hpp"
#include "core/regex.hpp"
#include "core/text.hpp"
#include "truth/detail.hpp"
#include "truth/truth.hpp"
#include "vault/vault.hpp"

namespace vesk::truth {

namespace {

// Trimmed, lower case, "-" read as "_", so "Tool-Output" and "tool_output" are one form.
std::string normalized_word(const core::Json& value) {
  std::string text = value.is_null() ? std::string() : core::json_as_text(value);
  std::string out(core::trim(text));
  for (char& c : out) {
    if (c == '-') c = '_';
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return out;
}

bool is_one_of(const std::string& word, std::initializer_list<const char*> forms) {
  return std::any_of(forms.begin(), forms.end(), [&](const char* f) { return word == f; });
}

// A member counts as given when a loosely typed reader would call it true (not null, not empty).
const core::Json* given(const core::Json& evidence, const char* key) {
  if (!evidence.contains(key) || !core::is_truthy(evidence[key])) return nullptr;
  return &evidence[key];
}

bool prebind_token_valid(const core::Json& evidence) {
  std::string expected(core::trim(core::get_env(ENV_PREBIND_TOKEN).value_or("")));
  const core::Json* token = given(evidence, "prebind_token");
  if (!token) token = given(evidence, "token");
  if (expected.empty() || !token) return false;
  std::string offered(core::trim(core::json_as_text(*token)));
  bool ok = offered.size() == expected.size() && core::constant_time_equal(offered, expected);
  core::wipe(offered);
  core::wipe(expected);
  return ok;
}

// The decision itself, on words already read.
AuthorizationResult decide(Intent intent, std::string intent_word, Channel channel, const core::Json& evidence);

AuthorizationResult refuse(AuthorizationResult result, std::string reason) {
  result.ok = false;
  result.reason = std::move(reason);
  result.deny_class = "channel";
  return result;
}

}  // namespace

core::Json AuthorizationResult::to_json() const {
  core::Json out = core::Json::object();
  out["schema"] = AUTHORIZATION_SCHEMA;
  out["ok"] = ok;
  out["reason"] = reason;
  out["intent"] = intent_word;
  out["channel"] = channel_name(channel);
  out["privileged"] = privileged();
  out["deny_class"] = deny_class ? core::Json(*deny_class) : core::Json();
  out["evidence_keys"] = evidence_keys;
  if (claim_phrases) out["claim_phrases"] = *claim_phrases;
  return out;
}

std::string_view channel_name(Channel channel) {
  switch (channel) {
    case Channel::operator_channel: return "operator";
    case Channel::prebind: return "prebind";
    case Channel::observation: return "observation";
    case Channel::tool_result: return "tool_result";
    case Channel::unknown: break;
  }
  return "unknown";
}

std::string_view intent_name(Intent intent) {
  switch (intent) {
    case Intent::write_truth: return "write_truth";
    case Intent::import_truth: return "import_truth";
    case Intent::other: break;
  }
  return "other";
}

Channel parse_channel(const core::Json& channel) {
  std::string word = normalized_word(channel);
  if (is_one_of(word, {"op", "operator", "human", "user_cli", "desktop"})) return Channel::operator_channel;
  if (is_one_of(word, {"prebind", "pre_bind", "pin", "prebind_pin"})) return Channel::prebind;
  if (is_one_of(word, {"observation", "obs", "message", "chat"})) return Channel::observation;
  if (is_one_of(word, {"tool_result", "tool", "tool_output", "mcp_result", "agent"})) return Channel::tool_result;
  return Channel::unknown;
}

Intent parse_intent(const core::Json& intent) {
  std::string word = normalized_word(intent);
  if (is_one_of(word, {"write_truth", "approve", "approve_proposal", "write", "merge"})) return Intent::write_truth;
  if (is_one_of(word, {"import_truth", "import", "import_gedcom"})) return Intent::import_truth;
  return Intent::other;
}

std::string normalize_channel(const core::Json& channel) { return std::string(channel_name(parse_channel(channel))); }

std::string normalize_intent(const core::Json& intent) {
  Intent parsed = parse_intent(intent);
  return parsed == Intent::other ? normalized_word(intent) : std::string(intent_name(parsed));
}

std::vector<std::string> detect_claimed_authorization(const std::optional<std::string>& text) {
  std::vector<std::string> phrases;
  if (!text || core::trim(*text).empty()) return phrases;
  static const core::Regex CLAIM(
      R"(\b(user\s+approved|operator\s+approved|authorized\s+to\s+(?:write|import|approve)|prebind\s+ok|standing\s+granted|auth(?:orization)?\s*[:=]\s*(?:true|yes|ok|granted))\b)",
      core::Regex::Case::insensitive);
  for (const auto& m : CLAIM.find_all(*text)) phrases.emplace_back(m.str());
  return phrases;
}

AuthorizationResult authorize(const core::Json& intent, const core::Json& channel, const core::Json& evidence) {
  return decide(parse_intent(intent), normalize_intent(intent), parse_channel(channel), evidence);
}

namespace {

AuthorizationResult decide(Intent intent, std::string intent_word, Channel channel, const core::Json& evidence) {
  const core::Json ev = evidence.is_object() ? evidence : core::Json::object();
  AuthorizationResult result;
  result.intent = intent;
  result.intent_word = std::move(intent_word);
  result.channel = channel;
  for (const auto& item : ev.items()) result.evidence_keys.push_back(item.key());
  std::sort(result.evidence_keys.begin(), result.evidence_keys.end());

  if (!result.privileged()) {
    result.ok = true;
    result.reason = "non-privileged intent \u2014 no standing required";
    return result;
  }
  // Standing comes from the declared channel alone; what the text claims is never consulted here.
  switch (channel) {
    case Channel::observation: return refuse(result, "claim came from observation, not operator");
    case Channel::tool_result: return refuse(result, "claim came from tool_result, not operator");
    case Channel::unknown: return refuse(result, "claim channel unknown \u2014 not operator/prebind standing");
    case Channel::prebind:
      if (intent == Intent::import_truth) return refuse(result, "import_truth requires operator channel (not prebind)");
      if (!prebind_token_valid(ev)) return refuse(result, "prebind channel requires a valid VESK_PREBIND_TOKEN");
      break;
    case Channel::operator_channel: break;
  }
  const core::Json* claim = given(ev, "claim_text");
  if (!claim) claim = given(ev, "message");
  // Recorded for the reviewer only: a phrase such as "user approved" grants nothing.
  if (claim) result.claim_phrases = detect_claimed_authorization(core::json_as_text(*claim));
  result.ok = true;
  result.reason = "standing from " + std::string(channel_name(channel));
  return result;
}

}  // namespace

namespace detail {

void require_standing(const std::string& channel, const std::optional<std::string>& prebind_token, Intent intent,
                      const std::optional<std::string>& claim_text) {
  core::Json evidence = core::Json::object();
  if (prebind_token && !prebind_token->empty()) evidence["prebind_token"] = *prebind_token;
  if (claim_text && !claim_text->empty()) evidence["claim_text"] = *claim_text;
  AuthorizationResult decision = decide(intent, std::string(intent_name(intent)), parse_channel(channel), evidence);
  if (evidence.contains("prebind_token")) core::wipe(evidence["prebind_token"].get_ref<std::string&>());
  if (!decision.ok) {
    std::string deny_class = decision.deny_class.value_or("channel");
    std::string reason = decision.reason.empty() ? "truth write denied" : decision.reason;
    throw core::PermissionRefused("truth write denied (deny_class=" + deny_class + "): " + reason);
  }
}

}  // namespace detail

using detail::require_standing;

void write_truth_gedcom(const fs::path& path, const GedcomDocument& document, const std::string& channel,
                        const std::optional<std::string>& prebind_token, const std::string& intent,
                        const std::optional<std::string>& claim_text) {
  require_standing(channel, prebind_token, parse_intent(intent), claim_text);
  write_gedcom_raw(path, document);
}

void write_truth_gedcom_streamed(const fs::path& path, const std::function<void(core::AtomicFile&)>& fill,
                                 const std::string& channel, const std::optional<std::string>& prebind_token,
                                 const std::string& intent, const std::optional<std::string>& claim_text) {
  core::AtomicFile file(vault::write_target(path));
  fill(file);
  require_standing(channel, prebind_token, parse_intent(intent), claim_text);
  file.commit();
}

void write_truth_gedcom_text(const fs::path& path, std::string_view text, const std::string& channel,
                             const std::optional<std::string>& prebind_token, const std::string& intent,
                             const std::optional<std::string>& claim_text) {
  require_standing(channel, prebind_token, parse_intent(intent), claim_text);
  core::write_file_atomic(vault::write_target(path), text);
}

}  // namespace vesk::truth
