/*
 * Tests row_to_ad, which maps a statement's current row to a models::Ad by finding each field's
 * column by name. The tests cover schema and NULL defaults, lookup by name with the columns
 * reversed, and the error text for out-of-range values, wrong types, invalid text and missing
 * columns. A `loose` table with the same column names but no declared types stores values the real
 * table would refuse or convert. A round trip driven by the Members description of Ad checks
 * insert, mapping and the JSON writer field by field. The last test reuses one Ad across rows read
 * through AdsById.
 */
#include "db/row_to_ad.hpp"

#include <gtest/gtest.h>
#include <boost/json/parse.hpp>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "db/ads.hpp"
#include "db/sqlite.hpp"
#include "json/writer.hpp"
#include "support/store_db.hpp"
#include "support/temp_dir.hpp"

namespace {

using testing_support::open_store;
using testing_support::query_text;

// dir_ is declared before conn_, so the folder exists before the store is opened in it and
// outlives the connection.
class RowToAd : public testing::Test {
 protected:
  // Maps the first row of `sql`.
  db::DbResult<models::Ad> map_first(const std::string& sql) {
    // Errors from prepare and step are passed back unchanged. An empty result is flagged as a test
    // failure before the row is mapped.
    auto stmt = db::Statement::prepare(conn_, sql);
    if (!stmt) return stmt.error();
    auto row = stmt->step();
    if (!row) return row.error();
    EXPECT_TRUE(*row) << "no row for " << sql;
    return db::row_to_ad(*stmt);
  }

  // The names of the ads columns, in table order.
  std::vector<std::string> column_names() {
    // The names come from `SELECT *`, so they follow table order; they are used to build selects
    // and the `loose` table.
    auto stmt = db::Statement::prepare(conn_, "SELECT * FROM ads").value();
    std::vector<std::string> names;
    for (int i = 0; i < stmt.column_count(); ++i) names.emplace_back(stmt.column_name(i));
    return names;
  }

