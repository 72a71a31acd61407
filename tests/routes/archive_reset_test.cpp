// POST /api/archive-reset through the real server.

#include "routes/handlers.hpp"

#include <sys/stat.h>

#include <atomic>
#include <fstream>
#include <future>
#include <regex>
#include <set>
#include <thread>

#include <fmt/format.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "db/archive.hpp"
#include "db/schema.hpp"
#include "support/file_size_cap.hpp"
#include "support/http_client.hpp"
#include "support/outside_connection.hpp"
#include "support/store_db.hpp"
#include "support/test_server.hpp"

using namespace std::chrono_literals;
using testing::MatchesRegex;
using testing_support::HttpClient;
using testing_support::query_text;
using testing_support::TestServer;

namespace {

std::set<std::string> fingerprints_in(db::Connection& conn) {
  auto stmt = db::Statement::prepare(conn, "SELECT fingerprint FROM ads");
  std::set<std::string> found;
  while (*stmt->step()) found.emplace(stmt->text(0));
  return found;
}

std::size_t archives_in(const std::filesystem::path& data) {
  std::size_t archives = 0;
  for (const auto& entry : std::filesystem::directory_iterator(data)) {
    archives += entry.path().filename().string().starts_with("qelvo_ads_archive_");
  }
  return archives;
}

std::string ingest_body(const std::vector<std::string>& fingerprints) {
  std::string ads;
  for (const auto& fp : fingerprints) {
    ads += (ads.empty() ? "" : ",") + fmt::format(R"({{"fingerprint":"{}"}})", fp);
  }
  return R"({"ads":[)" + ads + "]}";
}

class ArchiveResetRoute : public testing::Test {
 protected:
  db::DbConnection borrow() { return std::move(server.state().pool->get().value()); }

