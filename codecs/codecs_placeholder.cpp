// Removed once the first codec sources exist.
namespace tessaly {}
