#include "shell/gtk/folder_picker.hpp"

#include <memory>

#include "shell/gtk/main_thread.hpp"

namespace orvane::gtk {
namespace {

using Done = std::function<void(std::optional<std::string>)>;

void on_response(GtkNativeDialog* dialog, gint response, gpointer data) {
    std::unique_ptr<Done> done(static_cast<Done*>(data));
    std::optional<std::string> folder;
    if (response == GTK_RESPONSE_ACCEPT) {
        // Folders outside the local file system have no path; they count as
        // no choice, since the backend can only install to a local folder.
        if (char* path = gtk_file_chooser_get_filename(GTK_FILE_CHOOSER(dialog))) {
            folder = path;
            g_free(path);
        }
    }
    g_object_unref(dialog);
    (*done)(std::move(folder));
}

}  // namespace

void GtkFolderPicker::pick_folder(Done done) {
    run_on_main([this, done = std::move(done)]() mutable {
        GtkFileChooserNative* dialog = gtk_file_chooser_native_new(
            "Choose a folder", parent_ ? parent_() : nullptr, GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER, "_Select", "_Cancel");
        gtk_file_chooser_set_select_multiple(GTK_FILE_CHOOSER(dialog), FALSE);
        gtk_native_dialog_set_modal(GTK_NATIVE_DIALOG(dialog), TRUE);
        g_signal_connect(dialog, "response", G_CALLBACK(on_response), new Done(std::move(done)));
        gtk_native_dialog_show(GTK_NATIVE_DIALOG(dialog));
    });
}

}  // namespace orvane::gtk
