/*
 * Checks the settings key/value store. Each typed getter reads one key's text and parses it as
 * JSON by strict rules. It falls back to a built-in default when the row is missing, NULL, not
 * text, not valid UTF-8 or unreadable. Each setter writes its value as compact JSON, replacing the
 * whole stored text. The Settings fixture opens a fresh store per test, and its helpers write raw
 * texts or raw SQL values so the reader rules can be probed with values no setter would produce.
 * The kWriters table drives the failure tests, which check that a failed write keeps the previous
 * text and surfaces the engine's error.
 */
#include "db/settings.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <string>
#include <vector>

#include "db/sqlite.hpp"
#include "support/store_db.hpp"
#include "support/temp_dir.hpp"

namespace {

using testing_support::open_store;
using testing_support::query_text;
using Texts = std::vector<std::string>;

// The network list get_enabled_networks returns whenever the stored value cannot be read; its
// order is the order expected back.
const Texts kKnown = {"sponsored", "taboola", "outbrain", "mgid", "revcontent", "reddit", "meta"};

// The exact text set_scan_settings writes for default ScanSettings, keys in this order with no
// spaces. Tests also expect this text back whenever a stored value is rejected.
const std::string kDefaultScanText =
    R"({"auto_scan":true,"interval_minutes":120,"setup_complete":false})";
// The exact text written for default ScoringWeights. Every weight carries a decimal point (2.0,
// 0.0), so whole numbers are not written bare.
const std::string kDefaultWeightsText =
    R"({"headline_score":2.0,"engagement_score":1.0,"image_score":0.3,"lp_score":2.5,)"
    R"("freshness_score":2.0,"saturation_penalty":2.0,"network_signal_score":2.5,)"
    R"("velocity_score":1.0,"multi_network_score":1.5,"portfolio_score":0.5,"proven_score":0.0})";

// Renders settings with the same key order and spacing as kDefaultScanText, so one string equality
// compares a read result with a JSON text. Negative and large intervals print as plain integers.
std::string scan_text(const models::ScanSettings& s) {
  return "{\"auto_scan\":" + std::string(s.auto_scan ? "true" : "false") +
         ",\"interval_minutes\":" + std::to_string(s.interval_minutes) +
         ",\"setup_complete\":" + (s.setup_complete ? "true" : "false") + "}";
}

// One decimal text per member in kScoringWeightMembers, so two ScoringWeights compare field by
// field in one EXPECT_EQ. std::to_string prints six decimals, so it sees no difference beyond that
// precision.
Texts weights_of(const models::ScoringWeights& w) {
  Texts out;
  for (const auto& m : models::kScoringWeightMembers) out.push_back(std::to_string(w.*m.value));
  return out;
}

// Gives each test its own temporary directory and a store opened inside it. dir_ is declared
// first, so it is built before conn_ and destroyed after it.
class Settings : public testing::Test {
 protected:
  // The stored text of `key`, "NULL" when there is no row.
  std::string stored(const std::string& key) {
    // Reads the raw column without any getter's parsing, so a test sees exactly what a setter
    // wrote.
    return query_text(conn_, "SELECT value FROM settings WHERE key = '" + key + "'");
  }
  void store(std::string_view key, std::string_view value) {
    // Goes through the generic set_setting, so texts that a typed getter rejects can still be
    // stored. A failing ASSERT here returns from this helper only, not from the calling test.
    ASSERT_TRUE(db::set_setting(conn_, key, value));
  }
  void store_sql(const std::string& key, const std::string& sql_value) {
    // sql_value is spliced in as an SQL expression, not a quoted text, so a test can store NULL,
    // blobs or numbers, which set_setting cannot express.
    const std::string sql =
        "INSERT OR REPLACE INTO settings (key, value) VALUES ('" + key + "', " + sql_value + ")";
    ASSERT_TRUE(conn_.exec(sql.c_str()));
  }

