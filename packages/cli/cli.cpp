#include "cli/cli.hpp"

#include "core/errors.hpp"

#include <algorithm>
#include <filesystem>
#include <cerrno>
#include <cstdlib>
#include <iostream>
#include <sstream>

namespace vesk::cli {

// ---- Args ----

const Args::Value* Args::find(std::string_view dest) const {
  auto it = values_.find(dest);
  return it == values_.end() ? nullptr : &it->second;
}

std::optional<std::string> Args::get(std::string_view dest) const {
  const Value* v = find(dest);
  if (!v) return std::nullopt;
  if (auto s = std::get_if<std::string>(v)) return *s;
  if (auto n = std::get_if<long long>(v)) return std::to_string(*n);
  return std::nullopt;
}

std::string Args::text(std::string_view dest) const { return get(dest).value_or(""); }

bool Args::flag(std::string_view dest) const {
  const Value* v = find(dest);
  auto b = v ? std::get_if<bool>(v) : nullptr;
  return b && *b;
}

std::optional<long long> Args::integer(std::string_view dest) const {
  const Value* v = find(dest);
  if (!v) return std::nullopt;
  if (auto n = std::get_if<long long>(v)) return *n;
  return std::nullopt;
}

std::vector<std::string> Args::list(std::string_view dest) const {
  const Value* v = find(dest);
  if (!v) return {};
  if (auto l = std::get_if<std::vector<std::string>>(v)) return *l;
  if (auto s = std::get_if<std::string>(v)) return {*s};
  return {};
}

std::optional<bool> Args::tristate(std::string_view dest) const {
  const Value* v = find(dest);
  if (!v) return std::nullopt;
  if (auto b = std::get_if<bool>(v)) return *b;
  return std::nullopt;
}

std::optional<std::string> Args::vault_root() const {
  auto v = get("vault_root");
  if (!v || v->empty()) return std::nullopt;
  return v;
}

bool Args::has(std::string_view dest) const {
  const Value* v = find(dest);
  return v && !std::holds_alternative<std::monostate>(*v);
}

// ---- Command ----

namespace {

std::string dest_of(const std::string& name) {
  std::string d = name;
  d.erase(0, d.find_first_not_of('-'));
  for (char& c : d) {
    if (c == '-') c = '_';
    c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  }
  return d;
}

std::string upper(std::string s) {
  for (char& c : s) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return s;
}

}  // namespace

Command::Command(std::string name, std::string help, Command* parent)
    : name_(std::move(name)), help_(std::move(help)), parent_(parent) {}

Command& Command::command(std::string name, std::string help) {
  children_.push_back(std::make_unique<Command>(std::move(name), std::move(help), this));
  return *children_.back();
}

Command& Command::add(ArgKind kind, std::string name, std::string help) {
  Argument a;
  a.kind = kind;
  a.name = std::move(name);
  a.help = std::move(help);
  a.dest = dest_of(a.name);
  a.metavar = a.is_positional() ? a.name : upper(a.dest);
  if (kind == ArgKind::tristate) {
    a.negative_name = "--no-" + a.name.substr(2);
  }
  if (kind == ArgKind::positional || kind == ArgKind::positionals) a.required = true;
  arguments_.push_back(std::move(a));
  return *this;
}

Argument& Command::last() {
  if (arguments_.empty()) throw std::logic_error("no argument to modify on " + name_);
  return arguments_.back();
}

Command& Command::option(std::string n, std::string h) { return add(ArgKind::text, std::move(n), std::move(h)); }
Command& Command::integer(std::string n, std::string h) { return add(ArgKind::integer, std::move(n), std::move(h)); }
Command& Command::flag(std::string n, std::string h) { return add(ArgKind::flag, std::move(n), std::move(h)); }
Command& Command::repeatable(std::string n, std::string h) {
  return add(ArgKind::repeatable, std::move(n), std::move(h));
}
Command& Command::tristate(std::string n, std::string h) { return add(ArgKind::tristate, std::move(n), std::move(h)); }
Command& Command::positional(std::string n, std::string h) {
  return add(ArgKind::positional, std::move(n), std::move(h));
}
Command& Command::optional_positional(std::string n, std::string h) {
  return add(ArgKind::optional_positional, std::move(n), std::move(h));
}
Command& Command::positionals(std::string n, std::string h) {
  return add(ArgKind::positionals, std::move(n), std::move(h));
}

Command& Command::required() {
  last().required = true;
  return *this;
}
Command& Command::choices(std::vector<std::string> values) {
  last().choices = std::move(values);
  return *this;
}
Command& Command::default_value(std::string value) {
  last().default_text = std::move(value);
  return *this;
}
Command& Command::default_value(long long value) {
  last().default_integer = value;
  return *this;
}
Command& Command::completes(std::string kind) {
  last().completes = std::move(kind);
  return *this;
}
Command& Command::dest(std::string name) {
  last().dest = std::move(name);
  return *this;
}
Command& Command::metavar(std::string name) {
  last().metavar = std::move(name);
  return *this;
}
Command& Command::handler(Handler h) {
  handler_ = std::move(h);
  return *this;
}
Command& Command::example(std::string text) {
  examples_.push_back(std::move(text));
  return *this;
}
Command& Command::failures(FailureStyle style) {
  failure_style_ = std::move(style);
  return *this;
}
bool Command::has_option(std::string_view name) const {
  for (const auto& a : arguments_)
    if (a.name == name) return true;
  return false;
}
const FailureStyle* Command::failure_style() const {
  for (const Command* c = this; c; c = c->parent_)
    if (c->failure_style_) return &*c->failure_style_;
  return nullptr;
}

Command* Command::find(std::string_view name) const {
  for (const auto& c : children_)
    if (c->name_ == name) return c.get();
  return nullptr;
}

std::string Command::path() const { return parent_ ? parent_->path() + " " + name_ : name_; }

// ---- Parser ----

namespace {

// A usage error: printed with the usage line of the level where it happened, exit 2.
struct UsageError {
  const Command* where;
  std::string message;
  std::string hint = {};  // a further line: a likely meant name, or how to give what is missing
};

// Optimal string alignment distance: edits, with a swap of neighbours counted as one (the commonest slip).
size_t edit_distance(std::string_view a, std::string_view b) {
  std::vector<std::vector<size_t>> d(a.size() + 1, std::vector<size_t>(b.size() + 1));
  for (size_t i = 0; i <= a.size(); ++i) d[i][0] = i;
  for (size_t j = 0; j <= b.size(); ++j) d[0][j] = j;
  for (size_t i = 1; i <= a.size(); ++i) {
    for (size_t j = 1; j <= b.size(); ++j) {
      size_t cost = a[i - 1] == b[j - 1] ? 0 : 1;
      d[i][j] = std::min({d[i - 1][j] + 1, d[i][j - 1] + 1, d[i - 1][j - 1] + cost});
      if (i > 1 && j > 1 && a[i - 1] == b[j - 2] && a[i - 2] == b[j - 1]) d[i][j] = std::min(d[i][j], d[i - 2][j - 2] + 1);
    }
  }
  return d[a.size()][b.size()];
}

// Return "did you mean 'x'?" for the closest candidate near enough to be a slip, or "" when none is.
std::string did_you_mean(std::string_view typed, const std::vector<std::string>& candidates) {
  if (typed.size() > 64) return {};  // nobody mistypes a paragraph; keep the table small
  const std::string* best = nullptr;
  size_t best_distance = 0;
  for (const auto& c : candidates) {
    size_t limit = std::max<size_t>(1, std::min<size_t>(3, c.size() / 3));
    size_t d = edit_distance(typed, c);
    bool prefix = typed.size() >= 3 && c.size() > typed.size() && c.compare(0, typed.size(), typed) == 0;
    if (d > limit && !prefix) continue;
    if (prefix) d = std::min(d, limit);
    if (!best || d < best_distance) {
      best = &c;
      best_distance = d;
    }
  }
  return best ? "did you mean '" + *best + "'?" : std::string();
}

std::vector<std::string> option_names(const Command& cmd) {
  std::vector<std::string> names;
  for (const auto& a : cmd.arguments()) {
    if (a.is_positional()) continue;
    names.push_back(a.name);
    if (!a.negative_name.empty()) names.push_back(a.negative_name);
  }
  names.push_back("--help");
  return names;
}

// The hint for unrecognized tokens: the first option among them that is near a real one.
std::string unrecognized_hint(const Command& cmd, const std::vector<std::string>& tokens) {
  for (const auto& tok : tokens) {
    if (!tok.starts_with("--")) continue;
    std::string hint = did_you_mean(tok.substr(0, tok.find('=')), option_names(cmd));
    if (!hint.empty()) return hint;
  }
  return {};
}

std::string quoted_list(const std::vector<std::string>& items) {
  std::string out;
  for (size_t i = 0; i < items.size(); ++i) out += (i ? ", '" : "'") + items[i] + "'";
  return out;
}

std::string choice_braces(const std::vector<std::string>& items) {
  std::string out = "{";
  for (size_t i = 0; i < items.size(); ++i) out += (i ? "," : "") + items[i];
  return out + "}";
}

bool is_negative_number(std::string_view tok) {
  if (tok.size() < 2 || tok[0] != '-') return false;
  bool digit = false, dot = false;
  for (size_t i = 1; i < tok.size(); ++i) {
    if (tok[i] >= '0' && tok[i] <= '9') {
      digit = true;
    } else if (tok[i] == '.' && !dot) {
      dot = true;
    } else {
      return false;
    }
  }
  return digit;
}

bool looks_like_option(std::string_view tok) { return tok.size() > 1 && tok[0] == '-' && !is_negative_number(tok); }

bool is_help(std::string_view tok) {
  if (tok == "-h") return true;
  return tok.size() >= 3 && tok.starts_with("--") && std::string_view("--help").starts_with(tok);
}

std::string value_metavar(const Argument& a) { return a.choices.empty() ? a.metavar : choice_braces(a.choices); }

// An option with a fallback is optional on the command line, so usage shows it in brackets.
std::string usage_fragment(const Argument& a, bool has_fallback = false) {
  switch (a.kind) {
    case ArgKind::positional: return a.metavar;
    case ArgKind::optional_positional: return "[" + a.metavar + "]";
    case ArgKind::positionals: return a.metavar + " [" + a.metavar + " ...]";
    case ArgKind::flag: return "[" + a.name + "]";
    case ArgKind::tristate: return "[" + a.name + " | " + a.negative_name + "]";
    default: {
      std::string s = a.name + " " + value_metavar(a);
      return a.required && !has_fallback ? s : "[" + s + "]";
    }
  }
}

long long parse_integer(const Argument& a, const std::string& text, const Command& where) {
  std::string_view t = text;
  size_t i = 0;
  if (!t.empty() && (t[0] == '-' || t[0] == '+')) i = 1;
  bool ok = i < t.size();
  for (size_t j = i; j < t.size(); ++j) ok = ok && t[j] >= '0' && t[j] <= '9';
  if (ok) {
    errno = 0;
    char* end = nullptr;
    long long v = std::strtoll(text.c_str(), &end, 10);
    if (errno == 0 && end && *end == '\0') return v;
  }
  throw UsageError{&where, "argument " + a.name + ": invalid int value: '" + text + "'"};
}

void check_choice(const Argument& a, const std::string& value, const Command& where) {
  if (a.choices.empty()) return;
  if (std::find(a.choices.begin(), a.choices.end(), value) != a.choices.end()) return;
  throw UsageError{&where,
                   "argument " + a.name + ": invalid choice: '" + value + "' (choose from " + quoted_list(a.choices) +
                       ")",
                   did_you_mean(value, a.choices)};
}

struct OptionMatch {
  const Argument* arg = nullptr;
  bool negative = false;
  bool help = false;
  bool version = false;
};

// Find a long option by its full name or an unambiguous prefix.
OptionMatch match_option(const Command& cmd, const std::string& name, bool with_version = false) {
  struct Candidate {
    std::string spelled;
    OptionMatch match;
  };
  std::vector<Candidate> all;
  for (const auto& a : cmd.arguments()) {
    if (a.is_positional()) continue;
    all.push_back({a.name, {&a, false, false}});
    if (!a.negative_name.empty()) all.push_back({a.negative_name, {&a, true, false}});
  }
  all.push_back({"--help", {nullptr, false, true}});
  if (with_version) all.push_back({"--version", {nullptr, false, false, true}});
  for (const auto& c : all)
    if (c.spelled == name) return c.match;
  std::vector<const Candidate*> hits;
  for (const auto& c : all)
    if (c.spelled.starts_with(name)) hits.push_back(&c);
  if (hits.size() == 1) return hits[0]->match;
  if (hits.empty()) return {};
  std::string names;
  for (size_t i = 0; i < hits.size(); ++i) names += (i ? ", " : "") + hits[i]->spelled;
  throw UsageError{&cmd, "ambiguous option: " + name + " could match " + names};
}

void wrap_into(std::ostringstream& os, const std::string& text, size_t indent, size_t width) {
  std::istringstream words(text);
  std::string word;
  size_t col = indent;
  bool first = true;
  while (words >> word) {
    if (!first && col + 1 + word.size() > width) {
      os << "\n" << std::string(indent, ' ');
      col = indent;
      first = true;
    }
    if (!first) {
      os << ' ';
      ++col;
    }
    os << word;
    col += word.size();
    first = false;
  }
}

void help_row(std::ostringstream& os, const std::string& label, const std::string& help) {
  const size_t column = 24, width = 80;
  os << "  " << label;
  if (help.empty()) {
    os << "\n";
    return;
  }
  if (label.size() + 2 <= column - 2) {
    os << std::string(column - 2 - label.size(), ' ');
  } else {
    os << "\n" << std::string(column, ' ');
  }
  wrap_into(os, help, column, width);
  os << "\n";
}

}  // namespace

Parser::Parser(std::string program, std::string description) : root_(std::move(program), {}, nullptr) {
  root_.set_description(std::move(description));
}

const OptionFallback* Parser::fallback_for(std::string_view option) const {
  for (const auto& f : fallbacks_) {
    if (f.option == option) return &f;
  }
  return nullptr;
}

std::string Parser::usage_line(const Command& cmd) const {
  std::string line = "usage: " + cmd.path() + " [-h]";
  if (&cmd == &root_ && version_) line += " [--version]";
  for (const auto& a : cmd.arguments())
    if (!a.is_positional()) line += " " + usage_fragment(a, fallback_for(a.name) != nullptr);
  for (const auto& a : cmd.arguments())
    if (a.is_positional()) line += " " + usage_fragment(a);
  if (!cmd.children().empty()) {
    std::vector<std::string> names;
    for (const auto& c : cmd.children())
      if (!c->is_hidden()) names.push_back(c->name());
    line += " " + choice_braces(names) + " ...";
  }
  return line;
}

std::string Parser::help_text(const Command& cmd) const {
  std::ostringstream os;
  os << usage_line(cmd) << "\n";
  const std::string& about = cmd.description().empty() ? cmd.help() : cmd.description();
  if (!about.empty()) os << "\n" << about << "\n";
  if (!cmd.children().empty()) {
    os << "\ncommands:\n";
    for (const auto& c : cmd.children())
      if (!c->is_hidden()) help_row(os, c->name(), c->help());
  }
  bool any_positional = false;
  for (const auto& a : cmd.arguments()) any_positional = any_positional || a.is_positional();
  if (any_positional) {
    os << "\npositional arguments:\n";
    for (const auto& a : cmd.arguments())
      if (a.is_positional()) help_row(os, a.metavar, a.help);
  }
  os << "\noptions:\n";
  help_row(os, "-h, --help", "show this help message and exit");
  if (&cmd == &root_ && version_) help_row(os, "--version", "show the version and exit");
  for (const auto& a : cmd.arguments()) {
    if (a.is_positional()) continue;
    std::string label = a.name;
    if (a.takes_value()) label += " " + value_metavar(a);
    if (a.kind == ArgKind::tristate) label += ", " + a.negative_name;
    std::string help = a.help;
    if (a.required) {
      const OptionFallback* fallback = fallback_for(a.name);
      std::string note = fallback && !fallback->source.empty() ? "(" + fallback->source + ")" : "(required)";
      help += help.empty() ? note : " " + note;
    }
    if (a.kind == ArgKind::repeatable && help.find("repeatable") == std::string::npos) {
      help += help.empty() ? "(repeatable)" : " (repeatable)";
    }
    help_row(os, label, help);
  }
  if (!cmd.examples().empty()) {
    os << "\nexamples:\n";
    for (const auto& e : cmd.examples()) os << "  " << e << "\n";
  }
  return os.str();
}

ParseResult Parser::parse(const std::vector<std::string>& argv, std::ostream& out, std::ostream& err) const {
  ParseResult result;
  const Command* node = &root_;
  size_t i = 0;
  auto assign_defaults = [&](const Command& cmd) {
    for (const auto& a : cmd.arguments()) {
      if (result.args.has(a.dest)) continue;
      if (a.default_text) result.args.set(a.dest, *a.default_text);
      if (a.default_integer) result.args.set(a.dest, *a.default_integer);
      if (a.kind == ArgKind::flag) result.args.set(a.dest, false);
    }
  };
  try {
    // Walk down the groups: each level's sub-command is mandatory and spelled in full.
    while (!node->children().empty()) {
      if (i >= argv.size()) {
        throw UsageError{node, "the following arguments are required: " +
                                   std::string(node == &root_ ? "command" : "sub-command")};
      }
      const std::string& tok = argv[i];
      if (is_help(tok)) {
        out << help_text(*node);
        result.exit_status = 0;
        return result;
      }
      if (looks_like_option(tok)) {
        if (node != &root_ || !tok.starts_with("--")) {
          throw UsageError{node, "unrecognized arguments: " + tok, unrecognized_hint(*node, {tok})};
        }
        auto eq = tok.find('=');
        std::string name = tok.substr(0, eq);
        OptionMatch m = match_option(*node, name, version_.has_value());
        if (m.version && eq == std::string::npos) {
          out << *version_ << "\n";
          result.exit_status = 0;
          return result;
        }
        if (!m.arg) throw UsageError{node, "unrecognized arguments: " + tok, unrecognized_hint(*node, {tok})};
        std::string value;
        if (eq != std::string::npos) {
          value = tok.substr(eq + 1);
          ++i;
        } else {
          if (i + 1 >= argv.size() || looks_like_option(argv[i + 1])) {
            throw UsageError{node, "argument " + m.arg->name + ": expected one argument"};
          }
          value = argv[i + 1];
          i += 2;
        }
        result.args.set(m.arg->dest, value);
        continue;
      }
      const Command* child = node->find(tok);
      if (!child) {
        std::vector<std::string> names;
        for (const auto& c : node->children())
          if (!c->is_hidden()) names.push_back(c->name());
        throw UsageError{node,
                         "argument command: invalid choice: '" + tok + "' (choose from " + quoted_list(names) + ")",
                         did_you_mean(tok, names)};
      }
      assign_defaults(*node);
      node = child;
      ++i;
    }

    // The leaf: options in any order, positionals in order, "--" ends options.
    const Command& leaf = *node;
    // A request for help wins over every other mistake on the line.
    for (size_t k = i; k < argv.size() && argv[k] != "--"; ++k) {
      const std::string& tok = argv[k];
      bool help = tok == "-h";
      if (!help && tok.starts_with("--")) {
        try {
          help = match_option(leaf, tok.substr(0, tok.find('='))).help;
        } catch (const UsageError&) {
        }
      }
      if (help) {
        out << help_text(leaf);
        result.exit_status = 0;
        return result;
      }
    }
    std::vector<const Argument*> slots;
    for (const auto& a : leaf.arguments())
      if (a.is_positional()) slots.push_back(&a);
    size_t slot = 0;
    bool only_positionals = false;
    std::vector<std::string> unrecognized;
    for (; i < argv.size(); ++i) {
      const std::string& tok = argv[i];
      if (!only_positionals && tok == "--") {
        only_positionals = true;
        continue;
      }
      if (!only_positionals && looks_like_option(tok)) {
        if (!tok.starts_with("--")) {
          unrecognized.push_back(tok);
          continue;
        }
        auto eq = tok.find('=');
        std::string name = tok.substr(0, eq);
        OptionMatch m = match_option(leaf, name);
        if (!m.arg) {
          unrecognized.push_back(tok);
          continue;
        }
        const Argument& a = *m.arg;
        if (!a.takes_value()) {
          if (eq != std::string::npos) {
            throw UsageError{&leaf, "argument " + a.name + ": ignored explicit argument '" + tok.substr(eq + 1) + "'"};
          }
          result.args.set(a.dest, a.kind == ArgKind::tristate ? !m.negative : true);
          continue;
        }
        std::string value;
        if (eq != std::string::npos) {
          value = tok.substr(eq + 1);
        } else {
          if (i + 1 >= argv.size() || looks_like_option(argv[i + 1])) {
            throw UsageError{&leaf, "argument " + a.name + ": expected one argument"};
          }
          value = argv[++i];
        }
        check_choice(a, value, leaf);
        if (a.kind == ArgKind::integer) {
          result.args.set(a.dest, parse_integer(a, value, leaf));
        } else if (a.kind == ArgKind::repeatable) {
          auto list = result.args.list(a.dest);
          list.push_back(value);
          result.args.set(a.dest, list);
        } else {
          result.args.set(a.dest, value);
        }
        continue;
      }
      // A positional.
      if (slot >= slots.size()) {
        unrecognized.push_back(tok);
        continue;
      }
      const Argument& a = *slots[slot];
      check_choice(a, tok, leaf);
      if (a.kind == ArgKind::positionals) {
        auto list = result.args.list(a.dest);
        list.push_back(tok);
        result.args.set(a.dest, list);
      } else {
        result.args.set(a.dest, tok);
        ++slot;
      }
    }
    // A near-miss option explains a missing one ("--projetc"), so it is reported first.
    if (std::string hint = unrecognized_hint(leaf, unrecognized); !hint.empty()) {
      std::string names;
      for (size_t k = 0; k < unrecognized.size(); ++k) names += (k ? " " : "") + unrecognized[k];
      throw UsageError{&leaf, "unrecognized arguments: " + names, hint};
    }
    std::vector<std::string> missing;
    std::string missing_hint;
    for (const auto& a : leaf.arguments()) {
      if (!a.required || result.args.has(a.dest)) continue;
      const OptionFallback* fallback = nullptr;
      for (const auto& f : fallbacks_)
        if (f.option == a.name) fallback = &f;
      if (fallback) {
        if (auto value = fallback->value(); value && !value->empty()) {
          result.args.set(a.dest, *value);
          continue;
        }
        if (missing_hint.empty()) missing_hint = fallback->hint;
      }
      missing.push_back(a.is_positional() ? a.metavar : a.name);
    }
    if (!missing.empty()) {
      std::string names;
      for (size_t k = 0; k < missing.size(); ++k) names += (k ? ", " : "") + missing[k];
      throw UsageError{&leaf, "the following arguments are required: " + names, missing_hint};
    }
    if (!unrecognized.empty()) {
      std::string names;
      for (size_t k = 0; k < unrecognized.size(); ++k) names += (k ? " " : "") + unrecognized[k];
      throw UsageError{&leaf, "unrecognized arguments: " + names};
    }
    assign_defaults(leaf);
    if (!leaf.bound_handler()) throw UsageError{&leaf, "this command is not available"};
    result.command = &leaf;
    return result;
  } catch (const UsageError& e) {
    err << usage_line(*e.where) << "\n" << e.where->path() << ": error: " << e.message << "\n";
    if (!e.hint.empty()) err << e.where->path() << ": " << e.hint << "\n";
    result.exit_status = 2;
    return result;
  }
}

int Parser::report_failure(const Command* command, std::exception_ptr failure, std::ostream& err) const {
  const FailureStyle* style = command ? command->failure_style() : nullptr;
  const std::string root_prefix = root_.name() + ": error: ";
  try {
    std::rethrow_exception(failure);
  } catch (const core::ExitRequest& e) {
    err << e.what() << "\n";
    return e.status();
  } catch (const core::Error& e) {
    // The kit's own failures carry the exact text the operator is meant to read.
    std::string prefix;
    int status = 1;
    if (style) {
      if (auto it = style->kind_prefix.find(e.kind()); it != style->kind_prefix.end()) {
        prefix = it->second;
      } else if (!style->bare.count(e.kind())) {
        prefix = style->prefix;
      }
      if (auto it = style->status.find(e.kind()); it != style->status.end()) status = it->second;
    }
    err << prefix << e.what() << "\n";
    return e.exit_status().value_or(status);
  } catch (const std::filesystem::filesystem_error& e) {
    std::string prefix = root_prefix;
    if (style && style->filesystem_prefix) {
      prefix = *style->filesystem_prefix;
    } else if (style && style->other_prefix) {
      prefix = *style->other_prefix;
    }
    err << prefix << e.what() << "\n";
    return 1;
  } catch (const std::exception& e) {
    err << (style && style->other_prefix ? *style->other_prefix : root_prefix) << e.what() << "\n";
    return 1;
  } catch (...) {
    err << root_prefix << "unexpected failure\n";
    return 1;
  }
}

int Parser::run(const std::vector<std::string>& argv, std::ostream& out, std::ostream& err) const {
  const Command* command = nullptr;
  try {
    ParseResult parsed = parse(argv, out, err);
    if (parsed.exit_status) return *parsed.exit_status;
    command = parsed.command;
    const Handler& handler = parsed.command->bound_handler();
    if (around_) return around_(*parsed.command, parsed.args, [&] { return handler(parsed.args); });
    return handler(parsed.args);
  } catch (...) {
    // The one place a failure turns into a message and a status.
    out.flush();
    return report_failure(command, std::current_exception(), err);
  }
}

const char* version() { return VESK_VERSION; }

}  // namespace vesk::cli
