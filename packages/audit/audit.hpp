#pragma once

#include "core/json.hpp"

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace vesk::audit {

// The prev_hash of the first entry of every log.
inline const std::string GENESIS_HASH(64, '0');

struct VerifyResult {
  bool ok = true;
  long long events = 0;               // entries verified before the first failure, or all of them
  std::optional<std::string> error;
};

// Return the hash of an entry: SHA-256 over prev_hash followed by the canonical form of the entry without "hash".
std::string entry_hash(std::string_view prev_hash, const core::Json& entry);

// Append one hash-chained entry to a log file and return it as written.
core::Json append_event(const std::filesystem::path& path, const std::string& actor, const std::string& event,
                        const std::string& object, const core::Json& extra = core::Json::object());

// Check every entry's link and hash; stop at the first failing line.
VerifyResult verify_log(const std::filesystem::path& path);

}  // namespace vesk::audit
