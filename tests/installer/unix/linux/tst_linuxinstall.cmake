# Real installs inside the sandbox (root re-enters it by itself), served by nginx on loopback.
# A failed update's table runs several whole installs per row.
lmsetup_add_test(tst_linuxinstall SOURCES ${src} TIMEOUT 3600 LABELS sandbox ENV QTEST_FUNCTION_TIMEOUT=1200000)
target_link_libraries(tst_linuxinstall PRIVATE lmsetup_sampleserver)
# The installer runs the built program for its extraction step.
add_dependencies(tst_linuxinstall Setup)
