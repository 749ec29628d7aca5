# The installer's shortcut script run by the real script host under Wine, through the check
# program of the Windows layer (built with the cross compiler beside the tests).
lmsetup_add_test(tst_winshortcut SOURCES ${src} TIMEOUT 600 LABELS wine)
set_tests_properties(tst_winshortcut PROPERTIES RESOURCE_LOCK wineprefix)

# The check program is described later in the same directory; its target exists only where the
# cross compiler does.
function(lmsetup_winshortcut_needs_check_program)
    if(TARGET win32check_exe)
        add_dependencies(tst_winshortcut win32check_exe)
    endif()
endfunction()
cmake_language(DEFER CALL lmsetup_winshortcut_needs_check_program)
