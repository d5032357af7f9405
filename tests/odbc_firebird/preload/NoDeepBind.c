/* A library preloaded ahead of the sanitizer run-time into an outside
   program (PHP) that loads its extensions with RTLD_DEEPBIND, a flag the
   address sanitizer refuses: dlopen() here drops the flag and passes the
   call on to the next dlopen (the sanitizer's). A test build's sanitized
   driver can then run inside that program. */
#define _GNU_SOURCE
#include <dlfcn.h>
#include <stddef.h>

void* dlopen(const char* file, int mode) {
  static void* (*next)(const char*, int) = NULL;
  if (next == NULL) next = (void* (*)(const char*, int))dlsym(RTLD_NEXT, "dlopen");
  if (next == NULL) return NULL;
  return next(file, mode & ~RTLD_DEEPBIND);
}
