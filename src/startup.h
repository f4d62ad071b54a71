#pragma once

// Start-up: facilities, managed state and handlers
// registered with the host, the setup hook that creates window "main" and
// its views and tray, window events, and the second-launch road.

#include <string>
#include <string_view>
#include <vector>

#include "host/app.h"

namespace mirelkin::shell {

inline constexpr std::string_view k_hidden_switch = "--hidden";
inline constexpr std::string_view k_window_title = "Mirelkin";

// Whether an item of the command line (the program's path first) is exactly
// "--hidden". Any thread.
bool has_hidden_switch(const std::vector<std::string>& command_line);

// The setup hook: window "main", the rail view, the site view, the tray icon
// and its menu, the first layout, in this order; gives the first failing
// step's error. Main thread, once, when the event loop starts.
host::Status setup_shell(host::App& app);

// Window events: a new size or scale factor lays the views out again; a
// close request hides the window and keeps it. Main thread.
void on_window_event(host::App& app, std::string_view window, host::WindowEvent& event);

// A second launch of the program: brings window "main" back; its command
// line and working folder are ignored. Main thread.
void on_second_instance(host::App& app, std::vector<std::string> items, std::string working_folder);

// Registers everything with a new application builder. Main thread.
host::AppBuilder make_app_builder();

}  // namespace mirelkin::shell
