#include "http/static_files.hpp"

#include <fcntl.h>
#include <linux/openat2.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <charconv>
#include <chrono>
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
constexpr std::size_t kKeptVerdicts = 1024;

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

  // Joined as text, and made a path once: each append to a path would split
  // it into components again.
  std::string joined = root.native();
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
    if (!joined.empty() && !joined.ends_with('/')) joined += '/';
    joined += component;
  }
  return std::filesystem::path(std::move(joined));
}

enum class EntryKind { file, folder, missing, failed };

struct Entry {
  EntryKind kind = EntryKind::missing;
  FileInfo info;
};

Entry failure_to_open(const std::filesystem::path& path, int error) {
  switch (error) {
    case ENOENT:
    case ENOTDIR:
    case EACCES:
    case EPERM:
    case ENAMETOOLONG:
    case ELOOP:  // a link loop leads to no file
      return {};
    default:
      logging::target("morvi_core::http")
          ->error("Failed to open {}: {}", path.string(), std::strerror(error));
      return {EntryKind::failed, {}};
  }
}

// A path-only descriptor (O_PATH) of `path`, which opens nothing for
// reading; -1 with `failure` set when there is none.
int open_place(const std::filesystem::path& path, int flags, Entry& failure) {
  const int found = ::open(path.c_str(), O_PATH | O_CLOEXEC | flags);
  if (found < 0) failure = failure_to_open(path, errno);
  return found;
}

// As open_place, but only when no component of `path` is a symbolic link:
// the real path of what opens is then `path` itself. nullopt when the path
// holds a link, or when the system cannot tell (a kernel without openat2,
// or a filter that refuses it), for the caller to follow the links.
std::optional<int> open_place_without_links(const std::filesystem::path& path, Entry& failure) {
  open_how how{};
  how.flags = O_PATH | O_CLOEXEC;
  how.resolve = RESOLVE_NO_SYMLINKS;
  const auto found =
      static_cast<int>(::syscall(SYS_openat2, AT_FDCWD, path.c_str(), &how, sizeof how));
  if (found >= 0) return found;
  const int error = errno;
  if (error == ELOOP || error == ENOSYS || error == EPERM || error == EINVAL || error == E2BIG) {
    return std::nullopt;
  }
  failure = failure_to_open(path, error);
  return -1;
}

bool read_status(const std::filesystem::path& path, int fd, struct stat& status) {
  if (::fstat(fd, &status) == 0) return true;
  logging::target("morvi_core::http")
      ->error("Failed to read the metadata of {}: {}", path.string(), std::strerror(errno));
  return false;
}

// The path the file of `fd` has now, with every link on the way resolved. A
// file removed meanwhile reads with " (deleted)" added, which its link count
// then gives away.
std::optional<std::string> real_path_of(int fd, const std::filesystem::path& path) {
  std::array<char, PATH_MAX> target;
  const std::string fd_path = "/proc/self/fd/" + std::to_string(fd);
  const ssize_t length = ::readlink(fd_path.c_str(), target.data(), target.size());
  if (length < 0 || static_cast<std::size_t>(length) >= target.size()) {
    logging::target("morvi_core::http")
        ->error("Failed to resolve the links of {}: {}", path.string(),
                length < 0 ? std::strerror(errno) : "name too long");
    return std::nullopt;
  }
  return std::string(target.data(), static_cast<std::size_t>(length));
}

// Takes the next component off an absolute path; empty at its end.
std::string_view next_component(std::string_view& rest) {
  while (rest.starts_with('/')) rest.remove_prefix(1);
  const std::size_t end = std::min(rest.find('/'), rest.size());
  const std::string_view component = rest.substr(0, end);
  rest.remove_prefix(end);
  return component;
}

bool has_dot_component(std::string_view path) {
  for (std::string_view c = next_component(path); !c.empty(); c = next_component(path)) {
    if (c.starts_with('.')) return true;
  }
  return false;
}

// Whether links led the path to a dotfile or through a dot-folder: a
// component of the real path, past the components it shares with the real
// path of the served folder, that begins with a dot. The served folder may
// itself lie under a dot-folder (~/.local/share/...); the names in the
// request were judged already, so only a real path with a dot name in it
// needs the folder resolved.
bool reaches_dot_name(const std::filesystem::path& root, std::string_view real) {
  if (!has_dot_component(real)) return false;
  Entry failure;
  const int found = open_place(root, O_DIRECTORY, failure);
  if (found < 0) return true;
  const OpenFile place(found);
  const auto root_real = real_path_of(found, root);
  if (!root_real) return true;
  std::string_view root_rest = *root_real;
  std::string_view component = next_component(real);
  for (std::string_view shared = next_component(root_rest); !shared.empty() && shared == component;
       shared = next_component(root_rest)) {
    component = next_component(real);
  }
  for (; !component.empty(); component = next_component(real)) {
    if (component.starts_with('.')) return true;
  }
  return false;
}

