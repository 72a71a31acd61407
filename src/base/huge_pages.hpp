#pragma once
// Buffers of megabytes that an answer is written into once. Every 4 KiB
// page touched for the first time costs a page fault, which on a virtual
// machine takes microseconds: filling a few megabytes of fresh memory can
// cost more than writing them. Backed by 2 MiB pages, the same buffer takes
// a handful of faults.

#include <cstddef>
#include <string>

namespace base {

// Reserves room for `capacity` bytes in `buffer`, keeping what it holds, and
// asks the system to back the whole 2 MiB pages of that room with huge
// pages. Only a hint: where the system declines, nothing changes.
void reserve_large(std::string& buffer, std::size_t capacity);

}  // namespace base
