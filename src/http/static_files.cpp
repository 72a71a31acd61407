#include "http/static_files.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <climits>
#include <cstring>
#include <optional>
#include <string>

#include "base/logging.hpp"
#include "base/utf8.hpp"
#include "http/file_answer.hpp"
#include "http/mime.hpp"

namespace http {

namespace {

constexpr std::string_view kIndexFile = "index.html";

int hex_digit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// "%" and two hex digits stand for that byte; a "%" without them stands for
// itself, so a file named "50%off.txt" can be asked for as it is.
std::string percent_decode(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '%' && i + 2 < text.size()) {
      const int high = hex_digit(text[i + 1]);
      const int low = hex_digit(text[i + 2]);
      if (high >= 0 && low >= 0) {
        out += static_cast<char>(high * 16 + low);
        i += 2;
        continue;
      }
    }
    out += text[i];
  }
  return out;
}

// The path under `root` that `sub_path` names, or nullopt when it names
// nothing to serve. The path loses its one leading slash and is decoded
// before it is split, so an encoded "%2e%2e" or "%2f" is judged like the
// plain character. It must be UTF-8 and must not begin at the root (as
// "//etc/hostname" would); "." and empty components are passed over; ".."
// leaves the folder, and any other component that begins with a dot is a
// dotfile or dot-folder (.git, .env, .ssh), which is never served.
std::optional<std::filesystem::path> resolve(const std::filesystem::path& root,
                                             std::string_view sub_path) {
  if (sub_path.starts_with('/')) sub_path.remove_prefix(1);
  const std::string decoded = percent_decode(sub_path);
  if (base::check_utf8(decoded) || decoded.starts_with('/')) return std::nullopt;

  std::filesystem::path joined = root;
  std::string_view rest = decoded;
  while (!rest.empty()) {
    const auto slash = rest.find('/');
    const std::string_view component = rest.substr(0, slash);
    rest = slash == std::string_view::npos ? std::string_view() : rest.substr(slash + 1);
    if (component.empty() || component == ".") continue;
    // A NUL would cut the name short when handed to the system.
    if (component.starts_with('.') || component.find('\0') != std::string_view::npos) {
      return std::nullopt;
    }
    joined /= component;
  }
  return joined;
}

enum class EntryKind { file, folder, missing, failed };

struct Entry {
  EntryKind kind = EntryKind::missing;
  FileInfo info;
};

// A path-only descriptor (O_PATH) of `path`, which opens nothing for
// reading; -1 with `failure` set when there is none.
int open_place(const std::filesystem::path& path, int flags, Entry& failure) {
  const int found = ::open(path.c_str(), O_PATH | O_CLOEXEC | flags);
  if (found >= 0) return found;
  const int error = errno;
  switch (error) {
    case ENOENT:
    case ENOTDIR:
    case EACCES:
    case EPERM:
    case ENAMETOOLONG:
    case ELOOP:  // a link loop leads to no file
      failure = {};
      break;
    default:
      logging::target("morvi_core::http")
          ->error("Failed to open {}: {}", path.string(), std::strerror(error));
      failure = {EntryKind::failed, {}};
  }
  return -1;
}

bool read_status(const std::filesystem::path& path, int fd, struct stat& status) {
  if (::fstat(fd, &status) == 0) return true;
  logging::target("morvi_core::http")
      ->error("Failed to read the metadata of {}: {}", path.string(), std::strerror(errno));
  return false;
}

