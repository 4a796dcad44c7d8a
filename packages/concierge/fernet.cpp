// The Fernet fallback: one Fernet token over the whole tar, in a small JSON envelope with the Argon2id salt.
// The token format: base64url(0x80 | 8-byte big-endian time stamp | 16-byte IV | AES-128-CBC ciphertext |
// HMAC-SHA256), the HMAC keyed with the first half of the key and covering everything before it, the
// cipher keyed with the second half. Both directions stream, so a bundle never has to fit in memory.

#include "concierge/bundle_io.hpp"
#include "concierge/concierge.hpp"

#include "core/base64url.hpp"
#include "core/crypto.hpp"
#include "core/crypto_module/crypto_api.hpp"
#include "core/json.hpp"
#include "vault/vault.hpp"

#include <array>
#include <cstring>
#include <ctime>
#include <vector>

namespace vesk::concierge {

namespace {

// One message covers bad characters, version, length, tag and padding, so the caller is not told
// which check failed.
const char* const BAD_TOKEN = "wrong passphrase or corrupt Fernet bundle";

constexpr uint8_t TOKEN_VERSION = 0x80;
constexpr size_t IV_LEN = 16;
// 1 + 8 + 16 = 25 bytes, so the IV starts at offset 9, which is where both directions point the
// cipher.
constexpr size_t HEADER_LEN = 1 + 8 + IV_LEN;
constexpr size_t HMAC_LEN = 32;
constexpr size_t HALF_KEY = 16;
// Bounds each cipher call, which keeps its length within the int that OpenSSL takes and lets the
// output buffers have a fixed size.
constexpr size_t CHUNK = 65536;

// Holds the cipher and MAC contexts of one token.
struct TokenCrypto {
  // Owned, so that a failed set-up frees what it did make.
  core::ossl::CipherCtx cipher_owner{core::ossl::EVP_CIPHER_CTX_new()};
  // Members are initialised in the order declared, so the algorithm must come before the MAC
  // context made from it, and both owners before the raw pointers below.
  core::ossl::Mac mac_algo{core::ossl::EVP_MAC_fetch(nullptr, "HMAC", nullptr)};
  core::ossl::MacCtx mac_owner{mac_algo ? core::ossl::EVP_MAC_CTX_new(mac_algo.get()) : nullptr};
  EVP_CIPHER_CTX* cipher = cipher_owner.get();
  EVP_MAC_CTX* mac = mac_owner.get();

  // The member initialisers have already run: a failed HMAC fetch leaves mac_owner null, so this
  // one test catches it as well as a failed context.
  TokenCrypto() {
    if (!cipher || !mac) throw BundleCryptoError("cannot set up AES-128-CBC and HMAC-SHA256");
  }

