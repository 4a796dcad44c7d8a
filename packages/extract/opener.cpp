#include "extract/extract.hpp"

#include "core/text.hpp"
#include "core/errors.hpp"
#include "core/process.hpp"
#include "extract/detail.hpp"

namespace vesk::extract {

std::vector<std::string> url_opener_command() {
#if defined(__APPLE__)
  return {"open"};
#elif defined(_WIN32)
  return {"rundll32", "url.dll,FileProtocolHandler"};
#else
  return {"xdg-open"};
#endif
}

std::string open_research_url_in_browser(std::string_view url) {
  std::string checked = validate_research_https_url(url);
  core::ProcessRequest request;
  request.argv = url_opener_command();
  request.argv.push_back(checked);
  core::ProcessResult result = core::run_process(request);
  if (!result.ok()) {
    std::string reason(core::trim_unicode(result.err));
    std::string status = result.exit_code >= 0 ? "exit status " + std::to_string(result.exit_code)
                                               : "signal " + std::to_string(result.signal);
    throw core::SystemError("URL opener " + request.argv.front() + " failed (" + status + ")" +
                            (reason.empty() ? std::string() : ": " + reason));
  }
  return checked;
}

}  // namespace vesk::extract
