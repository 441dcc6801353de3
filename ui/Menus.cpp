/*
 * Opens popup menus through the backend of the owner form's application.
 */
#include "ui/Menus.h"

#include "ui/Application.h"
#include "ui/Backend.h"

namespace zentrel::ui {

void PopupMenu::Popup(int x, int y) {
  owner_.App().GetBackend().TrackPopup(*this, x, y);
}

}  // namespace zentrel::ui
