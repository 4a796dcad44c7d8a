#pragma once

#include <stdexcept>
#include <string>

namespace vesk::core {

// One exception per error kind; the message is the exact text the operator sees.
class Error : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

class NotFound : public Error { using Error::Error; };
class AlreadyExists : public Error { using Error::Error; };
class InvalidValue : public Error { using Error::Error; };
class UnknownKey : public Error { using Error::Error; };
class PermissionRefused : public Error { using Error::Error; };
class CryptoError : public Error { using Error::Error; };
class BudgetExceeded : public Error { using Error::Error; };
class RemoteOutputError : public Error { using Error::Error; };
class LiveFetchError : public Error { using Error::Error; };
// A failure of the operating system (I/O, process start) with its reason.
class SystemError : public Error { using Error::Error; };

// Ends the run early with a message on standard error and the given status.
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
