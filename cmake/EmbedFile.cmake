# cmake -DIN=file -DOUT=file.cpp -DNAME=symbol -P EmbedFile.cmake
# Writes a C++ source that defines tessaly::NAME (bytes) and tessaly::NAME_Len.
file(READ "${IN}" _hex HEX)
string(LENGTH "${_hex}" _len)
math(EXPR _bytes "${_len} / 2")
string(REGEX REPLACE "([0-9a-f][0-9a-f])" "0x\\1," _arr "${_hex}")
string(REGEX REPLACE "((0x..,){24})" "\\1\n" _arr "${_arr}")
file(WRITE "${OUT}.tmp"
     "// Generated from ${IN}; do not edit.\n#include <cstddef>\n#include <cstdint>\n"
     "namespace tessaly {\nextern const uint8_t ${NAME}[];\nextern const size_t ${NAME}_Len;\n"
     "const uint8_t ${NAME}[] = {\n${_arr}\n};\nconst size_t ${NAME}_Len = ${_bytes};\n}\n")
file(RENAME "${OUT}.tmp" "${OUT}")
