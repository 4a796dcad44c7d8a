#include "core/errors.hpp"
#include "core/fs.hpp"
#include "core/process.hpp"
#include "core/time.hpp"
#include "vault/vault.hpp"
#include "vault_test_support.hpp"

namespace core = vesk::core;
namespace vault = vesk::vault;
namespace fs = std::filesystem;

namespace {

const char* const BAD = "wrong passphrase or corrupted envelope";

void expect_crypto_error(const std::function<void()>& f, const std::string& message) {
  try {
    f();
    ADD_FAILURE() << "no failure";
  } catch (const core::CryptoError& e) {
    EXPECT_EQ(std::string(e.what()), message);
  }
}

// Find a Python that has the independent Argon2 and AES-GCM implementations (Debian's python3-argon2
// and python3-cryptography live with the system interpreter).
std::optional<std::string> peer_python() {
  for (const char* candidate : {"python3", "/usr/bin/python3"}) {
    try {
      auto r = core::run_process(
          {.argv = {candidate, "-c", "import argon2.low_level, cryptography.hazmat.primitives.ciphers.aead"}});
      if (r.ok()) return std::string(candidate);
    } catch (const core::Error&) {
    }
  }
  return std::nullopt;
}

std::string peer_script() { return std::string(VESK_SOURCE_DIR) + "/packages/vault/tests/envelope_peer.py"; }

const core::Json SECRETS = {{"id-1", {{"person_xref", "@I1@"}, {"kind", "ssn"}, {"value", "269-93-5103 \xC3\xA8"}}}};

}  // namespace

TEST(Envelope, RoundTripsWithFreshSaltAndNonceEveryTime) {
  auto a = vault::encrypt_envelope(SECRETS, "pass phrase", "proj");
  auto b = vault::encrypt_envelope(SECRETS, "pass phrase", "proj");
  for (const char* member : {"salt", "nonce", "ct"}) EXPECT_NE(a[member], b[member]) << member;
  std::vector<std::string> keys;
  for (auto& [k, v] : a.items()) keys.push_back(k);
  EXPECT_EQ(keys, (std::vector<std::string>{"v", "kdf", "kdf_params", "salt", "alg", "nonce", "aad", "ct", "created"}));
  EXPECT_EQ(a["kdf_params"], (core::Json{{"m", 65536}, {"t", 3}, {"p", 4}}));
  EXPECT_EQ(a["aad"], "proj");
  EXPECT_EQ(core::canonical_json(vault::decrypt_envelope(a, "pass phrase")), core::canonical_json(SECRETS));
}

TEST(Envelope, EveryKindOfDamageGivesTheOneMessage) {
  const auto good = vault::encrypt_envelope(SECRETS, "pw", "proj");
  auto flip = [](std::string b64) {
    std::vector<uint8_t> raw;
    core::base64_decode(b64, raw);
    raw[0] ^= 0x01;
    return core::base64_encode(raw.data(), raw.size());
  };
  struct Case {
    const char* name;
    std::function<void(core::Json&)> damage;
    std::string passphrase = "pw";
  } cases[] = {
      {"wrong passphrase", [](core::Json&) {}, "Pw"},
      {"aad edited", [](core::Json& e) { e["aad"] = "other"; }},
      {"ct bit flipped", [&](core::Json& e) { e["ct"] = flip(e["ct"]); }},
      {"nonce bit flipped", [&](core::Json& e) { e["nonce"] = flip(e["nonce"]); }},
      {"salt missing", [](core::Json& e) { e.erase("salt"); }},
      {"bad base64", [](core::Json& e) { e["ct"] = "***"; }},
      {"ct not text", [](core::Json& e) { e["ct"] = 5; }},
      {"huge memory cost", [](core::Json& e) { e["kdf_params"]["m"] = 1LL << 40; }},
      {"zero passes", [](core::Json& e) { e["kdf_params"]["t"] = 0; }},
      {"negative lanes", [](core::Json& e) { e["kdf_params"]["p"] = -4; }},
      {"endless passes", [](core::Json& e) { e["kdf_params"]["t"] = 1000000000; }},
      {"cost not a number", [](core::Json& e) { e["kdf_params"]["m"] = "lots"; }},
      {"params not an object", [](core::Json& e) { e["kdf_params"] = 7; }},
      {"not an object", [](core::Json& e) { e = core::Json::array(); }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    core::Json env = good;
    c.damage(env);
    double start = core::monotonic_seconds();
    expect_crypto_error([&] { vault::decrypt_envelope(env, c.passphrase); }, BAD);
    EXPECT_LT(core::monotonic_seconds() - start, 5.0);
  }
}

TEST(Envelope, MissingParamsMeanTheConstantsAndTextCostsAreAccepted) {
  auto env = vault::encrypt_envelope(SECRETS, "pw", "proj");
  env.erase("kdf_params");
  EXPECT_EQ(core::canonical_json(vault::decrypt_envelope(env, "pw")), core::canonical_json(SECRETS));
  env["kdf_params"] = core::Json::object();
  EXPECT_EQ(core::canonical_json(vault::decrypt_envelope(env, "pw")), core::canonical_json(SECRETS));
  env["kdf_params"] = {{"m", "65536"}, {"t", 3.0}, {"p", 4}};
  EXPECT_EQ(core::canonical_json(vault::decrypt_envelope(env, "pw")), core::canonical_json(SECRETS));
}

using EnvelopePeer = vesk::vault::testing::TempVault;

TEST_F(EnvelopePeer, AnIndependentImplementationOpensOurEnvelopeAndWeOpenItsOwn) {
  auto python = peer_python();
  ASSERT_TRUE(python) << "python3 with the argon2 and cryptography modules is needed (installed by scripts/deps.sh)";

  auto env = vault::encrypt_envelope(SECRETS, "pässword", "proj-è");
  core::write_json_file(root / "identity.enc", env);
  auto opened = core::run_process({.argv = {*python, peer_script(), "decrypt", (root / "identity.enc").string(),
                                            "pässword"}});
  ASSERT_TRUE(opened.ok()) << opened.err;
  EXPECT_EQ(opened.out, core::canonical_json(SECRETS));

  // The peer seals with other costs: reading them from the envelope is what makes this open.
  auto sealed = core::run_process({.argv = {*python, peer_script(), "encrypt", "pässword", "proj-è", "1024", "2", "1"},
                                   .stdin_data = core::canonical_json(SECRETS)});
  ASSERT_TRUE(sealed.ok()) << sealed.err;
  auto theirs = core::parse_json(sealed.out);
  EXPECT_EQ(core::canonical_json(vault::decrypt_envelope(theirs, "pässword")), core::canonical_json(SECRETS));
  theirs["kdf_params"]["t"] = 3;
  expect_crypto_error([&] { vault::decrypt_envelope(theirs, "pässword"); }, BAD);
}