  testing_support::TempDir dir_;
  db::Connection conn_ = open_store(dir_);
};

TEST_F(RowToAd, RowWithOnlyAFingerprintMapsToTheSchemaDefaults) {
  conn_.exec("INSERT INTO ads (fingerprint) VALUES ('only')").value();
  // Read after the insert, so the stored first_seen can only equal it or be earlier.
  const std::string now = query_text(conn_, "SELECT datetime('now')");

  auto ad = map_first("SELECT * FROM ads").value();
  // The first row of a new table gets rowid 1.
  EXPECT_EQ(ad.id, 1);
  EXPECT_EQ(ad.fingerprint, "only");
  for (const auto* text :
       {&ad.headline, &ad.advertiser, &ad.source_url, &ad.lp_url, &ad.lp_final_url, &ad.image_url,
        &ad.video_url, &ad.thumbnail_url, &ad.image_local_path, &ad.screenshot_path,
        &ad.lp_html_path, &ad.ad_label, &ad.category, &ad.headline_patterns, &ad.lp_cta_text,
        &ad.emoji_reactions, &ad.raw_data}) {
    EXPECT_FALSE(*text);
  }
  for (const auto* number :
       {&ad.page_position, &ad.headline_word_count, &ad.lp_word_count, &ad.rank}) {
    EXPECT_FALSE(*number);
  }
  for (bool flag : {ad.headline_has_number, ad.headline_has_question, ad.lp_has_video,
                    ad.lp_has_form, ad.lp_has_cta}) {
    EXPECT_FALSE(flag);
  }
  EXPECT_EQ(ad.like_count, 0);
  EXPECT_EQ(ad.comment_count, 0);
  EXPECT_EQ(ad.share_count, 0);
  // times_seen defaults to 1, unlike the other counts, which default to 0.
  EXPECT_EQ(ad.times_seen, 1);
  for (double score :
       {ad.longevity_days, ad.headline_score, ad.engagement_score, ad.image_score, ad.lp_score,
        ad.freshness_score, ad.saturation_penalty, ad.network_signal_score, ad.velocity_score,
        ad.multi_network_score, ad.portfolio_score, ad.proven_score, ad.total_score}) {
    EXPECT_EQ(score, 0.0);
  }
  // Stored by the engine at the insert; the clock may have moved on a second.
  ASSERT_TRUE(ad.first_seen);
  // Same length as the engine's datetime text, so a string comparison orders the two times.
  EXPECT_EQ(ad.first_seen->size(), now.size());
  EXPECT_LE(*ad.first_seen, now);
  EXPECT_EQ(ad.last_seen, ad.first_seen);
}

// Explicit NULLs in columns that have defaults still map to those defaults: the mapper supplies
// them, not the table.
TEST_F(RowToAd, NullFlagsCountsAndScoresMapToTheirDefaults) {
  conn_
      .exec(
          "INSERT INTO ads (fingerprint, headline_has_number, headline_has_question, "
          "lp_has_video, lp_has_form, lp_has_cta, like_count, comment_count, share_count, "
          "times_seen, longevity_days, headline_score, engagement_score, image_score, lp_score, "
          "freshness_score, saturation_penalty, network_signal_score, velocity_score, "
          "multi_network_score, portfolio_score, proven_score, total_score, first_seen, "
          "last_seen) VALUES ('nulls', NULL, NULL, NULL, NULL, NULL, NULL, NULL, NULL, NULL, "
          "NULL, NULL, NULL, NULL, NULL, NULL, NULL, NULL, NULL, NULL, NULL, NULL, NULL, NULL, "
          "NULL)")
      .value();
  auto ad = map_first("SELECT * FROM ads").value();
  EXPECT_FALSE(ad.headline_has_number || ad.headline_has_question || ad.lp_has_video ||
               ad.lp_has_form || ad.lp_has_cta);
  EXPECT_EQ(ad.like_count + ad.comment_count + ad.share_count, 0);
  // NULL times_seen still maps to 1, matching its default above.
  EXPECT_EQ(ad.times_seen, 1);
  EXPECT_EQ(ad.longevity_days, 0.0);
  EXPECT_EQ(ad.total_score, 0.0);
  EXPECT_EQ(ad.proven_score, 0.0);
  // A NULL time stays absent rather than taking a default.
  EXPECT_FALSE(ad.first_seen);
  EXPECT_FALSE(ad.last_seen);
}

// Each column holds a value of its own; the columns are then selected in
// reverse order, so a field read by position instead of by name shows.
TEST_F(RowToAd, FindsEveryColumnByName) {
  // The 47 values follow table order. The int32 fields take the extreme values -2147483648 and
  // 2147483647, and lp_url is an empty string to show that empty text is present, not absent.
  conn_
      .exec(
          "INSERT INTO ads VALUES (41, 'fp', 'h', 'adv', 'src', '', 'final', 'img', 'vid', "
          "'thumb', 'ilp', 'shot', 'html', 'Label', 'cat', -2147483648, 4, 1, 0, 'pat', 7, 0, 1, "
          "'Buy', 2147483647, 10, 11, 12, 'emo', '2024-01-02 03:04:05', '2024-01-03 03:04:05', "
          "13, 1.5, 2, 0.25, 3.5, 4.5, 5.5, 6.5, 7.5, 8.5, 9.5, 10.5, 11.5, 12.5, 3, "
          "'{\"k\":\"\xC3\xA9\"}')")
      .value();
  auto names = column_names();
  ASSERT_EQ(names.size(), 47u);
  std::string sql = "SELECT ";
  // Builds "SELECT raw_data, rank, ..., id FROM ads": only the table's first column, listed last,
  // is followed by FROM.
  for (auto it = names.rbegin(); it != names.rend(); ++it) {
    sql += *it + (it + 1 == names.rend() ? " FROM ads" : ", ");
  }
  auto ad = map_first(sql).value();

  EXPECT_EQ(ad.id, 41);
  EXPECT_EQ(ad.fingerprint, "fp");
  EXPECT_EQ(ad.headline, "h");
  EXPECT_EQ(ad.advertiser, "adv");
  EXPECT_EQ(ad.source_url, "src");
  EXPECT_EQ(ad.lp_url, "");
  EXPECT_EQ(ad.lp_final_url, "final");
  EXPECT_EQ(ad.image_url, "img");
  EXPECT_EQ(ad.video_url, "vid");
  EXPECT_EQ(ad.thumbnail_url, "thumb");
  EXPECT_EQ(ad.image_local_path, "ilp");
  EXPECT_EQ(ad.screenshot_path, "shot");
  EXPECT_EQ(ad.lp_html_path, "html");
  EXPECT_EQ(ad.ad_label, "Label");
  EXPECT_EQ(ad.category, "cat");
  EXPECT_EQ(ad.page_position, -2147483648);
  EXPECT_EQ(ad.headline_word_count, 4);
  EXPECT_TRUE(ad.headline_has_number);
  EXPECT_FALSE(ad.headline_has_question);
  EXPECT_EQ(ad.headline_patterns, "pat");
  EXPECT_TRUE(ad.lp_has_video);  // any integer but 0 is true
  EXPECT_FALSE(ad.lp_has_form);
  EXPECT_TRUE(ad.lp_has_cta);
  EXPECT_EQ(ad.lp_cta_text, "Buy");
  EXPECT_EQ(ad.lp_word_count, 2147483647);
  EXPECT_EQ(ad.like_count, 10);
  EXPECT_EQ(ad.comment_count, 11);
  EXPECT_EQ(ad.share_count, 12);
  EXPECT_EQ(ad.emoji_reactions, "emo");
  EXPECT_EQ(ad.first_seen, "2024-01-02 03:04:05");
  EXPECT_EQ(ad.last_seen, "2024-01-03 03:04:05");
  EXPECT_EQ(ad.times_seen, 13);
  EXPECT_EQ(ad.longevity_days, 1.5);
  EXPECT_EQ(ad.headline_score, 2.0);  // an integer read as a double
  EXPECT_EQ(ad.engagement_score, 0.25);
  EXPECT_EQ(ad.image_score, 3.5);
  EXPECT_EQ(ad.lp_score, 4.5);
  EXPECT_EQ(ad.freshness_score, 5.5);
  EXPECT_EQ(ad.saturation_penalty, 6.5);
  EXPECT_EQ(ad.network_signal_score, 7.5);
  EXPECT_EQ(ad.velocity_score, 8.5);
  EXPECT_EQ(ad.multi_network_score, 9.5);
  EXPECT_EQ(ad.portfolio_score, 10.5);
  EXPECT_EQ(ad.proven_score, 11.5);
  EXPECT_EQ(ad.total_score, 12.5);
  EXPECT_EQ(ad.rank, 3);
  EXPECT_EQ(ad.raw_data, "{\"k\":\"\xC3\xA9\"}");
}

// Values that the table's constraints and affinities would refuse or convert
// are stored in `loose`, a copy of the ads columns without declared types.
class LooseRowToAd : public RowToAd {
 protected:
  void SetUp() override {
    // Yields "CREATE TABLE loose (id, fingerprint, ...)". Untyped columns keep each value as
    // written, with no affinity conversion.
    std::string create = "CREATE TABLE loose (";
    auto names = column_names();
    for (std::size_t i = 0; i < names.size(); ++i) create += (i ? ", " : "") + names[i];
    conn_.exec((create + ")").c_str()).value();
    conn_.exec("INSERT INTO ads (fingerprint) VALUES ('ok'); INSERT INTO loose SELECT * FROM ads")
        .value();
  }

