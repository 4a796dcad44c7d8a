#pragma once

// Helpers shared by the share package's own files and tests; not part of its public surface.

#include "core/json.hpp"
#include "core/regex.hpp"

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vesk::share::detail {

namespace fs = std::filesystem;

// ---- Text ----

// Decodes UTF-8 in pieces, replacing each maximal ill-formed subsequence by U+FFFD; a sequence cut
// at the end of one piece is completed from the next.
class Utf8Decoder {
 public:
  // Append the decoded text of a piece to out.
  void decode(std::string_view piece, std::string& out);
  // Append what is left over at the end of the input.
  void finish(std::string& out);

 private:
  std::string carry_;
};

// Return the bytes as UTF-8 with every ill-formed subsequence replaced by U+FFFD.
std::string decode_utf8_replace(std::string_view bytes);

// Splits text into lines at every line break a GEDCOM or text file may use: LF, CR LF, CR, VT, FF,
// U+001C-U+001E, U+0085, U+2028 and U+2029. Pieces must end on whole code points.
class LineSplitter {
 public:
  using Sink = std::function<void(std::string_view line)>;
  explicit LineSplitter(Sink sink) : sink_(std::move(sink)) {}

  void feed(std::string_view text);
  // Hand on a last line that had no line break.
  void finish();

 private:
  Sink sink_;
  std::string partial_;
  bool skip_lf_ = false;  // the previous piece ended with CR
};

// Return the lines of a text (an empty last line is not a line).
std::vector<std::string> split_text_lines(std::string_view text);

// Read a file in pieces, decode it with replacement and hand on each line.
void for_each_file_line(const fs::path& path, const LineSplitter::Sink& sink);

// Strip white space (Unicode's, as a text reader sees it) from both ends.
std::string strip(std::string_view text);

// Lower-case a text (every script).
std::string lower(std::string_view text);

// Return at most the first n code points.
std::string first_code_points(std::string_view text, size_t n);

// True when the text begins with the prefix.
inline bool starts_with(std::string_view text, std::string_view prefix) { return text.substr(0, prefix.size()) == prefix; }

// Split at runs of white space, dropping empty words.
std::vector<std::string> split_words(std::string_view text);

// ---- Line scrubbing ----

// Cheap facts about a line that tell which patterns cannot match it.
struct LineTraits {
  bool ascii = true;       // every byte below 0x80: case folding and \d, \s stay within ASCII
  bool slash = false;
  bool colon = false;
  bool dot = false;
  bool dna = false;        // "dna" in any case
  int digits = 0;          // ASCII digits
};
LineTraits line_traits(std::string_view line);

// True when a full SSN may be in the line (always true for non-ASCII text).
inline bool may_hold_ssn(const LineTraits& t) { return !t.ascii || t.digits >= 9; }

// Append the line with every full SSN masked.
void append_masked(std::string_view line, std::string& out);

// True when a local or research path is in the line.
bool has_path(std::string_view line, const LineTraits& traits);

// Return the line with every path replaced by "[path redacted]".
std::string redact_paths(std::string_view line);

// True for a note or continuation line, which goes through the note scrub.
bool is_note_line(std::string_view line);

// Judge one individual's block of count lines.
bool is_living_lines(const std::string* lines, size_t count);

// Redact one individual's block (count lines) and hand each kept line on.
void redact_block_into(const std::string* lines, size_t count, bool public_mode, bool living,
                       const std::function<void(std::string_view)>& emit);

// Scrubs header lines one at a time, keeping the skip state between them.
class HeaderScrubber {
 public:
  // Return the line as the site shows it, or nothing when dropped.
  std::optional<std::string> line(std::string_view raw);

 private:
  bool skipping_ = false;
};

// Scrubs a tree streamed line by line; each kept line goes to the sink without its line end.
class GedcomExporter {
 public:
  using Sink = std::function<void(std::string_view line)>;
  GedcomExporter(const std::string& mode, Sink sink);

  void line(std::string_view raw);
  // Flush the last record.
  void finish();
  const std::vector<std::string>& living() const { return living_; }

 private:
  void flush_individual();
  void emit(std::string_view line) { sink_(line); }

  bool public_mode_;
  Sink sink_;
  HeaderScrubber header_;
  bool in_header_ = true;
  bool in_individual_ = false;
  std::vector<std::string> block_;  // the open individual's lines; the first block_size_ are in use
  size_t block_size_ = 0;
  std::vector<std::string> living_;
};

// ---- Settings and credentials ----

// The Cloudflare API token and account id: given, else the environment; stripped, empty when none.
struct Credentials {
  std::string api_token;
  std::string account_id;
};
Credentials resolve_credentials(const std::optional<std::string>& account_id = std::nullopt,
                                const std::optional<std::string>& api_token = std::nullopt);

// The Cloudflare API's scheme and host: VESK_CF_API_BASE, else the public API over https.
std::string cf_api_base();

// ---- Data files ----

// Return a shipped data file's path, or the place where it was looked for first when it is missing.
fs::path data_path_or_expected(std::string_view relative);

// ---- Cloudflare API ----

// Send one request to the Cloudflare API under /client/v4 and return its parsed answer.
core::Json cf_request(const std::string& method, const std::string& path, const std::string& api_token,
                      const std::optional<core::Json>& body = std::nullopt);

// Return a path segment with everything outside the unreserved characters percent-encoded.
std::string path_segment(std::string_view text);

// Return the Access application of a host among a list of applications: nothing when none, and
// a failure when several match.
std::optional<core::Json> match_site_app(const core::Json& apps, const std::string& domain);

// Return the addresses that an application's policies admit.
std::vector<std::string> app_emails(const core::Json& app);

}  // namespace vesk::share::detail
