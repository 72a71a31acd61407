/*
 * Implements the message helpers: the ASCII case-insensitive comparison behind every header
 * lookup, header replacement and search in arrival order, splitting the target at its first '?',
 * the typed answer constructors, and the body size for each kind of body.
 */
#include "http/message.hpp"

#include <unistd.h>

#include <algorithm>

namespace http {

bool iequals(std::string_view a, std::string_view b) {
  // Lengths must match first; only A to Z are folded, so any other byte compares as it is.
  return std::equal(a.begin(), a.end(), b.begin(), b.end(), [](char x, char y) {
    auto lower = [](char c) {
      return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
    };
    return lower(x) == lower(y);
  });
}

OpenFile::~OpenFile() {
  ::close(fd_);
}

void Headers::set(std::string_view name, std::string value) {
  // Erasing first removes every earlier field of that name, so the new value is the only one and
  // comes last in order.
  erase(name);
  fields_.emplace_back(std::string(name), std::move(value));
}

void Headers::erase(std::string_view name) {
  std::erase_if(fields_, [&](const auto& field) { return iequals(field.first, name); });
}

const std::string* Headers::find(std::string_view name) const {
  for (const auto& [key, value] : fields_) {
    if (iequals(key, name)) return &value;
  }
  return nullptr;
}

std::string_view Request::path() const {
  std::string_view t = target;
  // Example: "/a?b=1" gives "/a"; without a '?', find gives npos and substr keeps the whole
  // target.
  return t.substr(0, t.find('?'));
}

std::string_view Request::query() const {
  std::string_view t = target;
  const auto q = t.find('?');
  return q == std::string_view::npos ? std::string_view() : t.substr(q + 1);
}

Response Response::json(unsigned status, std::string body) {
  Response r{status, {}, std::move(body)};
  r.headers.add("Content-Type", "application/json");
  return r;
}

Response Response::text(unsigned status, std::string body) {
  Response r{status, {}, std::move(body)};
  r.headers.add("Content-Type", "text/plain; charset=utf-8");
  return r;
}

Response Response::empty(unsigned status) {
  return Response{status, {}, std::string()};
}

std::optional<std::uint64_t> Response::body_size() const {
  if (const auto* s = std::get_if<std::string>(&body)) return s->size();
  if (const auto* f = std::get_if<FileBody>(&body)) return f->length;
  return std::nullopt;
}

}  // namespace http
