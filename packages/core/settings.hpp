#pragma once

#include <optional>
#include <span>
#include <string>
#include <string_view>

// Every setting the kit reads from the environment, in one table. The manual's ENVIRONMENT section and the
// test kit's list of settings to clear are made from it, and a test checks that the code reads no `VESK_*`
// name that is missing here and that the README's table lists the same names.
namespace vesk::core {

struct Setting {
  std::string_view name;
  std::string_view meaning;
  std::string_view default_value;  // what applies when unset ("" when nothing does)
  std::string_view read_by;        // the package that reads it
};

// Return the table, in the order the README shows it.
std::span<const Setting> settings();

// Return the entry of a setting, or nothing when the kit does not know the name.
const Setting* find_setting(std::string_view name);

}  // namespace vesk::core
