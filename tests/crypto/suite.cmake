# The Secret Service store against a real keyring in a private session bus.
if(TARGET crypto_tests)
  add_test(NAME crypto_secret_service_keyring
           COMMAND ${CMAKE_CURRENT_LIST_DIR}/with_keyring.sh ${CMAKE_BINARY_DIR})
  set_tests_properties(crypto_secret_service_keyring PROPERTIES TIMEOUT 120 LABELS "keyring")
endif()
