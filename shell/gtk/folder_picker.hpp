#pragma once
// "plugin:dialog|open": the desktop's folder chooser (GtkFileChooserNative,
// which uses the desktop portal where there is one), folders only, one at a
// time, modal to the main window.

#include <functional>

#include <gtk/gtk.h>

#include "shell/dispatcher.hpp"

namespace orvane::gtk {

class GtkFolderPicker final : public FolderPicker {
public:
    // `parent` gives the window the chooser belongs to (may answer null).
    explicit GtkFolderPicker(std::function<GtkWindow*()> parent) : parent_(std::move(parent)) {}

    // Shows the chooser and returns; `done` runs on the main thread once
    // the user has chosen (the folder's path) or cancelled (nullopt).
    void pick_folder(std::function<void(std::optional<std::string>)> done) override;

private:
    std::function<GtkWindow*()> parent_;
};

}  // namespace orvane::gtk
