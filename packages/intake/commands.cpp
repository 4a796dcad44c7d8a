#include "intake/commands.hpp"

#include "intake/intake.hpp"

#include "cli/cli.hpp"
#include "core/errors.hpp"
#include "vault/vault.hpp"

#include <iostream>

namespace vesk::intake {

namespace {

int intake_add(const cli::Args& args) {
  std::vector<fs::path> sources;
  for (const auto& path : args.list("paths")) sources.emplace_back(path);
  std::optional<PersonLink> link;
  if (auto person = args.get("person")) {
    link = check_link(*person, args.get("fact").value_or(""));
  } else if (args.get("fact")) {
    throw core::InvalidValue("--fact needs --person: the scan documents a fact of someone");
  }
  check_sources(sources);
  add_files(vault::Project::at(args.text("project"), args.vault_root()), sources, args.text("tier"), args.text("notes"),
            [](const AddResult& r) {
              std::cout << (r.copied ? "stored " : "exists ") << r.filename << " \u2192 raw/" << r.blob_name
                        << " kind=" << r.kind << " tier=" << r.declared_tier << " sha256=" << r.sha256.substr(0, 12)
                        << "\u2026" << (r.linked.empty() ? "" : " documents " + r.linked) << "\n";
            },
            link);
  return 0;
}

int intake_list(const cli::Args& args) {
  std::cout << core::dump_json(list_items(vault::Project::at(args.text("project"), args.vault_root())));
  return 0;
}

}  // namespace

void register_commands(cli::Command& intake) {
  intake.command("add", "copy files into raw/ and update manifest")
      .positionals("PATHS", "file paths to ingest")
      .option("--project", "project id")
      .required()
      .option("--tier", "declared tier (default: family_private)")
      .choices({vault::TIERS[0], vault::TIERS[1], vault::TIERS[2]})
      .default_value(std::string(DEFAULT_TIER))
      .option("--notes", "notes applied to all items in this invocation")
      .default_value(std::string())
      .option("--person", "the person the scans document, e.g. @I9@ (the link becomes the scan of the citation "
                          "when that person's evidence is approved)")
      .option("--fact", "the fact they document, e.g. BIRT (with --person)")
      .handler(intake_add)
      .example("vesk intake add notes.txt scan.tif --project rossi-2026 --notes \"from aunt Lucia\"")
      .example("vesk intake add atto_45.jpg --project rossi-2026 --person @I9@ --fact BIRT");
  intake.command("list", "print intake-manifest.json")
      .option("--project", "project id")
      .required()
      .read_only()
      .handler(intake_list);
}

}  // namespace vesk::intake
