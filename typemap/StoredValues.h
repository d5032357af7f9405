// Reading and writing values in their stored form at unaligned addresses
// (record slots and application buffers carry no alignment guarantee).
// dtExtended values go through ReadExtended/WriteExtended (DataConverters.h).
#pragma once

#include <cstring>

template <class T>
inline T ReadStored(const void* source) {
  T v;
  std::memcpy(&v, source, sizeof(T));
  return v;
}

template <class T>
inline void WriteStored(void* dest, T value) {
  std::memcpy(dest, &value, sizeof(T));
}
