/*
 * Tests the test support helpers: temporary folders, scoped environment variables, whole-file
 * reads and writes, and running a program with its output captured and a chosen environment. Each
 * test checks what a helper visibly does to the file system, the environment or the returned run.
 */
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <cstdlib>
#include <stdexcept>

#include "Platform/Testing/Files.h"
#include "Platform/Testing/Program.h"
#include "Platform/Testing/ScopedEnvironment.h"
#include "Platform/Testing/TempFolder.h"

using zel::testing::readFile;
using zel::testing::ScopedEnvironment;
using zel::testing::TempFolder;
using zel::testing::writeFile;
namespace fs = std::filesystem;

namespace {

// Returns the variable as an optional, so a missing variable and an empty value compare
// differently.
std::optional<std::string> variable(const char* name) {
    const char* value = std::getenv(name);
    return value ? std::optional<std::string>(value) : std::nullopt;
}

}  // namespace

TEST(TempFolder, IsPrivateNamedByItsPrefixAndGoesWithEverythingInIt) {
    fs::path kept;
    {
        const TempFolder folder("zel-support-");
        kept = folder.path();
        EXPECT_TRUE(fs::equivalent(kept.parent_path(), fs::temp_directory_path()));
        EXPECT_TRUE(kept.filename().string().starts_with("zel-support-"));
        struct stat st {};
        ASSERT_EQ(::stat(kept.c_str(), &st), 0);
        // Masking with 07777 keeps the permission, setuid, setgid and sticky bits and drops the
        // file type, so only an exact 0700 passes.
        EXPECT_EQ(st.st_mode & 07777, 0700u);
        fs::create_directories(folder / "a" / "b");
        writeFile(folder / "a" / "b" / "file", "x");
        // A second folder with the same prefix, created and removed within this line, must get a
        // different name.
        EXPECT_NE(TempFolder("zel-support-").path(), kept) << "every folder is new";
    }
    EXPECT_FALSE(fs::exists(kept));
}

TEST(TempFolder, SocketFoldersStayUnderTmpWhateverTmpdirSays) {
    const TempFolder deep("zel-support-");
    // A 150-character folder name makes $TMPDIR too deep for a Unix socket path, which is why
    // socketParent exists.
    const fs::path longParent = deep / std::string(150, 'd');
    fs::create_directories(longParent);
    const ScopedEnvironment tmpdir("TMPDIR", longParent.string());
    const TempFolder sockets("zel-sock-", zel::testing::socketParent);
    EXPECT_EQ(sockets.path().parent_path(), fs::path("/tmp"));
    // The default constructor follows $TMPDIR as it is now, while the socket folder above ignored
    // it.
    EXPECT_EQ(TempFolder("zel-support-").path().parent_path(), longParent);
}

TEST(TempFolder, AMissingParentIsAnError) {
    // mkdtemp fails when the parent does not exist, and the constructor turns that failure into a
    // runtime_error.
    EXPECT_THROW(TempFolder("x-", "/nonexistent/zel-support"), std::runtime_error);
}

TEST(ScopedEnvironment, PutsBackWhatWasThereOrRemovesWhatWasNot) {
    const char* name = "ZEL_SUPPORT_TEST_VARIABLE";
    ::unsetenv(name);
    {
        ScopedEnvironment outer(name, "first");
        EXPECT_EQ(variable(name), "first");
        {
            ScopedEnvironment inner(name, std::nullopt);
            EXPECT_EQ(variable(name), std::nullopt);
            inner.set("second");
            EXPECT_EQ(variable(name), "second");
        }
        EXPECT_EQ(variable(name), "first");
        {
            ScopedEnvironment remembered(name);
            EXPECT_EQ(variable(name), "first") << "left alone until changed";
            // Unsetting inside a scope that only remembered the value still restores that value
            // when the scope ends.
            remembered.unset();
        }
        EXPECT_EQ(variable(name), "first");
        outer.set("");
        EXPECT_EQ(variable(name), "") << "empty is not unset";
    }
    EXPECT_EQ(variable(name), std::nullopt);
}

TEST(Files, ReadBackByteForByteAndFailuresShow) {
    const TempFolder folder;
    // The bytes include a NUL, CR LF and 0xff, to show that nothing is cut short at a zero byte or
    // translated.
    const std::string bytes("a\0b\r\n\xff", 6);
    writeFile(folder / "f", bytes);
    EXPECT_EQ(readFile(folder / "f"), bytes);
    writeFile(folder / "f", "short");
    EXPECT_EQ(readFile(folder / "f"), "short") << "replaced, not appended";
    // A missing file reads as empty instead of throwing, whereas writing into a missing folder
    // throws.
    EXPECT_EQ(readFile(folder / "missing"), "");
    EXPECT_THROW(writeFile(folder / "no-folder" / "f", "x"), std::runtime_error);
}

TEST(RunProgram, HandsBackStatusAndBothStreamsWithTheGivenEnvironment) {
    using zel::testing::environmentWith;
    using zel::testing::runProgram;
    // More than a pipe holds on both streams, so reading one while the
    // program blocks on the other would hang.
    const auto run = runProgram({"/bin/sh", "-c", "head -c 200000 /dev/zero; head -c 100000 /dev/zero >&2; "
                                                  "printf %s \"$ZEL_RUN_PROBE\" >&2; exit 3"},
                                environmentWith({{"ZEL_RUN_PROBE", "given"}}));
    EXPECT_EQ(run.status, 3);
    EXPECT_EQ(run.out.size(), 200000u);
    // 100000 zero bytes plus the five bytes of "given" taken from $ZEL_RUN_PROBE.
    EXPECT_EQ(run.err.size(), 100005u);
    EXPECT_EQ(run.err.substr(100000), "given");

    // Arguments reach the program as they are, without a shell in between.
    const auto echo = runProgram({"/bin/echo", "a b", "$HOME"}, {});
    EXPECT_EQ(echo.status, 0);
    EXPECT_EQ(echo.out, "a b $HOME\n");

    EXPECT_EQ(runProgram({"/nonexistent/program"}, {}).status, -1);
}
