#pragma once

// A start on a machine without a display (a script on a server, a session without a screen): the
// window system cannot be loaded there, and trying would end the process with an abort.

// Exit code of a start that needs a window when there is no display.
inline constexpr int kNoDisplayExitCode = 14;

// True when a window can be opened: a display is named (DISPLAY, WAYLAND_DISPLAY) or a window
// platform that needs none is chosen (QT_QPA_PLATFORM such as "offscreen").
bool HasDisplay();

// False when the window platform shows nothing anyone could answer (QT_QPA_PLATFORM "offscreen"
// or "minimal").
bool WindowsAreVisible();

// True when the arguments ask only for the usage text ("/?") and the window platform shows nothing
// anyone could answer (QT_QPA_PLATFORM "offscreen" or "minimal"): the usage then goes to standard
// output as without a display, instead of into a box that nobody can close.
bool UsageWithoutVisibleWindows(int argc, char** argv);

// Installs, until the window system is up (ReleaseDisplayGuard), a handler for the window
// system's fatal message that it cannot open the display (a DISPLAY naming no running server):
// the start then says so on standard error and ends with kNoDisplayExitCode instead of aborting.
void GuardDisplayOpening();
void ReleaseDisplayGuard();

// What a start does without a display: the usage text ("/?") goes to standard output (exit 0);
// any other start, which needs a window, says on standard error that there is no display and
// ends with kNoDisplayExitCode.
int RunWithoutDisplay(int argc, char** argv);
