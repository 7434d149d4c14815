#include "relay/relay_server.h"

#include <httplib.h>

#include <condition_variable>
#include <cstdio>
#include <functional>
#include <map>
#include <mutex>
#include <thread>

#include "ipc/json_writer.h"
#include "relay/relay_requests.h"
#include "relay/relay_store.h"
#include "util/uuid.h"

namespace tovrell::relay {
namespace {

constexpr const char* kLoginPath = "/devices/login";
constexpr const char* kJson = "application/json";
constexpr const char* kText = "text/plain; charset=utf-8";

void reply_json(httplib::Response& res, int status, std::string body) {
  res.status = status;
  res.set_content(std::move(body), kJson);
}

void reply_text(httplib::Response& res, int status, const std::string& text) {
  res.status = status;
  res.set_content(text, kText);
}

// Peers choose the path; control characters never reach the log raw.
std::string escape_for_log(std::string_view text) {
  std::string out;
  for (unsigned char c : text) {
    if (c < 0x20 || c == 0x7F) {
      char buf[8];
      std::snprintf(buf, sizeof buf, "\\x%02x", c);
      out += buf;
    } else {
      out.push_back(static_cast<char>(c));
    }
  }
  return out;
}

void log_failure(const std::string& what, const std::string& error) {
  std::fprintf(stderr, "relay: %s: %s\n", what.c_str(), escape_for_log(error).c_str());
}

}  // namespace

struct RelayServer::Impl {
  struct Hooks {
    std::optional<ForcedReply> forced;
    std::chrono::milliseconds delay{0};
    bool cut = false;
    std::size_t count = 0;
    std::optional<RecordedRequest> last;
  };

  explicit Impl(RelayOptions opts) : options(std::move(opts)), passwords(options.password_cost) {}

  RelayOptions options;
  std::unique_ptr<RelayStore> store;
  PasswordCheck passwords;
  httplib::Server server;
  std::thread thread;
  int port = 0;

  mutable std::mutex hooks_mutex;
  std::condition_variable wake;
  bool stopping = false;
  std::map<std::string, Hooks> hooks;

  using Handler = std::function<void(const httplib::Request&, httplib::Response&)>;

  void route(const std::string& path, Handler handler);
  void internal_error(httplib::Response& res, const std::string& what, const std::string& error);
  bool authorize(const DeviceAuth& auth, httplib::Response& res, std::string& user_id);

