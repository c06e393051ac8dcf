/* An example library kernel. The function it offers is chosen when it is built
 * (KX_TEST_FUNCTION, KX_TEST_FUNCTION_NAME), giving one library per function: sphere.so,
 * rosenbrock.so and rastrigin.so. */
#include <stdio.h>
#include <string.h>
#include <unistd.h>

#include "kalibrix_kernel.h"
#include "test_functions.h"

#ifndef KX_TEST_FUNCTION
#define KX_TEST_FUNCTION kx_sphere
#define KX_TEST_FUNCTION_NAME "sphere"
#endif
#ifndef KX_KERNEL_VERSION
#define KX_KERNEL_VERSION "0"
#endif

int32_t init(void) { return 1; }

/* KX_CALC_DELAY_MS makes every calc take that long more, like a model that takes its time. */
double calc(const double* x, int32_t n) {
#ifdef KX_CALC_DELAY_MS
  usleep(KX_CALC_DELAY_MS * 1000);
#endif
  return KX_TEST_FUNCTION(x, n);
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
  snprintf(buffer, KX_TEXT_BUFFER_SIZE, "Kalibrix example library kernel %s, %s", KX_KERNEL_VERSION,
           KX_TEST_FUNCTION_NAME);
  return 1;
}
