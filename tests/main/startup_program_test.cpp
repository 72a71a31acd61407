// The real morvi-core program: start-up, its failures, logging and shutdown.
// These tests use the fixed port 8900 and run one at a time.

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sqlite3.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <set>
#include <thread>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "db/pending_archive.hpp"
#include "db/schema.hpp"
#include "db/sqlite.hpp"
#include "db/store_files.hpp"
#include "support/http_client.hpp"
#include "support/process.hpp"
#include "support/store_db.hpp"
#include "support/temp_dir.hpp"
#include "support/test_server.hpp"

using namespace std::chrono_literals;
using testing::HasSubstr;
using testing::MatchesRegex;
using testing::Not;
using testing_support::HttpClient;
using testing_support::Process;
using testing_support::TempDir;

namespace {

// The port each test here starts the program on; BindFailureComesAfterTheStartLine holds it with a
// socket of its own so that the program's bind fails.
constexpr std::uint16_t kPort = 8900;

struct Started {
  TempDir dir;
  std::unique_ptr<Process> process;
};

// env is taken by value, so adding NO_COLOR leaves the caller's map alone, and emplace keeps any
// NO_COLOR the caller set. The working folder cwd is separate from dir, so a test can choose where
// the program looks for its files.
std::unique_ptr<Process> start(const TempDir& dir, std::map<std::string, std::string> env,
                               const std::filesystem::path& cwd) {
  env.emplace("NO_COLOR", "1");
  return std::make_unique<Process>(MORVI_CORE_BINARY, cwd, env, dir.path());
}

// Only the permission bits are kept, so the result compares directly with 0600; a file that cannot
// be stat'ed reads as 0, because st starts zeroed.
unsigned mode_of(const std::filesystem::path& p) {
  struct stat st {};
  ::stat(p.c_str(), &st);
  return st.st_mode & 0777;
}

}  // namespace

TEST(Program, StartsServesAndShutsDownCleanly) {
  TempDir dir;
  testing_support::write_file(dir / "work/dashboard.html", "<html>dash</html>");
  // No MORVI_DATA_DIR is given, so the data folder is created under the working folder, as the
  // checks of work/data below expect.
  auto proc = start(dir, {}, dir / "work");
  ASSERT_TRUE(testing_support::wait_for_port(kPort, 20s)) << proc->err();

  // The working folder holds dashboard.html, so it is the base folder.
  HttpClient idle(kPort);
  // idle stays open after this answer and sends nothing more, which shows that shutdown also
  // closes a kept connection that is not in the middle of a request.
  EXPECT_EQ(idle.get("/").body, "<html>dash</html>");
  HttpClient client(kPort);
  const auto health = client.get("/api/health");
  EXPECT_EQ(health.status, 200);
  EXPECT_THAT(
      health.body,
      MatchesRegex(
          R"(\{"engine":"[a-z-]+","scan":\{"status":"idle","updated_at":null\},"status":"ok","uptime_seconds":[0-9]+\})"));

  const auto data = dir / "work/data";
  EXPECT_TRUE(std::filesystem::is_directory(data / "screenshots"));
  EXPECT_TRUE(std::filesystem::is_directory(data / "images"));
  // The database and its WAL and shared-memory side files are each owner-only, 0600.
  for (const char* file : {"qelvo_ads.db", "qelvo_ads.db-wal", "qelvo_ads.db-shm"}) {
    EXPECT_EQ(mode_of(data / file), 0600u) << file;
  }

  // Shutdown accepts a plain-text body it has no use for, and its answer arrives before the
  // program closes both open connections.
  const auto bye = client.request("POST", "/api/shutdown", {{"Content-Type", "text/plain"}}, "x");
  EXPECT_EQ(bye.status, 200);
  EXPECT_EQ(bye.body, R"({"message":"Shutting down...","ok":true})");
  EXPECT_TRUE(client.closed_by_peer());
  EXPECT_TRUE(idle.closed_by_peer());
  ASSERT_EQ(proc->wait(20s), 0) << proc->err();

  const std::string out = proc->out();
  // The start line opens a log line with a UTC timestamp in microseconds, then two spaces, the
  // level and the target name.
  EXPECT_THAT(
      out,
      testing::ContainsRegex(
          R"(^[0-9]{4}-[0-9]{2}-[0-9]{2}T[0-9]{2}:[0-9]{2}:[0-9]{2}\.[0-9]{6}Z  INFO morvi_core: Morvi Core listening on 127\.0\.0\.1:8900)"));
  EXPECT_THAT(out, HasSubstr(" INFO morvi_core: Shutdown signal received, stopping server..."));
  // After the exit the port must refuse connections; a short 200 ms wait is enough, since nothing
  // should come up again.
  EXPECT_FALSE(testing_support::wait_for_port(kPort, 200ms));
}

