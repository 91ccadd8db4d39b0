// The dashboard page, built into the program from dashboard.html.
#pragma once

#include <string_view>

namespace brimol {

// The page's bytes, served unchanged.
std::string_view embeddedDashboardPage();

}  // namespace brimol
