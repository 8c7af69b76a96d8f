// Removed once the first I/O sources exist.
namespace tessaly {}