  void handle_register(const httplib::Request& req, httplib::Response& res);
  void handle_login(const httplib::Request& req, httplib::Response& res);
  void handle_push(const httplib::Request& req, httplib::Response& res);
  void handle_pull(const httplib::Request& req, httplib::Response& res);
  void handle_ack(const httplib::Request& req, httplib::Response& res);
};

void RelayServer::Impl::route(const std::string& path, Handler handler) {
  server.Post(path, [this, path, handler = std::move(handler)](const httplib::Request& req, httplib::Response& res) {
    Hooks now;
    {
      std::lock_guard<std::mutex> lock(hooks_mutex);
      Hooks& hook = hooks[path];
      ++hook.count;
      if (options.record_requests) hook.last = RecordedRequest{req.body, req.get_header_value("Content-Type")};
      now.forced = hook.forced;
      now.delay = hook.delay;
      now.cut = hook.cut;
    }
    if (path == kLoginPath) res.set_header("Access-Control-Allow-Origin", "*");
    if (now.delay.count() > 0) {
      std::unique_lock<std::mutex> lock(hooks_mutex);
      wake.wait_for(lock, now.delay, [this] { return stopping; });
    }
    if (now.forced) {
      res.status = now.forced->status;
      for (const auto& [name, value] : now.forced->headers) res.set_header(name, value);
      res.set_content(now.forced->body, now.forced->content_type);
      return;
    }
    if (now.cut) {
      res.set_content_provider(64, kJson, [](std::size_t, std::size_t, httplib::DataSink&) { return false; });
      return;
    }
    handler(req, res);
  });
}

void RelayServer::Impl::internal_error(httplib::Response& res, const std::string& what, const std::string& error) {
  log_failure(what, error);
  reply_text(res, 500, "Internal error");
}

// Checks the account's password and that the device is one of its own; on failure the reply is set.
bool RelayServer::Impl::authorize(const DeviceAuth& auth, httplib::Response& res, std::string& user_id) {
  auto account = store->find_account(auth.username);
  if (!account.ok()) {
    internal_error(res, "account lookup failed", account.error());
    return false;
  }
  if (!*account || !passwords.verify(auth.username, auth.password, (*account)->password_hash)) {
    reply_text(res, 401, "Invalid username or password");
    return false;
  }
  auto known = store->touch_device((*account)->user_id, auth.device_id);
  if (!known.ok()) {
    internal_error(res, "device lookup failed", known.error());
    return false;
  }
  if (!*known) {
    reply_text(res, 403, "Device is not registered to this account");
    return false;
  }
  user_id = (*account)->user_id;
  return true;
}

void RelayServer::Impl::handle_register(const httplib::Request& req, httplib::Response& res) {
  auto request = read_register_request(req.body);
  if (!request.ok()) return reply_text(res, 400, "Bad request: " + request.error());
  const NewDevice device{request->device_id, request->device_name, request->identity_key};
  auto answer = [&](const std::string& user_id, bool is_new_user) {
    json::Writer out;
    out.begin_object()
        .field("device_id", device.device_id)
        .field("user_id", user_id)
        .field("is_new_user", is_new_user)
        .end_object();
    reply_json(res, 200, out.take());
  };
  // Two rounds: a concurrent registration may create the same new account between our look-up and
  // our insert, and then this one must check the password like any other.
  for (int round = 0; round < 2; ++round) {
    auto account = store->find_account(request->username);
    if (!account.ok()) return internal_error(res, "account lookup failed", account.error());
    if (*account) {
      if (!passwords.verify(request->username, request->password, (*account)->password_hash)) {
        return reply_text(res, 401, "Invalid username or password");
      }
      auto outcome = store->enrol_device((*account)->user_id, device);
      if (!outcome.ok()) return internal_error(res, "device enrolment failed", outcome.error());
      switch (*outcome) {
        case EnrolOutcome::kEnrolled: return answer((*account)->user_id, false);
        case EnrolOutcome::kAlreadyEnrolled: return reply_text(res, 409, "Device already registered");
        default: return reply_text(res, 403, "Device belongs to another account");
      }
    }
    auto hash = passwords.hash(request->password);
    if (!hash.ok()) return internal_error(res, "password hashing failed", hash.error());
    auto user_id = new_record_id();
    if (!user_id.ok()) return internal_error(res, "id generation failed", user_id.error());
    auto outcome = store->create_account(Account{*user_id, request->username, *hash}, device);
    if (!outcome.ok()) return internal_error(res, "account creation failed", outcome.error());
    if (*outcome == EnrolOutcome::kEnrolled) return answer(*user_id, true);
    if (*outcome == EnrolOutcome::kOtherAccount) return reply_text(res, 403, "Device belongs to another account");
  }
  internal_error(res, "registration", "the account changed twice during one registration");
}

void RelayServer::Impl::handle_login(const httplib::Request& req, httplib::Response& res) {
  auto request = read_login_request(req.body);
  if (!request.ok()) return reply_text(res, 400, "Bad request: " + request.error());
  auto account = store->find_account(request->username);
  if (!account.ok()) return internal_error(res, "account lookup failed", account.error());
  // An unknown user and a wrong password look the same to the caller.
  if (!*account || !passwords.verify(request->username, request->password, (*account)->password_hash)) {
    return reply_text(res, 401, "Invalid username or password");
  }
  auto devices = store->list_devices((*account)->user_id);
  if (!devices.ok()) return internal_error(res, "device listing failed", devices.error());
  json::Writer out;
  out.begin_object().field("user_id", (*account)->user_id).field("is_new_user", false).key("devices").begin_array();
  for (const auto& device : *devices) {
    out.begin_object()
        .field("device_id", device.device_id)
        .field("device_name", device.device_name)
        .field("registered_at", device.registered_at)
        .field("last_seen", device.last_seen)
        .end_object();
  }
  out.end_array().end_object();
  reply_json(res, 200, out.take());
}

void RelayServer::Impl::handle_push(const httplib::Request& req, httplib::Response& res) {
  auto request = read_push_request(req.body);
  if (!request.ok()) return reply_text(res, 400, "Bad request: " + request.error());
  std::string user_id;
  if (!authorize(request->auth, res, user_id)) return;
  auto stored = store->queue_messages(user_id, request->auth.device_id, request->targets);
  if (!stored.ok()) return internal_error(res, "storing messages failed", stored.error());
  if (!*stored) return reply_text(res, 404, "Unknown target device");
  json::Writer out;
  out.begin_object().field("stored", static_cast<std::int64_t>(**stored)).end_object();
  reply_json(res, 200, out.take());
}

void RelayServer::Impl::handle_pull(const httplib::Request& req, httplib::Response& res) {
  auto request = read_pull_request(req.body);
  if (!request.ok()) return reply_text(res, 400, "Bad request: " + request.error());
  std::string user_id;
  if (!authorize(*request, res, user_id)) return;
  auto messages = store->pending_messages(request->device_id, options.pull_max_messages, options.pull_max_bytes);
  if (!messages.ok()) return internal_error(res, "reading messages failed", messages.error());
  json::Writer out;
  out.begin_object().key("messages").begin_array();
  for (const auto& message : *messages) {
    out.begin_object()
        .field("id", message.id)
        .field("sender_device_id", message.sender_device_id)
        .field("encrypted_payload", message.encrypted_payload)
        .field("created_at", message.created_at)
        .end_object();
  }
  out.end_array().end_object();
  reply_json(res, 200, out.take());
}

void RelayServer::Impl::handle_ack(const httplib::Request& req, httplib::Response& res) {
  auto request = read_ack_request(req.body);
  if (!request.ok()) return reply_text(res, 400, "Bad request: " + request.error());
  std::string user_id;
  if (!authorize(request->auth, res, user_id)) return;
  auto removed = store->remove_messages(request->auth.device_id, request->message_ids);
  if (!removed.ok()) return internal_error(res, "removing messages failed", removed.error());
  json::Writer out;
  out.begin_object().field("removed", *removed).end_object();
  reply_json(res, 200, out.take());
}

Result<std::unique_ptr<RelayServer>> RelayServer::start(RelayOptions options) {
  auto impl = std::make_unique<Impl>(std::move(options));
  Impl* self = impl.get();
  TOVRELL_ASSIGN(self->store, RelayStore::open(self->options.db_path));

  httplib::Server& server = self->server;
  server.set_payload_max_length(self->options.max_body_bytes);
  server.set_keep_alive_timeout(self->options.keep_alive_seconds);
  server.set_exception_handler([](const httplib::Request&, httplib::Response& res, std::exception_ptr) {
    reply_text(res, 500, "Internal error");
  });
  if (self->options.log_requests) {
    server.set_logger([](const httplib::Request& req, const httplib::Response& res) {
      std::fprintf(stderr, "relay: %s %s %d\n", escape_for_log(req.method).c_str(), escape_for_log(req.path).c_str(),
                   res.status);
    });
  }
  // The page checks an existing account itself with a cross-origin POST of JSON.
  server.Options(kLoginPath, [](const httplib::Request&, httplib::Response& res) {
    res.status = 204;
    res.set_header("Access-Control-Allow-Origin", "*");
    res.set_header("Access-Control-Allow-Methods", "POST, OPTIONS");
    res.set_header("Access-Control-Allow-Headers", "Content-Type");
    res.set_header("Access-Control-Max-Age", "600");
  });
  using Request = const httplib::Request&;
  using Response = httplib::Response&;
  self->route("/devices/register", [self](Request req, Response res) { self->handle_register(req, res); });
  self->route(kLoginPath, [self](Request req, Response res) { self->handle_login(req, res); });
  self->route("/devices/sync-push", [self](Request req, Response res) { self->handle_push(req, res); });
  self->route("/devices/sync-pull", [self](Request req, Response res) { self->handle_pull(req, res); });
  self->route("/devices/sync-ack", [self](Request req, Response res) { self->handle_ack(req, res); });

  if (self->options.port == 0) {
    self->port = server.bind_to_any_port(self->options.host);
    if (self->port < 0) return make_error("could not listen on " + self->options.host + ":0");
  } else {
    if (!server.bind_to_port(self->options.host, self->options.port)) {
      return make_error("could not listen on " + self->options.host + ":" + std::to_string(self->options.port));
    }
    self->port = self->options.port;
  }
  self->thread = std::thread([self] { self->server.listen_after_bind(); });
  // stop() is only safe once the accept loop runs.
  while (!server.is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  return std::unique_ptr<RelayServer>(new RelayServer(std::move(impl)));
}

RelayServer::RelayServer(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}

RelayServer::~RelayServer() { stop(); }

int RelayServer::port() const { return impl_->port; }
const std::string& RelayServer::host() const { return impl_->options.host; }

std::string RelayServer::base_url() const {
  const std::string& host = impl_->options.host;
  bool ipv6 = host.find(':') != std::string::npos;
  return "http://" + (ipv6 ? "[" + host + "]" : host) + ":" + std::to_string(impl_->port);
}

void RelayServer::stop() {
  {
    std::lock_guard<std::mutex> lock(impl_->hooks_mutex);
    impl_->stopping = true;
  }
  impl_->wake.notify_all();
  impl_->server.stop();
  if (impl_->thread.joinable()) impl_->thread.join();
}

void RelayServer::force_reply(const std::string& path, ForcedReply reply) {
  std::lock_guard<std::mutex> lock(impl_->hooks_mutex);
  impl_->hooks[path].forced = std::move(reply);
}

void RelayServer::delay_replies(const std::string& path, std::chrono::milliseconds delay) {
  std::lock_guard<std::mutex> lock(impl_->hooks_mutex);
  impl_->hooks[path].delay = delay;
}

void RelayServer::cut_replies(const std::string& path) {
  std::lock_guard<std::mutex> lock(impl_->hooks_mutex);
  impl_->hooks[path].cut = true;
}

void RelayServer::clear_hooks() {
  std::lock_guard<std::mutex> lock(impl_->hooks_mutex);
  for (auto& [path, hook] : impl_->hooks) {
    hook.forced.reset();
    hook.delay = std::chrono::milliseconds(0);
    hook.cut = false;
  }
}

std::size_t RelayServer::request_count(const std::string& path) const {
  std::lock_guard<std::mutex> lock(impl_->hooks_mutex);
  auto it = impl_->hooks.find(path);
  return it == impl_->hooks.end() ? 0 : it->second.count;
}

std::optional<RecordedRequest> RelayServer::last_request(const std::string& path) const {
  std::lock_guard<std::mutex> lock(impl_->hooks_mutex);
  auto it = impl_->hooks.find(path);
  return it == impl_->hooks.end() ? std::nullopt : it->second.last;
}

}  // namespace tovrell::relay
