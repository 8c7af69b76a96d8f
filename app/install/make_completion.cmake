# Makes the bash completion from its template: the --format words are taken from the built
# tessaly-cli's --help ("--format F  0-16 or jpg bmp ...;"), so they are the ones this build
# writes. Run with -DCLI=<tessaly-cli> -DTEMPLATE=<.in> -DOUTPUT=<file>.
execute_process(COMMAND ${CLI} --help OUTPUT_VARIABLE _help RESULT_VARIABLE _status)
if(NOT _status EQUAL 0)
    message(FATAL_ERROR "${CLI} --help failed: ${_status}")
endif()
string(REGEX MATCH "--format F +[0-9]+-[0-9]+ or ([^;]+);" _line "${_help}")
if(NOT CMAKE_MATCH_1)
    message(FATAL_ERROR "no --format words in ${CLI} --help")
endif()
string(STRIP "${CMAKE_MATCH_1}" FORMAT_WORDS)
configure_file(${TEMPLATE} ${OUTPUT} @ONLY)
