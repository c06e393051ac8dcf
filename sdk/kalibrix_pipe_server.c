/* The pipe-serving helper of the Kalibrix kernel SDK: AF_UNIX SOCK_SEQPACKET sockets standing in
 * for message-type named pipes. */
#define _GNU_SOURCE
#include <errno.h>
#include <limits.h>
#include <poll.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <sys/un.h>
#include <unistd.h>

#include "kalibrix_kernel.h"

/* A client that connects and then sends nothing must not block the server for ever. */
#define KX_REQUEST_TIMEOUT_SECONDS 10

/* How often a server without a lifeline looks whether its parent is still there. */
#define KX_PARENT_CHECK_MILLISECONDS 500

/* The environment variable through which Kalibrix hands its kernels the read end of a pipe whose
 * write end only Kalibrix holds: it reports a hang-up once Kalibrix has gone, however it ended. */
#define KX_LIFELINE_VARIABLE "KALIBRIX_LIFELINE_FD"

/* The socket file this process serves, removed at exit or on a terminating signal. */
static char served_path[sizeof(((struct sockaddr_un*)0)->sun_path)];
static ino_t served_inode;
static volatile sig_atomic_t serving;

/* Removes the socket file only while it is still ours: a newer server may have replaced it. */
static void remove_served_socket(void) {
  struct stat info;
  if (!serving) return;
  serving = 0;
  if (lstat(served_path, &info) == 0 && S_ISSOCK(info.st_mode) && info.st_ino == served_inode) {
    unlink(served_path);
  }
}

static void on_terminating_signal(int signal_number) {
  remove_served_socket();
  signal(signal_number, SIG_DFL);
  raise(signal_number);
}

static void install_cleanup(void) {
  static int installed;
  static const int signals[] = {SIGTERM, SIGINT, SIGHUP};
  size_t i;
  if (installed) return;
  installed = 1;
  atexit(remove_served_socket);
  for (i = 0; i < sizeof signals / sizeof signals[0]; ++i) {
    struct sigaction current;
    /* A kernel's own handlers stay in charge. */
    if (sigaction(signals[i], NULL, &current) == 0 && current.sa_handler == SIG_DFL) {
      struct sigaction action;
      memset(&action, 0, sizeof action);
      action.sa_handler = on_terminating_signal;
      sigemptyset(&action.sa_mask);
      sigaction(signals[i], &action, NULL);
    }
  }
}

static uint32_t read_le32(const void* bytes) {
  const unsigned char* b = (const unsigned char*)bytes;
  return (uint32_t)b[0] | (uint32_t)b[1] << 8 | (uint32_t)b[2] << 16 | (uint32_t)b[3] << 24;
}

static void write_le32(void* bytes, uint32_t value) {
  unsigned char* b = (unsigned char*)bytes;
  b[0] = (unsigned char)value;
  b[1] = (unsigned char)(value >> 8);
  b[2] = (unsigned char)(value >> 16);
  b[3] = (unsigned char)(value >> 24);
}

int kx_pipe_directory(char* buffer, size_t buffer_size) {
  const char* runtime_dir = getenv("XDG_RUNTIME_DIR");
  struct stat info;
  int written;
  if (runtime_dir != NULL && runtime_dir[0] == '/') {
    written = snprintf(buffer, buffer_size, "%s/kalibrix", runtime_dir);
  } else {
    written = snprintf(buffer, buffer_size, "/tmp/kalibrix-%lu", (unsigned long)geteuid());
  }
  if (written < 0 || (size_t)written >= buffer_size) {
    fprintf(stderr, "kalibrix kernel: the pipe folder path is too long\n");
    return -1;
  }
  if (mkdir(buffer, 0700) != 0 && errno != EEXIST) {
    fprintf(stderr, "kalibrix kernel: cannot create the pipe folder %s: %s\n", buffer,
            strerror(errno));
    return -1;
  }
  /* Another user could otherwise read or plant sockets in it. */
  if (lstat(buffer, &info) != 0 || !S_ISDIR(info.st_mode) || info.st_uid != geteuid() ||
      (info.st_mode & 077) != 0) {
    fprintf(stderr,
            "kalibrix kernel: refusing the pipe folder %s: it must be a real folder of this user "
            "with mode 0700\n",
            buffer);
    return -1;
  }
  return 0;
}

static int is_plain_name(const char* name) {
  return name[0] != '\0' && strcmp(name, ".") != 0 && strcmp(name, "..") != 0 &&
         strchr(name, '/') == NULL;
}

