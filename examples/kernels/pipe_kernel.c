/* An example pipe kernel on the Kalibrix SDK.
 *
 *   pipe-kernel PIPE_NAME [sphere|rosenbrock|rastrigin]
 *
 * Kalibrix starts it with the static arguments "%pn% rosenbrock" (for instance), in which it
 * replaces %pn% by the pipe name. The function defaults to sphere. */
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
};

/* Parses "x1 x2 ..." (blank separated, '.' as decimal separator) and writes the cost. */
static void answer_calc(const struct kernel* kernel, const char* numbers, char* reply,
                        size_t reply_size) {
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
  snprintf(reply, reply_size, "%.17g", kernel->function(x, n));
  free(x);
}

static void answer(const char* command, char* reply, size_t reply_size, void* user_data) {
  const struct kernel* kernel = user_data;
  if (strcmp(command, "init") == 0 || strcmp(command, "shutdown") == 0) {
    snprintf(reply, reply_size, "OK");
  } else if (strncmp(command, "calc", 4) == 0 && (command[4] == ' ' || command[4] == '\0')) {
    answer_calc(kernel, command + 4, reply, reply_size);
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

int main(int argc, char** argv) {
  struct kernel kernel = {"sphere", kx_sphere};
  if (argc < 2 || argc > 3) {
    fprintf(stderr, "usage: %s PIPE_NAME [sphere|rosenbrock|rastrigin]\n", argv[0]);
    return 2;
  }
  if (argc == 3) {
    kernel.function_name = argv[2];
    kernel.function = kx_find_test_function(argv[2]);
    if (kernel.function == NULL) {
      fprintf(stderr, "%s: unknown test function \"%s\"\n", argv[0], argv[2]);
      return 2;
    }
  }
  return kx_serve_pipe(argv[1], answer, &kernel) == 0 ? 0 : 1;
}
