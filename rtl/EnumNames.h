// Names of enumeration values by ordinal and back (the type information of
// enumerations).
//
// An enumeration publishes its names with a specialisation of TEnumNames:
//
//   enum TColor { clRed, clGreen };
//   template <> struct TEnumNames<TColor> {
//     static constexpr const char* Names[] = {"clRed", "clGreen"};
//   };
//
// The names are listed in ordinal order starting at 0. Lookups by name are
// ASCII case-insensitive, as the run-time library's are.
#pragma once

#include <cstddef>
#include <string>

template <class E>
struct TEnumNames;  // specialise with: static constexpr const char* Names[] = {...};

namespace EnumNames {

inline bool SameTextAscii(const char* a, const std::string& b) {
  std::size_t i = 0;
  for (; a[i] != '\0'; ++i) {
    if (i >= b.size()) return false;
    char x = a[i], y = b[i];
    if (x >= 'a' && x <= 'z') x = char(x - 32);
    if (y >= 'a' && y <= 'z') y = char(y - 32);
    if (x != y) return false;
  }
  return i == b.size();
}

}  // namespace EnumNames

// Number of values of E.
template <class E>
constexpr int EnumCount() {
  return int(sizeof(TEnumNames<E>::Names) / sizeof(TEnumNames<E>::Names[0]));
}

// The name of the value with the given ordinal; empty when out of range.
template <class E>
std::string GetEnumName(int ordinal) {
  if (ordinal < 0 || ordinal >= EnumCount<E>()) return std::string();
  return TEnumNames<E>::Names[ordinal];
}

template <class E>
std::string EnumToString(E value) {
  return GetEnumName<E>(static_cast<int>(value));
}

// The ordinal of the value with the given name (case-insensitive); -1 when
// there is none.
template <class E>
int GetEnumValue(const std::string& name) {
  for (int i = 0; i < EnumCount<E>(); ++i)
    if (EnumNames::SameTextAscii(TEnumNames<E>::Names[i], name)) return i;
  return -1;
}

// Looks a name up; false when absent.
template <class E>
bool TryStringToEnum(const std::string& name, E& value) {
  int i = GetEnumValue<E>(name);
  if (i < 0) return false;
  value = static_cast<E>(i);
  return true;
}
