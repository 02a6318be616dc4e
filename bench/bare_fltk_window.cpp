// The least a toolkit program does to show a window and to end at a click: one 338 x 144 window
// with a button where the program has its start button, shown, and the event loop, which ends
// when the button has hidden the window. The benchmark of the real program sets the program's
// start-up and its click-to-end time against it.
#include <FL/Fl.H>
#include <FL/Fl_Button.H>
#include <FL/Fl_Window.H>

int main() {
  Fl_Window window(338, 144, "bare");
  Fl_Button button(124, 74, 80, 24, "end");
  button.callback([](Fl_Widget*, void* w) { static_cast<Fl_Window*>(w)->hide(); }, &window);
  window.end();
  window.show();
  return Fl::run();
}
