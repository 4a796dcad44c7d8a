#pragma once

#include "core/json.hpp"
#include "vault/vault.hpp"

#include <filesystem>
#include <optional>
#include <string>

namespace vesk::wire {

namespace fs = std::filesystem;

// The demo passphrase: a setting, since a built-in secret would be the same on every machine.
inline constexpr const char* ENV_DEMO_PASSPHRASE = "VESK_DEMO_PASSPHRASE";
inline constexpr const char* SHIPPED_DEMO_PASSPHRASE = "amber-lake-sample-words-local-use";
inline constexpr const char* SYNTHETIC_SSN = "269-93-5103";  // test data, never a real number
inline constexpr const char* DEFAULT_PROJECT = "rossi-demo";
inline constexpr const char* ENV_REPO_ROOT = "VESK_REPO_ROOT";
inline constexpr const char* FIXTURE_DIR = "fixtures/rossi";
inline constexpr const char* BUILD_MANIFEST = "CMakeLists.txt";  // marks the checkout root
inline constexpr const char* REPORT_REL = "share/golden_path_report.json";
inline constexpr const char* STRIP_SAMPLE = "Applicant SSN is 269-93-5103 for Marco Rossi.";
inline constexpr const char* ACT_IMAGE = "act_birth_marco.png";
// The act image is submitted from a copy inside the project, so that preparing it writes nothing
// into the fixture folder (which may be a read-only installation).
inline constexpr const char* HTR_STAGING_DIR = "htr";

// Return VESK_DEMO_PASSPHRASE when set, else the shipped demo passphrase.
std::string default_passphrase();

// Return the checkout root holding fixtures/rossi; throw NotFound when there is none.
fs::path find_repo_root();

// Resolve the demo's project: the id checked, then a vault root required (the option or VESK_VAULT_ROOT), so
// that the demo never lands in the default vault. InvalidValue otherwise.
vault::Project demo_project(const std::string& project_id, const std::optional<std::string>& vault_root);

struct GoldenPathOptions {
  std::optional<std::string> passphrase{};  // absent: default_passphrase()
  long long approve_limit = 2;
  bool auto_approve = false;
  bool reset = false;
};

// Drive the synthetic Rossi case through every layer and return the report (with report_path).
core::Json run_golden_path(const vault::Project& project, const GoldenPathOptions& options);


}  // namespace vesk::wire