  testing_support::TempDir dir_;
  db::Connection conn_ = open_store(dir_);
};

// Checks every getter against its default. It is shared by the fresh-store test and the store with
// no settings table, where reads must still fall back to these values. An absent API key reads as
// nullopt, meta_use_defaults as true and extra keywords as an empty list.
void expect_all_defaults(db::Connection& conn) {
  EXPECT_EQ(db::get_qelvo_api_key(conn), std::nullopt);
  EXPECT_EQ(scan_text(db::get_scan_settings(conn)), kDefaultScanText);
  EXPECT_EQ(weights_of(db::get_scoring_weights(conn)), weights_of(models::ScoringWeights{}));
  EXPECT_EQ(db::get_enabled_networks(conn), kKnown);
  EXPECT_FALSE(db::get_media_buyer_mode(conn));
  EXPECT_TRUE(db::get_meta_use_defaults(conn));
  EXPECT_EQ(db::get_meta_extra_keywords(conn), Texts{});
}

TEST_F(Settings, NewDatabaseGivesEveryDefault) {
  expect_all_defaults(conn_);
  // Getters never write their defaults back, so the table stays empty after all of them have run.
  EXPECT_EQ(query_text(conn_, "SELECT COUNT(*) FROM settings"), "0");
}

// Setters store compact JSON with no whitespace. String arrays escape quotes and backslashes and
// write a tab as \t. The API key is stored raw, not as a JSON string, with its spaces kept.
TEST_F(Settings, StoresCompactTexts) {
  ASSERT_TRUE(db::set_scan_settings(conn_, {}));
  EXPECT_EQ(stored("scan_settings"), kDefaultScanText);
  ASSERT_TRUE(db::set_scoring_weights(conn_, {}));
  EXPECT_EQ(stored("scoring_weights"), kDefaultWeightsText);

  ASSERT_TRUE(db::set_media_buyer_mode(conn_, true));
  EXPECT_EQ(stored("media_buyer_mode"), "true");
  ASSERT_TRUE(db::set_meta_use_defaults(conn_, false));
  EXPECT_EQ(stored("meta_use_defaults"), "false");
  EXPECT_TRUE(db::get_media_buyer_mode(conn_));
  EXPECT_FALSE(db::get_meta_use_defaults(conn_));

  ASSERT_TRUE(db::set_enabled_networks(conn_, {"reddit", "mgid"}));
  EXPECT_EQ(stored("enabled_networks"), R"(["reddit","mgid"])");
  ASSERT_TRUE(db::set_meta_extra_keywords(conn_, {"say \"hi\"", "back\\slash", "tab\there"}));
  EXPECT_EQ(stored("meta_extra_keywords"), R"(["say \"hi\"","back\\slash","tab\there"])");
  EXPECT_EQ(db::get_meta_extra_keywords(conn_), (Texts{"say \"hi\"", "back\\slash", "tab\there"}));

  ASSERT_TRUE(db::set_qelvo_api_key(conn_, " key "));
  EXPECT_EQ(stored("qelvo_api_key"), " key ");
}

// Each set replaces the stored text whole. The final count of 2 shows that writing scan_settings
// twice updates one row rather than adding a second.
TEST_F(Settings, WritesReplaceWholeAndReadBack) {
  const models::ScanSettings scan{false, 1, true};  // the store checks no ranges
  ASSERT_TRUE(db::set_scan_settings(conn_, scan));
  EXPECT_EQ(scan_text(db::get_scan_settings(conn_)), scan_text(scan));

  models::ScoringWeights weights;
  weights.headline_score = 50.0;
  weights.proven_score = 0.1 + 0.2;  // 0.30000000000000004 survives the round trip
  ASSERT_TRUE(db::set_scoring_weights(conn_, weights));
  const auto back = db::get_scoring_weights(conn_);
  EXPECT_EQ(back.headline_score, 50.0);
  EXPECT_EQ(back.proven_score, 0.1 + 0.2);

  ASSERT_TRUE(db::set_scan_settings(conn_, {}));
  EXPECT_EQ(stored("scan_settings"), kDefaultScanText);
  EXPECT_EQ(query_text(conn_, "SELECT COUNT(*) FROM settings"), "2");
}

