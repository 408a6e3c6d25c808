#include "platform/memory.h"

#include <sys/mman.h>

#include <cstdlib>
#include <new>

namespace tarnwell::platform {
namespace {

constexpr size_t kLargePage = size_t{2} << 20;

}  // namespace

void BufferRelease::operator()(unsigned char* bytes) const {
  std::free(bytes);
}

Buffer AllocateBuffer(size_t size) {
  void* bytes = nullptr;
  if (posix_memalign(&bytes, kLargePage, size) != 0) throw std::bad_alloc();
#ifdef MADV_HUGEPAGE
  // Advice only: without large pages the buffer works the same.
  if (size >= kLargePage) ::madvise(bytes, size / kLargePage * kLargePage, MADV_HUGEPAGE);
#endif
  return Buffer(static_cast<unsigned char*>(bytes));
}

}  // namespace tarnwell::platform
