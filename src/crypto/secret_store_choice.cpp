#include "crypto/secret_store_choice.h"

#include "crypto/key_file_store.h"
#include "crypto/secret_service_store.h"

namespace tovrell::crypto {
namespace {

// Stands in when no master key can be had at all: the program still runs, and every seal or open
// reports why.
class UnavailableStore final : public SecretStore {
 public:
  explicit UnavailableStore(std::string reason) : reason_(std::move(reason)) {}
  std::string describe() const override { return "no data-protection key"; }

 protected:
  Status load_master_key(MasterKey&) override { return make_error(reason_); }

 private:
  std::string reason_;
};

}  // namespace

std::shared_ptr<SecretStore> choose_secret_store(const std::filesystem::path& data_dir, std::ostream& diag) {
  SecretServiceProbe probe = probe_secret_service();
  if (probe.available) return make_secret_service_store();
  auto file = key_file_path(data_dir);
  if (!file.ok()) {
    diag << "Secret Service unavailable (" << probe.reason << "), and " << file.error() << std::endl;
    return std::make_shared<UnavailableStore>(file.error());
  }
  diag << "Secret Service unavailable (" << probe.reason << "); the data-protection key is kept in "
       << file->string() << std::endl;
  return make_key_file_store(*file);
}

}  // namespace tovrell::crypto
