/*
 * Checks writeFileAtomically and createFolders against real files in a fresh temporary folder per
 * test. Each test first writes content and then checks the resulting file's text, its permission
 * bits and how many entries the folder holds. A replaced file must hold only the new content,
 * failures must leave the old content and no stray entries, and missing folders are created
 * owner-only.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <system_error>

#include "Platform/Foundation/AtomicFile.h"

namespace fs = std::filesystem;

namespace {

// mkdtemp rewrites the X's in place to make a new private folder. The destructor removes it with
// everything inside, so entries() counts only what the test made.
struct AtomicFileTest : ::testing::Test {
    fs::path folder;
    AtomicFileTest() {
        std::string pattern = (fs::temp_directory_path() / "zel-atomic-XXXXXX").string();
        folder = ::mkdtemp(pattern.data());
    }
    ~AtomicFileTest() override { fs::remove_all(folder); }
    static std::string read(const fs::path& path) {
        std::ifstream in(path);
        std::stringstream text;
        text << in.rdbuf();
        return text.str();
    }
    // Counts only the folder's top-level entries, enough to show that no temporary file stays
    // beside the target.
    size_t entries() const { return static_cast<size_t>(std::distance(fs::directory_iterator(folder), {})); }
};

TEST_F(AtomicFileTest, ReplacesTheWholeFileAndLeavesNothingBeside) {
    const fs::path file = folder / "state.json";
    zel::writeFileAtomically(file, "first, and longer");
    zel::writeFileAtomically(file, "second");
    EXPECT_EQ(read(file), "second");
    EXPECT_EQ(entries(), 1u);
    // Without a mode argument the file is owner read/write only.
    EXPECT_EQ(fs::status(file).permissions() & fs::perms::all, fs::perms::owner_read | fs::perms::owner_write);

    // A fixed umask makes the requested 0666 come out as 0644 whatever the environment's umask is.
    // The old umask is restored so later tests are unaffected.
    const mode_t previous = ::umask(022);
    zel::writeFileAtomically(folder / "log.csv", "a,b\n", 0666);
    ::umask(previous);
    EXPECT_EQ(fs::status(folder / "log.csv").permissions() & fs::perms::all,
              fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read | fs::perms::others_read);
}

TEST_F(AtomicFileTest, FailuresNameTheFileAndKeepTheOldContent) {
    const fs::path file = folder / "state.json";
    zel::writeFileAtomically(file, "kept");
    // A folder where the new file should go cannot be replaced by it.
    fs::create_directory(folder / "taken");
    try {
        zel::writeFileAtomically(folder / "taken", "lost");
        FAIL() << "replaced a folder";
    } catch (const std::system_error& e) {
        // The error text must contain the target's path.
        EXPECT_NE(std::string(e.what()).find((folder / "taken").string()), std::string::npos) << e.what();
    }
    EXPECT_EQ(read(file), "kept");
    // Two entries are expected: state.json and the taken folder.
    EXPECT_EQ(entries(), 2u);  // no temporary file left behind
    // A missing parent folder is not created by the write; it throws instead.
    EXPECT_THROW(zel::writeFileAtomically(folder / "missing" / "state.json", "x"), std::system_error);
}

TEST_F(AtomicFileTest, CreatesMissingFoldersPrivatelyAndRefusesAFileInThePath) {
    zel::createFolders(folder / "a" / "b");
    EXPECT_TRUE(fs::is_directory(folder / "a" / "b"));
    // New folders get owner-only access (0700).
    EXPECT_EQ(fs::status(folder / "a" / "b").permissions() & fs::perms::all, fs::perms::owner_all);
    zel::createFolders(folder / "a" / "b");  // existing ones are fine

    zel::writeFileAtomically(folder / "plain", "x");
    try {
        zel::createFolders(folder / "plain" / "sub");
        FAIL() << "made a folder under a file";
    } catch (const std::system_error& e) {
        // A regular file in the path is reported as not_a_directory.
        EXPECT_EQ(e.code(), std::errc::not_a_directory);
    }
}

}  // namespace
