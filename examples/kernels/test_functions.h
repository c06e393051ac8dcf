/* The test functions every example kernel offers, in any dimension. */
#ifndef KALIBRIX_EXAMPLE_TEST_FUNCTIONS_H
#define KALIBRIX_EXAMPLE_TEST_FUNCTIONS_H

#include <stdint.h>

typedef double (*kx_test_function)(const double* x, int32_t n);

/* Sum of squares; minimum 0 at the origin. */
double kx_sphere(const double* x, int32_t n);
/* Sum of 100 (x[i+1] - x[i]^2)^2 + (1 - x[i])^2; minimum 0 at (1, ..., 1). */
double kx_rosenbrock(const double* x, int32_t n);
/* 10 n + sum of x[i]^2 - 10 cos(2 pi x[i]); minimum 0 at the origin, many local minima. */
double kx_rastrigin(const double* x, int32_t n);

/* The function called `name` ("sphere", "rosenbrock", "rastrigin"); NULL for another name. */
kx_test_function kx_find_test_function(const char* name);

#endif
