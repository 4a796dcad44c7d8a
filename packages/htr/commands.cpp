#include "htr/commands.hpp"

#include "htr/htr.hpp"

#include "cli/cli.hpp"
#include "core/errors.hpp"
#include "core/json.hpp"
#include "vault/vault.hpp"

#include <iostream>

namespace vesk::htr {

namespace {

int submit_cmd(const cli::Args& args) {
  const vault::Project project = vault::Project::at(args.text("project"), args.vault_root());
  SubmitOptions options;
  if (auto person = args.get("person"); person && !person->empty()) options.person_refs = {*person};
  if (auto layout = args.get("page_xml"); layout) options.layout_path = fs::path(*layout);
  SubmissionResult result = submit_image(project, args.text("image"), options);
  // With --json the standard output carries the document alone; the summary line moves to standard error.
  std::ostream& human = args.flag("json") ? std::cerr : std::cout;
  human << "htr job=" << result.job_id << " mode=" << result.mode << " packet=" << result.packet_id << " \u2192 "
            << result.packet_path.string() << "\n";
  if (args.flag("json")) std::cout << core::dump_json(result.to_json());
  return 0;
}

}  // namespace

void register_commands(cli::Command& group) {
  group
      .command("submit", "submit an image; write HUMAN_GATE evidence packet to inbox")
      .option("--project", "project id")
      .required()
      .option("--image", "path to page/image (synthetic fixtures only in CI)")
      .required()
      .option("--person", "optional GEDCOM xref (default @UNKNOWN@)")
      .option("--page-xml", "optional PAGE/ALTO XML to map regions/lines into the evidence packet")
      .flag("--json", "also print machine-readable result JSON")
      .handler(submit_cmd)
      // Missing inputs and refused values read as the message alone; every other failure is marked.
      .failures(cli::FailureStyle::prefixed("error: ").except_bare({core::ErrorKind::not_found,
                                                                   core::ErrorKind::invalid_value}))
      .example("vesk htr submit --project P --image scans/act.png --page-xml scans/act.xml --json");
}

}  // namespace vesk::htr
