// The retention notice packed into every bundle: a shipped Markdown template with five placeholders.

#include "concierge/concierge.hpp"

#include "core/data.hpp"
#include "core/fs.hpp"
#include "core/time.hpp"

#include <ctime>

namespace vesk::concierge {

namespace {

void replace_all(std::string& text, std::string_view placeholder, const std::string& value) {
  size_t pos = 0;
  while ((pos = text.find(placeholder, pos)) != std::string::npos) {
    text.replace(pos, placeholder.size(), value);
    pos += value.size();
  }
}

}  // namespace

std::string default_destroy_by(int days) {
  std::time_t now = std::time(nullptr);
  std::tm local{};
  ::localtime_r(&now, &local);
  // Calendar arithmetic on the local date; noon keeps a daylight-saving shift from moving the day.
  local.tm_mday += days;
  local.tm_hour = 12;
  local.tm_min = 0;
  local.tm_sec = 0;
  local.tm_isdst = -1;
  std::time_t later = std::mktime(&local);
  std::tm out{};
  ::localtime_r(&later, &out);
  char buf[16];
  std::strftime(buf, sizeof buf, "%Y-%m-%d", &out);
  return buf;
}

std::string load_retention_template() { return core::read_file(core::data_path("concierge/templates/RETENTION.md")); }

std::string render_retention_md(const std::string& project_id, const std::optional<std::string>& destroy_by,
                                const std::string& pack_method, const std::string& operator_name,
                                std::optional<std::chrono::system_clock::time_point> packed_at) {
  std::string text = load_retention_template();
  // Filled in this fixed order, each wherever it occurs.
  replace_all(text, "{{project_id}}", project_id);
  replace_all(text, "{{packed_at}}", core::utc_iso(packed_at.value_or(std::chrono::system_clock::now())));
  replace_all(text, "{{destroy_by}}", destroy_by.value_or(default_destroy_by()));
  replace_all(text, "{{pack_method}}", pack_method);
  replace_all(text, "{{operator}}", operator_name);
  return text;
}

}  // namespace vesk::concierge
