#!/usr/bin/env python3
"""An example Kalibrix pipe kernel in Python 3, standard library only.

    pipe_kernel.py PIPE_NAME [sphere|rosenbrock|rastrigin]

Kalibrix starts it with its static arguments, for instance "%pn% rastrigin", after replacing %pn%
by the pipe name. It serves one request per connection on an AF_UNIX SOCK_SEQPACKET socket in the
pipe folder until the command "shutdown" arrives.
"""

import math
import os
import signal
import socket
import stat
import struct
import sys

KERNEL_VERSION = "1.0"
MESSAGE_SIZE = 1033  # packed: total size, text length (both uint32 little-endian), 1025 text bytes
TEXT_SIZE = 1025


def sphere(x):
    return sum(v * v for v in x)


def rosenbrock(x):
    return sum(100.0 * (b - a * a) ** 2 + (1.0 - a) ** 2 for a, b in zip(x, x[1:]))


def rastrigin(x):
    return 10.0 * len(x) + sum(v * v - 10.0 * math.cos(2.0 * math.pi * v) for v in x)


FUNCTIONS = {"sphere": sphere, "rosenbrock": rosenbrock, "rastrigin": rastrigin}


def pipe_directory():
    """PIPEDIR: private folder of this user, refused when anyone else could get in."""
    runtime_dir = os.environ.get("XDG_RUNTIME_DIR", "")
    if runtime_dir.startswith("/"):
        folder = os.path.join(runtime_dir, "kalibrix")
    else:
        folder = "/tmp/kalibrix-%d" % os.geteuid()
    try:
        os.mkdir(folder, 0o700)
    except FileExistsError:
        pass
    info = os.lstat(folder)
    if not stat.S_ISDIR(info.st_mode) or info.st_uid != os.geteuid() or info.st_mode & 0o077:
        raise SystemExit("refusing the pipe folder %s: it must be a real folder of this user "
                         "with mode 0700" % folder)
    return folder


def answer(command, function_name):
    function = FUNCTIONS[function_name]
    if command in ("init", "shutdown"):
        return "OK"
    if command == "calc" or command.startswith("calc "):
        try:
            x = [float(word) for word in command[4:].split()]
        except ValueError as error:
            return "error: %s" % error
        return repr(function(x))
    if command == "hostname":
        return socket.gethostname()
    if command == "application version":
        return "Kalibrix example pipe kernel (Python %s) %s, %s" % (
            sys.version.split()[0], KERNEL_VERSION, function_name)
    if command == "server version":
        return "Kalibrix Python pipe server %s" % KERNEL_VERSION
    return "error: unknown command %r" % command[:60]


def read_command(request):
    if len(request) < 8:
        return None
    _, text_length = struct.unpack_from("<II", request)
    text = request[8:8 + min(text_length, TEXT_SIZE)]
    return text.split(b"\0", 1)[0].decode("latin-1")


def encode_reply(text):
    data = text.encode("latin-1", "replace")[:TEXT_SIZE - 1] + b"\0"
    return struct.pack("<II", 8 + len(data), len(data)) + data


def serve(pipe_name, function_name):
    if not pipe_name or "/" in pipe_name or pipe_name in (".", ".."):
        raise SystemExit("invalid pipe name %r" % pipe_name)
    path = os.path.join(pipe_directory(), pipe_name)
    try:
        if not stat.S_ISSOCK(os.lstat(path).st_mode):
            raise SystemExit("%s exists and is not a socket; not replacing it" % path)
        os.unlink(path)  # left by a server that crashed
    except FileNotFoundError:
        pass
    listener = socket.socket(socket.AF_UNIX, socket.SOCK_SEQPACKET)
    listener.bind(path)
    listener.listen(16)
    # SIGTERM ends the program through the finally clause below, which removes the socket.
    signal.signal(signal.SIGTERM, lambda *_: sys.exit(0))
    try:
        while True:
            connection, _ = listener.accept()
            with connection:
                connection.settimeout(10)
                try:
                    command = read_command(connection.recv(MESSAGE_SIZE))
                except OSError:
                    continue
                if command is None:
                    continue
                reply = answer(command, function_name)
                if command == "shutdown":
                    # Gone before the client hears back, so nobody connects to an ending server.
                    os.unlink(path)
                    path = None
                connection.sendall(encode_reply(reply))
                if command == "shutdown":
                    return
    finally:
        listener.close()
        if path is not None and os.path.exists(path):
            os.unlink(path)


def main(argv):
    if len(argv) not in (2, 3) or (len(argv) == 3 and argv[2] not in FUNCTIONS):
        sys.stderr.write("usage: %s PIPE_NAME [%s]\n" % (argv[0], "|".join(FUNCTIONS)))
        return 2
    serve(argv[1], argv[2] if len(argv) == 3 else "sphere")
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
