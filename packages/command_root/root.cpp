#include "command_root/command_root.hpp"

#include "command_root/docs.hpp"

#include "ai/commands.hpp"
#include "assist/commands.hpp"
#include "audit/commands.hpp"
#include "citizenship/commands.hpp"
#include "concierge/commands.hpp"
#include "core/errors.hpp"
#include "core/fs.hpp"
#include "core/settings.hpp"
#include "core/text.hpp"
#include "htr/commands.hpp"
#include "intake/commands.hpp"
#include "job/commands.hpp"
#include "playbook/commands.hpp"
#include "portal_ancestry/commands.hpp"
#include "portal_antenati/commands.hpp"
#include "portal_fs/commands.hpp"
#include "share/commands.hpp"
#include "status/commands.hpp"
#include "strip/commands.hpp"
#include "temp_mail/commands.hpp"
#include "tint/commands.hpp"
#include "truth/commands.hpp"
#include "vault/commands.hpp"
#include "vault/vault.hpp"
#include "wire/commands.hpp"

#include <cstdlib>
#include <filesystem>
#include <functional>
#include <iostream>
#include <map>
#include <optional>
#include <string_view>

#include <sys/stat.h>
#include <unistd.h>

namespace vesk::command_root {

namespace {

const char* const VAULT_ROOT_HELP = "override vault root (else VESK_VAULT_ROOT or ~/VeskVault)";

// "(vault root /path, from --vault-root)": the root a command used and where it came from.
std::string vault_root_note(const std::optional<std::string>& option) {
  std::string source = option && !option->empty()              ? "from --vault-root"
                       : core::get_env_nonempty("VESK_VAULT_ROOT") ? "from VESK_VAULT_ROOT"
                                                                   : "the default; choose another with --vault-root "
                                                                     "or VESK_VAULT_ROOT";
  return "(vault root " + core::visible_text(vault::get_vault_root(option).string()) + ", " + source + ")";
}

// A command that names a project and does not declare itself read-only changes it: it runs under the project's
// lock, so that two runs never interleave their writes (the second waits for the first).
int run_locked(const cli::Command& command, const cli::Args& args, const std::function<int()>& handler) {
  try {
    std::optional<vault::ProjectLock> lock;
    if (command.has_option("--project") && !command.is_read_only()) {
      if (auto project = args.get("project"); project && !project->empty()) {
        lock = vault::lock_project(vault::Project::at(*project, args.vault_root()));
      }
    }
    return handler();
  } catch (const core::NotFound& e) {
    // A missing project is most often a look in the wrong vault: say which root was searched and what chose it.
    const std::string message = e.what();
    if (!message.starts_with("project not found: ") || message.find('\n') != std::string::npos) throw;
    throw core::NotFound(message + " " + vault_root_note(args.vault_root()), e.exit_status());
  }
}

const char* const PROJECT_FILE = ".vesk-project";

// The current project when --project is not given: VESK_PROJECT, else the first line of a .vesk-project file in
// this folder or the nearest one above it. Only a file the operator (or root) owns and others cannot write counts:
// in a shared or world-writable folder anyone could otherwise choose the project every command below it acts on.
std::optional<std::string> current_project() {
  if (const char* env = std::getenv("VESK_PROJECT"); env && *env) return std::string(env);
  std::error_code ec;
  std::filesystem::path dir = std::filesystem::current_path(ec);
  if (ec) return std::nullopt;
  for (int depth = 0; depth < 64 && !dir.empty(); ++depth) {
    std::filesystem::path file = dir / PROJECT_FILE;
    struct stat st {};
    if (::lstat(file.c_str(), &st) == 0 && S_ISREG(st.st_mode)) {
      if ((st.st_uid != ::geteuid() && st.st_uid != 0) || (st.st_mode & (S_IWGRP | S_IWOTH))) {
        std::cerr << "vesk: warning: ignoring " << core::visible_text(file.string())
                  << ": owned by another user or writable by others\n";
        return std::nullopt;
      }
      std::string text;
      try {
        text = core::read_file_limited(file, core::ReadLimits{4096, true});
      } catch (const core::Error&) {
        return std::nullopt;
      }
      std::string line = text.substr(0, text.find('\n'));
      line = std::string(core::trim(line));
      return line.empty() ? std::nullopt : std::optional<std::string>(line);
    }
    if (dir == dir.root_path()) break;
    dir = dir.parent_path();
  }
  return std::nullopt;
}

// The kind of vault id each argument takes, by the names the commands use for it: the shells complete these
// from the vault instead of offering file names.
void mark_completions(cli::Command& cmd) {
  static const std::map<std::string, std::string, std::less<>> KINDS = {
      {"--project", "project"}, {"PROJECT_ID", "project"}, {"PACKET_ID", "packet"}, {"PROPOSAL_ID", "proposal"},
      {"--task", "task"},       {"SECRET_ID", "secret"},   {"--doc", "document"},
  };
  for (auto& a : cmd.mutable_arguments()) {
    if (!a.completes.empty()) continue;
    if (auto it = KINDS.find(a.name); it != KINDS.end()) a.completes = it->second;
  }
  for (const auto& child : cmd.children()) mark_completions(*child);
}

void add_global_options(cli::Parser& parser) {
  parser.set_version(parser.root().name() == "vesk" ? std::string("vesk ") + cli::version()
                                                    : parser.root().name() + " (vesk) " + cli::version());
  parser.root().option("--vault-root", VAULT_ROOT_HELP);
  parser.set_around(run_locked);
  parser.add_fallback({"--project", current_project,
                       "name the project with --project ID, or set it once with `export VESK_PROJECT=ID` or a "
                       ".vesk-project file (its first line, the id) in this folder or one above it",
                       "else VESK_PROJECT, else a .vesk-project file in this folder or one above it"});
}

void register_completion_commands(cli::Command& group) {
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
  status::register_ids_command(group, current_project);
}

void register_portal_commands(cli::Command& portal) {
  portal_fs::register_commands(portal);
  portal_antenati::register_commands(portal);
  portal_ancestry::register_commands(portal);
}

// The groups of the vesk program in their listing order: each package adds its commands to the group made here.
struct Group {
  const char* name;
  const char* help;
  void (*add)(cli::Command& group);
};

const Group GROUPS[] = {
    {"status", "the project at a glance: tree, evidence, proposals, tasks, checklist, share, audit, next steps",
     status::register_status_command},
    {"project", "project management", vault::register_project_commands},
    {"vault", "vault operations", vault::register_vault_commands},
    {"intake", "dump files into project vault (content-addressed)", intake::register_commands},
    {"strip", "secret-strip / LLM proxy", strip::register_commands},
    {"htr", "Transkribus HTR bridge (mock by default; no LLM-NAS)", htr::register_commands},
    {"concierge", "encrypted pack/import + retention/destroy checklist (M12)", concierge::register_commands},
    {"playbook", "Italian era-ladder task graph (M5)", playbook::register_playbook_commands},
    {"find", "Find layer \u2014 intake hints \u2192 browser deep-links + checklist (no auto-merge)",
     playbook::register_find_commands},
    {"share", "redacted family share site build + Cloudflare deploy", share::register_commands},
    {"portal", "portal adapters (FamilySearch, Antenati, Ancestry-class, \u2026)", register_portal_commands},
    {"wire", "composition root / golden-path demo (W)", wire::register_commands},
    {"tint", "optional Tint Italian NLP (mock default; GPL isolate)", tint::register_commands},
    {"ai", "AI sidecar \u2014 strip-safe context packs for Cursor/Claude", ai::register_commands},
    {"job", "ops client loop \u2014 find \u2192 portals \u2192 stop for Approve \u2192 export", job::register_commands},
    {"mail", "temp-mail for portal signup hygiene (CF temp-email compatible)", temp_mail::register_commands},
    {"assist", "optional local LLM assist via omlx (mock default; not HTR)", assist::register_commands},
    {"citizenship", "Citizenship document checklists (K183) \u2014 not legal advice; no auto-file",
     citizenship::register_commands},
    {"audit", "audit log operations", audit::register_commands},
    {"truth", "GEDCOM truth layer (human-gated merges)", truth::register_commands},
    {"completion", "print a shell completion script (bash or zsh)", register_completion_commands},
};

}  // namespace

namespace {

// The group a command line names: the first word after the global options, when it is exactly a group's name.
// Anything else (help at the top, a typo that wants a suggestion) needs the whole tree.
std::optional<std::string_view> named_group(const std::vector<std::string>& argv) {
  for (size_t i = 0; i < argv.size(); ++i) {
    const std::string& word = argv[i];
    if (word == "--") return std::nullopt;
    if (word.size() > 2 && word.starts_with("--") && std::string_view("--vault-root").starts_with(word)) {
      ++i;  // its value
      continue;
    }
    if (word.starts_with("--vault-root=") || (word.size() > 2 && word.starts_with("--") &&
                                              word.find('=') != std::string::npos &&
                                              std::string_view("--vault-root").starts_with(word.substr(0, word.find('='))))) {
      continue;
    }
    if (word.starts_with("-")) return std::nullopt;
    for (const Group& g : GROUPS) {
      if (word == g.name) return std::string_view(g.name);
    }
    return std::nullopt;
  }
  return std::nullopt;
}

// The top-level help's list of settings, from the one table (the manual gives each one's meaning).
std::string environment_section() {
  std::string text = "\nenvironment (each explained in man vesk):\n ";
  size_t column = 1;
  for (const auto& setting : core::settings()) {
    if (column + setting.name.size() + 1 > 100) {
      text += "\n ";
      column = 1;
    }
    text += " " + std::string(setting.name);
    column += setting.name.size() + 1;
  }
  return text;
}

cli::Parser parser_with(const std::optional<std::string_view>& only) {
  cli::Parser parser("vesk", "vesk genealogy kit CLI (composition root + modules)\n" + environment_section());
  add_global_options(parser);
  // Every group is listed; only the one a command line names is built, so a run pays for its own commands alone.
  for (const Group& g : GROUPS) {
    cli::Command& group = parser.root().group(g.name, g.help);
    if (!only || *only == g.name) g.add(group);
  }
  mark_completions(parser.root());
  return parser;
}

}  // namespace

cli::Parser build_parser() { return parser_with(std::nullopt); }

cli::Parser build_parser_for(const std::vector<std::string>& argv) { return parser_with(named_group(argv)); }

cli::Parser build_strip_parser() {
  cli::Parser parser("strip", "vesk secret-strip CLI");
  add_global_options(parser);
  strip::add_strip_leaf_commands(parser.root());
  mark_completions(parser.root());
  return parser;
}

cli::Parser build_share_parser() {
  cli::Parser parser("share", "vesk share site CLI");
  add_global_options(parser);
  share::add_standalone_share_commands(parser.root());
  mark_completions(parser.root());
  return parser;
}

namespace {

int run_guarded(const std::function<cli::Parser()>& build, const std::vector<std::string>& argv) {
  // Client files are private: whatever umask the shell has, everything the kit creates is owner-only.
  ::umask(077);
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

int main(const std::vector<std::string>& argv) {
  return run_guarded([&] { return build_parser_for(argv); }, argv);
}

}  // namespace vesk::command_root
