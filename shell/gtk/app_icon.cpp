/*
 * Decodes the embedded PNG through a pixbuf loader and returns a new square copy at the asked
 * size, scaled bilinearly.
 */
#include "shell/gtk/app_icon.hpp"

#include "app_icon_png.hpp"  // generated: kAppIconPng, the 256 x 256 PNG

namespace orvane::gtk {

GdkPixbuf* app_icon(int size) {
    GdkPixbufLoader* loader = gdk_pixbuf_loader_new_with_type("png", nullptr);
    if (!loader) return nullptr;
    GdkPixbuf* scaled = nullptr;
    if (gdk_pixbuf_loader_write(loader, kAppIconPng, sizeof kAppIconPng, nullptr) &&
        gdk_pixbuf_loader_close(loader, nullptr)) {
        // The decoded pixbuf belongs to the loader; scale_simple makes a separate one, so
        // unreffing the loader below leaves `scaled` valid.
        if (GdkPixbuf* full = gdk_pixbuf_loader_get_pixbuf(loader))
            scaled = gdk_pixbuf_scale_simple(full, size, size, GDK_INTERP_BILINEAR);
    } else {
        gdk_pixbuf_loader_close(loader, nullptr);
    }
    g_object_unref(loader);
    return scaled;
}

}  // namespace orvane::gtk
