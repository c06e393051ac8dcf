#pragma once

#include <bit>
#include <cstddef>
#include <cstdint>

// The record a pipe request travels in, and a reply comes back in. Its bytes go on the wire as
// they lie in memory, so the layout is packed and the integers little-endian.
#pragma pack(push, 1)
struct TPipeMessage {
  // Request: bytes sent, always TextLength + 11. Reply: bytes received (set by the client).
  std::uint32_t TotalSize = 0;
  // Text bytes, counting the terminating zero byte.
  std::uint32_t TextLength = 0;
  char Text[1025] = {};
};
#pragma pack(pop)

static_assert(sizeof(TPipeMessage) == 1033, "a pipe message is exactly 1033 bytes");
static_assert(offsetof(TPipeMessage, TextLength) == 4 && offsetof(TPipeMessage, Text) == 8);
static_assert(std::endian::native == std::endian::little,
              "pipe messages carry little-endian integers as they lie in memory");

// Bytes a request occupies beyond its text: the two size fields and three bytes of the text area.
inline constexpr std::uint32_t kPipeRequestOverhead = 11;
// The longest TextLength whose request still lies inside the record: 1022 (1021 characters).
inline constexpr std::uint32_t kPipeMaxRequestTextLength =
    sizeof(TPipeMessage) - kPipeRequestOverhead;

// The longest reply text of the first protocol (1024 characters), and of a command whose reply
// may be long (the residuals, the kernel host's replies): 128 KiB, which a local message socket
// carries whole.
inline constexpr std::size_t kPipeMaxReplyTextLength = sizeof(TPipeMessage::Text) - 1;
inline constexpr std::size_t kPipeMaxLongReplyLength = 128 * 1024;
