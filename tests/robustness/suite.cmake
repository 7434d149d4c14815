# Fault and load tests that drive the real programs: bad input, kills at random moments, relay faults
# and many devices. Each prints its random seed; ROBUST_SEED=<seed> replays a run. `make soak` runs
# the long forms (scripts/soak.sh).
if(TARGET tovrell-driver AND TARGET tovrell-relay)
  find_package(Python3 REQUIRED COMPONENTS Interpreter)
  set(robustness_dir ${CMAKE_CURRENT_LIST_DIR})
  foreach(suite bad_input clock_shim kill_driver kill_relay kill_sync random_devices relay_attack delivery
                catch_up slow_link)
    add_test(NAME robustness_${suite}
             COMMAND ${Python3_EXECUTABLE} ${robustness_dir}/${suite}_test.py ${CMAKE_BINARY_DIR})
    # The scripts drive the programs of this build; under the sanitizers they would take minutes, and
    # the fuzz targets already read the same input with the sanitizers on.
    set_tests_properties(robustness_${suite} PROPERTIES TIMEOUT 600 LABELS "robustness;nosan")
  endforeach()
  # Conflicts under skewed clocks: a fixed seed here, more rounds and fresh seeds under `make soak`.
  add_test(NAME robustness_clock_conflict
           COMMAND ${Python3_EXECUTABLE} ${robustness_dir}/clock_conflict_test.py ${CMAKE_BINARY_DIR})
  set_tests_properties(robustness_clock_conflict PROPERTIES TIMEOUT 600 LABELS "robustness;nosan"
                       ENVIRONMENT "ROBUST_SEED=4242")
  # Changes stamped ahead of a device's clock wait for it: a fixed seed here, more rounds under `make soak`.
  add_test(NAME robustness_clock_wait
           COMMAND ${Python3_EXECUTABLE} ${robustness_dir}/clock_wait_test.py ${CMAKE_BINARY_DIR})
  set_tests_properties(robustness_clock_wait PROPERTIES TIMEOUT 600 LABELS "robustness;nosan"
                       ENVIRONMENT "ROBUST_SEED=3701")
  # One fixed run in the short form, so every build replays the same changes; `make soak` tries fresh seeds.
  set_tests_properties(robustness_random_devices PROPERTIES ENVIRONMENT ROBUST_SEED=653910813)
  # Its conditions are latencies and memory of the relay under attack: nothing else runs beside it.
  set_tests_properties(robustness_relay_attack PROPERTIES RUN_SERIAL TRUE)
  # An honest client beside strangers and crowds: the rows that judge latencies run alone.
  foreach(rows IN ITEMS "2,3,6,7" "4,5")
    string(REPLACE "," "_" name "robustness_honest_client_${rows}")
    add_test(NAME ${name}
             COMMAND ${Python3_EXECUTABLE} ${robustness_dir}/honest_client_test.py ${CMAKE_BINARY_DIR} --rows ${rows})
    set_tests_properties(${name} PROPERTIES TIMEOUT 600 LABELS "robustness;nosan")
  endforeach()
  set_tests_properties(robustness_honest_client_4_5 PROPERTIES RUN_SERIAL TRUE)
endif()
