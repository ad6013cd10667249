/* Preloaded into the shell by the sign-in command tests: the first opening of the sign-out
 * marker for reading, after the marker has been written, by a thread that had not opened it
 * before the write, waits TOVIK_SLOW_MARKER_MS milliseconds before it goes on. In a run whose
 * only sign-out is one forget here, that is the command's own read of its new marker, while the
 * watch's threads, which read the marker all along, read it unhindered: their checks fall in
 * between, whatever the machine's speed. Each wait is written to TOVIK_SLOW_MARKER_LOG. */
#define _GNU_SOURCE
#include <dlfcn.h>
#include <fcntl.h>
#include <stdarg.h>
#include <stdatomic.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>
#include <unistd.h>

static atomic_int marker_written;
static atomic_int waited;
static __thread int opened_before_write;
static long wait_ms;
static char log_path[4096];

__attribute__((constructor)) static void start(void) {
  const char* ms = getenv("TOVIK_SLOW_MARKER_MS");
  const char* log = getenv("TOVIK_SLOW_MARKER_LOG");
  wait_ms = ms ? atol(ms) : 0;
  if (log) snprintf(log_path, sizeof log_path, "%s", log);
  /* The engine's processes and the shell's children are none of this test's business. */
  unsetenv("LD_PRELOAD");
}

static int is_marker(const char* path) {
  const char* name = strrchr(path, '/');
  return strcmp(name ? name + 1 : path, "signed-out-at") == 0;
}

static void note_opening(const char* path, int flags) {
  if (!is_marker(path)) return;
  if (flags & (O_WRONLY | O_RDWR)) {
    atomic_store(&marker_written, 1);
    return;
  }
  if (!atomic_load(&marker_written)) {
    opened_before_write = 1;
    return;
  }
  if (opened_before_write || atomic_exchange(&waited, 1)) return;
  struct timespec pause = {wait_ms / 1000, (wait_ms % 1000) * 1000000L};
  while (nanosleep(&pause, &pause) != 0) {
  }
  FILE* log = log_path[0] ? fopen(log_path, "a") : NULL;
  if (log) {
    fprintf(log, "waited %ld ms before a read of the marker\n", wait_ms);
    fclose(log);
  }
}

int openat(int dir, const char* path, int flags, ...) {
  static int (*real)(int, const char*, int, ...);
  if (!real) real = (int (*)(int, const char*, int, ...))dlsym(RTLD_NEXT, "openat");
  mode_t mode = 0;
  if (flags & (O_CREAT | O_TMPFILE)) {
    va_list args;
    va_start(args, flags);
    mode = va_arg(args, mode_t);
    va_end(args);
  }
  note_opening(path, flags);
  return real(dir, path, flags, mode);
}

int openat64(int dir, const char* path, int flags, ...) __attribute__((alias("openat")));
