# The include check of the layer table: the real tree passes, trees that break a rule fail.
add_test(NAME layers_include_check
         COMMAND ${Python3_EXECUTABLE} ${CMAKE_CURRENT_LIST_DIR}/check_layers_test.py
                 ${TOVRELL_CHECK_LAYERS} ${CMAKE_BINARY_DIR}/layers.txt ${CMAKE_SOURCE_DIR})
set_tests_properties(layers_include_check PROPERTIES TIMEOUT 60)