/* The lifeline descriptor Kalibrix handed over, or -1 when there is none. */
static int lifeline_descriptor(void) {
  const char* text = getenv(KX_LIFELINE_VARIABLE);
  struct stat info;
  char* end;
  long fd;
  if (text == NULL || text[0] == '\0') return -1;
  errno = 0;
  fd = strtol(text, &end, 10);
  if (errno != 0 || *end != '\0' || fd < 0 || fd > INT_MAX) return -1;
  if (fstat((int)fd, &info) != 0 || !S_ISFIFO(info.st_mode)) return -1;
  return (int)fd;
}

/* Waits until a client connects (1), or the program that started this kernel has gone (0), or
 * the wait fails (-1). Without a lifeline, a change of the parent process tells that the parent
 * has gone; with one, a launcher script that exits after starting this server changes nothing. */
static int wait_for_client(int listener, int lifeline, pid_t parent) {
  for (;;) {
    struct pollfd entries[2];
    int ready;
    entries[0].fd = listener;
    entries[0].events = POLLIN;
    entries[0].revents = 0;
    entries[1].fd = lifeline;
    entries[1].events = POLLIN;
    entries[1].revents = 0;
    ready = poll(entries, 2, KX_PARENT_CHECK_MILLISECONDS);
    if (ready < 0 && errno != EINTR) return -1;
    if (lifeline >= 0 && entries[1].revents != 0) return 0;
    if (lifeline < 0 && getppid() != parent) return 0;
    if (ready > 0 && entries[0].revents != 0) return 1;
  }
}

/* Binds and listens on the socket of the pipe; -1 with the reason on stderr on failure. */
static int open_listening_socket(const char* pipe_name, struct sockaddr_un* address) {
  char folder[sizeof address->sun_path];
  struct stat info;
  sigset_t terminating, previous;
  int fd;
  if (pipe_name == NULL || !is_plain_name(pipe_name)) {
    fprintf(stderr, "kalibrix kernel: invalid pipe name\n");
    return -1;
  }
  if (kx_pipe_directory(folder, sizeof folder) != 0) return -1;
  memset(address, 0, sizeof *address);
  address->sun_family = AF_UNIX;
  if (snprintf(address->sun_path, sizeof address->sun_path, "%s/%s", folder, pipe_name) >=
      (int)sizeof address->sun_path) {
    fprintf(stderr, "kalibrix kernel: the pipe path %s/%s is too long\n", folder, pipe_name);
    return -1;
  }
  /* A socket file left by a server that crashed would block the bind. */
  if (lstat(address->sun_path, &info) == 0) {
    if (!S_ISSOCK(info.st_mode)) {
      fprintf(stderr, "kalibrix kernel: %s exists and is not a socket; not replacing it\n",
              address->sun_path);
      return -1;
    }
    unlink(address->sun_path);
  }
  /* A terminating signal between the bind and the bookkeeping below would leave the socket
   * file behind: such signals wait until the file is known as ours. */
  install_cleanup();
  sigemptyset(&terminating);
  sigaddset(&terminating, SIGTERM);
  sigaddset(&terminating, SIGINT);
  sigaddset(&terminating, SIGHUP);
  sigprocmask(SIG_BLOCK, &terminating, &previous);
  fd = socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0);
  if (fd < 0 || bind(fd, (const struct sockaddr*)address, sizeof *address) != 0 ||
      listen(fd, 16) != 0) {
    fprintf(stderr, "kalibrix kernel: cannot serve %s: %s\n", address->sun_path, strerror(errno));
    if (fd >= 0) close(fd);
    sigprocmask(SIG_SETMASK, &previous, NULL);
    return -1;
  }
  if (lstat(address->sun_path, &info) == 0) {
    memcpy(served_path, address->sun_path, sizeof served_path);
    served_inode = info.st_ino;
    serving = 1;
  }
  sigprocmask(SIG_SETMASK, &previous, NULL);
  return fd;
}

/* Reads one request of at most `capacity` bytes through `request` into `command` (room for
 * `capacity` bytes; zero-terminated); 0 when there is none worth answering. */
