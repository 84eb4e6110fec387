# Build helpers shared by the top level and the test tree.

set(MVK_LIBS "" CACHE INTERNAL "")
set(MVK_PROGRAM_SOURCES
    agentd/movrik_agentd.cpp sender/movrik_sender.cpp get/movrik_get.cpp)

# A subsystem folder becomes library mvk_<name> from every .cpp in it, except the
# program entries, which are built as executables.
function(mvk_add_subsystem name)
  file(GLOB_RECURSE sources CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/${name}/*.cpp)
  foreach(entry ${MVK_PROGRAM_SOURCES})
    list(REMOVE_ITEM sources ${CMAKE_SOURCE_DIR}/${entry})
  endforeach()
  if(NOT sources)
    return()
  endif()
  add_library(mvk_${name} STATIC ${sources})
  target_include_directories(mvk_${name} PUBLIC ${CMAKE_SOURCE_DIR})
  target_compile_options(mvk_${name} PRIVATE -fno-exceptions -fno-rtti)
  target_link_libraries(mvk_${name} PUBLIC PkgConfig::PCRE2 OpenSSL::SSL OpenSSL::Crypto
                        Threads::Threads ${CMAKE_DL_LIBS})
  set_target_properties(mvk_${name} PROPERTIES POSITION_INDEPENDENT_CODE ON)
  set(MVK_LIBS ${MVK_LIBS} mvk_${name} CACHE INTERNAL "")
endfunction()

# The libraries of the three programs use the same names for their entries
# (parse_commandline, mvk_load_config, config_file): a program links only its own.
set(MVK_PROGRAM_LIBS mvk_agentd mvk_sender mvk_get)

# Link a target against every subsystem library at once: the libraries refer to each
# other in cycles, so the linker must rescan the group. A program passes its own
# program library as the second argument and gets none of the others.
function(mvk_link_all target)
  set(libs ${MVK_LIBS})
  if(ARGC GREATER 1)
    foreach(other ${MVK_PROGRAM_LIBS})
      if(NOT other STREQUAL ARGV1)
        list(REMOVE_ITEM libs ${other})
      endif()
    endforeach()
  endif()
  string(REPLACE ";" "," group "${libs}")
  target_link_libraries(${target} PRIVATE "$<LINK_GROUP:RESCAN,${group}>"
                        PkgConfig::PCRE2 OpenSSL::SSL OpenSSL::Crypto Threads::Threads
                        ${CMAKE_DL_LIBS})
  target_include_directories(${target} PRIVATE ${CMAKE_SOURCE_DIR})
endfunction()

function(mvk_add_program name source)
  if(NOT EXISTS ${CMAKE_SOURCE_DIR}/${source})
    return()
  endif()
  add_executable(${name} ${source})
  target_compile_options(${name} PRIVATE -fno-exceptions -fno-rtti)
  get_filename_component(folder ${source} DIRECTORY)
  mvk_link_all(${name} mvk_${folder})
endfunction()
