#include "audit/audit.hpp"

#include "core/crypto.hpp"
#include "core/errors.hpp"
#include "core/fs.hpp"
#include "core/text.hpp"
#include "core/time.hpp"

#include <system_error>

namespace vesk::audit {

namespace {

// A missing log reads as empty.
std::string read_log(const std::filesystem::path& path) {
  try {
    return core::read_file(path);
  } catch (const core::NotFound&) {
    return {};
  }
}

std::string previous_hash(const std::string& log) {
  auto lines = core::split_lines(log);
  for (auto it = lines.rbegin(); it != lines.rend(); ++it) {
    auto line = core::trim(*it);
    if (line.empty()) continue;
    // A corrupt last line does not block appending: the new entry starts from genesis
    // and verification reports the break at the corrupt line.
    try {
      auto last = core::parse_json(line);
      if (last.is_object() && last.contains("hash")) {
        std::string h = core::json_as_text(last["hash"]);
        if (!h.empty()) return h;
      }
    } catch (const core::InvalidValue&) {
    }
    return GENESIS_HASH;
  }
  return GENESIS_HASH;
}

}  // namespace

std::string entry_hash(std::string_view prev_hash, const core::Json& entry) {
  core::Json body = entry;
  body.erase("hash");
  core::Sha256 h;
  h.update(prev_hash);
  h.update(core::canonical_json(body));
  return h.hex_digest();
}

core::Json append_event(const std::filesystem::path& path, const std::string& actor, const std::string& event,
                        const std::string& object, const core::Json& extra) {
  std::error_code ec;
  if (path.has_parent_path()) std::filesystem::create_directories(path.parent_path(), ec);
  std::string prev = previous_hash(read_log(path));
  core::Json entry = core::Json::object();
  entry["ts"] = core::utc_now_iso();
  entry["actor"] = actor;
  entry["event"] = event;
  entry["object"] = object;
  entry["prev_hash"] = prev;
  if (extra.is_object()) {
    for (const auto& [key, value] : extra.items()) entry[key] = value;
  }
  entry.erase("hash");
  std::string hash = entry_hash(core::json_as_text(entry["prev_hash"]), entry);
  entry["hash"] = hash;
  // One write of one whole line in append mode, forced to disk before we report success.
  core::append_file_durable(path, core::canonical_json(entry) + "\n");
  return entry;
}

VerifyResult verify_log(const std::filesystem::path& path) {
  VerifyResult result;
  std::string log = read_log(path);
  std::string expected = GENESIS_HASH;
  auto lines = core::split_lines(log);
  for (size_t i = 0; i < lines.size(); ++i) {
    std::string n = std::to_string(i + 1);
    auto line = core::trim(lines[i]);
    if (line.empty()) continue;
    auto fail = [&](std::string message) {
      result.ok = false;
      result.error = "line " + n + ": " + std::move(message);
      return result;
    };
    core::Json entry;
    try {
      entry = core::parse_json(line);
    } catch (const core::InvalidValue& e) {
      return fail(std::string("invalid JSON: ") + e.what());
    }
    if (!entry.is_object()) return fail("event is not a JSON object");
    std::string prev = entry.contains("prev_hash") ? core::json_as_text(entry["prev_hash"]) : "";
    if (prev != expected) return fail("prev_hash mismatch (expected " + expected + ", got " + prev + ")");
    std::string stored = entry.contains("hash") ? core::json_as_text(entry["hash"]) : "";
    if (stored.empty()) return fail("missing hash");
    std::string recomputed = entry_hash(prev, entry);
    if (recomputed != stored) return fail("hash mismatch (stored " + stored + ", recomputed " + recomputed + ")");
    expected = stored;
    ++result.events;
  }
  return result;
}

}  // namespace vesk::audit
