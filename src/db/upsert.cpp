#include "db/upsert.hpp"

#include <array>
#include <limits>
#include <optional>
#include <string>
#include <type_traits>

#include "db/sql_names.hpp"
#include "db/sqlite.hpp"
#include "models/ad.hpp"
#include "models/members.hpp"

namespace db {

namespace {

using models::IngestAd;
using IngestMembers = models::Members<IngestAd>;

constexpr auto kMemberNames = models::member_names<IngestMembers>();
constexpr std::array<std::string_view, 1> kTimesSeen = {"times_seen"};

constexpr SqlNames kInsertParameters = sql_parameters(kInsertAdSql);

static_assert(insert_columns(kInsertAdSql).equals(kMemberNames),
              "the INSERT stores every IngestAd member, in declaration order");
static_assert(kInsertParameters.equals(kMemberNames),
              "the INSERT binds every IngestAd member, in declaration order");
static_assert(parameters_among(kFindAdSql, kMemberNames), "the lookup binds IngestAd members");
static_assert(parameters_among(kUpdateSightingSql, kMemberNames, kTimesSeen),
              "the UPDATE binds IngestAd members and the new times_seen");

// The column of table `ads` that the IngestAd member D is stored in: the Ad
// field of the same name.
template <class D>
constexpr std::size_t column_index() {
  constexpr auto columns = models::member_names<models::Members<models::Ad>>();
  std::size_t i = 0;
  while (i < columns.size() && columns[i] != D::name) ++i;
  return i;
}

template <class D>
struct ColumnOf {
  using Columns = models::Members<models::Ad>;
  static_assert(column_index<D>() < boost::mp11::mp_size<Columns>::value,
                "every IngestAd member is a column of ads");
  using type = boost::mp11::mp_at_c<Columns, column_index<D>()>;
};

// What Ad reads a NULL column as.
const models::Ad kNullColumns;

// The value that the member D of `ad` is bound as. Absent is NULL where Ad
// keeps the column optional; elsewhere (the flags and counts) it is the value
// that Ad reads a NULL as, so that an ingest stores no NULL there.
template <class D>
decltype(auto) bound_value(const IngestAd& ad) {
  const auto& value = ad.*D::pointer;
  using Value = std::remove_cvref_t<decltype(value)>;
  constexpr auto column = ColumnOf<D>::type::pointer;
  using Column = std::remove_cvref_t<decltype(kNullColumns.*column)>;
  if constexpr (std::is_same_v<Value, Column>) {
    return (value);
  } else {
    static_assert(std::is_same_v<Value, std::optional<Column>>,
                  "an IngestAd member holds its column's type");
    return value.value_or(kNullColumns.*column);
  }
}

// One of the upsert's statements, `Sql`, with the indexes of the IngestAd
// members that it names, looked up by name once per prepared statement.
// Members it does not name are left out of bind() at compile time.
template <const std::string_view& Sql>
class AdStatement {
 public:
  static DbResult<AdStatement> prepare(Connection& conn) {
    auto stmt = Statement::prepare(conn, Sql);
    if (!stmt) return stmt.error();
    AdStatement prepared(std::move(*stmt));
    for (std::size_t i = 0; i < kMemberNames.size(); ++i) {
      if (!kParameters.contains(kMemberNames[i])) continue;
      std::string parameter = ":";
      parameter += kMemberNames[i];
      auto index = prepared.stmt_.parameter_index(parameter);
      if (!index) return index.error();
      prepared.index_[i] = *index;
    }
    return prepared;
  }

  Statement& stmt() { return stmt_; }

  // Binds every member that the statement names, after a reset.
  void bind(const IngestAd& ad) {
    std::size_t i = 0;
    boost::mp11::mp_for_each<IngestMembers>([&](auto d) {
      if constexpr (kParameters.contains(decltype(d)::name)) {
        stmt_.bind(index_[i], bound_value<decltype(d)>(ad));
      }
      ++i;
    });
  }

 private:
  static constexpr SqlNames kParameters = sql_parameters(Sql);

  explicit AdStatement(Statement stmt) : stmt_(std::move(stmt)) {}

