// The table of codec entry points that the load/save dispatch reaches, filled in here.
namespace tessaly {}
