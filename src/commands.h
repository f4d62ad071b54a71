#pragma once

// The command dispatcher of the script bridge and the bodies of the
// commands that have no other home.

#include "host/app.h"

namespace mirelkin::shell {

// Dispatches one invocation: `notify`, `set_unread` and `print_page` run and
// answer at once; `set_links`, `open_link` and `rail_action` move into a
// detached task that answers. Gives false (and leaves the invocation
// unanswered) for any other name. Main thread.
bool invoke_handler(host::App& app, host::Invocation& inv);

// `notify` {title, body}: a desktop notification. Answers the invocation.
void notify(host::App& app, host::Invocation& inv);

// `set_unread` {n}: the tray tooltip and the site button's badge in the
// rail. Answers the invocation.
void set_unread(host::App& app, host::Invocation& inv);

// `print_page`: prints the calling view. Answers null.
void print_page(host::App& app, host::Invocation& inv);

// `rail_action` {action}: "add" and "manage" open the site's link pages.
// Answers the invocation. Worker thread (a detached task).
void rail_action(host::App& app, host::Invocation& inv);

}  // namespace mirelkin::shell
