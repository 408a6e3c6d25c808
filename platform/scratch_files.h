// Unnamed files for bytes a run holds back: in $TMPDIR, or /tmp when that is
// unset or unusable, with no name from the start where the file system
// allows (O_TMPFILE) and unlinked at once elsewhere, so that whatever ends
// the process leaves nothing behind.
#pragma once

namespace tarnwell::platform {

// A descriptor for reading and writing, or -1 with the reason in errno. It
// is no handle of the no-sharing registry: close it with ::close.
int OpenScratchFile();

}  // namespace tarnwell::platform
