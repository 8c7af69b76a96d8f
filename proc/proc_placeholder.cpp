// Removed once the first processing sources exist.
namespace tessaly {}
