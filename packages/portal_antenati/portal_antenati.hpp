#pragma once

#include "core/json.hpp"
#include "playbook/playbook.hpp"
#include "portal/portal.hpp"
#include "truth/truth.hpp"
#include "vault/vault.hpp"

#include <array>
#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vesk::portal_antenati {

namespace fs = std::filesystem;

// ---- Hosts: every host name this adapter knows, in one place ----

namespace sites {
// The Antenati portal, the culture ministry's domain and its IIIF image host.
inline constexpr const char* ANTENATI_PORTAL = "antenati.cultura.gov.it";
inline constexpr const char* CULTURE_MINISTRY = "cultura.gov.it";
inline constexpr const char* ANTENATI_IIIF = "iiif-antenati.cultura.gov.it";
// The loopback host, by name and by address: plain http is allowed only here (local test peers).
inline constexpr const char* LOOPBACK_NAME = "localhost";
inline constexpr const char* LOOPBACK_ADDRESS = "127.0.0.1";
// CDN and cloud-storage domain suffixes that an output folder must never name.
inline constexpr const char* CLOUDFRONT_SUFFIX = ".cloudfront.net";
inline constexpr const char* AWS_SUFFIX = ".amazonaws.com";
}  // namespace sites

// ---- Constants ----

// Images stay on local disk: no runner may ever upload to a CDN.
inline constexpr bool ALLOW_CDN_UPLOAD = false;

inline const std::array<std::string, 12> REMOTE_SCHEMES = {"gs",   "s3",   "cdn",  "ftp",  "gcs",   "data",
                                                           "file", "ftps", "http", "wasb", "azure", "https"};
inline const std::array<std::string, 4> CDN_HOST_MARKERS = {"cdn.", sites::CLOUDFRONT_SUFFIX, ".akamai",
                                                            "cloudflare"};
inline const std::array<std::string, 5> ALLOWED_LIVE_HOST_SUFFIXES = {
    sites::ANTENATI_PORTAL, sites::CULTURE_MINISTRY, sites::ANTENATI_IIIF, sites::LOOPBACK_NAME,
    sites::LOOPBACK_ADDRESS};

inline constexpr size_t DEFAULT_MAX_BYTES = 15728640;
inline constexpr double DEFAULT_TIMEOUT_SEC = 60;
inline constexpr const char* USER_AGENT = "vesk-portal-antenati/0.1 (+local-vault; operator-initiated)";
inline constexpr size_t FETCH_READ_SIZE = 65536;
inline constexpr size_t FIXTURE_HASH_READ_SIZE = 1048576;

inline constexpr const char* ENV_LIVE_STUB = "VESK_ANTENATI_LIVE_STUB";
inline constexpr const char* DEFAULT_OUTPUT_DIR = "raw";
inline constexpr const char* MANIFEST_FIXTURE = "portal_antenati/data/synthetic_iiif_manifest.json";
inline constexpr const char* TILE_FIXTURE = "portal_antenati/data/synthetic_tile.png";
inline constexpr const char* SYNTHETIC_MANIFEST_ID = "synthetic://antenati";
inline constexpr const char* LIVE_STUB_MANIFEST_ID = "live_stub://antenati";
inline constexpr const char* LIVE_STUB_IIIF_REF = "live_stub://synthetic_tile";

// ---- Records ----

// One content-addressed image in the project.
struct BlobRecord {
  std::string sha256;
  std::string filename;    // digest and suffix
  std::string local_path;  // the blob's path relative to the project folder, "/"-separated

  // Return {sha256, filename, local_path}.
  core::Json to_json() const;
};

// The arguments of one Antenati run in a project; the live-only ones are ignored by cassette runs.
struct AntenatiOptions {
  std::string mode = "cassette";
  std::string output_dir = DEFAULT_OUTPUT_DIR;
  std::optional<std::string> task_id{};  // loads playbook/tasks/<task_id>.json, which then supplies the
                                         // output folder, person references and query
  std::optional<fs::path> task_file{};   // a task file anywhere, used as task_id's file is (task_id wins)
  std::vector<std::string> person_refs{};
  core::Json query = core::Json::object();
  std::optional<std::string> image_url{};
  std::optional<long long> max_requests{};  // absent or 0 without a task: 5; with a task it replaces the task's
  std::optional<long long> max_bytes{};     // absent or 0: DEFAULT_MAX_BYTES
  portal::RunContext context{};  // a packet the inbox already holds, and how the run came
};

// ---- Output folder ----

