# Builds its archives with zip, 7z, bsdtar and Python at run time and extracts each twice;
# one archive has more than 65,535 entries, which takes a while on a busy disk.
lmsetup_add_test(tst_zipagreement SOURCES ${src} TIMEOUT 900 ENV QTEST_FUNCTION_TIMEOUT=840000)
