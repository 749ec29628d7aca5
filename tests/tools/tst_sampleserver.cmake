lmsetup_add_test(tst_sampleserver SOURCES ${src} TIMEOUT 300)
target_link_libraries(tst_sampleserver PRIVATE lmsetup_sampleserver)
# The signing tool runs as a maker runs it.
add_dependencies(tst_sampleserver sign-server)