  Statement stmt_;
  std::array<int, kMemberNames.size()> index_{};  // 0: not named by the statement
};

bool fits_int32(std::int64_t value) {
  return value >= std::numeric_limits<std::int32_t>::min() &&
         value <= std::numeric_limits<std::int32_t>::max();
}

// The three statements of the upsert, prepared once per batch and reset and
// rebound for every ad. Bound texts point into the ads (no copy), which
// outlive every step.
class AdWriter {
 public:
  static DbResult<AdWriter> prepare(Connection& conn) {
    auto find = AdStatement<kFindAdSql>::prepare(conn);
    if (!find) return find.error();
    auto update = AdStatement<kUpdateSightingSql>::prepare(conn);
    if (!update) return update.error();
    auto times_seen = update->stmt().parameter_index(":times_seen");
    if (!times_seen) return times_seen.error();
    auto insert = AdStatement<kInsertAdSql>::prepare(conn);
    if (!insert) return insert.error();
    return AdWriter(std::move(*find), std::move(*update), *times_seen, std::move(*insert));
  }

  // The stored times_seen of the ad's fingerprint (NULL counting as 1), or
  // nothing when no row is stored. A lookup that fails in any other way, a
  // times_seen that is no 32-bit integer included, also gives nothing, and
  // the ad is then treated as new.
  std::optional<std::int64_t> stored_times_seen(const IngestAd& ad) {
    Statement& find = find_.stmt();
    find.reset();
    find_.bind(ad);
    auto row = find.step();
    std::optional<std::int64_t> seen;
    if (row && *row) {
      const ValueKind kind = find.kind(1);
      if (kind == ValueKind::Null) {
        seen = 1;
      } else if (kind == ValueKind::Integer && fits_int32(find.integer(1))) {
        seen = find.integer(1);
      }
    }
    find.reset();
    return seen;
  }

  DbResult<void> update(const IngestAd& ad, std::int64_t times_seen) {
    update_.stmt().reset();
    update_.stmt().bind(times_seen_index_, times_seen);
    update_.bind(ad);
    return update_.stmt().run();
  }

  DbResult<void> insert(const IngestAd& ad) {
    insert_.stmt().reset();
    insert_.bind(ad);
    return insert_.stmt().run();
  }

 private:
  AdWriter(AdStatement<kFindAdSql> find, AdStatement<kUpdateSightingSql> update,
           int times_seen_index, AdStatement<kInsertAdSql> insert)
      : find_(std::move(find)),
        update_(std::move(update)),
        times_seen_index_(times_seen_index),
        insert_(std::move(insert)) {}

  AdStatement<kFindAdSql> find_;
  AdStatement<kUpdateSightingSql> update_;
  int times_seen_index_;
  AdStatement<kInsertAdSql> insert_;
};

// The next times_seen of a re-sighted ad. A count already at the 32-bit
// maximum stays there, so that the row remains readable as an Ad.
std::int64_t next_times_seen(std::int64_t stored) {
  return stored < std::numeric_limits<std::int32_t>::max() ? stored + 1 : stored;
}

}  // namespace

DbResult<UpsertCounts> upsert_batch(Connection& conn, const std::vector<IngestAd>& ads) {
  // Nothing to store: no reason to wait for the write lock another writer holds.
  if (ads.empty()) return UpsertCounts{};
  auto tx = Transaction::begin(conn);
  if (!tx) return tx.error();
  // Declared after the transaction so that the statements are finalized
  // before a rollback runs in its destructor.
  auto writer = AdWriter::prepare(conn);
  if (!writer) return writer.error();

  UpsertCounts counts;
  for (const IngestAd& ad : ads) {
    if (auto seen = writer->stored_times_seen(ad)) {
      if (auto done = writer->update(ad, next_times_seen(*seen)); !done) return done.error();
      ++counts.updated_count;
    } else {
      if (auto done = writer->insert(ad); !done) return done.error();
      ++counts.new_count;
    }
  }
  if (auto done = tx->commit(); !done) return done.error();
  return counts;
}

}  // namespace db
