# Loadable module fixtures for test_runtime_modules: one shared object per variant of
# tests/runtime/fixtures/test_module.cpp, all in one directory handed to the test.
set(mvk_test_module_dir ${CMAKE_BINARY_DIR}/tests/runtime/modules)

function(mvk_test_module name)
  set(target mvk_test_module_${name})
  add_library(${target} SHARED ${CMAKE_CURRENT_LIST_DIR}/fixtures/test_module.cpp)
  target_include_directories(${target} PRIVATE ${CMAKE_SOURCE_DIR})
  target_compile_definitions(${target} PRIVATE MODULE_NAME="${name}" ${ARGN})
  set_target_properties(${target} PROPERTIES PREFIX "" OUTPUT_NAME ${name}
                        LIBRARY_OUTPUT_DIRECTORY ${mvk_test_module_dir})
  if(TARGET test_runtime_modules)
    add_dependencies(test_runtime_modules ${target})
  endif()
endfunction()

mvk_test_module(full MODULE_FULL MODULE_KEY="test.module")
mvk_test_module(bare)
mvk_test_module(version1 MODULE_VERSION=1)
mvk_test_module(version3 MODULE_VERSION=3)
mvk_test_module(init_fail MODULE_INIT_FAIL)
mvk_test_module(uninit MODULE_UNINIT)
mvk_test_module(uninit_fail MODULE_UNINIT_FAIL)
mvk_test_module(clash_a MODULE_KEY="test.clash")
mvk_test_module(clash_b MODULE_KEY="test.clash")
mvk_test_module(builtin_clash MODULE_KEY="test.builtin")

if(TARGET test_runtime_modules)
  target_compile_definitions(test_runtime_modules PRIVATE MVK_TEST_MODULE_DIR="${mvk_test_module_dir}")
  # modules resolve the program's log front end at load time, as they do in the agent
  set_target_properties(test_runtime_modules PROPERTIES ENABLE_EXPORTS ON)
endif()