// An event feed has no end of its own: the drain ends it, so the program
// exits although two feeds are open.
TEST(Program, ShutdownEndsOpenScanFeeds) {
  TempDir dir;
  auto proc = start(dir, {}, dir.path());
  ASSERT_TRUE(testing_support::wait_for_port(kPort, 20s)) << proc->err();
  std::vector<std::unique_ptr<HttpClient>> feeds;
  for (int i = 0; i < 2; ++i) {
    feeds.push_back(std::make_unique<HttpClient>(kPort));
    // The feed is requested by hand because its answer never ends, so only the headers are read
    // here.
    feeds.back()->send("GET /api/scan-feed HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n");
    EXPECT_THAT(feeds.back()->read_until("\r\n\r\n"), HasSubstr("text/event-stream"));
  }

  EXPECT_EQ(HttpClient(kPort).post_json("/api/shutdown", "").status, 200);
  for (auto& feed : feeds) {
    // 0\r\n\r\n is the last chunk of a chunked HTTP body, so each feed is ended properly before
    // its connection closes.
    EXPECT_EQ(feed->read_until("0\r\n\r\n"), "0\r\n\r\n");
    EXPECT_TRUE(feed->closed_by_peer());
  }
  EXPECT_EQ(proc->wait(20s), 0) << proc->err();
}

// A body that trickles in forever does not keep the program alive after
// the shutdown answer.
TEST(Program, ShutdownEndsWhileABodyTricklesIn) {
  TempDir dir;
  auto proc = start(dir, {}, dir.path());
  ASSERT_TRUE(testing_support::wait_for_port(kPort, 20s)) << proc->err();
  HttpClient upload(kPort);
  // The header promises 1000000 bytes but only one byte comes, so the request stays unfinished.
  upload.send(
      "POST /api/ingest HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Type: application/json\r\n"
      "Content-Length: 1000000\r\n\r\n{");
  std::atomic<bool> ended{false};
  std::thread trickle([&] {
    // At most 120 spaces, one every 500 ms, which is about a minute and well past the 20 s the
    // exit is given.
    for (int i = 0; i < 120 && !ended; ++i) {
      upload.send(" ");
      std::this_thread::sleep_for(500ms);
    }
  });
  EXPECT_EQ(HttpClient(kPort).post_json("/api/shutdown", "").status, 200);
  // Within the drain's bound, long before the client would stop.
  EXPECT_EQ(proc->wait(20s), 0) << proc->err();
  // ended is set only after the wait, so the thread keeps trickling during the shutdown; the
  // thread is joined before upload, which it uses by reference, goes out of scope.
  ended = true;
  trickle.join();
}

// A link loop is a missing file, and nothing a client sends becomes a log
// line of its own.
TEST(Program, LinkLoopIsAMissingFileAndLogsNothingForged) {
  TempDir dir;
  testing_support::write_file(dir / "dashboard.html", "<html>dash</html>");
  // The link points at its own name, so following it loops; the name holds a newline that would
  // start a new log line if it were written raw.
  std::filesystem::create_symlink("loop\nFORGED LINE", dir / "loop\nFORGED LINE");
  auto proc = start(dir, {}, dir.path());
  ASSERT_TRUE(testing_support::wait_for_port(kPort, 20s)) << proc->err();
  HttpClient client(kPort);
  // The newline and the space reach the program percent-encoded; the loop is answered like a
  // missing file, which here means the dashboard page with 200.
  const auto answer = client.get("/loop%0aFORGED%20LINE");
  EXPECT_EQ(answer.status, 200);
  EXPECT_EQ(answer.body, "<html>dash</html>");
  client.post_json("/api/shutdown", "");
  ASSERT_EQ(proc->wait(20s), 0) << proc->err();
  // Finding no "\nFORGED" in the output means the name was never logged with its newline as it is.
  EXPECT_EQ(proc->out().find("\nFORGED"), std::string::npos) << proc->out();
}

TEST(Program, KeepsStoredAdsAcrossRestarts) {
  TempDir dir;
  const std::map<std::string, std::string> env{
      {"MORVI_DATA_DIR", (dir / "deep/nested/data").string()}};
  for (int round = 0; round < 2; ++round) {
    auto proc = start(dir, env, dir.path());
    ASSERT_TRUE(testing_support::wait_for_port(kPort, 20s)) << proc->err();
    HttpClient client(kPort);
    const auto answer = client.post_json("/api/ingest", R"({"ads":[{"fingerprint":"a"}]})");
    // The same fingerprint is new in the first round and an update in the second, so the ad
    // survived the restart.
    EXPECT_EQ(answer.body, round == 0 ? R"({"new_count":1,"total_in_db":1,"updated_count":0})"
                                      : R"({"new_count":0,"total_in_db":1,"updated_count":1})");
    client.post_json("/api/shutdown", "");
    ASSERT_EQ(proc->wait(20s), 0);
  }
}

