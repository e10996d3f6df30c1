# One INTERFACE target carries the language level, the include root and the warnings for every target.
add_library(tovrin_options INTERFACE)
add_library(Tovrin::options ALIAS tovrin_options)

target_compile_features(tovrin_options INTERFACE cxx_std_20)
set(CMAKE_CXX_EXTENSIONS OFF)
target_include_directories(tovrin_options INTERFACE ${PROJECT_SOURCE_DIR})
target_compile_options(tovrin_options INTERFACE
    -Wall -Wextra -Wpedantic -Wshadow -Wold-style-cast -Wnon-virtual-dtor)
if(TOVRIN_WERROR)
    target_compile_options(tovrin_options INTERFACE -Werror)
endif()
if(TOVRIN_SANITIZE AND TOVRIN_TSAN)
    message(FATAL_ERROR "TOVRIN_SANITIZE and TOVRIN_TSAN cannot be combined; build them in two folders")
endif()
if(TOVRIN_SANITIZE)
    # The library's own checks too: an index out of range or a bad iterator stops at once.
    target_compile_definitions(tovrin_options INTERFACE _GLIBCXX_ASSERTIONS)
    target_compile_options(tovrin_options INTERFACE -fsanitize=address,undefined -fno-omit-frame-pointer)
    target_link_options(tovrin_options INTERFACE -fsanitize=address,undefined)
endif()
if(TOVRIN_TSAN)
    # Asio's handler fences (atomic_thread_fence) are not modelled by the sanitizer, which warns of them; the
    # scheduler's mutex orders the same accesses, so nothing goes unseen.
    target_compile_options(tovrin_options INTERFACE -fsanitize=thread -fno-omit-frame-pointer -Wno-tsan)
    target_link_options(tovrin_options INTERFACE -fsanitize=thread)
endif()

if(NOT CMAKE_BUILD_TYPE AND NOT CMAKE_CONFIGURATION_TYPES)
    set(CMAKE_BUILD_TYPE RelWithDebInfo CACHE STRING "Build type" FORCE)
endif()
