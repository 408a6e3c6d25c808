// A body whose blocks depend on nothing but their own bytes, converted by
// several threads at once: each takes the next block, reads it at its place
// in the source, works on it and writes it at its place in the destination,
// while it is still in that core's cache. A copy so costs about what a copy
// of the file costs over the cores, where one thread that reads and writes
// every block (and hands it to another core to work on between the two)
// costs more than the copy alone.
//
// The caller's thread is one of them, and after each block it takes it
// lets input through and may stop the run (Cancel). Both files must be
// regular ones.
#pragma once

#include <cstdint>
#include <functional>

namespace tarnwell {

struct BlockSpan {
  int source;
  int destination;
  int64_t size;             // of the body
  int64_t sourceAt;         // the body's offset in the source
  int64_t destinationAt;    // and in the destination
  int64_t blockBytes;       // whole samples
  int64_t firstBlockBytes;  // at most blockBytes, whole samples
};

// Called for every block read whole, on any of the threads.
using BlockWork = std::function<void(unsigned char* bytes, int64_t length)>;
// Called on the caller's thread after each block it took, with the bytes of
// the body written so far; false stops the run.
using AfterBlock = std::function<bool(int64_t written)>;

// The bytes at the body's start that were read whole, worked on and written,
// in one piece: all of them, or fewer where a read came short or failed, a
// write failed or `afterBlock` stopped the run (the destination is then cut
// to those bytes). A failure is left for the caller to meet again from there,
// one block at a time, with its own messages. Both handles are left just
// after the bytes returned; -1 when they could not be put there.
int64_t ConvertBlocksInParallel(const BlockSpan& span, const BlockWork& work,
                                const AfterBlock& afterBlock, size_t hands);

}  // namespace tarnwell
