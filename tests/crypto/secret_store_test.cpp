/*
 * Tests how secrets are sealed and opened, and where the key for that comes from. The first group
 * uses stores with fixed keys to check the sealed format, its tie to slot and key, and the reading
 * of values stored in plain. Base64 has its own test because the text forms rest on it. The
 * remaining tests cover the key file, the choice of its folder, and the fall back to it when no
 * Secret Service can be reached.
 */
#include "crypto/secret_store.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fstream>
#include <sstream>

#include "crypto/key_file_store.h"
#include "crypto/secret_service_store.h"
#include "crypto/secret_store_choice.h"
#include "crypto/sodium.h"
#include "support.h"
#include "util/base64.h"

namespace tovrell::crypto {
namespace {
using testing::ScopedEnv;
using testing::TempDir;

// Two master keys of the required 32 bytes, differing so that one store cannot open what the other
// sealed.
const std::string kKeyA(32, 'A');
const std::string kKeyB(32, 'B');

// Opens a value that is expected to open. On failure it records the error and returns an empty
// string, so for an empty secret the expectation, not the returned value, reveals the failure.
std::string open_ok(SecretStore& store, std::string_view slot, std::string_view stored) {
  auto opened = store.open(slot, stored);
  EXPECT_TRUE(opened.ok()) << (opened.ok() ? "" : opened.error());
  return opened.ok() ? opened->copy() : std::string();
}

TEST(SecretStore, SealedValuesOpenInTheirSlot) {
  auto store = make_fixed_key_store(kKeyA);
  ASSERT_TRUE(store);
  // The empty secret gives the shortest sealed value. The third has a zero byte inside, so its
  // length of 9 is passed explicitly; otherwise it would end after "pass".
  const std::string secrets[] = {"", std::string(32, '\x7f'), std::string("pass\0word", 9), std::string(1000, 'x')};
  for (const auto& secret : secrets) {
    auto sealed = store->seal(kRelayPasswordSlot, secret);
    ASSERT_TRUE(sealed.ok());
    EXPECT_TRUE(is_sealed(*sealed));
    EXPECT_TRUE(sealed->starts_with(kSealedMagic));
    // Four bytes of magic, a 24-byte nonce, the secret at its own length and a 16-byte tag. An
    // empty secret therefore seals to 44 bytes.
    EXPECT_EQ(sealed->size(), 4 + 24 + secret.size() + 16);
    EXPECT_EQ(open_ok(*store, kRelayPasswordSlot, *sealed), secret);

    auto text = store->seal_text(kRelayPasswordSlot, secret);
    ASSERT_TRUE(text.ok());
    EXPECT_TRUE(text->starts_with(kSealedTextPrefix));
    auto opened = store->open_text(kRelayPasswordSlot, *text);
    ASSERT_TRUE(opened.ok()) << opened.error();
    EXPECT_EQ(opened->copy(), secret);
  }
  // A fresh nonce each time: the same secret never seals to the same bytes.
  EXPECT_NE(*store->seal("s", "same"), *store->seal("s", "same"));
}

// A sealed value is bound to its slot and its key: moved, altered or read with another key, it fails,
// and the failure names the slot only.
TEST(SecretStore, MovedTamperedOrForeignValuesFailToOpen) {
  auto store = make_fixed_key_store(kKeyA);
  auto other_key = make_fixed_key_store(kKeyB);
  const std::string secret(32, 's');
  auto sealed = *store->seal(pre_key_slot(1), secret);

  std::string flipped = sealed;
  flipped.back() ^= 1;
  std::string flipped_nonce = sealed;
  // Index 5 lies behind the four magic bytes, so the value still looks sealed and only the nonce
  // is wrong.
  flipped_nonce[5] ^= 1;
  struct Case {
    const char* what;
    SecretStore* store;
    std::string slot;
    std::string stored;
  };
  // Each case changes one thing against a valid call: the slot, the bytes or the key. The store
  // pointers are borrowed from the two owners above, which outlive the table.
  const Case cases[] = {
      {"other slot", store.get(), pre_key_slot(2), sealed},
      {"other column", store.get(), kSignedPreKeySlot, sealed},
      {"tampered ciphertext", store.get(), pre_key_slot(1), flipped},
      {"tampered nonce", store.get(), pre_key_slot(1), flipped_nonce},
      {"other key", other_key.get(), pre_key_slot(1), sealed},
  };
  for (const auto& c : cases) {
    auto opened = c.store->open(c.slot, c.stored);
    ASSERT_FALSE(opened.ok()) << c.what;
    // The text is the same for each cause and contains neither the stored bytes nor the secret.
    EXPECT_EQ(opened.error(), "The stored secret for " + c.slot + " could not be opened") << c.what;
  }

  auto text = *store->seal_text(kRelayPasswordSlot, "hunter2");
  EXPECT_FALSE(store->open_text("relay_config.username", text).ok());
  // Once the prefix is there, the value is treated as sealed. Bad Base64 or too few bytes must end
  // in an error and not be handed back as a plain password.
  EXPECT_FALSE(store->open_text(kRelayPasswordSlot, std::string(kSealedTextPrefix) + "not base64!").ok());
  EXPECT_FALSE(store->open_text(kRelayPasswordSlot, std::string(kSealedTextPrefix) + base64_encode("short")).ok());
}

// Values an earlier installation stored in plain are read as they are.
TEST(SecretStore, PlainValuesOfEarlierInstallationsReadAsTheyAre) {
  auto store = make_fixed_key_store(kKeyA);
  std::string plain_key(32, '\0');
  // Gives 32 different bytes from 0 to 217, including a zero byte and values above 127, which
  // would expose text handling of binary keys.
  for (int i = 0; i < 32; ++i) plain_key[i] = static_cast<char>(i * 7);
  // A random plain key may happen to start with the magic. The length decides: 4 + 28 = 32 bytes
  // is below the 44-byte minimum of a sealed value.
  std::string magic_looking_key = std::string(kSealedMagic) + std::string(28, 'k');  // 32 bytes: never sealed
  EXPECT_FALSE(is_sealed(magic_looking_key));
  for (const auto& value : {plain_key, magic_looking_key, std::string()}) {
    EXPECT_EQ(open_ok(*store, kIdentitySeedSlot, value), value);
  }
  // A pre-key secret stored in plain: 44 Base64 characters in the JSON.
  std::string b64 = base64_encode(plain_key);
  ASSERT_EQ(b64.size(), 44u);
  EXPECT_EQ(open_ok(*store, pre_key_slot(7), *base64_decode_text(b64)), plain_key);

  // Passwords that merely resemble a marker, or contain bytes outside ASCII, must come back
  // exactly as stored.
  for (const std::string password : {"hunter2", "", "tovrell-sealed", "TVS\x01 but text", "ünïcødé"}) {
    auto opened = store->open_text(kRelayPasswordSlot, password);
    ASSERT_TRUE(opened.ok()) << password;
    EXPECT_EQ(opened->copy(), password);
  }
}

TEST(SecretStore, Base64IsStrictAndPadded) {
  // 32 bytes of ones are 256 bits: 42 full groups of six, each '/', and four bits left over.
  // Filled up with two zeros these make 111100, which is 60 or '8'.
  EXPECT_EQ(base64_encode(std::string(32, '\xff')), std::string(42, '/') + "8=");
  EXPECT_EQ(base64_encode(std::string(64, '\0')).size(), 88u);
  EXPECT_TRUE(base64_encode(std::string(64, '\0')).ends_with("=="));
  // In turn: no padding, too little padding, leftover bits that are not zero, a space, a trailing
  // line break, text after the padding, the URL alphabet, and a single character that cannot fill
  // a byte.
  for (const char* bad : {"QQ", "QQ=", "QR==", "Q Q==", "QQ==\n", "QQ==QQ==", "-_8=", "Q==="}) {
    EXPECT_FALSE(base64_decode_text(bad).ok()) << bad;
  }
  EXPECT_EQ(*base64_decode_text("QQ=="), "A");
  EXPECT_EQ(*base64_decode_text(""), "");
}

// The mask drops the file type and keeps the permission bits with setuid, setgid and sticky, so an
// unexpected special bit would show as well.
mode_t mode_of(const std::filesystem::path& p) {
  struct stat st {};
  EXPECT_EQ(::stat(p.c_str(), &st), 0) << p;
  return st.st_mode & 07777;
}

TEST(KeyFileStore, CreatesAPrivateKeyFileOnceAndReusesIt) {
  TempDir dir;
  // Neither folder exists yet, so the store has to create the path too.
  auto file = dir.path() / "config" / "com.tovrell.app" / kKeyFileName;
  auto store = make_key_file_store(file);
  EXPECT_FALSE(std::filesystem::exists(file));  // nothing is made before a secret needs it
  auto sealed = store->seal(kRelayPasswordSlot, "hunter2");
  ASSERT_TRUE(sealed.ok()) << sealed.error();
  EXPECT_EQ(mode_of(file), 0600u);
  EXPECT_EQ(mode_of(file.parent_path()), 0700u);
  EXPECT_EQ(std::filesystem::file_size(file), 32u);
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(file.parent_path()), {}), 1);  // no temp left

