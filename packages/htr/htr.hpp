#pragma once

#include "core/errors.hpp"
#include "core/json.hpp"
#include "vault/vault.hpp"

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

namespace vesk::htr {

namespace fs = std::filesystem;

// ---- Image preparation ----

inline constexpr int MIN_SHORT_SIDE = 1500;
inline constexpr const char* RECIPE_ID = "libvips_v1_gray_autocontrast_upscale";
// Largest image, before or after enlarging, that the recipe will hold in memory (about 180 MB of gray).
inline constexpr unsigned long long MAX_IMAGE_PIXELS = 178956970ULL;

// The record of one prepared image.
struct PreprocessResult {
  fs::path path;
  std::string recipe;
  std::string sha256_before;
  std::string sha256_after;
  int width = 0;
  int height = 0;
  bool upscaled = false;

  // Return the dictionary form, the path as text.
  core::Json as_dict() const;
};

// An 8-bit single-channel image, rows top to bottom.
struct GrayImage {
  int width = 0;
  int height = 0;
  std::vector<uint8_t> pixels;
};

// Return the ITU-R 601-2 luma of 8-bit RGB samples: (R*299 + G*587 + B*114) / 1000, truncated.
GrayImage luma_from_rgb(const uint8_t* rgb, int width, int height);

// Stretch the darkest level present to 0 and the lightest to 255, truncating; one level stays as it is.
void autocontrast(GrayImage& image);

// Resample to exactly width x height with a three-lobe Lanczos filter.
GrayImage resample_lanczos3(const GrayImage& image, int width, int height);

// Return the enlarged size for a short side below min_short_side, or nothing when the size stays.
std::optional<std::pair<int, int>> upscaled_size(int width, int height, int min_short_side = MIN_SHORT_SIDE);

// Return where the prepared PNG goes: the output path, else the input with ".prepped.png" appended;
// a suffix other than .png (in any case) becomes .png.
fs::path prepared_destination(const fs::path& image_path, const std::optional<fs::path>& output_path = std::nullopt);

// Make a grayscale, contrast-stretched PNG copy, enlarged when the short side is small.
// NotFound "image not found: <path>"; InvalidValue "unreadable image: <path>: <error>".
PreprocessResult preprocess_image(const fs::path& image_path, const std::optional<fs::path>& output_path = std::nullopt,
                                  int min_short_side = MIN_SHORT_SIDE);

// ---- PAGE / ALTO layout ----

struct LayoutRegion {
  std::string id;
  std::optional<std::string> type;
  std::optional<std::string> coords;
  int line_count = 0;
};

struct LayoutLine {
  std::string id;
  std::string region_id;
  std::string text;
  std::optional<std::string> coords;
};

struct Layout {
  std::string format;  // "PAGE" or "ALTO"
  std::vector<LayoutRegion> regions;
  std::vector<LayoutLine> lines;
  std::string transcript;

  core::Json regions_json() const;
  core::Json lines_json() const;
  core::Json as_dict() const;
};

// A layout file that is not well-formed XML; the message is the XML reader's own.
class LayoutXmlError : public core::Error {
 public:
  explicit LayoutXmlError(const std::string& message) : core::Error(message) {}
};

// Read a PAGE XML file (elements by local name, any namespace).
Layout parse_page_xml(const fs::path& path);

// Read an ALTO XML file.
Layout parse_alto_xml(const fs::path& path);

// Check the file exists ("layout XML not found: <path>"), detect PAGE or ALTO and read it.
Layout parse_layout_xml(const fs::path& path);

// ---- Credits ----

struct CreditReceipt {
  long long units = 0;
  std::string reason;
  long long balance_before = 0;
  long long balance_after = 0;
};

// The balance cannot cover a charge.
class InsufficientCreditsError : public core::Error {
 public:
  explicit InsufficientCreditsError(const std::string& message) : core::Error(message) {}
};

// Charges recognition work per page.
class CreditRouter {
 public:
  virtual ~CreditRouter() = default;
  // Take units from the balance; the reason defaults to "htr".
  virtual CreditReceipt charge(long long units = 1, const std::string& reason = "") = 0;
  virtual long long balance() const = 0;
};

// An in-memory balance; nothing is stored on disk.
class MockCreditRouter : public CreditRouter {
 public:
  explicit MockCreditRouter(long long initial_balance = 100);
  CreditReceipt charge(long long units = 1, const std::string& reason = "") override;
  long long balance() const override { return balance_; }

