# Whole unattended runs of the program inside the sandbox (root re-enters it by itself),
# with small tmpfs folders and a pseudo-terminal, served by nginx on loopback.
lmsetup_add_test(tst_linuxjob SOURCES ${src} TIMEOUT 900 LABELS sandbox)
target_link_libraries(tst_linuxjob PRIVATE lmsetup_sampleserver)
add_dependencies(tst_linuxjob Setup)
