# vl_add_test(NAME <name> SOURCES <files...> [LIBS <targets...>] LABELS <unit|integration|ui>
#             [NETNS] [HOSTS <hosts file>] [KEYRING] [ENV <VAR=value...>] [DEPENDS <targets...>])
#
# Every test is a QtTest executable run by CTest, offscreen. NETNS tests bind fixed loopback ports
# (10808, 10809, 9443): they run in a private network namespace of their own when the machine
# allows one, and otherwise share one CTest resource lock so that they never run at the same time.
# HOSTS tests run in such a namespace in which the public resolvers' addresses are local and names
# resolve through the given hosts file only (scripts/netns-public-run); without namespaces they run
# directly and fail on their first public address.
# KEYRING tests get a private session bus with an unlocked, empty Secret Service keyring.

execute_process(COMMAND unshare -n true RESULT_VARIABLE vl_unshare_result OUTPUT_QUIET ERROR_QUIET)
if(vl_unshare_result EQUAL 0)
  set(VL_HAVE_NETNS ON)
else()
  set(VL_HAVE_NETNS OFF)
  message(STATUS "No private network namespaces here: fixed-port tests run one at a time")
endif()

function(vl_add_test)
  cmake_parse_arguments(T "NETNS;KEYRING" "NAME;HOSTS" "SOURCES;LIBS;LABELS;ENV;DEPENDS" ${ARGN})
  add_executable(${T_NAME} ${T_SOURCES})
  target_link_libraries(${T_NAME} PRIVATE Qt6::Test vl_test_support ${T_LIBS} vl_warnings)
  if(T_DEPENDS)
    add_dependencies(${T_NAME} ${T_DEPENDS})
  endif()
  set(command $<TARGET_FILE:${T_NAME}>)
  if(T_KEYRING)
    list(PREPEND command ${PROJECT_SOURCE_DIR}/scripts/keyring-run)
  endif()
  if(T_HOSTS AND VL_HAVE_NETNS)
    list(PREPEND command ${PROJECT_SOURCE_DIR}/scripts/netns-public-run ${T_HOSTS})
  elseif(T_NETNS AND VL_HAVE_NETNS)
    list(PREPEND command ${PROJECT_SOURCE_DIR}/scripts/netns-run)
  endif()
  add_test(NAME ${T_NAME} COMMAND ${command})
  if((T_NETNS OR T_HOSTS) AND NOT VL_HAVE_NETNS)
    set_tests_properties(${T_NAME} PROPERTIES RESOURCE_LOCK vl_fixed_loopback_ports)
  endif()
  set_tests_properties(${T_NAME} PROPERTIES
    LABELS "${T_LABELS}"
    TIMEOUT 300
    ENVIRONMENT "QT_QPA_PLATFORM=offscreen;VPNLINDRA_TEST_ROOT=${PROJECT_SOURCE_DIR};${T_ENV}")
endfunction()
