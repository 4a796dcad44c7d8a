#include "assist/assist.hpp"
#include "assist/detail.hpp"

#include "core/http.hpp"
#include "core/text.hpp"

namespace vesk::assist {

namespace {

// One-line JSON with the separators ", " and ": " that OpenAI-compatible servers and their logs expect.
std::string quoted(const std::string& text) { return core::Json(text).dump(-1, ' ', true); }

}  // namespace

namespace detail {

std::string shown_url(const std::string& url) {
  auto scheme = url.find("://");
  if (scheme == std::string::npos) return url;
  size_t authority = scheme + 3;
  size_t end = url.find_first_of("/?#", authority);
  size_t at = url.rfind('@', end == std::string::npos ? std::string::npos : end);
  if (at == std::string::npos || at < authority) return url;
  size_t colon = url.find(':', authority);
  if (colon == std::string::npos || colon > at) return url;
  return url.substr(0, colon + 1) + "***" + url.substr(at);
}

}  // namespace detail

std::string omlx_base() {
  std::string base = DEFAULT_OMLX_BASE;
  for (const char* name : {"VESK_OMLX_BASE", "OMLX_BASE"}) {
    if (auto value = core::get_env(name); value && !core::trim(*value).empty()) {
      base = std::string(core::trim(*value));
      break;
    }
  }
  while (!base.empty() && base.back() == '/') base.pop_back();
  return base;
}

std::string resolve_model(const std::optional<std::string>& model) {
  if (model && !model->empty()) return *model;
  return core::get_env_nonempty("VESK_OMLX_MODEL").value_or(DEFAULT_OMLX_MODEL);
}

std::string chat_request_body(const std::vector<ChatMessage>& messages, const std::string& model,
                              double temperature) {
  std::string body = "{\"model\": " + quoted(model) + ", \"messages\": [";
  for (size_t i = 0; i < messages.size(); ++i) {
    if (i > 0) body += ", ";
    body += "{\"role\": " + quoted(messages[i].role) + ", \"content\": " + quoted(messages[i].content) + "}";
  }
  return body + "], \"temperature\": " + core::Json(temperature).dump() + "}";
}

core::Json chat_completions(const std::vector<ChatMessage>& messages, const std::optional<std::string>& model,
                            const std::optional<std::string>& base, double temperature, double timeout_seconds) {
  const std::string url = (base ? *base : omlx_base()) + "/chat/completions";
  core::HttpRequest request;
  request.method = "POST";
  request.url = url;
  request.headers = {{"Content-Type", "application/json"}, {"Accept", "application/json"}};
  request.body = chat_request_body(messages, resolve_model(model), temperature);
  request.timeout_seconds = timeout_seconds;
  request.max_bytes = MAX_ANSWER_BYTES;
  // Redirects are not followed: the context must not travel to a host other than the configured one.
  core::HttpResponse response;
  try {
    response = core::http_request(request);
  } catch (const core::HttpFailure& e) {
    if (e.kind() == core::HttpFailure::Kind::too_large) {
      throw AssistError("omlx answer is larger than " + std::to_string(MAX_ANSWER_BYTES >> 20) + " MiB");
    }
    throw AssistError("omlx unreachable at " + detail::shown_url(url) +
                      " \u2014 start omlx (`omlx serve`) or use --mode mock: " + e.what());
  }
  if (response.status < 200 || response.status >= 300) {
    std::string body = decode_utf8_lossy(response.body);
    throw AssistError("omlx HTTP " + std::to_string(response.status) + ": " +
                      visible_text(first_characters(body, MAX_ERROR_BODY_CHARACTERS)));
  }
  try {
    return core::parse_json(response.body);
  } catch (const core::InvalidValue&) {
    throw AssistError("omlx returned invalid JSON");
  }
}

}  // namespace vesk::assist
