#include "tint/commands.hpp"

#include "tint/tint.hpp"

#include "tint/detail.hpp"

#include "cli/cli.hpp"
#include "core/errors.hpp"
#include "core/fs.hpp"

#include <iostream>
#include <iterator>

namespace vesk::tint {

namespace {

std::string read_standard_input() {
  std::string text{std::istreambuf_iterator<char>(std::cin), std::istreambuf_iterator<char>()};
  if (std::cin.bad()) throw core::SystemError("cannot read standard input");
  return text;
}

int annotate_cmd(const cli::Args& args) {
  std::string text;
  if (auto file = args.get("file"); file && !file->empty()) {
    text = detail::decode_utf8_lossy(core::read_file(*file));
  } else if (auto positional = args.get("text")) {
    text = *positional == "-" ? read_standard_input() : *positional;
  } else {
    std::cerr << "error: provide TEXT or --file\n";
    return 2;
  }
  std::optional<TintMode> mode;
  if (auto chosen = args.get("mode")) mode = *chosen == MODE_LIVE ? TintMode::live : TintMode::mock;
  TintResult result = annotate(text, mode, args.get("tint_home"));
  if (args.flag("json")) {
    // Italian text stays readable: characters outside ASCII are printed as themselves.
    std::cout << result.to_json().dump(2) << "\n";
    return 0;
  }
  std::cout << "mode=" << result.mode << " entities=" << result.entities.size() << "\n";
  if (result.skipped_reason) std::cout << "skipped: " << *result.skipped_reason << "\n";
  for (const auto& entity : result.entities) std::cout << "  [" << entity.label << "] " << entity.text << "\n";
  std::cout << NOTE_LINE << "\n";
  return 0;
}

}  // namespace

void register_commands(cli::Command& group) {
  group
      .command("annotate", "NER-style entities from Italian text (mock or live Tint)")
      .optional_positional("TEXT", "Italian text, or '-' for stdin (or use --file)")
      .option("--file", "read text from file instead of positional")
      .option("--mode", "force mock or live (default: auto from VESK_TINT_HOME + RAM)")
      .choices({MODE_MOCK, MODE_LIVE})
      .option("--tint-home", "override VESK_TINT_HOME (Tint install with lib/*)")
      .flag("--json", "machine-readable JSON")
      .handler(annotate_cmd)
      .failures(cli::FailureStyle::message_only());
}

}  // namespace vesk::tint