  // Applies `assignments` to the stored row, then maps `select`.
  void check(const std::string& assignments, const std::string& expected_error,
             const std::string& select = "SELECT * FROM loose") {
    // Each call updates the row, expects a mapping error, then restores `loose` to the default ads
    // row, so the checks do not affect one another.
    SCOPED_TRACE(assignments + " / " + select);
    conn_.exec(("UPDATE loose SET " + assignments).c_str()).value();
    auto ad = map_first(select);
    ASSERT_TRUE(ad.has_error());
    EXPECT_EQ(ad.error().text, expected_error);
    // Code 0 marks an error raised by the mapper, not by the database engine.
    EXPECT_EQ(ad.error().code, 0);
    conn_.exec("DELETE FROM loose; INSERT INTO loose SELECT * FROM ads").value();
  }
};

TEST_F(LooseRowToAd, NamesTheFirstFieldThatCannotBeRead) {
  // 3000000000 is above the int32 maximum of 2147483647. With SELECT *, each index is the column's
  // table position.
  check("like_count = 3000000000", "Integer 3000000000 out of range at index 25");
  check("page_position = -2147483649", "Integer -2147483649 out of range at index 15");
  check("rank = 2147483648", "Integer 2147483648 out of range at index 45");
  // 4294967297 is 2^32 + 1. Truncated to 32 bits it would read as 1, so the error shows the full
  // value is range-checked.
  check("times_seen = 4294967297", "Integer 4294967297 out of range at index 31");
  check("total_score = 'abc'", "Invalid column type Text at index: 44, name: total_score");
  check("longevity_days = X'00'", "Invalid column type Blob at index: 32, name: longevity_days");
  check("id = NULL", "Invalid column type Null at index: 0, name: id");
  check("id = 1.0", "Invalid column type Real at index: 0, name: id");
  check("fingerprint = NULL", "Invalid column type Null at index: 1, name: fingerprint");
  check("fingerprint = X'6670'", "Invalid column type Blob at index: 1, name: fingerprint");
  check("headline = 12", "Invalid column type Integer at index: 2, name: headline");
  check("lp_has_cta = 0.5", "Invalid column type Real at index: 22, name: lp_has_cta");
  check("lp_has_form = 'true'", "Invalid column type Text at index: 21, name: lp_has_form");
  check("like_count = 1.0", "Invalid column type Real at index: 25, name: like_count");
  check("rank = '1'", "Invalid column type Text at index: 45, name: rank");
  // Text stored from bytes that are not valid UTF-8 is refused, and the message gives the offset
  // of the bad sequence.
  check("headline = CAST(X'41C328' AS TEXT)",
        "Conversion error from type Text at index: 2, invalid utf-8 sequence of 1 bytes from "
        "index 1");
  check("fingerprint = CAST(X'80' AS TEXT)",
        "Conversion error from type Text at index: 1, invalid utf-8 sequence of 1 bytes from "
        "index 0");
  check("raw_data = CAST(X'616263E282' AS TEXT)",
        "Conversion error from type Text at index: 46, incomplete utf-8 byte sequence from "
        "index 3");
  // Two bad fields: the earlier one is reported.
  check("total_score = 'x', advertiser = X'01'",
        "Invalid column type Blob at index: 3, name: advertiser");
}

TEST_F(LooseRowToAd, ReportsAMissingColumnByNameInFieldOrder) {
  // With only id and fingerprint selected, headline is the first field with no column, so it is
  // the one named.
  check("id = id", "Invalid column name: headline", "SELECT id, fingerprint FROM loose");
  auto names = column_names();
  std::string all_but_raw_data = "SELECT ";
  // Every column except the last one in table order, raw_data, which is also the last field read.
  for (std::size_t i = 0; i + 1 < names.size(); ++i) {
    all_but_raw_data += (i ? ", " : "") + names[i];
  }
  check("id = id", "Invalid column name: raw_data", all_but_raw_data + " FROM loose");
  // A bad field before the missing column fails first.
  check("id = id", "Invalid column type Null at index: 1, name: fingerprint",
        "SELECT id, NULL AS fingerprint FROM loose");
  // The index is the position in the result, not in the table.
  check("total_score = 'x'", "Invalid column type Text at index: 0, name: total_score",
        "SELECT total_score, * FROM loose");
}

// Integers in score columns read as doubles, any non-zero integer including a negative one is a
// true flag, and both int32 limits fit.
TEST_F(LooseRowToAd, AcceptsIntegerScoresAndAnyNonZeroFlag) {
  conn_
      .exec(
          "UPDATE loose SET total_score = 7, longevity_days = -2, lp_has_video = -5, "
          "like_count = 2147483647, comment_count = -2147483648")
      .value();
  auto ad = map_first("SELECT * FROM loose").value();
  EXPECT_EQ(ad.total_score, 7.0);
  EXPECT_EQ(ad.longevity_days, -2.0);
  EXPECT_TRUE(ad.lp_has_video);
  EXPECT_EQ(ad.like_count, 2147483647);
  EXPECT_EQ(ad.comment_count, -2147483648);
}

// Every field of Ad, whichever the description lists, goes through the store
// and the JSON writer unchanged: a row written field by field (bound by the
// field's name) maps back to the same Ad, and the JSON object holds each
// field's value under its name, in field order.
class AdRoundTrip : public RowToAd {
 protected:
  // A value of its own for each field, from the field's position `i`;
  // optional fields present or absent as `present` says.
  struct Filler {
    // i is the field's position in the Members order, so each field gets a value of its own.
    std::size_t i;
    bool present;
    // 9000000000 plus i lies beyond the int32 range, so a 32-bit path anywhere would change it.
    void operator()(std::int64_t& v) const { v = 9'000'000'000 + static_cast<std::int64_t>(i); }
    void operator()(std::int32_t& v) const { v = -1000 - static_cast<std::int32_t>(i); }
    void operator()(bool& v) const { v = i % 2 == 1; }
    void operator()(double& v) const { v = static_cast<double>(i) + 0.25; }
    // The string holds a quote, a newline and two non-ASCII bytes, which test JSON escaping and
    // the UTF-8 check on reading.
    void operator()(std::string& v) const { v = "text \"" + std::to_string(i) + "\"\n\xC3\xA9"; }
    template <class T>
    void operator()(std::optional<T>& v) const {
      // Reset first so an absent field is empty, then filled by the same rule as a plain field of
      // its type.
      v.reset();
      if (present) (*this)(v.emplace());
    }
  };

