#pragma once

#include "core/errors.hpp"
#include "core/json.hpp"

#include <cstddef>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vesk::tint {

namespace fs = std::filesystem;

// ---- Constants ----

inline constexpr long long MIN_FREE_RAM_MB = 4096;  // free memory needed for automatic live mode
inline constexpr const char* JAVA_HEAP_OPTION = "-Xmx2g";
inline constexpr const char* RUNNER_MAIN_CLASS = "eu.fbk.dh.tint.runner.TintRunner";
inline constexpr double RUN_TIMEOUT_SECONDS = 600;
inline constexpr double VM_STAT_TIMEOUT_SECONDS = 5;
inline constexpr size_t MAX_FAILURE_CHARACTERS = 500;  // of the runner's output quoted in a failure

inline constexpr const char* MODE_MOCK = "mock";
inline constexpr const char* MODE_LIVE = "live";
inline constexpr const char* MODE_SKIPPED = "skipped";

inline constexpr const char* NOTE_LINE = "note: suggestions only \u2014 never auto-merge into truth.ged";

// A live run that cannot be made or fails; the message is what the operator sees.
class TintError : public core::Error {
  using core::Error::Error;
};

// ---- Records ----

// One named entity; offsets are character offsets, absent when unknown.
struct TintEntity {
  std::string text;
  std::string label;  // the toolkit's NER label: "PER", "LOC", "DATE", …
  std::optional<long long> start;
  std::optional<long long> end;

  // Return {text, label, start, end} in this order.
  core::Json to_json() const;
  bool operator==(const TintEntity&) const = default;
};

struct TintResult {
  std::string text;  // the trimmed input
  std::vector<TintEntity> entities;
  std::string mode;  // "mock", "live" or "skipped"
  std::optional<std::string> skipped_reason;

  // Return {text, entities, mode, skipped_reason, raw_path (null), auto_merge (false)} in this order.
  core::Json to_json() const;
};

enum class TintMode { mock, live };

// What annotate asks of the machine, replaceable so that tests need neither real memory figures nor
// a ten-minute wait.
struct AnnotateSeams {
  std::function<std::optional<long long>()> free_ram{};  // empty: free_ram_mb()
  double timeout_seconds = RUN_TIMEOUT_SECONDS;
};

// ---- Free memory ----

// Return MiB from the first "MemAvailable:" line of a /proc/meminfo text; nothing when there is no such
// line; throw InvalidValue when the line's value does not parse.
std::optional<long long> meminfo_available_mb(std::string_view meminfo);

// Return (free + inactive pages) × page size in MiB from vm_stat output; nothing when a count is missing.
std::optional<long long> vm_stat_free_mb(std::string_view output);

// Return free memory in MiB: /proc/meminfo (the given file), else vm_stat when it is on the search path;
// nothing when it cannot be told.
std::optional<long long> free_ram_mb(const fs::path& meminfo = "/proc/meminfo");

// ---- Modes ----

struct ModeChoice {
  std::string mode;                           // "mock", "live" or "skipped"
  std::optional<std::string> skipped_reason;  // set for "skipped"
};

// Choose the mode: an explicit one as it is; else mock without VESK_TINT_HOME, live when VESK_TINT_FORCE
// is on, else live only with at least MIN_FREE_RAM_MB free (memory is asked only in that last case).
ModeChoice resolve_mode(std::optional<TintMode> mode, const std::function<std::optional<long long>()>& free_ram = {});

// ---- Entities ----

// Return the entities of a toolkit document: runs of tokens with one label, never across sentences.
std::vector<TintEntity> parse_tint_json(const core::Json& document);
// Read the toolkit's JSON output file and return its entities.
std::vector<TintEntity> parse_tint_json(const fs::path& path);

// Return the mock's entities: fixed names, places and a month, matched case-sensitively.
std::vector<TintEntity> mock_entities(std::string_view text);

// ---- Running the toolkit ----

// Run Tint from its installation folder on the text and return the entities it found; throw TintError.
std::vector<TintEntity> run_tint(const fs::path& home, std::string_view text,
                                 double timeout_seconds = RUN_TIMEOUT_SECONDS);

// Return the entities of a text: mock, live (Tint), or skipped (the mock's entities with a reason).
// Throws InvalidValue for blank text and TintError for a live run that cannot be made or fails.
TintResult annotate(std::string_view text, std::optional<TintMode> mode = std::nullopt,
                    const std::optional<std::string>& tint_home = std::nullopt, const AnnotateSeams& seams = {});

}  // namespace vesk::tint