  // Must run before the first mac_update. Only the first 16 bytes of the key are used here; the
  // length 0 given with the digest name tells OpenSSL to measure the string itself.
  void start_mac(const core::SecureBytes& key) {
    char digest[] = "SHA256";
    OSSL_PARAM params[] = {core::ossl::OSSL_PARAM_construct_utf8_string(OSSL_MAC_PARAM_DIGEST, digest, 0), core::ossl::OSSL_PARAM_construct_end()};
    if (core::ossl::EVP_MAC_init(mac, key.data(), HALF_KEY, params) != 1) throw BundleCryptoError("cannot start HMAC-SHA256");
  }
  // An empty piece is skipped because the cipher may return no bytes while it waits for a full
  // block.
  void mac_update(const uint8_t* p, size_t n) {
    if (n > 0 && core::ossl::EVP_MAC_update(mac, p, n) != 1) throw BundleCryptoError("HMAC-SHA256 failed");
  }
  std::array<uint8_t, HMAC_LEN> mac_final() {
    std::array<uint8_t, HMAC_LEN> tag{};
    size_t len = 0;
    if (core::ossl::EVP_MAC_final(mac, tag.data(), &len, tag.size()) != 1 || len != HMAC_LEN) {
      throw BundleCryptoError("HMAC-SHA256 failed");
    }
    return tag;
  }
};

// Sealing and opening both derive the key here from the same constant costs, so changing those
// constants makes existing bundles unreadable: the kdf_params in an envelope are not what sets
// them. A CryptoError leaves as the module's own error type.
core::SecureBytes derive_bundle_key(std::string_view passphrase, const std::vector<uint8_t>& salt) {
  try {
    return vault::derive_key(passphrase, salt, KDF_M, KDF_T, KDF_P);
  } catch (const core::CryptoError&) {
    throw BundleCryptoError("malformed Fernet envelope: salt is too short");
  }
}

// The envelope text around the token, in the house JSON form.
std::pair<std::string, std::string> envelope_frame(const std::vector<uint8_t>& salt) {
  core::Json env = core::Json::object();
  env["v"] = 1;
  env["format"] = FERNET_FORMAT;
  env["kdf"] = "argon2id";
  env["kdf_params"] = core::Json{{"m", KDF_M}, {"t", KDF_T}, {"p", KDF_P}};
  env["salt"] = core::base64_encode(salt.data(), salt.size());
  env["token"] = "";
  std::string text = core::dump_json(env);
  // Cuts between the two quotes of the empty token: a text ending "token":""} becomes one part
  // ending "token":" and a second part "}. Base64url needs no JSON escapes, so the token can be
  // written between them as it is.
  size_t quote = text.rfind("\"\"");
  return {text.substr(0, quote + 1), text.substr(quote + 1)};
}

// Decodes a token's bytes as they arrive: checks the version, keeps the last 32 bytes back as the
// tag, and decrypts the rest. Plain bytes leave before the tag is checked; finish() decides.
class TokenOpener {
 public:
  // Keeps references to the key and the sink, so both must outlive the opener. The MAC can start
  // now, but the cipher has to wait until the IV has arrived.
  TokenOpener(const core::SecureBytes& key, ByteSink& out) : key_(key), out_(out) {
    crypto_.start_mac(key_);
    plain_.resize(CHUNK + 32);
  }

  // The token's end is not known in advance, so whatever is last may be the tag. If 100 bytes
  // arrive first, 68 are consumed and 32 held; 10 more then release the 10 oldest.
  void update(const uint8_t* p, size_t n) {
    held_.insert(held_.end(), p, p + n);
    if (held_.size() <= HMAC_LEN) return;
    size_t ready = held_.size() - HMAC_LEN;
    consume(held_.data(), ready);
    held_.erase(held_.begin(), held_.begin() + static_cast<std::ptrdiff_t>(ready));
  }

  void finish() {
    // The shortest token that passes has 25 + 16 + 32 = 73 bytes, since even an empty plaintext is
    // padded to one cipher block.
    if (header_n_ < HEADER_LEN || held_.size() != HMAC_LEN || ciphertext_len_ == 0 || ciphertext_len_ % 16 != 0) {
      throw BundleCryptoError(BAD_TOKEN);
    }
    auto tag = crypto_.mac_final();
    std::string_view expected(reinterpret_cast<const char*>(tag.data()), tag.size());
    std::string_view stored(reinterpret_cast<const char*>(held_.data()), held_.size());
    // Compared in constant time, and before the final cipher step, so that a padding error can
    // only show once the tag has matched.
    if (!core::constant_time_equal(expected, stored)) throw BundleCryptoError(BAD_TOKEN);
    int len = 0;
    // Checks and strips the padding, then releases what is left of the last block, 0 to 15 bytes.
    if (core::ossl::EVP_DecryptFinal_ex(crypto_.cipher, plain_.data(), &len) != 1) throw BundleCryptoError(BAD_TOKEN);
    emit(len);
  }

