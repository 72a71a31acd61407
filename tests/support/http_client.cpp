/*
 * Implements a blocking HTTP/1.1 client. request() builds the request text and raw() sends it
 * through send(), which connects on first use, before read_response() parses the answer. Every
 * read goes through fill(), which appends whatever recv returns to buffer_. read_line() and
 * read_exact() cut their pieces from the front of that buffer, so bytes that arrive past one
 * answer stay for the next answer on the same kept-alive connection. close() drops the socket and
 * the buffer together, and the next send reconnects.
 */
#include "support/http_client.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>
#include <zlib.h>

#include <algorithm>
#include <cstring>
#include <stdexcept>
#include <utility>

namespace testing_support {

namespace {
// Both characters go through tolower as unsigned values, since a negative char passed to tolower
// is undefined; strings of different lengths are unequal at once.
bool iequal(const std::string& a, const std::string& b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           return std::tolower(static_cast<unsigned char>(x)) ==
                  std::tolower(static_cast<unsigned char>(y));
         });
}
}  // namespace

// A linear scan, so when a header repeats, the first one wins.
std::optional<std::string> HttpResponse::header(const std::string& name) const {
  for (const auto& [k, v] : headers) {
    if (iequal(k, name)) return v;
  }
  return std::nullopt;
}

HttpClient::HttpClient(std::uint16_t port, std::string host)
    : port_(port), host_(std::move(host)) {}

HttpClient::~HttpClient() {
  close();
}

// Clearing the buffer keeps leftover bytes from a dropped connection from being parsed as the
// start of the next answer.
void HttpClient::close() {
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
  buffer_.clear();
}

