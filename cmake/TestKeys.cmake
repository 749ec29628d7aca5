# Keys the tests use, made on this machine when the build folder is configured and kept in it:
# never in the sources, never in a program a maker publishes.
#   test-keys/signing.pem   the signing key of the tests' download servers
#   test-keys/other.pem     a key no test program trusts
#   test-keys/signing.hex   signing.pem's public point, as LMSETUP_SIGNING_KEYS takes it
#   test-keys/tls.crt/.key  a self-signed certificate for 127.0.0.1, trusted by nothing
#   test-keys/tls-localhost.crt/.key  one for the name localhost alone, not its address
find_program(LMSETUP_OPENSSL openssl REQUIRED)
set(LMSETUP_TEST_KEY_DIR ${CMAKE_BINARY_DIR}/test-keys)
file(MAKE_DIRECTORY ${LMSETUP_TEST_KEY_DIR})
foreach(key signing other)
    if(NOT EXISTS ${LMSETUP_TEST_KEY_DIR}/${key}.pem)
        execute_process(COMMAND ${LMSETUP_OPENSSL} ecparam -name prime256v1 -genkey -noout
                            -out ${LMSETUP_TEST_KEY_DIR}/${key}.pem
                        RESULT_VARIABLE failed)
        if(failed)
            message(FATAL_ERROR "could not make the test key ${key}.pem")
        endif()
    endif()
endforeach()
execute_process(COMMAND ${LMSETUP_OPENSSL} ec -in ${LMSETUP_TEST_KEY_DIR}/signing.pem -pubout -outform DER
                    -out ${LMSETUP_TEST_KEY_DIR}/signing.pub.der
                RESULT_VARIABLE failed ERROR_QUIET)
if(failed)
    message(FATAL_ERROR "could not read the test key's public half")
endif()
# The uncompressed point is the last 65 bytes of the DER public key.
file(READ ${LMSETUP_TEST_KEY_DIR}/signing.pub.der der HEX)
string(LENGTH "${der}" length)
math(EXPR start "${length} - 130")
string(SUBSTRING "${der}" ${start} 130 LMSETUP_TEST_SIGNING_KEY_HEX)
file(WRITE ${LMSETUP_TEST_KEY_DIR}/signing.hex "${LMSETUP_TEST_SIGNING_KEY_HEX}\n")
foreach(cert "tls;/CN=127.0.0.1;IP:127.0.0.1" "tls-localhost;/CN=localhost;DNS:localhost")
    list(GET cert 0 name)
    list(GET cert 1 subject)
    list(GET cert 2 altName)
    if(NOT EXISTS ${LMSETUP_TEST_KEY_DIR}/${name}.crt)
        execute_process(COMMAND ${LMSETUP_OPENSSL} req -x509 -newkey ec -pkeyopt ec_paramgen_curve:prime256v1
                            -nodes -keyout ${LMSETUP_TEST_KEY_DIR}/${name}.key -out ${LMSETUP_TEST_KEY_DIR}/${name}.crt
                            -days 3650 -subj ${subject} -addext subjectAltName=${altName}
                        RESULT_VARIABLE failed OUTPUT_QUIET ERROR_QUIET)
        if(failed)
            message(FATAL_ERROR "could not make the test certificate ${name}.crt")
        endif()
    endif()
endforeach()
