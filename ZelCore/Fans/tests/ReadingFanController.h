#pragma once

// A fan controller that finds its fans and reads the SMC itself, at once and
// on the calling thread: what the fan-control tests drive by hand where the
// application samples on its own queue.

#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "SMCKit/SMC.h"
#include "ZelCore/Fans/FanController.h"
#include "ZelCore/Hardware/UpToDateInfo.h"

namespace zel::testing {

class ReadingFanController final : public FanController {
public:
    // `smc` may be null: no fans, nothing read or verified, writes still go
    // to `helper`. The fans are found and their speeds read at once.
    ReadingFanController(rt::Executor& mainLoop, std::shared_ptr<SMC> smc, FanHardwareClient& helper,
                         const HardwareInfo& hardware, DiagnosticLog& log,
                         std::vector<std::string> twoFanModelsToRename =
                             UpToDateInfo::shared().modelsWithTwoFansToRename())
        : FanController(mainLoop, DiscoverLater{}, helper, hardware, log, std::move(twoFanModelsToRename)),
          smc_(std::move(smc)) {
        adopt(discover(smc_), hardware);
        refreshActualRPMs();
    }

    // A sample's read and its taking, now.
    void refreshActualRPMs() { takeReadings(read(smc_.get(), readPlan())); }
    // Verification over a read made now.
    using FanController::verifyAndRepair;
    void verifyAndRepair() { FanController::verifyAndRepair(read(smc_.get(), readPlan())); }

private:
    std::shared_ptr<SMC> smc_;
};

}  // namespace zel::testing
