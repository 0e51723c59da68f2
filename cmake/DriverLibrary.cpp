// The driver library is made of the subsystem archives (see the top-level
// CMakeLists.txt); this file only gives its target a source of its own.
