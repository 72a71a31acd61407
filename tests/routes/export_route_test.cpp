// GET /api/export through the real server.

#include "routes/handlers.hpp"

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "support/python_csv.hpp"
#include "support/route_fixture.hpp"

namespace {

// The three bytes every export body must start with; being three chars of the string, they are why
// `substr(0, 6)` covers them plus "id,".
const std::string kBom = "\xEF\xBB\xBF";

class ExportRoute : public testing_support::RouteTest {};

// With no rows in ads the route answers a JSON 404 instead of a CSV that holds only the header
// row.
TEST_F(ExportRoute, EmptyStoreHasNothingToExport) {
  const auto res = client_.get("/api/export");
  EXPECT_EQ(res.status, 404);
  EXPECT_EQ(res.header("Content-Type"), "application/json");
  EXPECT_EQ(res.body, R"({"error":"No ads to export"})");
}

TEST_F(ExportRoute, AnswersTheFileWithItsMarkAndHeaders) {
  // Only id, fingerprint, headline and total_score carry values, so the expected row shows empty
  // text fields and 0.0 for every unset score.
  exec(
      "INSERT INTO ads (id, fingerprint, headline, total_score, first_seen, last_seen) VALUES "
      "(1, 'a', 'Hi', 5, NULL, NULL)");
  const auto res = client_.get("/api/export");
  EXPECT_EQ(res.status, 200);
  EXPECT_EQ(res.header("Content-Type"), "text/csv; charset=utf-8");
  EXPECT_EQ(res.header("Content-Disposition"), "attachment; filename=morvi-export.csv");
  // The length must count every byte of the body, the three leading bytes included.
  EXPECT_EQ(res.header("Content-Length"), std::to_string(res.body.size()));
  EXPECT_EQ(res.body.substr(0, 6), kBom + "id,");
  // Everything after the first newline is the single data row: id 1, headline Hi, and total_score
  // 5 written as 5.0.
  EXPECT_EQ(res.body.substr(res.body.find('\n') + 1),
            "1,Hi,,,,,,,,,5.0,0.0,0.0,0.0,0.0,0.0,0.0,0.0,0.0,0.0,0.0,0.0,,,1,0.0,0,0,0,false,"
            "false,false,,,\n");

  // The same request with gzip accepted must unpack to exactly the bytes of the plain answer.
  const auto zipped = client_.request("GET", "/api/export", {{"Accept-Encoding", "gzip"}});
  EXPECT_EQ(zipped.header("Content-Encoding"), "gzip");
  EXPECT_EQ(testing_support::gunzip(zipped.body), res.body);
}

TEST_F(ExportRoute, KeepsTheTenThousandBest) {
  // The recursive query inserts 10001 ads whose total_score equals their index, so "ad 1" has the
  // lowest score of all.
  exec(
      "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 10001) "
      "INSERT INTO ads (fingerprint, headline, total_score) SELECT 'fp' || i, 'ad ' || i, i "
      "FROM n");
  const auto res = client_.get("/api/export");
  EXPECT_EQ(res.status, 200);
  std::size_t lines = 0;
  // Each record ends in one newline, so 10001 newlines means the header plus exactly 10,000 rows.
  for (const char c : res.body) lines += c == '\n';
  EXPECT_EQ(lines, 10001u);  // the header and 10,000 ads
  // The commas on both sides keep "ad 10", "ad 100" and the like from matching; only the
  // lowest-scored ad may be missing.
  EXPECT_EQ(res.body.find(",ad 1,"), std::string::npos);
  EXPECT_NE(res.body.find(",ad 2,"), std::string::npos);
}

// Ads posted through the ingest route come back field for field when the
// download is read by Python's csv module.
TEST_F(ExportRoute, ACsvReaderGetsEveryPostedTextBack) {
  // The texts cover what CSV quoting must survive: commas, quotes, LF and CRLF line breaks, edge
  // spaces, multi-byte UTF-8, and a text made only of delimiter characters.
  const std::vector<std::string> texts = {
      "plain",
      "comma, inside",
      "\"quoted\" words",
      "line\nfeed and \r\n both",
      " spaces ",
      "caf\xC3\xA9 \xE2\x82\xAC \xF0\x9F\x9A\x80",
      ",\"\n",
  };
  // JSON strings of the texts: the quote, the backslash and control
  // characters escaped.
  auto json = [](const std::string& text) {
    // Only the quote, the backslash, LF and CR are escaped, which is enough because no other
    // control character occurs in the texts.
    std::string out = "\"";
    for (const char c : text) {
      if (c == '"' || c == '\\') {
        out += '\\';
        out += c;
      } else if (c == '\n') {
        out += "\\n";
      } else if (c == '\r') {
        out += "\\r";
      } else {
        out += c;
      }
    }
    return out + "\"";
  };
  std::string body = R"({"ads":[)";
  // Ad i takes texts i, i+1 and i+2 (mod 7) as headline, advertiser and category, so each text
  // lands once in each column; ad 6, for instance, gets ",\"\n", "plain", "comma, inside".
  for (std::size_t i = 0; i < texts.size(); ++i) {
    if (i > 0) body += ",";
    body += R"({"fingerprint":"fp)" + std::to_string(i) + R"(","headline":)" + json(texts[i]) +
            R"(,"advertiser":)" + json(texts[(i + 1) % texts.size()]) + R"(,"category":)" +
            json(texts[(i + 2) % texts.size()]) + "}";
  }
  body += "]}";
  ASSERT_EQ(client_.post_json("/api/ingest", body).status, 200);
  // Distinct scores give the export a known order.
  exec("UPDATE ads SET total_score = 100 - id");

  const auto res = client_.get("/api/export");
  ASSERT_EQ(res.status, 200);
  ASSERT_EQ(res.body.substr(0, 3), kBom);
  const auto records = testing_support::read_csv_with_python(res.body, server_.dir());
  // The header record plus one record per posted ad.
  ASSERT_EQ(records.size(), texts.size() + 1);
  EXPECT_EQ(records[0][0], "id");  // the mark is no part of the first name
  for (std::size_t i = 0; i < texts.size(); ++i) {
    const auto& fields = records[i + 1];
    // Every record has 35 fields, with the headline at index 1, the advertiser at 2 and the
    // category at 33.
    ASSERT_EQ(fields.size(), 35u) << i;
    EXPECT_EQ(fields[1], texts[i]) << i;
    EXPECT_EQ(fields[2], texts[(i + 1) % texts.size()]) << i;
    EXPECT_EQ(fields[33], texts[(i + 2) % texts.size()]) << i;
  }
}

// A scanned text that a spreadsheet would run as a formula reaches the
// download with a leading quote, so the spreadsheet shows it as text.
TEST_F(ExportRoute, FormulaTextsAreDownloadedAsText) {
  // Each pair is the advertiser as written inside a JSON string (so `\"`, `\t` and `\r` are JSON
  // escapes) and what the CSV reader must return; the last text starts with a letter, so its `%`
  // and `-` leave it unchanged.
  const std::pair<std::string, std::string> cases[] = {
      {R"(=HYPERLINK(\"http://x.test\",\"Click\"))", R"('=HYPERLINK("http://x.test","Click"))"},
      {"@SUM(A1:A9)", "'@SUM(A1:A9)"},
      {"+cmd|' /C calc'!A0", "'+cmd|' /C calc'!A0"},
      {"-50% off", "'-50% off"},
      {R"(\tTab first)", "'\tTab first"},
      {R"(\rReturn first)", "'\rReturn first"},
      {"Save 50% -today", "Save 50% -today"},
  };
  std::string body = R"({"ads":[)";
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    if (i > 0) body += ",";
    body += R"({"fingerprint":"fp)" + std::to_string(i) + R"(","advertiser":")" + cases[i].first +
            R"("})";
  }
  body += "]}";
  ASSERT_EQ(client_.post_json("/api/ingest", body).status, 200);
  exec("UPDATE ads SET total_score = 100 - id");

  const auto res = client_.get("/api/export");
  ASSERT_EQ(res.status, 200);
  const auto records = testing_support::read_csv_with_python(res.body, server_.dir());
  ASSERT_EQ(records.size(), std::size(cases) + 1);
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    ASSERT_EQ(records[i + 1].size(), 35u) << i;
    // Index 2 is the advertiser column.
    EXPECT_EQ(records[i + 1][2], cases[i].second) << cases[i].first;
  }
}

}  // namespace
