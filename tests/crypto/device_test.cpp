/*
 * Tests how a device identity is created, stored and read back, using SQLite database files in
 * temporary folders. The first group feeds chosen words to the registration id draw and counts how
 * many it takes. The DeviceTest cases start from an empty crypto database, mostly let
 * create_device_identity fill it under a fixed-key store, and then compare the raw rows, the
 * loaded values and the JSON made from them. Stored secrets are opened again and their public
 * halves recomputed with libsodium, so rows, views and keys have to agree. The failure cases check
 * which rows remain and which error text comes back.
 */
#include "crypto/device.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>
#include <sodium.h>

#include <deque>
#include <set>

#include "crypto/device_json.h"
#include "crypto/sodium.h"
#include "support.h"
#include "util/timestamp.h"
#include "util/base64.h"

namespace tovrell::crypto {
namespace {
using testing::open_crypto_db;
using testing::query_int;
using testing::query_text;
using testing::TempDir;

// ---- registration id ----

// The word whose product with 16379 has the given low 32 bits (16379 is odd, so it is invertible).
std::uint32_t word_with_low_half(std::uint32_t low) {
  // An odd number is its own inverse modulo 8, so 16379 itself is a starting value with three
  // correct low bits.
  std::uint32_t inverse = kRegistrationIdCount;
  // Each Newton step doubles the number of correct low bits: 3, 6, 12, 24, 48. Four steps already
  // cover 32 bits and the fifth changes nothing. The arithmetic is unsigned and wraps modulo 2^32,
  // which is exactly the modulus wanted here.
  for (int i = 0; i < 5; ++i) inverse *= 2 - kRegistrationIdCount * inverse;
  return low * inverse;
}

// The outcome of one scripted draw. words_used tells a redraw from a first hit, which the id alone
// cannot show.
struct Drawn {
  std::uint32_t id;
  std::size_t words_used;
};

// Runs draw_registration_id on a fixed list of words. The list is taken by value because the
// source pops from it. An exhausted list returns an error, so a draw that rejects more words than
// a case foresees ends with a failed expectation instead of looping. The id is then reported as 0,
// which lies outside the valid range 1 to 16379.
Drawn draw_from(std::deque<std::uint32_t> words) {
  std::size_t used = 0;
  auto id = draw_registration_id([&]() -> Result<std::uint32_t> {
    if (words.empty()) return make_error("out of words");
    ++used;
    std::uint32_t w = words.front();
    words.pop_front();
    return w;
  });
  EXPECT_TRUE(id.ok());
  return {id.ok() ? *id : 0, used};
}

// A word w is multiplied by 16379 into 64 bits. The high half plus one is the id, and the low half
// decides whether the word counts. The last accepted low half is 0xFFEBFFFF, because 16379 * 2^18
// = 0xFFEC0000. Cutting there leaves every id the same number of accepted words, so no id is
// favoured.
TEST(RegistrationId, RejectsLowHalvesAboveTheZone) {
  const std::uint32_t accepted = word_with_low_half(0xFFEBFFFF);
  const std::uint32_t rejected = word_with_low_half(0xFFEC0000);
  const std::uint32_t worst = word_with_low_half(0xFFFFFFFF);
  // Checks the helper itself: if the inverse were wrong, the boundary cases below would test
  // arbitrary words.
  ASSERT_EQ(static_cast<std::uint32_t>(std::uint64_t{accepted} * kRegistrationIdCount), 0xFFEBFFFFu);
  // Recomputes the expected id from the high half. The accepted word is derived from its low half,
  // so its id is not obvious from the source.
  auto id_of = [](std::uint32_t w) {
    return static_cast<std::uint32_t>((std::uint64_t{w} * kRegistrationIdCount) >> 32) + 1;
  };
  struct Case {
    std::deque<std::uint32_t> words;
    std::uint32_t id;
    std::size_t words_used;
  };
  // The word 0 gives product 0 and so id 1, which makes it a handy word to end a redraw with. In
  // the last case 0xFFFBFFFF is 2^32 - 262145, so the product is 16379 * 2^32 - 0xFFEC3FFB: the
  // high half is 16378, giving the top id 16379, and the low half 0x0013C005 is accepted.
  const Case cases[] = {
      {{0}, 1, 1},
      {{accepted}, id_of(accepted), 1},
      {{rejected, 0}, 1, 2},
      {{worst, rejected, accepted}, id_of(accepted), 3},
      {{0xFFFFFFFF, 0}, 1, 2},  // low half 2^32 - 16379: redrawn
      {{0xFFFBFFFF}, 16379, 1},  // high half 16378, low half below the zone's end
  };
  for (const auto& c : cases) {
    Drawn d = draw_from(c.words);
    EXPECT_EQ(d.id, c.id);
    EXPECT_EQ(d.words_used, c.words_used);
  }
  // A failing source ends the draw with its error.
  auto failed = draw_registration_id([]() -> Result<std::uint32_t> { return make_error("no entropy"); });
  // The source fails on its first call, and its text has to come through unchanged.
  ASSERT_FALSE(failed.ok());
  EXPECT_EQ(failed.error(), "no entropy");
}

// Checks the random source against the bounds, both ends included.
TEST(RegistrationId, RandomIdsStayInRange) {
  std::set<std::uint32_t> seen;
  for (int i = 0; i < 20000; ++i) {
    auto id = random_registration_id();
    ASSERT_TRUE(id.ok());
    ASSERT_GE(*id, 1u);
    ASSERT_LE(*id, kRegistrationIdCount);
    seen.insert(*id);
  }
  // 20000 even draws from 16379 ids should hit about 11500 different ones, so 10000 leaves wide
  // room for chance while still catching a source that repeats itself.
  EXPECT_GT(seen.size(), 10000u);  // spread over the range, not stuck
}

// ---- identity ----

class NoKeyStore final : public SecretStore {
 public:
  // A SecretStore that can never supply its master key. Tests use it to see whether, and when, a
  // key is asked for.
  std::string describe() const override { return "none"; }

