// The command bridge in one web view: (c) an invoke round trip of an empty
// command against a bare script-message echo with reply; (d) an invoke that
// carries a 30 MB text against a fetch POST of the same bytes to a custom
// scheme. Timed inside the page; ratios printed.
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <cstdio>
#include <filesystem>

#include "../report.h"
#include "app_context.h"
#include "fw/gtk/testing.h"

using fw::gtk::testing::Harness;

namespace {

// Handles the two benchmark commands and returns false for any other command, leaving it
// unanswered here.
bool bench_handler(fw::Invoke& invoke) {
  if (invoke.command == "bench_empty") {
    // Resolving with null right away means the timed round trip is the bridge alone, with no work
    // inside the command.
    invoke.responder->resolve(nullptr);
    return true;
  }
  if (invoke.command == "bench_len") {
    const auto& j = invoke.payload.json();
    // Length of the "text" string, or 0 when the payload is not an object holding a string "text".
    // For the page's 30 MB text of 'x' this is 31457280, which the page compares with text.length.
    std::size_t n = j.is_object() && j.contains("text") && j["text"].is_string()
                        ? j["text"].get_ref<const std::string&>().size()
                        : 0;
    invoke.responder->resolve(n);
    return true;
  }
  return false;
}

}  // namespace

int main() {
  // Each run gets its own directory under the temporary path, named after the process id (for
  // example bridge-bench-4242). It is removed at the end.
  std::string home =
      (std::filesystem::temp_directory_path() / ("bridge-bench-" + std::to_string(getpid()))).string();
  // Set before the harness is created, so data and cache land in that directory.
  setenv("XDG_DATA_HOME", (home + "/data").c_str(), 1);
  setenv("XDG_CACHE_HOME", (home + "/cache").c_str(), 1);
  // No web view can be shown without a display, so the bench gives up with status 1.
  if (!Harness::display_available()) {
    std::puts("no display");
    return 1;
  }
  Harness h;
  // The baseline scheme is not in the release policy's connect-src, so the
  // bench page is served without a policy.
  fw::AppContext ctx = velloom::build_app_context(velloom::make_embedded_assets());
  ctx.page_server = velloom::make_page_server(ctx.assets, "");
  if (!h.start(std::move(ctx), {}, bench_handler).ok()) return 1;
  if (!h.wait_loaded("main")) return 1;
  // The page is now loaded, and rec->webview is used below to reach its content manager.
  fw::gtk::WindowRecord* rec = h.backend().find("main");

  // Baseline (c): a script-message handler that echoes with a reply.
  WebKitUserContentManager* ucm = webkit_web_view_get_user_content_manager(rec->webview);
  // The name "echo" must match the signal's detail below and window.webkit.messageHandlers.echo in
  // the page.
  webkit_user_content_manager_register_script_message_handler_with_reply(ucm, "echo", nullptr);
  g_signal_connect(ucm, "script-message-with-reply-received::echo",
                   G_CALLBACK(+[](WebKitUserContentManager*, JSCValue* v, WebKitScriptMessageReply* reply,
                                  gpointer) -> gboolean {
                     // The received value goes back unchanged, so postMessage(i) resolves to i
                     // with no native work. Returning TRUE marks the message as answered.
                     webkit_script_message_reply_return_value(reply, v);
                     return TRUE;
                   }),
                   nullptr);
  // Baseline (d): a custom scheme that reads a POST body and answers its length.
  webkit_web_context_register_uri_scheme(
      h.backend().web_context(), "bench",
      [](WebKitURISchemeRequest* r, gpointer) {
        // With no body, s is null, total stays 0 and the answer is "0", which the page's length
        // check rejects.
        GInputStream* s = webkit_uri_scheme_request_get_http_body(r);
        gsize total = 0;
        if (s) {
          static char buf[1 << 16];
          gssize n;
          // Reads 64 KiB at a time until the stream returns 0 at its end or -1 on error, counting
          // bytes without keeping them.
          while ((n = g_input_stream_read(s, buf, sizeof buf, nullptr, nullptr)) > 0)
            total += static_cast<gsize>(n);
          g_object_unref(s);
        }
        std::string body = std::to_string(total);
        GBytes* b = g_bytes_new(body.data(), body.size());
        GInputStream* out = g_memory_input_stream_new_from_bytes(b);
        WebKitURISchemeResponse* resp = webkit_uri_scheme_response_new(out, static_cast<gint64>(body.size()));
        SoupMessageHeaders* hd = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
        soup_message_headers_append(hd, "Access-Control-Allow-Origin", "app://localhost");
        webkit_uri_scheme_response_set_http_headers(resp, hd);
        webkit_uri_scheme_response_set_content_type(resp, "text/plain");
        webkit_uri_scheme_request_finish_with_response(r, resp);
        g_object_unref(resp);
        g_object_unref(out);
        g_bytes_unref(b);
      },
      nullptr, nullptr);
  // Lets fetch from the page use the bench scheme with CORS, together with the header set above.
  webkit_security_manager_register_uri_scheme_as_cors_enabled(
      webkit_web_context_get_security_manager(h.backend().web_context()), "bench");

  // The script warms up with 100 calls of each kind, then times 2000 awaited calls of each kind
  // and averages them. It then takes 9 paired 30 MB timings; big[4] of the sorted 9 is their
  // median. The POST body is JSON, 11 bytes longer than the text (31457291), so the check only
  // requires m to be at least text.length.
  auto r = h.call_js("main", R"(
    const inv = window.__SHELL__.core.invoke;
    const N = 2000;
    for (let i = 0; i < 100; i++) { await inv('bench_empty', {}); await window.webkit.messageHandlers.echo.postMessage(i); }
    let t = performance.now();
    for (let i = 0; i < N; i++) await inv('bench_empty', {});
    const invokeMs = (performance.now() - t) / N;
    t = performance.now();
    for (let i = 0; i < N; i++) await window.webkit.messageHandlers.echo.postMessage(i);
    const echoMs = (performance.now() - t) / N;
    const text = 'x'.repeat(30 * 1024 * 1024);
    const big = [], post = [];
    for (let k = 0; k < 9; k++) {
      t = performance.now();
      const n = await inv('bench_len', { text });
      big.push(performance.now() - t);
      t = performance.now();
      const m = await (await fetch('bench://localhost/len', { method: 'POST', body: JSON.stringify({ text }), headers: { 'Content-Type': 'text/plain' } })).text();
      post.push(performance.now() - t);
      if (n !== text.length || +m < text.length) throw new Error('bad length ' + n + ' ' + m);
    }
    big.sort((a, b) => a - b); post.sort((a, b) => a - b);
    return { invokeMs, echoMs, bigMs: big[4], postMs: post[4] };)",
                     300000);
  // A script error or failure is printed and the bench exits with 1.
  if (!r.ok()) {
    std::printf("bench failed: %s\n", r.error().c_str());
    return 1;
  }
  auto j = *r;
  // For example, 0.026 ms against 0.020 ms gives 1.300, which just meets the goal.
  std::printf("empty invoke round trip: %.4f ms, script-message echo: %.4f ms, ratio %.3f (goal <= 1.3)\n",
              j["invokeMs"].get<double>(), j["echoMs"].get<double>(),
              j["invokeMs"].get<double>() / j["echoMs"].get<double>());
  std::printf("30 MB invoke: %.1f ms, fetch POST to a custom scheme: %.1f ms, ratio %.3f (goal <= 1.2)\n",
              j["bigMs"].get<double>(), j["postMs"].get<double>(),
              j["bigMs"].get<double>() / j["postMs"].get<double>());
  // With no ratio given, report_figure divides the two values itself and prints "met" when 0 <
  // ratio <= 1.3.
  bench::report_figure("empty invoke round trip", j["invokeMs"].get<double>(), "script-message echo",
                       j["echoMs"].get<double>(), "ms", 1.3);
  bench::report_figure("30 MB invoke round trip", j["bigMs"].get<double>(), "fetch POST to a custom scheme",
                       j["postMs"].get<double>(), "ms", 1.2);
  // Reached only when every step succeeded.
  std::filesystem::remove_all(home);
  return 0;
}
