#include "db/row_to_ad.hpp"

#include <limits>
#include <string>

#include "db/sqlite.hpp"
#include "base/utf8.hpp"

namespace db {

namespace {

// Column names in the order of the fields of models::Ad; FieldReader walks
// this list one field per read.
constexpr std::array<const char*, kAdColumnCount> kColumnNames = {
    "id",
    "fingerprint",
    "headline",
    "advertiser",
    "source_url",
    "lp_url",
    "lp_final_url",
    "image_url",
    "video_url",
    "thumbnail_url",
    "image_local_path",
    "screenshot_path",
    "lp_html_path",
    "ad_label",
    "category",
    "page_position",
    "headline_word_count",
    "headline_has_number",
    "headline_has_question",
    "headline_patterns",
    "lp_has_video",
    "lp_has_form",
    "lp_has_cta",
    "lp_cta_text",
    "lp_word_count",
    "like_count",
    "comment_count",
    "share_count",
    "emoji_reactions",
    "first_seen",
    "last_seen",
    "times_seen",
    "longevity_days",
    "headline_score",
    "engagement_score",
    "image_score",
    "lp_score",
    "freshness_score",
    "saturation_penalty",
    "network_signal_score",
    "velocity_score",
    "multi_network_score",
    "portfolio_score",
    "proven_score",
    "total_score",
    "rank",
    "raw_data",
};

// Reads the fields of one row in declaration order. After the first failure
// the remaining reads do nothing, so the caller checks failed() once at the
// end and gets the first failing field's error.
class FieldReader {
 public:
  FieldReader(const Statement& row, const std::array<int, kAdColumnCount>& index)
      : row_(row), index_(index) {}

  void i64(std::int64_t& out) {
    if (!next()) return;
    if (kind_ != ValueKind::Integer) return wrong_kind();
    out = row_.integer(col_);
  }

  void text(std::string& out) {
    if (!next()) return;
    if (kind_ != ValueKind::Text) return wrong_kind();
    read_text(out);
  }

  void text(std::optional<std::string>& out) {
    if (!next() || kind_ == ValueKind::Null) return;
    if (kind_ != ValueKind::Text) return wrong_kind();
    read_text(out.emplace());
  }

  void i32(std::optional<std::int32_t>& out) {
    if (!next() || kind_ == ValueKind::Null) return;
    if (kind_ != ValueKind::Integer) return wrong_kind();
    if (auto value = in_range(row_.integer(col_))) out = *value;
  }

  void i32(std::int32_t& out, std::int32_t when_null) {
    if (!next()) return;
    if (kind_ == ValueKind::Null) {
      out = when_null;
      return;
    }
    if (kind_ != ValueKind::Integer) return wrong_kind();
    if (auto value = in_range(row_.integer(col_))) out = *value;
  }

  void flag(bool& out) {
    if (!next()) return;
    if (kind_ == ValueKind::Null) {
      out = false;
      return;
    }
    if (kind_ != ValueKind::Integer) return wrong_kind();
    out = row_.integer(col_) != 0;
  }

  void f64(double& out) {
    if (!next()) return;
    switch (kind_) {
      case ValueKind::Null:
        out = 0.0;
        return;
      case ValueKind::Real:
        out = row_.real(col_);
        return;
      case ValueKind::Integer:
        out = static_cast<double>(row_.integer(col_));
        return;
      default:
        return wrong_kind();
    }
  }

  bool failed() const { return failed_; }
  DbError take_error() { return std::move(error_); }

 private:
  // Moves to the next field; false when an earlier field failed or this
  // field's column is missing.
  bool next() {
    name_ = kColumnNames[field_];
    col_ = index_[field_++];
    if (failed_) return false;
    if (col_ < 0) {
      fail(std::string("Invalid column name: ") + name_);
      return false;
    }
    kind_ = row_.kind(col_);
    return true;
  }

  void read_text(std::string& out) {
    const std::string_view bytes = row_.text(col_);
    if (auto bad = base::check_utf8(bytes)) {
      fail("Conversion error from type Text at index: " + std::to_string(col_) + ", " +
           base::describe(*bad));
      return;
    }
    out.assign(bytes);
  }

  std::optional<std::int32_t> in_range(std::int64_t value) {
    if (value < std::numeric_limits<std::int32_t>::min() ||
        value > std::numeric_limits<std::int32_t>::max()) {
      fail("Integer " + std::to_string(value) + " out of range at index " + std::to_string(col_));
      return std::nullopt;
    }
    return static_cast<std::int32_t>(value);
  }

  void wrong_kind() {
    fail(std::string("Invalid column type ") + kind_name(kind_) +
         " at index: " + std::to_string(col_) + ", name: " + name_);
  }

  void fail(std::string text) {
    failed_ = true;
    error_ = DbError{0, std::move(text)};
  }

  const Statement& row_;
  const std::array<int, kAdColumnCount>& index_;
  std::size_t field_ = 0;  // the next field to read
  const char* name_ = nullptr;
  int col_ = -1;
  ValueKind kind_ = ValueKind::Null;
  bool failed_ = false;
  DbError error_;
};

}  // namespace

AdColumns::AdColumns(const Statement& stmt) {
  for (std::size_t i = 0; i < kAdColumnCount; ++i) index_[i] = stmt.column_index(kColumnNames[i]);
}

DbResult<models::Ad> row_to_ad(const Statement& row, const AdColumns& columns) {
  models::Ad ad;
  FieldReader r(row, columns.index_);
  r.i64(ad.id);
  r.text(ad.fingerprint);
  r.text(ad.headline);
  r.text(ad.advertiser);
  r.text(ad.source_url);
  r.text(ad.lp_url);
  r.text(ad.lp_final_url);
  r.text(ad.image_url);
  r.text(ad.video_url);
  r.text(ad.thumbnail_url);
  r.text(ad.image_local_path);
  r.text(ad.screenshot_path);
  r.text(ad.lp_html_path);
  r.text(ad.ad_label);
  r.text(ad.category);
  r.i32(ad.page_position);
  r.i32(ad.headline_word_count);
  r.flag(ad.headline_has_number);
  r.flag(ad.headline_has_question);
  r.text(ad.headline_patterns);
  r.flag(ad.lp_has_video);
  r.flag(ad.lp_has_form);
  r.flag(ad.lp_has_cta);
  r.text(ad.lp_cta_text);
  r.i32(ad.lp_word_count);
  r.i32(ad.like_count, 0);
  r.i32(ad.comment_count, 0);
  r.i32(ad.share_count, 0);
  r.text(ad.emoji_reactions);
  r.text(ad.first_seen);
  r.text(ad.last_seen);
  r.i32(ad.times_seen, 1);
  r.f64(ad.longevity_days);
  r.f64(ad.headline_score);
  r.f64(ad.engagement_score);
  r.f64(ad.image_score);
  r.f64(ad.lp_score);
  r.f64(ad.freshness_score);
  r.f64(ad.saturation_penalty);
  r.f64(ad.network_signal_score);
  r.f64(ad.velocity_score);
  r.f64(ad.multi_network_score);
  r.f64(ad.portfolio_score);
  r.f64(ad.proven_score);
  r.f64(ad.total_score);
  r.i32(ad.rank);
  r.text(ad.raw_data);
  if (r.failed()) return r.take_error();
  return ad;
}

DbResult<models::Ad> row_to_ad(const Statement& row) {
  return row_to_ad(row, AdColumns(row));
}

}  // namespace db