 private:
  void consume(const uint8_t* p, size_t n) {
    // The header may arrive split over several calls, so header_n_ remembers how far it has got.
    while (n > 0 && header_n_ < HEADER_LEN) {
      header_[header_n_++] = *p++;
      --n;
      if (header_n_ == 1 && header_[0] != TOKEN_VERSION) throw BundleCryptoError(BAD_TOKEN);
      if (header_n_ == HEADER_LEN) {
        // The whole header goes through the MAC first, as it did when sealed. The time stamp is
        // covered by the tag but is not compared with the clock.
        crypto_.mac_update(header_.data(), HEADER_LEN);
        if (core::ossl::EVP_DecryptInit_ex(crypto_.cipher, core::ossl::EVP_aes_128_cbc(), nullptr, key_.data() + HALF_KEY,
                               header_.data() + 9) != 1) {
          throw BundleCryptoError(BAD_TOKEN);
        }
      }
    }
    while (n > 0) {
      size_t piece = std::min(n, CHUNK);
      crypto_.mac_update(p, piece);
      int len = 0;
      // The output can exceed the input by up to one block held from before, hence the 32 spare
      // bytes in plain_.
      if (core::ossl::EVP_DecryptUpdate(crypto_.cipher, plain_.data(), &len, p, static_cast<int>(piece)) != 1) {
        throw BundleCryptoError(BAD_TOKEN);
      }
      emit(len);
      ciphertext_len_ += piece;
      p += piece;
      n -= piece;
    }
  }

  // A length of 0 is normal: with padding on, OpenSSL keeps the latest full block back until more
  // data or the final call.
  void emit(int len) {
    if (len > 0) out_.write(std::string_view(reinterpret_cast<const char*>(plain_.data()), static_cast<size_t>(len)));
  }

  const core::SecureBytes& key_;
  ByteSink& out_;
  TokenCrypto crypto_;
  std::array<uint8_t, HEADER_LEN> header_{};
  size_t header_n_ = 0;
  std::vector<uint8_t> held_;
  std::vector<uint8_t> plain_;
  std::uint64_t ciphertext_len_ = 0;
};

int hex_value(int c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Feed the token string's characters (escapes undone) to the decoder; the scan has already checked the JSON.
void read_token_text(detail::SourceReader& reader, core::Base64UrlDecoder& decoder) {
  // Each round passes on a run of plain characters, then handles what ended it: the window's end,
  // the closing quote or an escape.
  for (;;) {
    std::string_view w = reader.window();
    // The input ended before the closing quote.
    if (w.empty()) throw BundleCryptoError(BAD_TOKEN);
    const char* quote = static_cast<const char*>(std::memchr(w.data(), '"', w.size()));
    size_t until = quote ? static_cast<size_t>(quote - w.data()) : w.size();
    // Searched only up to the first quote, so a backslash beyond the token is ignored. For an
    // escaped quote the backslash comes first and wins, so that quote does not end the token.
    const char* slash = static_cast<const char*>(std::memchr(w.data(), '\\', until));
    size_t i = slash ? static_cast<size_t>(slash - w.data()) : until;
    if (!decoder.update(w.substr(0, i))) throw BundleCryptoError(BAD_TOKEN);
    reader.skip(i);
    // Neither a quote nor a backslash was found, so go on with the next window.
    if (i == w.size()) continue;
    if (w[i] == '"') return;
    reader.skip(1);
    // The escape is read one character at a time from the reader, not from w, which may end in the
    // middle of it.
    int e = reader.get();
    char c = 0;
    switch (e) {
      case '"': c = '"'; break;
      case '\\': c = '\\'; break;
      case '/': c = '/'; break;
      case 'b': c = '\b'; break;
      case 'f': c = '\f'; break;
      case 'n': c = '\n'; break;
      case 'r': c = '\r'; break;
      case 't': c = '\t'; break;
      case 'u': {
        int code = 0;
        for (int k = 0; k < 4; ++k) {
          int digit = hex_value(reader.get());
          if (digit < 0) throw BundleCryptoError(BAD_TOKEN);
          code = code * 16 + digit;
        }
        // Only ASCII can be part of a token; anything else makes it corrupt.
        if (code > 0x7f) throw BundleCryptoError(BAD_TOKEN);
        c = static_cast<char>(code);
        break;
      }
      default: throw BundleCryptoError(BAD_TOKEN);
    }
    if (!decoder.update(std::string_view(&c, 1))) throw BundleCryptoError(BAD_TOKEN);
  }
}

}  // namespace

struct FernetWriter::State {
  // Output starts during construction. The encoder writes to the same sink as out, so the
  // envelope's first part must be written before the encoder gets the header.
  State(std::string_view passphrase, ByteSink& sink)
      : out(sink), encoder([&sink](std::string_view text) { sink.write(text); }) {
    std::vector<uint8_t> salt = core::random_bytes(SALT_LEN);
    key = derive_bundle_key(passphrase, salt);
    auto frame = envelope_frame(salt);
    suffix = frame.second;
    out.write(frame.first);

    std::array<uint8_t, HEADER_LEN> header{};
    header[0] = TOKEN_VERSION;
    auto now = static_cast<std::uint64_t>(std::time(nullptr));
    // Highest byte first: i = 0 shifts by 56 bits and i = 7 by none.
    for (int i = 0; i < 8; ++i) header[1 + i] = static_cast<uint8_t>(now >> (8 * (7 - i)));
    // A fresh IV for each token, placed after the version and time stamp.
    core::random_bytes(header.data() + 9, IV_LEN);
    crypto.start_mac(key);
    crypto.mac_update(header.data(), header.size());
    encoder.update(header.data(), header.size());
    if (core::ossl::EVP_EncryptInit_ex(crypto.cipher, core::ossl::EVP_aes_128_cbc(), nullptr, key.data() + HALF_KEY, header.data() + 9) != 1) {
      throw BundleCryptoError("cannot start AES-128-CBC");
    }
    cipher_out.resize(CHUNK + 32);
  }

