#include "core/json.hpp"

#include "core/errors.hpp"
#include "core/fs.hpp"

namespace vesk::core {

namespace {

// nlohmann prefixes its messages with "[json.exception.parse_error.101] "; the operator needs only the rest.
std::string describe(const nlohmann::json::exception& e) {
  std::string text = e.what();
  if (!text.empty() && text.front() == '[') {
    auto close = text.find("] ");
    if (close != std::string::npos) text.erase(0, close + 2);
  }
  return text;
}

// Nesting beyond this is no document the kit writes or reads; refusing it keeps every recursive walk of a value
// (copies, dumps, destruction) well inside the stack.
constexpr int MAX_JSON_DEPTH = 512;

// Throw InvalidValue when arrays and objects nest deeper than MAX_JSON_DEPTH (strings are skipped).
void check_depth(std::string_view text) {
  int depth = 0;
  bool in_string = false;
  for (size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (in_string) {
      if (c == '\\') {
        ++i;
      } else if (c == '"') {
        in_string = false;
      }
    } else if (c == '"') {
      in_string = true;
    } else if (c == '[' || c == '{') {
      if (++depth > MAX_JSON_DEPTH) {
        throw InvalidValue("JSON nests deeper than " + std::to_string(MAX_JSON_DEPTH) + " levels at byte " +
                           std::to_string(i));
      }
    } else if (c == ']' || c == '}') {
      --depth;
    }
  }
}

}  // namespace

Json parse_json(std::string_view text) {
  check_depth(text);
  try {
    return Json::parse(text.begin(), text.end());
  } catch (const nlohmann::json::exception& e) {
    throw InvalidValue(describe(e));
  }
}

Json read_json_file(const std::filesystem::path& path) {
  return parse_json(read_file(path));
}

std::string dump_json(const Json& value) {
  try {
    return value.dump(2, ' ', true) + "\n";
  } catch (const nlohmann::json::exception& e) {
    throw InvalidValue(describe(e));
  }
}

std::string canonical_json(const Json& value) {
  // nlohmann::json stores objects in a std::map, so converting sorts keys byte-wise,
  // which for UTF-8 is code-point order; ensure_ascii gives lowercase \u escapes.
  try {
    const nlohmann::json sorted(value);
    return sorted.dump(-1, ' ', true);
  } catch (const nlohmann::json::exception& e) {
    throw InvalidValue(describe(e));
  }
}

void write_json_file(const std::filesystem::path& path, const Json& value, unsigned mode) {
  write_file_atomic(path, dump_json(value), mode);
}

std::string json_as_text(const Json& value) {
  if (value.is_string()) return value.get<std::string>();
  if (value.is_null()) return "";
  return value.dump();
}

bool is_truthy(const Json& value) {
  if (value.is_null()) return false;
  if (value.is_boolean()) return value.get<bool>();
  if (value.is_number_integer()) return value.get<long long>() != 0;
  if (value.is_number_unsigned()) return value.get<unsigned long long>() != 0;
  if (value.is_number_float()) return value.get<double>() != 0.0;
  if (value.is_string()) return !value.get_ref<const std::string&>().empty();
  if (value.is_array() || value.is_object()) return !value.empty();
  return true;
}

namespace {

std::string spaced_line(const Json& value) {
  if (value.is_object()) {
    std::string out = "{";
    bool first = true;
    for (auto it = value.begin(); it != value.end(); ++it) {
      out += (first ? "" : ", ") + Json(it.key()).dump(-1, ' ', true) + ": " + spaced_line(it.value());
      first = false;
    }
    return out + "}";
  }
  if (value.is_array()) {
    std::string out = "[";
    for (size_t i = 0; i < value.size(); ++i) out += (i ? ", " : "") + spaced_line(value[i]);
    return out + "]";
  }
  return value.dump(-1, ' ', true);
}

}  // namespace

std::string dump_json_line(const Json& value) {
  try {
    return spaced_line(value);
  } catch (const nlohmann::json::exception& e) {
    throw InvalidValue(describe(e));
  }
}

}  // namespace vesk::core
