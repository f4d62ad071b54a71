#pragma once

// The start-up script of the site view: a template with one placeholder for
// the site host, injected into every top-frame document of the site view.

#include <string>
#include <string_view>

namespace mirelkin::shell {

// The template text, with its single placeholder.
std::string_view site_script_template();

// The template with the placeholder replaced by `site_host`. Any thread.
std::string site_script(std::string_view site_host);

}  // namespace mirelkin::shell
