/* A library whose load leaves a mark: its constructor creates the file named
   by BRELIX_PLANTED_MARKER. The setup program's tests put it where a
   program that loads a library to check for it would run it. */
#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>

__attribute__((constructor)) static void PlantedLibraryLoaded(void) {
  const char* marker = getenv("BRELIX_PLANTED_MARKER");
  if (marker == NULL) return;
  int fd = open(marker, O_WRONLY | O_CREAT | O_TRUNC, 0644);
  if (fd >= 0) close(fd);
}
