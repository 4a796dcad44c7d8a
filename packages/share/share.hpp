#pragma once

#include "core/errors.hpp"
#include "core/json.hpp"
#include "core/regex.hpp"
#include "vault/vault.hpp"

#include <array>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vesk::share {

namespace fs = std::filesystem;

// ---- Privacy-scrubbed export ----

inline constexpr const char* MODE_FAMILY = "family";
inline constexpr const char* MODE_PUBLIC = "public";

// Return the local calendar year now.
int local_year();

// Nobody is taken to live longer than this many years.
inline constexpr int MAXIMUM_AGE = 110;

// Births in this year or later count as living: the local calendar year minus MAXIMUM_AGE, fixed at start-up.
// Inline, so that it is set before any other start-up code that reads it.
inline const int LIVING_BIRTH_YEAR_CUTOFF = local_year() - MAXIMUM_AGE;

// Nine digits in the 3-2-4 grouping (any run of separators between) or in a row. Separators are the
// dashes, blanks, dots and slashes, and also the underscore, the minus sign U+2212, the soft hyphen and
// the zero-width characters, which a reader does not see but which would split the number for a pattern.
inline constexpr std::string_view SSN_FULL_RE =
    R"((?<![A-Za-z0-9])(?:\d{3}[-\s.\x{2010}-\x{2015}\x{2212}\x{00AD}\x{200B}-\x{200D}\x{2060}\x{FEFF}_/]*+\d{2})"
    R"([-\s.\x{2010}-\x{2015}\x{2212}\x{00AD}\x{200B}-\x{200D}\x{2060}\x{FEFF}_/]*+\d{4}|\d{9})(?![A-Za-z0-9]))";
// Local and research-folder paths (case-insensitive): macOS, Linux and mounted volumes, the home folder,
// Windows drive and UNC paths, and the research layout written with either slash.
inline constexpr std::string_view PATH_RE =
    R"((?:(?<![A-Za-z0-9])[A-Za-z]:[\\/][^\s]*|\\\\[^\s\\]+\\[^\s]*|/Users/[^\s]+|/home/[^\s]+|(?<!\S)~/[^\s]*|)"
    R"(/Volumes/[^\s]+|/mnt/[^\s]+|/media/[^\s]+|/opt/[^\s]+|Desktop[\\/]family[^\s]*|VeskVault[\\/][^\s]*|)"
    R"((?:research[\\/])?digs[\\/][^\s]*|research[\\/](?:sources|acts|vault|letters|digs|reports)[\\/][^\s]*|)"
    R"(vault[\\/]claims[^\s]*|DNA\s+\S+\.zip))";

// DNA-test vocabulary (case-insensitive).
inline constexpr std::string_view DNA_RE =
    R"(\b(AncestryDNA|23andMe|DNA\s+kit|DNA\s+zip|SNP|genotype|VCF|microarray)\b)";

// One pattern that the finished site must not contain, with the label its finding carries.
struct ForbiddenPattern {
  std::string_view pattern;
  std::string_view label;
  core::Regex::Case case_mode;
};

inline constexpr std::array<ForbiddenPattern, 8> ASSERT_FORBIDDEN = {{
    {"/Users/", "absolute /Users/ path", core::Regex::Case::insensitive},
    {"/opt/", "absolute /opt/ path", core::Regex::Case::insensitive},
    {"(?:research/)?digs/", "research dig path", core::Regex::Case::insensitive},
    {"research/(?:sources|acts|vault|letters|digs|reports)/", "research/ layout path", core::Regex::Case::insensitive},
    {"research/vault/", "vault path", core::Regex::Case::insensitive},
    {R"(\bAncestryDNA\b)", "AncestryDNA", core::Regex::Case::insensitive},
    {R"(\bDigs?:\s)", "Dig(s): breadcrumb", core::Regex::Case::insensitive},
    {SSN_FULL_RE, "full SSN (use last-4 only on site)", core::Regex::Case::sensitive},
}};

// The privacy assert found something; the message lists every finding.
class PrivacyAssertError : public core::Error {
  using core::Error::Error;
};

// The note a public site's family.ged carries in its header.
inline constexpr std::string_view PUBLIC_HEADER_NOTE =
    "Public family tree. Anyone who may be living is shown only as Living Relative.";

// Throw InvalidValue unless the mode is "family" or "public".
void require_mode(const std::string& mode);

// Return the text with every full SSN replaced by "XXX-XX-" and its last four digits.
std::string mask_ssn(std::string_view text);

// The scrubbed GEDCOM body and the individuals judged living, in file order.
struct ExportResult {
  std::string body;                 // lines joined by "\n", with one trailing "\n"
  std::vector<std::string> living;  // xrefs with their "@" signs
};

// Scrub GEDCOM text for the share site in the given mode.
ExportResult export_gedcom_text(std::string_view text, const std::string& mode);

// Line operations of the export, over single lines and record blocks (lines without line ends).

