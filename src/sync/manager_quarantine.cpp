// Messages that can never be applied (not Base64, not a batch) are kept on disk before they are
// acknowledged, so a faulty peer's data is not lost with the relay's copy. The folder is bounded
// in size and file count: the oldest files go first, each with a "[sync] " line.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstring>

#include "sync/manager.h"
#include "util/random.h"
#include "util/timestamp.h"
#include "wire/json_writer.h"

namespace tovrell::sync {
namespace {

constexpr const char* kQuarantineFolder = "quarantine";
constexpr std::size_t kMaxIdInName = 40;

std::string system_error(const std::string& what) { return what + ": " + std::strerror(errno); }

// The relay's message id, cut down to characters that are safe in a file name.
std::string safe_name_part(const std::string& text) {
  std::string out;
  for (char c : text) {
    if (out.size() == kMaxIdInName) break;
    const bool safe = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '_';
    out += safe ? c : '_';
  }
  return out.empty() ? "message" : out;
}

Result<std::string> random_suffix() {
  std::array<std::uint8_t, 4> bytes{};
  TOVRELL_TRY(fill_random(bytes.data(), bytes.size()));
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out;
  for (std::uint8_t b : bytes) {
    out += kHex[b >> 4];
    out += kHex[b & 0xF];
  }
  return out;
}

// Compact stamp for file names: "20250102T030405".
std::string file_stamp() {
  std::string stamp = now_timestamp();
  std::string out;
  for (char c : stamp) {
    if (c == ' ') out += 'T';
    else if (c != '-' && c != ':') out += c;
  }
  return out;
}

Status write_whole_file(const std::filesystem::path& path, const std::string& content) {
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
  if (fd < 0) return make_error(system_error("cannot create " + path.string()), ErrorKind::kIo);
  std::size_t written = 0;
  while (written < content.size()) {
    const ssize_t n = ::write(fd, content.data() + written, content.size() - written);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      Error failure = make_error(system_error("cannot write " + path.string()), ErrorKind::kIo);
      ::close(fd);
      ::unlink(path.c_str());
      return failure;
    }
    written += static_cast<std::size_t>(n);
  }
  // On disk before the relay forgets its copy.
  const bool synced = ::fsync(fd) == 0;
  const bool closed = ::close(fd) == 0;
  if (!synced || !closed) {
    Error failure = make_error(system_error("cannot save " + path.string()), ErrorKind::kIo);
    ::unlink(path.c_str());
    return failure;
  }
  return {};
}

// A folder's entries are durable once the folder itself is synced: a file synced alone can still
// vanish with its name after a crash.
Status sync_folder(const std::filesystem::path& folder) {
  const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return make_error(system_error("cannot open " + folder.string()), ErrorKind::kIo);
  const bool synced = ::fsync(fd) == 0;
  Error failure = make_error(system_error("cannot sync " + folder.string()), ErrorKind::kIo);
  ::close(fd);
  if (!synced) return failure;
  return {};
}

struct KeptFile {
  std::filesystem::path path;
  std::uintmax_t size = 0;
  std::filesystem::file_time_type written;
};

// The folder's files, oldest first: by the time they were written, then by name (which starts with
// that time to the second).
std::vector<KeptFile> kept_files(const std::filesystem::path& folder) {
  std::vector<KeptFile> files;
  std::error_code ec;
  for (const auto& entry : std::filesystem::directory_iterator(folder, ec)) {
    std::error_code size_ec;
    if (!entry.is_regular_file(size_ec)) continue;
    const std::uintmax_t size = entry.file_size(size_ec);
    std::error_code time_ec;
    const auto written = entry.last_write_time(time_ec);
    files.push_back({entry.path(), size_ec ? 0 : size, time_ec ? std::filesystem::file_time_type{} : written});
  }
  std::sort(files.begin(), files.end(), [](const KeptFile& a, const KeptFile& b) {
    return a.written != b.written ? a.written < b.written : a.path < b.path;
  });
  return files;
}

}  // namespace

void SyncManager::bound_quarantine(const std::filesystem::path& folder, const std::filesystem::path& just_written) {
  std::vector<KeptFile> files = kept_files(folder);
  std::uintmax_t total = 0;
  for (const KeptFile& file : files) total += file.size;
  std::size_t count = files.size();
  for (const KeptFile& file : files) {
    if (total <= quarantine_max_bytes_ && count <= quarantine_max_files_) break;
    if (file.path == just_written) continue;
    std::error_code ec;
    if (!std::filesystem::remove(file.path, ec)) continue;
    total -= file.size;
    --count;
    log("[sync] quarantine over its limit: dropped " + escape_for_log(file.path.filename().string()) + "\n");
  }
}

bool SyncManager::quarantine(const PendingMessage& message, const std::string& reason) {
  auto saved = [&]() -> Result<std::filesystem::path> {
    if (data_dir_.empty()) return make_error("no application-data folder to keep it in");
    const std::filesystem::path folder = data_dir_ / kQuarantineFolder;
    if (::mkdir(folder.c_str(), 0700) == 0) {
      TOVRELL_TRY(sync_folder(data_dir_));  // the new folder's own entry
    } else if (errno != EEXIST) {
      return make_error(system_error("cannot create " + folder.string()), ErrorKind::kIo);
    }
    TOVRELL_ASSIGN(std::string suffix, random_suffix());
    const std::filesystem::path file = folder / (file_stamp() + "-" + safe_name_part(message.id) + "-" + suffix + ".json");
    wire::Writer w;
    w.begin_object()
        .field("id", message.id)
        .field("sender_device_id", message.sender_device_id)
        .field("created_at", message.created_at)
        .field("reason", reason);
    // A payload that alone would fill the folder is left out; its size says what it was.
    if (message.encrypted_payload.size() < quarantine_max_bytes_ / 2) {
      w.field("encrypted_payload", message.encrypted_payload);
    } else {
      w.field("payload_bytes", static_cast<std::int64_t>(message.encrypted_payload.size()));
    }
    w.end_object();
    TOVRELL_TRY(write_whole_file(file, w.str() + "\n"));
    // On disk with its name before the relay forgets its copy; otherwise the message stays there.
    if (Status synced = sync_folder(folder); !synced.ok()) {
      ::unlink(file.c_str());
      return synced.take_error();
    }
    bound_quarantine(folder, file);
    return file;
  }();
  if (!saved.ok()) {
    log("[sync] quarantine error: " + escape_for_log(saved.error()) + "; message kept on the relay\n");
    return false;
  }
  log("[sync] quarantined message " + escape_for_log(message.id) + " as " + escape_for_log(saved->string()) + "\n");
  return true;
}

}  // namespace tovrell::sync
