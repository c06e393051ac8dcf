/* A library kernel that stands in for a slow model: every calc sleeps 20 ms, then returns the
 * sphere function (the sum of the squares), so searches on it behave as on sphere.so. For
 * benchmarks of parallel and distributed evaluation, where the kernel's time is what is shared
 * out. */
#define _POSIX_C_SOURCE 200809L
#include <errno.h>
#include <stdio.h>
#include <time.h>
#include <unistd.h>

#include "kalibrix_kernel.h"

#define KX_SLEEP_NS 20000000L

int32_t init(void) { return 1; }

double calc(const double* x, int32_t n) {
  struct timespec wait = {0, KX_SLEEP_NS};
  while (nanosleep(&wait, &wait) != 0 && errno == EINTR) {
  }
  double sum = 0.0;
  for (int32_t i = 0; i < n; ++i) sum += x[i] * x[i];
  return sum;
}

int32_t kxgethostname(char* buffer) {
  if (gethostname(buffer, KX_TEXT_BUFFER_SIZE) != 0) {
    snprintf(buffer, KX_TEXT_BUFFER_SIZE, "unknown host");
    return 0;
  }
  buffer[KX_TEXT_BUFFER_SIZE - 1] = '\0';
  return 1;
}

int32_t getappversion(char* buffer) {
  snprintf(buffer, KX_TEXT_BUFFER_SIZE, "Kalibrix benchmark sleep kernel, 20 ms per calc, sphere");
  return 1;
}
