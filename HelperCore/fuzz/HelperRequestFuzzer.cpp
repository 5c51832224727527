// A client's messages, as the helper takes them: each frame of the input is
// decoded, parsed as a request and handled by a controller over an SMC in
// memory, as if from one of three connections, with time moving between
// messages. Nothing may crash or hang, every reply must be sendable, and no
// speed outside a fan's limits may ever be written.
//
// The first byte picks the machine (float keys with mode keys, or
// fixed-point keys with a forced-mode mask). Then come frames: a message or
// request frame is handled as a message whose serial picks the connection
// and the seconds that pass after it; a reply frame closes that connection.
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <span>

#include "HelperCore/HelperController.h"
#include "HelperCore/HelperRequest.h"
#include "HelperCore/tests/FakeHelperSMC.h"
#include "Platform/IPC/FrameCodec.h"
#include "SMCKit/SMCCodec.h"

using namespace zel;
using zel::test::FakeHelperSMC;

namespace {

struct Fan {
    double minimum, maximum;
};
constexpr Fan fans[] = {{1200, 5779}, {2000, 5700}};

std::unique_ptr<FakeHelperSMC> machine(bool floatKeys) {
    auto smc = std::make_unique<FakeHelperSMC>();
    smc->setUI8("FNum", 2);
    for (size_t i = 0; i < std::size(fans); ++i) {
        const std::string f = "F" + std::to_string(i);
        for (const auto& [suffix, rpm] : {std::pair{"Mn", fans[i].minimum}, std::pair{"Mx", fans[i].maximum},
                                          std::pair{"Tg", fans[i].minimum}, std::pair{"Ac", fans[i].minimum}}) {
            if (floatKeys) smc->setFloat(f + suffix, static_cast<float>(rpm));
            else smc->setFpe2(f + suffix, rpm);
        }
        if (floatKeys) smc->setUI8(f + "Md", 0);
    }
    if (floatKeys) smc->setUI8("Ftst", 0);
    else smc->setUI16("FS! ", 0);
    return smc;
}

// Every speed that reached the SMC lies within its fan's limits.
void checkWrites(const FakeHelperSMC& smc, bool floatKeys) {
    for (const auto& [key, bytes] : smc.writes) {
        if (key.size() != 4 || key[0] != 'F' || key[1] < '0' || key[1] > '1') continue;
        const std::string suffix = key.substr(2);
        if (suffix != "Tg" && suffix != "Mn") continue;
        const auto rpm = SMCCodec::decode(floatKeys ? "flt " : "fpe2", bytes);
        const Fan& fan = fans[key[1] - '0'];
        if (!rpm || *rpm < fan.minimum || *rpm > fan.maximum) std::abort();
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size == 0) return 0;
    const bool floatKeys = data[0] & 1;
    std::span<const uint8_t> rest(data + 1, size - 1);

    auto owned = machine(floatKeys);
    FakeHelperSMC& smc = *owned;
    DiagnosticLog log([](const DiagnosticLog::Entry&) {});
    log.setVerbose(true);  // so every debug line is built too
    double now = 1000;
    HelperController controller(std::move(owned), log, [&now] { return now; });
    const Uuid connections[] = {Uuid::random(), Uuid::random(), Uuid::random()};

    while (rest.size() >= ipc::frameLengthBytes) {
        const uint32_t length = ipc::bodyLength(rest);
        if (ipc::checkBodyLength(length) != ipc::FrameError::none ||
            rest.size() - ipc::frameLengthBytes < length)
            break;
        const auto decoded = ipc::decodeFrameBody(rest.subspan(ipc::frameLengthBytes, length));
        rest = rest.subspan(ipc::frameLengthBytes + length);
        if (!decoded.frame) continue;

        const ipc::Frame& frame = *decoded.frame;
        const Uuid& from = connections[frame.serial % std::size(connections)];
        if (frame.kind == ipc::FrameKind::reply) {
            controller.disconnected(from);
        } else if (auto reply = controller.handle(HelperRequest(frame.body), from)) {
            if (!reply->dictionary()) std::abort();
        }
        now += static_cast<double>((frame.serial >> 8) % 20);
        controller.tick();
        checkWrites(smc, floatKeys);
        smc.writes.clear();
    }
    return 0;
}
