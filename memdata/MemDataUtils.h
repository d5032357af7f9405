// Small helpers of the record store: unaligned loads and stores in record
// buffers and scope guards for temporary buffers. (Trimming, powers of ten
// and the ODBC numeric structure come from base/JWMemoryUtils.h and
// base/JWFunctions.h.)
//
// Record fields sit at any byte offset, so every access goes through memcpy.
#pragma once

#include <cstdint>
#include <cstring>


class TData;
class TBlob;

namespace MemDataUtils {

inline std::uint8_t* Bytes(void* p) { return static_cast<std::uint8_t*>(p); }
inline const std::uint8_t* Bytes(const void* p) { return static_cast<const std::uint8_t*>(p); }

template <class T>
inline T Load(const void* p) {
  T v;
  std::memcpy(&v, p, sizeof v);
  return v;
}

template <class T>
inline void Store(void* p, T v) {
  std::memcpy(p, &v, sizeof v);
}

inline void* LoadPtr(const void* p) { return Load<void*>(p); }
inline void StorePtr(void* p, const void* v) { Store<const void*>(p, v); }

// Frees a buffer a value object handed out as a copy (NativeBuffer false).
class TOwnedBuffer {
 public:
  explicit TOwnedBuffer(void* buf) : Buf(buf) {}
  ~TOwnedBuffer();
  TOwnedBuffer(const TOwnedBuffer&) = delete;
  TOwnedBuffer& operator=(const TOwnedBuffer&) = delete;

 private:
  void* Buf;
};

// A record buffer of a store, freed when the scope ends.
class TRecBuf {
 public:
  explicit TRecBuf(const TData& data);
  ~TRecBuf();
  TRecBuf(const TRecBuf&) = delete;
  TRecBuf& operator=(const TRecBuf&) = delete;
  void* Get() const { return Buf; }

 private:
  void* Buf;
};

// Switches a blob's reads to its rollback store for the scope when asked
// and when it has one that is not already being read.
class TRollbackReads {
 public:
  TRollbackReads(TBlob* blob, bool useRollback);
  ~TRollbackReads();
  TRollbackReads(const TRollbackReads&) = delete;
  TRollbackReads& operator=(const TRollbackReads&) = delete;

 private:
  TBlob* Switched = nullptr;
};

}  // namespace MemDataUtils
