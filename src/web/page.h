// The pages of kestrun-web, embedded in the program: the page of calls, messages, dial
// attempts, statistics and lists, its script and style sheet, and the login form, in Russian
// or English. No outside fonts or scripts.
#pragma once
#include <string>
#include <string_view>

#include "web/lang.h"

namespace kestrun {

// What the page offers: the log-out button with a login, each list only when it is configured.
struct PageFeatures {
  bool logout;
  bool phoneList;
  bool blackList;
  bool journal;
};

// csrf goes into the page for its script.
std::string pageHtml(std::string_view csrf, const PageFeatures& features, Lang lang);
std::string loginHtml(std::string_view csrf, std::string_view message, Lang lang);
const std::string& appJs();
const std::string& appCss();

}  // namespace kestrun