  // A later start reads the same key back.
  auto again = make_key_file_store(file);
  EXPECT_EQ(open_ok(*again, kRelayPasswordSlot, *sealed), "hunter2");
}

TEST(KeyFileStore, DamagedKeyFileIsReportedAndKept) {
  TempDir dir;
  auto file = dir.path() / kKeyFileName;
  { std::ofstream(file) << "too short"; }
  // The file above is already closed and written, because its stream lives only for that one
  // statement.
  auto store = make_key_file_store(file);
  auto sealed = store->seal(kRelayPasswordSlot, "x");
  ASSERT_FALSE(sealed.ok());
  EXPECT_EQ(sealed.error(), "Key file " + file.string() + ": damaged (expected 32 bytes)");
  // Still the nine characters of "too short". Replacing a damaged file with a new key would make
  // everything sealed under the old one unreadable for good.
  EXPECT_EQ(std::filesystem::file_size(file), 9u);
}

// The key must not lie in or below the data folder. A config home that breaks this rule, or is
// relative, is passed over in favour of .config under HOME.
TEST(KeyFileStore, PathStaysApartFromTheDataFolder) {
  TempDir dir;
  const auto home = dir.path() / "home";
  const auto config = dir.path() / "config";
  ScopedEnv home_env("HOME", home.string());
  struct Case {
    const char* what;
    std::optional<std::string> config_home;
    std::filesystem::path data_dir;
    std::optional<std::filesystem::path> expected;
  };
  // In the last case the data folder is the home folder itself, so both candidates lie inside it
  // and no path is left. That has to be an error, not a key beside the data.
  const Case cases[] = {
      {"config home", config.string(), dir.path() / "data" / "com.tovrell.app", config / "com.tovrell.app"},
      {"unset", std::nullopt, dir.path() / "data" / "com.tovrell.app", home / ".config" / "com.tovrell.app"},
      {"relative is ignored", "rel/config", dir.path() / "data" / "com.tovrell.app",
       home / ".config" / "com.tovrell.app"},
      {"config home is the data home", (dir.path() / "data").string(), dir.path() / "data" / "com.tovrell.app",
       home / ".config" / "com.tovrell.app"},
      {"inside the data folder", (dir.path() / "data" / "com.tovrell.app" / "x").string(),
       dir.path() / "data" / "com.tovrell.app", home / ".config" / "com.tovrell.app"},
      {"no place at all", (home / "d").string(), home, std::nullopt},
  };
  for (const auto& c : cases) {
    // Set anew for each case; an empty optional stands for an unset variable.
    ScopedEnv config_env("XDG_CONFIG_HOME", c.config_home);
    auto path = key_file_path(c.data_dir);
    if (!c.expected) {
      EXPECT_FALSE(path.ok()) << c.what;
      continue;
    }
    ASSERT_TRUE(path.ok()) << c.what << ": " << path.error();
    EXPECT_EQ(*path, *c.expected / kKeyFileName) << c.what;
  }
}

