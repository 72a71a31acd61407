/*
 * Tests that db::export_ads_csv turns the ads table into CSV text: one fixed header, then one
 * record per readable ad, best total score first and at most ten thousand. The CsvExport fixture
 * opens a store in a temporary directory and adds rows through insert or raw SQL. records and
 * split then take the text apart, and Python's csv module reads it back as a second check. The
 * cases cover quoting, cells that start like a formula, rounding scores to one decimal, flags,
 * absent values, rows that cannot be read, the row limit, a preamble and a failing query.
 */
#include "db/export.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "db/sqlite.hpp"
#include "support/python_csv.hpp"
#include "support/store_db.hpp"
#include "support/temp_dir.hpp"

namespace {

using testing_support::open_store;
using testing_support::query_text;

// The 35 column names in export order, ending in a line feed. Fields are found by their index in
// this list: total_score is 10, lp_has_video is 29, lp_cta_text is 32 and rank is 34.
constexpr std::string_view kHeader =
    "id,headline,advertiser,ad_label,source_url,lp_url,lp_final_url,image_url,video_url,"
    "thumbnail_url,total_score,headline_score,engagement_score,image_score,lp_score,"
    "network_signal_score,freshness_score,saturation_penalty,velocity_score,"
    "multi_network_score,portfolio_score,proven_score,first_seen,last_seen,times_seen,"
    "longevity_days,like_count,comment_count,share_count,lp_has_video,lp_has_form,lp_has_cta,"
    "lp_cta_text,category,rank\n";

// The records after the header, split at line feeds (for exports whose
// fields hold no line feed).
std::vector<std::string> records(const std::string& csv) {
  // Each export must begin with the header, so the records start right after it.
  EXPECT_EQ(csv.substr(0, kHeader.size()), kHeader);
  std::vector<std::string> out;
  // Only text that ends in a line feed becomes a record; anything after the last one is dropped.
  // For "h\nA\nB\n" the result is {"A", "B"}.
  for (std::size_t from = kHeader.size(), end; (end = csv.find('\n', from)) != std::string::npos;
       from = end + 1) {
    out.push_back(csv.substr(from, end - from));
  }
  return out;
}

std::vector<std::string> split(const std::string& record) {
  std::vector<std::string> fields;
  std::size_t from = 0;
  // Splits at every comma and ignores quotes, so it only suits records whose fields are unquoted.
  // A record with n commas gives n+1 fields, and an empty record gives one empty field.
  for (std::size_t comma; (comma = record.find(',', from)) != std::string::npos; from = comma + 1) {
    fields.push_back(record.substr(from, comma - from));
  }
  fields.push_back(record.substr(from));
  return fields;
}

class CsvExport : public testing::Test {
 protected:
  // One ad with the given headline and total score; returns its id.
  std::string insert(std::optional<std::string> headline, double total_score = 0.0) {
    // Only fingerprint, headline and total_score are set. Every other column keeps its default, so
    // advertiser, ad_label and source_url export as empty fields.
    auto stmt =
        db::Statement::prepare(
            conn_, "INSERT INTO ads (fingerprint, headline, total_score) VALUES (?1, ?2, ?3)")
            .value();
    // The counter makes each fingerprint distinct (fp0, fp1, ...), so repeated inserts in one test
    // never collide.
    const std::string fingerprint = "fp" + std::to_string(next_++);
    stmt.bind(1, std::string_view(fingerprint));
    // A std::nullopt headline is bound as NULL, which tests a missing value as opposed to an empty
    // string.
    stmt.bind(2, headline);
    stmt.bind(3, total_score);
    stmt.run().value();
    // Returns the new row id as text, ready to put at the front of an expected record.
    return query_text(conn_, "SELECT last_insert_rowid()");
  }

  std::string export_csv() { return db::export_ads_csv(conn_).value(); }

