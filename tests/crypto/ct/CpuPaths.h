// The CPU paths every constant-time check program runs its check on: the
// portable code first, then all the hardware paths the CPU (or valgrind's
// emulation of it) offers. Each run is announced on standard output with
// the paths it takes; every path is enabled again afterwards.
#pragma once

#include <cstdio>
#include <functional>

#include "crypto/QsCpuFeatures.h"

inline void RunOnCpuPaths(const char* label, const std::function<void()>& check) {
  char names[256];
  for (unsigned limit : {0u, QsCpuFeatures::AllFeatures}) {
    QsCpuFeatures::Restrict(limit);
    std::printf("%s on: %s\n", label,
                limit ? QsCpuFeatures::Describe(QsCpuFeatures::Enabled(), names, sizeof names) : "portable code");
    check();
  }
  QsCpuFeatures::Restrict(QsCpuFeatures::AllFeatures);
}
