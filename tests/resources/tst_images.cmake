lmsetup_add_test(tst_images SOURCES ${src})
target_link_libraries(tst_images PRIVATE lmsetup_imageset)
