#include "shell/app_config.hpp"

#include <algorithm>
#include <regex>

namespace orvane::app_config {

bool passes_shell_open_filter(std::string_view address) {
    static const std::regex filter(kShellOpenFilter.begin(), kShellOpenFilter.end(), std::regex::ECMAScript);
    // The pattern is anchored at the start and decides on the scheme and the
    // two characters after it, so a short prefix gives the same answer. The
    // prefix also keeps the recursive matcher of libstdc++ from running out
    // of stack on a long address (it does at about 100 kB).
    const auto prefix = address.substr(0, std::min<std::size_t>(address.size(), 64));
    return std::regex_search(prefix.begin(), prefix.end(), filter);
}

}  // namespace orvane::app_config
