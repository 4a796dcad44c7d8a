#pragma once

#include <filesystem>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

namespace vesk::core {

// Members keep the order in which they were added or read.
using Json = nlohmann::ordered_json;

// Parse JSON text; throw InvalidValue carrying the reader's description.
Json parse_json(std::string_view text);

// Read and parse a JSON file; throw NotFound when it cannot be read, InvalidValue when it does not parse.
Json read_json_file(const std::filesystem::path& path);

// Return the house output form: indent 2, non-ASCII as lowercase \u escapes, trailing line feed.
std::string dump_json(const Json& value);

// Return the value on one line with ", " and ": " separators, non-ASCII as \u escapes (no line feed).
std::string dump_json_line(const Json& value);

// Return the canonical compact form used under hashes and ciphertexts: keys sorted by code point, no whitespace.
std::string canonical_json(const Json& value);

// Write a value in the house form, atomically.
void write_json_file(const std::filesystem::path& path, const Json& value, unsigned mode = 0);

// Return the value as text the way a loosely typed reader would: strings as they are, other values as JSON.
std::string json_as_text(const Json& value);

// Truthiness as a loosely typed reader sees it: null, false, 0, "" and empty containers are false.
bool is_truthy(const Json& value);

}  // namespace vesk::core
