#include "portal_ancestry/portal_ancestry.hpp"

#include "command_root/cli.hpp"
#include "portal_antenati/portal_antenati.hpp"
#include "portal_fs/portal_fs.hpp"

namespace vesk::portal_ancestry {

void register_ancestry_parser(cli::Command&) {}

void register_portal_parser(cli::Command& root) {
  auto& portal = root.group("portal", "portal adapters (FamilySearch, Antenati, Ancestry-class, …)");
  portal_fs::register_fs_parser(portal);
  portal_antenati::register_antenati_parser(portal);
  register_ancestry_parser(portal);
}

}  // namespace vesk::portal_ancestry
