/* An example pipe kernel on the Kalibrix SDK.
 *
 *   pipe-kernel PIPE_NAME [sphere|rosenbrock|rastrigin] [--delay MS]
 *
 * Kalibrix starts it with the static arguments "%pn% rosenbrock" (for instance), in which it
 * replaces %pn% by the pipe name. The function defaults to sphere. --delay makes every "calc"
 * take MS milliseconds more, like a model that takes its time (for trying several instances).
 * The Rosenbrock function also answers "residuals" (declare it with [CostFunction] Residuals=1):
 * 10 (x[i+1] - x[i]^2) and 1 - x[i] for each i, whose sum of squares is its cost. */
#include <errno.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include "kalibrix_kernel.h"
#include "test_functions.h"

#ifndef KX_KERNEL_VERSION
#define KX_KERNEL_VERSION "0"
#endif

struct kernel {
  const char* function_name;
  kx_test_function function;
  long delay_ms;
};

/* The Rosenbrock residuals of x[0..n-1] as a reply, 2 (n - 1) of them (one 0 for n = 1). */
static void rosenbrock_residuals(const double* x, int32_t n, char* reply, size_t reply_size) {
  double* r = malloc((size_t)(2 * n) * sizeof *r);
  int32_t m = 0;
  if (r == NULL) {
    snprintf(reply, reply_size, "error: out of memory");
    return;
  }
  for (int32_t i = 0; i + 1 < n; ++i) {
    r[m++] = 10.0 * (x[i + 1] - x[i] * x[i]);
    r[m++] = 1.0 - x[i];
  }
  if (m == 0) r[m++] = 0.0;
  kx_format_residuals(reply, reply_size, r, m);
  free(r);
}

/* Parses "x1 x2 ..." (blank separated, '.' as decimal separator) and writes the cost, or with
 * `residuals` the Rosenbrock residuals. */
static void answer_calc(const struct kernel* kernel, const char* numbers, char* reply,
                        size_t reply_size, int residuals) {
  double* x = malloc((strlen(numbers) / 2 + 1) * sizeof *x);
  int32_t n = 0;
  const char* p = numbers;
  if (x == NULL) {
    snprintf(reply, reply_size, "error: out of memory");
    return;
  }
  for (;;) {
    char* end;
    while (*p == ' ') ++p;
    if (*p == '\0') break;
    errno = 0;
    x[n] = strtod(p, &end);
    if (end == p || (*end != ' ' && *end != '\0')) {
      snprintf(reply, reply_size, "error: not a number at \"%.40s\"", p);
      free(x);
      return;
    }
    ++n;
    p = end;
  }
  if (residuals) {
    rosenbrock_residuals(x, n, reply, reply_size);
  } else {
    snprintf(reply, reply_size, "%.17g", kernel->function(x, n));
  }
  free(x);
}

static void answer(const char* command, char* reply, size_t reply_size, void* user_data) {
  const struct kernel* kernel = user_data;
  if (strcmp(command, "init") == 0 || strcmp(command, "shutdown") == 0) {
    snprintf(reply, reply_size, "OK");
  } else if (strncmp(command, "calc", 4) == 0 && (command[4] == ' ' || command[4] == '\0')) {
    if (kernel->delay_ms > 0) usleep((useconds_t)(kernel->delay_ms * 1000));
    answer_calc(kernel, command + 4, reply, reply_size, 0);
  } else if (strncmp(command, "residuals", 9) == 0 && kernel->function == kx_rosenbrock &&
             (command[9] == ' ' || command[9] == '\0')) {
    if (kernel->delay_ms > 0) usleep((useconds_t)(kernel->delay_ms * 1000));
    answer_calc(kernel, command + 9, reply, reply_size, 1);
  } else if (strcmp(command, "hostname") == 0) {
    if (gethostname(reply, reply_size) != 0) snprintf(reply, reply_size, "unknown host");
    reply[reply_size - 1] = '\0';
  } else if (strcmp(command, "application version") == 0) {
    snprintf(reply, reply_size, "Kalibrix example pipe kernel (C) %s, %s", KX_KERNEL_VERSION,
             kernel->function_name);
  } else if (strcmp(command, "server version") == 0) {
    snprintf(reply, reply_size, "Kalibrix SDK pipe server %s", KX_KERNEL_VERSION);
  } else {
    snprintf(reply, reply_size, "error: unknown command \"%.60s\"", command);
  }
}

static int usage(const char* program) {
  fprintf(stderr, "usage: %s PIPE_NAME [sphere|rosenbrock|rastrigin] [--delay MS]\n", program);
  return 2;
}

int main(int argc, char** argv) {
  struct kernel kernel = {"sphere", kx_sphere, 0};
  if (argc < 2) return usage(argv[0]);
  for (int i = 2; i < argc; ++i) {
    if (strcmp(argv[i], "--delay") == 0 && i + 1 < argc) {
      char* end;
      kernel.delay_ms = strtol(argv[++i], &end, 10);
      if (*end != '\0' || kernel.delay_ms < 0) return usage(argv[0]);
    } else if (i == 2) {
      kernel.function_name = argv[i];
      kernel.function = kx_find_test_function(argv[i]);
      if (kernel.function == NULL) {
        fprintf(stderr, "%s: unknown test function \"%s\"\n", argv[0], argv[i]);
        return 2;
      }
    } else {
      return usage(argv[0]);
    }
  }
  return kx_serve_pipe(argv[1], answer, &kernel) == 0 ? 0 : 1;
}
