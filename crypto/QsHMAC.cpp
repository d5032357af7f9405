// HMAC after RFC 2104 on top of the hash classes.
#include "crypto/QsHMAC.h"

#include "base/QsConsts.h"
#include "crypto/QsCryptoBytes.h"
#include "rtl/Exceptions.h"

using QsCryptoBytes::SecureZero;

namespace {

// THMAC is only ever built with its two-argument constructor; the class
// reference has no argument-less constructor to offer.
std::unique_ptr<THashAlgorithm> CreateHMACWithoutArguments() {
  throw Exception(QsConsts::sinvalidinputargs);
}

}  // namespace

const THashClassInfo THMAC::ClassInfo = {"THMAC", &THashAlgorithm::DigestSize, &CreateHMACWithoutArguments};

// Key is the object's own copy, so the caller's array is left as it was.
TKeyedHashAlgorithm::~TKeyedHashAlgorithm() { SecureZero(Key.data(), Key.size()); }

THMAC::THMAC(THashClass hashClass, const TBytes& key) {
  if (hashClass == nullptr) throw Exception(QsConsts::sinvalidinputargs);
  Inner = hashClass->Create();
  const auto block = static_cast<std::size_t>(Inner->GetBlockSize());
  Key = key;
  // The comparison is strict: with a 64-byte block, a 64-byte key is used as it stands and a
  // 65-byte key is replaced by its digest. The comma expression initialises Inner before that
  // digest is computed.
  TBytes work = key.size() > block ? (Inner->Initialize(), Inner->ComputeHash(key)) : key;
  work.resize(block, 0);
  InnerPad.resize(block);
  OuterPad.resize(block);
  // Both pads are computed once here, so no later message has to go back to the key.
  for (std::size_t i = 0; i < block; ++i) {
    InnerPad[i] = static_cast<Byte>(work[i] ^ 0x36);
    OuterPad[i] = static_cast<Byte>(work[i] ^ 0x5C);
  }
  SecureZero(work.data(), work.size());
  Initialize();
}

THMAC::~THMAC() {
  SecureZero(InnerPad.data(), InnerPad.size());
  SecureZero(OuterPad.data(), OuterPad.size());
}

int THMAC::GetHashSize() { return Inner->GetHashSize(); }

void THMAC::Initialize() {
  Inner->Initialize();
  InnerStarted = false;
  State = 0;
}

void THMAC::HashCore(const Byte* data, std::size_t count) {
  // The inner pad goes in ahead of a message's first data only. Initialize and HashFinal clear the
  // flag, so the next message starts with the pad again.
  if (!InnerStarted) {
    Inner->Update(InnerPad.data(), InnerPad.size());
    InnerStarted = true;
  }
  Inner->Update(data, count);
}

TBytes THMAC::HashFinal() {
  Inner->TransformFinalBuffer(nullptr, 0);
  // The digest is held in a local because the same Inner object is restarted for the outer pass.
  TBytes innerDigest = Inner->HashValue;
  Inner->Initialize();
  Inner->Update(OuterPad.data(), OuterPad.size());
  Inner->TransformFinalBuffer(innerDigest.data(), innerDigest.size());
  InnerStarted = false;
  return Inner->HashValue;
}
