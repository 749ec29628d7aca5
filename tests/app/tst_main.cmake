# Runs the built program as a separate process.
lmsetup_add_test(tst_main SOURCES ${src} TIMEOUT 120)
add_dependencies(tst_main Setup Setup-testkey)
