#include <algorithm>
#include <map>
#include <string>
#include <vector>

#include "capability/capability.hpp"
#include "core/data.hpp"
#include "core/errors.hpp"
#include "core/text.hpp"

namespace vesk::capability {

const std::vector<std::string>& list_domains() {
  static const std::vector<std::string> DOMAINS = {"intake", "vault", "portals", "playbook", "share",      "security",
                                                   "truth",  "htr",   "tint",    "ai",       "citizenship"};
  return DOMAINS;
}

core::Json load_manifest(const std::string& domain) {
  const auto& domains = list_domains();
  if (std::find(domains.begin(), domains.end(), domain) == domains.end()) {
    std::vector<std::string> quoted;
    for (const auto& d : domains) quoted.push_back("'" + d + "'");
    throw core::InvalidValue("unknown capability domain '" + domain + "'; expected one of (" +
                             core::join(quoted, ", ") + ")");
  }
  core::Json manifest = core::read_json_file(core::data_path("capability/manifests/" + domain + ".json"));
  if (!manifest.is_object() || !manifest.contains("domain") || manifest["domain"] != domain) {
    throw core::InvalidValue("capability manifest domain mismatch: " + domain);
  }
  const auto& tools = manifest.contains("tools") ? manifest["tools"] : core::Json();
  if (!tools.is_array() ||
      !std::all_of(tools.begin(), tools.end(), [](const core::Json& t) { return t.is_string(); })) {
    throw core::InvalidValue("capability manifest tools must be a string list: " + domain);
  }
  return manifest;
}

void assert_exclusive() {
  std::map<std::string, std::string, std::less<>> first_domain;
  std::vector<std::string> clashes;
  for (const auto& domain : list_domains()) {
    core::Json manifest = load_manifest(domain);
    for (const auto& tool : manifest["tools"]) {
      const auto& name = tool.get_ref<const std::string&>();
      auto [it, inserted] = first_domain.emplace(name, domain);
      if (!inserted && it->second != domain) {
        clashes.push_back("'" + name + "' in '" + it->second + "' and '" + domain + "'");
      }
    }
  }
  if (!clashes.empty()) {
    throw core::InvalidValue("capability tools must be mutually exclusive: " + core::join(clashes, "; "));
  }
}

}  // namespace vesk::capability
