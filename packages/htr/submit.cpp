#include "htr/htr.hpp"

#include "core/errors.hpp"
#include "core/fs.hpp"
#include "core/json.hpp"
#include "core/time.hpp"
#include "truth/truth.hpp"
#include "vault/vault.hpp"

namespace vesk::htr {

namespace {

core::Json optional_integer(const std::optional<long long>& value) {
  return value ? core::Json(*value) : core::Json(nullptr);
}

}  // namespace

core::Json build_evidence_packet(const HTRJobResult& job, const fs::path& image_path,
                                 const std::vector<std::string>& person_refs,
                                 const std::optional<std::string>& packet_id,
                                 const std::optional<PreprocessResult>& preprocess,
                                 const std::optional<Layout>& layout) {
  // A layout with text stands for the page better than the client's transcript.
  const std::string transcript = layout && !layout->transcript.empty() ? layout->transcript : job.transcript;

  core::Json packet = core::Json::object();
  packet["packet_id"] = packet_id.value_or("ep_" + job.job_id);
  packet["portal"] = "htr";
  packet["person_refs"] = person_refs.empty() ? core::Json::array({"@UNKNOWN@"}) : core::Json(person_refs);
  packet["claim"] = core::Json::object();
  packet["claim"]["fact"] = "NOTE";
  packet["claim"]["transcript"] = transcript;
  packet["status"] = "CANDIDATE";
  packet["source"] = core::Json::object();
  packet["source"]["kind"] = "paper";
  packet["source"]["ref"] = "transkribus:" + job.job_id;
  packet["source"]["retrieved"] = core::local_date_today();
  packet["source"]["local_path"] = normalised_path_text(image_path);
  packet["added_by"] = "agent";
  packet["merge"] = truth::HUMAN_GATE_REQUIRED;

  core::Json detail = core::Json::object();
  detail["job_id"] = job.job_id;
  detail["provider"] = job.provider;
  detail["mode"] = job.mode;
  detail["transcript"] = transcript;
  detail["credits_charged"] = job.credits_charged;
  detail["credits_remaining"] = optional_integer(job.credits_remaining);
  detail["llm_nas"] = false;
  if (preprocess) detail["preprocess"] = preprocess->as_dict();
  if (layout) {
    detail["regions"] = layout->regions_json();
    detail["lines"] = layout->lines_json();
    detail["layout_format"] = layout->format;
  }
  packet["htr"] = std::move(detail);
  // A mock or stub transcript is rehearsal data, never evidence: it says so for review, approval and status.
  if (job.mode != "live") packet["synthetic"] = true;
  return packet;
}

fs::path write_evidence_packet(const vault::Project& project, const core::Json& packet) {
  if (!packet.is_object() || !packet.contains("merge") || packet["merge"] != truth::HUMAN_GATE_REQUIRED) {
    throw core::InvalidValue("HTR packets must set merge=HUMAN_GATE_REQUIRED");
  }
  if (!packet.contains("portal") || packet["portal"] != "htr") {
    throw core::InvalidValue("HTR packets must set portal=htr");
  }
  // Every packet in the inbox must stay readable by the truth layer; this also keeps the id one file name.
  truth::validate_evidence_packet(packet);
  fs::path dir = project.ensure() / truth::EVIDENCE_DIR;
  fs::create_directories(dir);
  fs::path path = dir / (packet["packet_id"].get<std::string>() + ".json");
  core::write_json_file(path, packet);
  return path;
}

core::Json SubmissionResult::to_json() const {
  core::Json out = core::Json::object();
  out["job_id"] = job_id;
  out["packet_id"] = packet_id;
  out["packet_path"] = packet_path.string();
  out["mode"] = mode;
  out["transcript"] = transcript;
  out["credits_charged"] = credits_charged;
  out["credits_remaining"] = optional_integer(credits_remaining);
  return out;
}

SubmissionResult submit_image(const vault::Project& target, const fs::path& image_path, const SubmitOptions& options) {
  static_assert(!ALLOW_LLM_NAS, "submission never trains or searches recognition models");
  std::error_code ec;
  if (!fs::is_regular_file(image_path, ec)) throw core::NotFound("image not found: " + image_path.string());
  const fs::path& project = target.ensure();

  std::optional<PreprocessResult> prepared;
  fs::path submitted = image_path;
  if (options.preprocess) {
    const fs::path destination = prepared_in_project(project, image_path);
    fs::create_directories(destination.parent_path());
    prepared = preprocess_image(image_path, destination);
    submitted = prepared->path;
  }
  std::optional<Layout> layout;
  if (options.layout_path) layout = parse_layout_xml(*options.layout_path);

  std::shared_ptr<HTRClient> client = options.client ? options.client : get_client(options.router);
  HTRJobResult job = prepared ? client->submit_prepared(submitted, image_path, 1) : client->submit_image(submitted, 1);

  core::Json packet = build_evidence_packet(job, image_path, options.person_refs, std::nullopt, prepared, layout);
  fs::path path = core::resolve_path(write_evidence_packet(target, packet));

  SubmissionResult result;
  result.job_id = job.job_id;
  result.packet_id = packet["packet_id"].get<std::string>();
  result.packet_path = path;
  result.mode = job.mode;
  result.transcript = packet["claim"]["transcript"].get<std::string>();
  result.credits_charged = job.credits_charged;
  result.credits_remaining = job.credits_remaining;
  return result;
}

}  // namespace vesk::htr
