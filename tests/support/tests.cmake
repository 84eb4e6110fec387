# The stand-in for a program's real-time clock that end-to-end suites preload into the
# real binaries. It is built without sanitizers: it only ever adds an offset, and a
# sanitizer runtime of its own would fight the one of the program it is loaded into.
add_library(mvk_clock_shift MODULE ${CMAKE_CURRENT_LIST_DIR}/clock_shift_preload.cpp)
target_compile_options(mvk_clock_shift PRIVATE -fno-sanitize=all)
target_link_options(mvk_clock_shift PRIVATE -fno-sanitize=all)
