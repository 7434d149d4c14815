/*
 * Holds per-path faults and traffic records in one map guarded by one mutex: the setters write
 * faults into it, and on_request() counts each request and turns the stored faults into the
 * decision it returns. A fault stays in force for later requests until clear_hooks() resets it.
 */
#include "support/faulty_relay.h"

namespace tovrell::relay {

Result<std::unique_ptr<FaultyRelay>> FaultyRelay::start(FaultyRelayOptions options) {
  std::unique_ptr<FaultyRelay> relay(new FaultyRelay(options.record_requests));
  // The filter must exist before the server that receives a raw pointer to it; record_requests was
  // read above because the options are moved away here.
  TOVRELL_ASSIGN(relay->server_, RelayServer::start(std::move(options), relay.get()));
  return relay;
}

FaultyRelay::~FaultyRelay() {
  if (server_) server_->stop();
}

FilterDecision FaultyRelay::on_request(const std::string& path, const std::string& body,
                                       const std::string& content_type) {
  std::lock_guard<std::mutex> lock(mutex_);
  // operator[] creates the entry, so requests to a path with no fault set are counted too.
  Hooks& hook = hooks_[path];
  ++hook.count;
  if (record_requests_) hook.last = RecordedRequest{body, content_type};
  FilterDecision decision;
  if (hook.forced)
    decision.reply = EndpointReply{hook.forced->status, hook.forced->body, hook.forced->content_type,
                                   hook.forced->headers};
  decision.cut = hook.cut;
  decision.delay = hook.delay;
  return decision;
}

void FaultyRelay::force_reply(const std::string& path, ForcedReply reply) {
  std::lock_guard<std::mutex> lock(mutex_);
  hooks_[path].forced = std::move(reply);
}

void FaultyRelay::delay_replies(const std::string& path, std::chrono::milliseconds delay) {
  std::lock_guard<std::mutex> lock(mutex_);
  hooks_[path].delay = delay;
}

void FaultyRelay::cut_replies(const std::string& path) {
  std::lock_guard<std::mutex> lock(mutex_);
  hooks_[path].cut = true;
}

void FaultyRelay::clear_hooks() {
  std::lock_guard<std::mutex> lock(mutex_);
  // Entries are reset, not erased, so counts and the last recorded request survive.
  for (auto& [path, hook] : hooks_) {
    hook.forced.reset();
    hook.delay = std::chrono::milliseconds(0);
    hook.cut = false;
  }
}

std::size_t FaultyRelay::request_count(const std::string& path) const {
  std::lock_guard<std::mutex> lock(mutex_);
  auto it = hooks_.find(path);
  return it == hooks_.end() ? 0 : it->second.count;
}

std::optional<RecordedRequest> FaultyRelay::last_request(const std::string& path) const {
  std::lock_guard<std::mutex> lock(mutex_);
  auto it = hooks_.find(path);
  return it == hooks_.end() ? std::nullopt : it->second.last;
}

}  // namespace tovrell::relay
