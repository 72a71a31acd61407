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
#include "support/http_client.hpp"
#include "support/patient_pool.hpp"
#include "support/refusing_vfs.hpp"
#include "support/store_db.hpp"
#include "support/test_server.hpp"

using namespace std::chrono_literals;
using testing::MatchesRegex;
using testing_support::HttpClient;
using testing_support::query_text;
using testing_support::TestServer;

namespace {

// Collecting into a set makes comparisons ignore row order; the loop ends when step yields false.
std::set<std::string> fingerprints_in(db::Connection& conn) {
  auto stmt = db::Statement::prepare(conn, "SELECT fingerprint FROM ads");
  std::set<std::string> found;
  while (*stmt->step()) found.emplace(stmt->text(0));
  return found;
}

// Builds {"ads":[{"fingerprint":"a"},...]}, with a comma before every entry but the first. Doubled
// braces are fmt's escape for literal braces.
std::string ingest_body(const std::vector<std::string>& fingerprints) {
  std::string ads;
  for (const auto& fp : fingerprints) {
    ads += (ads.empty() ? "" : ",") + fmt::format(R"({{"fingerprint":"{}"}})", fp);
  }
  return R"({"ads":[)" + ads + "]}";
}

// server is declared before client, so its port exists when client is built.
class ArchiveResetRoute : public testing::Test {
 protected:
  // Takes a connection straight from the server's pool, without HTTP, to read or write the live
  // store.
  db::DbConnection borrow() { return std::move(server.state().pool->get().value()); }

  // Pulls the archive_path member out of a JSON answer, or gives an empty string if it has none.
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
  // A settings row is written directly, to show settings go into the archive and the live table
  // ends up empty.
  ASSERT_TRUE(borrow()->exec("INSERT INTO settings VALUES ('qelvo_api_key', 'secret')"));

  const auto answer = client.post_json("/api/archive-reset", "");
  ASSERT_EQ(answer.status, 200) << answer.body;
  const std::string path = archive_path_of(answer);
  const std::string data = server.data_dir().string();
  // The archive lies in the data directory, named with an eight-digit and a six-digit group of
  // numbers.
  EXPECT_THAT(path, MatchesRegex(data + R"(/qelvo_ads_archive_[0-9]{8}_[0-9]{6}\.db)"));
  EXPECT_EQ(answer.body, R"({"archive_path":")" + path + R"(","message":"Database archived to )" +
                             path + R"(","ok":true})");

  struct stat st {};
  ASSERT_EQ(::stat(path.c_str(), &st), 0);
  // Only the owner may read and write the archive file.
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  {
    // Opened in its own block, so this archive connection closes before the live store is used
    // again.
    auto archive = db::Connection::open(path).value();
    EXPECT_EQ(query_text(archive, "PRAGMA integrity_check"), "ok");
    EXPECT_EQ(fingerprints_in(archive), (std::set<std::string>{"old-1", "old-2", "old-3"}));
    EXPECT_EQ(query_text(archive, "SELECT value FROM settings WHERE key = 'qelvo_api_key'"),
              "secret");
  }

  // The settings read their defaults again: the table is empty.
  EXPECT_EQ(query_text(*borrow(), "SELECT COUNT(*) FROM settings"), "0");
  // old-1 counts as new because the store starts empty after the reset.
  EXPECT_EQ(client.post_json("/api/ingest", ingest_body({"new-1", "old-1"})).body,
            R"({"new_count":2,"total_in_db":2,"updated_count":0})");
  // A connection opened apart from the server, at the usual database path, sees the new rows, so
  // the fresh store lives at that path.
  auto outside = db::Connection::open(db::database_path(data)).value();
  EXPECT_EQ(fingerprints_in(outside), (std::set<std::string>{"new-1", "old-1"}));
}

TEST_F(ArchiveResetRoute, WithoutADatabaseFileResetsWithoutArchive) {
  // With no database file, the reset still answers 200 with its own message, and no file exists at
  // the path it names.
  std::filesystem::remove(db::database_path(server.data_dir().string()));

  const auto answer = client.post_json("/api/archive-reset", "");
  ASSERT_EQ(answer.status, 200) << answer.body;
  const std::string path = archive_path_of(answer);
  EXPECT_EQ(answer.body, R"({"archive_path":")" + path +
                             R"x(","message":"Database reset (no previous data)","ok":true})x");
  EXPECT_FALSE(std::filesystem::exists(path));
  // Ingesting still works, so a fresh store was made.
  EXPECT_EQ(client.post_json("/api/ingest", ingest_body({"a"})).body,
            R"({"new_count":1,"total_in_db":1,"updated_count":0})");
}

// The archive name is taken for every second the reset may run in: the
// reset fails with the system's reason and the store keeps its data.
TEST_F(ArchiveResetRoute, AnArchiveThatCannotBeWrittenKeepsTheData) {
  ASSERT_EQ(client.post_json("/api/ingest", ingest_body({"kept"})).status, 200);
  const auto now = std::chrono::system_clock::now();
  std::vector<std::filesystem::path> taken;
  // Files are made at every name the archive could take, from one second before now to 59 after,
  // so the reset finds its name taken whichever second it reads. Its error carries the system's
  // text.
  for (int s = -1; s < 60; ++s) {
    taken.push_back(server.data_dir() / db::archive_file_name(now + std::chrono::seconds(s)));
    std::ofstream(taken.back()) << "not ours";
  }

  const auto answer = client.post_json("/api/archive-reset", "");
  EXPECT_EQ(answer.status, 500);
  EXPECT_EQ(answer.body, R"({"error":"Failed to archive: File exists"})");
  // Ingesting kept again counts as one update with a total of 1, so the old row survived.
  EXPECT_EQ(client.post_json("/api/ingest", ingest_body({"kept"})).body,
            R"({"new_count":0,"total_in_db":1,"updated_count":1})");
  // Each file made here still has its 8 bytes, so the reset wrote into none of them.
  for (const auto& file : taken) {
    EXPECT_EQ(std::filesystem::file_size(file), std::string("not ours").size());
  }
}

