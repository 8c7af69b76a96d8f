# Builds the probes of tests/layering: for each NAME=HEADER of PROBES, probe_NAME_ok must
# compile and probe_NAME_bad must fail because HEADER is not found. Run as
#   cmake -DBUILD_DIR=<build tree> -DPROBES=<list> -P check_probes.cmake
set(_faults "")
foreach(_probe IN LISTS PROBES)
    string(REPLACE "=" ";" _parts "${_probe}")
    list(GET _parts 0 _name)
    list(GET _parts 1 _header)
    execute_process(COMMAND ${CMAKE_COMMAND} --build ${BUILD_DIR} --target probe_${_name}_ok
                    RESULT_VARIABLE _rc OUTPUT_VARIABLE _out ERROR_VARIABLE _out)
    if(NOT _rc EQUAL 0)
        string(APPEND _faults "${_name}: the allowed include does not compile:\n${_out}\n")
        continue()
    endif()
    execute_process(COMMAND ${CMAKE_COMMAND} --build ${BUILD_DIR} --target probe_${_name}_bad
                    RESULT_VARIABLE _rc OUTPUT_VARIABLE _out ERROR_VARIABLE _out)
    if(_rc EQUAL 0)
        string(APPEND _faults "${_name}: including ${_header} compiled\n")
    elseif(NOT _out MATCHES "${_header}: No such file or directory")
        string(APPEND _faults "${_name}: failed, but not for want of ${_header}:\n${_out}\n")
    else()
        message(STATUS "${_name}: ${_header} not found, as it must be")
    endif()
endforeach()
if(_faults)
    message(FATAL_ERROR "${_faults}")
endif()