// One reading case: the raw stored text, and the JSON text scan_text should build from what
// get_scan_settings returns.
struct ScanCase {
  const char* stored;
  const char* read;  // the settings read, as their JSON text
};

// A readable value is either an object with exactly the three keys or a three-element array in
// field order, with surrounding whitespace allowed. In the object, each key appears once with the
// right JSON type, in any order, and unknown keys are ignored. interval_minutes must be an integer
// literal within int range: 2147483647 is kept, while 2147483648, 90.0, 60.5 and "90" are
// rejected. A missing, duplicated or differently cased key, a wrong array length or trailing text
// turns the whole value into the defaults.
TEST_F(Settings, ScanSettingsReadingRules) {
  const ScanCase cases[] = {
      {R"({"auto_scan":false,"interval_minutes":60,"setup_complete":true})",
       R"({"auto_scan":false,"interval_minutes":60,"setup_complete":true})"},
      {" \n[false,60,true]\t",
       R"({"auto_scan":false,"interval_minutes":60,"setup_complete":true})"},
      {R"({"setup_complete":true,"x":[1,{}],"interval_minutes":-7,"auto_scan":false})",
       R"({"auto_scan":false,"interval_minutes":-7,"setup_complete":true})"},
      {R"({"auto_scan":false,"interval_minutes":2147483647,"setup_complete":true})",
       R"({"auto_scan":false,"interval_minutes":2147483647,"setup_complete":true})"},
      // Unreadable: the defaults replace the whole value.
      {R"({"auto_scan":false,"interval_minutes":60})", kDefaultScanText.c_str()},
      {R"({"auto_scan":false,"interval_minutes":90.0,"setup_complete":true})",
       kDefaultScanText.c_str()},
      {R"({"auto_scan":false,"interval_minutes":60.5,"setup_complete":true})",
       kDefaultScanText.c_str()},
      {R"({"auto_scan":false,"interval_minutes":"90","setup_complete":true})",
       kDefaultScanText.c_str()},
      {R"({"auto_scan":false,"interval_minutes":2147483648,"setup_complete":true})",
       kDefaultScanText.c_str()},
      {R"({"auto_scan":null,"interval_minutes":60,"setup_complete":true})",
       kDefaultScanText.c_str()},
      {R"({"auto_scan":1,"interval_minutes":60,"setup_complete":true})", kDefaultScanText.c_str()},
      {R"({"Auto_scan":false,"interval_minutes":60,"setup_complete":true})",
       kDefaultScanText.c_str()},
      {R"({"auto_scan":false,"auto_scan":false,"interval_minutes":60,"setup_complete":true})",
       kDefaultScanText.c_str()},
      {"[false,60]", kDefaultScanText.c_str()},
      {"[false,60,true,1]", kDefaultScanText.c_str()},
      {R"({"auto_scan":false,"interval_minutes":60,"setup_complete":true} x)",
       kDefaultScanText.c_str()},
      {"", kDefaultScanText.c_str()},
      {"\"text\"", kDefaultScanText.c_str()},
  };
  for (const auto& c : cases) {
    // Each case overwrites the previous one under the same key, so no case sees another's value.
    store("scan_settings", c.stored);
    EXPECT_EQ(scan_text(db::get_scan_settings(conn_)), c.read) << c.stored;
  }
}

