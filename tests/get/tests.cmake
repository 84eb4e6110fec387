# movrik_get end to end: the real program against a scripted agent on loopback and,
# for TLS, against openssl s_server.
if(TARGET movrik_get)
  foreach(group options protocol tls)
    add_test(NAME get_e2e_${group}
             COMMAND python3 ${CMAKE_CURRENT_LIST_DIR}/get_e2e.py $<TARGET_FILE:movrik_get> ${group})
    set_tests_properties(get_e2e_${group} PROPERTIES LABELS get TIMEOUT 300)
  endforeach()
endif()
