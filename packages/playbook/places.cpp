#include "playbook/places.hpp"

#include "core/errors.hpp"
#include "core/fs.hpp"
#include "core/json.hpp"
#include "core/text.hpp"
#include "core/time.hpp"
#include "playbook/detail.hpp"
#include "playbook/playbook.hpp"
#include "truth/lineage.hpp"
#include "truth/truth.hpp"
#include "vault/vault.hpp"

#include <system_error>

namespace vesk::playbook {

namespace fs = std::filesystem;

ComuneIndex place_index() {
  return ComuneIndex::of_rows(extract::load_comuni_if_usable(extract::Synthetic::refused));
}

ComuneIndex place_index(const vault::Project& project) {
  ComuneIndex index = place_index();
  for (auto& pin : load_place_pins(project)) index.pin(pin.place, std::move(pin.comune));
  return index;
}

std::vector<PlacePin> load_place_pins(const vault::Project& project) {
  std::vector<PlacePin> pins;
  fs::path file = project.folder() / PLACE_PINS_FILE;
  std::error_code ec;
  if (!fs::exists(file, ec)) return pins;
  core::Json data = core::read_json_file(file);
  if (!data.is_object() || !data.contains("pins") || !data["pins"].is_array()) {
    throw core::InvalidValue("malformed place pins: " + file.string());
  }
  for (const auto& p : data["pins"]) {
    if (!p.is_object()) continue;
    PlacePin pin;
    pin.place = p.value("place", "");
    pin.comune = truth::ComuneEntry{p.value("cc", ""), p.value("prov", ""), p.value("comune", ""), p.value("active", true)};
    pin.set = p.value("set", "");
    if (!pin.place.empty() && !pin.comune.nome.empty()) pins.push_back(std::move(pin));
  }
  return pins;
}

PlacePin set_place_pin(const vault::Project& project, const std::string& place, const std::string& comune,
                       const std::optional<std::string>& province) {
  project.ensure();
  std::string text(core::trim(place));
  std::string name(core::trim(comune));
  if (text.empty()) throw core::InvalidValue("place text is empty");
  if (name.empty()) throw core::InvalidValue("comune is empty");
  const ComuneIndex index = place_index();
  PlacePin pin{text, truth::ComuneEntry{"", province ? core::upper_ascii(*province) : "", core::upper_ascii(name), true},
               core::local_date_today()};
  if (!index.empty()) {
    std::vector<truth::ComuneEntry> found;
    for (auto& row : index.comuni_named(name))
      if (!province || row.prov == core::upper_ascii(*province)) found.push_back(std::move(row));
    std::vector<truth::ComuneEntry> active;
    for (const auto& row : found)
      if (row.active) active.push_back(row);
    if (!active.empty()) found = active;
    if (found.empty()) {
      throw core::NotFound("comune not in the comuni list: " + name +
                           (province ? " (" + *province + ")" : std::string()));
    }
    for (const auto& row : found) {
      if (row.prov != found.front().prov) {
        throw core::InvalidValue("more than one comune is named " + name + "; give its province with --province");
      }
    }
    pin.comune = found.front();
  }
  std::vector<PlacePin> pins = load_place_pins(project);
  std::string key = truth::fold_place_text(text);
  std::erase_if(pins, [&](const PlacePin& p) { return truth::fold_place_text(p.place) == key; });
  pins.push_back(pin);
  core::Json rows = core::Json::array();
  for (const auto& p : pins) {
    core::Json row = core::Json::object();
    row["place"] = p.place;
    row["comune"] = p.comune.nome;
    row["cc"] = p.comune.cc;
    row["prov"] = p.comune.prov;
    row["active"] = p.comune.active;
    row["set"] = p.set;
    rows.push_back(std::move(row));
  }
  core::Json data = core::Json::object();
  data["schema_version"] = 1;
  data["pins"] = std::move(rows);
  detail::make_folder(project.folder() / PLAYBOOK_DIR);
  core::write_json_file(project.folder() / PLACE_PINS_FILE, data);
  // The object names the place and what it now reads as, so the log alone shows each pin.
  vault::append_audit_event(project, "find.place_set",
                            text + " -> " + pin.comune.nome + (pin.comune.cc.empty() ? "" : " (" + pin.comune.cc + ")"));
  return pin;
}

std::optional<truth::LineResult> line_of_project(const vault::Project& project, const ComuneIndex& index) {
  auto applicant = truth::load_applicant(project.ensure());
  if (!applicant) return std::nullopt;
  std::filesystem::path tree = truth::truth_ged_path(project);
  std::error_code ec;
  if (!std::filesystem::exists(tree, ec)) return std::nullopt;
  return truth::find_line(tree, applicant->xref, index.italian_test());
}

}  // namespace vesk::playbook
