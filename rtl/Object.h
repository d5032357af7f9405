// TObject: the common polymorphic base of objects kept in owning lists and
// of everything that is created through a factory (class reference).
#pragma once

class TObject {
 public:
  TObject() = default;
  TObject(const TObject&) = default;
  TObject& operator=(const TObject&) = default;
  virtual ~TObject() = default;
};
