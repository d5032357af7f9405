// SQL dialect rules: identifier quoting, case, dotted names and name lists.
#include "access/JWSQLInfo.h"

#include "rtl/FormatSettings.h"

namespace {

std::unique_ptr<TSQLInfo> DefaultInfo;

std::unique_ptr<TSQLInfo> CreateSQLInfo(const TParserClass* parserClass) {
  return std::make_unique<TSQLInfo>(parserClass);
}

bool IsUpperLetter(char c) { return c >= 'A' && c <= 'Z'; }
bool IsLowerLetter(char c) { return c >= 'a' && c <= 'z'; }
bool IsDigit(char c) { return c >= '0' && c <= '9'; }

bool MayStart(char c, TIdentCase identCase) {
  switch (identCase) {
    case icUpper:
      return IsUpperLetter(c);
    case icLower:
      return IsLowerLetter(c);
    default:
      return IsUpperLetter(c) || IsLowerLetter(c);
  }
}

}  // namespace

const TSQLInfoClass& TSQLInfo::Class() {
  static const TSQLInfoClass cls{"TSQLInfo", &CreateSQLInfo};
  return cls;
}

void TSQLInfo::ProcessLexem(TParser&, int&, std::string&) {}

void TSQLInfo::ProcessTableName(TParser&, int&, std::string&, const std::string&) {}

bool TSQLInfo::FirstCharQuotesNeed(char ch, TIdentCase identCase) const { return !MayStart(ch, identCase); }

bool TSQLInfo::NextCharQuotesNeed(char ch, TIdentCase identCase) const {
  return !(MayStart(ch, identCase) || IsDigit(ch) || ch == '_' || ch == '$');
}

bool TSQLInfo::IsCursorSQLType(int) const { return false; }

bool TSQLInfo::IsQuoted(const std::string& name) const {
  const char left = LeftQuote();
  const char right = RightQuote();
  if (name.size() < 2 || name.front() != left || name.back() != right) return false;
  // Every right quote inside must be doubled.
  const std::size_t last = name.size() - 1;
  for (std::size_t i = 1; i < last; ++i) {
    if (name[i] != right) continue;
    if (i + 1 >= last || name[i + 1] != right) return false;
    ++i;
  }
  return true;
}

std::string TSQLInfo::Quote(const std::string& name, char left, char right) const {
  if (IsQuoted(name)) return name;
  std::string result;
  result.reserve(name.size() + 2);
  result.push_back(left);
  for (char c : name) {
    result.push_back(c);
    if (c == right) result.push_back(right);
  }
  result.push_back(right);
  return result;
}

std::string TSQLInfo::Unquote(const std::string& name) const {
  if (!IsQuoted(name)) return name;
  const char right = RightQuote();
  std::string result;
  const std::size_t last = name.size() - 1;
  for (std::size_t i = 1; i < last; ++i) {
    result.push_back(name[i]);
    if (name[i] == right) ++i;  // the second of a doubled pair
  }
  return result;
}

bool TSQLInfo::QuotesNeeded(const std::string& name) const {
  if (name.empty()) return false;
  const TIdentCase identCase = IdentCase();
  if (FirstCharQuotesNeed(name[0], identCase)) return true;
  for (std::size_t i = 1; i < name.size(); ++i)
    if (NextCharQuotesNeed(name[i], identCase)) return true;
  return false;
}

std::string TSQLInfo::NormalizeName(const std::string& name, bool quoteNames, bool unQuote) const {
  return NormalizeNameEx(name, LeftQuote(), RightQuote(), quoteNames, unQuote);
}

std::size_t TSQLInfo::FindNameSeparator(const std::string& name, char left, char right) const {
  if (name.empty() || name[0] != left) return name.find('.');
  // The end of the leading quoted identifier (doubled right quotes are part
  // of it); the separator must follow it directly.
  std::size_t i = 1;
  while (i < name.size()) {
    if (name[i] == right) {
      if (i + 1 < name.size() && name[i + 1] == right) {
        i += 2;
        continue;
      }
      break;
    }
    ++i;
  }
  if (i + 1 < name.size() && name[i + 1] == '.') return i + 1;
  // Not a well-formed leading identifier: the first right quote followed by
  // a '.' after it.
  for (std::size_t j = i; j + 1 < name.size(); ++j)
    if (name[j] == right && name[j + 1] == '.') return j + 1;
  return std::string::npos;
}

