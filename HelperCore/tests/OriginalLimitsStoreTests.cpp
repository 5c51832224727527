// The helper's state folder where an administrator has put it in a folder
// other accounts may write: another account (nobody) acts on the path as it
// likes, and the helper (root) reads, writes and removes nothing but in a
// folder of its own it checked from the root, through that folder's
// descriptor. The positive controls keep limits as ever.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <grp.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <functional>
#include <random>
#include <sstream>

#include "Dictionaries.h"
#include "FakeHelperSMC.h"
#include "HelperCore/HelperController.h"
#include "HelperCore/OriginalLimitsStore.h"
#include "Platform/Testing/TempFolder.h"

using namespace zel;
namespace fs = std::filesystem;

namespace {

constexpr uid_t nobody = 65534;

// Runs `act` in a child that has become the other account; its exit status
// (0 when `act` says it did what it tried).
int asOtherAccount(const std::function<bool()>& act) {
    const pid_t child = ::fork();
    if (child == 0) {
        if (::setgroups(0, nullptr) != 0 || ::setresgid(nobody, nobody, nobody) != 0 ||
            ::setresuid(nobody, nobody, nobody) != 0)
            ::_exit(64);
        ::_exit(act() ? 0 : 1);
    }
    int status = 0;
    if (::waitpid(child, &status, 0) != child || !WIFEXITED(status)) return -1;
    return WEXITSTATUS(status);
}

std::string contents(const fs::path& file) {
    std::ifstream in(file);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

// Every entry under `folder` (links not followed) that root owns, other
// than `allowed` (when given) and what lies in it.
std::vector<fs::path> rootsEntries(const fs::path& folder, const fs::path& allowed = {}) {
    std::vector<fs::path> found;
    std::error_code ec;
    for (auto it = fs::recursive_directory_iterator(folder, ec); !ec && it != fs::recursive_directory_iterator();
         it.increment(ec)) {
        const fs::path path = it->path();
        if (!allowed.empty() && (path == allowed || path.string().starts_with(allowed.string() + "/"))) continue;
        struct stat st {};
        if (::lstat(path.c_str(), &st) == 0 && st.st_uid == 0) found.push_back(path);
    }
    return found;
}

struct StateFolderTest : ::testing::Test {
    void SetUp() override {
        if (::geteuid() != 0) GTEST_SKIP() << "needs root to act as another account";
        ASSERT_EQ(::chmod(base.path().c_str(), 0755), 0);
        ASSERT_EQ(::mkdir(rootOnly.c_str(), 0700), 0);
        OriginalLimitsStore(rootOnly.string()).save({{0, {3000, 6000}}});
        rootsFile = contents(rootOnly / OriginalLimitsStore::fileName);
        ASSERT_FALSE(rootsFile.empty());
        ASSERT_EQ(::mkdir(shared.c_str(), 0700), 0);
    }
    void TearDown() override {
        if (::geteuid() != 0) return;
        // The folder root keeps to itself is as it was.
        EXPECT_EQ(contents(rootOnly / OriginalLimitsStore::fileName), rootsFile);
        EXPECT_EQ(std::distance(fs::directory_iterator(rootOnly), fs::directory_iterator()), 1);
    }
    // The folder the administrator chose to put the state folder in.
    void share(mode_t mode) { ASSERT_EQ(::chmod(shared.c_str(), mode), 0); }

    const zel::testing::TempFolder base{"zel-state-", "/tmp"};
    const fs::path rootOnly = base / "root-only";
    const fs::path shared = base / "shared";
    const fs::path state = shared / "state";
    std::string rootsFile;
};

// Each way the other account may prepare the path, and what the helper
// makes of it; the last cases are the controls where it cannot.
struct FolderCase {
    const char* name;
    mode_t sharedMode;
    bool rootMadeItFirst;  // the helper's own folder was there before
    std::function<bool(const fs::path& state, const fs::path& rootOnly)> attack;  // as the other account
    bool attackWorks;
    std::string refusal;  // empty: the helper keeps its limits there
};

void PrintTo(const FolderCase& c, std::ostream* os) { *os << c.name; }

struct StateFolderCaseTest : StateFolderTest, ::testing::WithParamInterface<FolderCase> {};

TEST_P(StateFolderCaseTest, TheHelperWorksOnlyInAFolderOfItsOwn) {
    const FolderCase& c = GetParam();
    share(c.sharedMode);
    OriginalLimitsStore store(state.string());
    if (c.rootMadeItFirst) {
        ASSERT_EQ(::chmod(shared.c_str(), 0755), 0);
        store.save({{0, {1500, 6000}}});
        share(c.sharedMode);
    }
    if (c.attack) {
        EXPECT_EQ(asOtherAccount([&] { return c.attack(state, rootOnly); }), c.attackWorks ? 0 : 1);
    }

    const auto loaded = store.load();
    if (c.refusal.empty()) {
        // The controls: the helper's own folder keeps, replaces and lets go.
        store.save({{0, {1400, 6000}}});
        ASSERT_TRUE(store.load());
        EXPECT_EQ(store.load()->fans.at(0).minimum, 1400);
        EXPECT_TRUE(store.load()->owned);
        struct stat file {};
        ASSERT_EQ(::lstat(store.filePath().c_str(), &file), 0);
        EXPECT_EQ(file.st_mode & 0777, 0600u);
        EXPECT_EQ(file.st_uid, 0u);
        store.clear();
        EXPECT_FALSE(store.load());
        return;
    }
    ASSERT_TRUE(loaded);
    EXPECT_FALSE(loaded->owned) << "a refused folder's file is not the helper's to remove";
    EXPECT_TRUE(loaded->fans.empty());
    ASSERT_TRUE(loaded->problem);
    EXPECT_NE(loaded->problem->find(c.refusal), std::string::npos) << *loaded->problem;
    EXPECT_THROW(store.save({{0, {1400, 6000}}}), std::runtime_error);
    EXPECT_THROW(store.clear(), std::runtime_error);

    // A start over it, a client's change and the hand-back after it: the
    // fan's own reading stands, and nothing is written or removed there.
    auto machine = std::make_unique<test::FakeHelperSMC>();
    machine->setUI8("FNum", 1);
    machine->setFpe2("F0Mn", 1200);
    machine->setFpe2("F0Mx", 6000);
    machine->setFpe2("F0Tg", 1200);
    machine->setUI8("Ftst", 0);
    test::FakeHelperSMC* smc = machine.get();
    DiagnosticLog log([](const DiagnosticLog::Entry&) {});
    HelperController controller(std::move(machine), log, [] { return 0.0; },
                                std::make_shared<OriginalLimitsStore>(state.string()));
    EXPECT_EQ(controller.originalLimits().at(0).minimum, 1200);
    const Uuid app = Uuid::random();
    controller.handle(HelperRequest(test::dict({{"fanNumber", ipc::Value(uint64_t{0})},
                                                {"fanMinRPM", ipc::Value(uint64_t{2500})}})),
                      app);
    controller.disconnected(app);
    EXPECT_EQ(smc->number("F0Mn"), 1200.0);
    // Root's only entry there is the folder it made itself, wherever the
    // other account moved it.
    fs::path own;
    if (c.rootMadeItFirst) own = fs::exists(shared / "moved") ? shared / "moved" : state;
    EXPECT_EQ(rootsEntries(shared, own), std::vector<fs::path>{});
}

INSTANTIATE_TEST_SUITE_P(
    AnotherAccountAtThePath, StateFolderCaseTest,
    ::testing::Values(
        // Like /tmp: any account makes names in it, none renames another's.
        FolderCase{"ALinkToARootOnlyFolder", 01777, false,
                   [](const fs::path& state, const fs::path& rootOnly) {
                       return ::symlink(rootOnly.c_str(), state.c_str()) == 0;
                   },
                   true, "is not a folder (a symbolic link or another file)"},
        FolderCase{"AFolderOfItsOwnWithLimitsInIt", 01777, false,
                   [](const fs::path& state, const fs::path&) {
                       if (::mkdir(state.c_str(), 0700) != 0) return false;
                       std::ofstream(state / OriginalLimitsStore::fileName)
                           << R"({"fans": [{"id": 0, "minimum": 0, "maximum": 6000}]})";
                       return true;
                   },
                   true, "is owned by uid 65534"},
        // Not sticky: the helper's own folder there could be swapped for
        // another at any moment, so the place is refused as it is.
        FolderCase{"TheHelpersFolderSwappedForALink", 0777, true,
                   [](const fs::path& state, const fs::path& rootOnly) {
                       return ::rename(state.c_str(), (state.parent_path() / "moved").c_str()) == 0 &&
                              ::symlink(rootOnly.c_str(), state.c_str()) == 0;
                   },
                   true, "may be written by other users (mode 0777)"},
        FolderCase{"TheHelpersFolderLeftAlone", 0777, true, nullptr, false,
                   "may be written by other users (mode 0777)"},
        // The controls: in a sticky folder the helper's own folder cannot
        // be moved or replaced by anyone else, and serves.
        FolderCase{"TheHelpersFolderInAStickyFolder", 01777, true,
                   [](const fs::path& state, const fs::path& rootOnly) {
                       return ::rename(state.c_str(), (state.parent_path() / "moved").c_str()) == 0 ||
                              ::symlink(rootOnly.c_str(), state.c_str()) == 0;
                   },
                   false, ""},
        FolderCase{"MadeByTheHelperInAStickyFolder", 01777, false, nullptr, false, ""}),
    [](const auto& info) { return std::string(info.param.name); });

// The other account races the helper for the path while it keeps, reads and
// lets go of its limits hundreds of times, with whatever a seeded sequence
// of links, folders and renames gives. Whatever wins, root never writes,
// renames or removes anything but in a folder of its own: no file of root's
// lies anywhere else under the shared folder, and the root-only folder the
// links point at is untouched (checked at the end of every test).
TEST_F(StateFolderTest, RacingForThePathNeverMovesTheHelpersWorkElsewhere) {
    share(01777);
    const fs::path mine = shared / "mine";
    // The other account has the path first; the helper starts once it has.
    int ready[2];
    ASSERT_EQ(::pipe(ready), 0);
    const pid_t attacker = ::fork();
    if (attacker == 0) {
        ::close(ready[0]);
        if (::setgroups(0, nullptr) != 0 || ::setresgid(nobody, nobody, nobody) != 0 ||
            ::setresuid(nobody, nobody, nobody) != 0)
            ::_exit(64);
        ::mkdir(mine.c_str(), 0777);
        std::mt19937 random(79);
        const char first = ::symlink(rootOnly.c_str(), state.c_str()) == 0 ? 'y' : 'n';
        if (::write(ready[1], &first, 1) != 1) ::_exit(65);
        ::close(ready[1]);
        // What succeeds depends on who has the path at that moment; its
        // own link, at least, it takes away again.
        int acted = 0;
        for (int i = 0; i < 20000; ++i) {
            switch (random() % 4) {
                case 0: acted += ::symlink(rootOnly.c_str(), state.c_str()) == 0; break;
                case 1: acted += ::symlink(mine.c_str(), state.c_str()) == 0; break;
                case 2: acted += ::mkdir(state.c_str(), 0777) == 0; break;
                default:
                    acted += ::unlink(state.c_str()) == 0 || ::rmdir(state.c_str()) == 0 ||
                             ::rename(state.c_str(), (shared / ("away" + std::to_string(i))).c_str()) == 0;
            }
        }
        ::_exit(first == 'y' && acted > 0 ? 0 : 1);
    }
    ::close(ready[1]);
    char first = 0;
    ASSERT_EQ(::read(ready[0], &first, 1), 1);
    ::close(ready[0]);
    OriginalLimitsStore store(state.string());
    int kept = 0;
    for (int i = 0; i < 400; ++i) {
        try {
            store.save({{0, {1500, 6000}}});
            ++kept;
            // Saved: only into a folder of root's own, which then stays its own.
            struct stat folder {};
            ASSERT_EQ(::lstat(state.c_str(), &folder), 0);
            EXPECT_TRUE(S_ISDIR(folder.st_mode) && folder.st_uid == 0);
        } catch (const std::runtime_error&) {
        }
        if (const auto loaded = store.load(); loaded && loaded->owned) {
            EXPECT_FALSE(loaded->problem);
        }
        try {
            store.clear();
        } catch (const std::runtime_error&) {
        }
    }
    int status = 0;
    ASSERT_EQ(::waitpid(attacker, &status, 0), attacker);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    struct stat folder {};
    const bool ownFolder = ::lstat(state.c_str(), &folder) == 0 && S_ISDIR(folder.st_mode) && folder.st_uid == 0;
    EXPECT_EQ(rootsEntries(shared, ownFolder ? state : fs::path()), std::vector<fs::path>{});
    EXPECT_EQ(kept > 0, ownFolder);
}

}  // namespace
