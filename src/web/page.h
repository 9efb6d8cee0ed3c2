// The pages of kestrun-web, embedded in the program: the page of calls, messages and lists,
// its script and style sheet, and the login form. No outside fonts or scripts.
#pragma once
#include <string>
#include <string_view>

namespace kestrun {

// csrf goes into the page for its script; logout shows the log-out button.
std::string pageHtml(std::string_view csrf, bool logout);
std::string loginHtml(std::string_view csrf, std::string_view message);
const std::string& appJs();
const std::string& appCss();

}  // namespace kestrun
