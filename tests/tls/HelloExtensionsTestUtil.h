// Helpers of the hello-extension tests: hex text, handshake messages built
// around an extension body or block, and the key-share adjustments that
// make a decoded share write back its own bytes.
#pragma once

#include <algorithm>
#include <gtest/gtest.h>

#include <cctype>
#include <memory>
#include <string>

#include "base/QsUtils.h"
#include "keys/curves/QsVaultEC.h"
#include "keys/key/QsVaultKey.h"
#include "rtl/RtlTypes.h"
#include "tls/QsSSLExtensions.h"
#include "tls/QsSSLMessages.h"

namespace HelloExtTest {

// Bytes of hex text; blanks and line breaks are skipped.
inline TBytes Hex(const std::string& text) {
  TBytes out;
  int high = -1;
  for (char c : text) {
    if (!std::isxdigit(static_cast<unsigned char>(c))) continue;
    const int v = std::isdigit(static_cast<unsigned char>(c)) ? c - '0' : (std::tolower(c) - 'a' + 10);
    if (high < 0) {
      high = v;
    } else {
      out.push_back(static_cast<Byte>(high << 4 | v));
      high = -1;
    }
  }
  return out;
}

inline std::string ToHex(const TBytes& bytes) {
  static const char digits[] = "0123456789abcdef";
  std::string s;
  for (Byte b : bytes) {
    s += digits[b >> 4];
    s += digits[b & 15];
  }
  return s;
}

// A whole handshake message (header and body) of type with body.
inline TBytes MessageBytes(TQsHandshakeType type, const TBytes& body) {
  // Built at full size (GCC 12 misreads an insert after a short initializer).
  TBytes data(4 + body.size());
  data[0] = HandshakeTypeCodes[type];
  data[1] = static_cast<Byte>(body.size() >> 16);
  data[2] = static_cast<Byte>(body.size() >> 8);
  data[3] = static_cast<Byte>(body.size());
  std::copy(body.begin(), body.end(), data.begin() + 4);
  return data;
}

// A message for reading whose body is body (the bytes are kept by the
// holder, since the message reads them in place).
struct TReadMessage {
  TReadMessage(TQsHandshakeType type, const TBytes& body)
      : Data(MessageBytes(type, body)), Message(THandshakeMessage::CreateForReading(Data, 0)) {}
  TBytes Data;
  std::unique_ptr<THandshakeMessage> Message;
};

// A fresh message for writing of the given type.
inline std::unique_ptr<THandshakeMessage> WriteMessage(TQsHandshakeType type) {
  auto message = THandshakeMessage::CreateForWriting();
  message->Init(type);
  return message;
}

// The body written so far.
inline TBytes BodyOf(const THandshakeMessage& message) {
  return TBytes(message.GetData().begin() + message.GetBodyStart(), message.GetData().begin() + message.GetEndPosition());
}

// What an extension writes as its body on the given side.
inline TBytes WriteBody(TTLSHelloExtension& extension, bool serverSide) {
  auto message = WriteMessage(htClientHello);
  extension.IsServerSide = serverSide;
  extension.WriteData(*message);
  return BodyOf(*message);
}

// Reads body into extension on the given side, with the read limit at the
// body's end as the list sets it.
inline void ReadBody(TTLSHelloExtension& extension, const TBytes& body, bool serverSide) {
  TReadMessage read(htClientHello, body);
  extension.IsServerSide = serverSide;
  extension.ReadData(*read.Message);
}

// The error code of running f, or seSuccess.
template <class F>
TQsErrorCode ErrorOf(F&& f) {
  try {
    f();
  } catch (const EQsError& e) {
    return e.ErrorCode;
  }
  return seSuccess;
}

// Gives every received share of a key_share the data it was read with, so
// that writing it back sends the same bytes: an EC share gets a public key
// of the peer's point, an ffdhe share keeps the peer's value (a stand-in
// exponent stops a new one being made), a share without data is written
// as a group only.
inline void AdoptPeerShares(TTLSKeyShareExtension& keyShare) {
  bool groupOnly = false;
  for (int i = 0; i < keyShare.GetCount(); ++i) {
    TTLSKeyShareEntry& entry = keyShare.GetEntry(i);
    if (entry.PeerPoint) {
      TQsECKeyRecord record;
      record.CurveName = static_cast<TQsECName>(static_cast<int>(entry.Group));
      record.Curve = TQsCustomECCryptography::CreateNamed(record.CurveName);
      record.PublicPoint.reset(static_cast<TQsCustomECPoint*>(entry.PeerPoint->Clone().release()));
      auto key = std::make_unique<TQsKey>();
      key->SetECKey(std::move(record));
      keyShare.SetKey(i, std::move(key));
    } else if (entry.PublicValue) {
      entry.PrivateValue = TBigInteger::CreateFromInt(1);
    } else {
      groupOnly = true;
    }
  }
  keyShare.GroupOnly = groupOnly;
}

}  // namespace HelloExtTest
