lmsetup_add_test(tst_serversettings SOURCES ${src})
target_compile_definitions(tst_serversettings PRIVATE
    LMSETUP_TEST_DEFAULT_SERVER="${LMSETUP_SERVER_URL}")
