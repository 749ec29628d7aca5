# Real installs inside the sandbox (root re-enters it by itself), served by nginx on loopback.
lmsetup_add_test(tst_linuxinstall SOURCES ${src} TIMEOUT 900 LABELS sandbox)
target_link_libraries(tst_linuxinstall PRIVATE lmsetup_sampleserver)
# The installer runs the built program for its extraction step.
add_dependencies(tst_linuxinstall Setup)
