#pragma once

#include "core/json.hpp"

#include <optional>
#include <string>
#include <string_view>

// The legal content of the triage (rules, flag texts, routes, the disclaimer), read at run time from the dated,
// sourced data file shipped with the program, so that a change of the law is a change of data with its source.
namespace vesk::citizenship {

// Where the legal data file lives, relative to the packages folder.
inline constexpr const char* LEGAL_DATA_FILE = "citizenship/data/legal.json";

class LegalData {
 public:
  // The data file, read once per process; a missing or malformed file fails the command that needs it.
  static const LegalData& get();
  // From a parsed data file (tests, and the loader above); InvalidValue names what is missing.
  static LegalData from_json(core::Json data);

  const std::string& as_of() const { return as_of_; }
  int stale_after_days() const { return stale_after_days_; }
  const std::string& disclaimer() const { return disclaimer_; }
  const core::Json& data() const { return data_; }

  // The warning that the legal content may be stale, when `today` (yyyymmdd) is more than stale_after_days
  // after as_of; nothing otherwise.
  std::optional<std::string> stale_warning(long today) const;
  // The same for today's date.
  std::optional<std::string> stale_warning() const;

  // A rule's value (a date as yyyymmdd, a number of years, an amount); InvalidValue when missing.
  long rule(std::string_view name) const;
  // The source ids a rule rests on.
  const core::Json& rule_sources(std::string_view name) const;

  // One object per source id: id, statement, law, article, date, read_at, read_on, confirmed.
  core::Json sources(const core::Json& ids) const;
  // True when every source id named is confirmed (an empty list counts as confirmed).
  bool confirmed(const core::Json& ids) const;

  // A text entry of a section ("flags", "routes", "soft_flags") by code: an object with at least title,
  // detail and sources; InvalidValue when missing.
  const core::Json& entry(std::string_view section, std::string_view code) const;

  // "Law 91/1992 art. 3-bis c. 1 (2025-05-23), read at <where> on <day>" with ", unconfirmed" when not confirmed.
  std::string cite(std::string_view source_id) const;

 private:
  core::Json data_;
  std::string as_of_;
  int stale_after_days_ = 180;
  std::string disclaimer_;
};

// Days from one yyyymmdd date to another (negative when `to` is earlier).
long days_between(long from, long to);

// "2026-12-18" -> 20261218; nothing when the text is not such a date.
std::optional<long> iso_day(std::string_view text);

}  // namespace vesk::citizenship
