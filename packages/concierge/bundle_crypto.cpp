// Choosing and running a bundle's encryption: the age tool when it is installed, the Fernet envelope
// otherwise; decryption tells them apart by the envelope's leading "{".

#include "concierge/bundle_io.hpp"
#include "concierge/concierge.hpp"

#include "core/crypto.hpp"
#include "core/errors.hpp"
#include "core/fs.hpp"
#include "core/process.hpp"
#include "core/text.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace vesk::concierge {

namespace {

const char* const AGE_MISSING = "age CLI not found on PATH";
const char* const NO_WAY_TO_DECRYPT =
    "cannot decrypt: not a Fernet envelope and age CLI is missing (install age for production bundles, or use a "
    ".fernet fallback file)";

// A terminal's line discipline edits what is typed (^U erases the line, ^C interrupts, a line holds at most
// 4095 bytes), so such a passphrase would reach age changed: refuse it rather than seal under another one.
constexpr size_t MAX_TYPED_PASSPHRASE = 1024;

void check_typeable(std::string_view passphrase) {
  for (unsigned char c : passphrase) {
    if (c < 0x20 || c == 0x7f) {
      throw BundleCryptoError("the age method cannot take a passphrase with control characters (use --fernet)");
    }
  }
  if (passphrase.size() > MAX_TYPED_PASSPHRASE) {
    throw BundleCryptoError("the age method cannot take a passphrase longer than 1024 bytes (use --fernet)");
  }
}

// Run age with the passphrase typed into a pseudo-terminal: age reads passphrases only from a terminal.
void run_age(const std::vector<std::string>& args, const fs::path& destination, std::string_view passphrase,
             int times, const char* fallback) {
  if (!age_available()) throw BundleCryptoError(AGE_MISSING);
  check_typeable(passphrase);
  if (destination.has_parent_path()) fs::create_directories(destination.parent_path());
  std::error_code ec;
  fs::remove(destination, ec);

  core::ProcessRequest request;
  request.argv = args;
  request.stdin_data = std::string();
  for (int i = 0; i < times; ++i) {
    request.stdin_data->append(passphrase);
    request.stdin_data->push_back('\n');
  }
  request.pseudo_terminal = true;
  core::ProcessResult result;
  try {
    result = core::run_process(request);
  } catch (const core::Error& e) {
    core::wipe(*request.stdin_data);
    throw BundleCryptoError(e.what());
  }
  core::wipe(*request.stdin_data);
  if (result.ok() && fs::exists(destination, ec)) return;
  fs::remove(destination, ec);  // a failed decryption may have written part of its output
  std::string err(core::trim(result.err));
  std::string out(core::trim(result.out));
  throw BundleCryptoError(!err.empty() ? err : !out.empty() ? out : std::string(fallback));
}

// Skip leading white space and tell whether the first byte opens a JSON object.
bool starts_with_brace(detail::ByteSource& source) {
  detail::SourceReader reader(source, 0);
  for (;;) {
    int c = reader.get();
    if (c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f') continue;
    return c == '{';
  }
}

// The work folder given, or a fresh private one.
class WorkPlace {
 public:
  explicit WorkPlace(const std::optional<fs::path>& given) {
    if (given) {
      fs::create_directories(*given);
      path_ = *given;
    } else {
      own_.emplace("vesk-concierge-");
      path_ = own_->path();
    }
  }
  const fs::path& path() const { return path_; }

 private:
  std::optional<detail::WorkFolder> own_;
  fs::path path_;
};

}  // namespace

bool age_available() { return core::find_executable("age").has_value(); }

void encrypt_file_age(const fs::path& source, const fs::path& destination, std::string_view passphrase) {
  run_age({"age", "-p", "-o", destination.string(), source.string()}, destination, passphrase, 2,
          "age encrypt failed");
}

void decrypt_file_age(const fs::path& source, const fs::path& destination, std::string_view passphrase) {
  run_age({"age", "-d", "-o", destination.string(), source.string()}, destination, passphrase, 1,
          "age decrypt failed");
}

EncryptedPayload encrypt_payload(std::string_view tar, std::string_view passphrase, bool prefer_age,
                                 const std::optional<fs::path>& work_dir) {
  if (!prefer_age || !age_available()) return {encrypt_bytes_fernet(tar, passphrase), "fernet", FERNET_SUFFIX};
  WorkPlace work(work_dir);
  fs::path in = work.path() / "bundle.tar";
  fs::path out = work.path() / "bundle.age";
  detail::FileCleanup drop_in(in), drop_out(out);
  core::write_file_atomic(in, tar, 0600);
  encrypt_file_age(in, out, passphrase);
  return {core::read_file(out), "age", AGE_SUFFIX};
}

DecryptedPayload decrypt_payload(std::string_view bundle, std::string_view passphrase,
                                 const std::optional<fs::path>& work_dir) {
  detail::MemorySource source(bundle);
  if (starts_with_brace(source)) {
    detail::EnvelopeScan scan = detail::scan_envelope(source);
    if (scan.is_fernet()) {
      std::string plain;
      detail::StringSink sink(plain);
      detail::open_fernet_envelope(source, scan, passphrase, sink);
      return {std::move(plain), "fernet"};
    }
  }
  if (!age_available()) throw BundleCryptoError(NO_WAY_TO_DECRYPT);
  WorkPlace work(work_dir);
  fs::path in = work.path() / "in.age";
  fs::path out = work.path() / "out.tar";
  detail::FileCleanup drop_in(in), drop_out(out);
  core::write_file_atomic(in, bundle, 0600);
  decrypt_file_age(in, out, passphrase);
  return {core::read_file(out), "age"};
}

std::string decrypt_bundle_file(const fs::path& bundle, std::string_view passphrase, const fs::path& plain_out) {
  detail::FileSource source(bundle);
  if (starts_with_brace(source)) {
    detail::EnvelopeScan scan = detail::scan_envelope(source);
    if (scan.is_fernet()) {
      core::Fd fd = detail::create_private_file(plain_out);
      detail::FileCleanup drop(plain_out);
      detail::FdSink sink(fd.get(), plain_out);
      detail::open_fernet_envelope(source, scan, passphrase, sink);
      detail::close_written(fd, plain_out);
      drop.release();
      return "fernet";
    }
  }
  if (!age_available()) throw BundleCryptoError(NO_WAY_TO_DECRYPT);
  // age reads the bundle where it lies: copying a large bundle first would only cost time and space.
  decrypt_file_age(bundle, plain_out, passphrase);
  return "age";
}

}  // namespace vesk::concierge
