#pragma once

#include <atomic>
#include <chrono>
#include <cstddef>
#include <optional>
#include <string>

#include "platform/UniqueFd.h"

// Local message pipes on AF_UNIX SOCK_SEQPACKET sockets. A pipe path "\\.\pipe\NAME" names the
// socket file PIPEDIR/NAME, where PIPEDIR is $XDG_RUNTIME_DIR/kalibrix when XDG_RUNTIME_DIR is an
// absolute path and /tmp/kalibrix-UID otherwise. The folder is created with mode 0700 and is used
// only while it is a real folder of the current user that nobody else may enter; a kernel built on
// the SDK follows the same rule, so both sides meet in the same private folder.

// Where pipe sockets live, by the rule above; nothing is created or checked.
std::string PipeDirectoryPath();

// Creates the pipe folder when missing and checks it. Raises EInOutError saying what is wrong
// when the folder is a symbolic link, not a folder, owned by another user or open to others.
std::string PreparePipeDirectory();

// The socket file of a pipe path "\\SERVER\pipe\NAME". Empty when the path names another machine
// than ".", is malformed, names a file outside the pipe folder, is too long for a socket address,
// or when the pipe folder is unsafe (PreparePipeDirectory fails).
std::optional<std::string> PipeSocketPath(const std::string& pipePath);

// Stands in for WaitNamedPipe: true as soon as the socket file of pipePath exists (and is a
// socket), without connecting; false after `timeout` otherwise.
bool WaitNamedPipe(const std::string& pipePath, std::chrono::milliseconds timeout);

// Stands in for CallNamedPipe: connects (retrying while the socket is missing or refuses, for at
// most `timeout`, so a stale socket file of a crashed server is survived), sends `request` as one
// message, receives one message of at most `replyCapacity` bytes into `reply`, closes.
// `bytesRead` is the size of the reply. False on any failure, a reply longer than the capacity
// included. The reply is awaited without a time limit; setting `*cancel` (from any thread) ends
// the wait and every retry within a fraction of a second with false.
bool CallNamedPipe(const std::string& pipePath, const void* request, std::size_t requestSize,
                   void* reply, std::size_t replyCapacity, std::size_t& bytesRead,
                   std::chrono::milliseconds timeout, const std::atomic<bool>* cancel = nullptr);
