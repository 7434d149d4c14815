// LD_PRELOAD library that moves the wall clock of one process by TOVRELL_CLOCK_OFFSET_SECONDS (signed,
// whole seconds), so that tests can run devices whose clocks disagree. Only the real-time clocks move;
// monotonic and CPU clocks stay true, so timeouts and waits behave as usual.
#define _GNU_SOURCE
#include <dlfcn.h>
#include <stdlib.h>
#include <sys/time.h>
#include <time.h>

typedef int (*clock_gettime_fn)(clockid_t, struct timespec*);
typedef int (*gettimeofday_fn)(struct timeval*, void*);

static long offset_seconds(void) {
  static long offset;
  static int read;
  if (!__atomic_load_n(&read, __ATOMIC_ACQUIRE)) {
    const char* text = getenv("TOVRELL_CLOCK_OFFSET_SECONDS");
    long value = text ? strtol(text, NULL, 10) : 0;
    __atomic_store_n(&offset, value, __ATOMIC_RELAXED);
    __atomic_store_n(&read, 1, __ATOMIC_RELEASE);
  }
  return __atomic_load_n(&offset, __ATOMIC_RELAXED);
}

static int is_wall_clock(clockid_t id) { return id == CLOCK_REALTIME || id == CLOCK_REALTIME_COARSE; }

int clock_gettime(clockid_t id, struct timespec* ts) {
  static clock_gettime_fn next;
  if (!next) next = (clock_gettime_fn)dlsym(RTLD_NEXT, "clock_gettime");
  int status = next(id, ts);
  if (status == 0 && is_wall_clock(id)) ts->tv_sec += offset_seconds();
  return status;
}

int gettimeofday(struct timeval* tv, void* tz) {
  static gettimeofday_fn next;
  if (!next) next = (gettimeofday_fn)dlsym(RTLD_NEXT, "gettimeofday");
  int status = next(tv, tz);
  if (status == 0) tv->tv_sec += offset_seconds();
  return status;
}

time_t time(time_t* out) {
  struct timespec ts;
  if (clock_gettime(CLOCK_REALTIME, &ts) != 0) return (time_t)-1;
  if (out) *out = ts.tv_sec;
  return ts.tv_sec;
}
