#pragma once

// The table of identity-number leaks that every outbound path is tested against (strip text, the share
// scrub and its independent assert, the AI pack, assist): each raw text leaks its secret unless masked.

#include "core/fs.hpp"
#include "core/json.hpp"
#include "strip/identity_numbers.hpp"

#include <cctype>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace vesk::strip::testing {

struct OutboundLeak {
  std::string name;
  std::string raw;
  std::string secret;  // upper-case letters and digits that must not survive in any spacing
};

// Return the table of cases (packages/strip/tests/data/outbound_leaks.json).
inline std::vector<OutboundLeak> outbound_leaks() {
  const std::string text =
      core::read_file(std::filesystem::path(VESK_SOURCE_DIR) / "packages/strip/tests/data/outbound_leaks.json");
  core::Json table = core::parse_json(text);
  std::vector<OutboundLeak> out;
  for (const auto& c : table.at("cases")) out.push_back({c.at("name"), c.at("raw"), c.at("secret")});
  return out;
}

// True when the secret's letters and digits stand in the text in a row, whatever separators, invisible
// characters, widths or continuation lines stand between them.
inline bool leaks(std::string_view text, const std::string& secret) {
  NormalizedText n = normalize_for_matching(text);
  std::string compact;
  for (char c : n.text) {
    if (std::isalnum(static_cast<unsigned char>(c))) compact.push_back(static_cast<char>(std::toupper(static_cast<unsigned char>(c))));
  }
  return compact.find(secret) != std::string::npos;
}

}  // namespace vesk::strip::testing