// Without a session bus the choice falls to the key file at once (no bus is started), with one line
// on the diagnostics stream that carries no key material.
TEST(SecretStoreChoice, FallsBackToTheKeyFileWithoutASessionBus) {
  TempDir dir;
  ScopedEnv config_env("XDG_CONFIG_HOME", (dir.path() / "config").string());
  // Points the runtime folder at the temporary one, so that a real session bus cannot be found
  // through its default socket there.
  ScopedEnv runtime_env("XDG_RUNTIME_DIR", dir.path().string());
  const auto data_dir = dir.path() / "data" / "com.tovrell.app";
  // One pass has no bus address at all, the other names a socket that does not exist.
  const std::optional<std::string> buses[] = {std::nullopt, "unix:path=" + (dir.path() / "no-bus").string()};
  for (const auto& bus : buses) {
    ScopedEnv bus_env("DBUS_SESSION_BUS_ADDRESS", bus);
    std::ostringstream diag;
    auto store = choose_secret_store(data_dir, diag);
    ASSERT_TRUE(store);
    const auto key_file = dir.path() / "config" / "com.tovrell.app" / kKeyFileName;
    EXPECT_EQ(store->describe(), "key file " + key_file.string());
    std::string line = diag.str();
    EXPECT_EQ(std::count(line.begin(), line.end(), '\n'), 1) << line;
    EXPECT_TRUE(line.starts_with("Secret Service unavailable (")) << line;

    auto sealed = store->seal(kRelayPasswordSlot, "hunter2");
    ASSERT_TRUE(sealed.ok()) << sealed.error();
    EXPECT_EQ(mode_of(key_file), 0600u);
    // Choosing a store and sealing with it must not create the data folder.
    EXPECT_FALSE(std::filesystem::exists(data_dir));
    EXPECT_FALSE(probe_secret_service().available);
  }
}

}  // namespace
}  // namespace tovrell::crypto
