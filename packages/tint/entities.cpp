#include "tint/tint.hpp"

#include "tint/detail.hpp"

#include "core/errors.hpp"
#include "core/fs.hpp"
#include "core/text.hpp"

#include <array>
#include <utility>

namespace vesk::tint {

namespace {

// A member that is a non-empty text, else nothing.
std::optional<std::string> text_member(const core::Json& object, const char* name) {
  auto it = object.find(name);
  if (it == object.end() || !it->is_string()) return std::nullopt;
  const std::string& value = it->get_ref<const std::string&>();
  if (value.empty()) return std::nullopt;
  return value;
}

// A member that is an integer, else nothing.
std::optional<long long> offset_member(const core::Json& object, const char* name) {
  auto it = object.find(name);
  if (it == object.end() || !it->is_number_integer()) return std::nullopt;
  return it->get<long long>();
}

core::Json offset_json(const std::optional<long long>& offset) {
  return offset ? core::Json(*offset) : core::Json(nullptr);
}

// The fixed strings the mock looks for, in the order it reports them.
constexpr std::array<std::pair<const char*, const char*>, 5> MOCK_TERMS = {{
    {"Giuseppe Rossi", "PER"},
    {"Marco Rossi", "PER"},
    {"Sellia", "LOC"},
    {"Milano", "LOC"},
    {"marzo", "DATE"},
}};

}  // namespace

core::Json TintEntity::to_json() const {
  core::Json out = core::Json::object();
  out["text"] = text;
  out["label"] = label;
  out["start"] = offset_json(start);
  out["end"] = offset_json(end);
  return out;
}

core::Json TintResult::to_json() const {
  core::Json out = core::Json::object();
  out["text"] = text;
  out["entities"] = core::Json::array();
  for (const auto& entity : entities) out["entities"].push_back(entity.to_json());
  out["mode"] = mode;
  out["skipped_reason"] = skipped_reason ? core::Json(*skipped_reason) : core::Json(nullptr);
  out["raw_path"] = nullptr;
  out["auto_merge"] = false;
  return out;
}

std::vector<TintEntity> parse_tint_json(const core::Json& document) {
  std::vector<TintEntity> entities;
  if (!document.is_object()) return entities;
  auto sentences = document.find("sentences");
  if (sentences == document.end() || !sentences->is_array()) return entities;
  for (const auto& sentence : *sentences) {
    if (!sentence.is_object()) continue;
    auto tokens = sentence.find("tokens");
    if (tokens == sentence.end() || !tokens->is_array()) continue;
    std::optional<TintEntity> open;
    std::vector<std::string> words;
    auto close = [&] {
      if (!open) return;
      open->text = core::join(words, " ");
      entities.push_back(std::move(*open));
      open.reset();
      words.clear();
    };
    for (const auto& token : *tokens) {
      if (!token.is_object()) {
        close();
        continue;
      }
      std::string label = text_member(token, "ner").value_or("O");
      std::string word = text_member(token, "word").value_or(text_member(token, "originalText").value_or(""));
      if (label == "O" || word.empty()) {
        close();
        continue;
      }
      auto end = offset_member(token, "characterOffsetEnd");
      if (open && open->label == label) {
        words.push_back(std::move(word));
        if (end) open->end = end;
        continue;
      }
      close();
      open = TintEntity{{}, label, offset_member(token, "characterOffsetBegin"), end};
      words.push_back(std::move(word));
    }
    close();  // entities never span sentences
  }
  return entities;
}

std::vector<TintEntity> parse_tint_json(const fs::path& path) {
  core::Json document;
  try {
    document = core::read_json_file(path);
  } catch (const core::InvalidValue& e) {
    throw TintError("TintRunner output is not valid JSON: " + std::string(e.what()));
  }
  return parse_tint_json(document);
}

std::vector<TintEntity> mock_entities(std::string_view text) {
  std::vector<TintEntity> entities;
  for (const auto& [term, label] : MOCK_TERMS) {
    size_t at = text.find(term);
    if (at == std::string_view::npos) continue;
    long long start = static_cast<long long>(detail::character_count(text.substr(0, at)));
    long long length = static_cast<long long>(detail::character_count(term));
    entities.push_back({term, label, start, start + length});
  }
  return entities;
}

}  // namespace vesk::tint
