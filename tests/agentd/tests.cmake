# End-to-end suites: the real movrik_agentd on loopback, driven by a framed-protocol
# peer in Python and, over TLS, by openssl and GnuTLS clients and movrik_get. Each class
# is its own test so CTest can run them side by side.
if(TARGET movrik_agentd AND TARGET movrik_get)
  foreach(suite passive_checks.PassiveReplies passive_checks.PeerChecks passive_checks.Lifecycle
                passive_checks.NamedPipes passive_checks.KernelLog
                passive_checks.CrashRecovery passive_checks.CommandsEndWithTheAgent
                active_checks.ActiveChecks
                regexp_checks.OneAnswerPerPattern regexp_checks.InterpreterAnswers
                regexp_checks.EmptyTemplateOutput
                command_line.Options command_line.TestAndPrint command_line.ConfigTest
                tls_listener.Accepting tls_listener.Refusing tls_listener.Authentication
                tls_listener.EverySuite tls_listener.Startup tls_active_checks.ActiveChecksOverTls)
    # run as a script, whose entry (tests/support/skips.py) names each skipped test
    string(REGEX REPLACE "\\..*" "" file ${suite})
    string(REGEX REPLACE "^[^.]*\\." "" class ${suite})
    add_test(NAME agentd_${suite}
             COMMAND python3 ${CMAKE_CURRENT_LIST_DIR}/${file}.py ${class}
             WORKING_DIRECTORY ${CMAKE_CURRENT_LIST_DIR})
    set_tests_properties(agentd_${suite} PROPERTIES LABELS agentd TIMEOUT 240
                         ENVIRONMENT "MVK_AGENTD=$<TARGET_FILE:movrik_agentd>;MVK_GET=$<TARGET_FILE:movrik_get>;MVK_CLOCK_SHIFT_LIB=$<TARGET_FILE:mvk_clock_shift>;PYTHONDONTWRITEBYTECODE=1")
  endforeach()
endif()

# The install rules: a staging install whose agent starts as a daemon on the installed
# configuration, as root, in namespaces of its own (tests/agentd/install_check.sh).
if(TARGET movrik_agentd AND TARGET movrik_sender AND TARGET movrik_get)
  add_test(NAME agentd_install
           COMMAND bash ${CMAKE_CURRENT_LIST_DIR}/install_check.sh ${CMAKE_BINARY_DIR})
  set_tests_properties(agentd_install PROPERTIES LABELS agentd TIMEOUT 240)
endif()