  // Sends ciphertext to the MAC and the encoder alike, so the tag covers just what is written. The
  // tag itself must not pass through here.
  void seal(const uint8_t* p, size_t n) {
    crypto.mac_update(p, n);
    encoder.update(p, n);
  }

  ByteSink& out;
  core::Base64UrlEncoder encoder;
  TokenCrypto crypto;
  core::SecureBytes key;
  std::string suffix;
  std::vector<uint8_t> cipher_out;
  bool finished = false;
  bool broken = false;  // a write failed part way: the token can only be thrown away
};

namespace {

// Marks the writer broken unless the step it guards completes.
class Breaker {
 public:
  explicit Breaker(bool& broken) : broken_(broken) {}
  Breaker(const Breaker&) = delete;
  Breaker& operator=(const Breaker&) = delete;
  // Also runs when an exception unwinds the step, including one thrown by the sink.
  ~Breaker() {
    if (!done_) broken_ = true;
  }
  void done() { done_ = true; }

 private:
  bool& broken_;
  bool done_ = false;
};

}  // namespace

FernetWriter::FernetWriter(std::string_view passphrase, ByteSink& out)
    : state_(std::make_unique<State>(passphrase, out)) {}

// Does not seal the token: without finish() the output lacks its tag and the end of the JSON.
FernetWriter::~FernetWriter() = default;

void FernetWriter::write(std::string_view bytes) {
  if (state_->finished) throw BundleCryptoError("Fernet token already sealed");
  if (state_->broken) throw BundleCryptoError("Fernet token broken by an earlier write failure");
  Breaker guard(state_->broken);
  const auto* p = reinterpret_cast<const uint8_t*>(bytes.data());
  size_t n = bytes.size();
  while (n > 0) {
    size_t piece = std::min(n, CHUNK);
    int len = 0;
    // Output lags behind input by up to a block: 10 bytes give nothing, and 10 more give 16 with 4
    // kept in the cipher.
    if (core::ossl::EVP_EncryptUpdate(state_->crypto.cipher, state_->cipher_out.data(), &len, p, static_cast<int>(piece)) != 1) {
      throw BundleCryptoError("AES-128-CBC encryption failed");
    }
    state_->seal(state_->cipher_out.data(), static_cast<size_t>(len));
    p += piece;
    n -= piece;
  }
  guard.done();
}

// A repeated call after success does nothing, while one after a failure throws.
void FernetWriter::finish() {
  if (state_->finished) return;
  if (state_->broken) throw BundleCryptoError("Fernet token broken by an earlier write failure");
  Breaker guard(state_->broken);
  int len = 0;
  // Padding is added even to full blocks, so 32 plain bytes become 48 of ciphertext.
  if (core::ossl::EVP_EncryptFinal_ex(state_->crypto.cipher, state_->cipher_out.data(), &len) != 1) {
    throw BundleCryptoError("AES-128-CBC encryption failed");
  }
  state_->seal(state_->cipher_out.data(), static_cast<size_t>(len));
  // Taken after the last ciphertext is sealed. The encoder must then be finished before the
  // suffix, or its last characters would land after the closing quote.
  auto tag = state_->crypto.mac_final();
  state_->encoder.update(tag.data(), tag.size());
  state_->encoder.finish();
  state_->out.write(state_->suffix);
  // No later call needs the key, as write() now throws and finish() returns at once.
  state_->key.clear();
  state_->finished = true;
  guard.done();
}

std::string encrypt_bytes_fernet(std::string_view bytes, std::string_view passphrase) {
  std::string out;
  detail::StringSink sink(out);
  FernetWriter writer(passphrase, sink);
  writer.write(bytes);
  writer.finish();
  return out;
}

namespace detail {

void open_fernet_envelope(ByteSource& source, const EnvelopeScan& scan, std::string_view passphrase, ByteSink& out) {
  if (!scan.salt) throw BundleCryptoError("malformed Fernet envelope: missing salt");
  std::vector<uint8_t> salt;
  // The type is tested before get, which would throw the JSON library's own error for a salt that
  // is not text.
  if (scan.salt_too_long || !scan.salt->is_string() || !core::base64_decode(scan.salt->get<std::string>(), salt)) {
    throw BundleCryptoError("malformed Fernet envelope: salt is not base64");
  }
  if (!scan.has_token) throw BundleCryptoError("malformed Fernet envelope: missing token");
  if (!scan.token_is_text) throw BundleCryptoError("malformed Fernet envelope: token is not text");

  core::SecureBytes key = derive_bundle_key(passphrase, salt);
  // Order matters: the decoder's callback refers to the opener, and the opener to the key, so each
  // is declared after what it uses.
  TokenOpener opener(key, out);
  core::Base64UrlDecoder decoder([&opener](const uint8_t* bytes, size_t size) { opener.update(bytes, size); });
  SourceReader reader(source, scan.token_offset);
  read_token_text(reader, decoder);
  // The decoder must end first, because opener.finish() takes the bytes then held to be the
  // complete tag.
  if (!decoder.finish()) throw BundleCryptoError(BAD_TOKEN);
  opener.finish();
}

}  // namespace detail

std::string decrypt_bytes_fernet(std::string_view envelope, std::string_view passphrase) {
  detail::MemorySource source(envelope);
  detail::EnvelopeScan scan = detail::scan_envelope(source);
  if (!scan.json) throw BundleCryptoError("not a Fernet concierge envelope");
  if (!scan.is_fernet()) throw BundleCryptoError(detail::unknown_format_message(scan));
  std::string plain;
  detail::StringSink sink(plain);
  try {
    detail::open_fernet_envelope(source, scan, passphrase, sink);
  } catch (...) {
    // Decrypted bytes reach this string before the tag is checked, so on failure they are wiped
    // instead of being left in freed memory.
    core::wipe(plain);
    throw;
  }
  return plain;
}

}  // namespace vesk::concierge
