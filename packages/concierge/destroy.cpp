// Ending a case: the destroy runbook, and the destroy itself (receipt outside the project and audit
// entry first, so that a destroy cut short is still on record, then the shred).

#include "concierge/concierge.hpp"

#include "core/errors.hpp"
#include "core/fs.hpp"
#include "core/posix.hpp"
#include "core/json.hpp"
#include "core/time.hpp"
#include "vault/vault.hpp"

#include <sys/stat.h>

#include <algorithm>
#include <cctype>
#include <cstring>
#include <ctime>

namespace vesk::concierge {

namespace {

const char* const RUNBOOK = R"(# Concierge destroy checklist

**project_id:** `{project_id}`
**generated_at:** `{generated_at}`
**vault_root:** `{vault_root}`

## Before destroy

1. Confirm intake / transfer is complete (or retention `destroy_by` has passed).
2. Confirm any encrypted `concierge-bundle.*` copies you still need are stored
   separately (or intentionally discarded).
3. Confirm you are targeting a **synthetic / disposable** vault path in tests —
   never a live pedigree tree under `~/Desktop/family`.

## Destroy local vault project copy

```bash
export VESK_VAULT_ROOT={vault_root_sh}
vesk concierge destroy --project {project_id_sh} --confirm DESTROY
```

This overwrites file contents (best-effort shred) then removes the project
directory. An audit event `concierge.destroy` and an external receipt under
`{vault_root}/.destroy-receipts/` are written **before** shredding.

## After destroy

- [ ] Bundle copies wiped or rotated per retention
- [ ] Operator notes destroy_by satisfied
- [ ] No leftover plaintext extracts outside the vault
)";

// Fill the runbook's placeholders in one pass, so that a value is never read as a placeholder itself.
std::string fill(std::string_view text, const std::vector<std::pair<std::string, std::string>>& values) {
  std::string out;
  size_t pos = 0;
  while (pos < text.size()) {
    bool replaced = false;
    if (text[pos] == '{') {
      for (const auto& [name, value] : values) {
        std::string key = "{" + name + "}";
        if (text.compare(pos, key.size(), key) == 0) {
          out += value;
          pos += key.size();
          replaced = true;
          break;
        }
      }
    }
    if (!replaced) out += text[pos++];
  }
  return out;
}

struct ReceiptTime {
  std::string ts;     // ISO 8601 with microseconds unless they are zero
  std::string stamp;  // YYYYMMDDTHHMMSS.ffffffZ
};

ReceiptTime receipt_time() {
  auto micros = std::chrono::duration_cast<std::chrono::microseconds>(
                    std::chrono::system_clock::now().time_since_epoch())
                    .count();
  std::time_t secs = static_cast<std::time_t>(micros / 1000000);
  long frac = static_cast<long>(micros % 1000000);
  std::tm utc{};
  ::gmtime_r(&secs, &utc);
  char base[32], compact[32], us[16];
  std::strftime(base, sizeof base, "%Y-%m-%dT%H:%M:%S", &utc);
  std::strftime(compact, sizeof compact, "%Y%m%dT%H%M%S", &utc);
  std::snprintf(us, sizeof us, "%06ld", frac);
  return {std::string(base) + (frac ? std::string(".") + us : std::string()) + "+00:00",
          std::string(compact) + "." + us + "Z"};
}

// Create the receipt whole and exclusively: an existing receipt of the same name is never replaced.
fs::path write_receipt(const vault::Project& project, const std::string& actor) {
  const std::string& project_id = project.id();
  fs::path folder = project.root() / ".destroy-receipts";
  fs::create_directories(folder);
  ReceiptTime when = receipt_time();
  fs::path receipt = folder / (project_id + "-" + when.stamp + ".jsonl");
  core::Json line = {{"actor", actor},
                     {"confirm", CONFIRM_TOKEN},
                     {"event", "concierge.destroy"},
                     {"project_id", project_id},
                     {"ts", when.ts}};
  core::AtomicFile file(receipt);
  file.write(core::canonical_json(line) + "\n");
  if (!file.commit_exclusive()) throw core::AlreadyExists("destroy receipt already exists: " + receipt.string());
  return receipt;
}

}  // namespace

core::Json DestroyResult::to_json() const {
  core::Json j = core::Json::object();
  j["project_id"] = project_id;
  j["destroyed"] = destroyed;
  j["path"] = path.string();
  j["receipt_path"] = receipt_path.string();
  return j;
}

std::string render_destroy_checklist(const vault::Project& project) {
  std::string root = project.root().string();
  return fill(RUNBOOK, {{"project_id", project.id()},
                        {"project_id_sh", core::shell_quote(project.id())},
                        {"generated_at", core::utc_now_iso()},
                        {"vault_root", root},
                        {"vault_root_sh", core::shell_quote(root)}});
}

fs::path write_destroy_checklist(const vault::Project& project, const fs::path& output) {
  std::string text = render_destroy_checklist(project);
  if (output.has_parent_path()) fs::create_directories(output.parent_path());
  core::write_file_atomic(output, text);
  return output;
}

DestroyResult destroy_project(const vault::Project& project, const std::string& confirm, const std::string& actor,
                              int passes) {
  if (confirm != CONFIRM_TOKEN) throw core::InvalidValue("refusing destroy: pass --confirm DESTROY");
  const fs::path& dir = project.ensure();
  // A project folder that is a link leads to someone else's files (another project, say): never shred there.
  // So the folder is looked at as named, not as resolved.
  const fs::path named = project.root() / project.id();
  struct stat st {};
  if (::lstat(named.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) {
    throw core::InvalidValue("refusing destroy: the project folder is a symbolic link or not a folder: " +
                             named.string());
  }
  fs::path receipt = write_receipt(project, actor);
  vault::append_audit_event(project, "concierge.destroy", project.id(), actor, core::Json{{"confirm", CONFIRM_TOKEN}});
  shred_tree(dir, passes);
  return {project.id(), true, dir, receipt};
}

}  // namespace vesk::concierge
