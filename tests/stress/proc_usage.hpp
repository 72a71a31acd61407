#pragma once
// What a process holds, read from /proc.

#include <cstddef>

namespace stress {

// Entries of /proc/<pid>/fd.
std::size_t open_descriptors(int pid);
// VmRSS of /proc/<pid>/status, in KiB.
std::size_t resident_kib(int pid);
// VmHWM of /proc/<pid>/status, the most it has been resident, in KiB.
std::size_t peak_resident_kib(int pid);

}  // namespace stress
