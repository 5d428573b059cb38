/*
 * A test harness that drives a Backend and a PageProtocol by turning the default GLib main context
 * by hand. It waits on conditions with deadlines and runs page scripts, returning their results as
 * JSON. Toolkit setup must succeed before start builds the protocol and opens its windows, and the
 * quit hook records exit codes instead of ending the process.
 */
#include "fw/gtk/testing.h"

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <chrono>

namespace fw::gtk::testing {

Harness::Harness() : backend_(std::make_unique<Backend>()) {
  // A quit request stores its code in exit_code_ instead of ending the test process.
  backend_->set_quit_hook_for_testing([this](int code) { exit_code_ = code; });
}

Harness::~Harness() {
  // The protocol goes first (its workers finish while the windows are still
  // there), then the windows, which no longer report to it.
  backend_->detach();
  protocol_.reset();
  backend_.reset();
  // Gives main-context events left over from the teardown about 50 ms to run before the harness is
  // gone.
  pump_for(50);
}

bool Harness::display_available() {
  return Backend::init_toolkit(nullptr);
}

Status Harness::start(AppContext context, std::vector<std::unique_ptr<Plugin>> plugins,
                      CommandHandler handler) {
  if (!Backend::init_toolkit(nullptr)) return make_error("no display");
  protocol_ =
      std::make_unique<PageProtocol>(*backend_, std::move(context), std::move(plugins), std::move(handler));
  Status started = backend_->start(*protocol_);
  if (!started) return started;
  // Windows open only after the backend has started with this protocol, so their pages can reach
  // it.
  return protocol_->open_configured_windows();
}

bool Harness::pump_until(const std::function<bool()>& cond, int timeout_ms) {
  auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
  // The condition is checked before the deadline, so a condition that already holds returns true
  // even with a timeout of 0.
  while (!cond()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    // The non-blocking iteration returns FALSE when nothing was dispatched; the 1 ms sleep keeps
    // an idle wait from spinning.
    if (!g_main_context_iteration(nullptr, FALSE)) g_usleep(1000);
  }
  return true;
}

void Harness::pump_for(int ms) {
  auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
  while (std::chrono::steady_clock::now() < deadline)
    if (!g_main_context_iteration(nullptr, FALSE)) g_usleep(1000);
}

bool Harness::wait_loaded(const std::string& label, int timeout_ms) {
  return pump_until(
      [&] {
        WindowRecord* r = backend_->find(label);
        return r && r->load_finished;
      },
      timeout_ms);
}

Result<nlohmann::json> Harness::call_js(const std::string& label, const std::string& body, int timeout_ms) {
  WindowRecord* r = backend_->find(label);
  if (!r || !r->webview) return make_error("no window " + label);
  struct State {
    bool done = false;
    std::optional<std::string> json;
    std::string error;
  };
  auto state = std::make_shared<State>();
  // The callback gets this heap copy and deletes it, so the State outlives a timeout in which
  // call_js has already returned.
  auto* keep = new std::shared_ptr<State>(state);
  // The result is turned into JSON inside the page so that any value comes back.
  std::string wrapped = "const __r = await (async () => {" + body +
                        "\n})(); return JSON.stringify(__r === undefined ? null : __r);";
  webkit_web_view_call_async_javascript_function(
      r->webview, wrapped.c_str(), static_cast<gssize>(wrapped.size()), nullptr, nullptr, nullptr, nullptr,
      [](GObject* src, GAsyncResult* res, gpointer data) {
        auto* st = static_cast<std::shared_ptr<State>*>(data);
        GError* err = nullptr;
        JSCValue* v = webkit_web_view_call_async_javascript_function_finish(WEBKIT_WEB_VIEW(src), res, &err);
        if (!v) {
          (*st)->error = err ? err->message : "script failed";
          if (err) g_error_free(err);
        } else {
          if (jsc_value_is_string(v)) {
            char* s = jsc_value_to_string(v);
            (*st)->json = s;
            g_free(s);
          } else {
            (*st)->json = "null";
          }
          g_object_unref(v);
        }
        (*st)->done = true;
        delete st;
      },
      keep);
  if (!pump_until([&] { return state->done; }, timeout_ms))
    return make_error("timed out waiting for the script");
  // Only the failure branch leaves json empty, and it always fills `error`.
  if (!state->json) return make_error(state->error);
  // Parsing with exceptions off gives a discarded value for text that is not JSON.
  auto j = nlohmann::json::parse(*state->json, nullptr, false);
  if (j.is_discarded()) return make_error("script result is not JSON");
  return j;
}

}  // namespace fw::gtk::testing
