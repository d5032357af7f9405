/* A library preloaded into a child test program to make the system random
   generator fail: while the environment variable BRELIX_FAIL_GETRANDOM is
   set, getrandom() fails with ENOSYS, as on a kernel without the call;
   otherwise it passes the request on to the kernel. The driver library
   probes the generator while it loads, so loading it then fails. */
#define _GNU_SOURCE
#include <errno.h>
#include <stdlib.h>
#include <sys/syscall.h>
#include <sys/types.h>
#include <unistd.h>

ssize_t getrandom(void* buffer, size_t length, unsigned int flags) {
  if (getenv("BRELIX_FAIL_GETRANDOM") != NULL) {
    errno = ENOSYS;
    return -1;
  }
  return syscall(SYS_getrandom, buffer, length, flags);
}
