#pragma once
// The Remote Admin wire format: frames, the login block, answer texts.
//
// Frame, both directions (numbers little-endian):
//   0  4  ratHeader (written on every frame sent; not checked on frames received)
//   4  4  unsigned 32-bit total length, the 8 header bytes included
//   8  .. payload
// Pure functions only, shared by the client and the simulated game server.
#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

namespace tvn {

inline constexpr std::array<uint8_t, 4> ratHeader{0x00, 0x00, 0x0D, 0x0A};

inline constexpr size_t ratFrameHeaderSize = 8;              // header bytes + length field
inline constexpr uint32_t ratMinFrameLength = 8;             // smallest length field accepted
inline constexpr uint32_t ratMaxFrameLength = 0x100000;      // largest length field accepted (1,048,576)
inline constexpr uint32_t ratMaxPayload = 0xFFFF8;           // largest payload accepted (1,048,568)
inline constexpr size_t ratChallengeSize = 32;               // bytes of the challenge used by the login
inline constexpr size_t ratLoginBlockSize = 65;              // login block, sent as a frame of length 73

// The unsigned little-endian length field of a frame header (bytes 4..7 of the 8 bytes).
uint32_t frameLength(std::span<const uint8_t, ratFrameHeaderSize> header);

// True when a received length field lies in 8..0x100000. The payload length is computed as
// length - 8 in unsigned 32-bit arithmetic, so a field below 8 wraps around and fails like one
// above the bound.
constexpr bool frameLengthOk(uint32_t length) { return static_cast<uint32_t>(length - 8u) <= ratMaxPayload; }

// The login block made from the challenge (normally its first 32 bytes), the user name and the
// password (each cut to its first 32 bytes). The game computes the same transform, so every
// constant and step order is fixed. An empty challenge adds nothing in the byte-mixing step.
std::array<uint8_t, ratLoginBlockSize> loginPacket(std::span<const uint8_t> challenge, std::string_view user,
                                                   std::string_view password);

// One frame: ratHeader, the LE32 length (8 + payload size) and the payload.
std::string encodeFrame(std::string_view payload);

// A command frame: the payload is the command's bytes followed by one NUL.
std::string commandFrame(std::string_view command);

// The text of an answer payload: trailing NUL bytes removed and every "\r\n" turned into "\n".
std::string answerText(std::string_view payload);

}  // namespace tvn
