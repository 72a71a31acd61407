// Large ad lists and exports through the real server: the same bytes in the
// same order as a list read whole from the store, whatever the framing
// (HTTP/1.1 chunked, HTTP/1.0 ended by closing) and with or without gzip;
// the error answers of small lists hold for large ones; and what the store
// does while a list is sent: a list that can no longer be written exactly is
// cut short, never ended as if whole.

#include "routes/list_body.hpp"

#include <algorithm>
#include <string>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "db/ads.hpp"
#include "db/export.hpp"
#include "db/schema.hpp"
#include "json/writer.hpp"
#include "support/http_client.hpp"
#include "support/outside_connection.hpp"
#include "support/route_fixture.hpp"

using testing::HasSubstr;
using testing_support::HttpClient;

namespace {

// What a list answer holds: the ads as one JSON array.
std::string json_array(const std::vector<models::Ad>& ads) {
  std::string out;
  json::Writer writer(out);
  writer.begin_array();
  for (const auto& ad : ads) models::serialize(ad, writer);
  writer.end_array();
  return out;
}

struct ListCase {
  const char* name;
  std::string target;
  bool gzip;
  bool http10;
};

void PrintTo(const ListCase& c, std::ostream* os) {
  *os << c.name;
}

class ListFixture : public testing_support::RouteTest {
 protected:
  // `count` ads with a headline (one the CSV quotes) and raw data of
  // `bytes` each, so that both the JSON lists and the export are about
  // count * bytes long; one in ten has no headline.
  void seed(int count, int bytes) {
    const std::string size = std::to_string(bytes);
    exec("WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < " +
         std::to_string(count) +
         ") INSERT INTO ads (fingerprint, headline, raw_data, total_score, first_seen) "
         "SELECT 'f' || i, CASE WHEN i % 10 = 0 THEN NULL ELSE 'headline, \"' || i || '\" ' || "
         "printf('%.*c', " +
         size + ", 'h') END, printf('%.*c', " + size +
         ", 'r') || i, i * 0.5, datetime('now', '-' || i || ' seconds') FROM n");
  }

  // The body the target must answer, read whole from the store.
  std::string expected(const std::string& target) {
    auto conn = server_.state().pool->get();
    if (target.starts_with("/api/export")) {
      return db::export_ads_csv(**conn, "\xEF\xBB\xBF").value();
    }
    if (target.starts_with("/api/new")) return json_array(db::get_new_ads(**conn, 48).value());
    return json_array(db::get_ads(**conn, "score", std::nullopt, 2000, 0).value());
  }

