# brelix_ct_objects(<target> <sources>...) and brelix_ct_program(<target>
# <sources>...): the code under the constant-time checks and the programs
# that run it under valgrind (memcheck with the secrets marked undefined),
# compiled as the code ships whatever this build's type: the Release
# build's flags (CMAKE_CXX_FLAGS_RELEASE, -O3 -DNDEBUG) and the
# frame-pointer choice of an optimised build, with line tables for
# memcheck's reports and without sanitizers (valgrind cannot run sanitized
# code). The sources are compiled for the programs, not taken from the
# build's libraries, so the sanitizer build checks the Release code too.
# Everything is compiled with BRELIX_CT_DECLASSIFY: the values the code
# declares public (QsCryptoBytes::Declassify) are marked defined for
# memcheck, and nothing else is.
#
# The rtl, base and crypto sources are compiled once per build into the
# object library brelix_ct_core (tests/crypto/ct), which every program
# links; a program compiles only what it adds (the key check: net and keys).
#
# What valgrind cannot run, and how it is covered instead. Under valgrind
# 3.19 the CPU offers ssse3, sse4.1, aes, pclmul, avx, avx2 and bmi2 only
# (the programs print what they run on): its CPUID hides SHA-NI, ADX, VAES,
# VPCLMULQDQ and AVX-512 (F, VL, BW, IFMA), whose paths are then never
# selected, and it decodes no AVX-512 instruction at all.
# - AVX-512 IFMA Montgomery exponentiation (one number, and the two CRT
#   halves side by side in 512-bit vectors): the same kernel source built
#   over emulated vector operations (QsMontgomeryIfma's *Emulated entry
#   points) runs under memcheck (crypto_ct_check modexp), and the tests
#   compare the emulated and the native results bit for bit.
# - MULX/ADX products of P-256, the MULX/ADX X25519 ladder and the MULX/ADX
#   Montgomery products of the modular exponentiation: valgrind's CPUID
#   hides ADX but its decoder runs it, so key_ct_check p256,
#   curve25519_ct_check and crypto_ct_check modexp call them directly when
#   /proc/cpuinfo lists bmi2 and adx (tests/crypto/ct/CpuHasMulx.h).
# - SHA-512 with AVX-512VL rotates: the AVX2 path's assembly routine, which
#   memcheck checks, with rotate instructions in the message schedule; SHA-NI (SHA-1, SHA-256): straight-line intrinsics over
#   whole blocks.
# - VAES/VPCLMULQDQ AES-CTR and AES-GCM (on AVX2 and on AVX-512: one
#   kernel source over the register width), IFMA Poly1305, AVX-512 ChaCha20 and the
#   AVX-512 scan of P-256's base-point table: no dynamic check here; they
#   are straight-line vector code whose only branches and addresses depend
#   on lengths (the table scan reads every entry and keeps one by a mask
#   register, as the AVX2 scan memcheck checks does with a vector mask),
#   reviewed as such, and the tests run them beside the checked paths on
#   the same vectors (Wycheproof per CPU path).
find_package(Threads REQUIRED)
# One command line for every compile of the folder that includes this file,
# whatever the build's type: the folder drops the build-wide options (the
# sanitizers, function sections) and the build type's own flags, so that
# the sanitizer build and the Release build compile the same objects and a
# compiler cache serves the second build from the first.
separate_arguments(BRELIX_CT_RELEASE_FLAGS UNIX_COMMAND "${CMAKE_CXX_FLAGS_RELEASE}")
set_property(DIRECTORY PROPERTY COMPILE_OPTIONS -Wall -Wextra)
foreach(_config DEBUG RELEASE RELWITHDEBINFO MINSIZEREL)
  set(CMAKE_CXX_FLAGS_${_config} "")
endforeach()
# The compile settings of the checked code and of the programs (see above).
function(brelix_ct_compile_settings target)
  target_include_directories(${target} PRIVATE ${CMAKE_SOURCE_DIR})
  target_compile_options(${target} PRIVATE -fno-sanitize=all -fomit-frame-pointer ${BRELIX_CT_RELEASE_FLAGS} -g1)
  target_compile_definitions(${target} PRIVATE BRELIX_CT_DECLASSIFY)
endfunction()
function(brelix_ct_objects target)
  add_library(${target} OBJECT ${ARGN})
  brelix_ct_compile_settings(${target})
endfunction()
function(brelix_ct_program target)
  add_executable(${target} ${ARGN})
  brelix_ct_compile_settings(${target})
  target_link_options(${target} PRIVATE -fno-sanitize=all)
  target_link_libraries(${target} PRIVATE brelix_ct_core Threads::Threads ${CMAKE_DL_LIBS})
endfunction()
