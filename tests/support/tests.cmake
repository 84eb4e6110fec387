# The stand-in for a program's real-time clock that end-to-end suites preload into the
# real binaries. It is built without sanitizers: it only ever adds an offset, and a
# sanitizer runtime of its own would fight the one of the program it is loaded into.
add_library(mvk_clock_shift MODULE ${CMAKE_CURRENT_LIST_DIR}/clock_shift_preload.cpp)
target_compile_options(mvk_clock_shift PRIVATE -fno-sanitize=all)
target_link_options(mvk_clock_shift PRIVATE -fno-sanitize=all)

# The skip list of a test run: suites run through tests/support/skips.py under a CTest of
# their own, listed by scripts/skipped_tests.py from its JUnit file.
add_test(NAME support_skip_listing
         COMMAND python3 ${CMAKE_CURRENT_LIST_DIR}/skip_listing.py ${CMAKE_COMMAND} ${CMAKE_CTEST_COMMAND}
                 ${CMAKE_BINARY_DIR}/CTestCustom.cmake ${CMAKE_SOURCE_DIR}/scripts/skipped_tests.py)
set_tests_properties(support_skip_listing PROPERTIES LABELS support ENVIRONMENT PYTHONDONTWRITEBYTECODE=1)
