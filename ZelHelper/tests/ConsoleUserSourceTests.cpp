// The helper's source of who is at the machine, against the real simulated
// machine.
#include <gtest/gtest.h>

#include <unistd.h>

#include <chrono>
#include <optional>
#include <vector>

#include <asio/io_context.hpp>

#include "MachineSim/Testing/SimulatedMachine.h"
#include "ZelHelper/ConsoleUserSource.h"

using namespace zel;
using zel::machine::testing::SimulatedMachine;

namespace {

struct MachineConsoleUserTest : ::testing::Test {
    SimulatedMachine sim;
    asio::io_context context;
    std::vector<std::optional<uid_t>> answers;
    std::vector<std::string> distrust;
    std::unique_ptr<MachineConsoleUser> source;

    void SetUp() override {
        sim.exportDirectory();
        source = std::make_unique<MachineConsoleUser>(
            context, sim.platformSocketPath(), [this](std::optional<uid_t> user) { answers.push_back(user); },
            [this](const std::string& why) { distrust.push_back(why); });
    }

    // Runs the source's loop until it has had `count` answers in all.
    bool answered(size_t count) {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while (answers.size() < count && std::chrono::steady_clock::now() < deadline)
            context.run_one_until(deadline);
        return answers.size() >= count;
    }
};

// Asked once, the source hears of every later change as the machine tells
// it, an absence shorter than its once-a-second question included.
TEST_F(MachineConsoleUserTest, HearsEachChangeTheMachineTellsWithoutAskingAgain) {
    source->ask();
    ASSERT_TRUE(answered(1));
    EXPECT_EQ(answers[0], ::getuid());

    sim.setConsoleUser(std::nullopt);
    sim.setConsoleUser(::getuid());
    sim.setConsoleUser(4242);
    ASSERT_TRUE(answered(4));
    EXPECT_EQ(answers, (std::vector<std::optional<uid_t>>{::getuid(), std::nullopt, ::getuid(), 4242u}));

    // The question still gets its answer on the same connection, in step.
    source->ask();
    ASSERT_TRUE(answered(5));
    EXPECT_EQ(answers.back(), 4242u);
    sim.setConsoleUser(::getuid());
    ASSERT_TRUE(answered(6));
    EXPECT_EQ(answers.back(), ::getuid());
    EXPECT_TRUE(distrust.empty());
}

}  // namespace
