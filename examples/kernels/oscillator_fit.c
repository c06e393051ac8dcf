/* A least-squares kernel: fits a damped oscillator to measurements in a data file, giving
 * Kalibrix the residuals (model minus measurement at each sample) for the Levenberg-Marquardt
 * search, and their sum of squares as the cost for every other search.
 *
 * The model is a spring-mass oscillator released from rest at displacement x0, with damping
 * ratio zeta and natural angular frequency omega (underdamped, zeta < 1):
 *
 *   x(t) = x0 exp(-zeta omega t) (cos(wd t) + zeta omega / wd sin(wd t)),  wd = omega sqrt(1 -
 * zeta^2)
 *
 * The data file holds one sample a line, "time displacement"; '#' starts a comment.
 *
 * Built twice from this file:
 *   oscillator-fit.so             a library kernel; the data file is named by the environment
 *                                 variable KALIBRIX_FIT_DATA, or is measurements.txt in the
 *                                 working folder
 *   oscillator-fit PIPE [DATA]    a pipe kernel (declare it with [CostFunction] Residuals=1)
 */
#include <math.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include "kalibrix_kernel.h"

#ifndef KX_KERNEL_VERSION
#define KX_KERNEL_VERSION "0"
#endif

static double* sample_time = NULL;
static double* sample_value = NULL;
static int32_t samples = 0;

/* Reads the data file; 0 on success, -1 (with the reason on stderr) otherwise. */
static int read_samples(const char* path) {
  FILE* file = fopen(path, "r");
  char line[256];
  int32_t capacity = 0;
  if (file == NULL) {
    fprintf(stderr, "oscillator-fit: cannot open %s\n", path);
    return -1;
  }
  samples = 0;
  while (fgets(line, sizeof line, file) != NULL) {
    double t, x;
    char* comment = strchr(line, '#');
    if (comment != NULL) *comment = '\0';
    if (sscanf(line, "%lf %lf", &t, &x) != 2) continue;
    if (samples == capacity) {
      capacity = capacity == 0 ? 64 : 2 * capacity;
      double* times = realloc(sample_time, (size_t)capacity * sizeof(double));
      if (times != NULL) sample_time = times;
      double* values =
          times != NULL ? realloc(sample_value, (size_t)capacity * sizeof(double)) : NULL;
      if (values != NULL) sample_value = values;
      if (times == NULL || values == NULL) {
        fclose(file);
        return -1;
      }
    }
    sample_time[samples] = t;
    sample_value[samples] = x;
    ++samples;
  }
  fclose(file);
  return samples > 0 ? 0 : -1;
}

/* A library kernel has no call at its end: the samples go when Kalibrix unloads it. */
__attribute__((destructor)) static void release_samples(void) {
  free(sample_time);
  free(sample_value);
  sample_time = NULL;
  sample_value = NULL;
  samples = 0;
}

static double displacement(double t, double x0, double zeta, double omega) {
  const double damped = omega * sqrt(1.0 - zeta * zeta);
  return x0 * exp(-zeta * omega * t) * (cos(damped * t) + zeta * omega / damped * sin(damped * t));
}

/* ---- the library exports ------------------------------------------------------------------ */

int32_t init(void) {
  const char* path = getenv("KALIBRIX_FIT_DATA");
  if (samples > 0) return 1;
  return read_samples(path != NULL ? path : "measurements.txt") == 0 ? 1 : 0;
}

int32_t residualcount(void) { return samples; }

int32_t calcresiduals(const double* x, int32_t n, double* r, int32_t m) {
  int32_t i;
  if (n != 3 || m != samples || x[1] >= 1.0) return 1; /* not this model, or not underdamped */
  for (i = 0; i < m; ++i) {
    r[i] = displacement(sample_time[i], x[0], x[1], x[2]) - sample_value[i];
  }
  return 0;
}

/* The same cost for the searches that take costs: the sum of squares of the same residuals. */
double calc(const double* x, int32_t n) {
  double* r;
  double cost;
  if (samples == 0) return NAN;
  r = malloc((size_t)samples * sizeof(double));
  if (r == NULL) return NAN;
  cost = calcresiduals(x, n, r, samples) == 0 ? kx_sum_of_squares(r, samples) : NAN;
  free(r);
  return cost;
}

int32_t kxgethostname(char* buffer) {
  if (gethostname(buffer, KX_TEXT_BUFFER_SIZE) != 0) {
    snprintf(buffer, KX_TEXT_BUFFER_SIZE, "unknown host");
  }
  buffer[KX_TEXT_BUFFER_SIZE - 1] = '\0';
  return 1;
}

int32_t getappversion(char* buffer) {
  snprintf(buffer, KX_TEXT_BUFFER_SIZE, "Kalibrix oscillator fit %s, %d samples", KX_KERNEL_VERSION,
           (int)samples);
  return 1;
}

/* ---- the pipe kernel ------------------------------------------------------------------------ */

#ifdef KX_PIPE_SERVER
/* The coordinates after the command word; their number, or -1 when one is no number. */
static int parse_point(const char* text, double* x, int capacity) {
  int n = 0;
  while (*text != '\0') {
    char* end;
    while (*text == ' ') ++text;
    if (*text == '\0') break;
    if (n == capacity) return -1;
    x[n++] = strtod(text, &end);
    if (end == text) return -1;
    text = end;
  }
  return n;
}

static void answer(const char* command, char* reply, size_t reply_size, void* user_data) {
  double x[16];
  int n;
  (void)user_data;
  if (strcmp(command, "init") == 0) {
    snprintf(reply, reply_size, "OK");
  } else if (strncmp(command, "calc", 4) == 0) {
    n = parse_point(command + 4, x, 16);
    snprintf(reply, reply_size, "%.17g", n < 0 ? NAN : calc(x, n));
  } else if (strncmp(command, "residuals", 9) == 0) {
    double* r = malloc((size_t)samples * sizeof(double));
    n = parse_point(command + 9, x, 16);
    if (r == NULL || n < 0 || calcresiduals(x, n, r, samples) != 0) {
      snprintf(reply, reply_size, "error: no residuals for \"%.60s\"", command);
    } else {
      kx_format_residuals(reply, reply_size, r, samples);
    }
    free(r);
  } else if (strcmp(command, "hostname") == 0) {
    kxgethostname(reply);
  } else if (strcmp(command, "application version") == 0) {
    getappversion(reply);
  } else if (strcmp(command, "server version") == 0) {
    snprintf(reply, reply_size, "Kalibrix SDK pipe server %s", KX_KERNEL_VERSION);
  } else if (strcmp(command, "shutdown") == 0) {
    snprintf(reply, reply_size, "OK");
  } else {
    snprintf(reply, reply_size, "error: unknown command \"%.60s\"", command);
  }
}

int main(int argc, char** argv) {
  if (argc < 2 || argc > 3) {
    fprintf(stderr, "usage: oscillator-fit PIPE_NAME [DATA_FILE]\n");
    return 2;
  }
  if (read_samples(argc == 3 ? argv[2] : "measurements.txt") != 0) return 1;
  return kx_serve_pipe(argv[1], answer, NULL) == 0 ? 0 : 1;
}
#endif
