#pragma once

// Helpers shared by the share package's own files and tests; not part of its public surface.

#include "core/json.hpp"
#include "core/regex.hpp"

#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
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

// Read a text file in pieces, decode it with replacement and hand on each line.
void for_each_file_line(const fs::path& path, const LineSplitter::Sink& sink);

// Hand on each line of a GEDCOM file (in any character set the tree reader knows) or text, read by the tree's
// own scanner and written back as "level [xref] tag [value]" with ill-formed UTF-8 replaced by U+FFFD. A line
// the scanner passes over (blank, or outside the grammar) is handed on as an empty line, as a blank line is.
void for_each_gedcom_line(const fs::path& path, const LineSplitter::Sink& sink);
void for_each_gedcom_text_line(std::string_view text, const LineSplitter::Sink& sink);

// Strip white space (Unicode's, as a text reader sees it) from both ends.
std::string strip(std::string_view text);

// Lower-case a text (every script).
std::string lower(std::string_view text);

// Return at most the first n code points.
std::string first_code_points(std::string_view text, size_t n);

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
  bool word16 = false;     // a run of exactly sixteen ASCII letters and digits (a codice fiscale's length)
};
LineTraits line_traits(std::string_view line);

// True when a full SSN may be in the line (always true for non-ASCII text).
inline bool may_hold_ssn(const LineTraits& t) { return !t.ascii || t.digits >= 9; }

// True when any identity number may be in the line: every kind but a codice fiscale standing alone has at
// least four digits (strip's rule looks closer).
inline bool may_hold_identity(const LineTraits& t) { return !t.ascii || t.digits >= 4 || t.word16; }

// Append the line with every identity number masked.
void append_masked(std::string_view line, std::string& out);

// True when a local or research path is in the line.
bool has_path(std::string_view line, const LineTraits& traits);

// Return the line with every path replaced by "[path redacted]".
std::string redact_paths(std::string_view line);

// True for a note or continuation line, which goes through the note scrub.
bool is_note_line(std::string_view line);

// ---- GEDCOM records ----

// One GEDCOM line taken apart; level -1 when the line has no level number.
struct GedLine {
  int level = -1;
  std::string_view xref;   // with its @ signs; empty when none
  std::string_view tag;
  std::string_view value;  // everything after the one delimiter that follows the tag
  size_t value_start = 0;
};
GedLine parse_ged_line(std::string_view line);

// Hand on each line of a GEDCOM file taken apart, for readers that need no line text: the fields are those
// parse_ged_line finds in the line for_each_gedcom_line hands on (lines passed over are left out).
void for_each_ged_line(const fs::path& path, const std::function<void(const GedLine&)>& sink);

// Return the latest year a date value allows for its event, or nothing when it gives no upper bound
// ("AFT 1900", no year).
std::optional<int> date_upper_year(std::string_view value);

// Who is living, judged from the whole tree before any record is written. A person is not living when
// their record holds evidence of death (a death, burial or cremation with "Y", a date in the past, a place,
// an age or a cause; never "N", an empty one or a future date), or when a dated birth, christening or
// baptism shows a birth before the cut-off year; only without a dated birth of their own do a marriage of
// a family they are a spouse in or a child's birth bound it. Without such evidence a person is living, and
// so is every individual without an xref or sharing one with another record.
class LivingIndex {
 public:
  void line(std::string_view raw);
  void line(const GedLine& g);
  // Judge everyone; call once after the last line.
  void finish();
  bool living(std::string_view xref) const;
  // A person marked RESN confidential or privacy.
  bool restricted(std::string_view xref) const;
  // A record (note, shared note, source, media, repository, …) that a living or restricted person or a
  // living couple's family points to, at any depth.
  bool hidden(std::string_view xref) const;
  // A family with a living spouse (or a spouse without a record).
  bool private_family(std::string_view xref) const;

 private:
  struct Person {
    bool death = false;
    bool restricted = false;
    std::optional<int> own_bound;  // the latest possible birth year by the person's own events
    std::vector<std::string> fams, famc, refs;
  };
  struct Family {
    std::vector<std::string> spouses, children, refs;
    std::optional<int> bound;  // the earliest couple event
  };
  enum class Kind { other, person, family };

  void close_death();
  std::vector<std::string>& refs_of_current();

