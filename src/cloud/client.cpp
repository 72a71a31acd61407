#include "cloud/client.hpp"

#include <curl/curl.h>

#include <algorithm>
#include <stdexcept>
#include <vector>

#include "cloud/roots.hpp"

namespace cloud {

namespace {

constexpr const char* kUserAgent = "User-Agent: qelvo-morvi/1.0";
constexpr const char* kAcceptJson = "Accept: application/json";
constexpr const char* kContentTypeJson = "Content-Type: application/json";
// curl announces bodies over 1 MiB with "Expect: 100-continue" and then
// waits for an interim answer; the cloud gets the body at once instead.
constexpr const char* kNoExpect = "Expect:";

std::string describe(std::string_view failure, const std::string& url) {
  std::string text(failure);
  text += " for url (";
  text += url;
  text += ')';
  return text;
}

// A header value cannot carry control characters other than tab. curl would
// send them as they are, and a line break would end the header early.
bool fits_header_value(std::string_view value) {
  return std::ranges::none_of(value, [](char c) {
    const auto byte = static_cast<unsigned char>(c);
    return (byte < 0x20 && byte != '\t') || byte == 0x7f;
  });
}

void start_curl() {
  static const CURLcode started = curl_global_init(CURL_GLOBAL_DEFAULT);
  (void)started;  // a failed start leaves curl_easy_init returning null
}

struct SlistFree {
  void operator()(curl_slist* list) const { curl_slist_free_all(list); }
};
using HeaderList = std::unique_ptr<curl_slist, SlistFree>;

HeaderList header_list(const std::vector<std::string>& lines) {
  curl_slist* list = nullptr;
  for (const auto& line : lines) {
    curl_slist* longer = curl_slist_append(list, line.c_str());
    if (!longer) {
      curl_slist_free_all(list);
      return nullptr;
    }
    list = longer;
  }
  return HeaderList(list);
}

// What one transfer learns while it runs.
struct Exchange {
  CURL* handle = nullptr;
  bool read_body = false;
  bool answered = false;  // the final header block has arrived
  std::string body{};
};

// Called once per header line. The blank line ends a header block; the block
// of a final (non-1xx) status is the answer. A request that does not read its
// body ends there: refusing the line stops the transfer.
std::size_t on_header_line(char* data, std::size_t size, std::size_t count, void* user) {
  auto& exchange = *static_cast<Exchange*>(user);
  const std::string_view line(data, size * count);
  if (line == "\r\n" || line == "\n") {
    long status = 0;
    curl_easy_getinfo(exchange.handle, CURLINFO_RESPONSE_CODE, &status);
    if (status >= 200) {
      exchange.answered = true;
      if (!exchange.read_body) return 0;
    }
  }
  return line.size();
}

std::size_t on_body(char* data, std::size_t size, std::size_t count, void* user) {
  auto& exchange = *static_cast<Exchange*>(user);
  exchange.body.append(data, size * count);
  return size * count;
}

// Called about once a second while a transfer waits, and more often while
// it moves bytes; a non-zero return ends the transfer.
int on_progress(void* user, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
  const auto* abandon = *static_cast<const std::atomic<bool>**>(user);
  return abandon && abandon->load() ? 1 : 0;
}

}  // namespace

void throw_exception_from_error(const TransportError& e, const boost::source_location&) {
  throw std::runtime_error(e.description);
}

Link builtin_link() {
  return Link{std::string(kBaseUrl), builtin_roots(), Timeouts{}};
}

struct CloudClient::Request {
  bool post = false;
  std::string_view path;
  std::string_view api_key;
  const char* second_header = nullptr;
  std::string_view json_body{};
  std::chrono::milliseconds timeout{};
  bool read_body = false;
};

// One curl handle with the settings every cloud request shares. When any of
// them cannot be applied the handle is not used at all, so a request never
// goes out with less than the intended checks.
class CloudClient::Transfer {
 public:
  explicit Transfer(std::string_view roots_pem) {
    start_curl();
    handle_ = curl_easy_init();
    if (!handle_) return;
    curl_blob roots{const_cast<char*>(roots_pem.data()), roots_pem.size(), CURL_BLOB_COPY};
    ready_ =
        curl_easy_setopt(handle_, CURLOPT_NOSIGNAL, 1L) == CURLE_OK &&
        curl_easy_setopt(handle_, CURLOPT_PROTOCOLS_STR, "http,https") == CURLE_OK &&
        curl_easy_setopt(handle_, CURLOPT_HTTP_VERSION, long{CURL_HTTP_VERSION_1_1}) == CURLE_OK &&
        curl_easy_setopt(handle_, CURLOPT_SSLVERSION, long{CURL_SSLVERSION_TLSv1_2}) == CURLE_OK &&
        curl_easy_setopt(handle_, CURLOPT_SSL_VERIFYPEER, 1L) == CURLE_OK &&
        curl_easy_setopt(handle_, CURLOPT_SSL_VERIFYHOST, 2L) == CURLE_OK &&
        // Only the given roots: no default bundle file or folder.
        curl_easy_setopt(handle_, CURLOPT_CAINFO, nullptr) == CURLE_OK &&
        curl_easy_setopt(handle_, CURLOPT_CAPATH, nullptr) == CURLE_OK &&
        curl_easy_setopt(handle_, CURLOPT_CAINFO_BLOB, &roots) == CURLE_OK &&
        // No proxy from the environment: the key goes to the cloud only.
        curl_easy_setopt(handle_, CURLOPT_PROXY, "") == CURLE_OK &&
        curl_easy_setopt(handle_, CURLOPT_FOLLOWLOCATION, 0L) == CURLE_OK &&
        curl_easy_setopt(handle_, CURLOPT_HEADERFUNCTION, on_header_line) == CURLE_OK &&
        curl_easy_setopt(handle_, CURLOPT_WRITEFUNCTION, on_body) == CURLE_OK &&
        curl_easy_setopt(handle_, CURLOPT_NOPROGRESS, 0L) == CURLE_OK &&
        curl_easy_setopt(handle_, CURLOPT_XFERINFOFUNCTION, on_progress) == CURLE_OK &&
        curl_easy_setopt(handle_, CURLOPT_XFERINFODATA, &abandon_) == CURLE_OK;
  }
  ~Transfer() {
    if (handle_) curl_easy_cleanup(handle_);
  }
  Transfer(const Transfer&) = delete;
  Transfer& operator=(const Transfer&) = delete;