// Opens the file of the path-only descriptor `place` for reading, through
// its entry in the process's folder of descriptors, which is opened once:
// /proc/self need not be looked up for every file. -1 with errno set when it
// cannot.
int open_for_reading(int place) {
  static const int descriptors = ::open("/proc/self/fd", O_PATH | O_DIRECTORY | O_CLOEXEC);
  std::array<char, 16> name{};
  std::to_chars(name.data(), name.data() + name.size() - 1, place);
  return ::openat(descriptors, name.data(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
}

// Looks the entry up without opening it for reading, then opens a regular
// file that may be served for reading through that same look-up; the
// server streams from that descriptor. Closing a descriptor that was opened
// for reading drops every POSIX lock the process holds on that file, which
// would break SQLite's locking of the store's own files: a path-only
// descriptor (O_PATH) holds no such power, so a file hidden by its name, by
// where its links lead or by its identity is never opened for reading at
// all. Only then may its first bytes be read, for the content rule, unless
// a verdict on this version of the file is kept in `verdicts`.
// O_NONBLOCK keeps a FIFO from blocking the open.
Entry look_up(const std::filesystem::path& root, const std::filesystem::path& path,
              const HiddenFiles& hidden, ContentVerdicts& verdicts) {
  if (hidden.names && hidden.names(path.filename().native())) return {};
  // Before the metadata is read: see is_settled.
  const auto looked_at = std::chrono::system_clock::now();
  Entry failure;
  const std::optional<int> direct = open_place_without_links(path, failure);
  const int found = direct ? *direct : open_place(path, 0, failure);
  if (found < 0) return failure;
  const OpenFile place(found);
  // Without a link on the way, the real path is `path`, whose names were
  // judged already; links are judged by where they lead. The real path is
  // read before the metadata: a file removed in between then shows as
  // unlinked below, where its name would only have gained " (deleted)".
  if (!direct) {
    const auto real = real_path_of(found, path);
    if (!real) return {EntryKind::failed, {}};
    if (reaches_dot_name(root, *real)) return {};
    if (hidden.names && hidden.names(std::string_view(*real).substr(real->rfind('/') + 1))) {
      return {};
    }
  }
  struct stat status {};
  if (!read_status(path, found, status)) return {EntryKind::failed, {}};
  if (S_ISDIR(status.st_mode)) return {EntryKind::folder, {}};
  // Devices, FIFOs and sockets are not files to serve.
  if (!S_ISREG(status.st_mode)) return {};
  if (hidden.names && status.st_nlink == 0) return {};
  if (hidden.files && status.st_nlink > 1 && hidden.files(status.st_dev, status.st_ino)) return {};
  const FileVersion version = FileVersion::of(status);
  const std::optional<bool> kept_verdict =
      hidden.contents ? verdicts.find(version) : std::optional<bool>(false);
  if (kept_verdict == true) return {};
  const int fd = open_for_reading(found);
  if (fd < 0) {
    if (errno == EACCES || errno == EPERM) return {};
    logging::target("morvi_core::http")
        ->error("Failed to open {}: {}", path.string(), std::strerror(errno));
    return {EntryKind::failed, {}};
  }
  auto file = std::make_shared<const OpenFile>(fd);
  if (!kept_verdict) {
    std::array<char, kLeadingBytes> leading;
    const ssize_t length = ::pread(fd, leading.data(), leading.size(), 0);
    if (length < 0) {
      logging::target("morvi_core::http")
          ->error("Failed to read {}: {}", path.string(), std::strerror(errno));
      return {EntryKind::failed, {}};
    }
    const bool hides =
        hidden.contents(std::string_view(leading.data(), static_cast<std::size_t>(length)));
    verdicts.keep(version, hides, looked_at);
    if (hides) return {};
  }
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
std::optional<Response> answer_entry(const Request& request, Entry entry) {
  switch (entry.kind) {
    case EntryKind::file: {
      const std::string_view content_type = content_type_for(entry.info.path);
      return answer_file(request, std::move(entry.info), content_type);
    }
    case EntryKind::failed:
      return Response::empty(500);
    default:
      return std::nullopt;
  }
}

}  // namespace

FolderService::FolderService(std::filesystem::path root, FolderOptions options)
    : root_(root.empty() ? std::filesystem::path(".") : std::move(root)),
      options_(std::move(options)),
      content_verdicts_(kKeptVerdicts) {}

std::optional<Response> FolderService::serve(const Request& request,
                                             std::string_view sub_path) const {
  if (!is_get_or_head(request)) return method_not_allowed();
  const auto path = resolve(root_, sub_path);
  if (!path) return std::nullopt;

  Entry entry = look_up(root_, *path, options_.hidden, content_verdicts_);
  // A file in place of the folder holds no files: nothing under it is served.
  if (entry.kind == EntryKind::file && path->native() == root_.native()) return std::nullopt;
  if (entry.kind != EntryKind::folder || !options_.serve_index) {
    return answer_entry(request, std::move(entry));
  }
  if (sub_path.empty() || sub_path.ends_with('/')) {
    return answer_entry(request,
                        look_up(root_, *path / kIndexFile, options_.hidden, content_verdicts_));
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
    : file_(std::move(file)),
      folder_(file_.has_parent_path() ? file_.parent_path() : std::filesystem::path(".")),
      content_type_(content_type_for(file_)),
      hidden_(std::move(hidden)),
      content_verdicts_(kKeptVerdicts) {}

Response FileService::serve(const Request& request) const {
  if (!is_get_or_head(request)) return method_not_allowed();
  Entry entry = look_up(folder_, file_, hidden_, content_verdicts_);
  if (entry.kind != EntryKind::file) {
    return Response::empty(entry.kind == EntryKind::failed ? 500 : 404);
  }
  return answer_file(request, std::move(entry.info), content_type_);
}

}  // namespace http
