// The run-time exception hierarchy.
//
// Exception is the base of every error this code raises on purpose; the
// ODBC entry points catch it (and std::exception) and turn it into a
// diagnostic record. Each subclass names a family of failures that callers
// may want to tell apart. Messages are UTF-8.
#pragma once

#include <cstdarg>
#include <memory>
#include <stdexcept>
#include <string>

class Exception : public std::exception {
 public:
  explicit Exception(std::string message) : Message(std::move(message)) {}
  ~Exception() override = default;
  const char* what() const noexcept override { return Message.c_str(); }
  // A copy of the same dynamic class, for storing and re-raising later.
  virtual std::unique_ptr<Exception> Clone() const { return std::make_unique<Exception>(*this); }
  // Raises a copy of this exception with its dynamic class.
  [[noreturn]] virtual void Raise() const { throw *this; }

  std::string Message;
};

// printf-style formatting into a std::string.
std::string FormatStr(const char* format, ...) __attribute__((format(printf, 1, 2)));
std::string FormatStrV(const char* format, va_list args);

// Declares an Exception subclass that can be cloned and re-raised.
#define BRELIX_DECLARE_EXCEPTION(Name, Base)                                          \
  class Name : public Base {                                                          \
   public:                                                                            \
    using Base::Base;                                                                 \
    std::unique_ptr<Exception> Clone() const override { return std::make_unique<Name>(*this); } \
    [[noreturn]] void Raise() const override { throw *this; }                         \
  }

BRELIX_DECLARE_EXCEPTION(EConvertError, Exception);      // text or value conversion failed
BRELIX_DECLARE_EXCEPTION(EAbstractError, Exception);     // an abstract operation was called
BRELIX_DECLARE_EXCEPTION(EAssertionFailed, Exception);   // an internal consistency check failed
BRELIX_DECLARE_EXCEPTION(EOutOfMemory, Exception);       // an allocation failed
BRELIX_DECLARE_EXCEPTION(EListError, Exception);         // list index or duplicate error
BRELIX_DECLARE_EXCEPTION(EArgumentException, Exception); // an argument is invalid
BRELIX_DECLARE_EXCEPTION(EArgumentOutOfRangeException, EArgumentException);
BRELIX_DECLARE_EXCEPTION(EInvalidCast, Exception);       // an object is not of the expected class
BRELIX_DECLARE_EXCEPTION(EInvalidOperation, Exception);  // the call is not valid in this state
BRELIX_DECLARE_EXCEPTION(ENotSupportedException, Exception);
BRELIX_DECLARE_EXCEPTION(ENotImplemented, Exception);
BRELIX_DECLARE_EXCEPTION(EVariantError, Exception);      // a variant cannot be converted
BRELIX_DECLARE_EXCEPTION(EOverflow, Exception);          // arithmetic overflow
BRELIX_DECLARE_EXCEPTION(EZeroDivide, Exception);        // division by zero
BRELIX_DECLARE_EXCEPTION(EStreamError, Exception);       // stream read/write/seek failure
BRELIX_DECLARE_EXCEPTION(EFileStreamError, EStreamError);
BRELIX_DECLARE_EXCEPTION(EOSError, Exception);           // a system call failed
BRELIX_DECLARE_EXCEPTION(EAbort, Exception);             // silent abort: no message is shown

// Raises EAbstractError with the run-time text for an abstract method.
[[noreturn]] void AbstractError();
// Raises EAssertionFailed carrying the given message.
[[noreturn]] void AssertionFailed(const std::string& message);
