#include "command_root/command_root.hpp"

#include "command_root/docs.hpp"

#include "audit/record.hpp"
#include "core/errors.hpp"
#include "ai/ai.hpp"
#include "assist/assist.hpp"
#include "citizenship/citizenship.hpp"
#include "concierge/concierge.hpp"
#include "htr/htr.hpp"
#include "intake/intake.hpp"
#include "job/job.hpp"
#include "playbook/playbook.hpp"
#include "portal_ancestry/portal_ancestry.hpp"
#include "share/share.hpp"
#include "strip/strip.hpp"
#include "temp_mail/temp_mail.hpp"
#include "tint/tint.hpp"
#include "truth/truth.hpp"
#include "vault/vault.hpp"
#include "wire/wire.hpp"

#include <functional>
#include <iostream>

namespace vesk::command_root {

namespace {

const char* const VAULT_ROOT_HELP = "override vault root (else VESK_VAULT_ROOT or ~/VeskVault)";

void add_global_options(cli::Parser& parser) {
  parser.set_version(parser.root().name() == "vesk" ? std::string("vesk ") + cli::version()
                                                    : parser.root().name() + " (vesk) " + cli::version());
  parser.root().option("--vault-root", VAULT_ROOT_HELP);
}

}  // namespace

void register_audit_commands(cli::Command& root) { audit::register_audit_parser(root); }

void register_completion_commands(cli::Command& root) {
  auto& group = root.group("completion", "print a shell completion script (bash or zsh)");
  group.command("bash", "print the bash completion script")
      .example("source <(vesk completion bash)    # this shell only")
      .example("vesk completion bash > ~/.local/share/bash-completion/completions/vesk")
      .handler([](const cli::Args&) {
        std::cout << bash_completion(build_parser());
        return 0;
      });
  group.command("zsh", "print the zsh completion script")
      .example("vesk completion zsh > ~/.zfunc/_vesk    # with fpath+=(~/.zfunc) before compinit")
      .handler([](const cli::Args&) {
        std::cout << zsh_completion(build_parser());
        return 0;
      });
}

cli::Parser build_parser() {
  cli::Parser parser("vesk", "vesk genealogy kit CLI (composition root + modules)");
  add_global_options(parser);
  auto& root = parser.root();
  vault::register_vault_commands(root);
  intake::register_intake_parser(root);
  strip::register_strip_commands(root);
  htr::register_htr_parser(root);
  concierge::register_concierge_parser(root);
  playbook::register_playbook_parser(root);
  playbook::register_find_parser(root);
  share::register_share_parser(root);
  portal_ancestry::register_portal_parser(root);
  wire::register_wire_parser(root);
  tint::register_tint_parser(root);
  ai::register_ai_parser(root);
  job::register_job_parser(root);
  temp_mail::register_mail_parser(root);
  assist::register_assist_parser(root);
  citizenship::register_citizenship_parser(root);
  register_audit_commands(root);
  truth::register_truth_parser(root);
  register_completion_commands(root);
  return parser;
}

cli::Parser build_vault_parser() {
  cli::Parser parser("vesk", "vesk genealogy vault CLI");
  add_global_options(parser);
  auto& root = parser.root();
  vault::register_vault_commands(root);
  intake::register_intake_parser(root);
  register_audit_commands(root);
  truth::register_truth_parser(root);
  return parser;
}

cli::Parser build_strip_parser() {
  cli::Parser parser("strip", "vesk secret-strip CLI");
  add_global_options(parser);
  strip::add_strip_leaf_commands(parser.root());
  return parser;
}

cli::Parser build_share_parser() {
  cli::Parser parser("share", "vesk share site CLI");
  add_global_options(parser);
  share::add_standalone_share_commands(parser.root());
  return parser;
}

namespace {

int run_guarded(const std::function<cli::Parser()>& build, const std::vector<std::string>& argv) {
  try {
    cli::Parser parser = build();
    return parser.run(argv, std::cout, std::cerr);
  } catch (const std::exception& e) {
    std::cerr << "vesk: error: " << e.what() << "\n";
    return 1;
  } catch (...) {
    std::cerr << "vesk: error: unexpected failure\n";
    return 1;
  }
}

}  // namespace

int strip_main(const std::vector<std::string>& argv) { return run_guarded(build_strip_parser, argv); }

int share_main(const std::vector<std::string>& argv) { return run_guarded(build_share_parser, argv); }

int main(const std::vector<std::string>& argv) { return run_guarded(build_parser, argv); }

}  // namespace vesk::command_root
