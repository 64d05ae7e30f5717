# Warnings for our own targets (not for generated code).
function(zelk_warnings target)
  target_compile_options(${target} PRIVATE -Wall -Wextra -Wno-unused-parameter)
  if(ZELK_WERROR)
    target_compile_options(${target} PRIVATE -Werror)
  endif()
endfunction()

# zelk_add_test(NAME name SOURCES ... LIBS ... [LABELS ...] [SERIAL] [TIMEOUT s] [COST s])
# One test program per module area; every test runs headless. Tests run side
# by side: each stand-in test has its own stand-in on free ports, each X test
# its own Xvfb, and waits poll with deadlines that hold on a loaded machine.
# SERIAL is for a test that cannot share the machine at all.
# COST is about how many seconds the test takes in a whole run. ctest
# starts the costliest tests first; it learns the times of a build folder's
# runs itself, so COST matters where nothing was run yet (a fresh clone, CI),
# where a long test started last would end the run alone.
function(zelk_add_test)
  cmake_parse_arguments(T "SERIAL" "NAME;TIMEOUT;COST" "SOURCES;LIBS;LABELS" ${ARGN})
  add_executable(${T_NAME} ${T_SOURCES})
  target_link_libraries(${T_NAME} PRIVATE ${T_LIBS} zelk_test_main)
  zelk_warnings(${T_NAME})
  add_test(NAME ${T_NAME} COMMAND ${T_NAME} WORKING_DIRECTORY ${ZELK_PROGRAM_DIR})
  if(NOT T_TIMEOUT)
    set(T_TIMEOUT 300)
  endif()
  # A sanitizer build runs every program several times slower (the largest
  # stand-in tests 3-5 times): a limit for a whole program that holds in the
  # normal build ends them there before their own waits do.
  if(ZELK_SANITIZE)
    math(EXPR T_TIMEOUT "${T_TIMEOUT} * 3")
  endif()
  set(env QT_QPA_PLATFORM=offscreen QTWEBENGINE_DISABLE_SANDBOX=1
    "QTWEBENGINE_CHROMIUM_FLAGS=--disable-gpu --no-sandbox" ${ZELK_SANITIZER_ENV})
  set_tests_properties(${T_NAME} PROPERTIES TIMEOUT ${T_TIMEOUT} ENVIRONMENT "${env}")
  if(T_LABELS)
    set_tests_properties(${T_NAME} PROPERTIES LABELS "${T_LABELS}")
  endif()
  if(T_SERIAL)
    set_tests_properties(${T_NAME} PROPERTIES RUN_SERIAL TRUE)
  endif()
  if(T_COST)
    set_tests_properties(${T_NAME} PROPERTIES COST ${T_COST})
  endif()
endfunction()
