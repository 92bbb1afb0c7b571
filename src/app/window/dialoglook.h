#pragma once

// The window's style sheet (black, with white text, for every widget in it) reaches every dialog
// opened over the window as well, and there it hides what a control is drawn with: a tick box's
// or radio button's empty square on black, a field without its frame. Installed once for the
// application: dialogs then draw their tick boxes and radio buttons on a light square, and
// their fields, spin boxes and lists as the form draws its own fields (light grey, black text).
namespace tarnwick {

void installDialogLook();

} // namespace tarnwick
