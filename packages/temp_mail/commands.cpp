#include "temp_mail/commands.hpp"

#include "temp_mail/temp_mail.hpp"

#include "cli/cli.hpp"
#include "core/errors.hpp"
#include "core/json.hpp"
#include "core/text.hpp"
#include "vault/vault.hpp"

#include <functional>
#include <iostream>

namespace vesk::temp_mail {

namespace {

const char* const MODE_MOCK = "mock";
const char* const MODE_LIVE = "live";

bool is_live(const cli::Args& args) { return args.text("mode") == MODE_LIVE; }

// Output of one command; in live mode the secrets are blotted out should the service ever echo them.
class Printer {
 public:
  explicit Printer(std::optional<TempMailCredentials> credentials = std::nullopt)
      : credentials_(std::move(credentials)) {}
  void operator()(const std::string& text) const { to(std::cout, text); }
  // Print to another stream (the human line beside a --json document goes to standard error).
  void to(std::ostream& out, const std::string& text) const {
    out << (credentials_ ? redact(text, *credentials_) : text);
  }

 private:
  std::optional<TempMailCredentials> credentials_;
};

// Return a member as text when present and not null, as it may reach a terminal; empty otherwise.
std::string field(const core::Json& object, const char* key) {
  if (!object.is_object() || !object.contains(key) || object[key].is_null()) return "";
  return visible_text(core::json_as_text(object[key]));
}

// Return the first member that reads as true, as text that may reach a terminal.
std::string first_truthy(const core::Json& object, std::initializer_list<const char*> keys) {
  if (!object.is_object()) return "";
  for (const char* key : keys) {
    if (object.contains(key) && core::is_truthy(object[key])) return visible_text(core::json_as_text(object[key]));
  }
  return "";
}

std::string sender(const core::Json& mail) { return first_truthy(mail, {"source", "sender"}); }

std::optional<std::string> otp_of(const core::Json& mail) { return extract_otp(mail_body(mail).value_or("")); }

int status(const cli::Args& args) {
  core::Json answer;
  Printer print;
  if (is_live(args)) {
    TempMailCredentials credentials = load_credentials();
    answer = settings(credentials);
    answer["mode"] = MODE_LIVE;
    print = Printer(credentials);
  } else {
    answer = mock_settings();
  }
  if (args.flag("json")) {
    print(core::dump_json(answer));
  } else {
    print("mail: " + field(answer, "address") + " mode=" + args.text("mode") + "\n");
  }
  return 0;
}

int inbox(const cli::Args& args) {
  core::Json answer;
  Printer print;
  if (is_live(args)) {
    TempMailCredentials credentials = load_credentials();
    answer = list_mails(credentials, args.integer("limit").value_or(20), args.integer("offset").value_or(0));
    answer["mode"] = MODE_LIVE;
    print = Printer(credentials);
  } else {
    answer = mock_inbox();
  }
  if (args.flag("json")) {
    print(core::dump_json(answer));
    return 0;
  }
  const core::Json results =
      answer.contains("results") && answer["results"].is_array() ? answer["results"] : core::Json::array();
  std::string out = "mail inbox: " + std::to_string(results.size()) + " message(s) mode=" + args.text("mode") + "\n";
  for (const auto& mail : results) {
    std::string subject = first_truthy(mail, {"subject"});
    out += "  [" + field(mail, "id") + "] " + (subject.empty() ? "(no subject)" : subject) + " \u2190 " +
           sender(mail);
    if (auto code = otp_of(mail)) out += " otp=" + *code;
    out += "\n";
  }
  print(out);
  return 0;
}

int show(const cli::Args& args) {
  core::Json mail;
  Printer print;
  if (is_live(args)) {
    TempMailCredentials credentials = load_credentials();
    mail = get_mail(credentials, args.text("id"));
    print = Printer(credentials);
  } else {
    // The mock mailbox holds one message, shown whatever id is asked.
    mail = mock_inbox()["results"][0];
  }
  std::optional<std::string> code = otp_of(mail);
  if (args.flag("json")) {
    if (code) mail["otp_guess"] = *code;
    print(core::dump_json(mail));
    return 0;
  }
  std::string out = "subject: " + field(mail, "subject") + "\nfrom: " + sender(mail) + "\n";
  if (code) out += "otp_guess: " + *code + "\n";
  out += "---\n" + visible_text(mail_body(mail).value_or(""), LineBreaks::keep) + "\n";
  print(out);
  return 0;
}

int bind(const cli::Args& args) {
  std::string address;
  Printer print;
  if (auto given = args.get("address"); given && !given->empty()) {
    address = *given;
  } else if (!is_live(args)) {
    address = MOCK_ADDRESS;
  } else {
    TempMailCredentials credentials = load_credentials();
    const core::Json answer = settings(credentials);
    if (answer.contains("address") && !answer["address"].is_null()) address = core::json_as_text(answer["address"]);
    print = Printer(credentials);
  }
  const vault::Project project = vault::Project::at(args.text("project"), args.vault_root());
  fs::path path = bind_address(project, address, args.text("purpose"), args.text("note"));
  print.to(args.flag("json") ? std::cerr : std::cout,
           "mail bind: " + visible_text(core::trim(address)) + " \u2192 " + path.string() + "\n");
  if (args.flag("json")) {
    if (auto binding = load_binding(project)) print(core::dump_json(*binding));
  }
  return 0;
}

int configure(const cli::Args& args) {
  TempMailCredentials credentials;
  credentials.base = std::string(core::trim(args.text("base")));
  while (!credentials.base.empty() && credentials.base.back() == '/') credentials.base.pop_back();
  credentials.jwt = std::string(core::trim(args.text("jwt")));
  credentials.site_password = args.text("site_password");
  if (credentials.base.empty() || credentials.jwt.empty()) {
    // Saving an unusable file would only turn a clear message into a confusing one later.
    throw TempMailError(MISSING_CREDENTIALS);
  }
  // Checked before anything is sent or saved: a saved plain-http base would send the token in clear later.
  check_base(credentials.base);
  Printer print(credentials);
  if (!args.flag("skip_check")) {
    print("ok settings address=" + field(settings(credentials), "address") + "\n");
  }
  fs::path path = save_credentials(credentials);
  print("saved credentials \u2192 " + path.string() + " (mode 0600; not in git)\n");
  return 0;
}

}  // namespace

void register_commands(cli::Command& mail) {
  // Every failure of the mail commands reads "error: <message>".
  mail.failures(cli::FailureStyle::prefixed("error: "));
  mail.command("status", "show current mailbox address")
      .option("--mode", "mock (default, no network) or live (VESK_TEMP_MAIL_* or ~/.vesk/temp-mail.json)")
      .choices({MODE_MOCK, MODE_LIVE})
      .default_value(std::string(MODE_MOCK))
      .flag("--json", "print JSON")
      .handler(status);
  mail.command("inbox", "list recent parsed mails")
      .option("--mode", "mock (default, no network) or live (VESK_TEMP_MAIL_* or ~/.vesk/temp-mail.json)")
      .choices({MODE_MOCK, MODE_LIVE})
      .default_value(std::string(MODE_MOCK))
      .integer("--limit", "how many mails (1-100)")
      .default_value(20LL)
      .integer("--offset", "skip this many of the newest mails")
      .default_value(0LL)
      .flag("--json", "print JSON")
      .handler(inbox);
  mail.command("show", "show one mail + OTP guess")
      .option("--id", "mail id from mail inbox")
      .required()
      .option("--mode", "mock (default, no network) or live (VESK_TEMP_MAIL_* or ~/.vesk/temp-mail.json)")
      .choices({MODE_MOCK, MODE_LIVE})
      .default_value(std::string(MODE_MOCK))
      .flag("--json", "print JSON")
      .handler(show);
  mail.command("bind", "record address on a project (no JWT in vault)")
      .option("--project", "vault project id")
      .required()
      .option("--address", "override; default from status")
      .option("--purpose", "what the address is used for")
      .default_value(std::string(DEFAULT_PURPOSE))
      .option("--note", "free-text note stored with the binding")
      .default_value(std::string())
      .option("--mode", "mock (default, no network) or live (VESK_TEMP_MAIL_* or ~/.vesk/temp-mail.json)")
      .choices({MODE_MOCK, MODE_LIVE})
      .default_value(std::string(MODE_MOCK))
      .flag("--json", "print JSON")
      .handler(bind);
  mail.command("configure", "save ~/.vesk/temp-mail.json from flags")
      .option("--base", "API base URL, e.g. https://temp-mail-api.example.com")
      .required()
      .option("--jwt", "Address JWT from temp-email UI")
      .required()
      .option("--site-password", "optional x-custom-auth")
      .default_value(std::string())
      .flag("--skip-check", "save without asking the service for the mailbox settings")
      .handler(configure);
}

}  // namespace vesk::temp_mail
