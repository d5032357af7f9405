// Errors of the Firebird access layer.
//
// EZQNError is the coded error raised for a failed client-library call: its
// ErrorCode is the SQLCODE, ISCErrorCode the primary ISC code of the status
// vector, its message the status vector's texts joined by single carriage
// returns, SQLMessage the text of the SQLCODE, and SQLState the
// SQL-standard SQLSTATE of the whole vector (StandardState). The layer's own fixed
// messages ("GDS function is not linked", time-zone texts) are raised as
// plain Exception objects without codes. Turning a status vector into an
// EZQNError is TGDS::RaiseStatusError (ZQNCall), which owns the client calls.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "base/QsTypes.h"

class EZQNError : public EJWError {
 public:
  EZQNError(int errorCode, int iscErrorCode, std::string message, std::string sqlMessage,
            std::string sqlState = std::string())
      : EJWError(errorCode, std::move(message), std::move(sqlState)),
        SQLMessage(std::move(sqlMessage)),
        ISCErrorCode(iscErrorCode) {}
  std::unique_ptr<Exception> Clone() const override { return std::make_unique<EZQNError>(*this); }
  [[noreturn]] void Raise() const override { throw *this; }

  std::string SQLMessage;
  int ISCErrorCode;
};

namespace ZQNError {

// Raises a plain Exception (no codes) with the message.
[[noreturn]] void RaiseError(const std::string& message);
// Raises an EZQNError with these values.
[[noreturn]] void RaiseZQNError(int errorCode, int iscErrorCode, const std::string& message,
                                const std::string& sqlMessage);
// Raises the error the server gives for text a character set cannot hold
// (SQLCODE -802, isc_transliteration_failed, SQLSTATE 22018) with the
// message.
[[noreturn]] void RaiseTransliterationError(const std::string& message);
// True exactly for the ISC codes that mean the connection to the server is
// gone: 335544528, 335544648, 335544721, 335544726, 335544727, 335544741,
// 335544856.
bool IsConnectionLost(int iscErrorCode);

// The ISC error codes of a status vector, in order, up to its end or its
// first warning. Reads only the cells its argument tags say are there.
std::vector<int> StatusCodes(const std::intptr_t* statusVector);

// The SQL-standard SQLSTATE of an error, from the state the client library
// gives for the vector (clientState, may be empty) and the vector's codes:
// "08006" (connection failure) when a code says the connection is gone,
// "HY008" for a cancelled request, "42000" for a missing privilege (an
// access rule violation, which the client reports under 28000, the class of
// refused credentials), "24000" (invalid cursor state) for a cursor that is
// not open (a fetch after its transaction ended; the client says HY015);
// otherwise clientState, or "HY000" when it is empty.
std::string StandardState(const std::string& clientState, const std::vector<int>& codes);

}  // namespace ZQNError
