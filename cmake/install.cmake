# Where `cmake --install` puts the programs and the sample configuration: the agent is
# a system daemon (sbin), the two tools are for every user (bin). The build makes no
# loadable modules or headers for others, so none are installed.
include(GNUInstallDirs)

foreach(program movrik_agentd movrik_sender movrik_get)
  if(NOT TARGET ${program})
    return()
  endif()
endforeach()

install(TARGETS movrik_agentd RUNTIME DESTINATION ${CMAKE_INSTALL_SBINDIR})
install(TARGETS movrik_sender movrik_get RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})

# An operator's configuration is never overwritten: the sample is copied only where no
# file of that name exists yet. The directory is worked out at install time so that
# `cmake --install --prefix` and DESTDIR are both honoured.
install(CODE "
  set(mvk_sysconfdir \"${CMAKE_INSTALL_SYSCONFDIR}\")
  if(NOT IS_ABSOLUTE \"\${mvk_sysconfdir}\")
    set(mvk_sysconfdir \"\${CMAKE_INSTALL_PREFIX}/\${mvk_sysconfdir}\")
  endif()
  set(mvk_conf \"\$ENV{DESTDIR}\${mvk_sysconfdir}/movrik_agentd.conf\")
  if(EXISTS \"\${mvk_conf}\")
    message(STATUS \"Keeping existing: \${mvk_conf}\")
  else()
    message(STATUS \"Installing: \${mvk_conf}\")
    file(MAKE_DIRECTORY \"\$ENV{DESTDIR}\${mvk_sysconfdir}\")
    file(COPY_FILE \"${CMAKE_SOURCE_DIR}/conf/movrik_agentd.conf\" \"\${mvk_conf}\")
    file(CHMOD \"\${mvk_conf}\" PERMISSIONS OWNER_READ OWNER_WRITE GROUP_READ WORLD_READ)
  endif()
")