// Looks the entry up without opening it for reading, then opens a regular
// file that may be served for reading through that same look-up; the
// server streams from that descriptor. Closing a descriptor that was opened
// for reading drops every POSIX lock the process holds on that file, which
// would break SQLite's locking of the store's own files: a path-only
// descriptor (O_PATH) holds no such power, so hidden files are never opened
// for reading at all. O_NONBLOCK keeps a FIFO from blocking the open.
//
// The first look-up does not follow a link at the end of the path, so that
// the name asked for is the file's own name and was judged already. Only a
// path that ends in a link is looked up again, following it, and judged by
// the name the link ends at.
Entry look_up(const std::filesystem::path& path, const HiddenFiles& hidden) {
  if (hidden.names && hidden.names(path.filename().native())) return {};
  Entry failure;
  int found = open_place(path, O_NOFOLLOW, failure);
  if (found < 0) return failure;
  std::optional<OpenFile> place(std::in_place, found);
  std::string fd_path = "/proc/self/fd/" + std::to_string(found);
  struct stat status {};
  if (!read_status(path, found, status)) return {EntryKind::failed, {}};
  if (S_ISLNK(status.st_mode)) {
    place.reset();
    found = open_place(path, 0, failure);
    if (found < 0) return failure;
    place.emplace(found);
    fd_path = "/proc/self/fd/" + std::to_string(found);
    // Read before the metadata: a file removed in between then shows as
    // unlinked below, where its name would only have gained " (deleted)".
    if (hidden.names) {
      std::array<char, PATH_MAX> target;
      const ssize_t length = ::readlink(fd_path.c_str(), target.data(), target.size());
      if (length < 0 || static_cast<std::size_t>(length) >= target.size()) {
        logging::target("morvi_core::http")
            ->error("Failed to resolve the links of {}: {}", path.string(),
                    length < 0 ? std::strerror(errno) : "name too long");
        return {EntryKind::failed, {}};
      }
      const std::string_view resolved(target.data(), static_cast<std::size_t>(length));
      if (hidden.names(resolved.substr(resolved.rfind('/') + 1))) return {};
    }
    if (!read_status(path, found, status)) return {EntryKind::failed, {}};
  }
  if (S_ISDIR(status.st_mode)) return {EntryKind::folder, {}};
  // Devices, FIFOs and sockets are not files to serve.
  if (!S_ISREG(status.st_mode)) return {};
  if (hidden.names && status.st_nlink == 0) return {};
  if (hidden.files && status.st_nlink > 1 && hidden.files(status.st_dev, status.st_ino)) return {};
  const int fd = ::open(fd_path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) {
    if (errno == EACCES || errno == EPERM) return {};
    logging::target("morvi_core::http")
        ->error("Failed to open {}: {}", path.string(), std::strerror(errno));
    return {EntryKind::failed, {}};
  }
  return {EntryKind::file,
          {path, static_cast<std::uint64_t>(status.st_size), status.st_mtim.tv_sec,
           std::make_shared<const OpenFile>(fd)}};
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
    : root_(root.empty() ? std::filesystem::path(".") : std::move(root)),
      options_(std::move(options)) {}

std::optional<Response> FolderService::serve(const Request& request,
                                             std::string_view sub_path) const {
  if (!is_get_or_head(request)) return method_not_allowed();
  const auto path = resolve(root_, sub_path);
  if (!path) return std::nullopt;

  const Entry entry = look_up(*path, options_.hidden);
  if (entry.kind != EntryKind::folder || !options_.serve_index) {
    return answer_entry(request, entry);
  }
  if (sub_path.empty() || sub_path.ends_with('/')) {
    return answer_entry(request, look_up(*path / kIndexFile, options_.hidden));
  }
  // Relative references in the index page resolve against the folder only
  // when its URL ends with a slash.
  std::string location = std::string(request.path()) + "/";
  if (!request.query().empty()) {
    location += '?';
    location += request.query();
  }
  Response redirect = Response::empty(307);
  redirect.headers.add("Location", std::move(location));
  return redirect;
}

FileService::FileService(std::filesystem::path file, HiddenFiles hidden)
    : file_(std::move(file)), content_type_(content_type_for(file_)), hidden_(std::move(hidden)) {}

Response FileService::serve(const Request& request) const {
  if (!is_get_or_head(request)) return method_not_allowed();
  const Entry entry = look_up(file_, hidden_);
  if (entry.kind != EntryKind::file) {
    return Response::empty(entry.kind == EntryKind::failed ? 500 : 404);
  }
  return answer_file(request, entry.info, content_type_);
}

}  // namespace http
