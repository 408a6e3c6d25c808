// Buffers for short runs, where a fault on each first touch of a page costs
// more than the work on it.
#pragma once

#include <cstddef>
#include <memory>

namespace tarnwell::platform {

struct BufferRelease {
  void operator()(unsigned char* bytes) const;
};
using Buffer = std::unique_ptr<unsigned char[], BufferRelease>;

// `size` bytes starting on a cache line; where the system offers it, in
// large pages, so that a buffer of a few MiB comes in with a fault or two.
Buffer AllocateBuffer(size_t size);

}  // namespace tarnwell::platform
