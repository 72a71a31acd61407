#include "routes/handlers.hpp"

#include <string_view>

#include "db/export.hpp"
#include "routes/json_answers.hpp"

namespace routes {

namespace {

// Spreadsheet programs take the file as UTF-8 only with the byte-order mark.
constexpr std::string_view kUtf8Bom = "\xEF\xBB\xBF";

// Whether a record follows the header line.
bool holds_an_ad(std::string_view csv) {
  const auto header_end = csv.find('\n');
  return header_end != std::string_view::npos && header_end + 1 < csv.size();
}

}  // namespace

Answer export_csv(AppState&, db::Connection& conn) {
  // The mark goes into the export's own buffer, which becomes the body as it is.
  auto csv = db::export_ads_csv(conn, kUtf8Bom);
  if (!csv) return AppError::Db(csv.error());
  if (!holds_an_ad(std::string_view(*csv).substr(kUtf8Bom.size()))) {
    return error_answer(404, "No ads to export");
  }
  http::Response answer{200, {}, std::move(*csv)};
  answer.headers.add("Content-Type", "text/csv; charset=utf-8");
  answer.headers.add("Content-Disposition", "attachment; filename=morvi-export.csv");
  return answer;
}

}  // namespace routes
