# Every outside dependency, found once. All are Debian packages installed by scripts/install-deps.
find_package(Threads REQUIRED)
find_package(CURL REQUIRED)
find_package(OpenSSL REQUIRED)
# Header-only use of Asio/Beast; no COMPONENTS (libboost-system is not installed on 1.74 and not needed).
find_package(Boost 1.74 REQUIRED)
find_package(SQLite3 REQUIRED)
find_package(date CONFIG REQUIRED)
find_package(Iconv REQUIRED)
# Debian's RapidJSON config defines no target, only RAPIDJSON_INCLUDE_DIRS.
find_package(RapidJSON REQUIRED)
add_library(tovrin_rapidjson INTERFACE)
target_include_directories(tovrin_rapidjson SYSTEM INTERFACE ${RAPIDJSON_INCLUDE_DIRS})
target_compile_definitions(tovrin_rapidjson INTERFACE RAPIDJSON_HAS_STDSTRING=1)

if(TOVRIN_BUILD_TESTS)
    find_package(GTest REQUIRED)
    include(GoogleTest)
endif()
if(TOVRIN_BUILD_BENCHMARKS)
    find_package(benchmark REQUIRED)
endif()