  static models::Ad make_ad(bool present) {
    models::Ad ad;
    std::size_t i = 0;
    // mp_for_each visits each member descriptor in order; `ad.*d.pointer` is that field of `ad`.
    boost::mp11::mp_for_each<models::Members<models::Ad>>([&](auto d) {
      Filler{i++, present}(ad.*d.pointer);
    });
    return ad;
  }

  void store(const models::Ad& ad) {
    // Builds "INSERT INTO ads (a, b, ...) VALUES (:a, :b, ...)" from kAdColumns. Each field is
    // then bound by the parameter named after it, so a Members name with no matching column fails
    // at parameter_index.
    std::string columns;
    std::string parameters;
    for (std::string_view name : db::kAdColumns) {
      columns += (columns.empty() ? "" : ", ") + std::string(name);
      parameters += (parameters.empty() ? ":" : ", :") + std::string(name);
    }
    auto insert = db::Statement::prepare(
                      conn_, "INSERT INTO ads (" + columns + ") VALUES (" + parameters + ")")
                      .value();
    boost::mp11::mp_for_each<models::Members<models::Ad>>([&](auto d) {
      const int index = insert.parameter_index(":" + std::string(d.name)).value();
      insert.bind(index, ad.*d.pointer);
    });
    insert.run().value();
  }

