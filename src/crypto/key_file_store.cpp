/*
 * Keeps the master key in one regular file and decides where that file may be. Loading starts with
 * lstat: a missing file leads to its folders and then a random key being created, while an
 * existing one goes straight to reading. Both ways end in read_key, so the key handed out comes
 * from the file, not from the memory of whoever created it.
 */
#include "crypto/key_file_store.h"

#include <fcntl.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>
#include <system_error>

#include "util/random.h"

namespace tovrell::crypto {
namespace fs = std::filesystem;
namespace {

constexpr const char* kAppId = "com.tovrell.app";

std::string errno_text(int err) { return std::string(std::strerror(err)); }

Error file_error(const fs::path& path, const std::string& what) {
  return make_error("Key file " + path.string() + ": " + what);
}

std::optional<fs::path> home_dir() {
  const char* home = std::getenv("HOME");
  if (home && home[0] == '/') return fs::path(home);
  if (const passwd* pw = getpwuid(getuid()); pw && pw->pw_dir && pw->pw_dir[0] == '/') return fs::path(pw->pw_dir);
  return std::nullopt;
}

// Compares the paths as they resolve on disk (the parts that exist yet), so symlinks and ".." count.
bool is_within(const fs::path& inner, const fs::path& outer) {
  std::error_code ec;
  fs::path a = fs::weakly_canonical(inner, ec);
  if (ec) a = inner.lexically_normal();
  fs::path b = fs::weakly_canonical(outer, ec);
  if (ec) b = outer.lexically_normal();
  // Inner /a/data/key against outer /a/data gives "key", so it is within; /a/other gives
  // "../other", so it is not. Equal paths give "." and count as within.
  auto rel = a.lexically_relative(b);
  return !rel.empty() && *rel.begin() != "..";
}

// Creates each missing folder of `dir` with mode 0700; folders that exist are left as they are.
Status make_private_dirs(const fs::path& dir) {
  fs::path current;
  for (const auto& part : dir) {
    current /= part;
    struct stat st {};
    if (::stat(current.c_str(), &st) == 0) continue;
    if (::mkdir(current.c_str(), 0700) != 0 && errno != EEXIST) return file_error(dir, errno_text(errno));
  }
  // The loop accepts whatever already exists under a name, so the full path still has to prove to
  // be a folder.
  struct stat st {};
  if (::stat(dir.c_str(), &st) != 0) return file_error(dir, errno_text(errno));
  if (!S_ISDIR(st.st_mode)) return file_error(dir, "not a folder");
  return {};
}

Status read_key(const fs::path& file, MasterKey& out) {
  int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
  if (fd < 0) return file_error(file, errno_text(errno));
  struct stat st {};
  Status result;
  // Checking the open descriptor rather than the path ties the checks to the very file that is
  // read.
  if (::fstat(fd, &st) != 0) {
    result = file_error(file, errno_text(errno));
  } else if (!S_ISREG(st.st_mode) || st.st_size != static_cast<off_t>(kMasterKeySize)) {
    // Never replaced: the secrets sealed under the key it held would be lost with it.
    result = file_error(file, "damaged (expected " + std::to_string(kMasterKeySize) + " bytes)");
  } else {
    std::size_t done = 0;
    while (done < kMasterKeySize) {
      // A read may stop early: after 20 of 32 bytes the next one asks for 12 at offset 20. Zero
      // here means the file ended sooner than fstat reported.
      ssize_t n = ::read(fd, out.data() + done, kMasterKeySize - done);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) {
        result = file_error(file, n < 0 ? errno_text(errno) : "damaged (short read)");
        break;
      }
      done += static_cast<std::size_t>(n);
    }
  }
  ::close(fd);
  return result;
}

// Writes a new key to a private temporary file and links it into place, so a reader never sees a
// half-written key, and of two processes starting at once the second one adopts the first one's key.
Status create_key(const fs::path& file) {
  MasterKey key;
  TOVRELL_TRY(fill_random(key.data(), key.size()));
  // The temporary file shares the key's folder because link cannot cross file systems; mkostemp
  // replaces the six X characters in place.
  std::string temp = (file.parent_path() / (std::string(".") + kKeyFileName + ".XXXXXX")).string();
  int fd = ::mkostemp(temp.data(), O_CLOEXEC);  // mode 0600
  if (fd < 0) return file_error(file, errno_text(errno));
  Status result;
  std::size_t done = 0;
  while (result.ok() && done < key.size()) {
    ssize_t n = ::write(fd, key.data() + done, key.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) result = file_error(file, errno_text(errno));
    else done += static_cast<std::size_t>(n);
  }
  // Flushed before linking, so the final name is not given to data the disk may not hold yet.
  if (result.ok() && ::fsync(fd) != 0) result = file_error(file, errno_text(errno));
  ::close(fd);
  // Unlike rename, link does not replace an existing file. EEXIST therefore counts as success, and
  // this call's own key disappears with its temporary name.
  if (result.ok() && ::link(temp.c_str(), file.c_str()) != 0 && errno != EEXIST)
    result = file_error(file, errno_text(errno));
  ::unlink(temp.c_str());
  return result;
}

class KeyFileStore final : public SecretStore {
 public:
  explicit KeyFileStore(fs::path file) : file_(std::move(file)) {}
  std::string describe() const override { return "key file " + file_.string(); }

 protected:
  Status load_master_key(MasterKey& out) override {
    struct stat st {};
    // lstat looks at a symbolic link itself, so even a dangling link counts as present and reaches
    // read_key, whose O_NOFOLLOW refuses it.
    if (::lstat(file_.c_str(), &st) != 0) {
      if (errno != ENOENT) return file_error(file_, errno_text(errno));
      TOVRELL_TRY(make_private_dirs(file_.parent_path()));
      TOVRELL_TRY(create_key(file_));
    }
    return read_key(file_, out);
  }

 private:
  fs::path file_;
};

}  // namespace

Result<fs::path> key_file_path(const fs::path& data_dir) {
  std::optional<fs::path> home = home_dir();
  std::optional<fs::path> default_base;
  if (home) default_base = *home / ".config";
  std::optional<fs::path> base;
  const char* config_home = std::getenv("XDG_CONFIG_HOME");
  if (config_home && config_home[0] == '/') base = fs::path(config_home);  // relative values are ignored
  else base = default_base;

  // With XDG_CONFIG_HOME=/srv and data_dir=/srv/com.tovrell.app the first candidate is skipped and
  // ~/.config gets its turn. Without a usable variable both entries are the same. No folder is
  // created here.
  for (const std::optional<fs::path>& candidate : {base, default_base}) {
    if (!candidate) continue;
    fs::path folder = *candidate / kAppId;
    if (is_within(folder, data_dir)) continue;
    return folder / kKeyFileName;
  }
  return make_error("No folder for the data-protection key apart from the data folder " + data_dir.string());
}

std::shared_ptr<SecretStore> make_key_file_store(fs::path file) { return std::make_shared<KeyFileStore>(std::move(file)); }

}  // namespace tovrell::crypto
