#include "app/data_dir.h"

#include <sys/stat.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string>

namespace tovrell {
namespace {

std::string os_error_text(int code) { return std::string(std::strerror(code)) + " (os error " + std::to_string(code) + ")"; }

bool is_existing_dir(const std::filesystem::path& p) {
  struct stat st {};
  return ::stat(p.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

}  // namespace

Result<std::filesystem::path> resolve_app_data_dir() {
  std::filesystem::path base;
  const char* xdg = std::getenv("XDG_DATA_HOME");
  if (xdg != nullptr && xdg[0] == '/') {
    base = xdg;
  } else {
    const char* home = std::getenv("HOME");
    if (home == nullptr || home[0] != '/') return make_error("unknown path");
    base = std::filesystem::path(home) / ".local" / "share";
  }
  return base / kAppIdentifier;
}

namespace {

Status create_dirs(const std::filesystem::path& dir) {
  if (dir.empty() || is_existing_dir(dir)) return {};
  const std::filesystem::path parent = dir.parent_path();
  if (parent != dir) TOVRELL_TRY(create_dirs(parent));
  if (::mkdir(dir.c_str(), 0700) == 0) return {};
  const int code = errno;
  // Another process may have made it in the meantime; anything else in the way is an error.
  if (code == EEXIST && is_existing_dir(dir)) return {};
  return make_error(os_error_text(code), ErrorKind::kIo);
}

}  // namespace

Status create_private_dir_all(const std::filesystem::path& dir) {
  TOVRELL_TRY(create_dirs(dir));
  if (dir.empty()) return {};
  // The folder holds the databases and keys: an existing one open to others is made owner-only.
  struct stat st {};
  if (::stat(dir.c_str(), &st) != 0) return make_error(os_error_text(errno), ErrorKind::kIo);
  if ((st.st_mode & 077) != 0 && ::chmod(dir.c_str(), st.st_mode & 0700) != 0)
    return make_error(os_error_text(errno), ErrorKind::kIo);
  return {};
}

}  // namespace tovrell