static int receive_command(int connection, unsigned char* request, char* command, size_t capacity) {
  struct timeval timeout = {KX_REQUEST_TIMEOUT_SECONDS, 0};
  ssize_t received;
  size_t length, text_bytes;
  setsockopt(connection, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
  do {
    received = recv(connection, request, capacity, MSG_TRUNC);
  } while (received < 0 && errno == EINTR);
  if (received < 8 || (size_t)received > capacity) return 0;
  text_bytes = (size_t)received - 8;
  length = read_le32(request + 4);
  if (length > text_bytes) length = text_bytes;
  memcpy(command, request + 8, length);
  command[length] = '\0';
  return 1;
}

static void send_reply(int connection, const char* text) {
  const size_t text_length = strlen(text) + 1;
  /* The layout of kx_pipe_message, as long as the text needs (at least the record's size). */
  const size_t size =
      8 + text_length < KX_PIPE_MESSAGE_SIZE ? KX_PIPE_MESSAGE_SIZE : 8 + text_length;
  unsigned char* reply = calloc(1, size);
  if (reply == NULL) {
    fprintf(stderr, "kalibrix kernel: out of memory for a reply\n");
    return;
  }
  write_le32(reply, (uint32_t)(8 + text_length));
  write_le32(reply + 4, (uint32_t)text_length);
  memcpy(reply + 8, text, text_length);
  while (send(connection, reply, 8 + text_length, MSG_NOSIGNAL) < 0 && errno == EINTR) {
  }
  free(reply);
}

/* The longest command of a request that lies inside the record: TextLength + 11 bytes travel. */
#define KX_MAX_COMMAND_LENGTH (KX_PIPE_MESSAGE_SIZE - 12)

int kx_serve_pipe(const char* pipe_name, kx_command_handler handler, void* user_data) {
  return kx_serve_pipe_sized(pipe_name, KX_MAX_COMMAND_LENGTH, handler, user_data);
}

int kx_serve_pipe_sized(const char* pipe_name, size_t max_command_length,
                        kx_command_handler handler, void* user_data) {
  struct sockaddr_un address;
  const int lifeline = lifeline_descriptor();
  const pid_t parent = getppid();
  unsigned char* request;
  char* command;
  char* reply;
  size_t capacity;
  int listener, result = -1;
  if (max_command_length < KX_MAX_COMMAND_LENGTH) max_command_length = KX_MAX_COMMAND_LENGTH;
  /* The two sizes, the text, its zero byte and three bytes of padding. */
  capacity = max_command_length + 12;
  request = malloc(capacity);
  command = malloc(capacity);
  reply = malloc(KX_MAX_LONG_REPLY_LENGTH + 1);
  if (request == NULL || command == NULL || reply == NULL) {
    fprintf(stderr, "kalibrix kernel: out of memory\n");
    free(request);
    free(command);
    free(reply);
    return -1;
  }
  listener = open_listening_socket(pipe_name, &address);
  while (listener >= 0) {
    int connection, shutting_down;
    const int waited = wait_for_client(listener, lifeline, parent);
    if (waited <= 0) {
      if (waited == 0) {
        fprintf(stderr, "kalibrix kernel: Kalibrix has gone; %s ends\n", pipe_name);
      } else {
        fprintf(stderr, "kalibrix kernel: waiting for a client failed: %s\n", strerror(errno));
      }
      break;
    }
    connection = accept4(listener, NULL, NULL, SOCK_CLOEXEC);
    if (connection < 0) {
      if (errno == EINTR || errno == ECONNABORTED || errno == EAGAIN) continue;
      fprintf(stderr, "kalibrix kernel: accept failed: %s\n", strerror(errno));
      break;
    }
    if (!receive_command(connection, request, command, capacity)) {
      close(connection);
      continue;
    }
    reply[0] = '\0';
    handler(command, reply, KX_MAX_LONG_REPLY_LENGTH + 1, user_data);
    reply[KX_MAX_LONG_REPLY_LENGTH] = '\0';
    shutting_down = strcmp(command, "shutdown") == 0;
    /* Gone before the client hears back, so nobody can connect to a server that is ending. */
    if (shutting_down) {
      remove_served_socket();
      close(listener);
      listener = -1;
      result = 0;
    }
    send_reply(connection, reply);
    close(connection);
  }
  if (listener >= 0) {
    remove_served_socket();
    close(listener);
  }
  free(request);
  free(command);
  free(reply);
  return result;
}

int kx_format_residuals(char* reply, size_t reply_size, const double* r, int32_t m) {
  size_t used = 0;
  int32_t i;
  if (reply_size == 0) return -1;
  reply[0] = '\0';
  for (i = 0; i < m; ++i) {
    /* "%.17g" writes '.' only in the C locale, which a kernel program starts in. */
    const int written =
        snprintf(reply + used, reply_size - used, i == 0 ? "%.17g" : " %.17g", r[i]);
    if (written < 0 || (size_t)written >= reply_size - used) {
      snprintf(reply, reply_size, "error: %d residuals do not fit into a reply", (int)m);
      return -1;
    }
    used += (size_t)written;
  }
  return 0;
}
