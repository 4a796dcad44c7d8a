#define PCRE2_CODE_UNIT_WIDTH 8
#include "core/regex.hpp"

#include "core/errors.hpp"

#include <pcre2.h>

namespace vesk::core {

namespace {

pcre2_code* code_of(void* p) { return static_cast<pcre2_code*>(p); }

// One match context for the process with a JIT stack large enough for long subjects (the default
// 32 KiB runs out on ordinary repetition over a few megabytes of text).
pcre2_match_context* match_context() {
  static pcre2_match_context* context = [] {
    pcre2_match_context* c = pcre2_match_context_create(nullptr);
    pcre2_jit_stack* stack = pcre2_jit_stack_create(64 * 1024, 16 * 1024 * 1024, nullptr);
    if (c && stack) pcre2_jit_stack_assign(c, nullptr, stack);
    return c;
  }();
  return context;
}

struct MatchData {
  pcre2_match_data* data;
  explicit MatchData(const pcre2_code* code) : data(pcre2_match_data_create_from_pattern(code, nullptr)) {}
  ~MatchData() { pcre2_match_data_free(data); }
};

}  // namespace

Regex::Regex(std::string_view pattern, Case c) {
  uint32_t options = PCRE2_UTF | PCRE2_UCP | PCRE2_MATCH_INVALID_UTF;
  if (c == Case::insensitive) options |= PCRE2_CASELESS;
  int error = 0;
  PCRE2_SIZE offset = 0;
  pcre2_code* code = pcre2_compile(reinterpret_cast<PCRE2_SPTR>(pattern.data()), pattern.size(), options, &error,
                                   &offset, nullptr);
  if (!code) {
    PCRE2_UCHAR message[256];
    pcre2_get_error_message(error, message, sizeof message);
    throw InvalidValue("invalid pattern at offset " + std::to_string(offset) + ": " +
                       reinterpret_cast<const char*>(message));
  }
  // JIT is an optimisation: a platform without it still matches through the interpreter.
  pcre2_jit_compile(code, PCRE2_JIT_COMPLETE);
  code_ = code;
}

Regex::~Regex() { pcre2_code_free(code_of(code_)); }

std::string_view Regex::Match::str(size_t group) const {
  if (!matched(group)) return {};
  return subject.substr(starts[group], ends[group] - starts[group]);
}

std::string_view Regex::Match::named(std::string_view name) const {
  int n = regex->group_number(name);
  if (n < 0) return {};
  return str(static_cast<size_t>(n));
}

int Regex::group_number(std::string_view name) const {
  std::string key(name);
  int n = pcre2_substring_number_from_name(code_of(code_), reinterpret_cast<PCRE2_SPTR>(key.c_str()));
  return n < 0 ? -1 : n;
}

std::optional<Regex::Match> Regex::search(std::string_view subject, size_t start) const {
  if (start > subject.size()) return std::nullopt;
  MatchData md(code_of(code_));
  int rc = pcre2_match(code_of(code_), reinterpret_cast<PCRE2_SPTR>(subject.data()), subject.size(), start, 0,
                       md.data, match_context());
  if (rc == PCRE2_ERROR_NOMATCH) return std::nullopt;
  if (rc < 0) {
    // A resource limit or internal error is not "no match": callers that filter text must not
    // pass it on unexamined.
    PCRE2_UCHAR message[256];
    pcre2_get_error_message(rc, message, sizeof message);
    throw InvalidValue(std::string("pattern match failed: ") + reinterpret_cast<const char*>(message));
  }
  uint32_t count = pcre2_get_ovector_count(md.data);
  PCRE2_SIZE* ov = pcre2_get_ovector_pointer(md.data);
  Match m;
  m.subject = subject;
  m.regex = this;
  for (uint32_t i = 0; i < count; ++i) {
    bool unset = ov[2 * i] == PCRE2_UNSET;
    m.starts.push_back(unset ? std::string_view::npos : ov[2 * i]);
    m.ends.push_back(unset ? std::string_view::npos : ov[2 * i + 1]);
  }
  return m;
}

bool Regex::full_match(std::string_view subject) const {
  MatchData md(code_of(code_));
  int rc = pcre2_match(code_of(code_), reinterpret_cast<PCRE2_SPTR>(subject.data()), subject.size(), 0,
                       PCRE2_ANCHORED | PCRE2_ENDANCHORED, md.data, match_context());
  if (rc < 0 && rc != PCRE2_ERROR_NOMATCH) throw InvalidValue("pattern match failed");
  return rc >= 0;
}

std::vector<Regex::Match> Regex::find_all(std::string_view subject) const {
  std::vector<Match> out;
  size_t pos = 0;
  while (pos <= subject.size()) {
    auto m = search(subject, pos);
    if (!m) break;
    size_t next = m->end();
    if (m->end() == m->start()) {
      // Step past an empty match by one whole character.
      next = m->end() + 1;
      while (next < subject.size() && (static_cast<unsigned char>(subject[next]) & 0xC0) == 0x80) ++next;
    }
    out.push_back(std::move(*m));
    pos = next;
  }
  return out;
}

std::string Regex::replace(std::string_view subject, const std::function<std::string(const Match&)>& with) const {
  std::string out;
  size_t last = 0;
  for (const auto& m : find_all(subject)) {
    out.append(subject.substr(last, m.start() - last));
    out.append(with(m));
    last = m.end();
  }
  out.append(subject.substr(last));
  return out;
}

}  // namespace vesk::core
