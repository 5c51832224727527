#pragma once

#include <sys/types.h>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "Platform/Foundation/Json.h"
#include "Platform/Testing/TempFolder.h"

namespace zel::machine::testing {

struct SimulatedMachineOptions {
    std::string profile = "apple-silicon-laptop";  // built-in name or path
    bool manualTime = true;                        // move it with advance()
    // Who may write SMC keys (see zel-machine --help); neither means nobody.
    std::optional<std::string> writerExecutable;
    std::optional<uid_t> writerUid;
    uint64_t seed = 1;
    bool smcAbsent = false;
    // Launch daemons its service manager knows: property-list name → program.
    std::vector<std::pair<std::string, std::string>> daemons;
    // "NAME=value" for every daemon's environment (ZEL_MACHINE_DIR is set already).
    std::vector<std::string> daemonEnvironment;
    bool autoApprove = false;  // registering a daemon approves it
    // How long a daemon has to end after SIGTERM before SIGKILL (the
    // machine's own default when unset). A test that checks a daemon ends by
    // itself, not how soon, gives it a loaded machine's time.
    std::optional<double> daemonStopSeconds;
    std::vector<std::string> extraArguments;
    // Where the machine's own lines (its standard error) are appended;
    // empty: the test's standard error.
    std::string logPath;
};

// The real simulator process, serving in a fresh temporary folder of its
// own, for integration tests. Hand directory() to the code under test as
// ZEL_MACHINE_DIR. Construct it on a thread that outlives it: the process
// is also stopped when that thread ends. It runs in a process group of its
// own, out of reach of the job control of the shell that started the test
// run. Throws std::runtime_error when the simulator does not come up.
class SimulatedMachine {
public:
    explicit SimulatedMachine(SimulatedMachineOptions options = {});
    ~SimulatedMachine();  // stops the process and removes the folder

    SimulatedMachine(const SimulatedMachine&) = delete;
    SimulatedMachine& operator=(const SimulatedMachine&) = delete;

    const std::string& directory() const { return directory_; }
    std::string smcSocketPath() const;
    std::string controlSocketPath() const;
    std::string platformSocketPath() const;
    std::string serviceManagerSocketPath() const;
    pid_t pid() const { return pid_; }
    // Sets ZEL_MACHINE_DIR to directory() in this process, for code under
    // test that finds the machine through the environment. Call it before
    // other threads start (setenv is not thread-safe).
    void exportDirectory() const;

    // One control request; the reply as sent ({"ok": false, ...} included).
    Json request(const Json& command);
    // One control request that must succeed; throws std::runtime_error with
    // the simulator's error otherwise.
    Json command(const Json& command);

    void advance(double seconds);
    void setLoad(double load);
    void setAmbient(double celsius);
    // The user at the machine; absent: nobody. The simulator starts with
    // the user that runs it (the test's own).
    void setConsoleUser(std::optional<uid_t> uid);
    Json fans();
    Json status();
    // An operator write (encoded in the key's type); throws when refused.
    void write(const std::string& key, double value);
    // The reply of "read" (value, bytes, type...); throws when the key answers an error.
    Json read(const std::string& key);
    // {"kind": ..., ...} as the "fault" command takes it.
    void inject(Json fault);
    void clearFaults();

    // The allowed writer's last writes as the SMC took them in, oldest
    // first: {"key", "at" (CLOCK_MONOTONIC seconds), "stalled"}.
    Json smcWrites();

    // The launch daemons as the control tool lists them.
    Json daemons();
    // The operator acting on a daemon: "register", "unregister", "approve" or "revoke".
    void daemon(const std::string& action, const std::string& name);

    // Sends a signal to the machine while it runs (SIGSTOP to stall it);
    // false once stopped, never a signal to a pid it no longer holds.
    bool signal(int signo);

    // SIGTERM and wait; the exit status (or -1 when it had to be killed).
    int stop();

    // The simulator binary this library was built with.
    static std::string binaryPath();

private:
    zel::testing::TempFolder folder_;
    std::string directory_;
    pid_t pid_ = -1;
};

}  // namespace zel::machine::testing
