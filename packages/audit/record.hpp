#pragma once

#include "audit/audit.hpp"
#include "core/json.hpp"

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

// The anchor beside a log, reading a log back, and the helper other packages use to record their acts.
namespace vesk::audit {

// A project's log, relative to the project folder.
inline constexpr const char* PROJECT_LOG = "audit/audit.log.jsonl";

// verify_log checks a log against its anchor when there is one, after the chain.

// Return the anchor file kept beside a log ("<log>.anchor"): the chain head (entry count, last hash) after the
// last anchored append, so that a log cut short is told from a log that never held more.
std::filesystem::path anchor_path(const std::filesystem::path& log);

// As append_event, and bring the anchor beside the log up to date, unless it records entries the log no longer
// holds (it is then left as it is, the evidence of the cut). Project logs are appended this way.
core::Json append_anchored_event(const std::filesystem::path& path, const std::string& actor,
                                 const std::string& event, const std::string& object,
                                 const core::Json& extra = core::Json::object());

// Return every entry of a log in order (blank lines skipped); a line that is not a JSON object throws
// InvalidValue "line <n>: …". A missing log reads as empty.
std::vector<core::Json> read_log(const std::filesystem::path& path);

// What one pass over a log found: its chain as verify_log reports it, and its entries as read_log reads them.
struct LogPass {
  VerifyResult verified;
  // What verify_log would have thrown instead of returning: the log could not be read before its chain broke.
  std::optional<std::string> verify_failure;
  // What read_log would have thrown: a line that is not a JSON object, or the log could not be read.
  std::optional<std::string> read_failure;
};

// Verify a log and hand its entries, in order, to `visit` in one streamed pass, for a reader that needs both and
// must not read a long log twice. Entries after a break in the chain are handed on too; a line that is not a
// JSON object ends the reading (read_failure). Failures are reported, not thrown; what `visit` throws passes on.
LogPass verify_and_read_log(const std::filesystem::path& path, const std::function<void(core::Json&&)>& visit);

// As append_anchored_event with the time stamp given: a change recorded in a journal before it was made appends
// its entry with the time it was decided.
core::Json append_anchored_event_at(const std::filesystem::path& path, const std::string& ts,
                                    const std::string& actor, const std::string& event, const std::string& object,
                                    const core::Json& extra = core::Json::object());

// A change in progress takes a project's appends into itself: given the log and the entry's parts, the hook
// returns the entry it will append when the change is made, or nothing to let the append happen now.
using AppendHook = std::function<std::optional<core::Json>(const std::filesystem::path& log, const std::string& actor,
                                                           const std::string& event, const std::string& object,
                                                           const core::Json& extra)>;

// Install the hook append_anchored_event consults (an empty one removes it).
void set_append_hook(AppendHook hook);

// Why a writer must not append to a log whose last entry is damaged (cut short, not JSON, or not matching its
// hash): the message, with the repair command; nothing when the last entry is whole.
std::optional<std::string> log_damage(const std::filesystem::path& path);

// What audit repair did: the damaged bytes it set aside (file and line), and the repair entry it appended.
struct RepairResult {
  std::filesystem::path kept;
  size_t line = 0;
  size_t bytes = 0;
  core::Json entry;
};

// Set a damaged last entry aside into "<log>.damaged-<time>" beside the log, cut it off and append an
// "audit.repair" entry naming what was kept, then bring the anchor to the new head. Refuses (InvalidValue) a log
// whose chain breaks before its last entry, or one with nothing to repair.
RepairResult repair_log(const std::filesystem::path& path, const std::string& actor);

// Whether an entry with this time stamp, actor, event and object stands in the log at or after byte `from`.
bool has_entry_after(const std::filesystem::path& path, long long from, const std::string& ts,
                     const std::string& actor, const std::string& event, const std::string& object);

// Cut off a fragment (a last line without line feed that does not parse) starting at or after byte `from`: what
// a writer killed in its own append left, which a journal completing that append may remove.
void cut_fragment_after(const std::filesystem::path& path, long long from);

// Return the login name of the operating-system user running this process ("uid <n>" when it has none).
std::string os_user();

// Return `named` when given and not blank, else os_user(): the actor of an act when --actor may name one.
std::string actor_or_os_user(const std::optional<std::string>& named);

// Append an event, anchored, to the log of the project in `project_dir` (the caller has resolved the project),
// with the OS user as actor unless one is named; return the entry as written.
core::Json record_event(const std::filesystem::path& project_dir, const std::string& event, const std::string& object,
                        const core::Json& extra = core::Json::object(),
                        const std::optional<std::string>& actor = std::nullopt);

}  // namespace vesk::audit
