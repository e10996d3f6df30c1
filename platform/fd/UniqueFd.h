#pragma once

#include <utility>

/// Owns one file descriptor and closes it when it goes; -1 when it owns none. Moves, never copies.
class TUniqueFd
{
public:
    TUniqueFd() = default;
    explicit TUniqueFd(int fd) noexcept : FFd(fd) {}
    ~TUniqueFd();
    TUniqueFd(TUniqueFd&& other) noexcept;
    TUniqueFd& operator=(TUniqueFd&& other) noexcept;
    TUniqueFd(const TUniqueFd&) = delete;
    TUniqueFd& operator=(const TUniqueFd&) = delete;

    int Get() const { return FFd; }
    bool Valid() const { return FFd >= 0; }
    /// Gives the descriptor up without closing it; -1 when none is held.
    int Release() noexcept { return std::exchange(FFd, -1); }
    /// Closes the descriptor held (if any) and takes `fd`.
    void Reset(int fd = -1) noexcept;
    /// Closes now, so that a failed close can be reported: 0, or the errno of the failure. The descriptor is
    /// gone either way; an interrupted close counts as done (Linux frees the descriptor before it is
    /// interrupted).
    int Close() noexcept;

private:
    int FFd = -1;
};

/// Both ends of a pipe.
struct TPipe
{
    TUniqueFd Read;
    TUniqueFd Write;
};

/// A new pipe with `flags` as pipe2 takes them (O_CLOEXEC, O_NONBLOCK); 0, or the errno of the failure.
int OpenPipe(TPipe& pipe, int flags);