// The archive is written but the new store cannot be made (a full disk): the
// answer says that the data is safe, and where.
TEST_F(ArchiveResetRoute, ANewStoreThatCannotBeMadeAnswers500NamingTheArchive) {
  ASSERT_EQ(client.post_json("/api/ingest", ingest_body({"safe"})).status, 200);
  testing_support::HttpResponse answer;
  {
    // Refusal of new database files is scoped to the reset call alone.
    testing_support::NewDatabasesRefused full_disk;
    answer = client.post_json("/api/archive-reset", "");
  }
  EXPECT_EQ(answer.status, 500);
  std::smatch named;
  // The 500 body names where the archive went, and that path is then opened to show the data is in
  // it.
  ASSERT_TRUE(std::regex_match(
      answer.body, named,
      std::regex(
          R"re(\{"error":"Database archived to ([^"]*), but the reset failed: unable to open database file"\})re")))
      << answer.body;
  EXPECT_THAT(named[1].str(), MatchesRegex(server.data_dir().string() +
                                           R"(/qelvo_ads_archive_[0-9]{8}_[0-9]{6}\.db)"));
  auto archive = db::Connection::open(named[1].str()).value();
  EXPECT_EQ(fingerprints_in(archive), std::set<std::string>{"safe"});
}

TEST(ArchiveResetRouteWait, ALoanLongerThanThePoolsWaitAnswers503AndChangesNothing) {
  // One connection is held for the whole test with a 300 ms pool wait. The reset answers 503,
  // leaves the data and writes no archive file.
  TestServer server({.pool_wait = 300ms});
  HttpClient client(server.port());
  ASSERT_EQ(client.post_json("/api/ingest", ingest_body({"kept"})).status, 200);
  auto held = testing_support::borrow_patiently(*server.state().pool);
  ASSERT_TRUE(held);

  const auto answer = client.post_json("/api/archive-reset", "");
  EXPECT_EQ(answer.status, 503);
  EXPECT_EQ(answer.body, R"({"error":"Pool error: timed out waiting for connection"})");
  // The held connection still sees kept, so nothing was cleared.
  EXPECT_EQ(fingerprints_in(**held), std::set<std::string>{"kept"});
  std::size_t archives = 0;
  // Counts files with the archive prefix; each bool adds 0 or 1.
  for (const auto& entry : std::filesystem::directory_iterator(server.data_dir())) {
    archives += entry.path().filename().string().starts_with("qelvo_ads_archive_");
  }
  EXPECT_EQ(archives, 0u);
}

// Eight clients keep ingesting while the store is reset: every batch answered
// 200 is found whole in exactly one of the archive and the new store.
TEST_F(ArchiveResetRoute, EveryAcceptedBatchLandsOnceInTheArchiveOrTheNewStore) {
  constexpr int kClients = 8;
  std::atomic<bool> stop{false};
  std::atomic<int> accepted{0};
  std::vector<std::future<std::vector<std::vector<std::string>>>> clients;
  // Each client posts five-fingerprint batches named c<client>-b<batch>-<i> until stop is set, and
  // keeps only the batches answered 200.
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
  // The reset starts after 40 accepted batches, and the clients go on for 40 more, so batches are
  // accepted on both sides of it.
  const auto answer = client.post_json("/api/archive-reset", "");
  const int accepted_at_reset = accepted;
  while (accepted < accepted_at_reset + 40) std::this_thread::yield();
  stop = true;
  std::vector<std::vector<std::string>> batches;
  // get waits for each client's task and returns its accepted batches.
  for (auto& c : clients) {
    for (auto& batch : c.get()) batches.push_back(std::move(batch));
  }
  ASSERT_EQ(answer.status, 200) << answer.body;

  auto archive = db::Connection::open(archive_path_of(answer)).value();
  const auto archived = fingerprints_in(archive);
  const auto current = fingerprints_in(*borrow());
  std::size_t in_archive = 0;
  std::size_t total = 0;
  // A batch's first fingerprint decides its side. Every other fingerprint in it must be on the
  // same side, and each must be in exactly one of the archive and the new store.
  for (const auto& batch : batches) {
    const bool first_archived = archived.contains(batch.front());
    in_archive += first_archived;
    for (const auto& fp : batch) {
      EXPECT_EQ(archived.contains(fp), first_archived) << fp << " split from its batch";
      EXPECT_NE(archived.contains(fp), current.contains(fp)) << fp;
      ++total;
    }
  }
  // Equal counts mean neither store holds a fingerprint that no 200 answer accepted.
  EXPECT_EQ(archived.size() + current.size(), total) << "ads that no answer accepted";
  // Some but not all batches were archived, so the reset fell among them.
  EXPECT_GT(in_archive, 0u);
  EXPECT_LT(in_archive, batches.size());
}

}  // namespace
