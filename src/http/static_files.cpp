#include "http/static_files.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>

#include <boost/url/pct_string_view.hpp>

#include "base/utf8.hpp"
#include "http/file_answer.hpp"
#include "http/mime.hpp"
#include "base/logging.hpp"

namespace http {

namespace {

constexpr std::string_view kIndexFile = "index.html";

bool is_store_file(std::string_view name) {
  return name == "qelvo_ads.db" || name == "qelvo_ads.db-wal" || name == "qelvo_ads.db-shm" ||
         (name.starts_with("qelvo_ads_archive_") && name.ends_with(".db"));
}

// The path under `root` that `sub_path` names, or nullopt when it is not a
// valid path inside the folder. Decoding comes before splitting, so an
// encoded "%2e%2e" or "%2f" is judged like the plain character.
std::optional<std::filesystem::path> resolve(const std::filesystem::path& root,
                                             std::string_view sub_path) {
  const auto encoded = boost::urls::make_pct_string_view(sub_path);
  if (!encoded) return std::nullopt;
  const std::string decoded = encoded->decode();
  if (base::check_utf8(decoded)) return std::nullopt;

  std::filesystem::path joined = root;
  std::string_view rest = decoded;
  while (!rest.empty()) {
    const auto slash = rest.find('/');
    const std::string_view component = rest.substr(0, slash);
    rest = slash == std::string_view::npos ? std::string_view() : rest.substr(slash + 1);
    if (component.empty() || component == ".") continue;
    // A NUL would cut the name short when handed to the system.
    if (component == ".." || component.find('\0') != std::string_view::npos) return std::nullopt;
    joined /= component;
  }
  return joined;
}

enum class EntryKind { file, folder, missing, failed };

struct Entry {
  EntryKind kind = EntryKind::missing;
  FileInfo info;
};

// Opens the entry to learn what it is; a regular file stays open, and the
// server streams from that descriptor. O_NONBLOCK keeps a FIFO from blocking
// the open.
Entry look_up(const std::filesystem::path& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) {
    const int error = errno;
    switch (error) {
      case ENOENT:
      case ENOTDIR:
      case EACCES:
      case EPERM:
      case ENAMETOOLONG:
        return {};
      default:
        logging::target("morvi_core::http")
            ->error("Failed to open {}: {}", path.string(), std::strerror(error));
        return {EntryKind::failed, {}};
    }
  }
  auto file = std::make_shared<const OpenFile>(fd);
  struct stat status {};
  if (::fstat(fd, &status) != 0) {
    logging::target("morvi_core::http")
        ->error("Failed to read the metadata of {}: {}", path.string(), std::strerror(errno));
    return {EntryKind::failed, {}};
  }
  if (S_ISDIR(status.st_mode)) return {EntryKind::folder, {}};
  // Devices, FIFOs and sockets are not files to serve.
  if (!S_ISREG(status.st_mode)) return {};
  return {
      EntryKind::file,
      {path, static_cast<std::uint64_t>(status.st_size), status.st_mtim.tv_sec, std::move(file)}};
}

bool is_get_or_head(const Request& request) {
  return request.method == "GET" || request.method == "HEAD";
}

Response method_not_allowed() {
  Response answer = Response::empty(405);
  answer.headers.add("Allow", "GET,HEAD");
  return answer;
}

// A file that exists is answered; any other entry is missing, except a
// failure to open, which is the 500 the caller must not fall back from.
std::optional<Response> answer_entry(const Request& request, const Entry& entry) {
  switch (entry.kind) {
    case EntryKind::file:
      return answer_file(request, entry.info, content_type_for(entry.info.path));
    case EntryKind::failed:
      return Response::empty(500);
    default:
      return std::nullopt;
  }
}

}  // namespace

FolderService::FolderService(std::filesystem::path root, FolderOptions options)
    : root_(root.empty() ? std::filesystem::path(".") : std::move(root)), options_(options) {}

std::optional<Response> FolderService::serve(const Request& request,
                                             std::string_view sub_path) const {
  if (!is_get_or_head(request)) return method_not_allowed();
  const auto path = resolve(root_, sub_path);
  if (!path) return std::nullopt;
  if (options_.protect_store_files && is_store_file(path->filename().native())) {
    return std::nullopt;
  }

  const Entry entry = look_up(*path);
  if (entry.kind != EntryKind::folder || !options_.serve_index) {
    return answer_entry(request, entry);
  }
  if (sub_path.empty() || sub_path.ends_with('/')) {
    return answer_entry(request, look_up(*path / kIndexFile));
  }
  // Relative references in the index page resolve against the folder only
  // when its URL ends with a slash.
  std::string location = std::string(request.path()) + "/";
  if (!request.query().empty()) location += "?" + std::string(request.query());
  Response redirect = Response::empty(307);
  redirect.headers.add("Location", std::move(location));
  return redirect;
}

FileService::FileService(std::filesystem::path file)
    : file_(std::move(file)), content_type_(content_type_for(file_)) {}

Response FileService::serve(const Request& request) const {
  if (!is_get_or_head(request)) return method_not_allowed();
  const Entry entry = look_up(file_);
  if (entry.kind != EntryKind::file) {
    return Response::empty(entry.kind == EntryKind::failed ? 500 : 404);
  }
  return answer_file(request, entry.info, content_type_);
}

}  // namespace http
