// The start button's work: from the address in the link box to the last hand-off.
#pragma once

#include <functional>

#include "core/text.h"
#include "job/hand_off.h"

namespace quelvor {

// Closes the episode list of a book page.
inline constexpr const char* EPISODE_LIST_END =
    "</a></li></ul></div></div><div class=\"numlist border intro\">";
inline constexpr const char* MOBILE_USER_AGENT =
    "Mozilla/5.0 (Linux; Android 4.3; Nexus 7 Build/JSS15Q) AppleWebKit/537.36 (KHTML, like "
    "Gecko) Chrome/42.0.2307.2 Mobile Safari/537.36";

// The program's folder, where every book is stored. Not `exact` when the path is not the folder's
// own (its name holds characters that code page 936 lacks, shown as "?"): nothing can be stored
// in the program's folder by that path.
struct ProgramFolder {
  Text path;
  bool exact = true;
};

// What the job needs of the main window and the program.
class WindowOperations {
 public:
  virtual ~WindowOperations() = default;
  virtual Text read_link_text() = 0;
  virtual void set_start_button_enabled(bool enabled) = 0;
  virtual void set_caption(TextView caption) = 0;
  // The window goes once the running event handler has returned.
  virtual void request_destroy() = 0;
  // Modal for the whole program; returns when the box is closed.
  virtual void show_message_box(TextView text, TextView title) = 0;
  virtual void process_pending_events() = 0;
  virtual ProgramFolder program_folder() = 0;
  // True once the user has closed the window while the job was dispatching events.
  virtual bool window_closed() = 0;
};

// A page as it was read: its text (after a failed request what was received, or nothing) and the
// request's status text: the response's status ("200 OK", "404 Not Found") or a numbered failure
// text ("712 ...").
struct PageRead {
  Text text;
  Text status;
};

// Reads the page at an address. While it reads, it calls `pending_events` at its event points, so
// that the window handles what the user does meanwhile.
using PageReader =
    std::function<PageRead(TextView address, const std::function<void()>& pending_events)>;

// What the job tells of the book it hands over, as it goes: kept where the downloads window and
// the terminal's --wait read it, so that a book still being handed over, one stopped part-way and
// one whose every episode was handed over are told apart.
class BookProgress {
 public:
  virtual ~BookProgress() = default;
  // The book page has been read: its address, its title, the save folder handed over with each
  // episode and the episode count (above 0).
  virtual void book_begun(TextView address, TextView title, TextView save_folder, int episodes) = 0;
  // So many episodes have been handed over, whatever the library answered.
  virtual void episodes_handed_over(int count) = 0;
  // The hand-over ended: after the last episode, or `stopped` before it.
  virtual void book_ended(bool stopped) = 0;
};

enum class JobEnd {
  kFinished,        // every episode handed over; the window's destruction is requested
  kEmptyLink,       // the message was shown; the window stays
  kBookUnreadable,  // the book page gave no title or no episode count: the reason was shown,
                    // nothing was handed over; the window stays
  kWindowClosed,    // the user closed the window during the job; nothing more was done
  kHandOffFailed,   // the library or its function could not be bound; the program must end
  kFolderUnusable,  // the program's folder has no code page 936 path; the program must end
};

// `site_origin` is the site's address prefix ("http://host[:port]", no trailing slash): every
// episode page is read from there, whatever host the link names.
// `book_progress`, when given, is told of the book as the job goes.
JobEnd on_start_button_clicked(WindowOperations& window, const PageReader& read_page,
                               HandOff& hand_off, TextView site_origin,
                               BookProgress* book_progress = nullptr);

// The episode count text cut out of a book page: the number after the first "-" in the 40 bytes
// in front of the end of the episode list, plus one.
Text episode_count_text(TextView book_page);

// Whether the book page tells an episode count: it has the end of the episode list with a number
// text in front of it.
bool has_episode_count(TextView book_page);

// The message shown when a book page gave no title or no episode count: the address and, from the
// request's status text, why (the failure, the site's error status, or a page that is no book
// page).
Text unreadable_book_message(TextView address, TextView status);

}  // namespace quelvor
