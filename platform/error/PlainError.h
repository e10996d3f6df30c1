#pragma once

#include <exception>
#include <stdexcept>

/// Runs `work` and returns what it returns; whatever std::exception it raises leaves as a plain
/// std::runtime_error with the same message, so callers catch one type and never see the library's or the
/// platform's own.
template <class TWork> auto WithPlainErrors(TWork&& work) -> decltype(work())
{
    try {
        return work();
    } catch (const std::exception& e) {
        throw std::runtime_error(e.what());
    }
}
