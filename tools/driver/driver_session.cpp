/*
 * Answers requests that arrive as single lines of JSON, each with one line of JSON carrying the
 * request's id. A line is parsed, then served as an asset or handed to the dispatcher, whose
 * callback writes the reply. Malformed requests are answered with an error.
 */
#include "driver/driver_session.h"


#include "app/assets.h"
#include "ipc/json_input.h"
#include "util/base64.h"
#include "wire/json_writer.h"

namespace tovrell::driver {
namespace {

using Json = nlohmann::json;

// The request's id as written back: numbers and strings as sent, anything else null.
std::string id_text(const Json& request) {
  if (!request.is_object()) return "null";
  auto it = request.find("id");
  if (it == request.end()) return "null";
  wire::Writer w;
  // is_number_integer() is also true for unsigned values, so those are separated out; ids above
  // the signed 64-bit maximum then come back unchanged.
  if (it->is_number_integer() && !it->is_number_unsigned()) w.integer(it->get<std::int64_t>());
  else if (it->is_number_unsigned()) return std::to_string(it->get<std::uint64_t>());
  else if (it->is_number_float()) w.real(it->get<double>());
  else if (it->is_string()) w.string(it->get_ref<const std::string&>());
  else w.null();
  return w.take();
}


}  // namespace

void DriverSession::write_line(const std::string& line) {
  // The lock covers text, newline and flush together, so replies from different threads cannot mix
  // within a line.
  std::lock_guard<std::mutex> lock(out_mutex_);
  std::fwrite(line.data(), 1, line.size(), out_);
  std::fputc('\n', out_);
  std::fflush(out_);
}

void DriverSession::answer_error(const std::string& id_json, std::string_view error) {
  wire::Writer w;
  // id_json is already JSON text from id_text, hence raw(); writing it as a string would quote it
  // a second time.
  w.begin_object().key("id").raw(id_json).field("ok", false).field("error", error).end_object();
  write_line(w.take());
}

void DriverSession::answer_asset(const std::string& id_json, const Json& path) {
  if (!path.is_string()) return answer_error(id_json, "asset must be a string path");
  const auto& text = path.get_ref<const std::string&>();
  std::optional<Asset> asset = find_asset(text);
  if (!asset) return answer_error(id_json, "Asset " + text + " not found");
  wire::Writer w;
  w.begin_object().key("id").raw(id_json).field("ok", true).field("mime", asset->mime);
  w.field("base64", base64_encode(std::string_view(asset->bytes))).end_object();
  write_line(w.take());
}

void DriverSession::handle_line(std::string_view line) {
  Result<Json> request = ipc::parse_json(line);
  if (!request.ok()) return answer_error("null", request.error());
  const std::string id = id_text(*request);
  if (!request->is_object()) return answer_error(id, "a request must be a JSON object");
  // "asset" is looked up first, so a request that has both keys is served as an asset and its
  // "cmd" is ignored.
  if (auto asset = request->find("asset"); asset != request->end()) return answer_asset(id, *asset);
  auto cmd = request->find("cmd");
  if (cmd == request->end() || !cmd->is_string()) return answer_error(id, "a request needs \"cmd\" or \"asset\"");
  auto args_it = request->find("args");
  Json args = args_it == request->end() ? Json() : std::move(*args_it);
  // The id is captured by value, so it remains valid if the reply comes after this function
  // returns; the session itself must still exist then.
  dispatcher_.dispatch(cmd->get<std::string>(), std::move(args), [this, id](ipc::Reply reply) {
    wire::Writer w;
    w.begin_object().key("id").raw(id).field("ok", reply.ok);
    if (reply.ok) w.key("value").raw(reply.value);
    else w.field("error", reply.error);
    write_line(w.end_object().take());
  });
}

}  // namespace tovrell::driver