// A reset killed after its commit left its copy under the partial name,
// and one killed before its commit a partial copy that no record names: the
// start names the first and removes the second before it serves.
TEST(Program, StartFinishesWhatKilledResetsLeft) {
  TempDir dir;
  const std::filesystem::path data = dir / "data";
  std::filesystem::create_directories(data);
  // Two archive names, of which only the first will get a pending record.
  const std::string committed = "qelvo_ads_archive_20260105_143009.db";
  const std::string abandoned = "qelvo_ads_archive_20260105_143010.db";
  {
    auto store = db::Connection::open(db::database_path(data.string())).value();
    ASSERT_TRUE(db::run_migrations(store));
    ASSERT_TRUE(store.exec("INSERT INTO ads (fingerprint) VALUES ('archived')"));
    for (const auto& name : {committed, abandoned}) {
      const std::string partial = (data / db::partial_archive_name(name)).string();
      // VACUUM INTO writes a full copy of the store, holding the one ad, under each partial name.
      auto copy = db::Statement::prepare(store, "VACUUM INTO ?1").value();
      copy.bind(1, partial);
      ASSERT_TRUE(copy.run());
    }
    // The delete and the pending record commit together, as a reset killed just after its commit
    // would leave them; abandoned has a copy but no record.
    auto transaction = db::Transaction::begin(store).value();
    ASSERT_TRUE(store.exec("DELETE FROM ads"));
    ASSERT_TRUE(db::record_pending_archive(store, db::partial_archive_name(committed)));
    ASSERT_TRUE(transaction.commit());
  }

  auto proc = start(dir, {{"MORVI_DATA_DIR", data.string()}}, dir.path());
  ASSERT_TRUE(testing_support::wait_for_port(kPort, 20s)) << proc->err();
  std::set<std::string> files;
  for (const auto& entry : std::filesystem::directory_iterator(data)) {
    const std::string name = entry.path().filename().string();
    if (name.starts_with(db::kArchiveFilePrefix)) files.insert(name);
  }
  // Among the archive files only the final name of the committed copy remains: its partial copy
  // was renamed and the abandoned one was removed.
  EXPECT_EQ(files, std::set<std::string>{committed});
  {
    auto archive = db::Connection::open((data / committed).string()).value();
    // The renamed archive still holds the ad that was deleted from the store, so it is the copy
    // taken before the delete.
    EXPECT_EQ(testing_support::query_text(archive, "SELECT fingerprint FROM ads"), "archived");
  }
  HttpClient client(kPort);
  EXPECT_EQ(client.get("/api/stats").status, 200);
  client.post_json("/api/shutdown", "");
  ASSERT_EQ(proc->wait(20s), 0);
  auto store = db::Connection::open(db::database_path(data.string())).value();
  // After the run, the archive_pending table no longer exists in the store.
  EXPECT_EQ(testing_support::query_text(
                store, "SELECT COUNT(*) FROM sqlite_master WHERE name = 'archive_pending'"),
            "0");
}

// One way the start can fail: how to spoil the temp folder, the text expected on stderr, and
// whether the listening line is logged before the failure.
struct FailureCase {
  std::string name;
  std::function<void(const TempDir&)> prepare;
  std::string report;
  bool start_line_logged;
};

void PrintTo(const FailureCase& c, std::ostream* os) {
  *os << c.name;
}

class StartupFailure : public testing::TestWithParam<FailureCase> {};

TEST_P(StartupFailure, ReportsAndExits101) {
  TempDir dir;
  GetParam().prepare(dir);
  auto proc = start(dir, {{"MORVI_DATA_DIR", (dir / "data").string()}}, dir.path());
  // Exit code 101 marks a start-up failure; if the code differs, both outputs are printed.
  ASSERT_EQ(proc->wait(40s), 101) << proc->out() << proc->err();
  EXPECT_THAT(proc->err(), HasSubstr(GetParam().report));
  EXPECT_EQ(proc->out().find("Morvi Core listening on") != std::string::npos,
            GetParam().start_line_logged);
}