  static void expect_json(const boost::json::value& json, std::int64_t v) {
    EXPECT_EQ(json.as_int64(), v);
  }
  // int32 fields are written as JSON integers and compared through as_int64.
  static void expect_json(const boost::json::value& json, std::int32_t v) {
    EXPECT_EQ(json.as_int64(), v);
  }
  static void expect_json(const boost::json::value& json, bool v) { EXPECT_EQ(json.as_bool(), v); }
  static void expect_json(const boost::json::value& json, double v) {
    EXPECT_EQ(json.as_double(), v);
  }
  static void expect_json(const boost::json::value& json, const std::string& v) {
    EXPECT_EQ(json.as_string(), v);
  }
  template <class T>
  static void expect_json(const boost::json::value& json, const std::optional<T>& v) {
    if (v) {
      expect_json(json, *v);
    } else {
      // An absent optional must appear as JSON null, not as a missing key.
      EXPECT_TRUE(json.is_null());
    }
  }

  void check(const models::Ad& ad) {
    // Emptying the table ensures map_first reads the row just stored.
    conn_.exec("DELETE FROM ads").value();
    store(ad);
    const models::Ad read = map_first("SELECT * FROM ads").value();

    std::string text;
    json::Writer writer(text);
    models::serialize(read, writer);
    const boost::json::object object = boost::json::parse(text).as_object();
    // One key per column: the writer emits neither extra nor missing members.
    ASSERT_EQ(object.size(), db::kAdColumnCount) << text;

    // The object's members are walked alongside the Members list, so key order is checked as well
    // as values.
    auto member = object.begin();
    boost::mp11::mp_for_each<models::Members<models::Ad>>([&](auto d) {
      SCOPED_TRACE(d.name);
      EXPECT_EQ(read.*d.pointer, ad.*d.pointer);
      EXPECT_EQ(member->key(), d.name);
      expect_json(member->value(), ad.*d.pointer);
      ++member;
    });
  }
};

TEST_F(AdRoundTrip, EveryFieldWithValues) {
  check(make_ad(true));
}

TEST_F(AdRoundTrip, EveryOptionalFieldAbsent) {
  check(make_ad(false));
}

// One Ad that takes row after row (as the list readers use it) ends up as
// each row read into a fresh Ad: nothing of an earlier row stays where a
// later one has NULL.
TEST_F(AdRoundTrip, OneAdTakesRowAfterRow) {
  const models::Ad full = make_ad(true);
  store(full);
  conn_
      .exec(
          "INSERT INTO ads (fingerprint, headline_has_number, like_count, times_seen, "
          "total_score, rank) VALUES ('nulls', NULL, NULL, NULL, NULL, NULL)")
      .value();
  // A rowid left unset becomes one more than the largest in the table, which is full.id here.
  const std::int64_t nulls = full.id + 1;
  auto by_id = db::AdsById::prepare(conn_).value();
  models::Ad reused;
  // Alternating the full row and the NULL row shows that each NULL clears what the previous row
  // had set in `reused`.
  for (const std::int64_t id : {full.id, nulls, full.id, nulls}) {
    SCOPED_TRACE(id);
    ASSERT_TRUE(by_id.read_into(id, reused).value());
    // A fresh Ad read by id is the reference that each field of `reused` must equal.
    const models::Ad fresh = db::get_ad_by_id(conn_, id).value().value();
    boost::mp11::mp_for_each<models::Members<models::Ad>>([&](auto d) {
      SCOPED_TRACE(d.name);
      EXPECT_EQ(reused.*d.pointer, fresh.*d.pointer);
    });
  }
}

}  // namespace
