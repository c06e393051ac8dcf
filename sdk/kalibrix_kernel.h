/* Kalibrix kernel SDK: what a cost-function kernel needs, from C or C++.
 *
 * A kernel is either
 *  - a shared library (.so) exporting the functions declared below, or
 *  - a program that serves a local message pipe; kx_serve_pipe() does the serving.
 * See docs/kernel-guide.md.
 */
#ifndef KALIBRIX_KERNEL_H
#define KALIBRIX_KERNEL_H

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#if defined(__GNUC__)
#define KX_EXPORT __attribute__((visibility("default")))
#else
#define KX_EXPORT
#endif

/* ---- Library kernels -------------------------------------------------------------------- */

/* Size of the buffer handed to the text exports. */
#define KX_TEXT_BUFFER_SIZE 256

/* Called before the first evaluation, and again before each later one until it has returned.
 * The result is shown by the interface check only. */
KX_EXPORT int32_t init(void);

/* The cost of the point x[0..n-1] (parameters in the order of the definition file). */
KX_EXPORT double calc(const double* x, int32_t n);

/* Fill `buffer` (KX_TEXT_BUFFER_SIZE bytes) with zero-terminated text: the host name and the
 * application version; they go into the result file. The results are shown by the interface
 * check only.
 *
 * The host name export may also be called "gethostname", which Kalibrix looks up first; that
 * name clashes with the C library's gethostname() in <unistd.h>, so kernels use kxgethostname. */
KX_EXPORT int32_t kxgethostname(char* buffer);
KX_EXPORT int32_t getappversion(char* buffer);

/* ---- Least-squares kernels (optional) ---------------------------------------------------- */

/* A kernel whose cost is a sum of squared residuals may also give the residuals themselves;
 * the Levenberg-Marquardt search needs them. Both are called after init.
 *
 * residualcount: m >= 1, the number of residuals (the same for every point).
 * calcresiduals: writes the residuals of the point x[0..n-1] into r[0..m-1]; returns 0 when they
 * are valid, any other value for a failed evaluation. Kalibrix's cost of the point is then the
 * sum of the squared residuals (computed in extended precision). */
KX_EXPORT int32_t residualcount(void);
KX_EXPORT int32_t calcresiduals(const double* x, int32_t n, double* r, int32_t m);

/* The sum of the squares of r[0..m-1], added up in extended precision as Kalibrix adds them: a
 * kernel's calc can return kx_sum_of_squares of the residuals calcresiduals gives, so that both
 * searches see the same cost. */
static inline double kx_sum_of_squares(const double* r, int32_t m) {
  long double sum = 0.0L;
  int32_t i;
  for (i = 0; i < m; ++i) sum += (long double)r[i] * r[i];
  return (double)sum;
}

/* ---- Pipe kernels ----------------------------------------------------------------------- */

/* The record every request and reply travels in: packed, 1033 bytes, little-endian integers.
 * A request holds text_length + 11 bytes (the text with its zero byte and three bytes more); a
 * reply holds at least 8 + text_length bytes. */
#define KX_PIPE_TEXT_SIZE 1025
#define KX_PIPE_MESSAGE_SIZE 1033

#pragma pack(push, 1)
typedef struct kx_pipe_message {
  uint32_t total_size;  /* bytes on the wire */
  uint32_t text_length; /* text bytes, counting the terminating zero byte */
  char text[KX_PIPE_TEXT_SIZE];
} kx_pipe_message;
#pragma pack(pop)

#ifdef __cplusplus
static_assert(sizeof(kx_pipe_message) == KX_PIPE_MESSAGE_SIZE, "pipe message layout");
#else
_Static_assert(sizeof(kx_pipe_message) == KX_PIPE_MESSAGE_SIZE, "pipe message layout");
#endif

/* The longest reply text, without its zero byte, that Kalibrix reads for every command but
 * "residuals". */
#define KX_MAX_REPLY_LENGTH (KX_PIPE_TEXT_SIZE - 1)
/* The longest reply text Kalibrix reads for "residuals" (128 KiB, about 5000 residuals of 17
 * digits). The server hands every handler a reply buffer this long (and one byte more); a reply
 * longer than the record travels as a longer message of the same layout. */
#define KX_MAX_LONG_REPLY_LENGTH (128 * 1024)

/* Answers one command. `command` is the zero-terminated request text, for example "init",
 * "calc 1.5 -2 0.25", "hostname", "application version", "server version" or "shutdown"; a
 * least-squares kernel, declared by [CostFunction] Residuals=1, also gets "residuals 1.5 -2
 * 0.25" and replies with its residuals separated by blanks (kx_format_residuals).
 * Write the zero-terminated reply into `reply` (room for `reply_size` bytes, the zero byte
 * included; it starts empty). Numbers use '.' as decimal separator both ways. */
typedef void (*kx_command_handler)(const char* command, char* reply, size_t reply_size,
                                   void* user_data);

/* Serves the pipe `pipe_name` until the command "shutdown" arrives: one connection per command,
 * one request in, one reply out. The socket is PIPEDIR/pipe_name, where PIPEDIR is
 * $XDG_RUNTIME_DIR/kalibrix when XDG_RUNTIME_DIR is an absolute path and /tmp/kalibrix-UID
 * otherwise; the folder is created private (0700) and refused when it is a symbolic link, another
 * user's or open to others. A stale socket file is replaced. "shutdown" is handed to the handler
 * too; the socket file is removed before its reply is sent. The socket file is also removed when
 * the program exits or gets SIGTERM, SIGINT or SIGHUP.
 *
 * The server also ends when Kalibrix has gone (it was killed, or crashed): Kalibrix hands every
 * kernel it starts a lifeline (the environment variable KALIBRIX_LIFELINE_FD names a pipe that
 * reports a hang-up once Kalibrix has ended), which reaches a server started through a launcher
 * script too. A server started without one ends when its parent process changes (its parent
 * has gone). Either is noticed within half a second, also during a long wait for a command.
 *
 * Returns 0 after "shutdown", -1 when the pipe cannot be served or Kalibrix has gone (the reason
 * is on stderr). */
int kx_serve_pipe(const char* pipe_name, kx_command_handler handler, void* user_data);

/* kx_serve_pipe for requests of up to `max_command_length` characters (at least 1021, what
 * kx_serve_pipe reads). Kalibrix sends kernels nothing longer than 1021 characters; its own
 * kernel host reads longer ones. */
int kx_serve_pipe_sized(const char* pipe_name, size_t max_command_length,
                        kx_command_handler handler, void* user_data);

/* Writes r[0..m-1] into `reply` (room for `reply_size` bytes) as the reply to "residuals":
 * 17-digit numbers with '.', separated by blanks. 0 on success, -1 when they do not fit (the
 * reply then says so, as an error text). */
int kx_format_residuals(char* reply, size_t reply_size, const double* r, int32_t m);

/* Writes PIPEDIR (see above) into `buffer` after creating and checking it. 0 on success, -1 with
 * the reason on stderr otherwise. */
int kx_pipe_directory(char* buffer, size_t buffer_size);

#ifdef __cplusplus
}
#endif

#endif /* KALIBRIX_KERNEL_H */
