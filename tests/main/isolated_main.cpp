// The entry of the tests that start the real program, which listens on the
// fixed port 127.0.0.1:8900: in a network namespace of their own where the
// machine allows it, elsewhere only while the port is free.

#include <cstdio>

#include <gtest/gtest.h>

#include "support/isolated_network.hpp"

int main(int argc, char** argv) {
  testing::InitGoogleTest(&argc, argv);
  if (!testing_support::isolate_network() && testing_support::port_taken(8900)) {
    std::fputs(
        "127.0.0.1:8900 is taken by another program: stop it, or run the tests as root so that "
        "they run in a network namespace of their own\n",
        stderr);
    return 1;
  }
  return RUN_ALL_TESTS();
}
