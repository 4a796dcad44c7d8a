// A one-pass validating scan of a would-be Fernet envelope. The token of a large bundle can run to
// gigabytes, so the scan keeps only the small members it needs and the token's offset, never the token.

#include "concierge/bundle_io.hpp"

#include "core/errors.hpp"
#include "core/json.hpp"

#include <cstdint>
#include <cstring>

namespace vesk::concierge::detail {

namespace {

struct NotJson {};

constexpr size_t KEY_CAP = 256;
constexpr size_t VALUE_CAP = 1 << 20;
constexpr int MAX_DEPTH = 512;

// Appends what it is given up to a cap; past the cap it only notes the overflow.
struct Capture {
  explicit Capture(size_t cap_bytes) : cap(cap_bytes) {}
  void add(std::string_view bytes) {
    if (overflow) return;
    if (text.size() + bytes.size() > cap) {
      overflow = true;
      return;
    }
    text.append(bytes);
  }
  size_t cap;
  std::string text;
  bool overflow = false;
};

// Parse text the scan has already checked; a value the JSON reader still rejects makes the input not JSON.
core::Json parse_checked(const std::string& text) {
  try {
    return core::parse_json(text);
  } catch (const core::Error&) {
    throw NotJson{};
  }
}

// Length of the leading run of plain string bytes (printable ASCII other than '"' and '\\'), eight at
// a time: a token of a large bundle is gigabytes of them.
size_t plain_run(std::string_view w) {
  constexpr std::uint64_t ONES = 0x0101010101010101ULL;
  constexpr std::uint64_t HIGHS = 0x8080808080808080ULL;
  auto has_zero = [](std::uint64_t x) { return (x - ONES) & ~x & HIGHS; };
  size_t i = 0;
  while (i + 8 <= w.size()) {
    std::uint64_t x;
    std::memcpy(&x, w.data() + i, 8);
    std::uint64_t special = (x & HIGHS) | ((x - ONES * 0x20) & ~x & HIGHS) | has_zero(x ^ (ONES * '"')) |
                            has_zero(x ^ (ONES * '\\'));
    if (special) break;
    i += 8;
  }
  while (i < w.size()) {
    auto b = static_cast<unsigned char>(w[i]);
    if (b == '"' || b == '\\' || b < 0x20 || b >= 0x80) break;
    ++i;
  }
  return i;
}

class Scanner {
 public:
  explicit Scanner(ByteSource& source) : reader_(source, 0) {}

  EnvelopeScan run() {
    EnvelopeScan scan;
    skip_ws();
    if (reader_.peek() != '{') return scan;
    try {
      top_object(scan);
      skip_ws();
      if (reader_.peek() != -1) throw NotJson{};
      scan.json = true;
    } catch (const NotJson&) {
      scan = EnvelopeScan{};
    }
    return scan;
  }

 private:
  int next(Capture* cap) {
    int c = reader_.get();
    if (c < 0) throw NotJson{};
    if (cap) {
      char ch = static_cast<char>(c);
      cap->add(std::string_view(&ch, 1));
    }
    return c;
  }

  void expect(int wanted, Capture* cap) {
    if (next(cap) != wanted) throw NotJson{};
  }

  void skip_ws() {
    for (;;) {
      int c = reader_.peek();
      if (c != ' ' && c != '\t' && c != '\n' && c != '\r') return;
      reader_.get();
    }
  }

  void top_object(EnvelopeScan& scan) {
    expect('{', nullptr);
    skip_ws();
    if (reader_.peek() == '}') {
      reader_.get();
      return;
    }
    for (;;) {
      skip_ws();
      Capture key_raw(KEY_CAP);
      if (reader_.peek() != '"') throw NotJson{};
      string(&key_raw);
      std::string key = key_raw.overflow ? std::string() : parse_checked(key_raw.text).get<std::string>();
      skip_ws();
      expect(':', nullptr);
      skip_ws();
      if (key == "token") {
        scan.has_token = true;
        scan.token_is_text = reader_.peek() == '"';
        scan.token_offset = reader_.offset() + 1;
        value(nullptr, 1);
      } else if (key == "format" || key == "salt") {
        Capture raw(VALUE_CAP);
        value(&raw, 1);
        std::optional<core::Json> parsed;
        if (!raw.overflow) parsed = parse_checked(raw.text);
        if (key == "format") {
          scan.format = parsed;
          scan.format_too_long = raw.overflow;
        } else {
          scan.salt = parsed;
          scan.salt_too_long = raw.overflow;
        }
      } else {
        value(nullptr, 1);
      }
      skip_ws();
      int c = next(nullptr);
      if (c == '}') return;
      if (c != ',') throw NotJson{};
    }
  }

