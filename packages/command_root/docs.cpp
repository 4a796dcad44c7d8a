#include "command_root/docs.hpp"

#include "core/settings.hpp"
#include "core/text.hpp"

#include <cstdio>
#include <functional>
#include <sstream>
#include <vector>

namespace vesk::command_root {

namespace {

using cli::ArgKind;
using cli::Argument;
using cli::Command;

// A node's key in the completion tables is its full path ("vesk portal fs run"): bash refuses an
// empty key, so the root is keyed by the program name.
std::string key_of(const Command& cmd) { return cmd.path(); }

// Visit every command a person may type; hidden ones are the kit's own plumbing.
void walk(const Command& cmd, const std::function<void(const Command&)>& visit) {
  visit(cmd);
  for (const auto& child : cmd.children())
    if (!child->is_hidden()) walk(*child, visit);
}

// Shell-quote for single quotes; every name here is plain, but a help text may not be.
std::string single_quoted(const std::string& text) {
  std::string out = "'";
  for (char c : text) out += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return out + "'";
}

struct Tables {
  // ids: "<path> <option>" -> the kind of vault id it takes; positional_ids: "<path>" -> the kind of its first
  // positional that takes one.
  std::vector<std::pair<std::string, std::string>> commands, options, valued, choices, ids, positional_ids;
};

Tables tables_of(const cli::Parser& parser) {
  Tables t;
  walk(parser.root(), [&](const Command& cmd) {
    const std::string key = key_of(cmd);
    std::string subs, opts = "--help", valued;
    for (const auto& c : cmd.children())
      if (!c->is_hidden()) subs += (subs.empty() ? "" : " ") + c->name();
    if (&cmd == &parser.root() && parser.version()) opts += " --version";
    bool positional_seen = false;
    for (const auto& a : cmd.arguments()) {
      if (a.is_positional()) {
        if (!positional_seen && !a.completes.empty()) t.positional_ids.emplace_back(key, a.completes);
        positional_seen = true;
        continue;
      }
      if (a.takes_value() && !a.completes.empty()) t.ids.emplace_back(key + " " + a.name, a.completes);
      opts += " " + a.name;
      if (!a.negative_name.empty()) opts += " " + a.negative_name;
      if (a.takes_value()) {
        valued += (valued.empty() ? "" : " ") + a.name;
        if (!a.choices.empty()) {
          std::string list;
          for (const auto& c : a.choices) list += (list.empty() ? "" : " ") + c;
          t.choices.emplace_back(key + " " + a.name, list);
        }
      }
    }
    t.commands.emplace_back(key, subs);
    t.options.emplace_back(key, opts);
    t.valued.emplace_back(key, valued);
  });
  return t;
}

void write_table(std::ostringstream& os, const char* name, const std::vector<std::pair<std::string, std::string>>& rows) {
  os << name << "=(\n";
  for (const auto& [k, v] : rows) os << "  [" << single_quoted(k) << "]=" << single_quoted(v) << "\n";
  os << ")\n";
}

// roff: a backslash is written \e, a line may not start with a control character, and "-" in
// option names is a real minus so that searching the page finds them.
std::string roff(const std::string& text) {
  std::string out;
  for (size_t pos = 0; pos < text.size();) {
    const char c = text[pos];
    if (static_cast<unsigned char>(c) >= 0x80) {
      // Non-ASCII as named code points, so the page renders without an input-encoding step.
      char32_t cp = core::next_code_point(text, pos);
      char buf[16];
      std::snprintf(buf, sizeof buf, "\\[u%04X]", static_cast<unsigned>(cp));
      out += buf;
      continue;
    }
    ++pos;
    if (c == '\\') {
      out += "\\e";
    } else if (c == '-') {
      out += "\\-";
    } else {
      out += c;
    }
  }
  if (!out.empty() && (out[0] == '.' || out[0] == '\'')) out = "\\&" + out;
  return out;
}

std::string value_label(const Argument& a) {
  if (!a.choices.empty()) {
    std::string list;
    for (const auto& c : a.choices) list += (list.empty() ? "" : "|") + c;
    return "{" + list + "}";
  }
  return a.metavar;
}

}  // namespace

std::string bash_completion(const cli::Parser& parser) {
  const std::string prog = parser.root().name();
  const std::string fn = "_" + prog + "_complete";
  Tables t = tables_of(parser);
  std::ostringstream os;
  os << "# bash completion for " << prog << " (written by `" << prog << " completion bash`)\n";
  os << "declare -gA " << fn << "_commands " << fn << "_options " << fn << "_valued " << fn << "_choices " << fn
     << "_ids " << fn << "_posids\n";
  write_table(os, (fn + "_commands").c_str(), t.commands);
  write_table(os, (fn + "_options").c_str(), t.options);
  write_table(os, (fn + "_valued").c_str(), t.valued);
  write_table(os, (fn + "_choices").c_str(), t.choices);
  write_table(os, (fn + "_ids").c_str(), t.ids);
  write_table(os, (fn + "_posids").c_str(), t.positional_ids);
  // Ids come from the vault through the program's hidden `completion ids`, for the project and vault root typed
  // so far (else the program's own defaults: VESK_PROJECT, a .vesk-project file, VESK_VAULT_ROOT).
  os << fn << "_ids_of() {\n"
     << "  local -a args=()\n"
     << "  [[ -n $vroot ]] && args+=(--vault-root \"$vroot\")\n"
     << "  args+=(completion ids \"$1\")\n"
     << "  [[ -n $proj ]] && args+=(--project \"$proj\")\n"
     << "  command " << prog << " \"${args[@]}\" 2>/dev/null\n"
     << "}\n";
  // Ids come from files a client may have named, so they never pass through compgen -W, which would expand
  // $(...) and `...` in them: each is compared as plain text, and only ids of the id alphabet are offered.
  os << fn << "_add_ids() {\n"
     << "  local id\n"
     << "  while IFS= read -r id; do\n"
     << "    [[ $id =~ ^[A-Za-z0-9@._:+-]+$ && $id == \"$2\"* ]] && COMPREPLY+=(\"$3$id\")\n"
     << "  done < <(" << fn << "_ids_of \"$1\")\n"
     << "}\n";
  os << fn << "() {\n"
     << "  local cur=\"${COMP_WORDS[COMP_CWORD]}\" prev=\"${COMP_WORDS[COMP_CWORD-1]}\" path=" << single_quoted(prog)
     << " word i skip=0 proj= vroot=\n"
     << "  # Follow the sub-commands typed so far, stepping over option values and noting the project and root.\n"
     << "  for ((i = 1; i < COMP_CWORD; i++)); do\n"
     << "    word=\"${COMP_WORDS[i]}\"\n"
     << "    if ((skip)); then skip=0; continue; fi\n"
     << "    if [[ $word == -* ]]; then\n"
     << "      case $word in\n"
     << "        --project=*) proj=\"${word#*=}\" ;;\n"
     << "        --vault-root=*) vroot=\"${word#*=}\" ;;\n"
     << "        --project) ((i + 1 < COMP_CWORD)) && proj=\"${COMP_WORDS[i+1]}\" ;;\n"
     << "        --vault-root) ((i + 1 < COMP_CWORD)) && vroot=\"${COMP_WORDS[i+1]}\" ;;\n"
     << "      esac\n"
     << "      [[ $word != *=* && \" ${" << fn << "_valued[$path]} \" == *\" $word \"* ]] && skip=1\n"
     << "    elif [[ \" ${" << fn << "_commands[$path]} \" == *\" $word \"* ]]; then\n"
     << "      path=\"$path $word\"\n"
     << "    fi\n"
     << "  done\n"
     << "  if [[ $cur == --*=* ]]; then\n"
     << "    local opt=\"${cur%%=*}\" key\n"
     << "    key=\"$path $opt\"\n"
     << "    if [[ -n ${" << fn << "_choices[$key]+x} ]]; then\n"
     << "      COMPREPLY=($(compgen -P \"$opt=\" -W \"${" << fn << "_choices[$key]}\" -- \"${cur#*=}\"))\n"
     << "    elif [[ -n ${" << fn << "_ids[$key]+x} ]]; then\n"
     << "      COMPREPLY=(); " << fn << "_add_ids \"${" << fn << "_ids[$key]}\" \"${cur#*=}\" \"$opt=\"\n"
     << "    fi\n"
     << "    return 0\n"
     << "  fi\n"
     << "  if [[ $cur != -* && \" ${" << fn << "_valued[$path]} \" == *\" $prev \"* ]]; then\n"
     << "    local key=\"$path $prev\"\n"
     << "    if [[ -n ${" << fn << "_choices[$key]+x} ]]; then\n"
     << "      COMPREPLY=($(compgen -W \"${" << fn << "_choices[$key]}\" -- \"$cur\"))\n"
     << "    elif [[ -n ${" << fn << "_ids[$key]+x} ]]; then\n"
     << "      COMPREPLY=(); " << fn << "_add_ids \"${" << fn << "_ids[$key]}\" \"$cur\" \"\"\n"
     << "    else\n"
     << "      COMPREPLY=($(compgen -f -- \"$cur\"))\n"
     << "    fi\n"
     << "    return 0\n"
     << "  fi\n"
     << "  if [[ $cur == -* ]]; then\n"
     << "    COMPREPLY=($(compgen -W \"${" << fn << "_options[$path]}\" -- \"$cur\"))\n"
     << "  elif [[ -n ${" << fn << "_commands[$path]} ]]; then\n"
     << "    COMPREPLY=($(compgen -W \"${" << fn << "_commands[$path]}\" -- \"$cur\"))\n"
     << "  elif [[ -n ${" << fn << "_posids[$path]+x} ]]; then\n"
     << "    COMPREPLY=(); " << fn << "_add_ids \"${" << fn << "_posids[$path]}\" \"$cur\" \"\"\n"
     << "  else\n"
     << "    COMPREPLY=($(compgen -f -- \"$cur\"))\n"
     << "  fi\n"
     << "  return 0\n"
     << "}\n"
     << "complete -o filenames -F " << fn << " " << prog << "\n";
  return os.str();
}

std::string zsh_completion(const cli::Parser& parser) {
  const std::string prog = parser.root().name();
  const std::string fn = "_" + prog;
  Tables t = tables_of(parser);
  std::ostringstream os;
  os << "#compdef " << prog << "\n";
  os << "# zsh completion for " << prog << " (written by `" << prog << " completion zsh`)\n";
  os << "typeset -gA " << fn << "_commands " << fn << "_options " << fn << "_valued " << fn << "_choices " << fn
     << "_ids " << fn << "_posids\n";
  write_table(os, (fn + "_commands").c_str(), t.commands);
  write_table(os, (fn + "_options").c_str(), t.options);
  write_table(os, (fn + "_valued").c_str(), t.valued);
  write_table(os, (fn + "_choices").c_str(), t.choices);
  write_table(os, (fn + "_ids").c_str(), t.ids);
  write_table(os, (fn + "_posids").c_str(), t.positional_ids);
  os << fn << "_ids_of() {\n"
     << "  local -a args\n"
     << "  [[ -n $vroot ]] && args+=(--vault-root \"$vroot\")\n"
     << "  args+=(completion ids \"$1\")\n"
     << "  [[ -n $proj ]] && args+=(--project \"$proj\")\n"
     << "  command " << prog << " \"${args[@]}\" 2>/dev/null\n"
     << "}\n";
  os << fn << "() {\n"
     << "  local cur=${words[CURRENT]} prev=${words[CURRENT-1]} cmdpath=" << single_quoted(prog)
     << " word key proj= vroot=\n"
     << "  integer i skip=0\n"
     << "  for (( i = 2; i < CURRENT; i++ )); do\n"
     << "    word=${words[i]}\n"
     << "    if (( skip )); then skip=0; continue; fi\n"
     << "    if [[ $word == -* ]]; then\n"
     << "      case $word in\n"
     << "        --project=*) proj=${word#*=} ;;\n"
     << "        --vault-root=*) vroot=${word#*=} ;;\n"
     << "        --project) (( i + 1 < CURRENT )) && proj=${words[i+1]} ;;\n"
     << "        --vault-root) (( i + 1 < CURRENT )) && vroot=${words[i+1]} ;;\n"
     << "      esac\n"
     << "      [[ $word != *=* && \" ${" << fn << "_valued[$cmdpath]} \" == *\" $word \"* ]] && skip=1\n"
     << "    elif [[ \" ${" << fn << "_commands[$cmdpath]} \" == *\" $word \"* ]]; then\n"
     << "      cmdpath=\"$cmdpath $word\"\n"
     << "    fi\n"
     << "  done\n"
     << "  if [[ $cur != -* && \" ${" << fn << "_valued[$cmdpath]} \" == *\" $prev \"* ]]; then\n"
     << "    key=\"$cmdpath $prev\"\n"
     << "    if (( ${+" << fn << "_choices[$key]} )); then\n"
     << "      compadd -- ${=" << fn << "_choices[$key]}\n"
     << "    elif (( ${+" << fn << "_ids[$key]} )); then\n"
     << "      compadd -- ${(f)\"$(" << fn << "_ids_of ${" << fn << "_ids[$key]})\"}\n"
     << "    else\n"
     << "      _files\n"
     << "    fi\n"
     << "  elif [[ $cur == -* ]]; then\n"
     << "    compadd -- ${=" << fn << "_options[$cmdpath]}\n"
     << "  elif [[ -n ${" << fn << "_commands[$cmdpath]} ]]; then\n"
     << "    compadd -- ${=" << fn << "_commands[$cmdpath]}\n"
     << "  elif (( ${+" << fn << "_posids[$cmdpath]} )); then\n"
     << "    compadd -- ${(f)\"$(" << fn << "_ids_of ${" << fn << "_posids[$cmdpath]})\"}\n"
     << "  else\n"
     << "    _files\n"
     << "  fi\n"
     << "}\n"
     << "if [[ $zsh_eval_context[-1] == loadautofunc ]]; then\n"
     << "  " << fn << " \"$@\"\n"
     << "else\n"
     << "  compdef " << fn << " " << prog << "\n"
     << "fi\n";
  return os.str();
}

std::string manual_page(const cli::Parser& parser, const std::string& date) {
  const Command& root = parser.root();
  const std::string prog = root.name();
  std::ostringstream os;
  os << ".TH " << [&] {
    std::string up;
    for (char c : prog) up += static_cast<char>(c >= 'a' && c <= 'z' ? c - 32 : c);
    return up;
  }() << " 1 \"" << date << "\" \"" << prog << " " << cli::version() << "\" \"User Commands\"\n";
  os << ".SH NAME\n" << prog << " \\- " << roff(root.description()) << "\n";
  os << ".SH SYNOPSIS\n.B " << prog << "\n[\\fB\\-\\-vault\\-root\\fR \\fIVAULT_ROOT\\fR] \\fIgroup\\fR \\fIcommand\\fR [\\fIoptions\\fR]\n";
  os << ".br\n.B " << prog << "\n\\fB\\-\\-version\\fR | \\fB\\-\\-help\\fR\n";
  os << ".SH DESCRIPTION\n"
     << roff(prog + " keeps each client case as a project folder under a local vault root. Identity secrets are sealed "
                    "and only their last four digits stay in clear; every change is recorded in a hash-chained audit log; "
                    "the family tree changes only through a human-approved proposal or an operator import.")
     << "\n.PP\n"
     << roff("Every group and command answers -h or --help with its usage, its options and examples. Long options may "
             "be abbreviated to any unambiguous prefix.")
     << "\n";
  os << ".SH GLOBAL OPTIONS\n";
  for (const auto& a : root.arguments()) {
    if (a.is_positional()) continue;
    os << ".TP\n\\fB" << roff(a.name) << "\\fR" << (a.takes_value() ? " \\fI" + roff(value_label(a)) + "\\fR" : "")
       << "\n" << roff(a.help) << "\n";
  }
  os << ".TP\n\\fB\\-\\-version\\fR\nshow the version and exit\n";
  os << ".SH COMMANDS\n";
  walk(root, [&](const Command& cmd) {
    if (&cmd == &root) return;
    if (!cmd.children().empty()) {
      if (cmd.parent() == &root) os << ".SS \"" << roff(key_of(cmd)) << "\"\n" << roff(cmd.help()) << "\n";
      return;
    }
    os << ".TP\n\\fB" << roff(key_of(cmd)) << "\\fR";
    for (const auto& a : cmd.arguments()) {
      if (!a.is_positional()) continue;
      os << " " << (a.kind == ArgKind::optional_positional ? "[\\fI" : "\\fI") << roff(a.metavar)
         << (a.kind == ArgKind::optional_positional ? "\\fR]" : "\\fR") << (a.kind == ArgKind::positionals ? " ..." : "");
    }
    os << "\n" << roff(cmd.help()) << "\n";
    for (const auto& a : cmd.arguments()) {
      std::string label = a.is_positional() ? "\\fI" + roff(a.metavar) + "\\fR" : "\\fB" + roff(a.name) + "\\fR";
      if (!a.negative_name.empty()) label += ", \\fB" + roff(a.negative_name) + "\\fR";
      if (a.takes_value()) label += " \\fI" + roff(value_label(a)) + "\\fR";
      std::string help = a.help;
      if (a.required) {
        const cli::OptionFallback* fallback = parser.fallback_for(a.name);
        std::string note = fallback && !fallback->source.empty() ? "(" + fallback->source + ")" : "(required)";
        help += help.empty() ? note : " " + note;
      }
      if (a.default_text && !a.default_text->empty()) help += " [default: " + *a.default_text + "]";
      if (a.default_integer) help += " [default: " + std::to_string(*a.default_integer) + "]";
      os << ".RS\n.TP\n" << label << "\n" << roff(help) << "\n.RE\n";
    }
    for (const auto& e : cmd.examples()) os << ".RS\n.PP\nExample: \\fB" << roff(e) << "\\fR\n.RE\n";
  });
  os << ".SH ENVIRONMENT\n";
  for (const auto& setting : core::settings()) {
    std::string text(setting.meaning);
    if (!setting.default_value.empty()) text += " (default: " + std::string(setting.default_value) + ")";
    os << ".TP\n.B " << roff(std::string(setting.name)) << "\n" << roff(text) << "\n";
  }
  os << ".SH EXIT STATUS\n"
     << roff("0 on success; 1 when a command fails (the reason is printed on standard error); 2 for a usage error or "
             "a refusal that the command's help names.")
     << "\n";
  os << ".SH FILES\n.TP\n.I <vault root>/<project>/\n"
     << roff("one client case: vault.json, audit.log, raw/, inbox/, truth.ged, playbook/, share/ and their kin") << "\n";
  return os.str();
}

}  // namespace vesk::command_root
