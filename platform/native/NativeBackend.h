// The native program's choice of window system, made once at its start: WAYLAND_DISPLAY set
// gives Wayland, else DISPLAY gives X11; QV_BACKEND=x11 or QV_BACKEND=wayland chooses instead.
// A Wayland display that cannot be opened falls back to X11 unless Wayland was asked for.
#pragma once

#include <string>

#include "platform/model/WindowManager.h"
#include "platform/ports.h"

namespace qv::native {

enum class Backend { Unavailable, X11, Wayland };

// Decided the first time anyone asks (the program's static initialisers do).
Backend Chosen();
// Why none could be opened, in one line.
const std::string& Failure();

// The window model of the backend in use (X11's, without a usable one), which the hook
// library's system calls reach.
model::CWindowManager& Windows();
// True once that model has ended with the process's static objects.
bool WindowsGone();
// The Wayland backend's ports, once Wayland was chosen.
Ports& WaylandProgramPorts(IKeyboardHook& hook);
// The end of the process for the backend in use.
void ShutDown();

// The keyboard-hook library's exports, which both backends' ports use (NativeKeyboardHook.cpp,
// in the program only).
IKeyboardHook& KeyboardHook();

}  // namespace qv::native