  testing_support::HttpResponse fetch(const ListCase& c) {
    HttpClient client(server_.port());
    const std::string request = "GET " + c.target + (c.http10 ? " HTTP/1.0" : " HTTP/1.1") +
                                "\r\nHost: 127.0.0.1\r\n" +
                                (c.gzip ? "Accept-Encoding: gzip\r\n" : "") + "\r\n";
    return client.raw(request);
  }
};

class LargeLists : public ListFixture, public testing::WithParamInterface<ListCase> {};

TEST_P(LargeLists, AnswerTheBytesOfTheWholeList) {
  const auto& c = GetParam();
  seed(300, 20000);  // about 12 MB of JSON, 6 MB of CSV
  const auto res = fetch(c);
  ASSERT_EQ(res.status, 200);
  const std::string body = c.gzip ? testing_support::gunzip(res.body) : res.body;
  const std::string want = expected(c.target);
  EXPECT_EQ(body.size(), want.size());
  EXPECT_TRUE(body == want);
  EXPECT_EQ(res.header("Content-Encoding").has_value(), c.gzip);
  EXPECT_EQ(res.chunked, !c.http10);
}

// Small lists, and lists between the size that is compressed as it is read
// and the size that is sent in blocks: compressed once, if at all, and sent
// with their length.
TEST_P(LargeLists, ListsUnder4MiBKeepTheirLength) {
  const auto& c = GetParam();
  for (const auto& [count, bytes] : {std::pair{5, 100}, std::pair{60, 20000}}) {
    exec("DELETE FROM ads");
    seed(count, bytes);  // at most 2.4 MB of JSON, 1.2 MB of CSV
    const auto res = fetch(c);
    ASSERT_EQ(res.status, 200);
    const std::string body = c.gzip ? testing_support::gunzip(res.body) : res.body;
    EXPECT_TRUE(body == expected(c.target)) << count;
    EXPECT_FALSE(res.chunked);
    EXPECT_EQ(res.header("Content-Length"), std::to_string(res.body.size()));
    const auto encodings = std::count_if(res.headers.begin(), res.headers.end(), [](const auto& h) {
      return http::iequals(h.first, "Content-Encoding");
    });
    EXPECT_EQ(encodings, c.gzip ? 1 : 0) << count;
  }
}

INSTANTIATE_TEST_SUITE_P(
    Framings, LargeLists,
    testing::Values(ListCase{"Ads", "/api/ads?limit=2000", false, false},
                    ListCase{"AdsGzip", "/api/ads?limit=2000", true, false},
                    ListCase{"AdsHttp10", "/api/ads?limit=2000", false, true},
                    ListCase{"AdsGzipHttp10", "/api/ads?limit=2000", true, true},
                    ListCase{"NewAds", "/api/new?hours=48", false, false},
                    ListCase{"NewAdsGzipHttp10", "/api/new?hours=48", true, true},
                    ListCase{"Export", "/api/export", false, false},
                    ListCase{"ExportGzip", "/api/export", true, false},
                    ListCase{"ExportHttp10", "/api/export", false, true}),
    [](const testing::TestParamInfo<ListCase>& param) { return std::string(param.param.name); });

class LargeListErrors : public ListFixture {};

// The last row of the list fails to map: the ad lists answer the error, as
// small lists do, and the export leaves the row out.
TEST_F(LargeListErrors, ARowThatFailsToMapFailsTheListButNotTheExport) {
  seed(300, 20000);
  exec("UPDATE ads SET headline = X'00' WHERE fingerprint = 'f1'");
  for (const char* target : {"/api/ads?limit=2000", "/api/new?hours=48"}) {
    const auto res = client_.get(target);
    EXPECT_EQ(res.status, 500) << target;
    EXPECT_EQ(res.body,
              R"({"error":"DB error: Invalid column type Blob at index: 2, name: headline"})")
        << target;
  }
  const auto csv = client_.get("/api/export");
  EXPECT_EQ(csv.status, 200);
  EXPECT_TRUE(csv.body == expected("/api/export"));
  EXPECT_THAT(csv.body, testing::Not(HasSubstr("\n1,")));
}

// Ads removed after the list was read are left out of the blocks that are
// still to come; what was read is never a broken answer.
TEST_F(LargeListErrors, AdsRemovedWhileTheListIsSentAreLeftOut) {
  seed(300, 20000);
  HttpClient reader(server_.port());
  reader.send("GET /api/ads?limit=2000 HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n");
  ASSERT_THAT(reader.read_until("\r\n\r\n", 20000), HasSubstr("200 OK"));
  exec("DELETE FROM ads");
  const std::string rest = reader.read_until("\r\n0\r\n\r\n", 20000);
  EXPECT_THAT(rest, HasSubstr("]\r\n0\r\n\r\n"));
}

// What a client that reads slowly gets when the store changes after the
// head: `change` runs on a connection of its own once the head has come.
struct ChangeCase {
  const char* name;
  std::string target;
  std::string change;
  bool cut;                  // the answer ends without its end
  const char* must_contain;  // in a whole answer
  const char* must_lack;
};

void PrintTo(const ChangeCase& c, std::ostream* os) {
  *os << c.name;
}

class ChangesWhileSent : public ListFixture, public testing::WithParamInterface<ChangeCase> {};

TEST_P(ChangesWhileSent, CutOrWriteTheStoreAsItNowIs) {
  const auto& c = GetParam();
  seed(300, 20000);
  HttpClient reader(server_.port());
  reader.send("GET " + c.target + " HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n");
  ASSERT_THAT(reader.read_until("\r\n\r\n", 20000), HasSubstr("200 OK"));
  exec(c.change);
  const std::string rest = reader.read_until("\r\n0\r\n\r\n", 20000);
  if (c.cut) {
    EXPECT_THAT(rest, testing::Not(HasSubstr("]")));
    EXPECT_THAT(rest, testing::Not(HasSubstr("\r\n0\r\n\r\n")));
    EXPECT_TRUE(reader.closed_by_peer(20000));
    return;
  }
  EXPECT_TRUE(rest.ends_with("\r\n0\r\n\r\n"));
  EXPECT_THAT(rest, HasSubstr(c.must_contain));
  EXPECT_THAT(rest, testing::Not(HasSubstr(c.must_lack)));
}

// f1 has the lowest score: the last ad of the list and the export, read
// again in the last block.
INSTANTIATE_TEST_SUITE_P(
    Store, ChangesWhileSent,
    testing::Values(
        ChangeCase{"ChangedAdAsItNowIs", "/api/ads?limit=2000",
                   "UPDATE ads SET headline = 'changed meanwhile' WHERE fingerprint = 'f1'", false,
                   "changed meanwhile", "\"fingerprint\":\"f1\",\"headline\":\"headline"},
        ChangeCase{"RemovedAdLeftOut", "/api/ads?limit=2000",
                   "DELETE FROM ads WHERE fingerprint = 'f1'", false, "]\r\n", "\"f1\""},
        ChangeCase{"RowNoLongerMapsCutsTheList", "/api/ads?limit=2000",
                   "UPDATE ads SET headline = X'00' WHERE fingerprint = 'f1'", true, "", ""},
        ChangeCase{"RowNoLongerMapsLeftOutOfTheExport", "/api/export",
                   "UPDATE ads SET headline = X'00' WHERE fingerprint = 'f1'", false, "\n2,",
                   "\n1,"}),
    [](const testing::TestParamInfo<ChangeCase>& param) { return std::string(param.param.name); });

class EngineErrorWhileSent : public ListFixture, public testing::WithParamInterface<bool> {};

// Another program renames the table under a long list of new ads, read
// slowly, once the first 100 KB have come: whatever the framing, the answer is cut short
// (no closing bracket, no last chunk, the connection closed).
TEST_P(EngineErrorWhileSent, CutsTheList) {
  const bool http10 = GetParam();
  seed(10500, 1200);  // about 2.5 KB of JSON each, 26 MB in all
  HttpClient reader(server_.port());
  reader.send(std::string("GET /api/new?hours=48 ") + (http10 ? "HTTP/1.0" : "HTTP/1.1") +
              "\r\nHost: 127.0.0.1\r\n\r\n");
  const std::string first = reader.read_until("\"fingerprint\":\"f41\"", 20000);
  ASSERT_THAT(first, HasSubstr("200 OK"));
  testing_support::OutsideConnection outside(server_.data_dir() / db::kDatabaseFileName);
  outside.query("ALTER TABLE ads RENAME TO ads_gone");
  std::string rest;
  for (std::string more; !(more = reader.read_until("\r\n0\r\n\r\n", 20000)).empty();) {
    rest += more;
  }
  EXPECT_GT(first.size() + rest.size(), 4u * 1024 * 1024);
  EXPECT_THAT(rest, testing::Not(HasSubstr("]")));
  EXPECT_THAT(rest, testing::Not(HasSubstr("\r\n0\r\n\r\n")));
  EXPECT_TRUE(reader.closed_by_peer(20000));
}

INSTANTIATE_TEST_SUITE_P(Framings, EngineErrorWhileSent, testing::Values(false, true),
                         [](const testing::TestParamInfo<bool>& param) {
                           return std::string(param.param ? "Http10" : "Http11");
                         });

// An archive-reset while a list is sent, and as many new ads as before, under
// the same ids: the rest of the list is not read from the new store.
TEST_F(LargeListErrors, AResetWhileTheListIsSentCutsIt) {
  seed(300, 20000);
  HttpClient reader(server_.port());
  reader.send("GET /api/ads?limit=2000 HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n");
  ASSERT_THAT(reader.read_until("\r\n\r\n", 20000), HasSubstr("200 OK"));
  ASSERT_EQ(client_.post_json("/api/archive-reset", "").status, 200);
  seed(300, 20000);
  std::string rest;
  for (std::string more; !(more = reader.read_until("\r\n0\r\n\r\n", 20000)).empty();) {
    rest += more;
  }
  EXPECT_THAT(rest, testing::Not(HasSubstr("]")));
  EXPECT_THAT(rest, testing::Not(HasSubstr("\r\n0\r\n\r\n")));
  EXPECT_TRUE(reader.closed_by_peer(20000));
}

}  // namespace
