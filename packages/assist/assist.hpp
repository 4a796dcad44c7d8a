#pragma once

#include "core/errors.hpp"
#include "core/json.hpp"
#include "core/text.hpp"
#include "strip/strip.hpp"

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vesk::assist {

// ---- Settings and constants ----

// The chat server used when neither VESK_OMLX_BASE nor OMLX_BASE is set: omlx on the loopback address.
inline constexpr const char* DEFAULT_OMLX_BASE = "http://127.0.0.1:8000/v1";
inline constexpr const char* DEFAULT_OMLX_MODEL = "local";
inline constexpr double DEFAULT_TEMPERATURE = 0.2;
inline constexpr double DEFAULT_TIMEOUT_SECONDS = 120;
inline constexpr size_t MAX_SENT_CHARACTERS = 12000;  // of the user text sent to the model
inline constexpr size_t MAX_ERROR_BODY_CHARACTERS = 400;
// The largest answer read from the chat server; a summary of short bullets is a few kilobytes.
inline constexpr size_t MAX_ANSWER_BYTES = 8u << 20;
inline constexpr size_t MOCK_PREVIEW_LINES = 8;
inline constexpr size_t MOCK_PREVIEW_CHARACTERS = 400;

inline constexpr const char* SYSTEM_PROMPT =
    "You assist an Italian civil-record genealogy operator. Summarize research context into short bullets: "
    "subjects, places, years, open questions. Never invent act numbers or approve merges. Do not claim to read "
    "handwriting better than Transkribus.";

inline constexpr const char* MOCK_NOTE =
    "Set --mode live with omlx serving on VESK_OMLX_BASE (default :8000/v1). Transkribus remains primary HTR "
    "\u2014 no LLM-NAS.";

inline constexpr const char* SOURCE_AI_PACK = "ai.pack";

// A failure of the chat server or of its answer; the message is what the operator sees.
class AssistError : public core::Error {
  using core::Error::Error;
};

// ---- Records ----

struct ChatMessage {
  std::string role;
  std::string content;
};

// One summary. The mock carries a note and no base; a live summary carries the base and no note.
struct SummaryResult {
  std::string mode;  // "mock" or "live"
  std::string model;
  std::optional<std::string> base;
  std::string summary;
  std::optional<std::string> note;
  std::optional<std::string> source;  // set by the command: file path, FIND.md path or "ai.pack"

  // Return the printed form: mock {mode, model, summary, note, source}, live {mode, model, base, summary, source}.
  core::Json to_json() const;
};

// ---- Text helpers ----

// Return the bytes as UTF-8 text, each undecodable byte replaced by U+FFFD.
std::string decode_utf8_lossy(std::string_view bytes);

// Return the number of characters (code points) of UTF-8 text.
size_t character_count(std::string_view text);

// Return the first n characters of UTF-8 text.
std::string_view first_characters(std::string_view text, size_t n);

// ---- Client ----

// Return the chat server's base URL: VESK_OMLX_BASE, else OMLX_BASE (each trimmed), else the default,
// without trailing slashes.
std::string omlx_base();

// Return the model id: the one given when not empty, else VESK_OMLX_MODEL, else "local".
std::string resolve_model(const std::optional<std::string>& model = std::nullopt);

// Return the chat-completions request body: {"model", "messages", "temperature"} with ", " and ": "
// separators and non-ASCII characters as \u escapes.
std::string chat_request_body(const std::vector<ChatMessage>& messages, const std::string& model,
                              double temperature = DEFAULT_TEMPERATURE);

// POST the messages to <base>/chat/completions and return the server's JSON answer; throw AssistError
// for an unreachable server, an HTTP error status or an answer that is not JSON.
core::Json chat_completions(const std::vector<ChatMessage>& messages,
                            const std::optional<std::string>& model = std::nullopt,
                            const std::optional<std::string>& base = std::nullopt,
                            double temperature = DEFAULT_TEMPERATURE,
                            double timeout_seconds = DEFAULT_TIMEOUT_SECONDS);

// ---- Summaries ----

// Return the offline summary: a preview of the first non-blank lines; calls nothing.
SummaryResult mock_summarize(std::string_view text);

// Summarise text in mode "mock" (default) or "live"; throw InvalidValue for any other mode and
// AssistError when the server fails or its answer lacks choices[0].message.content. Live mode strips the
// text against the registry index (with none, every full number is masked) before anything is sent.
SummaryResult summarize_text(std::string_view text, std::string_view mode = "mock",
                             const std::optional<std::string>& model = std::nullopt,
                             const std::optional<std::string>& base = std::nullopt,
                             const strip::RegistryIndex& registry = {});

// Return text from the chat server as it may safely reach a terminal: every control character but line feed
// and tab, DEL, C1 control, bidirectional override and byte that is not UTF-8 is written out as \x1b or \u202e.
inline std::string visible_text(std::string_view text) { return core::visible_text(text, core::LineBreaks::keep); }

}  // namespace vesk::assist
