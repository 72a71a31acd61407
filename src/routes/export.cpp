#include "routes/handlers.hpp"

#include <string>
#include <string_view>

#include "db/export.hpp"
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

}  // namespace

Answer export_csv(AppState& state, db::Connection& conn) {
  ListBody body({bom_and_header(), "", "", db::append_csv_record}, *state.pool);
  auto done = db::each_exported_ad(conn, [&](const models::Ad& ad) { body.add(ad); });
  if (!done) return AppError::Db(done.error());
  if (body.count() == 0) return error_answer(404, "No ads to export");
  auto answer = list_response(std::move(body).finish(), "text/csv; charset=utf-8");
  answer.headers.add("Content-Disposition", "attachment; filename=morvi-export.csv");
  return answer;
}

}  // namespace routes
