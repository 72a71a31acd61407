// The real morvi-core program sharing its database file with a connection of
// another process, as a user inspecting the store with the engine's own tools
// does. These tests use the fixed port 8900 and run one at a time.

#include <string>
#include <thread>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "support/http_client.hpp"
#include "support/outside_connection.hpp"
#include "support/process.hpp"
#include "support/temp_dir.hpp"

using namespace std::chrono_literals;
using testing::HasSubstr;
using testing_support::HttpClient;
using testing_support::OutsideConnection;
using testing_support::Process;
using testing_support::TempDir;

namespace {

constexpr std::uint16_t kPort = 8900;
constexpr int kBurstRequests = 8;
constexpr int kAdsPerRequest = 100;

std::string batch(const std::vector<std::string>& fingerprints) {
  std::string body = R"({"ads":[)";
  for (const auto& fingerprint : fingerprints) {
    if (body.back() == '}') body += ',';
    body += R"({"fingerprint":")" + fingerprint + R"(","headline":"Shared store"})";
  }
  return body + "]}";
}

// Side files of `file` that process `pid` holds open after they were deleted.
std::vector<std::string> deleted_side_files(int pid, const std::filesystem::path& file) {
  std::vector<std::string> deleted;
  for (const std::string& target : testing_support::open_file_targets(pid)) {
    if (target.starts_with(file.string() + "-") && target.ends_with(" (deleted)")) {
      deleted.push_back(target);
    }
  }
  return deleted;
}

}  // namespace

// While requests make the service open new connections, an outside
// connection reads and closes. Every ad answered 200 must be in the file
// that outside connections see, what they write must be what the service
// reads next, and the service must never be left with a deleted journal.
TEST(Program, SharesItsDatabaseWithOutsideConnections) {
  TempDir dir;
  const auto data = dir / "data";
  const auto file = data / "qelvo_ads.db";
  for (int round = 0; round < 3; ++round) {
    SCOPED_TRACE(round);
    const std::string tag = "r" + std::to_string(round) + "-";
    Process proc(MORVI_CORE_BINARY, dir.path(),
                 {{"MORVI_DATA_DIR", data.string()}, {"NO_COLOR", "1"}}, dir.path());
    ASSERT_TRUE(testing_support::wait_for_port(kPort, 20s)) << proc.err();
    HttpClient client(kPort);
    ASSERT_EQ(client.post_json("/api/ingest", batch({tag + "first"})).status, 200);

    OutsideConnection outside(file);
    EXPECT_EQ(outside.query("SELECT COUNT(*) FROM ads WHERE fingerprint = '" + tag + "first'"),
              "1");
    std::vector<int> statuses(kBurstRequests);
    {
      std::vector<std::jthread> burst;
      for (int r = 0; r < kBurstRequests; ++r) {
        burst.emplace_back([&, r] {
          std::vector<std::string> fingerprints;
          for (int i = 0; i < kAdsPerRequest; ++i) {
            fingerprints.push_back(tag + "burst-" + std::to_string(r) + "-" + std::to_string(i));
          }
          try {
            statuses[r] = HttpClient(kPort).post_json("/api/ingest", batch(fingerprints)).status;
          } catch (const std::exception&) {
            statuses[r] = -1;  // the connection failed
          }
        });
      }
    }
    EXPECT_EQ(statuses, std::vector<int>(kBurstRequests, 200));
    outside.close();

    ASSERT_EQ(client.post_json("/api/ingest", batch({tag + "after"})).status, 200);
    EXPECT_EQ(deleted_side_files(proc.pid(), file), std::vector<std::string>());

    OutsideConnection fresh(file);
    EXPECT_EQ(fresh.query("SELECT COUNT(*) FROM ads WHERE fingerprint LIKE '" + tag + "%'"),
              std::to_string(2 + kBurstRequests * kAdsPerRequest));
    fresh.query("INSERT INTO ads (fingerprint) VALUES ('" + tag + "outside')");
    // The service finds the outside row and updates it instead of adding it.
    EXPECT_THAT(client.post_json("/api/ingest", batch({tag + "outside"})).body,
                HasSubstr(R"("new_count":0)"));
    fresh.close();

    EXPECT_EQ(client.post_json("/api/shutdown", "").status, 200);
    ASSERT_EQ(proc.wait(20s), 0) << proc.err();
  }
  OutsideConnection check(file);
  EXPECT_EQ(check.query("SELECT COUNT(*) FROM ads"),
            std::to_string(3 * (3 + kBurstRequests * kAdsPerRequest)));
  EXPECT_EQ(check.query("PRAGMA integrity_check"), "ok");
}
