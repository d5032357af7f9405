// CpuHasMulx: whether the real CPU has BMI2 and ADX, read from the flags
// of /proc/cpuinfo, for the constant-time check programs. Under valgrind
// the emulated CPUID hides ADX (so QsCpuFeatures never picks the MULX/ADX
// code there), but the decoder runs it: the programs call that code
// directly when this says the CPU has it. False when the file cannot be
// read.
#pragma once

#include <fstream>
#include <string>

inline bool CpuHasMulx() {
  std::ifstream in("/proc/cpuinfo");
  std::string line;
  while (std::getline(in, line))
    if (line.rfind("flags", 0) == 0)
      return line.find(" bmi2") != std::string::npos && line.find(" adx") != std::string::npos;
  return false;
}