  std::unordered_map<std::string, Person> people_;
  std::unordered_map<std::string, Family> families_;
  std::unordered_map<std::string, std::vector<std::string>> record_refs_;  // other records' pointers
  std::unordered_set<std::string> living_, hidden_, private_families_, restricted_, defined_, duplicated_;
  Kind kind_ = Kind::other;
  Person* person_ = nullptr;
  Family* family_ = nullptr;
  std::string xref_;
  std::string event_;  // the level-1 tag the following lines belong to
  bool death_open_ = false;      // inside a death, burial or cremation that is not "N"
  bool death_evidence_ = false;  // and it says the person died
  size_t anonymous_ = 0;
};

// Judge one individual's block of count lines on its own evidence.
bool is_living_lines(const std::string* lines, size_t count);

// Redact one individual's block (count lines) and hand each kept line on.
void redact_block_into(const std::string* lines, size_t count, bool public_mode, bool living,
                       const std::function<void(std::string_view)>& emit);

// Hand on what a living person keeps in public mode: the placeholder name, sex and family links.
void placeholder_person_into(const std::string* lines, size_t count, const std::function<void(std::string_view)>& emit);

// Return the text with every identity number masked: full SSNs, numbers that an identity context marks,
// codici fiscali.
std::string mask_identity(std::string_view text);

// True for a tag that holds an identity number (SSN, IDNO, vendor forms such as _SSN or _CF).
bool is_identity_tag(std::string_view tag);

// Drop, from one record's lines, what never goes on a site: identity-number structures, approval
// provenance and (public mode) a submitter's contact details. Kept lines are appended to out.
void drop_unpublished(const std::string* lines, size_t count, bool public_mode, std::vector<std::string>& out);

// Public mode: append the lines of one record that its kind's allow-list keeps (names, sex, life events
// with their date, place, notes and sources, family links, sources, notes and media that no living person
// cites, the header's format lines), counting every line left out by its tag. A record kind outside the
// list (a submitter, anything custom or malformed) is left out whole.
void allow_list_into(const std::string* lines, size_t count, const LivingIndex& index, std::vector<std::string>& out,
                     std::map<std::string, size_t, std::less<>>& left_out);

// Mask identity numbers in text joined across CONC/CONT lines; a structure whose joined text changes is
// written again as its first line and CONT lines.
void mask_across_continuations(std::vector<std::string>& lines);

// Scrubs header lines one at a time, keeping the skip state between them.
class HeaderScrubber {
 public:
  // Return the line as the site shows it, or nothing when dropped.
  std::optional<std::string> line(std::string_view raw);

 private:
  bool skipping_ = false;
};

// Scrubs a tree streamed line by line, record by record; each kept line goes to the sink without its
// line end. The living index must have seen the whole tree first.
class GedcomExporter {
 public:
  using Sink = std::function<void(std::string_view line)>;
  GedcomExporter(const std::string& mode, const LivingIndex& index, Sink sink);

  void line(std::string_view raw);
  // Flush the last record.
  void finish();
  const std::vector<std::string>& living() const { return living_; }
  // Public mode: lines the allow-list left out, by tag.
  const std::map<std::string, size_t, std::less<>>& left_out() const { return left_out_; }

 private:
  void flush_record();
  void flush_public(const GedLine& head, size_t count);

  bool public_mode_;
  const LivingIndex& index_;
  Sink sink_;
  HeaderScrubber header_;
  bool in_header_ = true;
  std::vector<std::string> record_;  // the open record's lines; the first record_size_ are in use
  size_t record_size_ = 0;
  std::vector<std::string> kept_;
  std::vector<std::string> living_;
  std::map<std::string, size_t, std::less<>> left_out_;
};

// ---- Privacy assert ----

// The privacy assert over a built site; `living` names the individuals the build masked (public mode),
// whose records may hold nothing but the placeholder.
void assert_site_clean(const fs::path& dist_dir, const std::optional<std::vector<std::string>>& registry_secret_ids,
                       const std::vector<std::string>& living);

// The independent check of a built site (its own reading of the original tree, its own rule for who may be
// living, its own number patterns); throws PrivacyAssertError listing what it found.
void independent_privacy_check(const fs::path& dist_dir, const fs::path& original_tree, bool public_mode);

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
