# Runs partly inside the sandbox (as root, re-entered by the test itself) and partly as a
# sandbox user; failed sudo attempts each cost PAM's delay.
lmsetup_add_test(tst_unixsetupmanager SOURCES ${src} TIMEOUT 300 LABELS sandbox)
# The installer runs the built program for its extraction step.
add_dependencies(tst_unixsetupmanager Setup)
