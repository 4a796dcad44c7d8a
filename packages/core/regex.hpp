#pragma once

#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vesk::core {

// A compiled PCRE2 pattern: UTF with Unicode properties, JIT-compiled. Declare instances
// `static const` at their point of use so each pattern compiles once per process.
// Subjects may hold invalid UTF-8: such bytes never match anything.
class Regex {
 public:
  enum class Case { sensitive, insensitive };

  struct Match {
    std::string_view subject;
    std::vector<size_t> starts;  // per group; npos when the group did not take part
    std::vector<size_t> ends;
    const Regex* regex = nullptr;

    size_t start(size_t group = 0) const { return starts[group]; }
    size_t end(size_t group = 0) const { return ends[group]; }
    bool matched(size_t group) const { return group < starts.size() && starts[group] != std::string_view::npos; }
    // Return the text of a group; empty when it did not take part.
    std::string_view str(size_t group = 0) const;
    // Return the text of a named group.
    std::string_view named(std::string_view name) const;
  };

  explicit Regex(std::string_view pattern, Case c = Case::sensitive);
  Regex(const Regex&) = delete;
  Regex& operator=(const Regex&) = delete;
  ~Regex();

  // Return the first match at or after byte offset start; throw InvalidValue when the engine gives up
  // (a resource limit), which must never pass for "no match".
  std::optional<Match> search(std::string_view subject, size_t start = 0) const;
  // True when the whole subject matches.
  bool full_match(std::string_view subject) const;
  // Return every non-overlapping match, left to right.
  std::vector<Match> find_all(std::string_view subject) const;
  // Replace every match with what the function returns for it.
  std::string replace(std::string_view subject, const std::function<std::string(const Match&)>& with) const;
  // Return the number of a named group, or -1.
  int group_number(std::string_view name) const;

 private:
  void* code_ = nullptr;
};

}  // namespace vesk::core
