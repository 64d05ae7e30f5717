// libZelkUi.so is made of whole static libraries (see CMakeLists.txt); CMake
// asks every library for a source of its own, and this is it.