std::string TSQLInfo::NormalizePart(const std::string& part, char left, char right, bool quoteNames,
                                    bool unQuote) const {
  std::string result = part;
  if (!quoteNames && !IsQuoted(result)) {
    if (IdentCase() == icUpper)
      result = UpperCaseStr(result);
    else if (IdentCase() == icLower)
      result = LowerCaseStr(result);
  }
  if (!unQuote) {
    if (quoteNames || QuotesNeeded(result)) result = Quote(result, left, right);
  } else {
    result = Unquote(result);
    if (quoteNames && QuotesNeeded(result)) result = Quote(result, left, right);
  }
  return result;
}

std::string TSQLInfo::NormalizeNameEx(const std::string& name, char left, char right, bool quoteNames,
                                      bool unQuote) const {
  if (name.empty()) return std::string();
  const std::size_t separator = FindNameSeparator(name, left, right);
  if (separator == std::string::npos) return NormalizePart(name, left, right, quoteNames, unQuote);
  return NormalizePart(name.substr(0, separator), left, right, quoteNames, unQuote) + "." +
         NormalizeNameEx(name.substr(separator + 1), left, right, quoteNames, unQuote);
}

void TSQLInfo::SplitObjectName(const std::string& name, TSQLObjectInfo& info) const {
  info = TSQLObjectInfo();
  const char left = LeftQuote();
  const char right = RightQuote();
  std::string* parts[] = {&info.Name, &info.Schema, &info.Catalog};
  std::size_t partIndex = 0;
  std::size_t partEnd = name.size();  // one past the part's last character
  bool inQuotes = false;
  for (std::size_t n = name.size(); n-- > 0;) {
    const char c = name[n];
    if (left == right) {
      if (c == left) inQuotes = !inQuotes;
    } else if (c == right) {
      inQuotes = true;
    } else if (c == left) {
      inQuotes = false;
    }
    if (c == '.' && !inQuotes) {
      if (partIndex < 3) *parts[partIndex] = name.substr(n + 1, partEnd - n - 1);
      ++partIndex;
      partEnd = n;
    }
  }
  if (partIndex < 3) *parts[partIndex] = name.substr(0, partEnd);
}

std::string TSQLInfo::NamesToList(const std::vector<std::string>& names, bool normalize,
                                  const std::string& separator) const {
  std::string result;
  for (std::size_t i = 0; i < names.size(); ++i) {
    if (i > 0) result += separator;
    result += normalize ? NormalizeName(names[i]) : names[i];
  }
  return result;
}

void TSQLInfo::NamesFromList(const std::string& text, std::vector<std::string>& names, bool normalize) const {
  names.clear();
  const std::string source = TrimStr(text);
  const char left = LeftQuote();
  const char right = RightQuote();
  auto addPiece = [&](const std::string& piece) {
    std::string name = TrimStr(piece);
    if (normalize) name = NormalizeName(name, false, true);
    if (!name.empty()) names.push_back(name);
  };
  bool inQuotes = false;
  std::size_t start = 0;
  for (std::size_t i = 0; i < source.size(); ++i) {
    const char c = source[i];
    if (!inQuotes && c == left) {
      inQuotes = true;
    } else if (inQuotes && c == right) {
      inQuotes = false;
    } else if (!inQuotes && (c == ',' || c == ';')) {
      addPiece(source.substr(start, i - start));
      start = i + 1;
    }
  }
  addPiece(source.substr(start));
}

std::string TSQLInfo::QuoteString(const std::string& text) {
  std::string result = "'";
  for (char c : text) {
    result.push_back(c);
    if (c == '\'') result.push_back('\'');
  }
  result.push_back('\'');
  return result;
}

TSQLInfo& DefaultSQLInfo() {
  if (!DefaultInfo) AssertionFailed("DefaultSQLInfo is not initialised");
  return *DefaultInfo;
}

namespace JWSQLInfo {

void Initialize() {
  if (!DefaultInfo) DefaultInfo = std::make_unique<TSQLInfo>(nullptr);
}

void Finalize() { DefaultInfo.reset(); }

}  // namespace JWSQLInfo
