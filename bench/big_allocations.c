/* Preloaded into vorlane-call by bench/mobile_faults.py --allocations: reports every
   allocation of at least BIG_ALLOCATION_BYTES with its call stack as "file+offset" frames,
   so the bench can name the code that copies a long message. */
#define _GNU_SOURCE
#include <dlfcn.h>
#include <execinfo.h>
#include <stdio.h>
#include <stdlib.h>
#include <unistd.h>

static __thread int reporting;

static void report(size_t size) {
  static size_t threshold;
  if (threshold == 0) {
    const char* text = getenv("BIG_ALLOCATION_BYTES");
    threshold = text ? strtoull(text, NULL, 10) : 50000000;
  }
  if (size < threshold || reporting) return;
  reporting = 1;
  void* frames[24];
  const int count = backtrace(frames, 24);
  char line[512];
  int length = snprintf(line, sizeof line, "BIG %zu\n", size);
  write(2, line, length);
  for (int i = 1; i < count; ++i) {
    Dl_info info;
    if (dladdr(frames[i], &info) && info.dli_fname) {
      length = snprintf(line, sizeof line, "  %s+%#lx\n", info.dli_fname,
                        (unsigned long)((char*)frames[i] - (char*)info.dli_fbase - 1));
      write(2, line, length);
    }
  }
  reporting = 0;
}

void* malloc(size_t size) {
  static void* (*real)(size_t);
  if (!real) real = (void* (*)(size_t))dlsym(RTLD_NEXT, "malloc");
  report(size);
  return real(size);
}

void* realloc(void* old, size_t size) {
  static void* (*real)(void*, size_t);
  if (!real) real = (void* (*)(void*, size_t))dlsym(RTLD_NEXT, "realloc");
  report(size);
  return real(old, size);
}
