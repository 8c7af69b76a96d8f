# Compiler flags shared by every target of the project.
add_library(tessaly_flags INTERFACE)
target_compile_options(tessaly_flags INTERFACE -Wall -Wextra -Wpedantic -Wno-unused-parameter)
if(TESSALY_WERROR)
    target_compile_options(tessaly_flags INTERFACE -Werror)
endif()
if(TESSALY_SIMD)
    target_compile_definitions(tessaly_flags INTERFACE TESSALY_SIMD=1)
endif()
if(TESSALY_SANITIZE)
    add_compile_options(-fsanitize=address,undefined -fno-sanitize-recover=undefined
                        -fno-omit-frame-pointer)
    add_link_options(-fsanitize=address,undefined)
endif()

# tessaly_add_layer(name sources... DEPS libs...)
function(tessaly_add_layer name)
    cmake_parse_arguments(ARG "" "" "SOURCES;DEPS" ${ARGN})
    add_library(${name} STATIC ${ARG_SOURCES})
    target_include_directories(${name} PUBLIC ${PROJECT_SOURCE_DIR})
    target_link_libraries(${name} PUBLIC ${ARG_DEPS} PRIVATE tessaly_flags)
endfunction()

# Fuzzing builds instrument every library for libFuzzer's coverage and check memory on the
# way; the fuzz targets themselves add -fsanitize=fuzzer (fuzz/CMakeLists.txt).
if(TESSALY_FUZZ)
    add_compile_options(-fsanitize=fuzzer-no-link,address,undefined -fno-omit-frame-pointer)
    add_link_options(-fsanitize=address,undefined)
endif()
