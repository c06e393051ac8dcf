/*
 * Stateless cost functions sharing one signature, so a caller can look one up by name once and
 * then call it through the pointer.
 */
#include "test_functions.h"

#include <math.h>
#include <string.h>

double kx_sphere(const double* x, int32_t n) {
  double sum = 0.0;
  for (int32_t i = 0; i < n; ++i) sum += x[i] * x[i];
  return sum;
}

double kx_rosenbrock(const double* x, int32_t n) {
  double sum = 0.0;
  /* Each term needs a right-hand neighbour, so n = 1 gives 0 whatever x holds. */
  for (int32_t i = 0; i + 1 < n; ++i) {
    const double valley = x[i + 1] - x[i] * x[i];
    const double slope = 1.0 - x[i];
    sum += 100.0 * valley * valley + slope * slope;
  }
  return sum;
}

double kx_rastrigin(const double* x, int32_t n) {
  const double two_pi = 6.283185307179586476925;
  /* The 10 per coordinate offsets the cosine term at whole numbers: (1, 2) costs about 20 - 9 - 6
     = 5. */
  double sum = 10.0 * n;
  for (int32_t i = 0; i < n; ++i) sum += x[i] * x[i] - 10.0 * cos(two_pi * x[i]);
  return sum;
}

kx_test_function kx_find_test_function(const char* name) {
  if (strcmp(name, "sphere") == 0) return kx_sphere;
  if (strcmp(name, "rosenbrock") == 0) return kx_rosenbrock;
  if (strcmp(name, "rastrigin") == 0) return kx_rastrigin;
  return NULL;
}
