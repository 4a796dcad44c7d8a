#pragma once

#include <cerrno>
#include <filesystem>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>

namespace vesk::core {

// What went wrong, as data: the root handler chooses wording and exit status from the kind.
enum class ErrorKind {
  failure,  // a kit failure of no more specific kind
  not_found,
  already_exists,
  invalid_value,
  unknown_key,
  permission_refused,
  crypto,
  budget_exceeded,
  remote_output,
  live_fetch,
  system,  // the operating system refused (I/O, process start), with its reason
};

// The kit's one error type: its kind, the exact text the operator sees, and optionally the exit status it demands.
class Error : public std::runtime_error {
 public:
  explicit Error(const std::string& message) : Error(ErrorKind::failure, message) {}
  Error(ErrorKind kind, const std::string& message, std::optional<int> exit_status = std::nullopt)
      : std::runtime_error(message), kind_(kind), exit_status_(exit_status) {}

  // Return the kind.
  ErrorKind kind() const { return kind_; }
  // Return the exit status this failure demands, when it demands one.
  std::optional<int> exit_status() const { return exit_status_; }

 private:
  ErrorKind kind_;
  std::optional<int> exit_status_;
};

// The kinds by name, so that a call site reads `throw NotFound(...)` and a caller may still catch one kind.
template <ErrorKind K>
class KindError : public Error {
 public:
  explicit KindError(const std::string& message, std::optional<int> exit_status = std::nullopt)
      : Error(K, message, exit_status) {}
};

using NotFound = KindError<ErrorKind::not_found>;
using AlreadyExists = KindError<ErrorKind::already_exists>;
using InvalidValue = KindError<ErrorKind::invalid_value>;
using UnknownKey = KindError<ErrorKind::unknown_key>;
using PermissionRefused = KindError<ErrorKind::permission_refused>;
using CryptoError = KindError<ErrorKind::crypto>;
using BudgetExceeded = KindError<ErrorKind::budget_exceeded>;
using RemoteOutputError = KindError<ErrorKind::remote_output>;
using LiveFetchError = KindError<ErrorKind::live_fetch>;
using SystemError = KindError<ErrorKind::system>;

// Return "cannot <what> <path>: <reason>" as a failure of the system kind.
inline Error from_errno(std::string_view what, const std::filesystem::path& path, int err = errno) {
  return Error(ErrorKind::system,
               "cannot " + std::string(what) + " " + path.string() + ": " + std::generic_category().message(err));
}

// Throw from_errno(what, path, err) as SystemError, so that a caller catching that kind by name still sees it.
[[noreturn]] inline void throw_errno(std::string_view what, const std::filesystem::path& path, int err = errno) {
  throw SystemError(from_errno(what, path, err).what());
}

// Ends the run early with a message on standard error and the given status (not a failure of the kit).
class ExitRequest : public std::exception {
 public:
  ExitRequest(int status, std::string message) : status_(status), message_(std::move(message)) {}
  int status() const { return status_; }
  const char* what() const noexcept override { return message_.c_str(); }

 private:
  int status_;
  std::string message_;
};

}  // namespace vesk::core
