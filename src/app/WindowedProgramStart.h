#pragma once

// The installed program is two executables side by side: "velmora" runs command-line conversions
// itself on Qt Core alone and hands every other start to "velmora-gui", the windowed program
// (which loads the window system, fonts and the whole application object).
inline constexpr const char* kWindowedProgramName = "velmora-gui";

// Replaces this process by the windowed program beside its executable, with the same arguments
// and environment (the process keeps its id). Returns only when that fails: 127 after a message
// on standard error.
int StartWindowedProgram(char** argv);