// Return the first year 1600-2099 written in the text, or nothing.
std::optional<int> parse_year(std::string_view text);
// Return the cleaned note line, or nothing when the line is to be dropped.
std::optional<std::string> scrub_note_line(std::string_view line);
// Judge one individual's block on its own evidence (death-class events, dated birth, christening or
// baptism); no evidence means living.
bool is_living(const std::vector<std::string>& block);
// Return one individual's block as the site shows it.
std::vector<std::string> redact_block(const std::vector<std::string>& block, const std::string& mode, bool living);
// Return the header lines (everything before the first individual or family) as the site shows them.
std::vector<std::string> scrub_header(const std::vector<std::string>& lines);
// Return every line of a tree as the site shows it, and the living individuals' xrefs.
std::pair<std::vector<std::string>, std::vector<std::string>> rewrite_gedcom(const std::vector<std::string>& lines,
                                                                             const std::string& mode);

// ---- Site build and privacy assert ----

// Scan every text file of a built site; throw PrivacyAssertError listing what was found.
void assert_dist_clean(const fs::path& dist_dir,
                       const std::optional<std::vector<std::string>>& registry_secret_ids = std::nullopt);

// What a build left out by the public allow-list: line counts by tag.
struct BuildReport {
  std::map<std::string, size_t, std::less<>> left_out;
};

// Build share/dist of a project in staging and put it in place only when the privacy assert and the
// independent check pass; return the site folder. `report`, when given, receives what was left out.
fs::path build_share(const vault::Project& project, const std::string& mode = MODE_FAMILY,
                     BuildReport* report = nullptr);

// Return the mode recorded in a built site's build.json, or nothing when it has none.
std::optional<std::string> built_mode(const fs::path& dist_dir);

// ---- Pages deploy ----

// The deploy tool ran and reported failure.
class DeployError : public core::Error {
  using core::Error::Error;
};

// The Cloudflare API answered with an error, or with something that cannot be used.
class CloudflareApiError : public core::Error {
  using core::Error::Error;
};

// The outcome of one deploy (or dry run).
struct DeployResult {
  std::string project_name;
  fs::path dist_dir;
  std::string url;
  bool dry_run = false;
  std::vector<std::string> command;
  std::string stdout_text;  // standard output then standard error of the deploy run

  // The JSON form: project_name, dist_dir, url, dry_run, command.
  core::Json to_json() const;
};

// The Pages default domain: VESK_PAGES_DOMAIN, else the Pages service's own.
std::string pages_domain();

// Return the default host of a Pages project.
std::string pages_host(const std::string& name);

// Return "https://" and the default host of a Pages project.
std::string pages_url(const std::string& name);

// Return the Pages project name: the given one, else VESK_PAGES_PROJECT, else "vesk-" and a slug of the id.
std::string resolve_pages_project(const std::optional<std::string>& name, const std::string& project_id);

// Return the words that start wrangler: VESK_WRANGLER, else wrangler on the path, else npx --yes wrangler.
std::vector<std::string> wrangler_launcher();

// Publish (or, dry, only prepare) a project's share site on Cloudflare Pages.
DeployResult deploy_share(const vault::Project& project, const std::optional<std::string>& pages_project = std::nullopt,
                          const std::string& mode = MODE_FAMILY, bool rebuild = true, bool dry_run = false,
                          bool allow_ungated = false);

// Tell whether this machine can reach Cloudflare: credentials in the environment, or a wrangler login.
core::Json cloudflare_preflight();

// ---- Access gate ----

// The Access application that gates one Pages site.
struct AccessPlan {
  std::string pages_project;
  std::string domain;
  std::vector<std::string> emails;
  core::Json app_body;
  std::string mcp_hint;
};

// Return the addresses stripped, lower-cased and without repeats; throw InvalidValue on a bad or empty list.
std::vector<std::string> normalize_emails(const std::vector<std::string>& entries);

// Return the Access plan for a Pages project and its invited addresses.
AccessPlan build_access_plan(const std::string& pages_project, const std::vector<std::string>& emails,
                             const std::optional<std::string>& app_name = std::nullopt,
                             const std::string& session_duration = "24h");

// Return the plan as `share access-plan` prints it: domain, url, emails, app_body, mcp_hint.
core::Json access_plan_json(const AccessPlan& plan);

// Create or update the site's Access application (or, dry, show what would be sent); return the answer.
core::Json apply_access_plan(const AccessPlan& plan, const std::optional<std::string>& account_id = std::nullopt,
                             const std::optional<std::string>& api_token = std::nullopt, bool dry_run = false,
                             const std::optional<vault::Project>& project = std::nullopt);

// Return whether a Pages site is gated, with the admitted addresses.
core::Json access_status(const std::string& pages_project, const std::optional<std::string>& account_id = std::nullopt,
                         const std::optional<std::string>& api_token = std::nullopt,
                         const std::optional<vault::Project>& project = std::nullopt);

// Return the status when the site is gated; throw InvalidValue with the blocking message otherwise.
core::Json require_family_access(const std::string& pages_project,
                                 const std::optional<std::string>& account_id = std::nullopt,
                                 const std::optional<std::string>& api_token = std::nullopt);

// Return the raw entries of an e-mail list file (comments, blank lines and table remarks left out).
std::vector<std::string> load_emails_file(const fs::path& path);

// Return share/ACCESS-EMAILS.md of an existing project.
fs::path access_emails_path(const vault::Project& project);

// Write a project's invite list; return its path.
fs::path save_access_emails(const vault::Project& project, const std::vector<std::string>& emails,
                            const std::optional<std::string>& pages_project = std::nullopt);

// Return a project's invited addresses (empty when it has no list); never fails on a bad entry.
std::vector<std::string> load_project_access_emails(const vault::Project& project);

}  // namespace vesk::share
