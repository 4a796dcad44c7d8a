#include <filesystem>
#include <iostream>

#include "command_root/cli.hpp"
#include "core/text.hpp"
#include "truth/truth.hpp"

namespace vesk::truth {

namespace {

const char* const CHANNEL_HELP = "claimed-auth channel (default: operator; prebind needs VESK_PREBIND_TOKEN)";
const char* const TOKEN_HELP = "prebind token (or set VESK_PREBIND_TOKEN)";
const char* const JSON_HELP = "emit JSON (default; accepted for IPC parity)";

// The option when given and non-empty, else the environment variable trimmed, else none.
std::optional<std::string> resolve_prebind_token(const cli::Args& args) {
  if (auto given = args.get("prebind_token"); given && !given->empty()) return given;
  if (auto env = core::get_env(ENV_PREBIND_TOKEN)) {
    std::string_view trimmed = core::trim(*env);
    if (!trimmed.empty()) return std::string(trimmed);
  }
  return std::nullopt;
}

core::Json as_array(const std::vector<core::Json>& items) {
  core::Json out = core::Json::array();
  for (const auto& item : items) out.push_back(item);
  return out;
}

// File-system failures of the standard library are reported like the kit's own failures.
cli::Handler reported(int (*handler)(const cli::Args&)) {
  return [handler](const cli::Args& args) {
    try {
      return handler(args);
    } catch (const std::filesystem::filesystem_error& e) {
      std::cerr << e.what() << "\n";
      return 1;
    }
  };
}

int import_cmd(const cli::Args& args) {
  fs::path path = import_gedcom(args.text("project"), args.text("ged"), args.text("channel"),
                                resolve_prebind_token(args), args.vault_root(),
                                [](const std::string& note) { std::cerr << note << "\n"; });
  std::cout << path.string() << "\n";
  return 0;
}

int accept_cmd(const cli::Args& args) {
  std::cout << accept_evidence_packet_file(args.text("project"), args.text("packet"), args.vault_root()).string()
            << "\n";
  return 0;
}

int propose_cmd(const cli::Args& args) {
  std::cout << core::dump_json(
      propose_from_packet(args.text("project"), args.text("packet_id"), std::nullopt, args.vault_root()));
  return 0;
}

int review_cmd(const cli::Args& args) {
  std::optional<std::string> status;
  if (!args.flag("all")) status = "pending";
  std::cout << core::dump_json(as_array(review_proposals(args.text("project"), status, args.vault_root())));
  return 0;
}

int approve_cmd(const cli::Args& args) {
  std::cout << core::dump_json(approve_proposal(args.text("project"), args.text("proposal_id"),
                                                args.text("approved_by"), args.text("channel"),
                                                resolve_prebind_token(args), args.vault_root()));
  return 0;
}

int reject_cmd(const cli::Args& args) {
  std::cout << core::dump_json(
      reject_proposal(args.text("project"), args.text("proposal_id"), args.text("rejected_by"), args.vault_root()));
  return 0;
}

int packets_cmd(const cli::Args& args) {
  std::cout << core::dump_json(as_array(list_evidence_packets(args.text("project"), args.vault_root())));
  return 0;
}

int packet_cmd(const cli::Args& args) {
  std::string project = args.text("project");
  std::string packet_id = args.text("packet_id");
  core::Json packet = load_evidence_packet(project, packet_id, args.vault_root());
  // Erased first so that `path` is the last member even when the packet carried one.
  packet.erase("path");
  packet["path"] = evidence_path(project, packet_id, args.vault_root()).string();
  std::cout << core::dump_json(packet);
  return 0;
}

}  // namespace

void register_truth_parser(cli::Command& root) {
  auto& truth = root.group("truth", "GEDCOM truth layer (human-gated merges)");
  truth.command("import", "import GEDCOM \u2192 gedcom/truth.ged")
      .positional("GED", "path to source .ged file")
      .option("--project", "project id")
      .required()
      .option("--channel", CHANNEL_HELP)
      .default_value(std::string("operator"))
      .option("--prebind-token", TOKEN_HELP)
      .handler(reported(import_cmd));
  truth.command("accept", "accept evidence packet into inbox/evidence/")
      .positional("PACKET", "path to evidence-packet.json")
      .option("--project", "project id")
      .required()
      .handler(reported(accept_cmd));
  truth.command("propose", "create pending proposal from packet")
      .positional("PACKET_ID", "evidence packet_id")
      .option("--project", "project id")
      .required()
      .handler(reported(propose_cmd));
  truth.command("review", "list pending proposals")
      .option("--project", "project id")
      .required()
      .flag("--all", "list all proposals (not only pending)")
      .handler(reported(review_cmd));
  truth.command("approve", "approve proposal \u2192 write truth.ged")
      .positional("PROPOSAL_ID", "proposal id (see truth review)")
      .option("--project", "project id")
      .required()
      .option("--approved-by", "approver identity (default: human)")
      .default_value(std::string("human"))
      .option("--channel", CHANNEL_HELP)
      .default_value(std::string("operator"))
      .option("--prebind-token", TOKEN_HELP)
      .handler(reported(approve_cmd));
  truth.command("reject", "reject proposal (no GEDCOM change)")
      .positional("PROPOSAL_ID", "proposal id (see truth review)")
      .option("--project", "project id")
      .required()
      .option("--rejected-by", "rejector identity (default: human)")
      .default_value(std::string("human"))
      .handler(reported(reject_cmd));
  truth.command("packets", "list accepted evidence packets as JSON")
      .option("--project", "project id")
      .required()
      .flag("--json", JSON_HELP)
      .handler(reported(packets_cmd));
  truth.command("packet", "load one evidence packet as JSON")
      .positional("PACKET_ID", "evidence packet_id")
      .option("--project", "project id")
      .required()
      .flag("--json", JSON_HELP)
      .handler(reported(packet_cmd));
}

}  // namespace vesk::truth
