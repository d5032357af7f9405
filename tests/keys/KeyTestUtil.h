// Helpers of the key tests: octets of a text, the error code a call
// throws, Base64 text, Wycheproof verdicts, openssl keys read into TQsKey
// (through the numbers of `openssl pkey -noout -text`), keys of TQsKey
// handed to openssl (DER built by `openssl asn1parse -genconf`), DSA
// signatures between r || s and DER, signature rows for openssl, and a
// stand-in storage list that records what a key asks of its list.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <exception>
#include <functional>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "ASN1TestUtil.h"
#include "base/QsBase64.h"
#include "base/QsConsts.h"
#include "crypto/QsBigInteger.h"
#include "keys/key/QsVaultKey.h"

namespace KeyTestUtil {

using ASN1TestUtil::Hex;
using ASN1TestUtil::TScratch;
using ASN1TestUtil::ToHex;

// The octets of a text.
inline TBytes Bytes(const std::string& text) { return TBytes(text.begin(), text.end()); }

// a || b, written into a vector of the joined size.
inline TBytes Cat(const TBytes& a, const TBytes& b) {
  TBytes out(a.size() + b.size());
  std::copy(a.begin(), a.end(), out.begin());
  std::copy(b.begin(), b.end(), out.begin() + static_cast<std::ptrdiff_t>(a.size()));
  return out;
}

// The error code of the EQsError f throws; seSuccess when it throws none.
template <class F>
TQsErrorCode CodeOf(F&& f) {
  try {
    f();
  } catch (const EQsError& e) {
    return e.ErrorCode;
  }
  return seSuccess;
}

// Base64 of the octets as a string.
inline std::string Base64(const TBytes& data) {
  const TBytes text = TBase64::Encode(data);
  return std::string(text.begin(), text.end());
}

inline std::unique_ptr<TBigInteger> Num(const std::string& hex) { return TBigInteger::CreateFromBytes(Hex(hex)); }

inline std::string NumHex(const TBigInteger& n) { return ToHex(n.GetBytes()); }

// A row of a signature table checked against openssl: the key, the PEM
// file holding it for openssl, the hash as the key takes it and as
// `openssl dgst -<Digest>` names it, and the padding (pmNone where the
// row's key kind has none or the test does not vary it).
struct TOpenSSLSignatureRow {
  TQsKey* Key;
  const char* File;
  TQsHashAlgorithm Hash;
  const char* Digest;
  TQsPaddingMode Padding = TQsPaddingMode::pmNone;

