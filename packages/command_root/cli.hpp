#pragma once

#include <functional>
#include <iosfwd>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace vesk::cli {

// The parsed command line of one run: options and positionals under their dest names
// (dashes become underscores: --approved-by is read as approved_by).
class Args {
 public:
  using Value = std::variant<std::monostate, std::string, long long, bool, std::vector<std::string>>;

  // Return a text option or positional; nothing when absent.
  std::optional<std::string> get(std::string_view dest) const;
  // Return a text option or positional; empty when absent.
  std::string text(std::string_view dest) const;
  // Return a switch (false when not given).
  bool flag(std::string_view dest) const;
  // Return an integer option; nothing when absent.
  std::optional<long long> integer(std::string_view dest) const;
  // Return a repeatable option or a one-or-more positional.
  std::vector<std::string> list(std::string_view dest) const;
  // Return a tri-state switch: true for --flag-x, false for --no-flag-x, nothing when neither.
  std::optional<bool> tristate(std::string_view dest) const;
  // Return the global --vault-root; nothing when absent or empty.
  std::optional<std::string> vault_root() const;
  // True when the dest was given on the command line or has a default.
  bool has(std::string_view dest) const;

  void set(const std::string& dest, Value value) { values_[dest] = std::move(value); }

 private:
  const Value* find(std::string_view dest) const;
  std::map<std::string, Value, std::less<>> values_;
};

using Handler = std::function<int(const Args&)>;

enum class ArgKind { text, integer, flag, tristate, repeatable, positional, optional_positional, positionals };

struct Argument {
  ArgKind kind = ArgKind::text;
  std::string name;           // "--project" or "PROJECT_ID"
  std::string negative_name;  // "--no-flag-x" for a tri-state switch
  std::string dest;
  std::string metavar;
  std::string help;
  bool required = false;
  std::optional<std::string> default_text;
  std::optional<long long> default_integer;
  std::vector<std::string> choices;

  bool is_positional() const {
    return kind == ArgKind::positional || kind == ArgKind::optional_positional || kind == ArgKind::positionals;
  }
  bool takes_value() const { return kind == ArgKind::text || kind == ArgKind::integer || kind == ArgKind::repeatable; }
};

// One node of the command tree: a group (with children) or a leaf command (with a handler).
// Registration reads as a chain: cmd.option("--project", "project id").required().flag("--json", "…").handler(f);
// the modifiers required(), choices(), default_value() … apply to the argument added last.
class Command {
 public:
  Command(std::string name, std::string help, Command* parent);

  // Add a nested group or command and return it.
  Command& command(std::string name, std::string help = {});
  // Same as command(), read as "this level has sub-commands".
  Command& group(std::string name, std::string help = {}) { return command(std::move(name), std::move(help)); }

  Command& option(std::string name, std::string help = {});
  Command& integer(std::string name, std::string help = {});
  Command& flag(std::string name, std::string help = {});
  Command& repeatable(std::string name, std::string help = {});
  // Add the pair --NAME / --no-NAME.
  Command& tristate(std::string name, std::string help = {});
  Command& positional(std::string name, std::string help = {});
  Command& optional_positional(std::string name, std::string help = {});
  // One or more positionals gathered as a list.
  Command& positionals(std::string name, std::string help = {});

  Command& required();
  Command& choices(std::vector<std::string> values);
  Command& default_value(std::string value);
  Command& default_value(long long value);
  Command& dest(std::string name);
  Command& metavar(std::string name);
  Command& handler(Handler h);
  // Add a usage example shown at the end of this command's help.
  Command& example(std::string text);

  // Return the parent level, to go on registering siblings in one chain.
  Command& up() { return parent_ ? *parent_ : *this; }

  // Return the child with exactly this name, or nullptr.
  Command* find(std::string_view name) const;
  // Space-separated names from the root down to this node.
  std::string path() const;

  const std::string& name() const { return name_; }
  const std::string& help() const { return help_; }
  const std::vector<Argument>& arguments() const { return arguments_; }
  const std::vector<std::unique_ptr<Command>>& children() const { return children_; }
  const std::vector<std::string>& examples() const { return examples_; }
  const Handler& bound_handler() const { return handler_; }
  Command* parent() const { return parent_; }
  void set_description(std::string text) { description_ = std::move(text); }
  const std::string& description() const { return description_; }

 private:
  Command& add(ArgKind kind, std::string name, std::string help);
  Argument& last();

  std::string name_;
  std::string help_;
  std::string description_;
  Command* parent_;
  std::vector<Argument> arguments_;
  std::vector<std::unique_ptr<Command>> children_;
  std::vector<std::string> examples_;
  Handler handler_;
};

// The outcome of parsing: run a handler, or stop with a status after printing help or a usage error.
struct ParseResult {
  const Command* command = nullptr;
  Args args;
  std::optional<int> exit_status;  // set when parsing itself ended the run (help: 0, usage error: 2)
};

class Parser {
 public:
  Parser(std::string program, std::string description);

  Command& root() { return root_; }
  const Command& root() const { return root_; }

  // Offer --version at the top level, printing this line.
  void set_version(std::string line) { version_ = std::move(line); }
  const std::optional<std::string>& version() const { return version_; }

  // Parse arguments (without the program name); help and usage errors are printed here.
  ParseResult parse(const std::vector<std::string>& argv, std::ostream& out, std::ostream& err) const;
  // Parse and call the bound handler; return the exit status. Nothing escapes.
  int run(const std::vector<std::string>& argv, std::ostream& out, std::ostream& err) const;

  // Return the help text of one level.
  std::string help_text(const Command& command) const;
  // Return the usage line of one level.
  std::string usage_line(const Command& command) const;

 private:
  Command root_;
  std::optional<std::string> version_;
};

// The kit's version, set in one place by the build.
const char* version();

}  // namespace vesk::cli
