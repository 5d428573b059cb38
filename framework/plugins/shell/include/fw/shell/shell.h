// The shell-open plugin: hands a link to the system's default handler when it
// matches the built-in pattern "^((mailto:\w+)|(tel:\w+)|(https?://\w+)).+"
// (\w in the Unicode sense; "." is any character but a line feed).
//
// Page operation "fw:shell:open" {path, with?}: resolves with null once the
// system has taken the link; rejects for any other text.
#pragma once

#include <memory>
#include <string>
#include <string_view>

#include "fw/app.h"
#include "fw/result.h"
#include "fw/shell/opener.h"

namespace fw::shell {

// Whether the text matches the open pattern.
bool is_openable(std::string_view text);

// The error text for a refused text.
std::string refused_text(std::string_view text);

// The plugin with the system's opener.
std::unique_ptr<fw::Plugin> init();
// The plugin with another opener.
std::unique_ptr<fw::Plugin> init_with(std::unique_ptr<Opener> opener);

// The page-API script that adds `shell` to the page's global object and
// opens target="_blank" links through it.
std::string_view page_script();

}  // namespace fw::shell