  // "file digest", the row's name in a trace.
  std::string Name() const { return std::string(File) + " " + Digest; }
};

// The verdict on one Project Wycheproof vector: verify answers it (an
// exception it raises fails the test); a "valid" vector must verify and is
// counted in valid, an "invalid" one must not and is counted in invalid,
// an "acceptable" one may go either way.
inline void CheckWycheproofVerdict(const std::string& result, const std::function<bool()>& verify, int& valid,
                                   int& invalid) {
  bool ok = false;
  try {
    ok = verify();
  } catch (const std::exception& e) {
    ADD_FAILURE() << "verification raised " << e.what();
  }
  if (result == "valid") {
    ++valid;
    EXPECT_TRUE(ok);
  } else if (result == "invalid") {
    ++invalid;
    EXPECT_FALSE(ok);
  }
}

// The numbers of `openssl pkey -noout -text` by label ("modulus",
// "prime1", "P", "priv", ...) as hex; "publicExponent" from its decimal.
inline std::map<std::string, std::string> ReadOpenSSLNumbers(const std::string& text) {
  std::map<std::string, std::string> out;
  std::istringstream in(text);
  std::string line, label;
  while (std::getline(in, line)) {
    if (line.empty()) continue;
    if (line[0] != ' ') {
      label.clear();
      const auto colon = line.find(':');
      if (colon == std::string::npos) continue;
      const std::string name = line.substr(0, colon);
      const std::string rest = line.substr(colon + 1);
      if (rest.find("(0x") != std::string::npos) {  // publicExponent: 65537 (0x10001)
        const auto a = rest.find("(0x") + 3, b = rest.find(')', a);
        std::string h = rest.substr(a, b - a);
        if (h.size() % 2) h = "0" + h;
        out[name] = h;
      } else if (rest.find_first_not_of(' ') == std::string::npos) {
        label = name;
      }
      continue;
    }
    if (!label.empty()) out[label] += line;
  }
  for (auto& kv : out) kv.second = ToHex(Hex(kv.second));
  return out;
}

// An RSA key of openssl (private when private_ is true) in TQsKey.
inline void LoadRSA(TQsKey& key, const std::map<std::string, std::string>& f, bool withPrivate = true) {
  TQsRSANumbers n;
  n.N = Num(f.at("modulus"));
  n.E = Num(f.at("publicExponent"));
  if (withPrivate) {
    n.D = Num(f.at("privateExponent"));
    n.P = Num(f.at("prime1"));
    n.Q = Num(f.at("prime2"));
    n.InvQ = Num(f.at("coefficient"));
  }
  key.SetRSAKey(std::move(n));
}

inline void LoadDSA(TQsKey& key, const std::map<std::string, std::string>& f, bool withPrivate = true) {
  TQsDSANumbers n;
  n.P = Num(f.at("P"));
  n.Q = Num(f.at("Q"));
  n.G = Num(f.at("G"));
  n.Y = Num(f.at("pub"));
  if (withPrivate) n.X = Num(f.at("priv"));
  key.SetDSAKey(std::move(n));
}

// Generates a key with openssl into <name>.pem and loads it.
inline void OpenSSLKey(const TScratch& s, const std::string& genpkeyArgs, const std::string& name, TQsKey& key,
                       bool dsa = false) {
  ASSERT_EQ(s.Run("openssl genpkey " + genpkeyArgs + " -out " + name + ".pem"), 0) << genpkeyArgs;
  const auto f = ReadOpenSSLNumbers(s.Capture("openssl pkey -in " + name + ".pem -noout -text"));
  if (dsa)
    LoadDSA(key, f);
  else
    LoadRSA(key, f);
}

// Writes the private key of a TQsKey as <name>.pem (traditional RSA or DSA
// private key DER through asn1parse -genconf, then PEM by openssl).
inline void WriteKeyForOpenSSL(const TScratch& s, const TQsKey& key, const std::string& name) {
  std::ostringstream conf;
  conf << "asn1=SEQUENCE:k\n[k]\nversion=INTEGER:0\n";
  auto line = [&](const char* field, const std::unique_ptr<TBigInteger>& n) {
    conf << field << "=INTEGER:0x" << NumHex(*n) << "\n";
  };
  const std::string kind = key.GetAlgorithm() == aaRSA ? "rsa" : "dsa";
  if (key.GetAlgorithm() == aaRSA) {
    const TQsRSANumbers& r = key.GetRSANumbers();
    line("n", r.N);
    line("e", r.E);
    line("d", r.D);
    line("p", r.P);
    line("q", r.Q);
    line("dp", r.DP);
    line("dq", r.DQ);
    line("qinv", r.InvQ);
  } else {
    const TQsDSANumbers& d = key.GetDSANumbers();
    line("p", d.P);
    line("q", d.Q);
    line("g", d.G);
    line("y", d.Y);
    line("x", d.X);
  }
  {
    std::ofstream out(s.Path(name + ".conf"));
    out << conf.str();
  }
  ASSERT_EQ(s.Run("openssl asn1parse -genconf " + name + ".conf -out " + name + ".der && openssl " + kind +
                  " -inform DER -in " + name + ".der -out " + name + ".pem"),
            0);
}

inline void WriteBytes(const TScratch& s, const std::string& name, const TBytes& data) {
  std::ofstream out(s.Path(name), std::ios::binary);
  out.write(reinterpret_cast<const char*>(data.data()), static_cast<std::streamsize>(data.size()));
}

// DER of SEQUENCE { INTEGER r, INTEGER s } from r || s.
inline TBytes SigToDER(const TBytes& rs) {
  auto integer = [](TBytes v) {
    while (v.size() > 1 && v[0] == 0 && !(v[1] & 0x80)) v.erase(v.begin());
    if (v.empty()) v.push_back(0);
    if (v[0] & 0x80) v.insert(v.begin(), 0);
    return Cat(TBytes{0x02, static_cast<Byte>(v.size())}, v);
  };
  const std::size_t half = rs.size() / 2;
  TBytes body = integer(TBytes(rs.begin(), rs.begin() + half));
  const TBytes sPart = integer(TBytes(rs.begin() + half, rs.end()));
  body.insert(body.end(), sPart.begin(), sPart.end());
  TBytes out{0x30};
  if (body.size() >= 128) out.push_back(0x81);
  out.push_back(static_cast<Byte>(body.size()));
  out.insert(out.end(), body.begin(), body.end());
  return out;
}

// r || s (halves of half octets) from strict DER; false for anything that
// is not exactly a minimal SEQUENCE of two non-negative INTEGERs that fit.
inline bool SigFromDER(const TBytes& der, std::size_t half, TBytes& rs) {
  std::size_t pos = 0;
  auto length = [&](std::size_t& len) {
    if (pos >= der.size()) return false;
    const Byte b = der[pos++];
    if (b < 0x80) {
      len = b;
      return true;
    }
    if (b == 0x81 && pos < der.size() && der[pos] >= 0x80) {
      len = der[pos++];
      return true;
    }
    if (b == 0x82 && pos + 1 < der.size() && der[pos] != 0) {
      len = (static_cast<std::size_t>(der[pos]) << 8) | der[pos + 1];
      pos += 2;
      return true;
    }
    return false;
  };
  std::size_t len = 0;
  if (pos >= der.size() || der[pos++] != 0x30 || !length(len) || pos + len != der.size()) return false;
  rs.clear();
  for (int i = 0; i < 2; ++i) {
    if (pos >= der.size() || der[pos++] != 0x02 || !length(len) || len == 0 || pos + len > der.size()) return false;
    TBytes v(der.begin() + pos, der.begin() + pos + len);
    pos += len;
    if (v[0] & 0x80) return false;                          // negative
    if (v.size() > 1 && v[0] == 0 && !(v[1] & 0x80)) return false;  // not minimal
    while (!v.empty() && v[0] == 0) v.erase(v.begin());
    if (v.size() > half) return false;
    TBytes padded(half - v.size(), 0);
    padded.insert(padded.end(), v.begin(), v.end());
    rs.insert(rs.end(), padded.begin(), padded.end());
  }
  return pos == der.size();
}

// A storage list that keeps nothing but records the calls a key makes.
class TRecordingList : public TQsStorageList {
 public:
  void LoadItem(TQsStorageItem&) override { ++Loads; }
  void SaveItem(TQsStorageItem&) override { ++Saves; }
  void AddItem(TQsStorageItem& item, bool) override {
    ++Adds;
    item.BindList(this);
  }
  void ReleaseItem(TQsStorageItem&) override { ++Releases; }
  void RenameItem(TQsStorageItem&, const std::string&) override { ++Renames; }
  int Loads = 0, Saves = 0, Adds = 0, Releases = 0, Renames = 0;
};

}  // namespace KeyTestUtil
