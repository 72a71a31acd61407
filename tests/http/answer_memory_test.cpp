// What answers waiting for their readers may hold, all connections
// together: clients that ask for large lists and read nothing stay within
// the answers' budget, while health, small answers and a client that reads
// are served.

#include "http/answer_memory.hpp"

#include <algorithm>
#include <atomic>
#include <thread>

#include <gtest/gtest.h>

#include "db/pool.hpp"
#include "support/http_client.hpp"
#include "support/test_server.hpp"

using namespace std::chrono_literals;
using testing_support::HttpClient;
using testing_support::TestServer;

namespace {

// AnswerHold counts only the bytes past kAnswerFloor against the shared AnswerMemory, and it gives
// them back as it shrinks or is destroyed.
TEST(AnswerHold, CountsPastTheFloorAndWithinItsShare) {
  http::AnswerMemory memory;
  memory.set_limit(1 << 20);
  {
    http::AnswerHold small(memory);
    // A hold within the floor leaves used() at 0.
    EXPECT_TRUE(small.grow_to(http::kAnswerFloor));
    EXPECT_EQ(memory.used(), 0u);
    http::AnswerHold kept(memory);
    // With a share of 0.5 of the 1 MiB limit, a hold may take 400000 bytes past the floor but not
    // 600000.
    EXPECT_TRUE(kept.grow_to(http::kAnswerFloor + 400000, 0.5));
    EXPECT_FALSE(kept.grow_to(http::kAnswerFloor + 600000, 0.5));
    EXPECT_EQ(memory.used(), 400000u);
    http::AnswerHold block(memory);
    // Without a share, 600000 more brings the total to 1000000, which is within 1048576; 700000
    // would reach 1100000 and is refused.
    EXPECT_TRUE(block.grow_to(http::kAnswerFloor + 600000));
    EXPECT_FALSE(block.grow_to(http::kAnswerFloor + 700000));
    // count() records the growth even past the limit, which is why used() reads 1100000.
    block.count(http::kAnswerFloor + 700000);
    EXPECT_EQ(memory.used(), 1100000u);
    // Shrinking block to 0 returns its 700000 and leaves kept's 400000.
    block.shrink_to(0);
    EXPECT_EQ(memory.used(), 400000u);
  }
  EXPECT_EQ(memory.used(), 0u);
}

TEST(AnswerMemory, ClientsThatReadNothingStayWithinTheBudget) {
  constexpr std::uint64_t kLimit = 8 << 20;
  http::ServerLimits limits;
  limits.answer_memory = kLimit;
  TestServer server({.limits = limits});
  {
    auto conn = server.state().pool->get();
    // 300 ads of about 40 KB: a list of about 12 MB.
    ASSERT_TRUE((*conn)->exec(
        "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 300) "
        "INSERT INTO ads (fingerprint, raw_data, total_score) "
        "SELECT 'f' || i, printf('%.*c', 40000, 'r'), i FROM n"));
  }
  const auto& memory = http::AnswerMemory::process();
  std::atomic<bool> done{false};
  std::atomic<std::uint64_t> most{0};
  // The watcher samples used() every millisecond and keeps the peak, which must stay within kLimit
  // while eight clients each ask for a list of about 12 MB and read nothing.
  std::thread watch([&] {
    while (!done) {
      most = std::max<std::uint64_t>(most, memory.used());
      std::this_thread::sleep_for(1ms);
    }
  });
  const std::string list = "GET /api/ads?limit=2000 HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n";
  std::vector<std::unique_ptr<HttpClient>> idle;
  for (int i = 0; i < 8; ++i) {
    idle.push_back(std::make_unique<HttpClient>(server.port()));
    idle.back()->send(list);
  }
  std::this_thread::sleep_for(500ms);
  EXPECT_EQ(HttpClient(server.port()).get("/api/health").status, 200);
  EXPECT_EQ(HttpClient(server.port()).get("/api/ads?limit=5").status, 200);
  const auto whole = HttpClient(server.port()).get("/api/ads?limit=2000");
  EXPECT_EQ(whole.status, 200);
  // raw_data alone is 300 times 40000, or 12000000 bytes.
  EXPECT_GT(whole.body.size(), 12'000'000u);
  done = true;
  watch.join();
  EXPECT_LE(most.load(), kLimit);
  EXPECT_GT(most.load(), 0u);
}

}  // namespace