 protected:
  // KeyStoreFailureEndsInitialiseBeforeAnyWrite expects exactly this text back from
  // create_device_identity, so both must change together.
  Status load_master_key(MasterKey&) override { return make_error("no data-protection key here"); }
};

// Gives each test its own folder, an open crypto database and a store with a known key.
class DeviceTest : public ::testing::Test {
 protected:
  // libsodium has to be initialised before use, and several tests call its functions directly.
  void SetUp() override { ASSERT_TRUE(ensure_sodium().ok()); }

  // Renders the row count of all eight tables as one string, for example
  // "device_info=1;identity_keys=1;". It shows rows added or removed but not changed contents, so
  // tests that must prove nothing was overwritten also compare single values.
  std::string table_snapshot() {
    std::string out;
    for (const char* table : {"device_info", "identity_keys", "signed_pre_keys", "pre_keys", "relay_config",
                              "sessions", "sender_keys", "known_identities"}) {
      out += std::string(table) + "=" + std::to_string(query_int(conn, std::string("SELECT COUNT(*) FROM ") + table)) +
             ";";
    }
    return out;
  }

  // Reads the first column of the first row as raw bytes. They travel in a std::string, which
  // keeps zero bytes. A failed query is recorded as a test failure and yields an empty string, so
  // the calling test runs on.
  std::string blob(const std::string& sql) {
    auto stmt = db::Statement::prepare(conn, sql);
    EXPECT_TRUE(stmt.ok());
    auto value = db::query_one<std::string>(*stmt, [](db::Statement& s) { return s.blob(0); });
    EXPECT_TRUE(value.ok()) << sql;
    return value.ok() ? *value : std::string();
  }

  // The order by id matters: on a fresh device position i holds pre-key i + 1, and the bundle test
  // pairs rows with bundle entries by position.
  std::vector<std::pair<std::uint32_t, std::string>> pre_key_rows() {
    std::vector<std::pair<std::uint32_t, std::string>> rows;
    auto stmt = db::Statement::prepare(conn, "SELECT id, key_pair FROM pre_keys ORDER BY id");
    while (*stmt->step()) rows.emplace_back(static_cast<std::uint32_t>(*stmt->int64(0)), *stmt->text(1));
    return rows;
  }

