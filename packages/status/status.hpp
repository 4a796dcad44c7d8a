#pragma once

#include "core/json.hpp"
#include "vault/vault.hpp"

#include <optional>
#include <string>
#include <vector>

// A project at a glance, and the ids the shells complete, read from the project's files without changing them.
namespace vesk::status {

// Return the state of one project as a JSON object: tree counts (read as lines), intake items, evidence packets
// and those not yet proposed, proposals by status, secrets (ids, kinds and last four only), tasks open and done,
// the citizenship pathway and document statuses, the last share build and deploy, the audit chain, and the next
// steps the kit suggests. A part that cannot be read says so under "error" and the rest is still reported.
core::Json project_status(const vault::Project& project);

// Return the status as the lines an operator reads.
std::string render_status(const core::Json& status);

// The kinds of id the completion offers.
inline const std::vector<std::string> ID_KINDS = {"project", "packet", "proposal", "task", "secret", "document"};

// Return the ids of one kind, sorted; nothing (never a failure) when the vault or project does not have them.
std::vector<std::string> list_ids(const std::string& kind, const std::optional<std::string>& project_id,
                                  const std::optional<std::string>& vault_root);

}  // namespace vesk::status
