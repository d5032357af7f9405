// Helpers of the ASN.1 tests (and of the key and X.509 tests built on them):
// hex, DER elements, the error code a call throws, running openssl in a scratch folder,
// reading asn1parse's listing, and copying a bound tree into a fresh one so
// that Build can re-encode what was decoded.
#pragma once

#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <functional>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "base/QsConsts.h"
#include "base/QsUtils.h"
#include "keys/asn1/QsASN1.h"
#include "rtl/Exceptions.h"

namespace ASN1TestUtil {

inline TBytes Hex(const std::string& text) {
  TBytes out;
  int hi = -1;
  for (char c : text) {
    int v = (c >= '0' && c <= '9') ? c - '0' : (c >= 'a' && c <= 'f') ? c - 'a' + 10 : (c >= 'A' && c <= 'F') ? c - 'A' + 10 : -1;
    if (v < 0) continue;
    if (hi < 0) hi = v;
    else {
      out.push_back(static_cast<Byte>(hi * 16 + v));
      hi = -1;
    }
  }
  return out;
}

// The error code of the EQsError f throws; -1 when it throws nothing and -2
// when it throws another exception of the project.
inline int CodeOf(const std::function<void()>& f) {
  try {
    f();
  } catch (const EQsError& e) {
    return e.ErrorCode;
  } catch (const Exception&) {
    return -2;
  }
  return -1;
}

// The error code of the EQsError f throws; seSuccess when it throws nothing.
inline TQsErrorCode ErrorOf(const std::function<void()>& f) {
  try {
    f();
  } catch (const EQsError& e) {
    return e.ErrorCode;
  }
  return seSuccess;
}

// A DER element of tag with content, its length in definite form.
inline TBytes Tlv(Byte tag, const TBytes& content) {
  TBytes out{tag};
  const std::size_t n = content.size();
  if (n < 0x80) {
    out.push_back(static_cast<Byte>(n));
  } else {
    TBytes len;
    for (std::size_t v = n; v != 0; v >>= 8) len.insert(len.begin(), static_cast<Byte>(v & 0xFF));
    out.push_back(static_cast<Byte>(0x80 | len.size()));
    out.insert(out.end(), len.begin(), len.end());
  }
  out.insert(out.end(), content.begin(), content.end());
  return out;
}

inline std::string ToHex(const TBytes& b) {
  static const char d[] = "0123456789ABCDEF";
  std::string s;
  for (Byte x : b) {
    s += d[x >> 4];
    s += d[x & 15];
  }
  return s;
}

// The content octets (upper-case hex) of the non-negative INTEGER openssl
// prints as `printed` (`x509 -serial`, the serial of `-text`): openssl
// shows the number, DER puts a 00 sign byte before a first octet of 0x80
// or more.
inline std::string OpensslIntegerContent(const std::string& printed) {
  if (!printed.empty() && std::string("89ABCDEF").find(printed[0]) != std::string::npos) return "00" + printed;
  return printed;
}

inline TBytes ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return TBytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// A scratch folder made with mkdtemp, removed (with its files) at the end.
class TScratch {
 public:
  TScratch() {
    char tmpl[] = "/tmp/brelix-asn1-XXXXXX";
    const char* p = mkdtemp(tmpl);
    if (p != nullptr) Dir = p;
  }
  ~TScratch() {
    if (!Dir.empty()) Run("rm -rf '" + Dir + "'");
  }
  TScratch(const TScratch&) = delete;
  TScratch& operator=(const TScratch&) = delete;

