/*
 * Turns streamed bytes into padded base64 text and back, handing results to a sink from a buffer
 * that is flushed once it reaches CHUNK. Whole groups are converted straight from the input, and
 * the rest of a group waits in the object for the next update. finish comes last, as it settles
 * that remainder and flushes the buffer.
 */
#include "core/base64url.hpp"

#include <array>
#include <utility>

namespace vesk::core {

namespace {

constexpr size_t CHUNK = 65536;
const char ALPHABET[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";

// Bytes outside the alphabet, '=' included, map to -1, which update detects by sign.
std::array<std::int8_t, 256> decode_table() {
  std::array<std::int8_t, 256> t{};
  t.fill(-1);
  for (int i = 0; i < 64; ++i) t[static_cast<unsigned char>(ALPHABET[i])] = static_cast<std::int8_t>(i);
  return t;
}

}  // namespace

// put starts with used_ below CHUNK, so its four characters fit the buffer.
Base64UrlEncoder::Base64UrlEncoder(Sink out) : out_(std::move(out)), buf_(CHUNK + 4) {}

void Base64UrlEncoder::update(const std::uint8_t* p, size_t n) {
  // Bytes carried from an earlier update come first in the group. With one byte carried and five
  // new ones, two complete that group and three go straight to emit below.
  while (n > 0 && carry_n_ > 0) {
    carry_[carry_n_++] = *p++;
    --n;
    if (carry_n_ == 3) {
      emit(carry_);
      carry_n_ = 0;
    }
  }
  while (n >= 3) {
    emit(p);
    p += 3;
    n -= 3;
  }
  for (size_t i = 0; i < n; ++i) carry_[carry_n_++] = p[i];
}

// One carried byte 0x4d gives "TQ==", and 0x4d 0x61 gives "TWE="; with nothing carried, no padding
// is written.
void Base64UrlEncoder::finish() {
  if (carry_n_ == 1) {
    put(ALPHABET[carry_[0] >> 2], ALPHABET[(carry_[0] & 0x03) << 4], '=', '=');
  } else if (carry_n_ == 2) {
    put(ALPHABET[carry_[0] >> 2], ALPHABET[((carry_[0] & 0x03) << 4) | (carry_[1] >> 4)],
        ALPHABET[(carry_[1] & 0x0f) << 2], '=');
  }
  carry_n_ = 0;
  flush();
}

void Base64UrlEncoder::emit(const std::uint8_t* b) {
  put(ALPHABET[b[0] >> 2], ALPHABET[((b[0] & 0x03) << 4) | (b[1] >> 4)],
      ALPHABET[((b[1] & 0x0f) << 2) | (b[2] >> 6)], ALPHABET[b[2] & 0x3f]);
}

void Base64UrlEncoder::put(char a, char b, char c, char d) {
  char* at = buf_.data() + used_;
  at[0] = a;
  at[1] = b;
  at[2] = c;
  at[3] = d;
  used_ += 4;
  if (used_ >= CHUNK) flush();
}

// The buffer is emptied before the sink is called: a sink that throws (a full disk) must not leave a full
// buffer behind for the next put to write past.
void Base64UrlEncoder::flush() {
  size_t n = used_;
  used_ = 0;
  if (n > 0) out_(std::string_view(buf_.data(), n));
}

Base64UrlDecoder::Base64UrlDecoder(Sink out) : out_(std::move(out)), buf_(CHUNK + 3) {}

bool Base64UrlDecoder::update(std::string_view text) {
  static const std::array<std::int8_t, 256> table = decode_table();
  const auto* p = reinterpret_cast<const unsigned char*>(text.data());
  const auto* end = p + text.size();
  while (p < end) {
    // Whole quanta go straight through; the slow path below takes partial ones and padding.
    if (quad_n_ == 0 && padding_ == 0) {
      while (end - p >= 4) {
        int a = table[p[0]], b = table[p[1]], c = table[p[2]], d = table[p[3]];
        // A single -1 makes the OR negative. The group is then left unread for the slow path,
        // which tells padding from bad characters.
        if ((a | b | c | d) < 0) break;
        buf_[used_++] = static_cast<std::uint8_t>((a << 2) | (b >> 4));
        buf_[used_++] = static_cast<std::uint8_t>((b << 4) | (c >> 2));
        buf_[used_++] = static_cast<std::uint8_t>((c << 6) | d);
        p += 4;
        if (used_ >= CHUNK) flush();
      }
      if (p == end) break;
    }
    unsigned char ch = *p++;
    if (ch == '=') {
      if (++padding_ > 2) return false;
      continue;
    }
    std::int8_t v = table[ch];
    // padding_ outlives the call, so text after '=' is refused even when it arrives in a later
    // update.
    if (v < 0 || padding_ > 0) return false;
    quad_[quad_n_++] = static_cast<std::uint8_t>(v);
    if (quad_n_ == 4) {
      buf_[used_++] = static_cast<std::uint8_t>((quad_[0] << 2) | (quad_[1] >> 4));
      buf_[used_++] = static_cast<std::uint8_t>((quad_[1] << 4) | (quad_[2] >> 2));
      buf_[used_++] = static_cast<std::uint8_t>((quad_[2] << 6) | quad_[3]);
      quad_n_ = 0;
      if (used_ >= CHUNK) flush();
    }
  }
  return true;
}

bool Base64UrlDecoder::finish() {
  // Padding must complete the last quantum exactly: "xx==" or "xxx=".
  if (quad_n_ + padding_ != 4 && !(quad_n_ == 0 && padding_ == 0)) return false;
  if (quad_n_ == 1) return false;
  if (quad_n_ >= 2) buf_[used_++] = static_cast<std::uint8_t>((quad_[0] << 2) | (quad_[1] >> 4));
  if (quad_n_ == 3) buf_[used_++] = static_cast<std::uint8_t>((quad_[1] << 4) | (quad_[2] >> 2));
  quad_n_ = 0;
  flush();
  return true;
}

// Unlike the encoder's flush, this calls the sink even with nothing buffered, so the sink must
// accept size 0, as happens at finish after empty text.
void Base64UrlDecoder::flush() {
  size_t n = used_;
  used_ = 0;
  out_(buf_.data(), n);
}

}  // namespace vesk::core
