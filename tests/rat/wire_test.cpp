// The wire format: the login block bit for bit, frames and answer texts.
#include "rat/wire.h"

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

namespace tvn {
namespace {

// Two digits make one byte, so "e9" gives 233. An odd last digit is dropped without an error, so
// literals need an even length.
std::vector<uint8_t> fromHex(std::string_view hex) {
  std::vector<uint8_t> out;
  for (size_t i = 0; i + 1 < hex.size(); i += 2) out.push_back(static_cast<uint8_t>(std::stoi(std::string(hex.substr(i, 2)), nullptr, 16)));
  return out;
}

std::string toHex(std::span<const uint8_t> bytes) {
  static const char digits[] = "0123456789abcdef";
  std::string out;
  for (uint8_t b : bytes) {
    out.push_back(digits[b >> 4]);
    out.push_back(digits[b & 15]);
  }
  return out;
}

// Expected blocks computed once, outside this code base, by a direct transcription of the
// transform in 64-bit arithmetic. Whether the block is reversed depends on the parity of the
// challenge byte sum, so both directions appear below.
struct LoginCase {
  const char* name;
  const char* challenge;
  const char* user;
  const char* password;
  const char* block;
};

// The first two rows differ only in the first challenge byte, 00 against 01. That moves the byte
// sum from 496 to 497 and with it the direction: the even sum reverses the block, the odd one does
// not.
const LoginCase loginCases[] = {
    {"ascending", "000819304d06603ce44daf5fc05ed62e689b1ee62bc7f7831c7e8cec6557a7c0", "admin", "secret",
     "e90e43a83d02f71c71f6ab90a5ea5f04d9de13780dd2c7ec41c67bd4da2c92391cce0368fdc2b7dc31b66b5065aa1fc4999ed338cd9287ac01863b20a3e35cf8ca"},
    {"odd byte sum (no reversal)", "0100b68bdb5e7796615ce9d58ee3f0fdd81f7d176007d72c38a0d6bdbdd4368b", "admin", "secret",
     "3dd7a89cc9b33bf3dbf33bb35b333b73db733b335bb33bf3dbf33bb35b333b732fb87e85a0071bd3bbd31b933b131b53bb531b133b931bd3bbd31b933b131b539c"},
    {"bytes above 127", "c8c3a55ddf3be42f690aee548747829201a4b8f54396a14d43969a8645aca7f3", "admin", "secret",
     "b1d60b7005cabfe439be73586db227cca1a6db40d59a8fb4098e439ca2f45a01e496cb30c58a7fa4f97e33182d72e78c61669b00955a4f74c94e03e86bab24c092"},
    {"bytes above 127, odd sum", "81b3d0ed0a2744617e9bb8d5f20f2c496683a0bddaf714314e6b88a5c2dffc19", "admin", "x",
     "b59da6d2375919092979f9a98999d949e9b9b9e949d99989a9f97929091959c92c9999c929b9796989d95909e9f939a949191949a939f9e90959d9896979b92914"},
    {"all 0xFF", "ffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffff", "admin", "pw",
     "c83ee4bac0f65cf2b8aed42ab0664c62a81ec49aa0d63cd2988eb40a90462cb9f8fea47a80b61cb2786e94ea70260c2268de845a6096fc92584e74cabe6f5966a9"},
    {"mixed", "052a4f7499bee3082d52779cc1e60b30557a9fc4e90e33587da2c7ec11365b80", "Operator", "hunter2",
     "eeef80413253a425d6b7c8097a1beced1e7f10d1c2e334b566478a0b6f1feaf216af4001f21364e5967788c93adbacadde3fd09182a3f475267987cd2bdda1adbd"},
    {"empty password", "116f0d01ad76b4a91f2491760f19f8335401224c48f7fcb18ee5eb548f373050", "admin", "",
     "7ac5e02ba6512c3772dd78433e69c44f0af5105bd6815c67a20da8736e99f47f3a85a0eb6611ecf7329d3803fe29840fcab5d01b96411c2762cd68339cc221a35b"},
    {"user and password over 32 bytes", "8085c1e72b9ae57c3712eb71688173d3c8bb45e393b85ded56dedade4a32fdd8",
     "UUUUUUUUUUabcdefghijklmnopqrstuvwxyz0123456789", "PPPPP0123456789abcdefghijklmnopqrstuvwxyzXYZ",
     "69f39b737bb31bb37b739bf37b331b337bf3744c548cf48c544c74cc752e173079b860384078e078403860b840f8e0f840b860384078e06d362f58b13af3dcf53e"},
    {"exactly 32 bytes", "030a11181f262d343b424950575e656c737a81888f969da4abb2b9c0c7ced5dc", "uuuuuuuuuuuuuuuuuuuuuuuuuuuuuuuu",
     "pppppppppppppppppppppppppppppppp",
     "ecbb6a49589706a57473a201904f3e5dac2bdab9c8077615e4e3127100bfaecd1c802f0e1d5ccb6a393867c65514032271f09f7e8dcc3bdaa9a8d736c5847392e1"},
    {"UTF-8 texts", "420bd49d662ff8c18a531ce5ae774009d29b642df6bf88511ae3ac753e07d099", "J\xc3\xb6rg", "p\xc3\xa4ss",
     "ab48f5d2df1c8926f3f01d7a07c4b1ce1b9845222f6cd97643406dcaca87a5e1db08b5929fdc49e6b3b0dd3ac784718edb5805e2ef2c993603002d8a7e4677a175"},
    {"zero challenge, empty texts", "0000000000000000000000000000000000000000000000000000000000000000", "", "",
     "89df651b01175dd3794f558bf1874d4369bf45fbe1f73db3592f356bd1672d23499f25dbc1d71d93390f154bb1470d03297f05bba1b7fd7319eff52b9127ede309"},
};

TEST(LoginPacket, MatchesHandComputedBlocks) {
  for (const auto& c : loginCases) {
    const auto challenge = fromHex(c.challenge);
    ASSERT_EQ(challenge.size(), 32u) << c.name;
    const auto block = loginPacket(challenge, c.user, c.password);
    EXPECT_EQ(toHex(block), c.block) << c.name;
  }
}

TEST(LoginPacket, TextsAreCutAt32Bytes) {
  const auto challenge = fromHex(loginCases[0].challenge);
  const std::string user32(32, 'u'), pass32(32, 'p');
  // User and password each have a field of 32 bytes, so an overlong user must not spill into the
  // password behind it.
  EXPECT_EQ(loginPacket(challenge, user32 + "tail", pass32 + "more"), loginPacket(challenge, user32, pass32));
  // A shorter text leaves zero bytes: an explicit NUL tail changes nothing either.
  EXPECT_EQ(loginPacket(challenge, std::string("admin\0\0", 7), ""), loginPacket(challenge, "admin", ""));
}

// The same transform worked out in single bytes with multiplier 49 and addend 147, the low bytes
// of the 64-bit constants: every output byte depends only on the low 8 bits of each value.
std::array<uint8_t, 65> byteLoginPacket(std::span<const uint8_t> c, std::string_view user, std::string_view password) {
  // The user fills bytes 0 to 31 and the password 32 to 63. Byte 64 belongs to neither and stays
  // zero until the challenge is added.
  std::array<uint8_t, 65> b{};
  for (size_t i = 0; i < user.size() && i < 32; ++i) b[i] = static_cast<uint8_t>(user[i]);
  for (size_t i = 0; i < password.size() && i < 32; ++i) b[32 + i] = static_cast<uint8_t>(password[i]);
  const size_t n = c.size();
  uint8_t sum = 0;
  for (size_t i = 0; i < n; ++i) sum = static_cast<uint8_t>(sum + c[i] * c[i] + i);
  // The challenge repeats over the block: with 32 bytes, position 64 gets c[0] again. An empty
  // challenge would mean a remainder by zero, so callers must pass at least one byte.
  for (size_t j = 0; j < 65; ++j) b[j] = static_cast<uint8_t>(b[j] + c[j % n]);
  // For 32 zero bytes the positions sum to 496, which wraps to 240, and (240 + 32) * 49 + 147
  // wraps to 163. From that seed t1 becomes 52 and t2 becomes 245.
  const auto seed = static_cast<uint8_t>((sum + n) * 49 + 147);
  const auto t1 = static_cast<uint8_t>(seed * 49 + 1);
  const auto t2 = static_cast<uint8_t>(t1 * 49 + 1);
  // Multiplying by the odd 49 keeps parity and adding 147 or 1 flips it, so t2 is odd exactly when
  // sum + n is even.
  if (t2 & 1) std::reverse(b.begin(), b.end());
  uint8_t a = seed, s = t2;
  // The value s advances before its use, a only after it. With the zero challenge and empty texts,
  // byte 0 is 0 + 0 + 163 + 230 = 393, wrapped to 0x89, and byte 1 is 0 + 1 + 215 + 7 = 223 or
  // 0xdf, as the expected block begins.
  for (size_t j = 0; j < 65; ++j) {
    s = static_cast<uint8_t>(s * 49 + 1);
    b[j] = static_cast<uint8_t>(b[j] + j + a + s);
    a = static_cast<uint8_t>(a + t1);
  }
  return b;
}

TEST(LoginPacket, EqualsByteArithmeticWith49And147) {
  std::mt19937 rng(4711);
  // The standard does not allow this distribution over uint8_t, so bytes are drawn as int and
  // cast. Lengths start at 1 because byteLoginPacket cannot take an empty challenge.
  std::uniform_int_distribution<int> byte(0, 255), len(1, 64);
  for (int round = 0; round < 2000; ++round) {
    std::vector<uint8_t> challenge(static_cast<size_t>(round < 1000 ? 32 : len(rng)));
    for (auto& x : challenge) x = static_cast<uint8_t>(byte(rng));
    // The remainder gives 0 to 39 characters, so both empty texts and texts cut at 32 bytes can
    // occur.
    std::string user(static_cast<size_t>(len(rng) % 40), 'a'), password(static_cast<size_t>(len(rng) % 40), 'b');
    for (auto& ch : user) ch = static_cast<char>(byte(rng));
    for (auto& ch : password) ch = static_cast<char>(byte(rng));
    ASSERT_EQ(loginPacket(challenge, user, password), byteLoginPacket(challenge, user, password)) << "round " << round;
  }
}

TEST(LoginPacket, EmptyChallengeDoesNotCrash) {
  // Only the size is pinned down here; the byte-wise helper cannot supply expected contents for an
  // empty challenge.
  const auto block = loginPacket({}, "admin", "pw");
  EXPECT_EQ(block.size(), 65u);
}

TEST(Frames, CommandAndLoginFramesAreLaidOutLittleEndian) {
  // The length field counts the whole frame: 8 header bytes, 12 characters and the closing NUL
  // make 21, or 0x15. The expected string needs an explicit size because it starts with a NUL.
  EXPECT_EQ(commandFrame("MISSION LIST"), std::string("\x00\x00\x0D\x0A\x15\x00\x00\x00MISSION LIST\x00", 21));
  EXPECT_EQ(commandFrame(""), std::string("\x00\x00\x0D\x0A\x09\x00\x00\x00\x00", 9));
  // The payload size makes the whole frame 0x10203 bytes long, a value whose bytes all differ and
  // so reveal their order.
  const std::string big(0x10203 - 8, 'x');
  EXPECT_EQ(encodeFrame(big).substr(0, 8), std::string("\x00\x00\x0D\x0A\x03\x02\x01\x00", 8));
  const auto block = loginPacket(fromHex(loginCases[0].challenge), "admin", "secret");
  const std::string login = encodeFrame(std::string_view(reinterpret_cast<const char*>(block.data()), block.size()));
  // Unlike commandFrame, encodeFrame adds no closing NUL: 8 + 65 = 73, or 0x49 in the length
  // field.
  ASSERT_EQ(login.size(), 73u);
  EXPECT_EQ(login.substr(4, 4), std::string("\x49\x00\x00\x00", 4));
}

TEST(Frames, LengthFieldBounds) {
  const std::array<uint8_t, 8> header{0, 0, 0x0D, 0x0A, 0x01, 0x00, 0x10, 0x00};
  // Decoding does not enforce the limit: 0x100001 is returned as it stands, and frameLengthOk is
  // what refuses it.
  EXPECT_EQ(frameLength(header), 0x100001u);
  // As the length includes the header, 8 means an empty payload and is the smallest accepted
  // value. The upper bound 0x100000 is itself still accepted.
  struct {
    uint32_t length;
    bool ok;
  } cases[] = {{0, false}, {7, false}, {8, true}, {9, true}, {0x100000, true}, {0x100001, false}, {0xFFFFFFFF, false}};
  for (const auto& c : cases) EXPECT_EQ(frameLengthOk(c.length), c.ok) << c.length;
}

TEST(Frames, AnswerText) {
  // Each CR LF pair becomes one LF in a single pass, so "\r\r\n" keeps its first CR and ends as
  // "\r\n". A CR without an LF behind it stays.
  struct {
    std::string payload, text;
  } cases[] = {
      {std::string("line one\r\nline two\r\n\0\0", 22), "line one\nline two\n"},
      {"", ""},
      {std::string("\0\0\0", 3), ""},
      {std::string("a\0b\0", 4), std::string("a\0b", 3)},  // only trailing NULs go
      {"lone\rcr\r\r\n", "lone\rcr\r\n"},
      {"no change\n", "no change\n"},
  };
  for (const auto& c : cases) EXPECT_EQ(answerText(c.payload), c.text);
}

}  // namespace
}  // namespace tvn