// Weights read from an object or from an array of 10 or 11 numbers, and integer and exponent forms
// such as -4.5e1 read as doubles. Only proven_score may be missing, and then it reads 0.0. Any
// other missing weight, a null, string or overflowing value like 1e999, or any other array length
// resets every weight to its default.
TEST_F(Settings, ScoringWeightsReadingRules) {
  const models::ScoringWeights defaults;
  // Ten weights without proven_score: kept, proven_score 0.0; integers read as doubles.
  store("scoring_weights",
        R"({"headline_score":3,"engagement_score":1,"image_score":1,"lp_score":1,)"
        R"("freshness_score":1,"saturation_penalty":1,"network_signal_score":1,)"
        R"("velocity_score":1,"multi_network_score":1,"portfolio_score":-4.5e1})");
  auto read = db::get_scoring_weights(conn_);
  EXPECT_EQ(read.headline_score, 3.0);
  EXPECT_EQ(read.portfolio_score, -45.0);
  EXPECT_EQ(read.proven_score, 0.0);
  ASSERT_TRUE(db::set_scoring_weights(conn_, read));
  // The integer 3 read back is written again as 3.0. substr(0, 21) is exactly the length of
  // {"headline_score":3.0.
  EXPECT_EQ(stored("scoring_weights").substr(0, 21), R"({"headline_score":3.0)");

  // Ten positional numbers fill every weight except proven_score, which reads 0.0; an eleventh
  // number fills proven_score.
  store("scoring_weights", "[9,9,9,9,9,9,9,9,9,9]");
  read = db::get_scoring_weights(conn_);
  EXPECT_EQ(read.lp_score, 9.0);
  EXPECT_EQ(read.proven_score, 0.0);
  store("scoring_weights", "[9,9,9,9,9,9,9,9,9,9,7.5]");
  EXPECT_EQ(db::get_scoring_weights(conn_).proven_score, 7.5);

  const char* unreadable[] = {
      "[9,9,9,9,9,9,9,9,9]",
      "[9,9,9,9,9,9,9,9,9,9,9,9]",
      R"({"engagement_score":1,"image_score":1,"lp_score":1,"freshness_score":1,)"
      R"("saturation_penalty":1,"network_signal_score":1,"velocity_score":1,)"
      R"("multi_network_score":1,"portfolio_score":1,"proven_score":1})",
      R"({"headline_score":1,"engagement_score":1,"image_score":1,"lp_score":1,)"
      R"("freshness_score":1,"saturation_penalty":1,"network_signal_score":1,)"
      R"("velocity_score":1,"multi_network_score":1,"portfolio_score":1,"proven_score":null})",
      R"({"headline_score":"1","engagement_score":1,"image_score":1,"lp_score":1,)"
      R"("freshness_score":1,"saturation_penalty":1,"network_signal_score":1,)"
      R"("velocity_score":1,"multi_network_score":1,"portfolio_score":1})",
      R"({"headline_score":1e999,"engagement_score":1,"image_score":1,"lp_score":1,)"
      R"("freshness_score":1,"saturation_penalty":1,"network_signal_score":1,)"
      R"("velocity_score":1,"multi_network_score":1,"portfolio_score":1})",
      "{}",
      "null",
  };
  // defaults is a default-constructed ScoringWeights, so each unreadable text must yield exactly
  // the built-in weights.
  for (const char* text : unreadable) {
    store("scoring_weights", text);
    EXPECT_EQ(weights_of(db::get_scoring_weights(conn_)), weights_of(defaults)) << text;
  }
}

// A value stored as BLOB or NULL reads as if the key were absent, even when its bytes spell valid
// JSON; get_setting itself returns nullopt for the blob.
TEST_F(Settings, NonTextAndNullValuesGiveDefaults) {
  store_sql("media_buyer_mode", "CAST('true' AS BLOB)");
  store_sql("meta_use_defaults", "NULL");
  store_sql("enabled_networks", "x'5B5D'");  // the bytes of [] as a blob
  store_sql("scan_settings", "NULL");
  EXPECT_FALSE(db::get_media_buyer_mode(conn_));
  EXPECT_TRUE(db::get_meta_use_defaults(conn_));
  EXPECT_EQ(db::get_enabled_networks(conn_), kKnown);
  EXPECT_EQ(scan_text(db::get_scan_settings(conn_)), kDefaultScanText);
  EXPECT_EQ(db::get_setting(conn_, "media_buyer_mode"), std::nullopt);

  // A number given to a text column is stored as text.
  store_sql("qelvo_api_key", "12");
  EXPECT_EQ(db::get_qelvo_api_key(conn_), "12");
}