 private:
  long long balance_;
};

// ---- Recognition clients ----

inline constexpr const char* ENV_API_KEY = "TRANSKRIBUS_API_KEY";
// No path trains models or searches architectures.
inline constexpr bool LLM_NAS_IN_V1 = false;
inline constexpr bool ALLOW_LLM_NAS = false;

struct HTRJobResult {
  std::string job_id;
  std::string transcript;
  std::string mode;  // "mock" or "live_stub"
  std::string provider = "transkribus";
  long long credits_charged = 1;
  std::optional<long long> credits_remaining;
};

// The recognition interface.
class HTRClient {
 public:
  virtual ~HTRClient() = default;
  // Recognise one image of up to page_limit pages.
  virtual HTRJobResult submit_image(const fs::path& image_path, long long page_limit = 1) = 0;
  // Recognise a prepared copy of a source image; by default the copy alone is sent.
  virtual HTRJobResult submit_prepared(const fs::path& prepared, const fs::path& /*source*/, long long page_limit = 1) {
    return submit_image(prepared, page_limit);
  }
};

// The default client: no network, no key; transcripts from a text fixture beside the image.
class MockTranskribusClient : public HTRClient {
 public:
  explicit MockTranskribusClient(std::shared_ptr<CreditRouter> router = nullptr);
  HTRJobResult submit_image(const fs::path& image_path, long long page_limit = 1) override;
  // The transcript fixture may also stand beside the source, since the prepared copy lives in the project.
  HTRJobResult submit_prepared(const fs::path& prepared, const fs::path& source, long long page_limit = 1) override;
  CreditRouter& router() { return *router_; }

 private:
  HTRJobResult submit_with_fixture(const fs::path& image_path, std::optional<fs::path> fixture, long long page_limit);
  std::shared_ptr<CreditRouter> router_;
};

// The live-path stub: proves the routing only; the key is held in memory, never sent, shown or written.
class StubLiveTranskribusClient : public HTRClient {
 public:
  explicit StubLiveTranskribusClient(std::string api_key, std::shared_ptr<CreditRouter> router = nullptr);
  StubLiveTranskribusClient(const StubLiveTranskribusClient&) = delete;
  StubLiveTranskribusClient& operator=(const StubLiveTranskribusClient&) = delete;
  ~StubLiveTranskribusClient() override;
  HTRJobResult submit_image(const fs::path& image_path, long long page_limit = 1) override;
  CreditRouter& router() { return *router_; }

 private:
  std::string api_key_;
  std::shared_ptr<CreditRouter> router_;
};

// Return the live-path stub when TRANSKRIBUS_API_KEY is set to something other than blanks, else the mock;
// both get the router, or a fresh MockCreditRouter.
std::unique_ptr<HTRClient> get_client(std::shared_ptr<CreditRouter> router = nullptr);

// Return the text fixture a mock transcript comes from (image.txt, or for x.png.prepped.png also x.txt).
std::optional<fs::path> transcript_fixture(const fs::path& image_path);

// Return where submission keeps the prepared copy of a source image: inside the project, under
// htr/prepared/<first 12 hex digits of the source's SHA-256>/<source name>.prepped.png, never beside the
// source (which may lie outside the vault, in a folder other accounts can read).
fs::path prepared_in_project(const fs::path& project_dir, const fs::path& image_path);

// ---- Evidence packets and submission ----

// Return the path text without "." components, doubled or trailing separators ("." for nothing left).
std::string normalised_path_text(const fs::path& path);

// Build the HTR evidence packet without writing it.
core::Json build_evidence_packet(const HTRJobResult& job, const fs::path& image_path,
                                 const std::vector<std::string>& person_refs = {},
                                 const std::optional<std::string>& packet_id = std::nullopt,
                                 const std::optional<PreprocessResult>& preprocess = std::nullopt,
                                 const std::optional<Layout>& layout = std::nullopt);

// Write a packet to the project's inbox/evidence/<packet_id>.json, replacing one of that name; return the path.
fs::path write_evidence_packet(const vault::Project& project, const core::Json& packet);

struct SubmitOptions {
  std::vector<std::string> person_refs;
  std::shared_ptr<HTRClient> client;
  std::shared_ptr<CreditRouter> router;
  std::optional<fs::path> layout_path;
  bool preprocess = true;
};

struct SubmissionResult {
  std::string job_id;
  std::string packet_id;
  fs::path packet_path;
  std::string mode;
  std::string transcript;
  long long credits_charged = 0;
  std::optional<long long> credits_remaining;

  core::Json to_json() const;
};

// Prepare an image, recognise it, and land the transcript as one evidence packet in the project's inbox.
SubmissionResult submit_image(const vault::Project& project, const fs::path& image_path,
                              const SubmitOptions& options = {});


}  // namespace vesk::htr
