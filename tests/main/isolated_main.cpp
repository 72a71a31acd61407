// The entry of the tests that start the real program, which listens on the
// fixed port 127.0.0.1:8900. Where the machine allows it (root), the tests
// run in a network namespace of their own, so they never meet a service the
// user runs on that port; elsewhere they run only when the port is free.

#include <arpa/inet.h>
#include <net/if.h>
#include <netinet/in.h>
#include <sched.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>

#include <gtest/gtest.h>

namespace {

// A fresh network namespace has its loopback interface down.
bool isolate() {
  if (::unshare(CLONE_NEWNET) != 0) return false;
  const int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  ifreq request{};
  std::strncpy(request.ifr_name, "lo", IFNAMSIZ - 1);
  const bool up = fd >= 0 && ::ioctl(fd, SIOCGIFFLAGS, &request) == 0 &&
                  (request.ifr_flags |= IFF_UP, ::ioctl(fd, SIOCSIFFLAGS, &request) == 0);
  if (fd >= 0) ::close(fd);
  return up;
}

bool port_taken() {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(8900);
  ::inet_pton(AF_INET, "127.0.0.1", &addr.sin_addr);
  const bool taken = ::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0;
  ::close(fd);
  return taken;
}

}  // namespace

int main(int argc, char** argv) {
  testing::InitGoogleTest(&argc, argv);
  if (!isolate() && port_taken()) {
    std::fputs(
        "127.0.0.1:8900 is taken by another program: stop it, or run the tests as root so that "
        "they run in a network namespace of their own\n",
        stderr);
    return 1;
  }
  return RUN_ALL_TESTS();
}
