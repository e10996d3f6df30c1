/*
 * Keeps each descriptor with one owner by leaving -1 behind whenever it is moved or closed;
 * destruction, Reset and move assignment all end in Close.
 */
#include "platform/fd/UniqueFd.h"

#include <cerrno>
#include <utility>

#include <fcntl.h>
#include <unistd.h>

TUniqueFd::~TUniqueFd()
{
    Close();
}

TUniqueFd::TUniqueFd(TUniqueFd&& other) noexcept : FFd(std::exchange(other.FFd, -1)) {}

TUniqueFd& TUniqueFd::operator=(TUniqueFd&& other) noexcept
{
    if (this != &other) {
        Reset(std::exchange(other.FFd, -1));
    }
    return *this;
}

void TUniqueFd::Reset(int fd) noexcept
{
    Close();
    FFd = fd;
}

int TUniqueFd::Close() noexcept
{
    if (FFd < 0) {
        return 0;
    }
    // The member is already -1 when close runs, so a failure is never retried on a number that may
    // since have been reused.
    const int result = ::close(std::exchange(FFd, -1));
    return result != 0 && errno != EINTR ? errno : 0;
}

int OpenPipe(TPipe& pipe, int flags)
{
    int ends[2];
    if (::pipe2(ends, flags) != 0) {
        return errno;
    }
    pipe.Read.Reset(ends[0]);
    pipe.Write.Reset(ends[1]);
    return 0;
}
