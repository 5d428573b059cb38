// The toolkit seam: what a window toolkit with a web view provides to the
// framework. A backend creates windows from their configuration, carries out
// the window verbs and answers the state queries by window label, runs
// scripts in pages, finishes the page-origin and IPC requests it handed to
// the core, posts work to its main thread and ends its event loop. Every
// rule of the page protocol (operations, arguments, events, the close
// request, IPC parsing) lives in the core's PageProtocol, which the backend
// tells what happened through the calls named in PageProtocol.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "fw/assets.h"
#include "fw/config.h"
#include "fw/result.h"
#include "fw/runtime.h"

namespace fw {

class PageProtocol;

// What a new window loads: its page URL and the scripts to run at the start
// of every document of that page, in order. The scripts' text is valid for
// the create_window call only: a backend copies what it keeps.
struct WindowStart {
  std::string url;
  std::vector<std::string_view> scripts;
};

// A window's state as the toolkit reports it.
struct WindowState {
  bool visible = false;
  bool maximized = false, minimized = false, fullscreen = false, focused = false;
  bool decorated = true, resizable = true, maximizable = true, minimizable = true, closable = true;
  bool enabled = true;
  bool always_on_top = false;
};

// A window's place and size in logical pixels.
struct WindowRect {
  int x = 0, y = 0, width = 0, height = 0;
};

// A request that the backend handed to the core; the core answers it once,
// on the main thread, through finish_request.
using RequestId = std::uint64_t;

class WindowBackend : public MainThread {
 public:
  ~WindowBackend() override = default;

  // Prepares the toolkit and the two origins; from here on the backend
  // reports to `protocol`. An error when no window can be opened.
  virtual Status start(PageProtocol& protocol) = 0;
  // Runs the event loop until quit; returns the code quit was given.
  virtual int run_loop() = 0;
  // Ends the event loop with this exit code.
  virtual void quit(int code) = 0;

  // Windows, by label. The core calls the verbs only for labels it created
  // and has not been told are destroyed.
  virtual Status create_window(const WindowConfig& config, const WindowStart& start) = 0;
  virtual void destroy_window(const std::string& label) = 0;
  virtual void minimize(const std::string& label) = 0;
  virtual void set_maximized(const std::string& label, bool maximized) = 0;
  virtual void set_visible(const std::string& label, bool visible) = 0;
  virtual void focus(const std::string& label) = 0;
  virtual void set_always_on_top(const std::string& label, bool on_top) = 0;
  // Sizes and positions in logical pixels, already checked by the core.
  virtual void resize(const std::string& label, int width, int height) = 0;
  virtual void move(const std::string& label, int x, int y) = 0;
  // Moves the window with the pointer that pressed in its page; an error
  // when there was no press to drag with.
  virtual Status start_dragging(const std::string& label) = 0;

  virtual WindowState state(const std::string& label) const = 0;
  virtual std::string title(const std::string& label) const = 0;
  virtual int scale_factor(const std::string& label) const = 0;
  // The outer frame (with the system's decorations) or the inner area.
  virtual WindowRect geometry(const std::string& label, bool outer) const = 0;
  // "dark" or "light".
  virtual std::string theme() const = 0;

  // Runs a script in the page of the window (main thread).
  virtual void eval_script(const std::string& label, const std::string& script) = 0;
  // Answers a request of the page origin or the IPC origin (main thread).
  virtual void finish_request(RequestId id, PageResponse response) = 0;
};

}  // namespace fw
