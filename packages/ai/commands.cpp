#include "ai/ai.hpp"

#include "command_root/cli.hpp"

#include <filesystem>
#include <iostream>

namespace vesk::ai {

namespace {

int pack_cmd(const cli::Args& args) {
  const std::string project = args.text("project");
  try {
    // --stdout wins over --out: the pack is printed and no file is written.
    if (args.flag("stdout")) {
      std::cout << build_context_pack(project, args.vault_root()) << "\n";
      return 0;
    }
    std::optional<fs::path> dest;
    if (auto out = args.get("out"); out && !out->empty()) dest = fs::path(*out);
    std::cout << write_context_pack(project, args.vault_root(), dest).string() << "\n";
    return 0;
  } catch (const std::filesystem::filesystem_error& e) {
    // The standard library's file failures are reported like the kit's own: the message alone.
    std::cerr << e.what() << "\n";
    return 1;
  }
}

}  // namespace

void register_ai_parser(cli::Command& root) {
  auto& ai = root.group("ai", "AI sidecar \u2014 strip-safe context packs for Cursor/Claude");
  ai.command("pack", "write a strip-safe markdown pack (paste into Cursor / Claude)")
      .option("--project", "project id")
      .required()
      .option("--out", "optional output path (default: <vault>/<project>/ai/context-pack-DATE.md)")
      .flag("--stdout", "print pack to stdout instead of writing a file")
      .handler(pack_cmd);
}

}  // namespace vesk::ai