// Return the folder's resolved absolute path, inside the project, or throw RemoteOutputError with the reason.
fs::path validate_local_output_dir(const vault::Project& project, const std::string& output_dir);

// Return where images really go: the validated folder, or raw/ when it is the evidence inbox or inside it
// (the inbox holds packets only).
fs::path image_destination(const vault::Project& project, const fs::path& resolved_dir);

// ---- Tasks ----

// Return a task id fit to name a file in playbook/tasks/, or throw InvalidValue "invalid task_id: '<id>'".
std::string screen_task_id(const std::string& task_id);

// Load playbook/tasks/<task_id>.json of a project as an antenati task (output_dir default "raw").
playbook::Task load_task(const vault::Project& project, const std::string& task_id);

// Load a task file anywhere as an antenati task, with load_task's rules and messages (the path as given
// stands where the id would).
playbook::Task load_task_file(const fs::path& path);

// Put a --task value into the options: a file that exists is a task file, anything else a task id.
void set_task_argument(AntenatiOptions& options, const std::string& value);

// ---- Fixtures and blobs ----

// Read the IIIF manifest fixture (default: the shipped one); it must be a JSON object.
core::Json load_synthetic_manifest(const std::optional<fs::path>& path = std::nullopt);

// Return the manifest's "@id", else "id", else "synthetic://antenati".
std::string manifest_id_of(const core::Json& manifest);

// Return the image reference of the first image of the first canvas of the first sequence.
std::string first_image_ref(const core::Json& manifest);

// Copy a file into a folder under its SHA-256 name (it keeps its suffix, times and permissions);
// an existing blob of that name is left as it is. project_dir anchors the recorded local_path.
BlobRecord write_local_blob(const fs::path& source, const fs::path& dest_dir, const fs::path& project_dir);

// Write bytes into a folder under their SHA-256 name with the suffix; an existing blob is left as it is.
BlobRecord write_bytes_blob(std::string_view bytes, const fs::path& dest_dir, const fs::path& project_dir,
                            const std::string& suffix = ".bin");

// Return the blob suffix for a URL's path: .jpg (for .jpg/.jpeg), .png, .tif, .tiff, .jp2, .webp, else .bin.
std::string suffix_for_url(const std::string& url);

// ---- Packets and runs ----

// Build and validate the packet for one blob; writes nothing.
core::Json build_evidence_packet(const BlobRecord& blob, const std::string& iiif_ref, const std::string& manifest_id,
                                 const std::vector<std::string>& person_refs,
                                 const core::Json& query = core::Json::object(),
                                 const std::optional<std::string>& task_id = std::nullopt,
                                 const std::optional<std::string>& packet_id = std::nullopt,
                                 const std::string& mode = "cassette");

// Copy the fixture tile into a resolved destination and accept its packet; return the run result.
portal::RunResult run_synthetic_cassette(const vault::Project& project, const fs::path& dest_dir,
                                            const std::vector<std::string>& person_refs = {},
                                            const core::Json& query = core::Json::object(),
                                            const std::optional<std::string>& task_id = std::nullopt,
                                            const std::optional<core::Json>& manifest = std::nullopt,
                                            const std::optional<fs::path>& tile = std::nullopt,
                                            const portal::RunContext& context = {});

// True when the URL's host is one of ALLOWED_LIVE_HOST_SUFFIXES or below one of them.
bool host_allowed(const std::string& url);

// GET one image URL (https to an allowlisted host, or http to the loopback host) with the byte cap enforced
// while reading; redirects are followed only to URLs that pass the same rules. Failures are LiveFetchError.
std::string fetch_https_bytes(const std::string& url, size_t max_bytes = DEFAULT_MAX_BYTES,
                              double timeout = DEFAULT_TIMEOUT_SEC, const std::string& user_agent = USER_AGENT);

// True when VESK_ANTENATI_LIVE_STUB, trimmed, is "1", "true" or "yes".
bool live_stub_enabled();

// Cassette run: fixture manifest and tile, no network.
portal::RunResult run_cassette(const vault::Project& project, const AntenatiOptions& options);
portal::RunResult run_cassette(const vault::Project& project,
                                  const std::optional<std::string>& task_id = std::nullopt);

// Live run: one budgeted GET of the image URL (or the fixture tile with the live stub on).
portal::RunResult run_live(const vault::Project& project, const AntenatiOptions& options);

// Entry point: dispatch on the mode (trimmed, lower-cased) to run_cassette or run_live.
portal::RunResult run_antenati(const vault::Project& project, const AntenatiOptions& options);

}  // namespace vesk::portal_antenati