  void value(Capture* cap, int depth) {
    if (depth > MAX_DEPTH) throw NotJson{};
    int c = reader_.peek();
    switch (c) {
      case '"': string(cap); return;
      case '{': container(cap, depth, '}'); return;
      case '[': container(cap, depth, ']'); return;
      case 't': literal("true", cap); return;
      case 'f': literal("false", cap); return;
      case 'n': literal("null", cap); return;
      default: number(cap); return;
    }
  }

  void container(Capture* cap, int depth, int close) {
    next(cap);
    skip_ws();
    if (reader_.peek() == close) {
      next(cap);
      return;
    }
    for (;;) {
      skip_ws();
      if (close == '}') {
        if (reader_.peek() != '"') throw NotJson{};
        string(cap);
        skip_ws();
        expect(':', cap);
        skip_ws();
      }
      value(cap, depth + 1);
      skip_ws();
      int c = next(cap);
      if (c == close) return;
      if (c != ',') throw NotJson{};
    }
  }

  void literal(const char* word, Capture* cap) {
    for (const char* p = word; *p; ++p) expect(*p, cap);
  }

  void digits(Capture* cap) {
    int c = reader_.peek();
    if (c < '0' || c > '9') throw NotJson{};
    while (c >= '0' && c <= '9') {
      next(cap);
      c = reader_.peek();
    }
  }

  void number(Capture* cap) {
    if (reader_.peek() == '-') next(cap);
    int c = reader_.peek();
    if (c == '0') {
      next(cap);
    } else {
      digits(cap);
    }
    if (reader_.peek() == '.') {
      next(cap);
      digits(cap);
    }
    c = reader_.peek();
    if (c == 'e' || c == 'E') {
      next(cap);
      c = reader_.peek();
      if (c == '+' || c == '-') next(cap);
      digits(cap);
    }
  }

  int hex4(Capture* cap) {
    int code = 0;
    for (int i = 0; i < 4; ++i) {
      int c = next(cap);
      int d = (c >= '0' && c <= '9')   ? c - '0'
              : (c >= 'a' && c <= 'f') ? c - 'a' + 10
              : (c >= 'A' && c <= 'F') ? c - 'A' + 10
                                       : -1;
      if (d < 0) throw NotJson{};
      code = code * 16 + d;
    }
    return code;
  }

  // A string with its escapes and UTF-8 checked; plain runs are taken a window at a time.
  void string(Capture* cap) {
    expect('"', cap);
    for (;;) {
      std::string_view w = reader_.window();
      if (w.empty()) throw NotJson{};
      size_t i = plain_run(w);
      if (cap) cap->add(w.substr(0, i));
      reader_.skip(i);
      if (i == w.size()) continue;
      auto b = static_cast<unsigned char>(w[i]);
      if (b == '"') {
        next(cap);
        return;
      }
      if (b < 0x20) throw NotJson{};
      if (b == '\\') {
        escape(cap);
      } else {
        utf8_sequence(cap);
      }
    }
  }

  void escape(Capture* cap) {
    next(cap);
    int e = next(cap);
    switch (e) {
      case '"': case '\\': case '/': case 'b': case 'f': case 'n': case 'r': case 't': return;
      case 'u': break;
      default: throw NotJson{};
    }
    int code = hex4(cap);
    if (code >= 0xDC00 && code <= 0xDFFF) throw NotJson{};
    if (code >= 0xD800 && code <= 0xDBFF) {
      // A high surrogate must be followed by an escaped low one.
      expect('\\', cap);
      expect('u', cap);
      int low = hex4(cap);
      if (low < 0xDC00 || low > 0xDFFF) throw NotJson{};
    }
  }

  // One multi-byte UTF-8 character: no overlongs, no surrogates, nothing past U+10FFFF.
  void utf8_sequence(Capture* cap) {
    int lead = next(cap);
    int more = 0;
    int lo = 0x80, hi = 0xBF;
    if (lead >= 0xC2 && lead <= 0xDF) {
      more = 1;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
      more = 2;
      if (lead == 0xE0) lo = 0xA0;
      if (lead == 0xED) hi = 0x9F;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
      more = 3;
      if (lead == 0xF0) lo = 0x90;
      if (lead == 0xF4) hi = 0x8F;
    } else {
      throw NotJson{};
    }
    for (int k = 0; k < more; ++k) {
      int c = next(cap);
      if (c < lo || c > hi) throw NotJson{};
      lo = 0x80;
      hi = 0xBF;
    }
  }

  SourceReader reader_;
};

}  // namespace

bool EnvelopeScan::is_fernet() const {
  return json && !format_too_long && format && format->is_string() && format->get<std::string>() == FERNET_FORMAT;
}

EnvelopeScan scan_envelope(ByteSource& source) { return Scanner(source).run(); }

std::string unknown_format_message(const EnvelopeScan& scan) {
  std::string shown;
  if (scan.format_too_long) {
    shown = "(too long to show)";
  } else if (scan.format) {
    shown = core::json_as_text(*scan.format);
  }
  return "unknown envelope format: '" + shown + "'";
}

}  // namespace vesk::concierge::detail
