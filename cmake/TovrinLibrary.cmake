# Translation units with Asio/Beast need up to 3.5 GB each to compile (more with the sanitizers). Targets that
# hold them compile in a small pool, and every other target in a pool sized so that both together stay
# within the machine's memory.
cmake_host_system_information(RESULT tovrin_memory_mb QUERY TOTAL_PHYSICAL_MEMORY)
math(EXPR tovrin_heavy_jobs "${tovrin_memory_mb} / 8000")
math(EXPR tovrin_compile_jobs "${tovrin_memory_mb} / 2500")
foreach(pool tovrin_heavy_jobs tovrin_compile_jobs)
    if(${pool} LESS 1)
        set(${pool} 1)
    endif()
endforeach()
set_property(GLOBAL APPEND PROPERTY JOB_POOLS tovrin_heavy=${tovrin_heavy_jobs} tovrin_compile=${tovrin_compile_jobs})
set(CMAKE_JOB_POOL_COMPILE tovrin_compile)

# tovrin_heavy(<target>...): compile these targets in the memory-bounded pool.
function(tovrin_heavy)
    foreach(target IN LISTS ARGN)
        set_target_properties(${target} PROPERTIES JOB_POOL_COMPILE tovrin_heavy)
    endforeach()
endfunction()

# tovrin_library(NAME <target> [EXCLUDE <file>...])
# One static library per folder, made of every .cpp below the calling folder. A folder that has no
# sources yet gives an empty library, so the edges between libraries can be declared from the start.
function(tovrin_library)
    cmake_parse_arguments(ARG "" "NAME;ALIAS" "EXCLUDE" ${ARGN})
    file(GLOB_RECURSE sources CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp)
    file(GLOB_RECURSE headers CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.h)
    foreach(excluded IN LISTS ARG_EXCLUDE)
        list(REMOVE_ITEM sources ${CMAKE_CURRENT_SOURCE_DIR}/${excluded})
    endforeach()
    if(NOT sources)
        set(sources ${PROJECT_SOURCE_DIR}/cmake/empty.cpp)
    endif()
    add_library(${ARG_NAME} STATIC ${sources} ${headers})
    target_link_libraries(${ARG_NAME} PUBLIC Tovrin::options)
    if(ARG_ALIAS)
        add_library(${ARG_ALIAS} ALIAS ${ARG_NAME})
    endif()
endfunction()

# tovrin_program_suffix(<target> <suffix>)
# A test or benchmark program names itself as the program whose suffix it gets: "" the service, "_Settings" the
# settings program.
function(tovrin_program_suffix target suffix)
    target_sources(${target} PRIVATE ${PROJECT_SOURCE_DIR}/tests/support/ProgramBuild.cpp)
    target_compile_definitions(${target} PRIVATE TOVRIN_PROGRAM_SUFFIX="${suffix}")
endfunction()

# tovrin_test(NAME <target> LIBS <libs>... [MAIN <target>] [PROGRAM_SUFFIX <suffix>])
# One test executable per folder of tests/, made of every Test*.cpp in it. MAIN names the library that brings
# main() (GoogleTest's own by default). Built as the service unless PROGRAM_SUFFIX says otherwise.
function(tovrin_test)
    cmake_parse_arguments(ARG "" "NAME;MAIN;PROGRAM_SUFFIX" "LIBS" ${ARGN})
    if(NOT ARG_MAIN)
        set(ARG_MAIN GTest::gmock_main)
    endif()
    file(GLOB sources CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/Test*.cpp)
    if(NOT sources)
        return()
    endif()
    add_executable(${ARG_NAME} ${sources})
    tovrin_program_suffix(${ARG_NAME} "${ARG_PROGRAM_SUFFIX}")
    target_link_libraries(${ARG_NAME} PRIVATE ${ARG_LIBS} tovrin_testsupport ${ARG_MAIN})
    # Labelled by folder, so a pass can run the tests of some folders only (ctest -L).
    get_filename_component(folder ${CMAKE_CURRENT_SOURCE_DIR} NAME)
    gtest_discover_tests(${ARG_NAME} DISCOVERY_MODE PRE_TEST DISCOVERY_TIMEOUT 60
        PROPERTIES ENVIRONMENT "QT_QPA_PLATFORM=offscreen" LABELS ${folder})
endfunction()

# tovrin_benchmark(NAME <target> LIBS <libs>... [PROGRAM_SUFFIX <suffix>])
# One benchmark executable per folder of tests/, made of every Bench*.cpp in it. Not run by ctest.
function(tovrin_benchmark)
    cmake_parse_arguments(ARG "" "NAME;PROGRAM_SUFFIX" "LIBS" ${ARGN})
    file(GLOB sources CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/Bench*.cpp)
    if(NOT sources OR NOT TOVRIN_BUILD_BENCHMARKS)
        return()
    endif()
    add_executable(${ARG_NAME} ${sources})
    tovrin_program_suffix(${ARG_NAME} "${ARG_PROGRAM_SUFFIX}")
    target_link_libraries(${ARG_NAME} PRIVATE ${ARG_LIBS} tovrin_testsupport benchmark::benchmark_main)
endfunction()
