// Hashing, key derivation and bundle encryption: what intake, the vault and concierge pack spend their time on.

#include "concierge/concierge.hpp"
#include "core/crypto.hpp"
#include "vault/vault.hpp"

#include <benchmark/benchmark.h>

#include <stdexcept>
#include <string>
#include <vector>

namespace {

using namespace vesk;

std::string filler(size_t size) {
  std::string bytes(size, '\0');
  for (size_t i = 0; i < size; ++i) bytes[i] = static_cast<char>((i * 131 + (i >> 9)) & 0xff);
  return bytes;
}

// Intake hashes in chunks as it copies; one update per chunk, as it does.
void BM_Sha256(benchmark::State& state) {
  const size_t chunk = 1 << 20;
  const std::string bytes = filler(static_cast<size_t>(state.range(0)));
  for (auto _ : state) {
    core::Sha256 hash;
    for (size_t at = 0; at < bytes.size(); at += chunk) hash.update(std::string_view(bytes).substr(at, chunk));
    benchmark::DoNotOptimize(hash.hex_digest());
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * state.range(0));
}
BENCHMARK(BM_Sha256)->Arg(4 << 10)->Arg(1 << 20)->Arg(64 << 20);

// One derivation with the vault's own costs: every secret command pays it once per envelope it opens or seals.
void BM_DeriveKeyVaultCosts(benchmark::State& state) {
  const std::vector<uint8_t> salt(vault::SALT_LEN, 0x5a);
  for (auto _ : state) {
    core::SecureBytes key = vault::derive_key("correct horse battery staple", salt);
    if (key.size() != vault::KEY_LEN) throw std::runtime_error("derived key has the wrong size");
    benchmark::DoNotOptimize(key.data());
  }
  state.counters["m_KiB"] = static_cast<double>(vault::KDF_M);
  state.counters["t"] = static_cast<double>(vault::KDF_T);
  state.counters["p"] = static_cast<double>(vault::KDF_P);
}
BENCHMARK(BM_DeriveKeyVaultCosts)->Unit(benchmark::kMillisecond)->UseRealTime();

class NullSink : public concierge::ByteSink {
 public:
  void write(std::string_view bytes) override { written += bytes.size(); }
  size_t written = 0;
};

// Steady-state Fernet throughput (AES-128-CBC, HMAC-SHA256, base64url) once the key is derived: the
// writer is made before the timed loop, so its one Argon2id derivation is not part of the figure.
void BM_FernetStream(benchmark::State& state) {
  const std::string chunk = filler(1 << 20);
  NullSink sink;
  concierge::FernetWriter writer("bench-passphrase", sink);
  for (auto _ : state) writer.write(chunk);
  writer.finish();
  // base64 makes four bytes of every three; anything much less means the writer dropped input.
  if (sink.written < static_cast<size_t>(state.iterations()) * chunk.size() * 4 / 3) {
    throw std::runtime_error("Fernet output is shorter than its input");
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(chunk.size()));
}
BENCHMARK(BM_FernetStream);

// A whole small bundle: one derivation plus the encryption, as `concierge pack --fernet` pays for a small project.
void BM_FernetWholeBuffer(benchmark::State& state) {
  const std::string bytes = filler(static_cast<size_t>(state.range(0)));
  for (auto _ : state) {
    std::string envelope = concierge::encrypt_bytes_fernet(bytes, "bench-passphrase");
    if (envelope.size() < bytes.size()) throw std::runtime_error("Fernet envelope is shorter than its input");
    benchmark::DoNotOptimize(envelope);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * state.range(0));
}
BENCHMARK(BM_FernetWholeBuffer)->Arg(1 << 20)->Arg(64 << 20)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