INSTANTIATE_TEST_SUITE_P(
    Program, StartupFailure,
    testing::Values(FailureCase{"DataFolderThroughAFile",
                                [](const TempDir& d) {
                                  // A plain file sits where the data folder should be, so the
                                  // folder cannot be made.
                                  testing_support::write_file(d / "data", "a file");
                                },
                                "Failed to initialize database: ", false},
                    FailureCase{"MigrationsFail",
                                [](const TempDir& d) {
                                  // A view named ads cannot be indexed.
                                  std::filesystem::create_directories(d / "data");
                                  // The database is made with the raw SQLite API before the
                                  // program runs, so the migrations meet an ads that already
                                  // exists as a view.
                                  sqlite3* db = nullptr;
                                  sqlite3_open((d / "data/qelvo_ads.db").c_str(), &db);
                                  sqlite3_exec(db, "CREATE VIEW ads AS SELECT 1 AS fingerprint",
                                               nullptr, nullptr, nullptr);
                                  sqlite3_close(db);
                                },
                                "Migrations failed: ", false}),
    [](const auto& param_info) { return param_info.param.name; });

TEST(Program, BindFailureComesAfterTheStartLine) {
  // This socket holds the port so that the program's bind fails; it is closed only after the
  // program has exited.
  const int blocker = ::socket(AF_INET, SOCK_STREAM, 0);
  int one = 1;  // earlier tests leave connections in TIME_WAIT on the port
  ::setsockopt(blocker, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(kPort);
  ::inet_pton(AF_INET, "127.0.0.1", &addr.sin_addr);
  ASSERT_EQ(::bind(blocker, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
  ::listen(blocker, 1);

  TempDir dir;
  auto proc = start(dir, {{"MORVI_DATA_DIR", (dir / "data").string()}}, dir.path());
  EXPECT_EQ(proc->wait(40s), 101);
  ::close(blocker);
  EXPECT_THAT(proc->out(), HasSubstr("Morvi Core listening on 127.0.0.1:8900"));
  // The start line comes first, then the exit with 101 and a message on stderr that names the
  // address that could not be bound.
  EXPECT_THAT(proc->err(), HasSubstr("127.0.0.1:8900: "));
}

TEST(Program, LogFilterFromTheEnvironment) {
  struct Case {
    const char* filter;
    bool start_line;
  };
  // An empty filter and warn both hide the info start line; a filter that does not parse still
  // shows it, and a directive for morvi_core brings it back to info.
  for (const Case& c : {Case{"", false}, Case{"not a=filter", true}, Case{"warn", false},
                        Case{"warn,morvi_core=info", true}}) {
    TempDir dir;
    auto proc = start(
        dir, {{"MORVI_DATA_DIR", (dir / "data").string()}, {"SPDLOG_LEVEL", c.filter}}, dir.path());
    ASSERT_TRUE(testing_support::wait_for_port(kPort, 20s)) << proc->err();
    HttpClient(kPort).post_json("/api/shutdown", "");
    ASSERT_EQ(proc->wait(20s), 0);
    EXPECT_EQ(proc->out().find("Morvi Core listening on") != std::string::npos, c.start_line)
        << "filter '" << c.filter << "': " << proc->out();
  }
}

// Pages of other sites may not drive the service; the origins the user lists
// may, besides the loopback pages.
TEST(Program, AllowedOriginsFromTheEnvironment) {
  TempDir dir;
  // The list holds spaces and a trailing slash; the cases below show that both are ignored when an
  // Origin is matched, while scheme, host and port must all match.
  auto proc = start(dir,
                    {{"MORVI_DATA_DIR", (dir / "data").string()},
                     {"MORVI_ALLOWED_ORIGINS", " https://tools.example:8443, http://dash.lan/ "}},
                    dir.path());
  ASSERT_TRUE(testing_support::wait_for_port(kPort, 20s)) << proc->err();
  HttpClient client(kPort);
  struct Case {
    const char* origin;
    int status;
  };
  // localhost counts as a loopback page without being listed, and the literal null origin is
  // refused.
  for (const Case& c : {Case{"https://tools.example:8443", 200}, Case{"http://dash.lan", 200},
                        Case{"http://localhost:3000", 200}, Case{"https://tools.example", 403},
                        Case{"https://evil.example", 403}, Case{"null", 403}}) {
    const auto res = client.request("GET", "/api/stats", {{"Origin", c.origin}});
    EXPECT_EQ(res.status, c.status) << c.origin;
    // An allowed origin is echoed back exactly; a refused one gets no such header.
    EXPECT_EQ(res.header("Access-Control-Allow-Origin"),
              c.status == 200 ? std::optional<std::string>(c.origin) : std::nullopt)
        << c.origin;
  }
  // A foreign page cannot stop the service.
  EXPECT_EQ(client.request("POST", "/api/shutdown", {{"Origin", "https://evil.example"}}).status,
            403);
  // The refused shutdown left the service running.
  EXPECT_EQ(client.get("/api/health").status, 200);
  client.post_json("/api/shutdown", "");
  ASSERT_EQ(proc->wait(20s), 0) << proc->err();
}
