#include "sync/relay_client_http.h"
#include "sync/curl_library.h"

#include <arpa/inet.h>
#include <netinet/in.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <thread>

namespace tovrell::sync {
namespace {

struct CurlUrlDeleter {
  void operator()(CURLU* u) const { curl_library()->url_cleanup(u); }
};
struct CurlFreeDeleter {
  void operator()(char* p) const { curl_library()->free(p); }
};
struct SlistDeleter {
  void operator()(curl_slist* l) const { curl_library()->slist_free_all(l); }
};

std::string lower(std::string_view text) {
  std::string out(text);
  std::transform(out.begin(), out.end(), out.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return out;
}

// A relay that is busy (429: password checks, log-in budget; 503: its memory budgets) says when to
// come back; a wait up to this long is waited out once.
constexpr std::chrono::seconds kLongestRetryAfter{10};
// A failure this long after the request went out is not a kept connection that the relay had just
// closed, but one cut in the middle (a slow link): sending the whole request again would not help.
constexpr double kStaleConnectionSeconds = 2.0;

// What the header callback learns while a reply arrives.
struct ReplyState {
  std::size_t max_body = 0;
  bool too_large = false;
  std::string body;
  long status = 0;
  bool headers_done = false;
  std::optional<std::chrono::seconds> retry_after;  // whole seconds only; a date is not waited for
};

// "Retry-After: 3" as seconds; anything else (an HTTP date, junk) gives nothing.
std::optional<std::chrono::seconds> retry_after_seconds(std::string_view line) {
  constexpr std::string_view kName = "retry-after:";
  if (line.size() < kName.size() || lower(line.substr(0, kName.size())) != kName) return std::nullopt;
  std::string_view value = line.substr(kName.size());
  while (!value.empty() && (value.front() == ' ' || value.front() == '\t')) value.remove_prefix(1);
  while (!value.empty() && (value.back() == '\r' || value.back() == '\n' || value.back() == ' ')) value.remove_suffix(1);
  if (value.empty() || value.size() > 9) return std::nullopt;
  long seconds = 0;
  for (char c : value) {
    if (c < '0' || c > '9') return std::nullopt;
    seconds = seconds * 10 + (c - '0');
  }
  return std::chrono::seconds(seconds);
}

// The exchange failed on a connection kept from an earlier one before any of the answer arrived.
bool unanswered_on_a_kept_connection(const CurlLibrary& lib, CURL* curl, CURLcode rc, const ReplyState& state) {
  if (rc != CURLE_SEND_ERROR && rc != CURLE_RECV_ERROR && rc != CURLE_GOT_NOTHING) return false;
  if (state.headers_done || state.status != 0 || !state.body.empty()) return false;
  long new_connections = -1;
  if (lib.easy_getinfo(curl, CURLINFO_NUM_CONNECTS, &new_connections) != CURLE_OK) return false;
  double seconds = 0;
  if (lib.easy_getinfo(curl, CURLINFO_TOTAL_TIME, &seconds) != CURLE_OK) return false;
  return new_connections == 0 && seconds < kStaleConnectionSeconds;
}

// The exchange ran out of time, or its connection closed before the answer had come.
bool cut_short(CURLcode rc, const ReplyState& state) {
  if (rc == CURLE_OPERATION_TIMEDOUT) return true;
  return !state.headers_done && (rc == CURLE_SEND_ERROR || rc == CURLE_RECV_ERROR || rc == CURLE_GOT_NOTHING);
}

std::size_t on_body(char* data, std::size_t size, std::size_t count, void* user) {
  auto* state = static_cast<ReplyState*>(user);
  if (state->body.size() + size * count > state->max_body) {
    state->too_large = true;
    return 0;  // curl ends the transfer with a write error
  }
  state->body.append(data, size * count);
  return size * count;
}

std::size_t on_header(char* data, std::size_t size, std::size_t count, void* user) {
  auto* state = static_cast<ReplyState*>(user);
  std::string_view line(data, size * count);
  if (line.substr(0, 5) == "HTTP/") {
    // A new status line (an interim 1xx reply or a proxy's CONNECT answer may come first).
    auto space = line.find(' ');
    state->status = 0;
    state->headers_done = false;
    if (space != std::string_view::npos && line.size() >= space + 4) {
      long code = 0;
      for (std::size_t i = space + 1; i < space + 4; ++i) {
        if (line[i] < '0' || line[i] > '9') return size * count;
        code = code * 10 + (line[i] - '0');
      }
      state->status = code;
    }
  } else if ((line == "\r\n" || line == "\n") && state->status >= 200) {
    state->headers_done = true;
  } else if (auto seconds = retry_after_seconds(line)) {
    state->retry_after = seconds;
  }
  return size * count;
}

}  // namespace

bool is_loopback_host(std::string_view host) {
  if (lower(host) == "localhost") return true;
  std::string bare(host);
  if (bare.size() >= 2 && bare.front() == '[' && bare.back() == ']') {
    bare = bare.substr(1, bare.size() - 2);
    in6_addr v6{};
    return inet_pton(AF_INET6, bare.c_str(), &v6) == 1 && std::memcmp(&v6, &in6addr_loopback, sizeof v6) == 0;
  }
  in_addr v4{};
  if (inet_pton(AF_INET, bare.c_str(), &v4) != 1) return false;
  return (ntohl(v4.s_addr) >> 24) == 127;
}

// What a request that cannot be made for want of libcurl says.
std::string no_client(const std::string& why) {
  return "builder error: the HTTP client could not be created (" + why + ")";
}

Status check_relay_url(const std::string& url) {
  std::string why;
  const CurlLibrary* lib = curl_library(&why);
  if (!lib) return make_error(no_client(why));
  std::unique_ptr<CURLU, CurlUrlDeleter> parsed(lib->url());
  if (!parsed) return make_error("builder error: out of memory");
  CURLUcode uc = lib->url_set(parsed.get(), CURLUPART_URL, url.c_str(), 0);
  if (uc != CURLUE_OK) return make_error(std::string("builder error: ") + lib->url_strerror(uc));
  char* scheme_raw = nullptr;
  char* host_raw = nullptr;
  lib->url_get(parsed.get(), CURLUPART_SCHEME, &scheme_raw, 0);
  std::unique_ptr<char, CurlFreeDeleter> scheme(scheme_raw);
  lib->url_get(parsed.get(), CURLUPART_HOST, &host_raw, 0);
  std::unique_ptr<char, CurlFreeDeleter> host(host_raw);
  std::string scheme_text = scheme ? lower(scheme.get()) : "";
  if (scheme_text == "https") return {};
  if (scheme_text == "http" && host && is_loopback_host(host.get())) return {};
  return make_error("builder error for url (" + url + "): URL scheme is not allowed");
}

std::string status_text(long code) {
  static constexpr struct {
    long code;
    const char* phrase;
  } kPhrases[] = {
      {100, "Continue"}, {101, "Switching Protocols"}, {102, "Processing"},
      {200, "OK"}, {201, "Created"}, {202, "Accepted"}, {203, "Non Authoritative Information"},
      {204, "No Content"}, {205, "Reset Content"}, {206, "Partial Content"}, {207, "Multi-Status"},
      {208, "Already Reported"}, {226, "IM Used"},
      {300, "Multiple Choices"}, {301, "Moved Permanently"}, {302, "Found"}, {303, "See Other"},
      {304, "Not Modified"}, {305, "Use Proxy"}, {307, "Temporary Redirect"}, {308, "Permanent Redirect"},
      {400, "Bad Request"}, {401, "Unauthorized"}, {402, "Payment Required"}, {403, "Forbidden"},
      {404, "Not Found"}, {405, "Method Not Allowed"}, {406, "Not Acceptable"},
      {407, "Proxy Authentication Required"}, {408, "Request Timeout"}, {409, "Conflict"}, {410, "Gone"},
      {411, "Length Required"}, {412, "Precondition Failed"}, {413, "Payload Too Large"},
      {414, "URI Too Long"}, {415, "Unsupported Media Type"}, {416, "Range Not Satisfiable"},
      {417, "Expectation Failed"}, {418, "I'm a teapot"}, {421, "Misdirected Request"},
      {422, "Unprocessable Entity"}, {423, "Locked"}, {424, "Failed Dependency"}, {426, "Upgrade Required"},
      {428, "Precondition Required"}, {429, "Too Many Requests"}, {431, "Request Header Fields Too Large"},
      {451, "Unavailable For Legal Reasons"},
      {500, "Internal Server Error"}, {501, "Not Implemented"}, {502, "Bad Gateway"},
      {503, "Service Unavailable"}, {504, "Gateway Timeout"}, {505, "HTTP Version Not Supported"},
      {506, "Variant Also Negotiates"}, {507, "Insufficient Storage"}, {508, "Loop Detected"},
      {510, "Not Extended"}, {511, "Network Authentication Required"},
  };
  std::string text = std::to_string(code) + " ";
  for (const auto& entry : kPhrases) {
    if (entry.code == code) return text + entry.phrase;
  }
  return text + "<unknown status code>";
}

RelayClient::Transport::Transport(RelayTimeouts bounds) : handle_(nullptr), bounds_(bounds) {}

RelayClient::Transport::~Transport() {
  if (handle_) curl_library()->easy_cleanup(static_cast<CURL*>(handle_));
}

Result<HttpReply> RelayClient::Transport::post_json(const std::string& url, const std::string& body) {
  std::lock_guard<std::mutex> lock(mutex_);
  cut_short_ = false;
  // Made on the first exchange: a device that never syncs never opens curl.
  std::string why;
  const CurlLibrary* lib = curl_library(&why);
  if (!lib) return make_error(no_client(why));
  if (!handle_) handle_ = lib->easy_init();
  if (!handle_) return make_error("builder error: the HTTP client could not be created");
  TOVRELL_TRY(check_relay_url(url));
  const std::string described_url = " for url (" + url + ")";

  CURL* curl = static_cast<CURL*>(handle_);
  // Options are set afresh on every exchange; the handle keeps its connection cache across resets.
  lib->easy_reset(curl);
  std::unique_ptr<curl_slist, SlistDeleter> headers(lib->slist_append(nullptr, "Content-Type: application/json"));
  // curl would otherwise add "Expect: 100-continue" to larger bodies.
  headers.reset(lib->slist_append(headers.release(), "Expect:"));
  if (!headers) return make_error("builder error" + described_url + ": out of memory");

  ReplyState fresh;
  fresh.max_body = bounds_.max_reply_bytes;
  ReplyState state = fresh;
  char error_buffer[CURL_ERROR_SIZE] = {0};
  bool loopback = false;
  {
    std::unique_ptr<CURLU, CurlUrlDeleter> parsed(lib->url());
    char* host_raw = nullptr;
    if (parsed && lib->url_set(parsed.get(), CURLUPART_URL, url.c_str(), 0) == CURLUE_OK &&
        lib->url_get(parsed.get(), CURLUPART_HOST, &host_raw, 0) == CURLUE_OK) {
      std::unique_ptr<char, CurlFreeDeleter> host(host_raw);
      loopback = is_loopback_host(host.get());
    }
  }

  lib->easy_setopt(curl, CURLOPT_URL, url.c_str());
  lib->easy_setopt(curl, CURLOPT_PROTOCOLS_STR, "http,https");
  lib->easy_setopt(curl, CURLOPT_POST, 1L);
  lib->easy_setopt(curl, CURLOPT_POSTFIELDS, body.data());
  lib->easy_setopt(curl, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(body.size()));
  lib->easy_setopt(curl, CURLOPT_HTTPHEADER, headers.get());
  lib->easy_setopt(curl, CURLOPT_FOLLOWLOCATION, 0L);
  lib->easy_setopt(curl, CURLOPT_SSL_VERIFYPEER, 1L);
  lib->easy_setopt(curl, CURLOPT_SSL_VERIFYHOST, 2L);
  lib->easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
  lib->easy_setopt(curl, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(bounds_.connect.count()));
  lib->easy_setopt(curl, CURLOPT_TIMEOUT_MS, static_cast<long>(bounds_.total.count()));
  // An announced length past the bound ends the exchange before any of the body is read.
  lib->easy_setopt(curl, CURLOPT_MAXFILESIZE_LARGE, static_cast<curl_off_t>(bounds_.max_reply_bytes));
  // A proxy never serves the loopback relay; elsewhere the environment's proxy settings apply.
  if (loopback) lib->easy_setopt(curl, CURLOPT_PROXY, "");
  lib->easy_setopt(curl, CURLOPT_WRITEFUNCTION, on_body);
  lib->easy_setopt(curl, CURLOPT_WRITEDATA, &state);
  lib->easy_setopt(curl, CURLOPT_HEADERFUNCTION, on_header);
  lib->easy_setopt(curl, CURLOPT_HEADERDATA, &state);
  lib->easy_setopt(curl, CURLOPT_ERRORBUFFER, error_buffer);

  CURLcode rc = lib->easy_perform(curl);
  if (unanswered_on_a_kept_connection(*lib, curl, rc, state)) {
    // The relay closes a connection that sat idle (its keep-alive time); one closed just as this
    // request went out on it fails before any answer. Nothing was answered, so the request goes once
    // more on a connection of its own; a repeat is harmless (a push stored twice is applied twice
    // without effect, a pull or an acknowledgement repeats as it is).
    state = fresh;
    error_buffer[0] = '\0';
    lib->easy_setopt(curl, CURLOPT_FRESH_CONNECT, 1L);
    rc = lib->easy_perform(curl);
  }
  if (rc == CURLE_OK && (state.status == 429 || state.status == 503) && state.retry_after &&
      *state.retry_after <= kLongestRetryAfter) {
    // The relay is busy for a moment: wait as it asks and try once more, rather than fail the whole
    // cycle until the next one.
    std::this_thread::sleep_for(std::max(*state.retry_after, std::chrono::seconds(0)));
    state = fresh;
    error_buffer[0] = '\0';
    rc = lib->easy_perform(curl);
  }
  long response_code = 0;
  lib->easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &response_code);
  char* content_type = nullptr;
  lib->easy_getinfo(curl, CURLINFO_CONTENT_TYPE, &content_type);
  HttpReply reply;
  reply.status = response_code != 0 ? response_code : state.status;
  if (content_type) reply.content_type = content_type;
  // The handle must not keep pointers into this frame.
  lib->easy_setopt(curl, CURLOPT_ERRORBUFFER, nullptr);
  lib->easy_setopt(curl, CURLOPT_HTTPHEADER, nullptr);
  lib->easy_setopt(curl, CURLOPT_POSTFIELDS, nullptr);

  std::string detail = error_buffer[0] ? std::string(error_buffer) : std::string(lib->easy_strerror(rc));
  if (state.too_large || rc == CURLE_FILESIZE_EXCEEDED) {
    detail = "the answer is larger than " + std::to_string(bounds_.max_reply_bytes) +
             " bytes, more than a relay ever sends; none of it was used";
  }
  cut_short_ = cut_short(rc, state);
  if (rc == CURLE_OK) {
    reply.body = std::move(state.body);
    return reply;
  }
  // An announced length past the bound is refused while the headers are read: the status is in.
  const bool status_arrived =
      (state.headers_done && response_code != 0) || (rc == CURLE_FILESIZE_EXCEEDED && state.status != 0);
  if (rc == CURLE_OPERATION_TIMEDOUT || !status_arrived) {
    std::string().swap(state.body);
    return make_error("error sending request" + described_url + ": " + detail);
  }
  reply.body = std::move(state.body);
  reply.body_error = "error reading response body" + described_url + ": " + detail;
  return reply;
}

}  // namespace tovrell::sync
