/*
 * Checks how project bundles are sealed and opened under a passphrase, both as Fernet JSON
 * envelopes and through the external age tool. The FernetBundle tests work on strings in memory,
 * while the BundleCrypto tests use the fixture's `base` folder and start processes. Envelopes are
 * made by the code under test, then altered through `with_member` or cut by hand, so that each one
 * breaks in a chosen place. `FakeAge` and `ScopedEnv` change PATH for the whole process, so
 * whatever needs the real age has to run before they take effect.
 */
#include "concierge/concierge.hpp"
#include "concierge_test_support.hpp"
#include "core/crypto.hpp"

namespace core = vesk::core;
namespace concierge = vesk::concierge;
namespace fs = std::filesystem;
using namespace vesk::concierge::testing;

namespace {

// One text for a wrong passphrase and for damage: both show up as a tag that does not match, and
// the reader cannot tell them apart.
const char* const BAD = "wrong passphrase or corrupt Fernet bundle";

// Bytes of every value, long enough to cross the streaming pieces, of a length that needs padding.
std::string sample_payload(size_t size) {
  std::string out(size, '\0');
  // The multiplier is odd, so 256 neighbouring indexes spread over the byte range, and i / 7
  // breaks the period: index 7 gives 917 + 1 = 918, stored as 150. The result depends on the size
  // alone, so a failing run can be repeated.
  for (size_t i = 0; i < size; ++i) out[i] = static_cast<char>((i * 131 + i / 7) & 0xff);
  return out;
}

// An envelope with one member replaced (or removed, for a null value), in the house form.
std::string with_member(const std::string& envelope, const std::string& key, const core::Json& value) {
  core::Json env = core::parse_json(envelope);
  // Null stands for removal, so this helper cannot produce an envelope whose member is itself
  // null.
  if (value.is_null()) {
    env.erase(key);
  } else {
    // A replaced member keeps its position, which leaves the token last, as in a genuine envelope.
    env[key] = value;
  }
  return core::dump_json(env);
}

// Only for envelopes whose token is text; any other type makes `get` throw.
std::string token_of(const std::string& envelope) {
  return core::parse_json(envelope)["token"].get<std::string>();
}

// A folder holding a fake age that runs a shell script body; PATH points only there while it lives.
class FakeAge {
 public:
  // The script sees the same narrowed PATH, so its body has to manage with shell built-ins such as
  // echo, printf and exit.
  FakeAge(const fs::path& dir, const std::string& body) : path_(dir / "bin"), env_("PATH", (dir / "bin").string()) {
    fs::create_directories(path_);
    // The temporary stream is closed at the end of this statement, so the script is complete
    // before anything runs it. A second `FakeAge` on the same folder truncates and replaces the
    // first one's script.
    std::ofstream(path_ / "age") << "#!/bin/sh\n" << body << "\n";
    // A newly written file has no execute bit, and without it the PATH search would pass over the
    // script.
    fs::permissions(path_ / "age", fs::perms::owner_all);
  }

 private:
  fs::path path_;
  ScopedEnv env_;
};

using BundleCrypto = ConciergeVault;

}  // namespace

TEST(FernetBundle, RoundTripsWithAFreshSaltAndTokenEveryTime) {
  // The empty payload still gets a whole block of padding; 200003 is 12500 blocks and 3 bytes, so
  // its last block is mixed.
  for (size_t size : {size_t{0}, size_t{200003}}) {
    SCOPED_TRACE(size);
    std::string payload = sample_payload(size);
    std::string a = concierge::encrypt_bytes_fernet(payload, "pass phrase");
    std::string b = concierge::encrypt_bytes_fernet(payload, "pass phrase");
    core::Json ea = core::parse_json(a), eb = core::parse_json(b);
    EXPECT_NE(ea["salt"], eb["salt"]);
    EXPECT_NE(ea["token"], eb["token"]);
    EXPECT_EQ(concierge::decrypt_bytes_fernet(a, "pass phrase"), payload);
    EXPECT_EQ(concierge::decrypt_bytes_fernet(b, "pass phrase"), payload);

    // The envelope is the house JSON form with its members in order.
    EXPECT_EQ(core::dump_json(ea), a);
    std::vector<std::string> keys;
    for (auto& [k, v] : ea.items()) keys.push_back(k);
    EXPECT_EQ(keys, (std::vector<std::string>{"v", "format", "kdf", "kdf_params", "salt", "token"}));
    EXPECT_EQ(ea["v"], 1);
    EXPECT_EQ(ea["format"], "vesk-concierge-fernet");
    EXPECT_EQ(ea["kdf"], "argon2id");
    EXPECT_EQ(ea["kdf_params"], (core::Json{{"m", 65536}, {"t", 3}, {"p", 4}}));
    std::vector<uint8_t> salt;
    ASSERT_TRUE(core::base64_decode(ea["salt"].get<std::string>(), salt));
    EXPECT_EQ(salt.size(), 16u);
    // Version byte 0x80 first; 57 bytes of header and tag around whole AES blocks, in padded base64url.
    std::string token = ea["token"].get<std::string>();
    // The first six bits of 0x80 are 100000, which is 32 or 'g'. The next six are its two
    // remaining zero bits and the top four of the big-endian timestamp, also zero, hence 'A'.
    EXPECT_EQ(token.substr(0, 2), "gA");
    EXPECT_EQ(token.find_first_not_of("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_="),
              std::string::npos);
    // Version, timestamp, IV, padded ciphertext and tag. Size 0 gives 1 + 8 + 16 + 16 + 32 = 73
    // bytes and 100 characters; size 200003 gives 200073 bytes and 266764 characters.
    size_t raw = 1 + 8 + 16 + (size / 16 + 1) * 16 + 32;
    EXPECT_EQ(token.size(), (raw + 2) / 3 * 4);
  }
}

