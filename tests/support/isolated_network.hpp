#pragma once
// For programs that start the real service, which always listens on the
// fixed port 127.0.0.1:8900: where the machine allows it (root), they move
// into a network namespace of their own, so that they never meet a service
// the user runs on that port; elsewhere they run only while the port is free.

#include <cstdint>

namespace testing_support {

// Moves the calling process, and every child it starts afterwards, into a
// new network namespace with its loopback interface up. Call it before any
// thread starts. False when the machine does not allow it.
bool isolate_network();

// True when something accepts connections on 127.0.0.1:`port`.
bool port_taken(std::uint16_t port);

}  // namespace testing_support
