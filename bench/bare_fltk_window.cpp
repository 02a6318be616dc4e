// The least a toolkit program does to show a window: one 338 x 144 window, shown, and the event
// loop. The start-up benchmark sets the program's start-up against it.
#include <FL/Fl.H>
#include <FL/Fl_Window.H>

int main() {
  Fl_Window window(338, 144, "bare");
  window.end();
  window.show();
  return Fl::run();
}
