// The programs and plug-ins of other makers that tests play against.
#pragma once

#include <string>

// One of them by its installed path: the system's own, or in the 32-bit build the i386 package's
// copy (KESTREL_PEERS_ROOT).
inline std::string peer_path(const char* installed) {
  return std::string(KESTREL_PEERS_ROOT) + installed;
}