// Bytes that are not UTF-8, written from outside, are no text: the setting
// reads as missing, never as bytes handed on.
TEST_F(Settings, TextsThatAreNotUtf8GiveNoValue) {
  // Each text holds an invalid UTF-8 sequence. Both the generic get_setting and the typed getter
  // treat it as absent.
  const std::string invalid[] = {
      "q\xFF_live_key", "\xC3", "tail \xE2\x82", "\xC0\xAF", "\xED\xA0\x80", "\xF4\x90\x80\x80",
  };
  for (const auto& text : invalid) {
    store("qelvo_api_key", text);
    EXPECT_EQ(db::get_setting(conn_, "qelvo_api_key"), std::nullopt) << text;
    EXPECT_EQ(db::get_qelvo_api_key(conn_), std::nullopt) << text;
  }
  // One invalid element makes the whole array unreadable. Networks then fall back to kKnown and
  // keywords to an empty list, not to the valid elements alone.
  store("enabled_networks", "[\"meta\",\"\xFF\"]");
  EXPECT_EQ(db::get_enabled_networks(conn_), kKnown);
  store("meta_extra_keywords", "[\"shoes\",\"b\xC3\"]");
  EXPECT_EQ(db::get_meta_extra_keywords(conn_), Texts{});

  // Valid multi-byte UTF-8 passes through unchanged, so the check is for valid encoding, not for
  // ASCII only.
  store("qelvo_api_key", "qk_caf\xC3\xA9_\xF0\x9F\x94\x91");
  EXPECT_EQ(db::get_qelvo_api_key(conn_), "qk_caf\xC3\xA9_\xF0\x9F\x94\x91");
}

// Keys match byte for byte. A different case or a trailing space makes a separate key, which the
// typed getter ignores but get_setting finds under its exact spelling.
TEST_F(Settings, KeysCompareExactly) {
  store("Media_Buyer_Mode", "true");
  store("media_buyer_mode ", "true");
  EXPECT_FALSE(db::get_media_buyer_mode(conn_));
  EXPECT_EQ(db::get_setting(conn_, "media_buyer_mode ").value(), "true");
}

// Only the JSON literals true and false count, with optional surrounding whitespace. Anything else
// falls to the key's own default: false for media_buyer_mode, and true for meta_use_defaults.
TEST_F(Settings, BooleanTextsAreJsonBooleans) {
  const std::pair<const char*, bool> media[] = {
      {"true", true},    {" \r\ntrue\t", true}, {"false", false},  {"TRUE", false},
      {"True", false},   {"1", false},          {"yes", false},    {"", false},
      {"true x", false}, {"\"true\"", false},   {"[true]", false},
  };
  for (const auto& [text, expected] : media) {
    store("media_buyer_mode", text);
    EXPECT_EQ(db::get_media_buyer_mode(conn_), expected) << text;
  }
  const std::pair<const char*, bool> use_defaults[] = {
      {"false", false}, {" false ", false}, {"true", true},
      {"0", true},      {"FALSE", true},    {"", true},
  };
  for (const auto& [text, expected] : use_defaults) {
    store("meta_use_defaults", text);
    EXPECT_EQ(db::get_meta_use_defaults(conn_), expected) << text;
  }
}

// The API key comes back exactly as stored, whitespace included. Only the empty text maps to
// nullopt, and setting an empty key stores an empty text rather than removing the row.
TEST_F(Settings, CloudKeyIsReadExactly) {
  store("qelvo_api_key", "");
  EXPECT_EQ(db::get_qelvo_api_key(conn_), std::nullopt);
  store("qelvo_api_key", "  k-1 \n");
  EXPECT_EQ(db::get_qelvo_api_key(conn_), "  k-1 \n");
  ASSERT_TRUE(db::set_qelvo_api_key(conn_, ""));
  EXPECT_EQ(db::get_qelvo_api_key(conn_), std::nullopt);
  EXPECT_EQ(stored("qelvo_api_key"), "");
}

