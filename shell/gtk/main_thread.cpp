#include "shell/gtk/main_thread.hpp"

#include <thread>

#include <glib.h>

namespace orvane::gtk {
namespace {

std::thread::id g_main_id;

}  // namespace

void set_main_thread() { g_main_id = std::this_thread::get_id(); }

bool on_main_thread() { return std::this_thread::get_id() == g_main_id; }

void run_on_main(std::function<void()> fn) {
    if (on_main_thread()) {
        fn();
        return;
    }
    // g_main_context_invoke would run `fn` right here whenever this thread
    // manages to acquire the context (before the loop starts, or after it
    // ends), and WebKit must only ever be touched from the main thread, so
    // the call is always posted.
    GSource* source = g_idle_source_new();
    g_source_set_priority(source, G_PRIORITY_DEFAULT);
    g_source_set_callback(
        source,
        [](gpointer data) -> gboolean {
            (*static_cast<std::function<void()>*>(data))();
            return G_SOURCE_REMOVE;
        },
        new std::function<void()>(std::move(fn)),
        [](gpointer data) { delete static_cast<std::function<void()>*>(data); });
    g_source_attach(source, g_main_context_default());
    g_source_unref(source);
}

}  // namespace orvane::gtk