void HttpClient::connect() {
  fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(port_);
  ::inet_pton(AF_INET, host_.c_str(), &addr.sin_addr);
  if (::connect(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
    // errno is captured before close(), which could overwrite it.
    const std::string why = std::strerror(errno);
    close();
    throw std::runtime_error("connect failed: " + why);
  }
  // TCP_NODELAY sends small writes at once instead of holding them back to join later ones.
  int one = 1;
  ::setsockopt(fd_, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
}

HttpResponse HttpClient::request(const std::string& method, const std::string& target,
                                 const std::vector<std::pair<std::string, std::string>>& headers,
                                 const std::string& body) {
  std::string out = method + " " + target + " HTTP/1.1\r\nHost: " + host_ + "\r\n";
  bool has_length = false;
  for (const auto& [k, v] : headers) {
    out += k + ": " + v + "\r\n";
    // A caller that sets its own length or transfer encoding keeps it unchanged, so a test can
    // send wrong or chunked framing on purpose.
    if (iequal(k, "Content-Length") || iequal(k, "Transfer-Encoding")) has_length = true;
  }
  // POST and PUT always get a length, "Content-Length: 0" for an empty body, while a GET without a
  // body gets none.
  if (!has_length && (!body.empty() || method == "POST" || method == "PUT")) {
    out += "Content-Length: " + std::to_string(body.size()) + "\r\n";
  }
  out += "\r\n" + body;
  // A HEAD answer may announce a length but carries no body, so the reader is told not to wait for
  // one.
  return raw(out, method == "HEAD");
}

bool HttpClient::send(const std::string& bytes) {
  if (fd_ < 0) connect();
  std::size_t sent = 0;
  while (sent < bytes.size()) {
    // MSG_NOSIGNAL turns a write to a closed socket into an error return instead of a SIGPIPE that
    // would end the test process.
    const ssize_t n = ::send(fd_, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
    if (n <= 0) return false;  // the server may answer and close before reading all
    sent += static_cast<std::size_t>(n);
  }
  return true;
}

HttpResponse HttpClient::raw(const std::string& bytes, bool head) {
  send(bytes);
  return read_response(head);
}

bool HttpClient::fill() {
  char chunk[65536];
  const ssize_t n = ::recv(fd_, chunk, sizeof chunk, 0);
  // fill() returns false on both end of stream and error.
  if (n <= 0) return false;
  buffer_.append(chunk, static_cast<std::size_t>(n));
  return true;
}

std::string HttpClient::read_line() {
  for (;;) {
    const auto end = buffer_.find("\r\n");
    if (end != std::string::npos) {
      std::string line = buffer_.substr(0, end);
      buffer_.erase(0, end + 2);
      return line;
    }
    if (!fill()) throw std::runtime_error("connection closed while reading a line");
  }
}

std::string HttpClient::read_exact(std::size_t n) {
  // A large body is read into one buffer of its size and handed over whole.
  buffer_.reserve(n);
  while (buffer_.size() < n) {
    if (!fill()) throw std::runtime_error("connection closed while reading a body");
  }
  // When the buffer holds exactly n bytes it is moved out without a copy and left empty; otherwise
  // the extra bytes, which belong to the next answer, stay in it.
  if (buffer_.size() == n) return std::exchange(buffer_, std::string());
  std::string out = buffer_.substr(0, n);
  buffer_.erase(0, n);
  return out;
}

HttpResponse HttpClient::read_response(bool head) {
  HttpResponse res;
  const std::string status_line = read_line();
  // Takes the three digits after "HTTP/1.1 ": "HTTP/1.1 404 Not Found" gives 404.
  res.status = std::stoi(status_line.substr(9, 3));
  for (;;) {
    std::string line = read_line();
    if (line.empty()) break;
    const auto colon = line.find(':');
    std::string value = line.substr(colon + 1);
    // Only leading spaces are removed from the value; trailing ones are kept.
    value.erase(0, value.find_first_not_of(' '));
    res.headers.emplace_back(line.substr(0, colon), value);
  }
  const auto te = res.header("Transfer-Encoding");
  res.chunked = te && iequal(*te, "chunked");
  // A HEAD request or a 204 or 304 status never has a body, whatever the headers say.
  if (head || res.status == 304 || res.status == 204) return res;
  if (res.chunked) {
    for (;;) {
      // Chunk sizes are hex: "1a" means 26 bytes.
      const std::size_t size = std::stoul(read_line(), nullptr, 16);
      if (size == 0) {
        // After the zero-size chunk, trailer lines are skipped up to the empty line that ends the
        // message.
        while (!read_line().empty()) {
        }
        break;
      }
      res.body += read_exact(size);
      // Discards the CRLF that follows each chunk's data.
      read_line();
    }
  } else if (auto length = res.header("Content-Length")) {
    res.body = read_exact(std::stoul(*length));
  } else {
    // With no framing header, the body runs until the server closes the connection.
    while (fill()) {
    }
    res.body = std::move(buffer_);
    // A moved-from string is left in a valid but unspecified state, so it is cleared before reuse.
    buffer_.clear();
  }
  return res;
}

std::string HttpClient::read_until(const std::string& text, int timeout_ms) {
  if (fd_ < 0) return {};
  while (buffer_.find(text) == std::string::npos) {
    pollfd p{fd_, POLLIN, 0};
    // A timeout, a poll error or a closed connection ends the wait, and whatever has arrived is
    // returned anyway.
    if (::poll(&p, 1, timeout_ms) <= 0 || !fill()) break;
  }
  return std::exchange(buffer_, {});
}

bool HttpClient::closed_by_peer(int timeout_ms) {
  if (fd_ < 0) return true;
  pollfd p{fd_, POLLIN, 0};
  // No readable event within the wait counts as still open.
  if (::poll(&p, 1, timeout_ms) <= 0) return false;
  char c;
  // MSG_PEEK leaves the byte in the socket, so a pending answer is not consumed by the check.
  return ::recv(fd_, &c, 1, MSG_PEEK) <= 0;  // an orderly close or a reset
}

std::string gunzip(const std::string& data) {
  z_stream zs{};
  // Window bits 15 plus 16 makes zlib accept only a gzip wrapper and check its trailer.
  inflateInit2(&zs, 15 + 16);
  zs.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data()));
  zs.avail_in = static_cast<uInt>(data.size());
  std::string out;
  char buf[16384];
  int rc = Z_OK;
  // The loop ends on anything but Z_OK; a truncated stream stops with another code and throws
  // below.
  while (rc == Z_OK) {
    zs.next_out = reinterpret_cast<Bytef*>(buf);
    zs.avail_out = sizeof buf;
    rc = inflate(&zs, Z_NO_FLUSH);
    out.append(buf, sizeof buf - zs.avail_out);
  }
  inflateEnd(&zs);
  if (rc != Z_STREAM_END) throw std::runtime_error("bad gzip data");
  // Input that inflate did not consume means more bytes followed the end of the gzip stream.
  if (zs.avail_in != 0) throw std::runtime_error("bytes after the gzip stream");
  return out;
}

}  // namespace testing_support
