#pragma once

#include <string>

#include "core/json.hpp"

// Helpers shared by the proposal and approval code; not part of the package's interface.
namespace vesk::truth::detail {

// Throw InvalidValue unless the proposal's status is "pending": both end states are final.
void require_pending(const core::Json& proposal, const std::string& proposal_id);

}  // namespace vesk::truth::detail
