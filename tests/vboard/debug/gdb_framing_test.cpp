/*
 * Checks both directions of the packet framing: frame_packet and rsp_checksum on the way out,
 * PacketDecoder on the way in. Streams go through a fresh decoder, whole or in pieces, and the
 * resulting list of Input values is compared by kind, payload and count. A count check matters as
 * much as the kinds, since it shows that dropped bytes produce no entry of their own. Malformed
 * streams are built with a matching checksum, so that the content is rejected and not the sum.
 */
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "debug/rsp_framing.hpp"

namespace vboard::debug {
namespace {

constexpr size_t limit = 64;

// One decoder lives across all the pieces, so a packet cut between two feeds depends on the state
// it kept. `piece` must not be zero, or the loop would never advance; substr shortens the last
// piece.
std::vector<Input> decode_in_pieces(const std::string& stream, size_t piece) {
  PacketDecoder decoder(limit);
  std::vector<Input> out;
  for (size_t at = 0; at < stream.size(); at += piece) {
    const std::string chunk = stream.substr(at, piece);
    decoder.feed(std::span(reinterpret_cast<const uint8_t*>(chunk.data()), chunk.size()), out);
  }
  return out;
}

// The extra 1 keeps the step above zero for an empty stream and still hands everything over in one
// feed.
std::vector<Input> decode(const std::string& stream) {
  return decode_in_pieces(stream, stream.size() + 1);
}

TEST(GdbFraming, ChecksumIsTheByteSumModulo256) {
  // 0x4f + 0x4b = 0x9a, with no wrap; the three 0xff bytes below add up to 0x2fd, of which 0xfd is
  // left.
  EXPECT_EQ(rsp_checksum("OK"), 0x9a);
  EXPECT_EQ(rsp_checksum(""), 0x00);
  EXPECT_EQ(rsp_checksum(std::string(3, '\xff')), 0xfd);
}

TEST(GdbFraming, FramedReplyEscapesEveryCharacterGdbWouldMisread) {
  EXPECT_EQ(frame_packet("OK"), "$OK#9a");
  // '#', '$', '}' and '*' each become '}' and the character XOR 0x20; the checksum covers the escaped bytes.
  const std::string body =
      "a}\x03"
      "b}\x04"
      "c}]d}\x0a"
      "e";
  // The literals above are split after each escape because "\x03b" would take the b as another hex
  // digit. Two digits and the terminating null fill the buffer.
  char digits[3];
  std::snprintf(digits, sizeof digits, "%02x", rsp_checksum(body));
  EXPECT_EQ(frame_packet("a#b$c}d*e"), "$" + body + "#" + digits);
}

TEST(GdbFraming, FramedPacketDecodesBackToThePayload) {
  std::string payload;
  for (int c = 0; c < 256; c += 7) {
    payload.push_back(static_cast<char>(c));
  }
  // The steps of 7 hit '#' (35) and '*' (42) but miss '$' (36) and '}' (125), so all four are
  // appended.
  payload += "#$}*";
  PacketDecoder decoder(1024);
  std::vector<Input> out;
  const std::string framed = frame_packet(payload);
  decoder.feed(std::span(reinterpret_cast<const uint8_t*>(framed.data()), framed.size()), out);
  ASSERT_EQ(out.size(), 1U);
  EXPECT_EQ(out[0].kind, InputKind::packet);
  EXPECT_EQ(out[0].payload, payload);
}

class GdbFramingSplit : public ::testing::TestWithParam<size_t> {};

TEST_P(GdbFramingSplit, PacketsSplitAtAnyByteAreReassembled) {
  const std::string stream =
      "+$m20000000,4#4f"
      "\x03"
      "$qC#b4-";
  const auto out = decode_in_pieces(stream, GetParam());
  ASSERT_EQ(out.size(), 5U);
  EXPECT_EQ(out[0].kind, InputKind::ack);
  EXPECT_EQ(out[1].kind, InputKind::packet);
  EXPECT_EQ(out[1].payload, "m20000000,4");
  EXPECT_EQ(out[2].kind, InputKind::interrupt);
  EXPECT_EQ(out[3].payload, "qC");
  EXPECT_EQ(out[4].kind, InputKind::nack);
}

// The stream is 24 bytes: 100 delivers it whole, 13 cuts just before the first '#', and 3 and 5
// cut between the two checksum digits.
INSTANTIATE_TEST_SUITE_P(PieceSizes, GdbFramingSplit, ::testing::Values(1, 2, 3, 5, 13, 100));

// `name` becomes part of the test's name, so it must be unique and hold only letters, digits and
// underscores.
struct DecodeCase {
  const char* name;
  std::string stream;
  InputKind kind;
  std::string payload;
};

class GdbFramingDecode : public ::testing::TestWithParam<DecodeCase> {};

TEST_P(GdbFramingDecode, GivesTheExpectedInput) {
  const auto out = decode(GetParam().stream);
  ASSERT_EQ(out.size(), 1U);
  EXPECT_EQ(out[0].kind, GetParam().kind);
  EXPECT_EQ(out[0].payload, GetParam().payload);
}

// Unlike frame_packet, this escapes nothing: `raw` goes out as given, under a correct checksum.
std::string framed_raw(const std::string& raw) {
  char digits[3];
  std::snprintf(digits, sizeof digits, "%02x", rsp_checksum(raw));
  return "$" + raw + "#" + digits;
}

// In the last case '~' is 126, so "a*~" already stands for 1 + 97 = 98 characters, past the limit
// of 64 although only 6 raw bytes were sent.
INSTANTIATE_TEST_SUITE_P(
    Cases, GdbFramingDecode,
    ::testing::Values(DecodeCase{"plain", "$OK#9a", InputKind::packet, "OK"},
                      DecodeCase{"upper_case_checksum", "$qC#B4", InputKind::packet, "qC"},
                      DecodeCase{"empty_packet", "$#00", InputKind::packet, ""},
                      DecodeCase{"escape", framed_raw("X}\x03"), InputKind::packet, "X#"},
                      // "0* " is '0' repeated ' ' - 29 = 3 more times.
                      DecodeCase{"run_length", framed_raw("0* 1"), InputKind::packet, "00001"},
                      DecodeCase{"garbage_before_start_is_dropped", "xyz$OK#9a", InputKind::packet, "OK"},
                      DecodeCase{"restart_inside_a_packet", "$m12$OK#9a", InputKind::packet, "OK"},
                      DecodeCase{"wrong_checksum", "$OK#9b", InputKind::bad_checksum, ""},
                      DecodeCase{"checksum_not_hex", "$OK#zz", InputKind::bad_checksum, ""},
                      DecodeCase{"run_length_without_a_character", framed_raw("*x"), InputKind::malformed, ""},
                      DecodeCase{"run_length_count_below_range", framed_raw("0*\x10"), InputKind::malformed, ""},
                      DecodeCase{"run_length_count_above_range", framed_raw("0*\x7f"), InputKind::malformed, ""},
                      DecodeCase{"run_length_at_the_end", framed_raw("0*"), InputKind::malformed, ""},
                      DecodeCase{"escape_at_the_end", framed_raw("ab}"), InputKind::malformed, ""},
                      DecodeCase{"longer_than_the_limit", framed_raw(std::string(limit + 1, 'a')), InputKind::malformed,
                                 ""},
                      DecodeCase{"expands_past_the_limit", framed_raw("a*~a*~"), InputKind::malformed, ""}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(GdbFraming, DecoderRecoversAfterABadPacket) {
  // The first packet is 192 bytes, three times the limit, yet must give a single malformed entry,
  // with its tail skipped.
  const auto out = decode(framed_raw(std::string(limit * 3, 'a')) + "$OK#00" + "$OK#9a");
  ASSERT_EQ(out.size(), 3U);
  EXPECT_EQ(out[0].kind, InputKind::malformed);
  EXPECT_EQ(out[1].kind, InputKind::bad_checksum);
  EXPECT_EQ(out[2].kind, InputKind::packet);
  EXPECT_EQ(out[2].payload, "OK");
}

}  // namespace
}  // namespace vboard::debug
