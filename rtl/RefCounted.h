// Intrusive reference counting.
//
// TRefCounted carries an atomic count; RefPtr<T> is the owning smart pointer
// that adds and releases references. An object created with a count of 0 is
// owned by the first RefPtr that takes it; the last Release deletes it.
// Interfaces of the transport library (hash, cipher, random source) derive
// from TRefCounted virtually so one object can implement several of them.
#pragma once

#include <atomic>
#include <cstddef>
#include <utility>

class TRefCounted {
 public:
  TRefCounted() = default;
  TRefCounted(const TRefCounted&) : RefCount(0) {}
  TRefCounted& operator=(const TRefCounted&) { return *this; }
  virtual ~TRefCounted() = default;

  int AddRef() const { return RefCount.fetch_add(1, std::memory_order_relaxed) + 1; }
  int Release() const {
    int n = RefCount.fetch_sub(1, std::memory_order_acq_rel) - 1;
    if (n == 0) delete this;
    return n;
  }
  int GetRefCount() const { return RefCount.load(std::memory_order_relaxed); }

 private:
  mutable std::atomic<int> RefCount{0};
};

template <class T>
class RefPtr {
 public:
  RefPtr() = default;
  RefPtr(std::nullptr_t) {}
  RefPtr(T* p) : Ptr(p) { if (Ptr) Ptr->AddRef(); }
  RefPtr(const RefPtr& o) : Ptr(o.Ptr) { if (Ptr) Ptr->AddRef(); }
  RefPtr(RefPtr&& o) noexcept : Ptr(o.Ptr) { o.Ptr = nullptr; }
  template <class U>
  RefPtr(const RefPtr<U>& o) : Ptr(o.Get()) { if (Ptr) Ptr->AddRef(); }
  ~RefPtr() { if (Ptr) Ptr->Release(); }

  RefPtr& operator=(RefPtr o) noexcept { std::swap(Ptr, o.Ptr); return *this; }

  T* Get() const { return Ptr; }
  T* operator->() const { return Ptr; }
  T& operator*() const { return *Ptr; }
  explicit operator bool() const { return Ptr != nullptr; }
  void Reset() { RefPtr().Swap(*this); }
  void Swap(RefPtr& o) noexcept { std::swap(Ptr, o.Ptr); }
  friend bool operator==(const RefPtr& a, const RefPtr& b) { return a.Ptr == b.Ptr; }
  friend bool operator!=(const RefPtr& a, const RefPtr& b) { return a.Ptr != b.Ptr; }

 private:
  T* Ptr = nullptr;
};

template <class T, class... Args>
RefPtr<T> MakeRef(Args&&... args) {
  return RefPtr<T>(new T(std::forward<Args>(args)...));
}
