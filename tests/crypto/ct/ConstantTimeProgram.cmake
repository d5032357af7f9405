# brelix_ct_program(<target> <sources>...): an executable for the
# constant-time checks under valgrind (memcheck with the secrets marked
# undefined), compiled as the code ships whatever this build's type: the
# Release build's flags (CMAKE_CXX_FLAGS_RELEASE, -O3 -DNDEBUG) and the
# frame-pointer choice of an optimised build, with line tables for
# memcheck's reports and without sanitizers (valgrind cannot run sanitized
# code). The sources are compiled into the program itself, not taken from
# the build's libraries, so the sanitizer build checks the Release code too.
#
# What valgrind cannot run, and how it is checked instead: valgrind 3.19
# decodes no AVX-512 instruction and its CPUID hides AVX-512 (F, VL, BW,
# IFMA), VAES and VPCLMULQDQ, so the IFMA Montgomery kernel, the IFMA
# Poly1305, the AVX-512 ChaCha20 and the VAES AES-GCM paths are never
# selected under it. The IFMA exponentiation is checked through the same
# kernel source over emulated vector operations (QsMontgomeryIfma's
# *Emulated entry points, crypto_ct_check modexp); the VAES/AVX-512 and IFMA
# Poly1305 paths are straight-line vector code whose only table reads and
# branches are on lengths (their structure mirrors the AES-NI and AVX2
# paths valgrind does run) and are checked by review and by their Wycheproof
# agreement with the checked paths. MULX/ADX: valgrind's CPUID hides ADX
# but its decoder runs it, so the P-256 MULX/ADX products are run directly
# (key_ct_check p256, when /proc/cpuinfo lists bmi2 and adx).
find_package(Threads REQUIRED)
function(brelix_ct_program target)
  add_executable(${target} ${ARGN})
  target_include_directories(${target} PRIVATE ${CMAKE_SOURCE_DIR})
  separate_arguments(_release_flags UNIX_COMMAND "${CMAKE_CXX_FLAGS_RELEASE}")
  # After this build type's own flags on the command line, so they win.
  target_compile_options(${target} PRIVATE -fno-sanitize=all -fomit-frame-pointer ${_release_flags} -g)
  target_link_options(${target} PRIVATE -fno-sanitize=all)
  target_link_libraries(${target} PRIVATE Threads::Threads ${CMAKE_DL_LIBS})
endfunction()
