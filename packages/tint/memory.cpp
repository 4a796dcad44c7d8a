#include "tint/tint.hpp"

#include "core/errors.hpp"
#include "core/fs.hpp"
#include "core/process.hpp"
#include "core/text.hpp"

#include <cctype>
#include <charconv>

namespace vesk::tint {

namespace {

// Parse a whole text of decimal digits; nothing for anything else.
std::optional<long long> whole_number(std::string_view text) {
  long long value = 0;
  if (text.empty()) return std::nullopt;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (ec != std::errc() || end != text.data() + text.size() || value < 0) return std::nullopt;
  return value;
}

// The value after "<name>" at the start of a line, trimmed and without a trailing ".".
std::optional<long long> vm_stat_count(std::string_view output, std::string_view name) {
  for (std::string_view line : core::split_lines(output)) {
    if (line.substr(0, name.size()) != name) continue;
    std::string_view value = core::trim(line.substr(name.size()));
    if (!value.empty() && value.back() == '.') value.remove_suffix(1);
    return whole_number(value);
  }
  return std::nullopt;
}

}  // namespace

std::optional<long long> meminfo_available_mb(std::string_view meminfo) {
  constexpr std::string_view NAME = "MemAvailable:";
  for (std::string_view line : core::split_lines(meminfo)) {
    if (line.substr(0, NAME.size()) != NAME) continue;
    // The figure is the first word after the name, in kibibytes ("MemAvailable:  8123456 kB").
    std::string_view rest = core::trim(line.substr(NAME.size()));
    std::string_view word = rest.substr(0, rest.find_first_of(" \t"));
    auto kib = whole_number(word);
    if (!kib) throw core::InvalidValue("unreadable MemAvailable line: " + std::string(line));
    return *kib / 1024;
  }
  return std::nullopt;
}

std::optional<long long> vm_stat_free_mb(std::string_view output) {
  long long page_size = 4096;
  for (std::string_view line : core::split_lines(output)) {
    if (line.find("page size of") == std::string_view::npos) continue;
    std::string digits;
    for (char ch : line)
      if (std::isdigit(static_cast<unsigned char>(ch))) digits += ch;
    if (auto size = whole_number(digits)) page_size = *size;
    break;
  }
  auto free_pages = vm_stat_count(output, "Pages free:");
  auto inactive_pages = vm_stat_count(output, "Pages inactive:");
  if (!free_pages || !inactive_pages) return std::nullopt;
  // Long double keeps absurd counts from overflowing; real figures are far inside its exact range.
  long double mb = (static_cast<long double>(*free_pages) + static_cast<long double>(*inactive_pages)) *
                   static_cast<long double>(page_size) / 1048576.0L;
  if (mb > 1e15L) return std::nullopt;
  return static_cast<long long>(mb);
}

std::optional<long long> free_ram_mb(const fs::path& meminfo) {
  std::error_code ec;
  if (fs::exists(meminfo, ec)) {
    try {
      if (auto mb = meminfo_available_mb(core::read_file(meminfo))) return mb;
    } catch (const core::Error&) {
      return std::nullopt;
    }
  }
  // Systems without /proc report memory through vm_stat.
  if (!core::find_executable("vm_stat")) return std::nullopt;
  try {
    core::ProcessResult r = core::run_process({.argv = {"vm_stat"}, .timeout_seconds = VM_STAT_TIMEOUT_SECONDS});
    if (!r.ok()) return std::nullopt;
    return vm_stat_free_mb(r.out);
  } catch (const core::Error&) {
    // vm_stat could not be started or read: free memory is unknown.
    return std::nullopt;
  }
}

}  // namespace vesk::tint
