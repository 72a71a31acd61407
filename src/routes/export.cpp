#include "routes/handlers.hpp"

#include <string>
#include <string_view>

#include "db/ads.hpp"
#include "db/export.hpp"
#include "db/sqlite.hpp"
#include "routes/json_answers.hpp"
#include "routes/list_body.hpp"

namespace routes {

namespace {

// Spreadsheet programs take the file as UTF-8 only with the byte-order mark.
constexpr std::string_view kUtf8Bom = "\xEF\xBB\xBF";

std::string bom_and_header() {
  std::string opening(kUtf8Bom);
  db::append_csv_header(opening);
  return opening;
}

// Reads the export into `body` in one snapshot: the ids first, then the
// ads by id until the body is full; the rest are read when their blocks are
// made. So each ad is read once, also when the export is sent in blocks.
// As when the export is read whole (db::export_ads_csv), a row that cannot
// be read is left out and an engine error after the query has started ends
// the export early.
db::DbResult<void> read_export(db::Connection& conn, ListBody& body) {
  auto snapshot = db::Transaction::begin(conn, db::Transaction::Mode::Deferred);
  if (!snapshot) return snapshot.error();
  auto ids = db::exported_ids(conn);
  if (!ids) return ids.error();
  auto by_id = db::AdsById::prepare(conn, db::csv_columns());
  if (!by_id) return by_id.error();
  models::Ad ad;  // each ad in turn, reusing the texts' storage
  for (std::size_t next = 0; next < ids->size(); ++next) {
    if (body.full()) {
      for (; next < ids->size(); ++next) body.add_unread((*ids)[next]);
      break;
    }
    auto found = by_id->read_into((*ids)[next], ad);
    if (!found && found.error().code != 0) break;
    if (found && *found) body.add(ad);
  }
  return {};
}

}  // namespace

Answer export_csv(AppState& state, db::Connection& conn, http::Coding coding) {
  ListBody body(
      {bom_and_header(), "", "", db::append_csv_record, ReadFaults::SkipOrEnd, db::csv_columns()},
      *state.pool, state.store_generation, coding);
  auto done = read_export(conn, body);
  if (!done) return AppError::Db(done.error());
  if (body.count() == 0) return error_answer(404, "No ads to export");
  auto answer = list_response(std::move(body).finish(), "text/csv; charset=utf-8");
  answer.headers.add("Content-Disposition", "attachment; filename=morvi-export.csv");
  return answer;
}

}  // namespace routes