  testing_support::TempDir dir_;
  db::Connection conn_ = open_store(dir_);
  int next_ = 0;
};

TEST_F(CsvExport, EmptyTableGivesTheHeaderAlone) {
  EXPECT_EQ(export_csv(), kHeader);
}

TEST_F(CsvExport, EveryColumnFromItsField) {
  conn_
      .exec(
          "INSERT INTO ads VALUES (7, 'fp', 'Top 10', 'Acme', 'src', 'lp', 'lpf', 'img', 'vid',"
          "'thumb', 'local', 'shot', 'html', 'taboola', 'health', 3, 2, 1, 0, 'p', 1, 0, 1, "
          "'Buy now', 120, 11, 12, 13, 'emo', '2024-01-01 00:00:00', '2024-01-02 00:00:00', 4, "
          "2.25, 1.25, 2.35, 3.45, 4.55, 5.65, 6.75, 7.85, 8.95, 9.05, 10.15, 11.25, 12.75, 5,"
          "'raw')")
      .value();
  // Each exported value shows which source column it came from. The exact binary ties 2.25 and
  // 12.75 round to the even digit (2.2 and 12.8), while 2.35 rounds up to 2.4. Nonzero flags
  // become true and zero becomes false.
  EXPECT_EQ(export_csv(),
            std::string(kHeader) +
                "7,Top 10,Acme,taboola,src,lp,lpf,img,vid,thumb,12.8,1.2,2.4,3.5,4.5,7.8,5.7,6.8,"
                "8.9,9.1,10.2,11.2,2024-01-01 00:00:00,2024-01-02 00:00:00,4,2.2,11,12,13,true,"
                "false,true,Buy now,health,5\n");
}

TEST_F(CsvExport, AbsentValuesAreEmptyBareFields) {
  conn_
      .exec("INSERT INTO ads (id, fingerprint, first_seen, last_seen) VALUES (3, 'fp', NULL, NULL)")
      .value();
  // NULL dates export as empty fields. Columns left unset show their stored defaults: scores as
  // 0.0, counts as 0 and times_seen as 1.
  EXPECT_EQ(export_csv(), std::string(kHeader) +
                              "3,,,,,,,,,,0.0,0.0,0.0,0.0,0.0,0.0,0.0,0.0,0.0,0.0,0.0,0.0,,,1,0.0,"
                              "0,0,0,false,false,false,,,\n");
}

TEST_F(CsvExport, QuotesOnlyWhereNeeded) {
  const struct {
    std::optional<std::string> headline;
    std::string field;
  } cases[] = {
      {"plain text", "plain text"},
      {" padded ", " padded "},
      {"", ""},
      {std::nullopt, ""},
      {"caf\xC3\xA9 \xE6\x9D\xB1\xE4\xBA\xAC", "caf\xC3\xA9 \xE6\x9D\xB1\xE4\xBA\xAC"},
      {"a,b", "\"a,b\""},
      {"say \"hi\"", "\"say \"\"hi\"\"\""},
      {"\"", "\"\"\"\""},
      {"two\nlines", "\"two\nlines\""},
      {"carriage\rreturn", "\"carriage\rreturn\""},
      {"semi;colon\ttab'quote", "semi;colon\ttab'quote"},
  };
  // The table is cleared before each case so that the ad's record comes directly after the header.
  for (const auto& c : cases) {
    conn_.exec("DELETE FROM ads").value();
    const std::string id = insert(c.headline);
    const std::string csv = export_csv();
    // The three empty fields after the headline (advertiser, ad_label, source_url) pin down where
    // the field ends.
    const std::string expected = id + "," + c.field + ",,,";
    EXPECT_EQ(csv.substr(kHeader.size(), expected.size()), expected)
        << c.headline.value_or("(absent)");
  }
}

// A text a spreadsheet would take for a formula gets a leading quote, and is
// then quoted as any other text; numbers and texts with these characters
// later are written as they are.
TEST_F(CsvExport, FormulaStartsAreWrittenAsText) {
  // A leading =, +, -, @, tab or carriage return gets an apostrophe. A leading space or an
  // apostrophe already in front does not count. The prefixed text is then quoted like any other
  // text, so a leading carriage return or an inner quote still forces quotes.
  const struct {
    std::string headline;
    std::string field;
  } cases[] = {
      {"=1+2", "'=1+2"},
      {"=HYPERLINK(\"http://x.test\",\"Click\")",
       "\"'=HYPERLINK(\"\"http://x.test\"\",\"\"Click\"\")\""},
      {"+cmd|' /C calc'!A0", "'+cmd|' /C calc'!A0"},
      {"-50% off", "'-50% off"},
      {"@SUM(A1:A9)", "'@SUM(A1:A9)"},
      {"\tindented", "'\tindented"},
      {"\rreturn first", "\"'\rreturn first\""},
      {"=", "'="},
      {"'already quoted", "'already quoted"},
      {" =padded", " =padded"},
      {"a=b+c-d@e", "a=b+c-d@e"},
      {"50% off -today", "50% off -today"},
  };
  for (const auto& c : cases) {
    conn_.exec("DELETE FROM ads").value();
    const std::string id = insert(c.headline, -2.5);
    const std::string csv = export_csv();
    const std::string expected = id + "," + c.field + ",,,";
    EXPECT_EQ(csv.substr(kHeader.size(), expected.size()), expected) << c.headline;
    // The score -2.5 begins with '-' but is a number, so it stays bare with no apostrophe.
    EXPECT_NE(csv.find(",-2.5,"), std::string::npos) << c.headline;  // the score, bare
  }
}

// Each double is rounded at its exact binary value, not at its shortest decimal form. 7.35 is
// stored slightly below 7.35 and gives 7.3, 0.05 is stored slightly above and gives 0.1, and exact
// ties go to the even digit.
TEST_F(CsvExport, ScoresHaveOneDecimalRoundedOnTheExactDouble) {
  const struct {
    double score;
    std::string field;
  } cases[] = {
      {5, "5.0"},
      {0, "0.0"},
      {7.25, "7.2"},   // an exact tie goes to the even digit
      {7.35, "7.3"},   // the double lies below 7.35
      {0.05, "0.1"},   // the double lies above 0.05
      {0.15, "0.1"},   // below 0.15
      {0.25, "0.2"},   // exact tie
      {0.75, "0.8"},   // exact tie
      {9.96, "10.0"},  // a carry into a new digit
      {-0.04, "-0.0"},
      {-2.25, "-2.2"},
      {123456789012.34, "123456789012.3"},
      {1e20, "100000000000000000000.0"},
  };
  for (const auto& c : cases) {
    conn_.exec("DELETE FROM ads").value();
    insert("h", c.score);
    const auto rows = records(export_csv());
    ASSERT_EQ(rows.size(), 1u);
    // Index 10 is total_score in the header.
    EXPECT_EQ(split(rows[0]).at(10), c.field) << c.score;
  }
}

TEST_F(CsvExport, HugeScoresAreWrittenInFull) {
  insert("h", 1e300);
  const auto fields = split(records(export_csv()).at(0));
  // 1e300 has 301 integer digits with no exponent, plus ".0", which makes 303 characters. Only the
  // first five and the last two characters are checked.
  EXPECT_EQ(fields.at(10).size(), 303u);
  EXPECT_EQ(fields.at(10).substr(0, 5), "10000");
  EXPECT_EQ(fields.at(10).substr(301), ".0");
}

TEST_F(CsvExport, FlagsAreWordsAndRankIsEmptyUntilRanked) {
  conn_
      .exec(
          "INSERT INTO ads (fingerprint, lp_has_video, lp_has_form, lp_has_cta, rank, "
          "total_score) VALUES ('a', 1, 0, NULL, NULL, 2), ('b', 5, 1, 0, 17, 1)")
      .value();
  const auto rows = records(export_csv());
  ASSERT_EQ(rows.size(), 2u);
  const auto a = split(rows[0]);
  const auto b = split(rows[1]);
  // Any nonzero flag is true, while zero and NULL are false. A NULL rank gives an empty field. Row
  // a comes first because its total score (2) is higher than b's (1).
  EXPECT_EQ(std::vector<std::string>(a.begin() + 29, a.end()),
            (std::vector<std::string>{"true", "false", "false", "", "", ""}));
  EXPECT_EQ(std::vector<std::string>(b.begin() + 29, b.end()),
            (std::vector<std::string>{"true", "true", "false", "", "", "17"}));
}

TEST_F(CsvExport, UnreadableRowsAreLeftOut) {
  insert("first", 3);
  insert("second", 2);
  insert("third", 1);
  // A blob in the headline, one of the exported columns, makes that row unreadable. The export
  // skips it and keeps the other rows in score order.
  conn_.exec("UPDATE ads SET headline = X'00' WHERE headline = 'second'").value();
  const auto rows = records(export_csv());
  ASSERT_EQ(rows.size(), 2u);
  EXPECT_EQ(split(rows[0]).at(1), "first");
  EXPECT_EQ(split(rows[1]).at(1), "third");
}

// Only the exported columns are read: a value that cannot be read in any
// other column (the raw record here) does not cost the ad its record.
TEST_F(CsvExport, UnreadableValuesOutsideTheExportedColumnsKeepTheRow) {
  insert("first", 2);
  insert("second", 1);
  // raw_data is not exported, so a blob there does not affect the row.
  conn_.exec("UPDATE ads SET raw_data = X'00' WHERE headline = 'first'").value();
  const auto rows = records(export_csv());
  ASSERT_EQ(rows.size(), 2u);
  EXPECT_EQ(split(rows[0]).at(1), "first");
}

TEST_F(CsvExport, KeepsTheTenThousandBestOf10001) {
  // 10007 is prime and i stays below it, so i*7919 mod 10007 is different for each i. All 10001
  // scores are therefore distinct, and exactly one is the lowest.
  conn_
      .exec(
          "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 10001) "
          "INSERT INTO ads (fingerprint, headline, total_score) "
          "SELECT 'fp' || i, 'ad ' || i, (i * 7919) % 10007 + 0.5 FROM n")
      .value();
  const std::string lowest =
      query_text(conn_, "SELECT headline FROM ads ORDER BY total_score ASC LIMIT 1");
  const auto rows = records(export_csv());
  ASSERT_EQ(rows.size(), 10000u);
  // Starts above every generated score (the largest is under 10007), so the first row passes the
  // order check.
  double previous = 1e9;
  for (const auto& row : rows) {
    const auto fields = split(row);
    ASSERT_NE(fields.at(1), lowest);
    const double score = std::stod(fields.at(10));
    // Scores must not increase from one record to the next, which confirms the best-first order.
    ASSERT_LE(score, previous);
    previous = score;
  }
}

TEST_F(CsvExport, PreambleComesFirstInTheSameText) {
  insert("h", 1);
  const std::string bom = "\xEF\xBB\xBF";
  // The preamble is put before the header in the same string. Everything after it is the same as
  // the export without one.
  const std::string csv = db::export_ads_csv(conn_, bom).value();
  EXPECT_EQ(csv.substr(0, 3), bom);
  EXPECT_EQ(csv.substr(3), export_csv());
}

TEST_F(CsvExport, AFailingQueryFailsTheCall) {
  conn_.exec("DROP TABLE ads").value();
  auto csv = db::export_ads_csv(conn_);
  ASSERT_TRUE(csv.has_error());
  // The error text is SQLite's own message for the failed query.
  EXPECT_EQ(csv.error().text, "no such table: ads");
}

// Python's csv module reads every field back unchanged.
TEST_F(CsvExport, AnotherCsvReaderGetsEveryFieldBack) {
  const std::vector<std::string> texts = {
      "plain",
      "with, comma",
      "with \"quotes\" inside",
      "\"starts and ends with quotes\"",
      "line\nfeed",
      "crlf\r\nline",
      "lone\rreturn",
      "  spaces around  ",
      "",
      "non-ASCII: caf\xC3\xA9, \xE6\x9D\xB1\xE4\xBA\xAC, \xF0\x9F\x98\x80",
      ",\",\n\",",
  };
  auto stmt = db::Statement::prepare(conn_,
                                     "INSERT INTO ads (fingerprint, headline, advertiser, "
                                     "ad_label, lp_cta_text, category, total_score) "
                                     "VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7)")
                  .value();
  // Each text goes into the headline and into four other columns, rotated by one position per row,
  // so every text appears in every column. Scores of 100, 99, ... keep the rows in insert order.
  for (std::size_t i = 0; i < texts.size(); ++i) {
    const std::string fingerprint = "fp" + std::to_string(i);
    stmt.reset();
    stmt.bind(1, std::string_view(fingerprint));
    stmt.bind(2, std::string_view(texts[i]));
    stmt.bind(3, std::string_view(texts[(i + 1) % texts.size()]));
    stmt.bind(4, std::string_view(texts[(i + 2) % texts.size()]));
    stmt.bind(5, std::string_view(texts[(i + 3) % texts.size()]));
    stmt.bind(6, std::string_view(texts[(i + 4) % texts.size()]));
    stmt.bind(7, 100.0 - static_cast<double>(i));
    stmt.run().value();
  }

  const auto read = testing_support::read_csv_with_python(export_csv(), dir_);
  // One header row plus one record per text, each with all 35 fields. Embedded line feeds and
  // carriage returns must not split a record.
  ASSERT_EQ(read.size(), texts.size() + 1);
  EXPECT_EQ(read[0].size(), 35u);
  EXPECT_EQ(read[0][34], "rank");
  for (std::size_t i = 0; i < texts.size(); ++i) {
    const auto& fields = read[i + 1];
    ASSERT_EQ(fields.size(), 35u) << i;
    EXPECT_EQ(fields[1], texts[i]) << i;
    EXPECT_EQ(fields[2], texts[(i + 1) % texts.size()]) << i;
    EXPECT_EQ(fields[3], texts[(i + 2) % texts.size()]) << i;
    EXPECT_EQ(fields[32], texts[(i + 3) % texts.size()]) << i;
    EXPECT_EQ(fields[33], texts[(i + 4) % texts.size()]) << i;
    // i is unsigned, but 100 - i stays positive for these eleven rows. The scores therefore come
    // back as "100.0", "99.0", and so on.
    EXPECT_EQ(fields[10], std::to_string(100 - i) + ".0") << i;
  }
}

}  // namespace