  bool ready() const { return ready_; }
  bool abandoned() const { return abandon_ && abandon_->load(); }
  void abandon_when(const std::atomic<bool>& flag) { abandon_ = &flag; }

  Outcome perform(const std::string& url, const Request& request) {
    std::vector<std::string> lines = {"Authorization: Bearer " + std::string(request.api_key),
                                      request.second_header};
    if (request.post) {
      lines.emplace_back(kContentTypeJson);
      lines.emplace_back(kNoExpect);
    }
    const HeaderList headers = header_list(lines);
    Exchange exchange{.handle = handle_, .read_body = request.read_body};
    const bool set =
        headers && curl_easy_setopt(handle_, CURLOPT_URL, url.c_str()) == CURLE_OK &&
        curl_easy_setopt(handle_, CURLOPT_HTTPHEADER, headers.get()) == CURLE_OK &&
        curl_easy_setopt(handle_, CURLOPT_TIMEOUT_MS, long(request.timeout.count())) == CURLE_OK &&
        curl_easy_setopt(handle_, CURLOPT_HEADERDATA, &exchange) == CURLE_OK &&
        curl_easy_setopt(handle_, CURLOPT_WRITEDATA, &exchange) == CURLE_OK &&
        (request.post ? set_post_body(request.json_body) : set_get());
    const CURLcode code = set ? curl_easy_perform(handle_) : CURLE_FAILED_INIT;
    curl_easy_setopt(handle_, CURLOPT_HTTPHEADER, nullptr);

    if (!set) return TransportError{describe("builder error", url)};
    if (code == CURLE_OK || exchange.answered) {
      long status = 0;
      curl_easy_getinfo(handle_, CURLINFO_RESPONSE_CODE, &status);
      Answer answer{.status = static_cast<unsigned>(status)};
      if (request.read_body && code == CURLE_OK) answer.body = std::move(exchange.body);
      return answer;
    }
    if (code == CURLE_URL_MALFORMAT || code == CURLE_UNSUPPORTED_PROTOCOL) {
      return TransportError{describe("builder error", url)};
    }
    return TransportError{describe("error sending request", url)};
  }

 private:
  bool set_get() { return curl_easy_setopt(handle_, CURLOPT_HTTPGET, 1L) == CURLE_OK; }
  bool set_post_body(std::string_view body) {
    return curl_easy_setopt(handle_, CURLOPT_POST, 1L) == CURLE_OK &&
           curl_easy_setopt(handle_, CURLOPT_POSTFIELDSIZE_LARGE, curl_off_t(body.size())) ==
               CURLE_OK &&
           curl_easy_setopt(handle_, CURLOPT_POSTFIELDS, body.data()) == CURLE_OK;
  }

  CURL* handle_ = nullptr;
  bool ready_ = false;
  const std::atomic<bool>* abandon_ = nullptr;
};

CloudClient::CloudClient(const Link& link)
    : base_url_(link.base_url),
      timeouts_(link.timeouts),
      transfer_(std::make_unique<Transfer>(link.roots_pem)) {}

CloudClient::~CloudClient() = default;

Outcome CloudClient::check_key(std::string_view api_key) {
  return send({.post = false,
               .path = "/api/morvi/data",
               .api_key = api_key,
               .second_header = kAcceptJson,
               .timeout = timeouts_.key_check,
               .read_body = false});
}

Outcome CloudClient::push(std::string_view api_key, std::string_view json_body) {
  return send({.post = true,
               .path = "/api/morvi/ingest",
               .api_key = api_key,
               .second_header = kUserAgent,
               .json_body = json_body,
               .timeout = timeouts_.push,
               .read_body = false});
}

Outcome CloudClient::deploy(std::string_view api_key, std::string_view json_body) {
  return send({.post = true,
               .path = "/api/cli/chat",
               .api_key = api_key,
               .second_header = kUserAgent,
               .json_body = json_body,
               .timeout = timeouts_.deploy,
               .read_body = true});
}

// A key that a header cannot carry fails here, before anything is sent.
Outcome CloudClient::send(const Request& request) {
  std::string url = base_url_;
  url += request.path;
  if (!transfer_->ready() || !fits_header_value(request.api_key)) {
    return TransportError{describe("builder error", url)};
  }
  if (transfer_->abandoned()) return TransportError{describe("error sending request", url)};
  return transfer_->perform(url, request);
}

void CloudClient::abandon_when(const std::atomic<bool>& flag) {
  transfer_->abandon_when(flag);
}

}  // namespace cloud