TEST(FernetBundle, DamagedAndForeignEnvelopesFailWithTheirMessages) {
  const std::string good = concierge::encrypt_bytes_fernet("tar bytes", "pw");
  const std::string token = token_of(good);
  auto token_with = [&](size_t at, char c) {
    std::string t = token;
    // Falls back to 'B' when the character is already `c`, so the token really changes whatever
    // the random salt and IV produced.
    t[at] = t[at] == c ? 'B' : c;
    return with_member(good, "token", t);
  };
  std::string bad_utf8 = good;
  // 0xff occurs nowhere in valid UTF-8. It replaces one letter inside a string, so the JSON
  // structure stays whole and only the encoding is at fault.
  bad_utf8[good.find("argon2id")] = '\xff';
  // The nine payload bytes make a 100-character token ending in "==". Character 50 therefore lies
  // in the ciphertext and character 95 in the tag, where all six bits count; the last character
  // before the padding has four spare bits, so changing it might alter nothing. Cutting four
  // characters leaves valid base64 that is one tag byte short. The salt "AAAA" is valid base64
  // too, but for three bytes only.
  struct Case {
    const char* name;
    std::string envelope;
    std::string passphrase;
    std::string message;
  } cases[] = {
      {"wrong passphrase", good, "Pw", BAD},
      {"one token character changed", token_with(token.size() / 2, 'A'), "pw", BAD},
      {"tag character changed", token_with(token.size() - 5, 'A'), "pw", BAD},
      {"token cut short", with_member(good, "token", token.substr(0, token.size() - 4)), "pw", BAD},
      {"token without padding", with_member(good, "token", token.substr(0, token.find('='))), "pw", BAD},
      {"character outside base64url", token_with(10, '+'), "pw", BAD},
      {"version byte changed", with_member(good, "token", "h" + token.substr(1)), "pw", BAD},
      {"envelope cut short", good.substr(0, good.size() / 2), "pw", "not a Fernet concierge envelope"},
      {"text after the object", good + "x", "pw", "not a Fernet concierge envelope"},
      {"invalid UTF-8 in a member", bad_utf8, "pw", "not a Fernet concierge envelope"},
      {"another format", with_member(good, "format", "other"), "pw", "unknown envelope format: 'other'"},
      {"no format", with_member(good, "format", nullptr), "pw", "unknown envelope format: ''"},
      {"no salt", with_member(good, "salt", nullptr), "pw", "malformed Fernet envelope: missing salt"},
      {"salt not base64", with_member(good, "salt", "***"), "pw", "malformed Fernet envelope: salt is not base64"},
      {"salt too short", with_member(good, "salt", "AAAA"), "pw", "malformed Fernet envelope: salt is too short"},
      {"no token", with_member(good, "token", nullptr), "pw", "malformed Fernet envelope: missing token"},
      {"token not text", with_member(good, "token", 12), "pw", "malformed Fernet envelope: token is not text"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    expect_error<concierge::BundleCryptoError>([&] { concierge::decrypt_bytes_fernet(c.envelope, c.passphrase); },
                                              c.message);
  }
}

TEST(FernetBundle, ReadersDependOnNeitherLayoutNorEscapes) {
  const std::string good = concierge::encrypt_bytes_fernet("payload", "pw");
  core::Json env = core::parse_json(good);
  // Token first (so the salt is only known after it), compact, the first token character escaped.
  std::string token = env["token"].get<std::string>();
  // 0x67 is 'g', the first character of every token here. The members v, kdf and kdf_params are
  // left out, so opening must not require them, and the unknown "extra" must be skipped with its
  // nested values.
  std::string reordered = "{\"token\":\"\\u0067" + token.substr(1) + "\",\"salt\":" + env["salt"].dump() +
                          ",\"format\":\"vesk-concierge-fernet\",\"extra\":[1,2.5e3,{\"x\":null}]}";
  EXPECT_EQ(concierge::decrypt_bytes_fernet(reordered, "pw"), "payload");
  // Leading blank lines and spaces do not hide the envelope from detection.
  auto opened = concierge::decrypt_payload("\n\n   \t" + good, "pw");
  EXPECT_EQ(opened.plaintext, "payload");
  EXPECT_EQ(opened.method, "fernet");
}

TEST_F(BundleCrypto, AgeIsPreferredRoundTripsAndIsReadableByTheAgeTool) {
  ASSERT_TRUE(concierge::age_available()) << "the age tool is needed (installed by scripts/deps.sh)";
  std::string tar = sample_payload(100000);
  fs::path work = base / "work";
  // The third argument asks for age, the fourth names the folder for intermediate files.
  auto sealed = concierge::encrypt_payload(tar, "pässword", true, work);
  EXPECT_EQ(sealed.method, "age");
  EXPECT_EQ(sealed.suffix, ".age");
  EXPECT_EQ(sealed.ciphertext.rfind("age-encryption.org/v1\n", 0), 0u);
  EXPECT_TRUE(fs::is_empty(work));  // the plain tar does not stay behind

  write(base / "bundle.age", sealed.ciphertext);
  // The newline ends the passphrase line at the tool's prompt and is not part of the passphrase.
  auto by_tool = run_age({"age", "-d", "-o", (base / "by-tool.tar").string(), (base / "bundle.age").string()},
                         "pässword\n");
  ASSERT_TRUE(by_tool.ok()) << by_tool.err;
  EXPECT_EQ(core::read_file(base / "by-tool.tar"), tar);

  auto opened = concierge::decrypt_payload(sealed.ciphertext, "pässword", work);
  EXPECT_EQ(opened.method, "age");
  EXPECT_EQ(opened.plaintext, tar);
  EXPECT_TRUE(fs::is_empty(work));

  // Caught by hand because only the start of the message is fixed; the rest is the tool's own
  // wording.
  try {
    concierge::decrypt_payload(sealed.ciphertext, "wrong", work);
    ADD_FAILURE() << "a wrong passphrase opened the bundle";
  } catch (const concierge::BundleCryptoError& e) {
    EXPECT_EQ(std::string(e.what()).rfind("age: error: incorrect passphrase", 0), 0u) << e.what();
  }
  EXPECT_TRUE(fs::is_empty(work));

  auto fernet = concierge::encrypt_payload(tar, "pw", false);
  EXPECT_EQ(fernet.method, "fernet");
  EXPECT_EQ(fernet.suffix, ".fernet");
  EXPECT_EQ(concierge::decrypt_payload(fernet.ciphertext, "pw").plaintext, tar);
}

TEST_F(BundleCrypto, WithoutAgeOnlyFernetWorks) {
  ASSERT_TRUE(concierge::age_available());
  // Sealed while age can still be found; the later check needs a genuine age bundle on a PATH
  // without the tool.
  auto age_bundle = concierge::encrypt_payload("tar", "pw").ciphertext;
  std::string fernet_bundle = concierge::encrypt_bytes_fernet("tar", "pw");
  fs::create_directories(base / "empty");
  ScopedEnv path("PATH", (base / "empty").string());

  EXPECT_FALSE(concierge::age_available());
  auto sealed = concierge::encrypt_payload("tar", "pw");
  EXPECT_EQ(sealed.method, "fernet");
  EXPECT_EQ(concierge::decrypt_payload(sealed.ciphertext, "pw").plaintext, "tar");
  expect_error<concierge::BundleCryptoError>(
      [&] { concierge::decrypt_payload(age_bundle, "pw"); },
      "cannot decrypt: not a Fernet envelope and age CLI is missing (install age for production bundles, or use a "
      ".fernet fallback file)");
  // A recognised Fernet envelope reports its own failure, not the absence of age.
  expect_error<concierge::BundleCryptoError>([&] { concierge::decrypt_payload(fernet_bundle, "nope"); }, BAD);
  expect_error<concierge::BundleCryptoError>(
      [&] { concierge::encrypt_file_age(base / "in", base / "out.age", "pw"); }, "age CLI not found on PATH");
}

// The scripts fix the order in which a message is chosen: stderr first, then trimmed stdout, then
// a general text. Exit code 0 without an output file still counts as failure, and a partly written
// file has to be gone afterwards.
TEST_F(BundleCrypto, AgeFailuresReportItsOwnTextAndLeaveNoOutput) {
  write(base / "in.tar", "tar");
  struct Case {
    const char* script;
    const char* message;
  } cases[] = {
      {"echo 'age: boom' >&2; echo ignored; exit 1", "age: boom"},
      {"echo '  only stdout  '; exit 3", "only stdout"},
      {"exit 0", "age encrypt failed"},
      {"printf partial > \"$3\"; exit 1", "age encrypt failed"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.script);
    FakeAge fake(base, c.script);
    expect_error<concierge::BundleCryptoError>(
        [&] { concierge::encrypt_file_age(base / "in.tar", base / "out" / "b.age", "pw"); }, c.message);
    EXPECT_FALSE(fs::exists(base / "out" / "b.age"));
  }
  FakeAge fake(base, "exit 0");
  expect_error<concierge::BundleCryptoError>(
      [&] { concierge::decrypt_file_age(base / "in.tar", base / "out.tar", "pw"); }, "age decrypt failed");
}

// The control character is joined on as a separate char because in "\x15cd" the hex escape would
// swallow the c and the d as further digits.
TEST_F(BundleCrypto, PassphrasesATerminalWouldAlterAreRefusedForAgeOnly) {
  ASSERT_TRUE(concierge::age_available());
  // ^U would erase what came before it on the terminal, so age would seal under "cd" alone.
  const std::string erasing = std::string("ab") + '\x15' + "cd";
  const std::string message = "the age method cannot take a passphrase with control characters (use --fernet)";
  expect_error<concierge::BundleCryptoError>([&] { concierge::encrypt_payload("tar", erasing); }, message);
  // One byte over the limit, and free of control characters, so only the length rule can refuse
  // it.
  expect_error<concierge::BundleCryptoError>(
      [&] { concierge::encrypt_payload("tar", std::string(1025, 'x')); },
      "the age method cannot take a passphrase longer than 1024 bytes (use --fernet)");
  auto sealed = concierge::encrypt_payload("tar", erasing, false);
  EXPECT_EQ(concierge::decrypt_payload(sealed.ciphertext, erasing).plaintext, "tar");
  // "cd" is what a terminal would have left; its failure shows that Fernet used every byte of the
  // passphrase.
  expect_error<concierge::BundleCryptoError>([&] { concierge::decrypt_payload(sealed.ciphertext, "cd"); }, BAD);
}

TEST_F(BundleCrypto, StreamedDecryptionLeavesNothingOnFailure) {
  ASSERT_TRUE(concierge::age_available());
  std::string tar = sample_payload(300000);
  std::string fernet = concierge::encrypt_bytes_fernet(tar, "pw");
  std::string age = concierge::encrypt_payload(tar, "pw").ciphertext;
  write(base / "b.fernet", fernet);
  write(base / "b.age", age);
  EXPECT_EQ(concierge::decrypt_bundle_file(base / "b.fernet", "pw", base / "f.tar"), "fernet");
  EXPECT_EQ(core::read_file(base / "f.tar"), tar);
  EXPECT_EQ(concierge::decrypt_bundle_file(base / "b.age", "pw", base / "a.tar"), "age");
  EXPECT_EQ(core::read_file(base / "a.tar"), tar);

  // The token is the last member, so the cut shortens it and the added quote and brace close the
  // JSON again. The envelope parses, and the fault lies in the token alone.
  write(base / "cut.fernet", fernet.substr(0, fernet.size() - 40) + "\"\n}\n");
  // The header stays whole and the passphrase is right. age seals in 64 KiB chunks, so four of
  // them can be decrypted before the shortened fifth fails, which is when a partial output could
  // be left behind.
  write(base / "cut.age", age.substr(0, age.size() - 100));
  struct Case {
    const char* bundle;
    const char* passphrase;
  } cases[] = {{"b.fernet", "nope"}, {"cut.fernet", "pw"}, {"b.age", "nope"}, {"cut.age", "pw"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.bundle);
    EXPECT_THROW(concierge::decrypt_bundle_file(base / c.bundle, c.passphrase, base / "x.tar"),
                 concierge::BundleCryptoError);
    EXPECT_FALSE(fs::exists(base / "x.tar"));
  }
}

// A round trip through one implementation would miss an error made alike in sealing and opening.
// The peer gets only the file and the passphrase. 150001 bytes leave one byte for the last block,
// followed by 15 of padding.
TEST_F(BundleCrypto, AnIndependentFernetImplementationOpensOurBundles) {
  auto python = peer_python();
  ASSERT_TRUE(python) << "python3 with the argon2 and cryptography modules is needed (installed by scripts/deps.sh)";
  std::string tar = sample_payload(150001);
  write(base / "ours.fernet", concierge::encrypt_bytes_fernet(tar, "pässword"));
  auto opened = core::run_process(
      {.argv = {*python, peer_script(), "open", (base / "ours.fernet").string(), "pässword", (base / "out").string()}});
  ASSERT_TRUE(opened.ok()) << opened.err;
  EXPECT_EQ(core::read_file(base / "out"), tar);
}
