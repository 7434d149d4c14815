#include "relay/relay_server.h"

#include <arpa/inet.h>
#include <malloc.h>
#include <microhttpd.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <set>
#include <thread>

#include "relay/admission.h"
#include "relay/held_bytes.h"
#include "relay/relay_endpoints.h"
#include "relay/relay_log.h"
#include "relay/relay_store.h"
#include "relay/work_queue.h"
#include "util/timestamp.h"

namespace tovrell::relay {
namespace {

constexpr const char* kLoginPath = "/devices/login";
constexpr const char* kPullPath = "/devices/sync-pull";
// What a pull answer adds to its payloads: ids, senders, times and JSON around at most a few hundred
// messages.
constexpr std::size_t kAnswerFraming = 64u << 10;
constexpr const char* kText = "text/plain; charset=utf-8";
const std::set<std::string> kEndpoints = {"/devices/register", kLoginPath, "/devices/sync-push", "/devices/sync-pull",
                                          "/devices/sync-ack"};

struct Exchange;

struct Reply {
  int status = 200;
  std::string body;
  std::string content_type = kText;
  std::vector<std::pair<std::string, std::string>> headers;
  bool cut = false;
};

// One request from its headers to its answer.
struct Exchange : BodyInFlight {
  enum class Phase { kReading, kAnswering, kReady };
  std::string method;
  std::string path;
  std::string origin;
  std::string content_type;
  bool too_large = false;
  HeldBytes* answers = nullptr;       // the answer's bytes, held until it is sent
  std::size_t answer_counted = 0;
  std::atomic<Phase> phase{Phase::kReading};
  Reply reply;

  ~Exchange() override {
    if (answers) answers->give(address, answer_counted);
  }
};

std::string address_of(MHD_Connection* connection) {
  const MHD_ConnectionInfo* info = MHD_get_connection_info(connection, MHD_CONNECTION_INFO_CLIENT_ADDRESS);
  if (!info || !info->client_addr) return "unknown";
  char text[INET6_ADDRSTRLEN] = {0};
  const sockaddr* addr = info->client_addr;
  if (addr->sa_family == AF_INET) {
    inet_ntop(AF_INET, &reinterpret_cast<const sockaddr_in*>(addr)->sin_addr, text, sizeof text);
  } else if (addr->sa_family == AF_INET6) {
    inet_ntop(AF_INET6, &reinterpret_cast<const sockaddr_in6*>(addr)->sin6_addr, text, sizeof text);
  } else {
    return "unknown";
  }
  return text;
}

std::string header_of(MHD_Connection* connection, const char* name) {
  const char* value = MHD_lookup_connection_value(connection, MHD_HEADER_KIND, name);
  return value ? value : "";
}

MHD_Result add_header_bytes(void* cls, MHD_ValueKind, const char* key, const char* value) {
  *static_cast<std::size_t*>(cls) += std::strlen(key) + (value ? std::strlen(value) : 0) + 4;
  return MHD_YES;
}

// A listening socket on the first address of `host` that binds.
Result<int> listen_on(const std::string& host, int port, bool& ipv6) {
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  hints.ai_flags = AI_PASSIVE | AI_NUMERICSERV;
  addrinfo* found = nullptr;
  const std::string service = std::to_string(port);
  if (getaddrinfo(host.c_str(), service.c_str(), &hints, &found) != 0 || !found) {
    return make_error("could not listen on " + host + ":" + service);
  }
  int fd = -1;
  for (addrinfo* ai = found; ai; ai = ai->ai_next) {
    fd = socket(ai->ai_family, ai->ai_socktype | SOCK_CLOEXEC | SOCK_NONBLOCK, ai->ai_protocol);
    if (fd < 0) continue;
    int on = 1;
    setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    if (bind(fd, ai->ai_addr, ai->ai_addrlen) == 0 && listen(fd, 511) == 0) {
      ipv6 = ai->ai_family == AF_INET6;
      break;
    }
    close(fd);
    fd = -1;
  }
  freeaddrinfo(found);
  if (fd < 0) return make_error("could not listen on " + host + ":" + service);
  return fd;
}

int bound_port(int fd) {
  sockaddr_storage addr{};
  socklen_t len = sizeof addr;
  if (getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len) != 0) return -1;
  if (addr.ss_family == AF_INET6) return ntohs(reinterpret_cast<sockaddr_in6*>(&addr)->sin6_port);
  return ntohs(reinterpret_cast<sockaddr_in*>(&addr)->sin_port);
}

}  // namespace

