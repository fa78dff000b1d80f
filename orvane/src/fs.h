// File-system commands (command 0x4A): state shared with the rest of the
// library.
#pragma once

namespace orvane {

// Forgets any file left open on a phone that has gone.
void resetOpenFileCount();

}  // namespace orvane
