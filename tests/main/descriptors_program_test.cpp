// The real program under a low limit of open descriptors: clients that ask
// for a file and stop reading each hold a socket and the file, and neither
// they nor a store call may run the program out of descriptors.

#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "support/http_client.hpp"
#include "support/process.hpp"
#include "support/temp_dir.hpp"
#include "support/test_server.hpp"

using namespace std::chrono_literals;
using testing::HasSubstr;
using testing_support::HttpClient;
using testing_support::Process;
using testing_support::TempDir;

namespace {

constexpr std::uint16_t kPort = 8900;
constexpr std::uint64_t kOpenFileLimit = 512;

// A client with a small receive buffer that asks for a file and then reads
// only the status line, so that the program's answer stalls.
class StalledReader {
 public:
  explicit StalledReader(const std::string& target) : fd_(::socket(AF_INET, SOCK_STREAM, 0)) {
    const int buffer = 4096;
    ::setsockopt(fd_, SOL_SOCKET, SO_RCVBUF, &buffer, sizeof buffer);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(kPort);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    EXPECT_EQ(::connect(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    const std::string request = "GET " + target + " HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n";
    EXPECT_EQ(::send(fd_, request.data(), request.size(), 0), static_cast<ssize_t>(request.size()));
  }
  ~StalledReader() { ::close(fd_); }
  StalledReader(const StalledReader&) = delete;
  StalledReader& operator=(const StalledReader&) = delete;

  // The status line, or empty when none came within the wait: the program
  // has not taken the connection yet.
  std::string status_line(int wait_ms) {
    pollfd ready{fd_, POLLIN, 0};
    if (::poll(&ready, 1, wait_ms) != 1) return {};
    char line[12];
    const ssize_t got = ::recv(fd_, line, sizeof line, MSG_WAITALL);
    return got > 0 ? std::string(line, static_cast<std::size_t>(got)) : std::string();
  }

 private:
  int fd_;
};

}  // namespace

TEST(Program, EveryConnectionMaySendAFileWhileTheStoreStillWorks) {
  TempDir dir;
  testing_support::write_file(dir / "big.bin", std::string(4 << 20, 'x'));
  auto proc = std::make_unique<Process>(MORVI_CORE_BINARY, dir.path(),
                                        std::map<std::string, std::string>{{"NO_COLOR", "1"}},
                                        dir.path(), kOpenFileLimit);
  ASSERT_TRUE(testing_support::wait_for_port(kPort, 20s)) << proc->err();

  HttpClient store(kPort);
  ASSERT_EQ(store.post_json("/api/ingest", R"({"ads":[{"fingerprint":"a"}]})").status, 200);

  // As many file answers as the program takes: each one it takes is a 200,
  // never a refusal for want of descriptors; the rest wait their turn.
  std::vector<std::unique_ptr<StalledReader>> readers;
  for (std::uint64_t i = 0; i < kOpenFileLimit; ++i) {
    readers.push_back(std::make_unique<StalledReader>("/big.bin"));
    const std::string status = readers.back()->status_line(2000);
    if (status.empty()) break;
    ASSERT_EQ(status, "HTTP/1.1 200") << "file answer " << i;
  }
  ASSERT_LT(readers.size(), kOpenFileLimit) << "the program took more connections than it can";

  EXPECT_EQ(store.get("/api/stats").status, 200);
  EXPECT_EQ(store.get("/api/ads").status, 200);
  EXPECT_EQ(store.get("/api/export").status, 200);
  const auto reset = store.post_json("/api/archive-reset", "");
  EXPECT_EQ(reset.status, 200) << reset.body;
  EXPECT_EQ(store.post_json("/api/ingest", R"({"ads":[{"fingerprint":"b"}]})").status, 200);

  // A connection that leaves makes room for one that waited.
  auto waiting = std::move(readers.back());
  readers.pop_back();
  readers.erase(readers.begin());
  EXPECT_EQ(waiting->status_line(20000), "HTTP/1.1 200");

  EXPECT_THAT(proc->out(), testing::Not(HasSubstr("Too many open files")));
}
