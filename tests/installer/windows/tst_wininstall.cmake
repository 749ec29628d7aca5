# Whole Windows installs over the simulated layer, from the sample server on loopback.
lmsetup_add_test(tst_wininstall SOURCES ${src} TIMEOUT 600)
target_link_libraries(tst_wininstall PRIVATE lmsetup_sampleserver)
