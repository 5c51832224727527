// Frames arrive from any local process that can reach a socket. Whatever the
// bytes, decoding must end without a crash, a hang or an allocation beyond
// what the limits allow; and a frame that decodes must encode again, and
// that encoding must decode to the same frame.
#include <cstdint>
#include <cstdlib>
#include <span>

#include "Platform/IPC/FrameCodec.h"

using namespace zel::ipc;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::span<const uint8_t> bytes(data, size);
    const DecodedFrame decoded = decodeFrame(bytes);
    if ((decoded.frame.has_value()) == (decoded.error != FrameError::none)) std::abort();
    if (!decoded.frame) return 0;

    // Key order and such may differ from the input, so compare encodings:
    // doubles are compared by their bits that way, NaNs included.
    const std::vector<uint8_t> once = encodeFrame(*decoded.frame);
    const DecodedFrame again = decodeFrame(once);
    if (!again.frame) std::abort();
    if (encodeFrame(*again.frame) != once) std::abort();
    return 0;
}