// The writer keeps only names exactly equal to a known network, with no case folding or trimming.
// Repeats are kept in their given order, and other names are dropped without error.
TEST_F(Settings, NetworkWriterKeepsExactKnownNamesWithRepeats) {
  ASSERT_TRUE(db::set_enabled_networks(conn_, {"Meta", "meta", "meta", " taboola", "facebook"}));
  EXPECT_EQ(stored("enabled_networks"), R"(["meta","meta"])");
  EXPECT_EQ(db::get_enabled_networks(conn_), (Texts{"meta", "meta"}));

  ASSERT_TRUE(db::set_enabled_networks(conn_, {"meta", "sponsored", "reddit", "meta\n"}));
  EXPECT_EQ(db::get_enabled_networks(conn_), (Texts{"meta", "sponsored", "reddit"}));

  ASSERT_TRUE(db::set_enabled_networks(conn_, {}));
  EXPECT_EQ(stored("enabled_networks"), "[]");
  EXPECT_EQ(db::get_enabled_networks(conn_), Texts{});

  // When every name is dropped, the stored value is an empty array, which reads back as an empty
  // list rather than kKnown.
  ASSERT_TRUE(db::set_enabled_networks(conn_, {"facebook", "MGID"}));
  EXPECT_EQ(stored("enabled_networks"), "[]");
}

// The reader applies no filtering: any JSON array of strings, including unknown names, repeats and
// padded text, comes back as stored. A non-array, a non-string element or trailing text gives
// kKnown.
TEST_F(Settings, NetworkReaderReturnsStoredArraysUnchanged) {
  const std::pair<const char*, Texts> cases[] = {
      {R"(["facebook","meta","meta"])", {"facebook", "meta", "meta"}},
      {R"( [ " padded " ] )", {" padded "}},
      {"[]", {}},
      {"not json", kKnown},
      {R"(["meta",1])", kKnown},
      {R"(["meta",null])", kKnown},
      {R"({"enabled":["meta"]})", kKnown},
      {R"("meta")", kKnown},
      {R"(["meta"] [])", kKnown},
  };
  for (const auto& [text, expected] : cases) {
    store("enabled_networks", text);
    EXPECT_EQ(db::get_enabled_networks(conn_), expected) << text;
  }
}

// The writer trims Unicode whitespace from each keyword and drops the ones left empty. It then
// drops keywords over 100 UTF-8 bytes: 33 euro signs plus another (102 bytes) or 100 letters plus
// x (101) go, while 33 euro signs plus e (100) stay. At most 50 keywords are kept.
TEST_F(Settings, KeywordWriterTrimsLimitsBytesAndCount) {
  const std::string word100(100, 'w');
  const std::string three_byte_33 = [] {
    std::string s;
    for (int i = 0; i < 33; ++i) s += "\u20AC";  // 99 bytes
    return s;
  }();
  ASSERT_TRUE(db::set_meta_extra_keywords(
      conn_, {"  shoes  ", "", "   ", word100, word100 + "x", three_byte_33 + "\u20AC",
              three_byte_33 + "e", "\u3000" + word100 + "\u00A0", "\u2003\u2029"}));
  EXPECT_EQ(db::get_meta_extra_keywords(conn_),
            (Texts{"shoes", word100, three_byte_33 + "e", word100}));
  EXPECT_EQ(stored("meta_extra_keywords"),
            "[\"shoes\",\"" + word100 + "\",\"" + three_byte_33 + "e\",\"" + word100 + "\"]");

  // Of 60 keywords, dropped ones aside, the first 50 are kept.
  Texts sixty;
  // A blank is added before k0, k10 and so on, so 66 entries go in. The six blanks are dropped
  // before the limit of 50 applies, leaving k0 through k49.
  for (int i = 0; i < 60; ++i) {
    if (i % 10 == 0) sixty.push_back(" ");
    sixty.push_back("k" + std::to_string(i));
  }
  ASSERT_TRUE(db::set_meta_extra_keywords(conn_, sixty));
  const auto kept = db::get_meta_extra_keywords(conn_);
  ASSERT_EQ(kept.size(), 50u);
  EXPECT_EQ(kept.front(), "k0");
  EXPECT_EQ(kept.back(), "k49");

  ASSERT_TRUE(db::set_meta_extra_keywords(conn_, {}));
  EXPECT_EQ(stored("meta_extra_keywords"), "[]");
}

