// The state exchange on the wire: 10-byte tank states in, a count and states out, little-endian.
#ifndef SERVER_WIRE_FORMAT_H
#define SERVER_WIRE_FORMAT_H

#include <cstddef>
#include <cstdint>

constexpr uint16_t GamePort = 65432;

// One tank's state as it travels: four signed 16-bit coordinates, then two characters.
struct TTankState {
  int16_t TankX;
  int16_t TankY;
  int16_t BulletX;
  int16_t BulletY;
  char TankD;
  char BulletD;
};

constexpr std::size_t TankStateSize = 10;
constexpr std::size_t ReplyHeaderSize = 2;

// Reads a state from its 10 wire bytes.
TTankState DecodeTankState(const uint8_t* Bytes);

// Writes a state as its 10 wire bytes.
void EncodeTankState(const TTankState& State, uint8_t* Bytes);

// Writes a reply's count as its 2 wire bytes.
void EncodeReplyCount(uint16_t Count, uint8_t* Bytes);

// The length of a reply of Count records.
constexpr std::size_t ReplySize(std::size_t Count) { return ReplyHeaderSize + TankStateSize * Count; }

#endif
