#include "strip/large_buffer.hpp"

#include <sys/mman.h>
#include <unistd.h>

#include <cstdint>

namespace vesk::strip {

namespace {

// Below this the page faults saved do not pay for the system call.
constexpr size_t HUGE_PAGE_THRESHOLD = size_t{8} << 20;

}  // namespace

void advise_huge_pages(void* data, size_t size) {
#ifdef MADV_HUGEPAGE
  if (size < HUGE_PAGE_THRESHOLD) return;
  const auto page = static_cast<uintptr_t>(::sysconf(_SC_PAGESIZE));
  if (page == 0) return;
  // The advice applies to whole pages: take those lying entirely inside the buffer.
  uintptr_t begin = (reinterpret_cast<uintptr_t>(data) + page - 1) / page * page;
  uintptr_t end = (reinterpret_cast<uintptr_t>(data) + size) / page * page;
  if (end > begin) ::madvise(reinterpret_cast<void*>(begin), end - begin, MADV_HUGEPAGE);
#else
  (void)data;
  (void)size;
#endif
}

}  // namespace vesk::strip
