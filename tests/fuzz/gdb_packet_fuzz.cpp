// libFuzzer target: arbitrary bytes from a "client" through the packet decoder and the command layer, against the
// fake target. The first byte picks the size of the pieces the stream is cut into, so packets split over reads
// are explored as well. Nothing a client sends may crash, hang or leak.

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "debug/command_handler.hpp"
#include "debug/rsp_framing.hpp"
#include "gdb_fake_target.hpp"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) {
    return 0;
  }
  const size_t piece = 1 + data[0] % 64;
  const std::span<const uint8_t> stream(data + 1, size - 1);

  vboard::debug::testing::FakeTarget target;
  // A store in the fake program, so watchpoints can fire.
  target.stores[0x08000004] = 0x20000010;
  vboard::debug::CommandHandler handler(target);
  vboard::debug::PacketDecoder decoder(vboard::debug::max_packet_size);
  std::vector<vboard::debug::Input> inputs;
  for (size_t at = 0; at < stream.size(); at += piece) {
    inputs.clear();
    decoder.feed(stream.subspan(at, std::min(piece, stream.size() - at)), inputs);
    for (const auto& input : inputs) {
      if (input.kind != vboard::debug::InputKind::packet) {
        continue;
      }
      // Every continue runs a bounded stretch before the poll stops it.
      vboard::debug::testing::CountingPoll poll(64);
      const auto reply = handler.handle(input.payload, poll);
      if (reply.packet) {
        (void)vboard::debug::frame_packet(*reply.packet);
      }
    }
  }
  handler.release_client_state();
  return 0;
}
