/*
 * Checks the ownership rules of TUniqueFd on real pipes: a move empties its source, Close and
 * Reset give the descriptor up to the system, and Release hands it on still open. The tests copy
 * the raw numbers out first, because an owner that has been emptied can no longer say which
 * descriptor to ask IsOpen about.
 */
#include "platform/fd/UniqueFd.h"

#include <cerrno>
#include <utility>

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

namespace {

// F_GETFD only reads the descriptor's flags, so it fails on a closed number and changes nothing on
// an open one.
bool IsOpen(int fd)
{
    return ::fcntl(fd, F_GETFD) != -1;
}

TEST(UniqueFd, ClosesExactlyOnceWhoeverOwnsItLast)
{
    TPipe pipe;
    ASSERT_EQ(0, OpenPipe(pipe, O_CLOEXEC));
    const int read = pipe.Read.Get();
    const int write = pipe.Write.Get();
    EXPECT_NE(0, ::fcntl(read, F_GETFD) & FD_CLOEXEC);
    {
        TUniqueFd moved(std::move(pipe.Read));
        EXPECT_FALSE(pipe.Read.Valid());
        EXPECT_EQ(read, moved.Get());
        TUniqueFd assigned;
        assigned = std::move(moved);
        EXPECT_TRUE(IsOpen(read));
    }
    EXPECT_FALSE(IsOpen(read));

    EXPECT_EQ(0, pipe.Write.Close());
    EXPECT_FALSE(pipe.Write.Valid());
    EXPECT_FALSE(IsOpen(write));
    // A second close must not close a descriptor the number has been given to since.
    TPipe reused;
    // The system gives out the lowest free numbers, so this pipe normally lands on the two just
    // closed.
    ASSERT_EQ(0, OpenPipe(reused, 0));
    EXPECT_EQ(0, pipe.Write.Close());
    EXPECT_TRUE(IsOpen(reused.Read.Get()));
    EXPECT_TRUE(IsOpen(reused.Write.Get()));
}

TEST(UniqueFd, ResetClosesTheOldDescriptorReleaseKeepsItOpen)
{
    TPipe pipe;
    ASSERT_EQ(0, OpenPipe(pipe, 0));
    const int old = pipe.Read.Get();
    pipe.Read.Reset(::dup(pipe.Write.Get()));
    EXPECT_FALSE(IsOpen(old));
    EXPECT_TRUE(IsOpen(pipe.Read.Get()));

    // Given up, it stays open for whoever takes it.
    const int kept = pipe.Write.Release();
    EXPECT_FALSE(pipe.Write.Valid());
    EXPECT_TRUE(IsOpen(kept));
    const TUniqueFd taker(kept);
}

TEST(UniqueFd, PipeFailureReportsTheErrorAndLeavesTheEndsEmpty)
{
    TPipe pipe;
    EXPECT_EQ(EINVAL, OpenPipe(pipe, -1));
    EXPECT_FALSE(pipe.Read.Valid());
    EXPECT_FALSE(pipe.Write.Valid());
}

} // namespace
