# End-to-end runs of the real movrik_sender against fake trappers on loopback ports and,
# over TLS, against openssl s_server and gnutls-serv.
if(TARGET movrik_sender)
  foreach(suite sender_exchange sender_options sender_tls)
    add_test(NAME ${suite}
             COMMAND python3 ${CMAKE_CURRENT_LIST_DIR}/${suite}.py $<TARGET_FILE:movrik_sender>)
    set_tests_properties(${suite} PROPERTIES LABELS sender TIMEOUT 300
                         ENVIRONMENT "MVK_CLOCK_SHIFT_LIB=$<TARGET_FILE:mvk_clock_shift>")
  endforeach()
endif()
