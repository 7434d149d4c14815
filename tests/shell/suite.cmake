# The real window under a virtual display (only where the window is built).
if(TARGET tovrell-smoke)
  find_package(Python3 REQUIRED COMPONENTS Interpreter)
  add_test(NAME shell_window_smoke
           COMMAND ${Python3_EXECUTABLE} ${CMAKE_CURRENT_LIST_DIR}/window_smoke_test.py ${CMAKE_BINARY_DIR})
  set_tests_properties(shell_window_smoke PROPERTIES TIMEOUT 180 LABELS "window;nosan")
  add_test(NAME shell_single_instance
           COMMAND xvfb-run -a ${Python3_EXECUTABLE} ${CMAKE_CURRENT_LIST_DIR}/single_instance_test.py ${CMAKE_BINARY_DIR})
  set_tests_properties(shell_single_instance PROPERTIES TIMEOUT 180 LABELS "window;nosan")
endif()
