/* The driver library's mark that it needs the C library's support for
 * packed relative relocations (DT_RELR, glibc 2.36 and later). The linker
 * of the hot-code layout (lld before 15) packs the relocations but does not
 * record that need itself; this reference to glibc's version marker
 * GLIBC_ABI_DT_RELR records it, so an older C library refuses to load the
 * driver with a clear message instead of running it unrelocated. Built into
 * the shared library only (CMakeLists.txt); nothing reads the pointer. */
__asm__(".symver brelix_glibc_abi_dt_relr, GLIBC_ABI_DT_RELR@GLIBC_ABI_DT_RELR");
/* glibc's version marker; weak, its value is never used. */
extern const char brelix_glibc_abi_dt_relr __attribute__((weak));
/* The reference that keeps the marker in the library's dynamic symbols. */
__attribute__((used)) static const void* const brelix_dt_relr_need = &brelix_glibc_abi_dt_relr;