  std::string archive_path_of(const testing_support::HttpResponse& answer) {
    std::smatch found;
    if (!std::regex_search(answer.body, found, std::regex(R"re("archive_path":"([^"]*)")re"))) {
      return {};
    }
    return found[1];
  }

  TestServer server;
  HttpClient client{server.port()};
};

TEST_F(ArchiveResetRoute, ArchivesAdsAndSettingsAndLeavesAnEmptyStore) {
  ASSERT_EQ(client.post_json("/api/ingest", ingest_body({"old-1", "old-2", "old-3"})).status, 200);
  ASSERT_TRUE(borrow()->exec("INSERT INTO settings VALUES ('qelvo_api_key', 'secret')"));

  const auto answer = client.post_json("/api/archive-reset", "");
  ASSERT_EQ(answer.status, 200) << answer.body;
  const std::string path = archive_path_of(answer);
  const std::string data = server.data_dir().string();
  EXPECT_THAT(path, MatchesRegex(data + R"(/qelvo_ads_archive_[0-9]{8}_[0-9]{6}\.db)"));
  EXPECT_EQ(answer.body, R"({"archive_path":")" + path + R"(","message":"Database archived to )" +
                             path + R"(","ok":true})");

  struct stat st {};
  ASSERT_EQ(::stat(path.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  {
    auto archive = db::Connection::open(path).value();
    EXPECT_EQ(query_text(archive, "PRAGMA integrity_check"), "ok");
    EXPECT_EQ(fingerprints_in(archive), (std::set<std::string>{"old-1", "old-2", "old-3"}));
    EXPECT_EQ(query_text(archive, "SELECT value FROM settings WHERE key = 'qelvo_api_key'"),
              "secret");
  }

  // The settings read their defaults again: the table is empty.
  EXPECT_EQ(query_text(*borrow(), "SELECT COUNT(*) FROM settings"), "0");
  EXPECT_EQ(client.post_json("/api/ingest", ingest_body({"new-1", "old-1"})).body,
            R"({"new_count":2,"total_in_db":2,"updated_count":0})");
  auto outside = db::Connection::open(db::database_path(data)).value();
  EXPECT_EQ(fingerprints_in(outside), (std::set<std::string>{"new-1", "old-1"}));
}

TEST_F(ArchiveResetRoute, WithoutADatabaseFileResetsWithoutArchive) {
  std::filesystem::remove(db::database_path(server.data_dir().string()));

  const auto answer = client.post_json("/api/archive-reset", "");
  ASSERT_EQ(answer.status, 200) << answer.body;
  const std::string path = archive_path_of(answer);
  EXPECT_EQ(answer.body, R"({"archive_path":")" + path +
                             R"x(","message":"Database reset (no previous data)","ok":true})x");
  EXPECT_FALSE(std::filesystem::exists(path));
  EXPECT_EQ(client.post_json("/api/ingest", ingest_body({"a"})).body,
            R"({"new_count":1,"total_in_db":1,"updated_count":0})");
}

// The archive name is taken for every second the reset may run in: the
// reset fails with the system's reason and the store keeps its data.
TEST_F(ArchiveResetRoute, AnArchiveThatCannotBeWrittenKeepsTheData) {
  ASSERT_EQ(client.post_json("/api/ingest", ingest_body({"kept"})).status, 200);
  const auto now = std::chrono::system_clock::now();
  std::vector<std::filesystem::path> taken;
  for (int s = -1; s < 60; ++s) {
    taken.push_back(server.data_dir() / db::archive_file_name(now + std::chrono::seconds(s)));
    std::ofstream(taken.back()) << "not ours";
  }

  const auto answer = client.post_json("/api/archive-reset", "");
  EXPECT_EQ(answer.status, 500);
  EXPECT_EQ(answer.body, R"({"error":"Failed to archive: File exists"})");
  EXPECT_EQ(client.post_json("/api/ingest", ingest_body({"kept"})).body,
            R"({"new_count":0,"total_in_db":1,"updated_count":1})");
  for (const auto& file : taken) {
    EXPECT_EQ(std::filesystem::file_size(file), std::string("not ours").size());
  }
}

// The copy cannot be written (no file may grow past 16 KiB, as on a full
// disk): the reset answers 500 and the store keeps its data.
TEST_F(ArchiveResetRoute, ACopyThatCannotBeWrittenAnswers500AndKeepsTheData) {
  ASSERT_EQ(client.post_json("/api/ingest", ingest_body({"safe"})).status, 200);
  testing_support::HttpResponse answer;
  {
    testing_support::FileSizeCap full_disk(16 * 1024);
    answer = client.post_json("/api/archive-reset", "");
  }
  EXPECT_EQ(answer.status, 500);
  EXPECT_EQ(answer.body, R"({"error":"Failed to archive: disk I/O error"})");
  EXPECT_EQ(client.post_json("/api/ingest", ingest_body({"safe"})).body,
            R"({"new_count":0,"total_in_db":1,"updated_count":1})");
  EXPECT_EQ(archives_in(server.data_dir()), 0u);
}

// Another program holds the write lock for longer than the busy time-out:
// the reset waits for it, then answers 500 and changes nothing.
TEST_F(ArchiveResetRoute, AnOutsideWriterHoldingTheLockMakesItFailAndChangeNothing) {
  ASSERT_EQ(client.post_json("/api/ingest", ingest_body({"kept"})).status, 200);
  testing_support::OutsideConnection outside(db::database_path(server.data_dir().string()));
  outside.query("BEGIN IMMEDIATE");
  outside.query("INSERT INTO ads (fingerprint) VALUES ('outside')");

  const auto answer = client.post_json("/api/archive-reset", "");
  EXPECT_EQ(answer.status, 500);
  EXPECT_EQ(answer.body, R"({"error":"Failed to archive: database is locked"})");
  EXPECT_EQ(archives_in(server.data_dir()), 0u);
  outside.query("COMMIT");
  EXPECT_EQ(fingerprints_in(*borrow()), (std::set<std::string>{"kept", "outside"}));
}

// Another program's connection, opened before the reset and idle until
// after it, then writes while the scanner stores more: the store and the
// archive stay sound, and the archived ads never show again.
TEST_F(ArchiveResetRoute, AnIdleOutsideConnectionThatWritesAfterTheResetCorruptsNothing) {
  const auto batch = [](const std::string& prefix, int count, std::size_t raw_bytes) {
    std::string ads;
    const std::string raw(raw_bytes, 'r');
    for (int i = 0; i < count; ++i) {
      ads += (ads.empty() ? "" : ",") +
             fmt::format(R"({{"fingerprint":"{}-{}","raw_data":"{}"}})", prefix, i, raw);
    }
    return R"({"ads":[)" + ads + "]}";
  };
  for (int b = 0; b < 5; ++b) {
    ASSERT_EQ(client.post_json("/api/ingest", batch(fmt::format("old{}", b), 200, 2048)).status,
              200);
  }
  const std::string db_path = db::database_path(server.data_dir().string());
  testing_support::OutsideConnection outside(db_path);

  const auto answer = client.post_json("/api/archive-reset", "");
  ASSERT_EQ(answer.status, 200) << answer.body;
  for (int b = 0; b < 6; ++b) {
    ASSERT_EQ(client.post_json("/api/ingest", batch(fmt::format("new{}", b), 300, 6144)).status,
              200);
  }
  ASSERT_EQ(client.post_json("/api/ingest", batch("last", 1, 10)).status, 200);
  outside.query("UPDATE ads SET headline = 'outside edit' WHERE id <= 50");
  outside.close();

  auto archive = db::Connection::open(archive_path_of(answer)).value();
  auto live = db::Connection::open(db_path).value();
  EXPECT_EQ(query_text(archive, "PRAGMA integrity_check"), "ok");
  EXPECT_EQ(query_text(live, "PRAGMA integrity_check"), "ok");
  const auto archived = fingerprints_in(archive);
  const auto current = fingerprints_in(live);
  EXPECT_EQ(archived.size(), 1000u);
  EXPECT_EQ(current.size(), 1801u);
  for (const auto& fp : archived) EXPECT_FALSE(current.contains(fp)) << fp;
  EXPECT_EQ(query_text(live, "SELECT COUNT(*) FROM ads WHERE headline = 'outside edit'"), "50");
  EXPECT_EQ(query_text(live, "SELECT MIN(id) FROM ads"), "1");
  const auto listed = client.get("/api/ads?limit=2000&sort=oldest");
  ASSERT_EQ(listed.status, 200);
  EXPECT_EQ(listed.body.find(R"("fingerprint":"old)"), std::string::npos);
}

// Eight clients keep ingesting while the store is reset: every batch answered
// 200 is found whole in exactly one of the archive and the new store.
TEST_F(ArchiveResetRoute, EveryAcceptedBatchLandsOnceInTheArchiveOrTheNewStore) {
  constexpr int kClients = 8;
  std::atomic<bool> stop{false};
  std::atomic<int> accepted{0};
  std::vector<std::future<std::vector<std::vector<std::string>>>> clients;
  for (int c = 0; c < kClients; ++c) {
    clients.push_back(std::async(std::launch::async, [&, c] {
      HttpClient own(server.port());
      std::vector<std::vector<std::string>> batches;
      for (int b = 0; !stop; ++b) {
        std::vector<std::string> batch;
        for (int i = 0; i < 5; ++i) batch.push_back(fmt::format("c{}-b{}-{}", c, b, i));
        const auto answer = own.post_json("/api/ingest", ingest_body(batch));
        EXPECT_EQ(answer.status, 200) << answer.body;
        if (answer.status == 200) {
          batches.push_back(std::move(batch));
          ++accepted;
        }
      }
      return batches;
    }));
  }
  while (accepted < 40) std::this_thread::yield();
  const auto answer = client.post_json("/api/archive-reset", "");
  const int accepted_at_reset = accepted;
  while (accepted < accepted_at_reset + 40) std::this_thread::yield();
  stop = true;
  std::vector<std::vector<std::string>> batches;
  for (auto& c : clients) {
    for (auto& batch : c.get()) batches.push_back(std::move(batch));
  }
  ASSERT_EQ(answer.status, 200) << answer.body;

  auto archive = db::Connection::open(archive_path_of(answer)).value();
  const auto archived = fingerprints_in(archive);
  const auto current = fingerprints_in(*borrow());
  std::size_t in_archive = 0;
  std::size_t total = 0;
  for (const auto& batch : batches) {
    const bool first_archived = archived.contains(batch.front());
    in_archive += first_archived;
    for (const auto& fp : batch) {
      EXPECT_EQ(archived.contains(fp), first_archived) << fp << " split from its batch";
      EXPECT_NE(archived.contains(fp), current.contains(fp)) << fp;
      ++total;
    }
  }
  EXPECT_EQ(archived.size() + current.size(), total) << "ads that no answer accepted";
  EXPECT_GT(in_archive, 0u);
  EXPECT_LT(in_archive, batches.size());
}

}  // namespace
