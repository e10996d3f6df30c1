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
if(TOVRIN_SANITIZE)
    target_compile_options(tovrin_options INTERFACE -fsanitize=address,undefined -fno-omit-frame-pointer)
    target_link_options(tovrin_options INTERFACE -fsanitize=address,undefined)
endif()

if(NOT CMAKE_BUILD_TYPE AND NOT CMAKE_CONFIGURATION_TYPES)
    set(CMAKE_BUILD_TYPE RelWithDebInfo CACHE STRING "Build type" FORCE)
endif()