struct RelayServer::Impl {
  Impl(RelayOptions opts, RequestFilter* request_filter)
      : options(std::move(opts)),
        filter(request_filter),
        passwords(options.password_cost, options.hashing),
        throttle(options.login),
        work(options.worker_threads),
        bodies(options.max_buffered_bytes,
               options.max_buffered_bytes_per_address
                   ? options.max_buffered_bytes_per_address
                   : std::max(options.max_buffered_bytes / 8, options.max_body_bytes)),
        answers(options.max_answer_bytes, options.max_answer_bytes_per_address
                                              ? options.max_answer_bytes_per_address
                                              : std::max(options.max_answer_bytes / 4, options.pull_max_bytes)),
        cap(fit_connection_cap(options.max_connections, open_file_limit())),
        admission(PaceRules{static_cast<double>(options.min_body_bytes_per_second),
                            std::chrono::seconds(options.pace_window_seconds),
                            static_cast<double>(options.pressed_body_bytes_per_second),
                            std::chrono::seconds(options.header_timeout_seconds)},
                  cap.connections, bodies) {}

  RelayOptions options;
  RequestFilter* filter;
  std::unique_ptr<RelayStore> store;
  PasswordCheck passwords;
  LoginThrottle throttle;
  std::unique_ptr<Endpoints> endpoints;
  WorkQueue work;
  MHD_Daemon* daemon = nullptr;
  int listen_fd = -1;
  int port = 0;
  std::atomic<bool> stopping{false};
  HeldBytes bodies;   // request bodies being read
  HeldBytes answers;  // pull answers being sent

  ConnectionCap cap;
  Admission admission;

  std::mutex housekeeping_mutex;
  std::condition_variable housekeeping_wake;
  bool housekeeping_stop = false;
  std::thread housekeeping;

  static MHD_Result on_request(void* cls, MHD_Connection* connection, const char* url, const char* method,
                               const char* version, const char* upload_data, std::size_t* upload_size,
                               void** request_context);
  static void on_completed(void* cls, MHD_Connection* connection, void** request_context,
                           MHD_RequestTerminationCode code);
  static void on_connection(void* cls, MHD_Connection* connection, void** socket_context,
                            MHD_ConnectionNotificationCode code);

  MHD_Result begin(MHD_Connection* connection, const char* url, const char* method, const char* version,
                   void** request_context);
  MHD_Result dispatch(MHD_Connection* connection, Exchange& exchange);
  MHD_Result send(MHD_Connection* connection, Exchange& exchange, Reply reply);
  Reply answer(Exchange& exchange, const FilterDecision& decision);
  ConnectionWatch* watch_of(MHD_Connection* connection);
  void run_housekeeping();
  bool origin_allowed(const std::string& origin) const;
};

bool RelayServer::Impl::origin_allowed(const std::string& origin) const {
  return !origin.empty() &&
         std::find(options.allowed_origins.begin(), options.allowed_origins.end(), origin) != options.allowed_origins.end();
}

ConnectionWatch* RelayServer::Impl::watch_of(MHD_Connection* connection) {
  const MHD_ConnectionInfo* info = MHD_get_connection_info(connection, MHD_CONNECTION_INFO_SOCKET_CONTEXT);
  return info ? static_cast<ConnectionWatch*>(info->socket_context) : nullptr;
}

