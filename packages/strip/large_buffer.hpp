#pragma once

#include <cstddef>

namespace vesk::strip {

// Ask the kernel to back a large buffer with huge pages. A pass over hundreds of megabytes otherwise
// spends much of its time taking one page fault per 4 KiB touched. Small buffers and refusals are ignored.
void advise_huge_pages(void* data, size_t size);

}  // namespace vesk::strip
