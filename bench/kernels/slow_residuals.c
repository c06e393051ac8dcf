/* A least-squares library kernel that takes its time, for measuring Levenberg-Marquardt over
 * several instances: the 10 residuals of the extended Rosenbrock function of 10 parameters
 * (minimum 0 at x = 1), each call of calcresiduals sleeping KX_RESIDUALS_DELAY_MS (20 ms). */
#include <time.h>

#include "kalibrix_kernel.h"

#ifndef KX_RESIDUALS_DELAY_MS
#define KX_RESIDUALS_DELAY_MS 20
#endif

int32_t init(void) { return 1; }

int32_t residualcount(void) { return 10; }

int32_t calcresiduals(const double* x, int32_t n, double* r, int32_t m) {
  const struct timespec delay = {0, KX_RESIDUALS_DELAY_MS * 1000000L};
  int32_t k;
  if (n != 10 || m != 10) return 1;
  nanosleep(&delay, NULL);
  for (k = 0; k < 5; ++k) {
    r[2 * k] = 10.0 * (x[2 * k + 1] - x[2 * k] * x[2 * k]);
    r[2 * k + 1] = 1.0 - x[2 * k];
  }
  return 0;
}

double calc(const double* x, int32_t n) {
  double r[10];
  return calcresiduals(x, n, r, 10) == 0 ? kx_sum_of_squares(r, 10) : -1.0;
}

int32_t kxgethostname(char* buffer) {
  buffer[0] = 'b';
  buffer[1] = '\0';
  return 1;
}

int32_t getappversion(char* buffer) {
  const char text[] = "slow residuals";
  int i;
  for (i = 0; text[i] != '\0'; ++i) buffer[i] = text[i];
  buffer[i] = '\0';
  return 1;
}
