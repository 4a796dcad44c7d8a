#pragma once

#include <string>
#include <vector>

#include "core/json.hpp"
#include "truth/truth.hpp"

namespace vesk::capability {

// Return the capability domains in their fixed order.
const std::vector<std::string>& list_domains();

// Return a domain's shipped manifest, checked: its `domain` names it and `tools` is a list of texts.
core::Json load_manifest(const std::string& domain);

// Throw InvalidValue naming every tool that two domains share; a host can then trust one domain per tool.
void assert_exclusive();

// Tool calls reach the truth layer with their channel declared and judged by the same guard.
using truth::authorize;
using truth::normalize_channel;

}  // namespace vesk::capability
