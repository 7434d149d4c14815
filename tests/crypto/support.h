/*
 * Sets up and tears down the surroundings of a test. The folder and the environment variable are
 * scope objects that undo their change in the destructor. The functions open a database in a given
 * file and read single values back, reporting trouble as a test failure and still returning a
 * value.
 */
#pragma once
// Small helpers shared by the crypto suites: a private temporary folder, an environment variable set
// for one scope, and a fresh device database.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>

#include "crypto/schema.h"
#include "db/connection.h"

namespace tovrell::crypto::testing {

class TempDir {
 public:
  TempDir() {
    // mkdtemp overwrites the six X characters in place, so it needs a writable string, and path_
    // is copied from it only afterwards.
    std::string pattern = (std::filesystem::temp_directory_path() / "tovrell-crypto-XXXXXX").string();
    if (!mkdtemp(pattern.data())) ADD_FAILURE() << "mkdtemp failed";
    path_ = pattern;
  }
  ~TempDir() {
    std::error_code ec;
    // The error_code overload reports a failed removal without throwing from the destructor.
    std::filesystem::remove_all(path_, ec);
  }
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  const std::filesystem::path& path() const { return path_; }

 private:
  std::filesystem::path path_;
};

// Sets (or, with nullopt, removes) one environment variable and restores it afterwards.
class ScopedEnv {
 public:
  ScopedEnv(const char* name, std::optional<std::string> value) : name_(name) {
    // The old value is copied before setenv runs, because setenv may invalidate the pointer that
    // getenv returned.
    if (const char* old = std::getenv(name)) old_ = old;
    if (value) setenv(name, value->c_str(), 1);
    else unsetenv(name);
  }
  ~ScopedEnv() {
    if (old_) setenv(name_, old_->c_str(), 1);
    else unsetenv(name_);
  }
  ScopedEnv(const ScopedEnv&) = delete;
  ScopedEnv& operator=(const ScopedEnv&) = delete;

 private:
  // Only the pointer is kept, so the name must outlive this object; a string literal does.
  const char* name_;
  std::optional<std::string> old_;
};

inline db::Connection open_crypto_db(const std::filesystem::path& file) {
  auto conn = db::Connection::open(file.string());
  EXPECT_TRUE(conn.ok()) << (conn.ok() ? "" : conn.error());
  auto schema = init_crypto_schema(*conn);
  EXPECT_TRUE(schema.ok()) << (schema.ok() ? "" : schema.error());
  return std::move(conn).value();
}

// One integer from a query without parameters.
inline std::int64_t query_int(const db::Connection& conn, const std::string& sql) {
  auto stmt = db::Statement::prepare(conn, sql);
  EXPECT_TRUE(stmt.ok()) << sql;
  auto value = db::query_one<std::int64_t>(*stmt, [](db::Statement& s) { return s.int64(0); });
  EXPECT_TRUE(value.ok()) << sql << ": " << (value.ok() ? "" : value.error());
  // After a recorded failure, -1 is returned so the caller's own comparison can still run.
  return value.ok() ? *value : -1;
}

inline std::string query_text(const db::Connection& conn, const std::string& sql) {
  auto stmt = db::Statement::prepare(conn, sql);
  EXPECT_TRUE(stmt.ok()) << sql;
  auto value = db::query_one<std::string>(*stmt, [](db::Statement& s) { return s.text(0); });
  EXPECT_TRUE(value.ok()) << sql << ": " << (value.ok() ? "" : value.error());
  return value.ok() ? *value : std::string();
}

}  // namespace tovrell::crypto::testing
