#pragma once

#include "core/errors.hpp"

#include <exception>
#include <functional>
#include <iosfwd>
#include <map>
#include <memory>
#include <optional>
#include <set>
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

// How a command reports a failure, declared with the command instead of caught in its handler. The root's one
// handler reads the nearest style up the tree; with none, kit failures print their message alone and anything else
// prints "<program>: error: <message>", status 1.
struct FailureStyle {
  std::string prefix;                                 // before kit failures ("": the message alone)
  std::set<core::ErrorKind> bare;                     // kit kinds printed alone whatever the prefix
  std::optional<std::string> other_prefix;            // before failures from outside the kit; unset: the root's
  std::optional<std::string> filesystem_prefix;       // before the standard library's file failures; unset: as other
  std::map<core::ErrorKind, std::string> kind_prefix;  // a wording of its own for one kind
  std::map<core::ErrorKind, int> status;              // exit status of one kind (else 1)

  // Return a style that puts the prefix before every failure.
  static FailureStyle prefixed(std::string prefix) {
    FailureStyle style;
    style.prefix = prefix;
    style.other_prefix = std::move(prefix);
    return style;
  }
  // Return a style that prints every failure's message alone.
  static FailureStyle message_only() { return prefixed(""); }
  // Return a style that prints the kit's own failures alone and puts the prefix before the system's and the rest.
  static FailureStyle own_messages_alone(std::string prefix) {
    FailureStyle style;
    style.kind_prefix[core::ErrorKind::system] = prefix;
    style.other_prefix = std::move(prefix);
    return style;
  }
  // Return a style that prints kit failures and the standard library's file failures alone (others as the root).
  static FailureStyle files_as_kit() {
    FailureStyle style;
    style.filesystem_prefix = "";
    return style;
  }
  // Return this style with these kinds printed alone.
  FailureStyle except_bare(std::set<core::ErrorKind> kinds) && {
    bare.insert(kinds.begin(), kinds.end());
    return std::move(*this);
  }
  // Return this style with one kind worded and ended its own way.
  FailureStyle with_kind(core::ErrorKind kind, std::string wording, int exit_status = 1) && {
    kind_prefix[kind] = std::move(wording);
    status[kind] = exit_status;
    return std::move(*this);
  }
};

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
  std::string completes;  // the kind of vault id the shells offer for it ("project", "packet", …); "" for none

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
  // Declare which kind of vault id the shell completion offers for the argument added last.
  Command& completes(std::string kind);
  Command& handler(Handler h);
  // Add a usage example shown at the end of this command's help.
  Command& example(std::string text);
  // Declare that this command only reads what it names (no project lock is taken for it).
  Command& read_only() {
    read_only_ = true;
    return *this;
  }
  bool is_read_only() const { return read_only_; }
  // Keep this command out of help, the manual and completion (it is for the kit's own scripts).
  Command& hidden() {
    hidden_ = true;
    return *this;
  }
  bool is_hidden() const { return hidden_; }
  // Give the arguments' metadata for changes made after registration (e.g. by the composition root).
  std::vector<Argument>& mutable_arguments() { return arguments_; }
  // True when this command takes the option (e.g. "--project").
  bool has_option(std::string_view name) const;
  // Declare how failures of this command (and of those below it) are reported.
  Command& failures(FailureStyle style);
  // Return the style of the nearest level that declares one, or nullptr.
  const FailureStyle* failure_style() const;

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
  std::optional<FailureStyle> failure_style_;
  bool read_only_ = false;
  bool hidden_ = false;
};

// Runs a parsed command's handler: the composition root wraps every call, e.g. to hold a lock around it.
using Around = std::function<int(const Command& command, const Args& args, const std::function<int()>& handler)>;

// Where a required option takes its value when the command line does not give it (e.g. the current project from
// the environment), and the hint shown when no source has one.
struct OptionFallback {
  std::string option;                                    // "--project"
  std::function<std::optional<std::string>()> value;     // nothing when no source has a value
  std::string hint;                                      // printed after "required" usage errors for the option
  std::string source;  // where else the value comes from, shown by help instead of "(required)"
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

  // Wrap every handler call (set once by the composition root).
  void set_around(Around around) { around_ = std::move(around); }
  // Offer --version at the top level, printing this line.
  void set_version(std::string line) { version_ = std::move(line); }
  // Take a required option from elsewhere when it is not on the command line.
  void add_fallback(OptionFallback fallback) { fallbacks_.push_back(std::move(fallback)); }
  const std::optional<std::string>& version() const { return version_; }
  // Return the fallback of an option, or nothing when the command line is its only source.
  const OptionFallback* fallback_for(std::string_view option) const;

  // Parse arguments (without the program name); help and usage errors are printed here.
  ParseResult parse(const std::vector<std::string>& argv, std::ostream& out, std::ostream& err) const;
  // Parse and call the bound handler; return the exit status. Nothing escapes.
  int run(const std::vector<std::string>& argv, std::ostream& out, std::ostream& err) const;

  // Return the help text of one level.
  std::string help_text(const Command& command) const;
  // Return the usage line of one level.
  std::string usage_line(const Command& command) const;
  // Report a failure of a handler of this command on err in the command's declared style; return the status.
  int report_failure(const Command* command, std::exception_ptr failure, std::ostream& err) const;

 private:
  Command root_;
  std::optional<std::string> version_;
  Around around_;
  std::vector<OptionFallback> fallbacks_;
};

// The kit's version, set in one place by the build.
const char* version();

}  // namespace vesk::cli
