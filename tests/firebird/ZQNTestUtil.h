// Small helpers shared by the Firebird layer's tests.
#pragma once

#include <functional>
#include <string>

#include "rtl/Exceptions.h"

// The message of the Exception f raises, or "<no exception>".
inline std::string MessageOf(const std::function<void()>& f) {
  try {
    f();
  } catch (const Exception& e) {
    return e.Message;
  }
  return "<no exception>";
}