// The reader trims the same whitespace and drops empty results. It does not apply the writer's
// 100-byte or 50-keyword limits. Anything that is not an array of strings gives an empty list.
TEST_F(Settings, KeywordReaderTrimsButDoesNotLimit) {
  store("meta_extra_keywords", R"([" a ","","b","\u3000c\u2028"," \t "])");
  EXPECT_EQ(db::get_meta_extra_keywords(conn_), (Texts{"a", "b", "c"}));

  std::string many = "[";
  // Builds a JSON array of 70 keywords of 150 bytes each, past both of the writer's limits.
  for (int i = 0; i < 70; ++i) many += (i ? ",\"" : "\"") + std::string(150, 'x') + "\"";
  store("meta_extra_keywords", many + "]");
  EXPECT_EQ(db::get_meta_extra_keywords(conn_).size(), 70u);

  for (const char* unreadable : {"shoes", R"(["a",2])", R"({"a":"b"})", "[\"a\"", "null"}) {
    store("meta_extra_keywords", unreadable);
    EXPECT_EQ(db::get_meta_extra_keywords(conn_), Texts{}) << unreadable;
  }
}

// Every writer, each with a value that differs from what the test stores first.
const std::pair<const char*, std::function<db::DbResult<void>(db::Connection&)>> kWriters[] = {
    {"qelvo_api_key", [](db::Connection& c) { return db::set_qelvo_api_key(c, "new"); }},
    {"scan_settings", [](db::Connection& c) { return db::set_scan_settings(c, {}); }},
    {"scoring_weights", [](db::Connection& c) { return db::set_scoring_weights(c, {}); }},
    {"enabled_networks", [](db::Connection& c) { return db::set_enabled_networks(c, {"meta"}); }},
    {"media_buyer_mode", [](db::Connection& c) { return db::set_media_buyer_mode(c, true); }},
    {"meta_use_defaults", [](db::Connection& c) { return db::set_meta_use_defaults(c, true); }},
    {"meta_extra_keywords",
     [](db::Connection& c) { return db::set_meta_extra_keywords(c, {"k"}); }},
};

// Stores old under every key first, so each failed write has a previous text to keep.
TEST_F(Settings, FailedWriteKeepsThePreviousText) {
  for (const auto& [key, writer] : kWriters) store(key, "old");

  // Another connection holds the write lock; this one does not wait for it.
  auto writer_conn = db::Connection::open((dir_ / "store.db").string());
  ASSERT_TRUE(writer_conn);
  // With a zero busy timeout, writes on this connection fail at once with SQLITE_BUSY instead of
  // waiting for the lock held by conn_.
  writer_conn->set_busy_timeout(std::chrono::milliseconds(0));
  // BEGIN IMMEDIATE takes the write lock up front, so the other connection's writers are blocked
  // even though conn_ writes nothing.
  ASSERT_TRUE(conn_.exec("BEGIN IMMEDIATE"));
  for (const auto& [key, writer] : kWriters) {
    const auto failed = writer(*writer_conn);
    ASSERT_FALSE(failed) << key;
    EXPECT_EQ(failed.error().code, 5) << key;  // SQLITE_BUSY
    EXPECT_EQ(failed.error().text, "database is locked") << key;
  }
  // Once the lock is released, reading through the connection whose writes failed shows that every
  // key still holds old.
  ASSERT_TRUE(conn_.exec("COMMIT"));
  for (const auto& [key, writer] : kWriters) {
    EXPECT_EQ(db::get_setting(*writer_conn, key), "old") << key;
  }
}

// On a database with no settings table, readers return their defaults rather than errors, while
// every writer returns the engine's no-such-table error.
TEST(SettingsWithoutTable, ReadersGiveDefaultsAndWritersTheError) {
  testing_support::TempDir dir;
  auto conn = db::Connection::open((dir / "bare.db").string());
  ASSERT_TRUE(conn);
  expect_all_defaults(*conn);
  for (const auto& [key, writer] : kWriters) {
    const auto failed = writer(*conn);
    ASSERT_FALSE(failed) << key;
    EXPECT_EQ(failed.error().text, "no such table: settings") << key;
  }
}

}  // namespace