  // Declared before conn because members are initialised in this order and conn needs the path.
  // Destruction runs the other way, so the connection closes before the folder object goes.
  TempDir dir;
  db::Connection conn = open_crypto_db(dir.path() / "tovrell_crypto.db");
  // The key is fixed at 32 bytes of 'k', so a test can open what create_device_identity sealed
  // with the same store.
  std::shared_ptr<SecretStore> secrets = make_fixed_key_store(std::string(32, 'k'));
};

TEST_F(DeviceTest, InitialiseWritesTheWholeIdentity) {
  // Runs once without and once with a user id. Each pass moves conn to a new database, since a
  // device can be initialised only once per database.
  for (const auto& user_id : {std::optional<std::string>(), std::optional<std::string>("user-1")}) {
    TempDir other;
    conn = open_crypto_db(other.path() / "c.db");
    auto info = create_device_identity(conn, *secrets, "Work laptop", user_id);
    ASSERT_TRUE(info.ok()) << info.error();
    // A UUID in text form has 36 characters, and index 14 holds its version digit: eight digits, a
    // hyphen, four digits and another hyphen come before it. The '4' marks a random UUID.
    EXPECT_EQ(info->device_id.size(), 36u);
    EXPECT_EQ(info->device_id[14], '4');
    EXPECT_EQ(info->device_name, "Work laptop");
    // 32 key bytes need 11 groups of three, so Base64 gives 44 characters, the last of them a
    // single '='.
    EXPECT_EQ(info->identity_public_key.size(), 44u);
    EXPECT_TRUE(info->identity_public_key.ends_with("="));
    EXPECT_GE(info->registration_id, 1u);
    EXPECT_LE(info->registration_id, kRegistrationIdCount);
    EXPECT_TRUE(is_timestamp(info->created_at)) << info->created_at;

    EXPECT_EQ(table_snapshot(),
              "device_info=1;identity_keys=1;signed_pre_keys=1;pre_keys=100;relay_config=1;sessions=0;"
              "sender_keys=0;known_identities=0;");
    // A missing user id has to be stored as NULL, not as an empty string.
    EXPECT_EQ(query_int(conn, "SELECT COUNT(*) FROM device_info WHERE user_id IS NULL"), user_id ? 0 : 1);
    if (user_id) {
      EXPECT_EQ(query_text(conn, "SELECT user_id FROM device_info"), *user_id);
    }
    // SQLite keeps a type with each value, so typeof shows how it was bound. Pre-keys are JSON
    // text, while the identity and signed pre-key columns are blobs. A wrong binding could still
    // look right when read back.
    EXPECT_EQ(query_text(conn, "SELECT typeof(key_pair) FROM pre_keys WHERE id = 1"), "text");
    EXPECT_EQ(query_int(conn, "SELECT COUNT(*) FROM pre_keys WHERE typeof(key_pair) <> 'text'"), 0);
    EXPECT_EQ(query_text(conn, "SELECT typeof(public_key) FROM identity_keys"), "blob");
    EXPECT_EQ(query_text(conn, "SELECT typeof(private_key) FROM identity_keys"), "blob");
    EXPECT_EQ(query_text(conn, "SELECT typeof(key_pair) || typeof(signature) FROM signed_pre_keys"), "blobblob");
    EXPECT_EQ(query_int(conn, "SELECT length(signature) FROM signed_pre_keys"), 64);
    // The stamp is in Unix seconds. Five seconds of slack allow for the time between the write and
    // this check.
    EXPECT_NEAR(static_cast<double>(query_int(conn, "SELECT timestamp FROM signed_pre_keys")),
                static_cast<double>(now_unix_seconds()), 5.0);
    EXPECT_EQ(query_int(conn, "SELECT registration_id FROM identity_keys"), info->registration_id);

    // The page's card never shows the user id, and keeps its key order.
    auto loaded = load_device_info(conn);
    // Two separate conditions: the load succeeded, and it found a device.
    ASSERT_TRUE(loaded.ok() && loaded->has_value());
    // The loaded device must give the same text as the one returned at creation, so nothing in the
    // view depends on values that were not stored.
    EXPECT_EQ(to_json(*loaded), to_json(*info));
    EXPECT_EQ(to_json(*info), "{\"device_id\":\"" + info->device_id +
                                  "\",\"device_name\":\"Work laptop\",\"identity_public_key\":\"" +
                                  info->identity_public_key + "\",\"registration_id\":" +
                                  std::to_string(info->registration_id) + ",\"created_at\":\"" + info->created_at +
                                  "\"}");
  }
}

// Every sealed secret opens in its slot to the key whose public half is stored beside it, and no
// secret shows in the page's views.
TEST_F(DeviceTest, StoredSecretsMatchTheirPublicKeys) {
  auto info = create_device_identity(conn, *secrets, "Desk", std::nullopt);
  ASSERT_TRUE(info.ok()) << info.error();
  auto bundle = load_pre_key_bundle(conn);
  ASSERT_TRUE(bundle.ok()) << bundle.error();
  // The text of both page views, kept to be searched at the end for every secret collected on the
  // way.
  const std::string views = to_json(*info) + to_json(*bundle);
  std::vector<std::string> secret_texts;

  std::string sealed_seed = blob("SELECT private_key FROM identity_keys");
  // Checked before opening, because open also accepts plain bytes and would hide a seed stored
  // unsealed.
  EXPECT_TRUE(is_sealed(sealed_seed));
  auto seed = secrets->open(kIdentitySeedSlot, sealed_seed);
  ASSERT_TRUE(seed.ok());
  // The column holds the 32-byte Ed25519 seed, not the 64-byte secret key that libsodium works
  // with. The key pair is expanded from the seed on the next lines.
  ASSERT_EQ(seed->size(), 32u);
  unsigned char pk[crypto_sign_PUBLICKEYBYTES], sk[crypto_sign_SECRETKEYBYTES];
  crypto_sign_seed_keypair(pk, sk, seed->data());
  EXPECT_EQ(base64_encode(std::span<const std::uint8_t>(pk, sizeof pk)), info->identity_public_key);
  // The same public key is kept as raw bytes in the table and shown as Base64 in the view. Both
  // are compared with the one derived from the seed.
  EXPECT_EQ(std::string(reinterpret_cast<char*>(pk), 32), blob("SELECT public_key FROM identity_keys"));
  secret_texts.push_back(base64_encode(seed->view()));

  // The key_pair blob opens to an X25519 secret. Its public half is Base64 text in relay_config
  // under 'spk_public', so the two rows are only useful together.
  std::string sealed_spk = blob("SELECT key_pair FROM signed_pre_keys");
  EXPECT_TRUE(is_sealed(sealed_spk));
  auto spk = secrets->open(kSignedPreKeySlot, sealed_spk);
  ASSERT_TRUE(spk.ok());
  unsigned char spk_public[32];
  // Multiplying the secret by the curve's base point gives the public key. A result other than 0
  // would be a failure.
  ASSERT_EQ(crypto_scalarmult_base(spk_public, spk->data()), 0);
  EXPECT_EQ(base64_encode(std::span<const std::uint8_t>(spk_public, 32)), query_text(conn, "SELECT value FROM relay_config WHERE key = 'spk_public'"));
  secret_texts.push_back(base64_encode(spk->view()));

  auto rows = pre_key_rows();
  ASSERT_EQ(rows.size(), 100u);
  std::set<std::string> publics;
  for (const auto& [id, text] : rows) {
    auto parsed = nlohmann::json::parse(text);
    ASSERT_TRUE(parsed.is_object());
    // Parsing loses the field order, so the order is checked on the raw text.
    EXPECT_TRUE(text.starts_with("{\"public\":\"")) << text;
    std::string secret_b64 = parsed["secret"];
    // The sealed bytes are Base64 inside the JSON, so they are decoded before is_sealed and open
    // can work on them.
    auto sealed = base64_decode_text(secret_b64);
    ASSERT_TRUE(sealed.ok() && is_sealed(*sealed));
    // The slot name is built from the row id, which ties each sealed secret to its row.
    auto secret = secrets->open(pre_key_slot(id), *sealed);
    ASSERT_TRUE(secret.ok()) << id;
    unsigned char pub[32];
    ASSERT_EQ(crypto_scalarmult_base(pub, secret->data()), 0);
    EXPECT_EQ(base64_encode(std::span<const std::uint8_t>(pub, 32)), parsed["public"].get<std::string>()) << id;
    // Rebuilds the whole row text, which pins the format to these two fields in this order,
    // without spaces.
    EXPECT_EQ(text, "{\"public\":\"" + base64_encode(std::span<const std::uint8_t>(pub, 32)) + "\",\"secret\":\"" + secret_b64 + "\"}");
    publics.insert(parsed["public"].get<std::string>());
    secret_texts.push_back(base64_encode(secret->view()));
    // Bound to its own row: the same sealed secret does not open as another pre-key.
    EXPECT_FALSE(secrets->open(pre_key_slot(id % 100 + 1), *sealed).ok());
  }
  // A set drops duplicates, so 100 entries mean that no two pre-keys share a public key.
  EXPECT_EQ(publics.size(), 100u);
  // By now the list holds 102 secrets: the seed, the signed pre-key and 100 pre-keys. Each is
  // searched for in its Base64 form, the encoding the views use for keys.
  for (const auto& s : secret_texts) EXPECT_EQ(views.find(s), std::string::npos);
  // Wipes the expanded signing key. Unlike a plain memset, sodium_memzero is not dropped by the
  // optimiser.
  sodium_memzero(sk, sizeof sk);
}

TEST_F(DeviceTest, BundleSignatureVerifiesAndListsThePreKeysInOrder) {
  ASSERT_TRUE(create_device_identity(conn, *secrets, "Desk", std::nullopt).ok());
  auto bundle = load_pre_key_bundle(conn);
  ASSERT_TRUE(bundle.ok()) << bundle.error();
  auto info = load_device_info(conn);
  ASSERT_TRUE(info.ok() && info->has_value());
  EXPECT_EQ(bundle->device_id, (*info)->device_id);
  EXPECT_EQ(bundle->identity_key, (*info)->identity_public_key);
  EXPECT_EQ(bundle->registration_id, (*info)->registration_id);
  EXPECT_EQ(bundle->signed_pre_key_id, 1u);
  // A 64-byte signature is 21 groups of three and one byte left over, so its Base64 text has 22 *
  // 4 = 88 characters ending in "==".
  EXPECT_EQ(bundle->signed_pre_key_signature.size(), 88u);
  EXPECT_TRUE(bundle->signed_pre_key_signature.ends_with("=="));

  auto signature = base64_decode_text(bundle->signed_pre_key_signature);
  auto spk = base64_decode_text(bundle->signed_pre_key_public);
  auto identity = base64_decode_text(bundle->identity_key);
  ASSERT_TRUE(signature.ok() && spk.ok() && identity.ok());
  // The size is checked first because other[0] is changed below and verify reads the decoded bytes
  // through raw pointers.
  ASSERT_EQ(spk->size(), 32u);
  // Verifies a message with the bundle's own signature and identity key, as a receiver with
  // nothing but the bundle would do.
  auto verify = [&](const std::string& message) {
    return crypto_sign_verify_detached(reinterpret_cast<const unsigned char*>(signature->data()),
                                       reinterpret_cast<const unsigned char*>(message.data()), message.size(),
                                       reinterpret_cast<const unsigned char*>(identity->data())) == 0;
  };
  // The signed message is the 32 raw bytes of the public key, not its Base64 text.
  EXPECT_TRUE(verify(*spk));
  std::string other = *spk;
  // One flipped bit has to break the signature, which shows that the check above really depends on
  // the message.
  other[0] ^= 1;
  EXPECT_FALSE(verify(other));

  ASSERT_EQ(bundle->one_time_pre_keys.size(), 100u);
  auto rows = pre_key_rows();
  // Ids run from 1 without gaps, and each public key must equal the one in the row at the same
  // position.
  for (std::uint32_t i = 0; i < 100; ++i) {
    EXPECT_EQ(bundle->one_time_pre_keys[i].id, i + 1);
    EXPECT_EQ(bundle->one_time_pre_keys[i].public_key,
              nlohmann::json::parse(rows[i].second)["public"].get<std::string>());
  }
  // The same on every call, and in the page's key order.
  std::string json = to_json(*bundle);
  EXPECT_EQ(to_json(*load_pre_key_bundle(conn)), json);
  EXPECT_TRUE(json.starts_with("{\"device_id\":\"" + bundle->device_id + "\",\"registration_id\":" +
                               std::to_string(bundle->registration_id) + ",\"identity_key\":\"" +
                               bundle->identity_key + "\",\"signed_pre_key_id\":1,\"signed_pre_key_public\":\"" +
                               bundle->signed_pre_key_public + "\",\"signed_pre_key_signature\":\"" +
                               bundle->signed_pre_key_signature + "\",\"one_time_pre_keys\":[{\"id\":1,"
                               "\"public_key\":\"" + bundle->one_time_pre_keys[0].public_key + "\"},{\"id\":2,"))
      << json;
  // The closing quote comes right before the brackets: public_key is the last field of an entry,
  // and the pre-key list is the last field of the bundle.
  EXPECT_TRUE(json.ends_with("\"}]}"));
}

TEST_F(DeviceTest, SecondInitialiseFailsAndWritesNothing) {
  ASSERT_TRUE(create_device_identity(conn, *secrets, "Desk", std::nullopt).ok());
  const std::string before = table_snapshot();
  // table_snapshot only counts rows, so these two values are kept to show that the keys were not
  // replaced by others.
  const std::string identity = blob("SELECT public_key FROM identity_keys");
  const std::string spk = query_text(conn, "SELECT value FROM relay_config WHERE key = 'spk_public'");
  // A store without a key shows that the check comes before any key is made.
  NoKeyStore no_key;
  // If the master key were asked for first, the second store would answer with its own error
  // instead of "Device already initialized".
  for (SecretStore* store : {static_cast<SecretStore*>(secrets.get()), static_cast<SecretStore*>(&no_key)}) {
    auto again = create_device_identity(conn, *store, "Other", std::string("u"));
    ASSERT_FALSE(again.ok());
    EXPECT_EQ(again.error(), "Device already initialized");
  }
  EXPECT_EQ(table_snapshot(), before);
  EXPECT_EQ(blob("SELECT public_key FROM identity_keys"), identity);
  EXPECT_EQ(query_text(conn, "SELECT value FROM relay_config WHERE key = 'spk_public'"), spk);
  // The second attempt used the name "Other", so the old name shows that the device row was not
  // updated.
  EXPECT_EQ(query_text(conn, "SELECT device_name FROM device_info"), "Desk");
}

TEST_F(DeviceTest, KeyStoreFailureEndsInitialiseBeforeAnyWrite) {
  NoKeyStore no_key;
  const std::string before = table_snapshot();
  auto failed = create_device_identity(conn, no_key, "Desk", std::nullopt);
  ASSERT_FALSE(failed.ok());
  EXPECT_EQ(failed.error(), "no data-protection key here");
  EXPECT_EQ(table_snapshot(), before);
}

TEST_F(DeviceTest, ViewsBeforeInitialisation) {
  // A device that is not set up is a normal answer here: the load succeeds with an empty optional,
  // which becomes "null" for the page. The bundle has no such empty form and reports an error
  // instead.
  auto info = load_device_info(conn);
  ASSERT_TRUE(info.ok());
  EXPECT_FALSE(info->has_value());
  EXPECT_EQ(to_json(*info), "null");
  auto bundle = load_pre_key_bundle(conn);
  ASSERT_FALSE(bundle.ok());
  EXPECT_EQ(bundle.error(), "Query returned no rows");

  // A device row without its identity key still reads as not initialised.
  ASSERT_TRUE(conn.exec("INSERT INTO device_info (device_id, device_name, created_at) "
                        "VALUES ('d', 'n', '2024-01-01 00:00:00')").ok());
  info = load_device_info(conn);
  ASSERT_TRUE(info.ok());
  EXPECT_FALSE(info->has_value());
}

// A failure part-way leaves nothing behind, so the device can be initialised again afterwards.
TEST_F(DeviceTest, FailedInitialiseLeavesNothing) {
  // Takes id 50 in advance. Initialisation writes ids 1 to 100, so it must collide there.
  ASSERT_TRUE(conn.exec("INSERT INTO pre_keys (id, key_pair) VALUES (50, 'in the way')").ok());
  auto failed = create_device_identity(conn, *secrets, "Desk", std::nullopt);
  ASSERT_FALSE(failed.ok());
  EXPECT_EQ(failed.error(), "UNIQUE constraint failed: pre_keys.id");
  // The only row left is the one put in the way. Had the writes not been undone together, the
  // counts would show it.
  EXPECT_EQ(table_snapshot(),
            "device_info=0;identity_keys=0;signed_pre_keys=0;pre_keys=1;relay_config=0;sessions=0;"
            "sender_keys=0;known_identities=0;");
  // An open transaction left after the error would make later writes part of it, or make a new
  // BEGIN fail.
  EXPECT_FALSE(conn.in_transaction());

  // With the obstacle gone, the same connection must be able to complete a full initialisation.
  ASSERT_TRUE(conn.exec("DELETE FROM pre_keys").ok());
  auto info = create_device_identity(conn, *secrets, "Desk", std::nullopt);
  ASSERT_TRUE(info.ok()) << info.error();
  EXPECT_EQ(query_int(conn, "SELECT COUNT(*) FROM pre_keys"), 100);
}

// Rows left by an earlier installation whose initialisation broke off: the identity key without the
// device row. The device reads as not initialised and cannot be initialised over them.
TEST_F(DeviceTest, EarlierPartialIdentityBlocksInitialise) {
  ASSERT_TRUE(conn.exec("INSERT INTO identity_keys (id, public_key, private_key, registration_id) "
                        "VALUES (1, zeroblob(32), zeroblob(32), 7)").ok());
  // No device row exists, so this attempt is not refused as "Device already initialized". It stops
  // at the fixed row id 1 of identity_keys.
  auto failed = create_device_identity(conn, *secrets, "Desk", std::nullopt);
  ASSERT_FALSE(failed.ok());
  EXPECT_EQ(failed.error(), "UNIQUE constraint failed: identity_keys.id");
  EXPECT_FALSE(load_device_info(conn)->has_value());
  EXPECT_EQ(load_pre_key_bundle(conn).error(), "Query returned no rows");
  // The old identity row stays, but no pre-keys may be left beside it.
  EXPECT_EQ(query_int(conn, "SELECT COUNT(*) FROM pre_keys"), 0);
}

// Rows written in plain by an earlier installation are shown as they are, and their secrets open
// as the plain bytes.
TEST_F(DeviceTest, PlainRowsOfEarlierInstallationsAreRead) {
  // Three repeated-byte secrets, each with a different byte, so a value read from the wrong column
  // would show.
  std::string seed(32, '\x11'), spk_secret(32, '\x22'), pre_secret(32, '\x33');
  unsigned char pk[32], sk[64], spk_public[32], pre_public[32], signature[64];
  // The order matters: the identity key must exist before it can sign, and the signed pre-key's
  // public half must exist before it can be signed.
  crypto_sign_seed_keypair(pk, sk, reinterpret_cast<const unsigned char*>(seed.data()));
  crypto_scalarmult_base(spk_public, reinterpret_cast<const unsigned char*>(spk_secret.data()));
  crypto_scalarmult_base(pre_public, reinterpret_cast<const unsigned char*>(pre_secret.data()));
  crypto_sign_detached(signature, nullptr, spk_public, 32, sk);

  // These rows are written by hand because create_device_identity always seals its secrets. 16379
  // is the highest registration id, so the upper bound is read back as well.
  auto insert_blobs = db::Statement::prepare(
      conn, "INSERT INTO identity_keys (id, public_key, private_key, registration_id) VALUES (1, ?1, ?2, 16379)");
  ASSERT_TRUE(insert_blobs->bind_blob(1, pk, 32).ok() && insert_blobs->bind_blob(2, seed.data(), 32).ok());
  ASSERT_TRUE(insert_blobs->run().ok());
  auto insert_spk = db::Statement::prepare(
      conn, "INSERT INTO signed_pre_keys (id, key_pair, signature, timestamp) VALUES (1, ?1, ?2, 1700000000)");
  ASSERT_TRUE(insert_spk->bind_blob(1, spk_secret.data(), 32).ok() && insert_spk->bind_blob(2, signature, 64).ok());
  ASSERT_TRUE(insert_spk->run().ok());
  auto insert_config = db::Statement::prepare(conn, "INSERT INTO relay_config (key, value) VALUES ('spk_public', ?1)");
  ASSERT_TRUE(insert_config->bind_text(1, base64_encode(std::span<const std::uint8_t>(spk_public, 32))).ok() && insert_config->run().ok());
  // The same two-field JSON as a new row, except that "secret" holds the bare key and not a sealed
  // one.
  const std::string pre_json =
      "{\"public\":\"" + base64_encode(std::span<const std::uint8_t>(pre_public, 32)) + "\",\"secret\":\"" + base64_encode(pre_secret) + "\"}";
  auto insert_pre = db::Statement::prepare(conn, "INSERT INTO pre_keys (id, key_pair) VALUES (?1, ?2)");
  ASSERT_TRUE(insert_pre->bind_int64(1, 1).ok() && insert_pre->bind_text(2, pre_json).ok() && insert_pre->run().ok());
  ASSERT_TRUE(conn.exec("INSERT INTO device_info (device_id, user_id, device_name, created_at) "
                        "VALUES ('dev-1', NULL, 'Old', '2023-05-06 07:08:09')").ok());

  auto info = load_device_info(conn);
  ASSERT_TRUE(info.ok() && info->has_value());
  EXPECT_EQ(to_json(*info), "{\"device_id\":\"dev-1\",\"device_name\":\"Old\",\"identity_public_key\":\"" +
                                base64_encode(std::span<const std::uint8_t>(pk, 32)) +
                                "\",\"registration_id\":16379,\"created_at\":\"2023-05-06 07:08:09\"}");
  auto bundle = load_pre_key_bundle(conn);
  ASSERT_TRUE(bundle.ok()) << bundle.error();
  // The bundle lists the pre-keys that are there: one row gives one entry, and 100 are not
  // required.
  ASSERT_EQ(bundle->one_time_pre_keys.size(), 1u);
  EXPECT_EQ(bundle->one_time_pre_keys[0].public_key, base64_encode(std::span<const std::uint8_t>(pre_public, 32)));

  // A sealed value has at least 44 bytes, so these 32-byte values count as plain and open returns
  // them unchanged.
  EXPECT_EQ(secrets->open(kIdentitySeedSlot, blob("SELECT private_key FROM identity_keys"))->copy(), seed);
  EXPECT_EQ(secrets->open(kSignedPreKeySlot, blob("SELECT key_pair FROM signed_pre_keys"))->copy(), spk_secret);
  auto secret_b64 = nlohmann::json::parse(pre_json)["secret"].get<std::string>();
  EXPECT_EQ(secrets->open(pre_key_slot(1), *base64_decode_text(secret_b64))->copy(), pre_secret);
  sodium_memzero(sk, sizeof sk);
}

TEST_F(DeviceTest, BundleSkipsUnreadablePreKeysAndNeedsTheSignedPreKey) {
  ASSERT_TRUE(create_device_identity(conn, *secrets, "Desk", std::nullopt).ok());
  // The four updated rows are unusable in different ways: not JSON, a public key that is a number,
  // an array instead of an object, and a blob instead of text. Id 4294967296 is 2^32, one more
  // than a 32-bit id can hold. Row 101 is good despite its reversed fields and the escaped
  // character.
  ASSERT_TRUE(conn.exec("UPDATE pre_keys SET key_pair = 'not json' WHERE id = 3;"
                        "UPDATE pre_keys SET key_pair = '{\"public\":5}' WHERE id = 4;"
                        "UPDATE pre_keys SET key_pair = '[\"public\"]' WHERE id = 5;"
                        "UPDATE pre_keys SET key_pair = x'7b7d' WHERE id = 6;"
                        "INSERT INTO pre_keys (id, key_pair) VALUES (4294967296, '{\"public\":\"big\"}');"
                        "INSERT INTO pre_keys (id, key_pair) VALUES (101, '{\"secret\":\"s\",\"public\":\"p\\u00e9\"}');")
                  .ok());
  auto bundle = load_pre_key_bundle(conn);
  ASSERT_TRUE(bundle.ok()) << bundle.error();
  // 100 rows minus the four damaged ones plus row 101 make 97. The row with the oversized id is
  // not counted.
  ASSERT_EQ(bundle->one_time_pre_keys.size(), 97u);
  std::set<std::uint32_t> ids;
  for (const auto& key : bundle->one_time_pre_keys) ids.insert(key.id);
  for (std::uint32_t missing : {3u, 4u, 5u, 6u}) EXPECT_EQ(ids.count(missing), 0u) << missing;
  // In id order the oversized row would come last, so finding 101 here also shows that it was left
  // out.
  EXPECT_EQ(bundle->one_time_pre_keys.back().id, 101u);
  EXPECT_EQ(bundle->one_time_pre_keys.back().public_key, "p\xc3\xa9");

  // Without the signed pre-key's public text, or without its row, there is no bundle.
  for (const char* removal : {"DELETE FROM relay_config WHERE key = 'spk_public'", "DELETE FROM signed_pre_keys"}) {
    TempDir other;
    // Each removal needs a complete device of its own, so that only one row is missing at a time.
    auto copy = open_crypto_db(other.path() / "c.db");
    ASSERT_TRUE(create_device_identity(copy, *secrets, "Desk", std::nullopt).ok());
    ASSERT_TRUE(copy.exec(removal).ok());
    auto missing = load_pre_key_bundle(copy);
    ASSERT_FALSE(missing.ok()) << removal;
    EXPECT_EQ(missing.error(), "Query returned no rows") << removal;
  }
}

}  // namespace
}  // namespace tovrell::crypto