void RelayServer::Impl::on_connection(void* cls, MHD_Connection* connection, void** socket_context,
                                      MHD_ConnectionNotificationCode code) {
  auto* self = static_cast<Impl*>(cls);
  if (code == MHD_CONNECTION_NOTIFY_STARTED) {
    auto* watch = new ConnectionWatch(self->admission.pace_history());
    const auto now = SteadyClock::now();
    watch->since = now;
    watch->address = address_of(connection);
    const MHD_ConnectionInfo* info = MHD_get_connection_info(connection, MHD_CONNECTION_INFO_CONNECTION_FD);
    if (info) {
      watch->fd = info->connect_fd;
      // Small replies go out at once instead of waiting for the peer's delayed acknowledgement.
      int on = 1;
      setsockopt(watch->fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
    }
    *socket_context = watch;
    self->admission.opened(watch, now);
    return;
  }
  // The sweep may shut a socket down only while it is registered here: MHD closes it after this.
  auto* watch = static_cast<ConnectionWatch*>(*socket_context);
  if (!watch) return;
  self->admission.closed(watch);
  delete watch;
  *socket_context = nullptr;
}

void RelayServer::Impl::on_completed(void* cls, MHD_Connection* connection, void** request_context,
                                     MHD_RequestTerminationCode) {
  auto* self = static_cast<Impl*>(cls);
  delete static_cast<Exchange*>(*request_context);
  *request_context = nullptr;
  if (ConnectionWatch* watch = self->watch_of(connection)) {
    std::lock_guard<std::mutex> lock(self->admission.mutex);
    watch->since = SteadyClock::now();
    watch->answering = false;
    watch->answered_once = true;
    watch->reading_body = false;
    watch->exchange = nullptr;
    watch->body_bytes = 0;
  }
}

MHD_Result RelayServer::Impl::on_request(void* cls, MHD_Connection* connection, const char* url, const char* method,
                                         const char* version, const char* upload_data, std::size_t* upload_size,
                                         void** request_context) {
  auto* self = static_cast<Impl*>(cls);
  if (!*request_context) return self->begin(connection, url, method, version, request_context);
  auto& exchange = *static_cast<Exchange*>(*request_context);
  switch (exchange.phase.load()) {
    case Exchange::Phase::kReading:
      if (*upload_size > 0) {
        std::size_t size = *upload_size;
        *upload_size = 0;
        if (ConnectionWatch* watch = self->watch_of(connection)) {
          std::lock_guard<std::mutex> lock(self->admission.mutex);
          watch->body_bytes += size;
        }
        if (exchange.too_large || exchange.over_budget) return MHD_YES;
        if (exchange.body.size() + size > self->options.max_body_bytes) {
          // The decoded body went past the limit (a chunked body has no length to refuse up front).
          exchange.too_large = true;
          exchange.buffered_release();
          return MHD_YES;
        }
        if (!self->admission.take_body_bytes(exchange, size)) {
          // Its address holds its share already, or the relay all it may: turned away rather than held.
          exchange.over_budget = true;
          exchange.buffered_release();
          return MHD_YES;
        }
        exchange.counted += size;
        exchange.body.append(upload_data, size);
        return MHD_YES;
      }
      if (exchange.too_large) return self->send(connection, exchange, Reply{413, "Payload Too Large", kText, {}, false});
      if (exchange.over_budget) {
        return self->send(connection, exchange,
                          Reply{503, "Service Unavailable", kText, {{"Retry-After", "1"}}, false});
      }
      return self->dispatch(connection, exchange);
    case Exchange::Phase::kAnswering: return MHD_YES;
    case Exchange::Phase::kReady: return self->send(connection, exchange, std::move(exchange.reply));
  }
  return MHD_NO;
}

MHD_Result RelayServer::Impl::begin(MHD_Connection* connection, const char* url, const char* method,
                                    const char* version, void** request_context) {
  auto exchange = std::make_unique<Exchange>();
  exchange->method = method;
  exchange->path = url;
  exchange->origin = header_of(connection, "Origin");
  exchange->content_type = header_of(connection, "Content-Type");
  exchange->address = address_of(connection);
  exchange->budget = &bodies;
  Exchange& ref = *exchange;
  *request_context = exchange.release();

  std::size_t header_bytes = std::strlen(url) + std::strlen(method) + std::strlen(version) + 4;
  MHD_get_connection_values(connection, MHD_HEADER_KIND, add_header_bytes, &header_bytes);
  if (header_bytes > options.max_header_bytes) {
    return send(connection, ref, Reply{431, "Request Header Fields Too Large", kText, {}, false});
  }
  if (ref.method == "OPTIONS" && ref.path == kLoginPath) {
    // The page checks an existing account itself with a cross-origin POST of JSON.
    Reply preflight{204, "", "", {}, false};
    preflight.headers = {{"Access-Control-Allow-Methods", "POST, OPTIONS"},
                         {"Access-Control-Allow-Headers", "Content-Type"},
                         {"Access-Control-Max-Age", "600"}};
    return send(connection, ref, std::move(preflight));
  }
  if (ref.method != "POST" || !kEndpoints.count(ref.path)) return send(connection, ref, Reply{404, "", kText, {}, false});
  const std::string length = header_of(connection, "Content-Length");
  if (!length.empty()) {
    errno = 0;
    char* end = nullptr;
    unsigned long long declared = std::strtoull(length.c_str(), &end, 10);
    if (errno == 0 && end && *end == '\0' && declared > options.max_body_bytes) {
      return send(connection, ref, Reply{413, "Payload Too Large", kText, {}, false});
    }
    // One allocation up front: growing a large body by copies would stall the event loop.
    if (errno == 0 && end && *end == '\0') {
      ref.body.reserve(static_cast<std::size_t>(declared));
      ref.declared = static_cast<std::size_t>(declared);
    }
  }
  if (ConnectionWatch* watch = watch_of(connection)) {
    const auto now = SteadyClock::now();
    std::lock_guard<std::mutex> lock(admission.mutex);
    watch->reading_body = true;
    watch->body_since = now;
    watch->body_bytes = 0;
    watch->pace.start(now);
    watch->exchange = &ref;
  }
  return MHD_YES;
}

MHD_Result RelayServer::Impl::dispatch(MHD_Connection* connection, Exchange& exchange) {
  if (stopping.load()) return send(connection, exchange, Reply{503, "Service Unavailable", kText, {}, false});
  FilterDecision decision;
  if (filter) decision = filter->on_request(exchange.path, exchange.body, exchange.content_type);
  if (ConnectionWatch* watch = watch_of(connection)) {
    std::lock_guard<std::mutex> lock(admission.mutex);
    watch->answering = true;
    watch->reading_body = false;
    watch->exchange = nullptr;
  }
  // A cut reply goes out at once, not after a suspend: libmicrohttpd leaves a resumed connection
  // that then closes for an error uncleaned while other connections sit idle, and it keeps its place
  // in the address's connection limit, so a run of cut replies would lock the address out.
  if (decision.cut && decision.delay.count() == 0) {
    return send(connection, exchange, Reply{200, "", "application/json", {}, true});
  }
  exchange.phase = Exchange::Phase::kAnswering;
  MHD_suspend_connection(connection);
  auto task = [this, connection, &exchange, decision] {
    exchange.reply = answer(exchange, decision);
    // The body is not needed past here; it still counts against the budget until the answer is out.
    std::string().swap(exchange.body);
    exchange.phase = Exchange::Phase::kReady;
    MHD_resume_connection(connection);
  };
  SteadyClock::time_point due =
      decision.delay.count() > 0 ? SteadyClock::now() + decision.delay : SteadyClock::time_point{};
  if (!work.post(task, due)) task();
  return MHD_YES;
}

Reply RelayServer::Impl::answer(Exchange& exchange, const FilterDecision& decision) {
  if (decision.reply) {
    const EndpointReply& given = *decision.reply;
    return Reply{given.status, given.body, given.content_type, given.headers, false};
  }
  if (decision.cut) return Reply{200, "", "application/json", {}, true};
  if (exchange.path != kPullPath) {
    EndpointReply done = endpoints->handle(exchange.path, exchange.body, exchange.address);
    return Reply{done.status, std::move(done.body), std::move(done.content_type), std::move(done.headers), false};
  }
  // A pull answer is held until the client has read it, so it counts against the answer budget from
  // before it is built until then: the room is taken first, the pull answers no more than it allows
  // (but at least one message), and what the answer did not need is given back once it is built.
  std::size_t taken = 0;
  // While it is built, the messages read and the answer written from them are both in memory.
  auto reserve = [&](std::size_t wanted) -> std::size_t {
    const std::size_t reserved = std::min(answers.room(exchange.address), 2 * wanted + kAnswerFraming);
    if (reserved <= kAnswerFraming || !answers.take(exchange.address, reserved)) return 0;
    taken = reserved;
    return (reserved - kAnswerFraming) / 2;
  };
  exchange.answers = &answers;
  EndpointReply done = endpoints->handle(exchange.path, exchange.body, exchange.address, reserve);
  exchange.answer_counted = taken;
  if (done.status != 200) {
    answers.give(exchange.address, taken);
    exchange.answer_counted = 0;
    return Reply{done.status, std::move(done.body), std::move(done.content_type), std::move(done.headers), false};
  }
  const std::size_t size = done.body.size();
  if (size <= taken) {
    answers.give(exchange.address, taken - size);
    exchange.answer_counted = size;
  } else if (answers.take(exchange.address, size - taken) ||
             // One message larger than the room: it may go past the address's share while the
             // address holds nothing else, or it could never be delivered.
             (answers.held_by(exchange.address) == taken && answers.take_within_total(exchange.address, size - taken))) {
    exchange.answer_counted = size;
  } else {
    answers.give(exchange.address, taken);
    exchange.answer_counted = 0;
    return Reply{503, "Service Unavailable", kText, {{"Retry-After", "1"}}, false};
  }
  return Reply{done.status, std::move(done.body), std::move(done.content_type), std::move(done.headers), false};
}

// A reply whose body never comes: the connection closes after the status line and headers.
ssize_t end_with_error(void*, std::uint64_t, char*, std::size_t) { return MHD_CONTENT_READER_END_WITH_ERROR; }

MHD_Result RelayServer::Impl::send(MHD_Connection* connection, Exchange& exchange, Reply reply) {
  MHD_Response* response = nullptr;
  if (reply.cut) {
    response = MHD_create_response_from_callback(64, 1024, end_with_error, nullptr, nullptr);
  } else {
    // MHD keeps the answer itself rather than a copy: a large pull is held once, not twice.
    auto* held = new std::string(std::move(reply.body));
    response = MHD_create_response_from_buffer_with_free_callback_cls(
        held->size(), held->data(), [](void* text) { delete static_cast<std::string*>(text); }, held);
    if (!response) delete held;
  }
  if (!response) return MHD_NO;
  if (!reply.content_type.empty()) MHD_add_response_header(response, "Content-Type", reply.content_type.c_str());
  for (const auto& [name, value] : reply.headers) MHD_add_response_header(response, name.c_str(), value.c_str());
  if (exchange.path == kLoginPath && origin_allowed(exchange.origin)) {
    MHD_add_response_header(response, "Access-Control-Allow-Origin", exchange.origin.c_str());
    MHD_add_response_header(response, "Vary", "Origin");
  }
  MHD_Result queued = MHD_queue_response(connection, static_cast<unsigned>(reply.status), response);
  MHD_destroy_response(response);
  if (options.log_requests) {
    std::fprintf(stderr, "relay: %s %s %d\n", escape_for_log(exchange.method).c_str(),
                 escape_for_log(exchange.path).c_str(), reply.status);
  }
  return queued;
}

void RelayServer::Impl::run_housekeeping() {
  auto next_flush = SteadyClock::now();
  auto next_expiry = SteadyClock::now();
  auto next_trim = SteadyClock::now();
  std::unique_lock<std::mutex> lock(housekeeping_mutex);
  while (!housekeeping_stop) {
    housekeeping_wake.wait_for(lock, std::chrono::milliseconds(200));
    if (housekeeping_stop) break;
    lock.unlock();
    const auto now = SteadyClock::now();
    admission.sweep(now);
    if (now >= next_flush) {
      auto flushed = store->flush_touches();
      if (!flushed.ok()) log_failure("writing last-seen times failed", flushed.error());
      next_flush = now + std::chrono::seconds(1);
    }
    const bool expire_devices = options.message_expiry_days > 0 || options.device_expiry_seconds > 0;
    if (expire_devices && now >= next_expiry) {
      const auto days = std::chrono::hours(24) * options.message_expiry_days;
      if (options.message_expiry_days > 0) {
        auto expired = store->expire_messages(format_timestamp(tovrell::now() - days));
        if (!expired.ok()) log_failure("expiring messages failed", expired.error());
      }
      const std::chrono::seconds silence = options.device_expiry_seconds > 0
                                               ? std::chrono::seconds(options.device_expiry_seconds)
                                               : std::chrono::duration_cast<std::chrono::seconds>(days);
      auto removed = store->expire_devices(format_timestamp(tovrell::now() - silence));
      if (!removed.ok()) log_failure("removing silent devices failed", removed.error());
      next_expiry = now + (options.device_expiry_seconds > 0 ? std::chrono::seconds(1) : std::chrono::minutes(10));
    }
    if (now >= next_trim) {
      // Bodies and answers of megabytes are freed on many threads' heaps, which keep the pages
      // otherwise: resident memory would stay at its highest.
      malloc_trim(0);
      next_trim = now + std::chrono::seconds(2);
    }
    lock.lock();
  }
}

Result<std::unique_ptr<RelayServer>> RelayServer::start(RelayOptions options, RequestFilter* filter) {
  auto impl = std::make_unique<Impl>(std::move(options), filter);
  Impl* self = impl.get();
  const RelayOptions& opts = self->options;
  TOVRELL_ASSIGN(self->store,
                 RelayStore::open(opts.db_path, StoreLimits{opts.max_devices_per_account}));
  EndpointLimits limits;
  limits.lists = ListLimits{opts.max_targets_per_push, opts.max_ids_per_ack};
  limits.quota = QueueQuota{opts.queue_max_messages, opts.queue_max_bytes};
  limits.pull_max_messages = opts.pull_max_messages;
  limits.pull_max_bytes = opts.pull_max_bytes;
  self->endpoints = std::make_unique<Endpoints>(limits, *self->store, self->passwords, self->throttle);

  bool ipv6 = false;
  TOVRELL_ASSIGN(self->listen_fd, listen_on(opts.host, opts.port, ipv6));
  self->port = bound_port(self->listen_fd);
  unsigned flags = MHD_USE_INTERNAL_POLLING_THREAD | MHD_USE_EPOLL | MHD_ALLOW_SUSPEND_RESUME;
  if (ipv6) flags |= MHD_USE_IPv6;
  // The pool holds the request line, the headers and the read buffer; headers past the limit are
  // refused before the pool runs out.
  // At 32 KiB or less MHD takes the pool from malloc rather than mapping and unmapping it for every
  // connection, which costs page faults and TLB flushes across all threads.
  const std::size_t pool_bytes = opts.max_header_bytes + (16u << 10);
  self->daemon = MHD_start_daemon(
      flags, 0, nullptr, nullptr, &Impl::on_request, self, MHD_OPTION_LISTEN_SOCKET, self->listen_fd,
      // Room past the cap for newcomers while the connections shed for them close.
      MHD_OPTION_CONNECTION_LIMIT, self->cap.admitted, MHD_OPTION_PER_IP_CONNECTION_LIMIT,
      opts.max_connections_per_address, MHD_OPTION_CONNECTION_TIMEOUT,
      static_cast<unsigned>(std::max(1, opts.keep_alive_seconds)), MHD_OPTION_CONNECTION_MEMORY_LIMIT, pool_bytes,
      MHD_OPTION_NOTIFY_COMPLETED, &Impl::on_completed, self, MHD_OPTION_NOTIFY_CONNECTION, &Impl::on_connection,
      self, MHD_OPTION_END);
  if (!self->daemon) {
    close(self->listen_fd);
    self->listen_fd = -1;
    return make_error("could not serve on " + opts.host + ":" + std::to_string(self->port));
  }
  self->housekeeping = std::thread([self] { self->run_housekeeping(); });
  return std::unique_ptr<RelayServer>(new RelayServer(std::move(impl)));
}

RelayServer::RelayServer(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}

RelayServer::~RelayServer() { stop(); }

int RelayServer::port() const { return impl_->port; }
const ConnectionCap& RelayServer::connection_cap() const { return impl_->cap; }
const std::string& RelayServer::host() const { return impl_->options.host; }

std::string RelayServer::base_url() const {
  const std::string& host = impl_->options.host;
  bool ipv6 = host.find(':') != std::string::npos;
  return "http://" + (ipv6 ? "[" + host + "]" : host) + ":" + std::to_string(impl_->port);
}

void RelayServer::stop() {
  if (impl_->stopping.exchange(true)) return;
  if (impl_->daemon) MHD_quiesce_daemon(impl_->daemon);
  // Held replies go out now; every suspended connection is resumed before the loop stops.
  impl_->work.finish();
  {
    std::lock_guard<std::mutex> lock(impl_->housekeeping_mutex);
    impl_->housekeeping_stop = true;
  }
  impl_->housekeeping_wake.notify_all();
  if (impl_->housekeeping.joinable()) impl_->housekeeping.join();
  if (impl_->daemon) {
    MHD_stop_daemon(impl_->daemon);
    impl_->daemon = nullptr;
  }
  if (impl_->listen_fd >= 0) {
    close(impl_->listen_fd);
    impl_->listen_fd = -1;
  }
  if (impl_->store) (void)impl_->store->flush_touches();
}

}  // namespace tovrell::relay
