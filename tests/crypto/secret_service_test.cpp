// The Secret Service store against a real keyring. These cases need a session bus with an unlocked
// Secret Service: tests/crypto/with_keyring.sh starts a private one and runs them with
// TOVRELL_TEST_SECRET_SERVICE=1; without it they are skipped here.
#include "crypto/secret_service_store.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <sstream>

#include "crypto/key_file_store.h"
#include "crypto/secret_store_choice.h"
#include "support.h"

namespace tovrell::crypto {
namespace {
using testing::ScopedEnv;
using testing::TempDir;

bool keyring_session() { return std::getenv("TOVRELL_TEST_SECRET_SERVICE") != nullptr; }

TEST(SecretServiceStore, KeepsOneMasterKeyForTheUser) {
  if (!keyring_session()) GTEST_SKIP() << "needs a session bus with a Secret Service (with_keyring.sh)";
  SecretServiceProbe probe = probe_secret_service();
  ASSERT_TRUE(probe.available) << probe.reason;

  TempDir dir;
  ScopedEnv config_env("XDG_CONFIG_HOME", (dir.path() / "config").string());
  std::ostringstream diag;
  auto first = choose_secret_store(dir.path() / "data", diag);
  EXPECT_EQ(first->describe(), "Secret Service");
  EXPECT_EQ(diag.str(), "");

  auto sealed = first->seal(kRelayPasswordSlot, "hunter2");
  ASSERT_TRUE(sealed.ok()) << sealed.error();
  auto sealed_text = first->seal_text(kRelayPasswordSlot, "hunter2");
  ASSERT_TRUE(sealed_text.ok()) << sealed_text.error();

  // A later start finds the same key in the service, and no key file is ever made.
  auto later = make_secret_service_store();
  auto opened = later->open(kRelayPasswordSlot, *sealed);
  ASSERT_TRUE(opened.ok()) << opened.error();
  EXPECT_EQ(opened->copy(), "hunter2");
  auto opened_text = later->open_text(kRelayPasswordSlot, *sealed_text);
  ASSERT_TRUE(opened_text.ok()) << opened_text.error();
  EXPECT_EQ(opened_text->copy(), "hunter2");
  EXPECT_FALSE(later->open(pre_key_slot(1), *sealed).ok());
  EXPECT_FALSE(std::filesystem::exists(dir.path() / "config"));

  // A key of another store does not open it.
  auto other = make_fixed_key_store(std::string(32, 'z'));
  EXPECT_FALSE(other->open(kRelayPasswordSlot, *sealed).ok());
}

}  // namespace
}  // namespace tovrell::crypto
