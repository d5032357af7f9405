// Helpers of the key-file tests: files as text and lines, a stream's text,
// the public blob of a `puttygen -O public-openssh` or `ssh-keygen -y`
// line, and the check that a private key signs for a public blob.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "KeyTestUtil.h"
#include "keys/key/QsPEM.h"
#include "keys/key/QsVaultKey.h"
#include "rtl/Stream.h"

namespace KeyTextTestUtil {

using KeyTestUtil::Bytes;
using KeyTestUtil::CodeOf;
using KeyTestUtil::TScratch;

inline std::string ReadText(const TScratch& s, const std::string& name) {
  const TBytes b = ASN1TestUtil::ReadFile(s.Path(name));
  return std::string(b.begin(), b.end());
}

inline std::vector<std::string> ReadLines(const TScratch& s, const std::string& name) {
  return QsPEM::SplitLines(ReadText(s, name));
}

inline void WriteText(const TScratch& s, const std::string& name, const std::string& text) {
  KeyTestUtil::WriteBytes(s, name, Bytes(text));
}

inline std::string StreamText(const TMemoryStream& stream) {
  return std::string(stream.Bytes().begin(), stream.Bytes().end());
}

// The blob of the first one-line public key in text.
inline TBytes BlobOfLine(const std::string& text) {
  std::string comment;
  return TQsKey::ParseOpenSSHPublicKeyLine(text.substr(0, text.find('\n')), comment);
}

// priv signs a message that a key made from publicBlob verifies.
inline void ExpectSignsFor(TQsKey& priv, const TBytes& publicBlob) {
  ASSERT_TRUE(priv.GetIsPrivate());
  TQsKey pub;
  pub.ImportSSH2PublicKeyBlob(publicBlob);
  const bool ed = priv.GetAlgorithm() == aaEC && priv.GetCurveName() == x25519;
  const TQsHashAlgorithm hash = ed ? haNone : haSHA2_256;
  const TQsPaddingMode padding = priv.GetAlgorithm() == aaRSA ? TQsPaddingMode::pmPKCS1 : TQsPaddingMode::pmNone;
  const TBytes data = Bytes("a message to sign");
  const TBytes sig = priv.Sign(data, hash, padding);
  EXPECT_TRUE(pub.VerifySign(data, sig, hash, padding));
  EXPECT_FALSE(pub.VerifySign(Bytes("another message"), sig, hash, padding));
}

}  // namespace KeyTextTestUtil
