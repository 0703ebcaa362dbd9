#pragma once
// The application icon (data/icons), embedded in the executable.

#include <gdk-pixbuf/gdk-pixbuf.h>

namespace orvane::gtk {

// The icon scaled to size x size, or null if it cannot be decoded. The
// caller owns the reference.
[[nodiscard]] GdkPixbuf* app_icon(int size);

}  // namespace orvane::gtk