  std::string Path(const std::string& name) const { return Dir + "/" + name; }
  // Runs a shell command inside the folder; its exit status.
  int Run(const std::string& command) const {
    return std::system(("cd '" + Dir + "' && (" + command + ") >/dev/null 2>&1").c_str());
  }
  // The command's standard output.
  std::string Capture(const std::string& command) const {
    std::string out;
    FILE* f = popen(("cd '" + Dir + "' && " + command + " 2>/dev/null").c_str(), "r");
    if (f == nullptr) return out;
    char buf[4096];
    std::size_t n;
    while ((n = fread(buf, 1, sizeof buf, f)) > 0) out.append(buf, n);
    pclose(f);
    return out;
  }
  std::string Dir;
};

// One line of `openssl asn1parse`.
struct TParseLine {
  std::int64_t Offset = 0;
  int Depth = 0;
  int HeaderLength = 0;
  std::int64_t Length = -1;  // -1 for "inf"
  std::string Type;
  std::string Value;
};

inline std::vector<TParseLine> ParseListing(const std::string& text) {
  std::vector<TParseLine> lines;
  std::istringstream in(text);
  std::string line;
  while (std::getline(in, line)) {
    TParseLine p;
    long long off = 0, len = 0;
    int d = 0, hl = 0;
    char lenText[32] = {0};
    if (std::sscanf(line.c_str(), " %lld:d=%d hl=%d l=%31s", &off, &d, &hl, lenText) != 4) continue;
    p.Offset = off;
    p.Depth = d;
    p.HeaderLength = hl;
    p.Length = (std::string(lenText) == "inf") ? -1 : (std::sscanf(lenText, "%lld", &len) == 1 ? len : -1);
    const std::size_t colon = line.find(": ", line.find(" l="));
    if (colon != std::string::npos) {
      std::string rest = line.substr(colon + 2);
      const std::size_t vc = rest.find(':');
      p.Type = rest.substr(0, vc == std::string::npos ? rest.size() : vc);
      while (!p.Type.empty() && p.Type.back() == ' ') p.Type.pop_back();
      if (vc != std::string::npos) p.Value = rest.substr(vc + 1);
    }
    lines.push_back(p);
  }
  return lines;
}

// Calls f for every bound node of the tree (chosen alternatives and array
// items included), with whether it lies inside encapsulated data.
template <class F>
void WalkBound(TQsLexemInfo* node, bool encapsulated, F&& f) {
  if (node->GetIsNull()) return;
  f(node, encapsulated);
  if (node->GetClass() < lcComplex) return;
  auto* complex = static_cast<TQsComplexLexemInfo*>(node);
  if (node->DataType == dtChoice) {
    if (complex->ChosenIndex >= 0) WalkBound(complex->Children[complex->ChosenIndex].get(), encapsulated, f);
    return;
  }
  const bool inner = encapsulated ||
                     ((node->DataType == dtBit || node->DataType == dtOctetString) && !complex->Children.empty());
  if (node->GetClass() == lcArray && static_cast<TQsArrayLexemInfo*>(node)->Items) {
    for (auto& item : *static_cast<TQsArrayLexemInfo*>(node)->Items)
      for (auto& c : static_cast<TQsComplexLexemInfo*>(item.get())->Children) WalkBound(c.get(), inner, f);
    return;
  }
  for (auto& c : complex->Children) WalkBound(c.get(), inner, f);
}

// Copies the values of a bound tree into a freshly compiled one (same
// template), so that Build writes what was read.
inline void CopyBound(TQsLexemInfo* s, TQsLexemInfo* d) {
  if (s->GetIsNull() && s->DataType != dtNull) return;
  if (d->DataType == dtAny || d->DataType == dtSimpleChoice) {
    const bool tagged = d->Tag >= 0x80 && d->Tag != 0xFF;
    d->SetEncodedData(tagged ? s->GetContent() : s->GetEncodedData());
    return;
  }
  if (d->DataType == dtChoice) {
    auto* sc = static_cast<TQsComplexLexemInfo*>(s);
    auto* dc = static_cast<TQsComplexLexemInfo*>(d);
    dc->ChosenIndex = sc->ChosenIndex;
    CopyBound(sc->Children[sc->ChosenIndex].get(), dc->Children[dc->ChosenIndex].get());
    return;
  }
  if (d->GetClass() == lcArray) {
    d->SetCount(s->GetCount());
    for (int i = 0; i < s->GetCount(); ++i) {
      auto* si = static_cast<TQsComplexLexemInfo*>(s->GetItem(i));
      auto* di = static_cast<TQsComplexLexemInfo*>(d->GetItem(i));
      for (std::size_t k = 0; k < si->Children.size(); ++k) CopyBound(si->Children[k].get(), di->Children[k].get());
    }
    d->Status &= static_cast<TQsLexemStatus>(~lsIsNull);
    d->ClearNullFlags();
    return;
  }
  if (d->GetClass() >= lcComplex && !static_cast<TQsComplexLexemInfo*>(d)->Children.empty()) {
    auto* sc = static_cast<TQsComplexLexemInfo*>(s);
    auto* dc = static_cast<TQsComplexLexemInfo*>(d);
    for (std::size_t k = 0; k < sc->Children.size(); ++k) CopyBound(sc->Children[k].get(), dc->Children[k].get());
    d->Status &= static_cast<TQsLexemStatus>(~lsIsNull);
    d->ClearNullFlags();
    return;
  }
  d->Value = s->GetContent();
  d->Status &= static_cast<TQsLexemStatus>(~lsIsNull);
  d->ClearNullFlags();
}

// Decodes data with the template and builds it again from a copy.
inline TBytes ReEncode(TQsASN1Description description, const TBytes& data, bool* decoded = nullptr) {
  TQsASN1Compiler in;
  const bool ok = in.ParseBytes(description, data);
  if (decoded != nullptr) *decoded = ok;
  if (!ok) return TBytes();
  TQsASN1Compiler out;
  out.Parse(description);
  auto* s = in.GetTree();
  auto* d = out.GetTree();
  for (std::size_t k = 0; k < s->Children.size(); ++k) CopyBound(s->Children[k].get(), d->Children[k].get());
  return out.Build();
}

}  // namespace ASN1TestUtil
