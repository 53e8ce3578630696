// Text carets in the application's web views blink while someone uses the
// keyboard or the pointer, and hold still after the desktop's blink timeout.
#pragma once

namespace fw::gtk {

// Notes a key press, button press or focus-in on one of our windows: carets
// blink again, and stop once no input came for gtk-cursor-blink-timeout
// seconds. Main thread only.
void caret_input();

}  // namespace fw::gtk
