#pragma once
// Errors are values: a Result holds either the value or the error that ends the command: its text, as
// the user or the log sees it, and its kind, which callers act on instead of reading the text.
#include <string>
#include <utility>
#include <variant>

namespace tovrell {

// Set where the error is born (the database layer from SQLite's result code, the input readers, the
// record commands); an error passed on unchanged keeps it, one re-worded with more text starts over.
enum class ErrorKind {
  kOther,
  kNotFound,    // the row or record asked for is not there
  kConstraint,  // the database refused the write: foreign key, NOT NULL, CHECK or uniqueness
  kTransient,   // busy or locked database, or out of memory: the same call may succeed later
  kBadInput,    // arguments or peer data that do not read as what was expected
  kIo,          // reading or writing storage failed: an I/O error, a full disk, a file refused
};

struct Error {
  std::string message;
  ErrorKind kind = ErrorKind::kOther;
};

inline Error make_error(std::string message, ErrorKind kind = ErrorKind::kOther) {
  return Error{std::move(message), kind};
}

template <typename T>
class [[nodiscard]] Result {
 public:
  Result(T value) : data_(std::in_place_index<0>, std::move(value)) {}
  Result(Error error) : data_(std::in_place_index<1>, std::move(error)) {}

  bool ok() const { return data_.index() == 0; }
  explicit operator bool() const { return ok(); }

  T& value() & { return std::get<0>(data_); }
  const T& value() const& { return std::get<0>(data_); }
  T&& value() && { return std::get<0>(std::move(data_)); }
  T& operator*() & { return value(); }
  const T& operator*() const& { return value(); }
  T* operator->() { return &value(); }
  const T* operator->() const { return &value(); }

  const std::string& error() const { return std::get<1>(data_).message; }
  ErrorKind error_kind() const { return std::get<1>(data_).kind; }
  Error take_error() { return std::get<1>(std::move(data_)); }

 private:
  std::variant<T, Error> data_;
};

template <>
class [[nodiscard]] Result<void> {
 public:
  Result() = default;
  Result(Error error) : error_(std::move(error)), failed_(true) {}

  bool ok() const { return !failed_; }
  explicit operator bool() const { return ok(); }
  const std::string& error() const { return error_.message; }
  ErrorKind error_kind() const { return error_.kind; }
  Error take_error() { return std::move(error_); }

 private:
  Error error_;
  bool failed_ = false;
};

using Status = Result<void>;

}  // namespace tovrell

// Returns the error of a failed Result from the enclosing function.
#define TOVRELL_TRY(expr)                                   \
  do {                                                      \
    auto&& tovrell_try_result_ = (expr);                    \
    if (!tovrell_try_result_.ok()) return tovrell_try_result_.take_error(); \
  } while (0)

#define TOVRELL_CONCAT_INNER(a, b) a##b
#define TOVRELL_CONCAT(a, b) TOVRELL_CONCAT_INNER(a, b)
// Declares `var` from a Result's value, or returns its error.
#define TOVRELL_ASSIGN(var, expr)                                             \
  auto TOVRELL_CONCAT(tovrell_assign_, __LINE__) = (expr);                    \
  if (!TOVRELL_CONCAT(tovrell_assign_, __LINE__).ok())                        \
    return TOVRELL_CONCAT(tovrell_assign_, __LINE__).take_error();            \
  var = std::move(TOVRELL_CONCAT(tovrell_assign_, __LINE__)).value()
