// Leak checker settings of the sanitizer builds, linked into every program (test binaries,
// tessaly-cli, the window, the fuzz targets), so they hold however the program is started: by
// ctest, or as a child of a test with a clean environment, where LSAN_OPTIONS would not reach.
// Each line names a library's own allocation that the library keeps until the process ends
// and that no caller can free; a leak with none of these in its stack still fails the run.
//
// - jxrlib keeps part of its decoding state after the last row of a BGRA picture without an
//   alpha plane (the corpus's abydos_bgra32.jxr: 138,471 bytes from ImageStrDecInit and two
//   width-sized tables per decode).
// - x265 3.5 (libheif's HEVC encoder, the HEIC writer's) keeps allocations of every encoder it
//   opened after libheif has freed the encoder (about a kilobyte each). The pattern
//   matches the library's module name, so only allocations made inside libx265 are passed.
// - libheif 1.15's AV1 decoder plugin hands a copy of the coded data to dav1d and does not
//   release it when dav1d refuses the data (a damaged AVIF): the size of that data, once per
//   such file. The pattern is the module name, as for x265: the stack of an allocation
//   made inside libdav1d ends there. Nothing of ours calls dav1d directly.
extern "C" const char* __lsan_default_suppressions() {
    return "leak:ImageStrDecInit\n"
           "leak:initLookupTables\n"
           "leak:libx265.so\n"
           "leak:libdav1d.so\n";
}

// The count of suppressed leaks is not printed: a program's standard error stays what the
// release build prints, for the tests that compare it.
extern "C" const char* __lsan_default_options() { return "print_suppressions=0"; }
