#include "core/settings.hpp"

#include <array>

namespace vesk::core {

namespace {

constexpr std::array SETTINGS = std::to_array<Setting>({
    {"VESK_VAULT_ROOT", "the vault root when --vault-root is not given", "~/VeskVault", "vault"},
    {"VESK_PROJECT", "the project when a command's --project is not given (else a .vesk-project file found upward)",
     "", "command_root"},
    {"VESK_PASSPHRASE", "the passphrase for every command that takes one (set but empty is refused)", "",
     "vault"},
    {"VESK_PASSPHRASE_STDIN", "1: read the passphrase as the first line of standard input", "", "vault"},
    {"VESK_SECRET_VALUE", "the value for secret add", "", "vault"},
    {"VESK_SECRET_VALUE_STDIN", "1: read the value for secret add from standard input", "", "vault"},
    {"VESK_NPM_REGISTRY", "registry base URL that fetch_comuni downloads from", "npm config get registry",
     "extract"},
    {"VESK_COMUNI_CACHE", "folder of the comuni cache", ".cache/comuni in the checkout or install root", "extract"},
    {"VESK_CF_API_BASE", "scheme and host of the Cloudflare API (https; http only for a loopback test server)",
     "https://api.cloudflare.com", "share"},
    {"VESK_PAGES_DOMAIN", "the Pages default domain site hosts are formed under", "pages.dev", "share"},
    {"VESK_PAGES_PROJECT", "default Pages project name for share deploy", "vesk-<project id>", "share"},
    {"VESK_WRANGLER", "command that starts wrangler, split at white space", "wrangler on PATH, else npx --yes wrangler",
     "share"},
    {"CLOUDFLARE_API_TOKEN", "Cloudflare API token for Access apply/status and the preflight; never printed or written",
     "", "share"},
    {"CLOUDFLARE_ACCOUNT_ID", "Cloudflare account id", "", "share"},
    {"VESK_CF_ACCOUNT_ID", "Cloudflare account id when CLOUDFLARE_ACCOUNT_ID is unset", "", "share"},
    {"VESK_DATA_DIR", "where the shipped data files are", "beside the installed program, or packages/ in a checkout",
     "core"},
    {"VESK_LOCK_TIMEOUT", "seconds a command that changes a project waits for another vesk working on it", "120",
     "vault"},
    {"VESK_PROGRESS", "0: no progress line on standard error", "shown only on a terminal", "core"},
    {"VESK_FS_LIVE", "1, yes or true: FamilySearch live runs are labelled live_blocked", "", "portal_fs"},
    {"VESK_FS_DEVELOPER_HOST", "host of FamilySearch's developer site recorded in live packets",
     "developers.familysearch.org", "portal_fs"},
    {"VESK_ANTENATI_LIVE_STUB", "1, yes or true: Antenati live mode copies the synthetic tile instead of fetching", "",
     "portal_antenati"},
    {"TRANSKRIBUS_API_KEY", "when set, htr submit takes the live-path stub; never printed or written", "", "htr"},
    {"VESK_PREBIND_TOKEN", "the token the prebind channel of the write guard must present", "", "truth"},
    {"VESK_REPO_ROOT", "folder holding fixtures/rossi for wire demo", "the checkout around the program", "wire"},
    {"VESK_DEMO_PASSPHRASE", "passphrase of the demo's sealed secret", "the shipped demo words", "wire"},
    {"VESK_OMLX_BASE", "chat server base for assist --mode live", "http://127.0.0.1:8000/v1", "assist"},
    {"OMLX_BASE", "chat server base when VESK_OMLX_BASE is unset", "", "assist"},
    {"VESK_OMLX_MODEL", "model id sent to the chat server", "local", "assist"},
    {"VESK_TINT_HOME", "the Tint installation for tint annotate", "", "tint"},
    {"VESK_TINT_FORCE", "force Tint's live mode regardless of free memory", "", "tint"},
    {"VESK_TINT_JAVA", "the Java program that runs Tint", "java on PATH", "tint"},
    {"VESK_TINT_CP", "the class path Tint runs with", "VESK_TINT_HOME/lib/*", "tint"},
    {"VESK_TEMP_MAIL_BASE", "temp-mail service base", "~/.vesk/temp-mail.json", "temp_mail"},
    {"VESK_TEMP_MAIL_JWT", "temp-mail mailbox token; never in the vault", "~/.vesk/temp-mail.json", "temp_mail"},
    {"VESK_TEMP_MAIL_SITE_PASSWORD", "temp-mail site password; never in the vault", "~/.vesk/temp-mail.json",
     "temp_mail"},
    {"RESTIC_PASSWORD_FILE", "a file holding the backup repository's password (read by restic)", "", "vault"},
    {"RESTIC_PASSWORD_COMMAND", "a command printing the backup repository's password (read by restic)", "", "vault"},
    {"RESTIC_PASSWORD", "not passed on: vault backup takes the password from the file or command forms or a prompt",
     "", "vault"},
    {"RESTIC_REPOSITORY", "not used: vault backup always passes the repository given with --repo", "", "vault"},
    {"RESTIC_REPOSITORY_FILE", "not passed on: vault backup always uses the repository given with --repo", "",
     "vault"},
});

}  // namespace

std::span<const Setting> settings() { return SETTINGS; }

const Setting* find_setting(std::string_view name) {
  for (const Setting& s : SETTINGS) {
    if (s.name == name) return &s;
  }
  return nullptr;
}

}  // namespace vesk::core
