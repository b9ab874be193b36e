/*
 * Feeds the command handler debugger packets as plain strings and compares the replies, or the
 * state left in a fake target, with what GDB's remote protocol expects. The strings carry no
 * framing, checksum or escapes. A packet goes through the fixture into the handler, which acts on
 * the fake target, and the test then looks at the reply text, the reply's session flags or what
 * the fake recorded. Target and handler live for one test, so packets sent in a row build on each
 * other and their order matters, while the next test starts afresh.
 */
#include <gtest/gtest.h>

#include <cstdio>
#include <set>
#include <string>

#include "debug/command_handler.hpp"
#include "debug/memory_map_xml.hpp"
#include "debug/target_description.hpp"
#include "gdb_fake_target.hpp"

namespace vboard::debug {
namespace {

using testing::CountingPoll;
using testing::FakeTarget;

// The target is declared before the handler because the handler is constructed from it, and
// members are initialised in declaration order.
class GdbCommands : public ::testing::Test {
 protected:
  Reply send(const std::string& packet) { return handler.handle(packet, poll); }
  std::string answer(const std::string& packet) { return send(packet).packet.value_or("<none>"); }

  FakeTarget target;
  CommandHandler handler{target};
  // Passed along with every packet. It ends a continue that meets no break- or watchpoint, which
  // would otherwise have nothing to stop it.
  CountingPoll poll{1000};
};

// A row written as a plain literal ends at its first zero byte. Payloads that contain one are
// therefore built with an explicit length in tests of their own.
struct Exchange {
  const char* name;
  std::string packet;
  std::string reply;
};

class GdbCommandReplies : public GdbCommands, public ::testing::WithParamInterface<Exchange> {};

// Runs once per row of both the general and the flash table, each time on a new fixture, so no row
// may rely on an earlier one. That is why "?" reports the initial stop and vFlashDone is sent
// without an erase before it.
TEST_P(GdbCommandReplies, AnswerAsTheProtocolSays) {
  EXPECT_EQ(answer(GetParam().packet), GetParam().reply);
}

// Numbers in packets are hexadecimal. Register p28 is 40, one past fpscr at 39; address 100000000
// is the first that needs 33 bits; and the read of 4 bytes at 20000ffe yields only 2, as the
// fake's region ends at 20001000. The row names become test names, so they must be unique and use
// only letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(
    Cases, GdbCommandReplies,
    ::testing::Values(
        // Malformed packets get an error, unknown ones the empty "not supported" reply.
        Exchange{"unknown_letter", "j123", ""}, Exchange{"unknown_query", "qNoSuchThing", ""},
        Exchange{"unknown_v_packet", "vMustReplyEmpty", ""}, Exchange{"extended_mode", "!", ""},
        Exchange{"empty_packet", "", ""}, Exchange{"unknown_point_type", "Z5,20000000,4", ""},
        Exchange{"read_without_length", "m20000000", "E01"}, Exchange{"read_bad_address", "mxyz,4", "E01"},
        Exchange{"read_address_beyond_32_bits", "m100000000,4", "E01"},
        Exchange{"read_huge_number", "m11112222333344445555,4", "E01"},
        Exchange{"write_length_mismatch", "M20000000,4:0102", "E01"},
        Exchange{"write_bad_hex", "M20000000,2:zz00", "E01"},
        Exchange{"binary_write_length_mismatch", "X20000000,4:ab", "E01"},
        Exchange{"register_out_of_range", "p28", "E01"}, Exchange{"register_not_a_number", "p", "E01"},
        Exchange{"register_write_wrong_size", "P0=0102", "E01"}, Exchange{"register_write_without_value", "P0", "E01"},
        Exchange{"registers_write_wrong_size", "G00", "E01"}, Exchange{"point_without_address", "Z0", "E01"},
        Exchange{"watch_of_nothing", "Z2,20000000,0", "E01"}, Exchange{"continue_bad_address", "cxyz", "E01"},
        Exchange{"continue_signal_not_hex", "Cxy", "E01"},
        Exchange{"features_other_annex", "qXfer:features:read:other.xml:0,100", "E01"},
        Exchange{"features_bad_range", "qXfer:features:read:target.xml:0", "E01"},
        Exchange{"vcont_unknown_action", "vCont;t", "E01"},
        // Reading memory nothing answers at is a memory error; a read that runs off a region is cut short.
        Exchange{"read_unmapped", "m40000000,4", "E14"}, Exchange{"read_runs_off_the_region", "m20000ffe,4", "0000"},
        Exchange{"write_unmapped", "M40000000,1:00", "E14"},
        // The single thread, the attach state and the probes GDB sends at connect.
        Exchange{"halted_at_start", "?", "T05thread:1;"}, Exchange{"current_thread", "qC", "QC1"},
        Exchange{"thread_list", "qfThreadInfo", "m1"}, Exchange{"thread_list_end", "qsThreadInfo", "l"},
        Exchange{"attached", "qAttached", "1"}, Exchange{"select_thread", "Hg0", "OK"},
        Exchange{"thread_alive", "T1", "OK"}, Exchange{"thread_not_alive", "T2", "E01"},
        Exchange{"binary_write_probe", "X20000000,0:", "OK"}, Exchange{"symbols", "qSymbol::", "OK"},
        Exchange{"vcont_actions", "vCont?", "vCont;c;C;s;S"}, Exchange{"no_ack_mode", "QStartNoAckMode", "OK"}),
    [](const auto& info) { return std::string(info.param.name); });

// PacketSize is given in hex, so 4000 is 16384 bytes. The features are searched for one by one,
// which leaves their order in the reply free.
TEST_F(GdbCommands, SupportedAnnouncesPacketSizeAndTheTargetDescription) {
  const std::string reply = answer("qSupported:multiprocess+;swbreak+;hwbreak+;xmlRegisters=i386");
  EXPECT_NE(reply.find("PacketSize=4000"), std::string::npos) << reply;
  EXPECT_NE(reply.find("qXfer:features:read+"), std::string::npos) << reply;
  EXPECT_NE(reply.find("QStartNoAckMode+"), std::string::npos) << reply;
}

TEST_F(GdbCommands, MemoryMapIsOfferedOnlyByATargetThatHasOne) {
  EXPECT_EQ(answer("qSupported").find("qXfer:memory-map:read+"), std::string::npos);
  EXPECT_EQ(answer("qXfer:memory-map:read::0,40"), "E01");
  // Set after the handler was built and after a first qSupported, so this also shows that the
  // offer follows the target's present state and is not fixed at construction.
  target.map_xml = board_memory_map_xml();
  EXPECT_NE(answer("qSupported").find("qXfer:memory-map:read+"), std::string::npos);
  // Read in chunks smaller than the document, as GDB may: the pieces make the whole.
  std::string xml;
  // The first character of each reply is a marker, 'm' for more or 'l' for last, and not part of
  // the document. The offset therefore grows by the reply's size less one: a full piece of 0x100
  // bytes arrives as 257 characters and the next request asks from 100.
  for (size_t offset = 0;;) {
    char request[64];
    std::snprintf(request, sizeof request, "qXfer:memory-map:read::%zx,100", offset);
    const std::string reply = answer(request);
    ASSERT_FALSE(reply.empty());
    xml += reply.substr(1);
    offset += reply.size() - 1;
    if (reply[0] == 'l') {
      break;
    }
    // Checked after the 'l' case, so an error reply such as E01 fails here and is not taken for a
    // piece of the document. The bound below ends a read that keeps sending data but never says
    // 'l'.
    ASSERT_EQ(reply[0], 'm') << reply;
    ASSERT_LT(offset, 100000U);
  }
  EXPECT_EQ(xml, target.map_xml);
  // The map has no annex.
  EXPECT_EQ(answer("qXfer:memory-map:read:other:0,40"), "E01");
}

// The flash packets of GDB's load.
INSTANTIATE_TEST_SUITE_P(
    Flash, GdbCommandReplies,
    ::testing::Values(
        Exchange{"erase_blocks", "vFlashErase:8000400,800", "OK"},
        Exchange{"erase_off_the_blocks", "vFlashErase:8000200,400",
                 "E.A flash erase starts and ends on the flash's block (sector) boundaries, as the memory map "
                 "gives them"},
        Exchange{"erase_outside_flash", "vFlashErase:20000000,400", "E.memtype"},
        Exchange{"erase_without_length", "vFlashErase:8000000", "E01"},
        Exchange{"erase_of_nothing", "vFlashErase:8000000,0", "E01"},
        Exchange{"erase_bad_address", "vFlashErase:xyz,400", "E01"},
        Exchange{"write", "vFlashWrite:8000010:ab", "OK"},
        Exchange{"write_outside_flash", "vFlashWrite:20000000:ab", "E.memtype"},
        Exchange{"write_without_data", "vFlashWrite:8000010", "E01"},
        Exchange{"write_beyond_32_bits", "vFlashWrite:100000000:ab", "E01"},
        Exchange{"done", "vFlashDone", "OK"}),
    [](const auto& info) { return std::string(info.param.name); });

// The length 25 is needed because the payload ends in a zero byte: 12 characters of command, 8 of
// address and colon, 5 of data. A string built without it would lose that last byte.
TEST_F(GdbCommands, FlashPacketsReachTheTargetWithTheirRangeAndBinaryData) {
  EXPECT_EQ(answer("vFlashErase:8000000,400"), "OK");
  // The framing has removed the escapes: '#', '$', '}' and '*' are data here.
  EXPECT_EQ(answer(std::string("vFlashWrite:8000004:#$}*\0", 25)), "OK");
  EXPECT_EQ(answer("vFlashDone"), "OK");
  ASSERT_EQ(target.erases.size(), 1U);
  EXPECT_EQ(target.erases[0], (std::pair<uint32_t, uint32_t>{0x08000000, 0x400}));
  ASSERT_EQ(target.writes.size(), 1U);
  EXPECT_EQ(target.writes[0].first, 0x08000004U);
  EXPECT_EQ(target.writes[0].second, (std::vector<uint8_t>{'#', '$', '}', '*', 0}));
  EXPECT_EQ(target.flash_groups, 1);
  // The write began 4 bytes into the erased block, so four erased bytes come first, then 0x23 and
  // 0x24, the '#' and '$' of the payload.
  EXPECT_EQ(answer("m8000000,6"), "ffffffff2324");
}

TEST_F(GdbCommands, TargetDescriptionReadInSmallChunksReassemblesTheWholeXml) {
  std::string xml;
  size_t offset = 0;
  for (;;) {
    char request[64];
    std::snprintf(request, sizeof request, "qXfer:features:read:target.xml:%zx,40", offset);
    const std::string reply = answer(request);
    ASSERT_FALSE(reply.empty());
    xml += reply.substr(1);
    offset += reply.size() - 1;
    if (reply[0] == 'l') {
      break;
    }
    ASSERT_EQ(reply[0], 'm');
    ASSERT_LT(offset, 100000U);
  }
  EXPECT_EQ(xml, target_description_xml());
  EXPECT_NE(xml.find("org.gnu.gdb.arm.m-profile"), std::string::npos);
  EXPECT_NE(xml.find("org.gnu.gdb.arm.vfp"), std::string::npos);
  EXPECT_NE(xml.find("org.gnu.gdb.arm.m-system"), std::string::npos);
  // An offset past the end is no error: the answer is a last piece with nothing in it.
  EXPECT_EQ(answer("qXfer:features:read:target.xml:100000,40"), "l");
}

TEST_F(GdbCommands, RegistersComeInDescriptionOrderLittleEndian) {
  for (int i = 0; i < core_register_count; ++i) {
    // The low byte carries the register's index and the other bytes all differ, so a wrong
    // position and a wrong byte order both show. Register 15 holds 0x0102030f and must read as
    // "0f030201".
    target.registers[static_cast<size_t>(i)] = 0x01020300U + static_cast<uint32_t>(i);
  }
  const std::string all = answer("g");
  // 23 32-bit core and system registers, d0-d15 of 64 bits, fpscr.
  ASSERT_EQ(all.size(), (23 * 4 + 16 * 8 + 4) * 2U);
  EXPECT_EQ(all.substr(0, 8), "00030201");                // r0
  EXPECT_EQ(all.substr(15 * 8, 8), "0f030201");           // pc
  EXPECT_EQ(all.substr(16 * 8, 8), "10030201");           // xpsr
  EXPECT_EQ(all.substr(22 * 8, 8), "16030201");           // control
  EXPECT_EQ(all.substr(23 * 8, 16), "1703020118030201");  // d0 = s0 (low half), s1 (high half)
  EXPECT_EQ(all.substr(all.size() - 8), "37030201");      // fpscr
  // Packet numbers and core register indices part ways after 23. Each d register takes one number
  // but covers two s registers, so fpscr is number 39 in a packet while its index, seen in its
  // value above, is 0x37 = 55.
  EXPECT_EQ(answer("p17"), all.substr(23 * 8, 16));       // d0 by number (0x17 = 23)
  EXPECT_EQ(answer("p27"), all.substr(all.size() - 8));   // fpscr (0x27 = 39)
}

TEST_F(GdbCommands, RegisterWritesLandInTheRightCoreRegisters) {
  // Number 0x18 = 24 is d1, which is s2 and s3. The first four bytes go to the low half, s2, and
  // are little-endian, so aabbccdd becomes 0xddccbbaa.
  EXPECT_EQ(answer("P18=aabbccdd11223344"), "OK");  // d1
  EXPECT_EQ(target.registers[static_cast<size_t>(CoreRegister::s0) + 2], 0xddccbbaaU);
  EXPECT_EQ(target.registers[static_cast<size_t>(CoreRegister::s0) + 3], 0x44332211U);

  // Reads the full set, changes lr alone at 8 digits per register and writes it all back. The last
  // check shows that d1 survives the round trip through g and G.
  std::string all = answer("g");
  all.replace(14 * 8, 8, "78563412");  // lr
  EXPECT_EQ(answer("G" + all), "OK");
  EXPECT_EQ(target.read_register(CoreRegister::lr), 0x12345678U);
  EXPECT_EQ(target.registers[static_cast<size_t>(CoreRegister::s0) + 3], 0x44332211U);
}

TEST_F(GdbCommands, MemoryWritesAndReadsRoundTripInHexAndBinary) {
  EXPECT_EQ(answer("M20000010,4:deadbeef"), "OK");
  EXPECT_EQ(answer("m20000010,4"), "deadbeef");
  // The framing has already removed the escapes: a binary payload may hold '#', '$', '}' and '*' as data.
  EXPECT_EQ(answer(std::string("X20000020,5:#$}*\0", 17)), "OK");
  EXPECT_EQ(answer("m20000020,5"), "23247d2a00");
  EXPECT_EQ(answer("m8000000,2"), "ffff");
}

// The request is for 0x1000 bytes, or 8192 hex digits. The checks bound the reply and do not fix
// its length; an even count means no byte is split in half.
TEST_F(GdbCommands, LongReadIsCutToWhatFitsInAPacket) {
  const std::string reply = answer("m20000000,1000");
  EXPECT_GT(reply.size(), 1000U);
  EXPECT_LT(reply.size(), max_packet_size);
  EXPECT_EQ(reply.size() % 2, 0U);
}

TEST_F(GdbCommands, ContinueStopsAtABreakpointWithSigtrap) {
  EXPECT_EQ(answer("Z0,8000010,2"), "OK");
  EXPECT_EQ(answer("c"), "T05thread:1;");
  EXPECT_EQ(target.pc(), 0x08000010U);
  // A second continue passes over the breakpoint it stands on and runs until the poll stops it.
  EXPECT_EQ(answer("z0,8000010,2"), "OK");
  // With the breakpoint deleted, only the poll can end this run, so the signal is 2 (SIGINT) where
  // a breakpoint gives 5 (SIGTRAP). The "?" that follows must repeat this latest stop, not the one
  // before it.
  EXPECT_EQ(answer("vCont;c"), "T02thread:1;");
  EXPECT_EQ(answer("?"), "T02thread:1;");
}

TEST_F(GdbCommands, WatchpointStopNamesTheKindAndAddress) {
  // Makes the fake's instruction at 0x08000006 a store to 0x20000040.
  target.stores[0x08000006] = 0x20000040;
  EXPECT_EQ(answer("Z2,20000040,4"), "OK");
  EXPECT_EQ(answer("c"), "T05watch:20000040;thread:1;");
  EXPECT_EQ(target.pc(), 0x08000008U);  // after the storing instruction
  EXPECT_EQ(answer("z2,20000040,4"), "OK");
  EXPECT_EQ(answer("Z4,20000040,1"), "OK");
  // The core already stands past the store, so the continue names an address to run it again. The
  // write watch was deleted first, which leaves the access watch as the only one that can report.
  EXPECT_EQ(answer("c8000006"), "T05awatch:20000040;thread:1;");
}

TEST_F(GdbCommands, StepsExecuteOneInstructionWhicheverWayTheyAreAsked) {
  // In vCont the first action that fits the thread counts. In "s:1;c" that is the step for thread
  // 1; in "c:2;s" the continue is for a thread other than the single one here, so the step without
  // a thread applies. The resume count of 0 below confirms that no continue ran.
  for (const std::string packet : {"s", "S05", "vCont;s:1;c", "vCont;c:2;s"}) {
    const uint32_t before = target.pc();
    EXPECT_EQ(answer(packet), "T05thread:1;") << packet;
    EXPECT_EQ(target.pc(), before + 2) << packet;
  }
  EXPECT_EQ(target.steps, 4);
  EXPECT_EQ(target.resumes, 0);
}

TEST_F(GdbCommands, ReleasingAClientClearsOnlyWhatItSet) {
  // Put straight into the fake, so the handler never saw a packet for it and must leave it alone
  // on release.
  target.breakpoints.insert(0x08000100);  // the board's own, not the client's
  EXPECT_EQ(answer("Z1,8000010,2"), "OK");
  EXPECT_EQ(answer("Z3,20000000,4"), "OK");
  handler.release_client_state();
  EXPECT_EQ(target.breakpoints, std::set<uint32_t>{0x08000100});
  EXPECT_TRUE(target.watchpoints.empty());
}

// Break- and watchpoints are bounded: up to the bound every one is set, past it a new one is refused with a
// reply that says why and nothing reaches the target; one already set, or one set after a delete, still works.
struct PointBound {
  const char* name;
  const char* type;  // the Z packet's type
  size_t bound;
  uint32_t stride;  // between the addresses of successive points
  const char* refusal;
};

class GdbPointBounds : public GdbCommands, public ::testing::WithParamInterface<PointBound> {
 protected:
  // Maps an index to an address and sends the insert ('Z') or delete ('z') for it. With type 2 and
  // stride 4, index 3 gives "Z2,2000000c,4".
  std::string change(char insert, size_t index) {
    char packet[64];
    std::snprintf(packet, sizeof packet, "%c%s,%x,4", insert, GetParam().type,
                  static_cast<unsigned>(0x20000000U + index * GetParam().stride));
    return answer(packet);
  }
  // Types 0 and 1 both land in the fake's breakpoint set, the others in its watchpoint set.
  // Comparing as strings works because a type is a single digit.
  [[nodiscard]] size_t target_points() const {
    return std::string(GetParam().type) <= "1" ? target.breakpoints.size() : target.watchpoints.size();
  }
};

TEST_P(GdbPointBounds, PastTheBoundANewPointIsRefusedSayingSo) {
  const PointBound& bound = GetParam();
  for (size_t i = 0; i < bound.bound; ++i) {
    ASSERT_EQ(change('Z', i), "OK") << i;
  }
  const std::string refused = change('Z', bound.bound);
  EXPECT_EQ(refused, bound.refusal);
  EXPECT_EQ(target_points(), bound.bound);
  // At the bound, a repeat of a point already held is accepted since it takes no new place.
  // Deleting it then frees one place, and the point refused before now fits, which brings the
  // count back to the bound.
  EXPECT_EQ(change('Z', 0), "OK");  // already set
  EXPECT_EQ(change('z', 0), "OK");
  EXPECT_EQ(change('Z', bound.bound), "OK");
  EXPECT_EQ(target_points(), bound.bound);
}

// The refusal texts spell out 4096 and 64, so a change to either constant has to be made here too.
// The strides keep the addresses distinct; a repeated address would not count towards the bound.
INSTANTIATE_TEST_SUITE_P(
    Cases, GdbPointBounds,
    ::testing::Values(PointBound{"software_breakpoints", "0", CommandHandler::max_breakpoints, 2,
                                 "E.The board holds at most 4096 breakpoints at once; delete some before setting more"},
                      PointBound{"hardware_breakpoints", "1", CommandHandler::max_breakpoints, 2,
                                 "E.The board holds at most 4096 breakpoints at once; delete some before setting more"},
                      PointBound{"write_watchpoints", "2", CommandHandler::max_watchpoints, 4,
                                 "E.The board holds at most 64 watchpoints at once; delete some before setting more"},
                      PointBound{"access_watchpoints", "4", CommandHandler::max_watchpoints, 4,
                                 "E.The board holds at most 64 watchpoints at once; delete some before setting more"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(GdbCommands, MonitorCommandsReachTheTargetAndAnswerInHex) {
  // A command that prints nothing is answered with OK, because an empty reply would tell GDB that
  // the command is not supported.
  EXPECT_EQ(answer("qRcmd,7265736574"), "OK");  // "reset", which prints nothing
  EXPECT_EQ(target.resets, 1);
  EXPECT_EQ(answer("qRcmd,68656c70"), "72657365740a");  // "help" -> "reset\n"
  const std::string unknown = answer("qRcmd,78");       // "x"
  ASSERT_FALSE(unknown.empty());
  EXPECT_EQ(unknown.substr(0, 14), "756e6b6e6f776e");  // "unknown"
  // A single hex digit is half a byte, so the command cannot be decoded.
  EXPECT_EQ(answer("qRcmd,7"), "E01");
}

// Kill ends the session without a reply, while detach is still answered with OK. The handler only
// reports the end, or the switch to no-ack mode, in the reply's fields: it goes on answering
// packets here after both a kill and a detach, so acting on those fields is up to its caller.
TEST_F(GdbCommands, KillAndDetachEndTheSession) {
  const Reply kill = send("k");
  EXPECT_FALSE(kill.packet.has_value());
  EXPECT_EQ(kill.end, SessionEnd::kill);
  EXPECT_EQ(send("vKill;1").end, SessionEnd::kill);
  const Reply detach = send("D;1");
  EXPECT_EQ(detach.packet, "OK");
  EXPECT_EQ(detach.end, SessionEnd::detach);
  EXPECT_TRUE(send("QStartNoAckMode").start_no_ack);
}

}  // namespace
}  // namespace vboard::debug
