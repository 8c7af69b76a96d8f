// Compiled by the LayerIncludes test with the include roots of one layer or codec family:
// ALLOWED_HEADER is one that target may include and must be found; FORBIDDEN_HEADER, given
// only to the variant that must fail, belongs to a layer above it or to a family it does not
// list, and must not be found.
#include ALLOWED_HEADER
#ifdef FORBIDDEN_HEADER
#include FORBIDDEN_HEADER
#endif
