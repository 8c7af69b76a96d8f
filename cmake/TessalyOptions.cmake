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
# The leak checker's suppressions of libraries' own allocations are compiled into every program
# of a sanitizer or fuzzing build (each program links tessaly_flags; the libraries do not get
# them, so each program holds one definition).
if(TESSALY_SANITIZE OR TESSALY_FUZZ)
    target_sources(tessaly_flags INTERFACE
        $<$<STREQUAL:$<TARGET_PROPERTY:TYPE>,EXECUTABLE>:${PROJECT_SOURCE_DIR}/cmake/lsan_suppressions.cpp>)
endif()

# Each layer and each codec family exposes only its own headers, to the targets that link it.
# tessaly_include_root(target path...) gives the target an include root of its own under the
# build tree, holding a link named as each path (a folder or a file, relative to the source
# root) to that path, and exports it: "io/stream.h" then resolves for tessaly_io and the
# targets that link it, and is not found anywhere else, so an include of a layer above (io
# including "proc/..." or "codecs/...") or of a family not listed in DEPS fails to compile.
function(tessaly_include_root target)
    set(_root ${PROJECT_BINARY_DIR}/include_roots/${target})
    foreach(_path IN LISTS ARGN)
        get_filename_component(_parent ${_root}/${_path} DIRECTORY)
        file(MAKE_DIRECTORY ${_parent})
        file(CREATE_LINK ${PROJECT_SOURCE_DIR}/${_path} ${_root}/${_path} SYMBOLIC)
    endforeach()
    get_target_property(_type ${target} TYPE)
    if(_type STREQUAL "EXECUTABLE")
        target_include_directories(${target} PRIVATE ${_root})
    else()
        target_include_directories(${target} PUBLIC ${_root})
    endif()
endfunction()

# Tests, fuzz targets and benchmarks may include any header of the tree.
add_library(tessaly_source_tree INTERFACE)
target_include_directories(tessaly_source_tree INTERFACE ${PROJECT_SOURCE_DIR})

# tessaly_add_layer(name SOURCES sources... HEADERS paths... DEPS libs...): one static library
# of a layer; HEADERS are the folders (or files) whose headers it exposes.
function(tessaly_add_layer name)
    cmake_parse_arguments(ARG "" "" "SOURCES;HEADERS;DEPS" ${ARGN})
    add_library(${name} STATIC ${ARG_SOURCES})
    tessaly_include_root(${name} ${ARG_HEADERS})
    target_link_libraries(${name} PUBLIC ${ARG_DEPS} PRIVATE tessaly_flags)
endfunction()

# Fuzzing builds instrument every library for libFuzzer's coverage and check memory on the
# way; the fuzz targets themselves add -fsanitize=fuzzer (fuzz/CMakeLists.txt).
if(TESSALY_FUZZ)
    add_compile_options(-fsanitize=fuzzer-no-link,address,undefined -fno-omit-frame-pointer)
    add_link_options(-fsanitize=address,undefined)
endif()
