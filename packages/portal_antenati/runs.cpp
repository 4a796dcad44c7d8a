#include "portal_antenati/portal_antenati.hpp"

#include "core/data.hpp"
#include "core/errors.hpp"
#include "core/http.hpp"
#include "core/text.hpp"
#include "core/time.hpp"
#include "portal/portal.hpp"
#include "truth/truth.hpp"
#include "vault/vault.hpp"

#include <climits>
#include <system_error>

namespace vesk::portal_antenati {

namespace {

const char* const URL_REQUIRED =
    "live mode requires --image-url or task.query.iiif_image_url (or set VESK_ANTENATI_LIVE_STUB=1 for fixture pull)";

std::string normalised_mode(const std::string& mode) {
  std::string m = portal::lower(core::trim(mode));
  return m.empty() ? "cassette" : m;
}

// A packet id not yet taken in the inbox, so an accepted packet never replaces another.
std::string fresh_packet_id(const fs::path& project) {
  return portal::fresh_packet_id(project / truth::EVIDENCE_DIR, portal::packet_prefix(portal::Portal::antenati));
}

fs::path tile_fixture(const std::optional<fs::path>& tile) {
  if (tile) {
    std::error_code ec;
    if (!fs::is_regular_file(*tile, ec)) throw core::NotFound("synthetic tile fixture not found: " + tile->string());
    return *tile;
  }
  if (auto found = core::find_data_path(TILE_FIXTURE)) return *found;
  throw core::NotFound(std::string("synthetic tile fixture not found: ") + TILE_FIXTURE);
}

portal::RunResult run_result(const portal::Landing& landing, const BlobRecord& blob, const std::string& iiif_ref,
                             const std::string& mode, const std::optional<std::string>& task_id) {
  portal::RunResult result = portal::run_result(portal::Portal::antenati, mode, landing);
  result.task_id = task_id.value_or("");
  result.image = {blob.local_path, blob.sha256, iiif_ref};
  return result;
}

// The task the options name, by id or by file; none when they name none.
std::optional<playbook::Task> named_task(const vault::Project& project, const AntenatiOptions& options) {
  if (options.task_id) return load_task(project, *options.task_id);
  if (!options.task_file) return std::nullopt;
  project.ensure();
  return load_task_file(*options.task_file);
}

// The options with a task's output folder, people and query in place of the caller's; a task read from a
// file is recorded under the id the file gives.
AntenatiOptions with_task(const AntenatiOptions& options, const playbook::Task& task) {
  AntenatiOptions out = options;
  out.output_dir = task.output_dir;
  out.person_refs = task.person_refs;
  out.query = task.query;
  if (!out.task_id) out.task_id = task.task_id;
  return out;
}

}  // namespace

core::Json build_evidence_packet(const BlobRecord& blob, const std::string& iiif_ref, const std::string& manifest_id,
                                 const std::vector<std::string>& person_refs, const core::Json& query,
                                 const std::optional<std::string>& task_id, const std::optional<std::string>& packet_id,
                                 const std::string& mode) {
  const std::string m = portal::lower(core::trim(mode));
  portal::Candidate c;
  c.portal = portal::Portal::antenati;
  c.mode = m;
  c.packet_id = packet_id;
  c.person_refs = person_refs;
  c.fact = "BIRT";
  c.place = portal::json_text(query, "place");
  if (c.place.empty()) c.place = portal::json_text(query, "place_hint");
  c.note = m == "live"        ? "live IIIF \u2192 local vault (no CDN upload)"
           : m == "live_stub" ? "live_stub IIIF (fixture bytes; CI / no network)"
                              : "synthetic IIIF cassette (local disk only)";
  if (std::string name = portal::json_text(query, "name"); !name.empty()) c.note += "; subject=" + name;
  c.source_kind = "iiif";
  c.source_ref = iiif_ref;
  c.local_path = blob.local_path;

  core::Json iiif = core::Json::object();
  iiif["manifest_id"] = manifest_id;
  iiif["sha256"] = blob.sha256;
  iiif["mode"] = m;
  iiif["local_only"] = true;

  core::Json doctrine = core::Json::object();
  doctrine["antenati_local_only"] = true;
  doctrine["no_cdn_upload"] = true;

  c.members["iiif"] = std::move(iiif);
  c.members["doctrine"] = std::move(doctrine);
  if (task_id) c.members["task_id"] = *task_id;
  return portal::candidate_packet(c);
}

portal::RunResult run_synthetic_cassette(const vault::Project& project, const fs::path& dest_dir,
                                            const std::vector<std::string>& person_refs, const core::Json& query,
                                            const std::optional<std::string>& task_id,
                                            const std::optional<core::Json>& manifest,
                                            const std::optional<fs::path>& tile,
                                            const portal::RunContext& context) {
  static_assert(!ALLOW_CDN_UPLOAD, "images stay on local disk");
  const fs::path& folder = project.ensure();
  const fs::path dest = image_destination(project, dest_dir);
  const core::Json m = manifest ? *manifest : load_synthetic_manifest();
  if (!m.is_object()) throw core::InvalidValue("IIIF manifest must be a JSON object");
  const std::string manifest_id = manifest_id_of(m);
  const std::string iiif_ref = first_image_ref(m);
  BlobRecord blob = write_local_blob(tile_fixture(tile), dest, folder);
  core::Json packet = build_evidence_packet(blob, iiif_ref, manifest_id, person_refs, query, task_id,
                                            fresh_packet_id(folder), "cassette");
  const portal::Landing landing = portal::land_packet(project, packet, context.on_identical);
  portal::RunResult result = run_result(landing, blob, iiif_ref, "cassette", task_id);
  portal::record_run(project, result, packet, context);
  return result;
}

portal::RunResult run_cassette(const vault::Project& project, const AntenatiOptions& options) {
  static_assert(!ALLOW_CDN_UPLOAD, "images stay on local disk");
  AntenatiOptions o = options;
  if (auto task = named_task(project, o)) o = with_task(o, *task);
  fs::path dest = validate_local_output_dir(project, o.output_dir);
  return run_synthetic_cassette(project, dest, o.person_refs, o.query, o.task_id, std::nullopt, std::nullopt,
                                o.context);
}

portal::RunResult run_cassette(const vault::Project& project, const std::optional<std::string>& task_id) {
  AntenatiOptions options;
  options.task_id = task_id;
  return run_cassette(project, options);
}

portal::RunResult run_live(const vault::Project& project, const AntenatiOptions& options) {
  static_assert(!ALLOW_CDN_UPLOAD, "images stay on local disk");
  AntenatiOptions o = options;
  const fs::path& folder = project.ensure();
  // A negative cap would read as no cap at all.
  if (o.max_bytes && *o.max_bytes < 0) throw core::InvalidValue("max_bytes must not be negative");

  playbook::TaskBudget budget;
  if (auto task = named_task(project, o)) {
    o = with_task(o, *task);
    budget = task->budget;
    if (o.max_requests) budget.max_requests = portal::clamp_to_int(*o.max_requests);
  } else {
    budget.max_requests = o.max_requests && *o.max_requests != 0 ? portal::clamp_to_int(*o.max_requests)
                                                                  : playbook::DEFAULT_MAX_REQUESTS;
    budget.max_minutes = playbook::DEFAULT_MAX_MINUTES;
  }

  std::string url = o.image_url.value_or("");
  if (url.empty()) url = portal::json_text(o.query, "iiif_image_url");
  if (url.empty()) url = portal::json_text(o.query, "image_url");
  url = std::string(core::trim(url));

  const fs::path dest = image_destination(project, validate_local_output_dir(project, o.output_dir));
  portal::BudgetTracker tracker = portal::BudgetTracker::from_task_budget(budget);
  tracker.charge_request();

  BlobRecord blob;
  std::string mode;
  std::string iiif_ref;
  std::string manifest_id;
  if (live_stub_enabled()) {
    blob = write_local_blob(tile_fixture(std::nullopt), dest, folder);
    mode = "live_stub";
    iiif_ref = url.empty() ? LIVE_STUB_IIIF_REF : url;
    manifest_id = LIVE_STUB_MANIFEST_ID;
  } else {
    if (url.empty()) throw core::InvalidValue(URL_REQUIRED);
    if (!host_allowed(url)) throw core::LiveFetchError("host not allowlisted: " + core::parse_url(url).host);
    size_t cap = o.max_bytes && *o.max_bytes != 0 ? static_cast<size_t>(*o.max_bytes) : DEFAULT_MAX_BYTES;
    std::string bytes = fetch_https_bytes(url, cap);
    blob = write_bytes_blob(bytes, dest, folder, suffix_for_url(url));
    mode = "live";
    iiif_ref = url;
    manifest_id = portal::json_text(o.query, "iiif_manifest_url");
    if (manifest_id.empty()) manifest_id = url;
  }

  core::Json packet = build_evidence_packet(blob, iiif_ref, manifest_id, o.person_refs, o.query, o.task_id,
                                            fresh_packet_id(folder), mode);
  packet["budget_spent"] = tracker.snapshot();
  const portal::Landing landing = portal::land_packet(project, packet, o.context.on_identical);
  portal::RunResult result = run_result(landing, blob, iiif_ref, mode, o.task_id);
  result.budget = tracker.spent();
  portal::record_run(project, result, packet, o.context);
  return result;
}

portal::RunResult run_antenati(const vault::Project& project, const AntenatiOptions& options) {
  const std::string mode = normalised_mode(options.mode);
  if (mode == "cassette") return run_cassette(project, options);
  if (mode == "live") return run_live(project, options);
  throw core::InvalidValue("invalid mode '" + mode + "'; expected cassette|live");
}

}  // namespace vesk::portal_antenati
