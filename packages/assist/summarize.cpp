#include "assist/assist.hpp"
#include "assist/detail.hpp"

#include "ai/ai.hpp"
#include "core/text.hpp"
#include "strip/strip.hpp"

#include <cctype>

namespace vesk::assist {

core::Json SummaryResult::to_json() const {
  core::Json out = core::Json::object();
  out["mode"] = mode;
  out["model"] = model;
  if (base) out["base"] = *base;
  out["summary"] = summary;
  if (note) out["note"] = *note;
  if (source) out["source"] = *source;
  return out;
}

SummaryResult mock_summarize(std::string_view text) {
  // The mock's preview is shown and may be pasted on: it is stripped like every outbound text (tokens
  // already in it stay as they are).
  const std::string decoded = strip::strip_text(decode_utf8_lossy(text), {});
  std::string preview;
  size_t taken = 0;
  for (std::string_view line : detail::text_lines(decoded)) {
    std::string_view trimmed = detail::trim_unicode(line);
    if (trimmed.empty()) continue;
    if (taken > 0) preview += ' ';
    preview.append(trimmed);
    if (++taken == MOCK_PREVIEW_LINES) break;
  }
  SummaryResult result;
  result.mode = "mock";
  result.model = "mock";
  result.summary = "[mock assist] Local omlx not called. Context preview (" + std::to_string(character_count(decoded)) +
                   " chars): " + std::string(first_characters(preview, MOCK_PREVIEW_CHARACTERS));
  result.note = MOCK_NOTE;
  return result;
}

SummaryResult summarize_text(std::string_view text, std::string_view mode, const std::optional<std::string>& model,
                             const std::optional<std::string>& base, const strip::RegistryIndex& registry) {
  std::string wanted(core::trim(mode));
  for (char& ch : wanted) ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
  if (wanted.empty() || wanted == "mock") return mock_summarize(ai::strip_pack_text(decode_utf8_lossy(text), registry));
  if (wanted != "live") throw core::InvalidValue("invalid mode " + core::quoted_literal(wanted) + "; expected mock|live");

  // Stripped whole before the cut, so that the cut cannot leave part of a number the strip no longer knows.
  const std::string decoded = ai::strip_pack_text(decode_utf8_lossy(text), registry);
  const std::string model_used = resolve_model(model);
  const std::string base_used = base ? *base : omlx_base();
  const std::vector<ChatMessage> messages = {
      {"system", SYSTEM_PROMPT},
      {"user", std::string(first_characters(decoded, MAX_SENT_CHARACTERS))},
  };
  const core::Json answer = chat_completions(messages, model_used, base_used);

  const core::Json* content = nullptr;
  if (answer.is_object()) {
    auto choices = answer.find("choices");
    if (choices != answer.end() && choices->is_array() && !choices->empty() && (*choices)[0].is_object()) {
      auto message = (*choices)[0].find("message");
      if (message != (*choices)[0].end() && message->is_object()) {
        auto found = message->find("content");
        if (found != message->end() && found->is_string()) content = &*found;
      }
    }
  }
  if (!content) {
    throw AssistError("unexpected omlx response shape: " + core::dump_json_line(answer));
  }
  SummaryResult result;
  result.mode = "live";
  result.model = model_used;
  result.base = detail::shown_url(base_used);
  result.summary = content->get<std::string>();
  return result;
}

}  // namespace vesk::assist
