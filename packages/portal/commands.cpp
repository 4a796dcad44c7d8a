#include "portal/portal.hpp"

#include "command_root/cli.hpp"

namespace vesk::portal {

void register_portal_parser(cli::Command& root) {
  root.group("portal", "portal adapters (FamilySearch, Antenati, Ancestry-class, …)");
}

}  // namespace vesk::portal
