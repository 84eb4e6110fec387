# Where `cmake --install` puts the programs and the daemon's configuration: the agent is
# a system daemon (sbin), the two tools are for every user (bin). The build makes no
# loadable modules or headers for others, so none are installed.
include(GNUInstallDirs)

foreach(program movrik_agentd movrik_sender movrik_get)
  if(NOT TARGET ${program})
    return()
  endif()
endforeach()

# Directories the install creates are 0755 whatever the umask it runs under: nothing
# another user could write may sit on the path of a program or file root runs or reads.
set(CMAKE_INSTALL_DEFAULT_DIRECTORY_PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE
    GROUP_READ GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)

install(TARGETS movrik_agentd RUNTIME DESTINATION ${CMAKE_INSTALL_SBINDIR})
install(TARGETS movrik_sender movrik_get RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})

# The configuration made for the daemon goes to <sysconfdir>/movrik/movrik_agentd.conf,
# the agent's default path when the prefix is /usr. An operator's file is never
# overwritten: it is copied only where no file of that name exists yet. The directory is
# worked out at install time, when --prefix and DESTDIR are known, by the rule
# GNUInstallDirs applies at configure time: the prefixes / and /usr keep their
# configuration in /etc, a prefix /opt/<name> in /etc/opt/<name>.
install(CODE "
  set(mvk_conf_source \"${CMAKE_SOURCE_DIR}/conf/movrik_agentd.daemon.conf\")
  set(mvk_sysconfdir \"${CMAKE_INSTALL_SYSCONFDIR}\")
")
install(CODE [==[
  if(IS_ABSOLUTE "${mvk_sysconfdir}")
    set(mvk_old_sysconfdir "${mvk_sysconfdir}")
  else()
    set(mvk_old_sysconfdir "${CMAKE_INSTALL_PREFIX}/${mvk_sysconfdir}")
    if(CMAKE_INSTALL_PREFIX MATCHES "^/(usr/?)?$")
      set(mvk_sysconfdir "/${mvk_sysconfdir}")
    elseif(CMAKE_INSTALL_PREFIX MATCHES "^/opt/" AND NOT CMAKE_INSTALL_PREFIX MATCHES "^/opt/homebrew/")
      set(mvk_sysconfdir "/${mvk_sysconfdir}${CMAKE_INSTALL_PREFIX}")
    else()
      set(mvk_sysconfdir "${mvk_old_sysconfdir}")
    endif()
  endif()

  set(mvk_conf "${mvk_sysconfdir}/movrik/movrik_agentd.conf")
  if(EXISTS "$ENV{DESTDIR}${mvk_conf}")
    message(STATUS "Keeping existing: $ENV{DESTDIR}${mvk_conf}")
  else()
    file(INSTALL "${mvk_conf_source}" DESTINATION "${mvk_sysconfdir}/movrik"
         RENAME movrik_agentd.conf PERMISSIONS OWNER_READ OWNER_WRITE GROUP_READ WORLD_READ)
  endif()

  # Earlier installs put the foreground sample, which cannot run as a daemon, straight in
  # the configuration directory. It may hold an operator's settings, so it stays where
  # it is; the agent no longer reads it unless told to with -c.
  set(mvk_old_conf "$ENV{DESTDIR}${mvk_old_sysconfdir}/movrik_agentd.conf")
  if(EXISTS "${mvk_old_conf}")
    message(STATUS "Left as it was: ${mvk_old_conf}; the daemon's configuration is "
                   "$ENV{DESTDIR}${mvk_conf}")
  endif()
]==])
