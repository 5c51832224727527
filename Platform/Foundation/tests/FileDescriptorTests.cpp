/*
 * Uses a pipe's two descriptors to check that FileDescriptor closes what it owns exactly once. It
 * must hand its descriptor over on move or release, and it defaults to -1.
 */
#include <gtest/gtest.h>
#include <fcntl.h>
#include <unistd.h>

#include "Platform/Foundation/FileDescriptor.h"

using zel::FileDescriptor;

namespace {
// fcntl with F_GETFD returns -1 for a descriptor that is not open.
bool isOpen(int fd) { return ::fcntl(fd, F_GETFD) != -1; }
}  // namespace

TEST(FileDescriptor, ClosesWhatItOwnsOnceAndHandsItOverOnMoveOrRelease) {
    int ends[2];
    ASSERT_EQ(::pipe(ends), 0);
    {
        FileDescriptor read(ends[0]);
        FileDescriptor moved(std::move(read));
        EXPECT_FALSE(read.valid());
        EXPECT_TRUE(moved);
        FileDescriptor write(ends[1]);
        const int kept = write.release();
        EXPECT_FALSE(write);
        write.reset(kept);
        // Move assignment first closes the descriptor the target already holds.
        write = std::move(moved);  // closes the write end, takes the read end
        EXPECT_FALSE(isOpen(ends[1]));
        EXPECT_EQ(write.get(), ends[0]);
        EXPECT_TRUE(isOpen(ends[0]));
    }
    // Leaving the scope closed the read end, now held by write.
    EXPECT_FALSE(isOpen(ends[0]));
    FileDescriptor none;
    EXPECT_EQ(none.get(), -1);
}
