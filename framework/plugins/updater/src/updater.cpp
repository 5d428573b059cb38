/*
 * Checks remote endpoints for a signed release manifest, downloads the package chosen for this
 * platform, verifies its signature and starts its installer. Page calls enter through handle,
 * which reads the arguments and runs each operation on a blocking task. A check that finds a newer
 * release stores a PendingUpdate in the app's resource table and answers with its handle. Later
 * download, install and download_and_install calls look that handle up again through State's
 * pending map. Settings, test hooks, the pending map and parked responders live in State behind
 * one mutex, and every task holds State through a shared_ptr. An install-only call needs a
 * verified package from an earlier download-only call on the same handle.
 */
#include "fw/updater/updater.h"

#include <wlib/http.h>
#include <wlib/text/ascii.h>
#include <wlib/url/url.h>

#include <algorithm>
#include <cmath>
#include <condition_variable>
#include <functional>
#include <map>
#include <mutex>
#include <span>
#include <system_error>

#include "fw/args.h"
#include "fw/updater/manifest.h"
#include "fw/updater/minisign.h"

namespace fw::updater {

namespace {

// Body caps passed to the engine: 16 << 20 bytes (16 MiB) for a manifest and 1 << 30 bytes (1 GiB)
// for a package.
constexpr std::size_t kMaxManifestBytes = 16u << 20;
constexpr std::size_t kMaxPackageBytes = 1u << 30;
constexpr char kNoValidRelease[] = "Could not fetch a valid release JSON from the remote";
constexpr char kNoEndpoints[] = "Updater does not have any endpoints set.";
constexpr char kInsecureEndpoint[] =
    "The configured updater endpoint must use a secure protocol like `https`.";
constexpr char kCannotStartTask[] = "the update task cannot be started: no thread is available";

// A pending update: what the check found, and the package once downloaded.
struct PendingUpdate {
  ReleaseManifest manifest;
  ReleasePackage package;
  std::string pubkey;
  std::mutex mutex;
  // Set only by a download-only call, and only after the signature check has passed. An
  // install-only call reads it under mutex.
  std::optional<std::string> verified_package;
};

struct UpdaterConfig {
  std::vector<std::string> endpoints;
  std::string pubkey;
};

// Reads the "updater" entry of the app's plugin configuration. A missing or null entry, or missing
// or null endpoints, gives kNoEndpoints, while values of the wrong type give a type error. For
// example, {"endpoints": []} passes the type checks but fails the emptiness check below. A public
// key from Settings takes precedence over the configuration's "pubkey".
Result<UpdaterConfig> read_config(const AppConfig& config, const Settings& settings) {
  UpdaterConfig out;
  const nlohmann::json* entry = nullptr;
  if (config.plugins.is_object()) {
    auto it = config.plugins.find("updater");
    if (it != config.plugins.end()) entry = &*it;
  }
  if (entry && !entry->is_null() && !entry->is_object())
    return make_error("the updater configuration is not an object");
  const nlohmann::json* endpoints = nullptr;
  if (entry && entry->is_object()) {
    auto it = entry->find("endpoints");
    if (it != entry->end() && !it->is_null()) endpoints = &*it;
  }
  if (!endpoints) return make_error(kNoEndpoints);
  if (!endpoints->is_array())
    return make_error("the updater configuration's `endpoints` is not a list of URLs");
  for (const auto& e : *endpoints) {
    if (!e.is_string()) return make_error("the updater configuration's `endpoints` is not a list of URLs");
    out.endpoints.push_back(e.get<std::string>());
  }
  if (out.endpoints.empty()) return make_error(kNoEndpoints);
  if (settings.pubkey) {
    out.pubkey = *settings.pubkey;
  } else {
    const nlohmann::json* key = nullptr;
    if (entry && entry->is_object()) {
      auto it = entry->find("pubkey");
      if (it != entry->end() && it->is_string()) key = &*it;
    }
    if (!key || key->get<std::string>().empty()) return make_error("Updater does not have a public key set.");
    out.pubkey = key->get<std::string>();
  }
  // A key that cannot verify anything is refused before any request, not
  // after a whole package has been downloaded.
  if (auto key = decode_public_key(out.pubkey); !key) return make_error(key.error());
  return out;
}

// The arguments of the page-facing operations, in reading order: `timeout`
// for all of them, the rest for the download and install operations.
struct OperationRequest {
  std::optional<double> timeout;
  std::uint32_t rid = 0;
  std::optional<std::uint64_t> on_event;  // the progress channel
  std::optional<bool> restart_after_install;
};

// The spans below slice this table by position: 0 is timeout, 1 is rid, and 2–3 are onEvent and
// restartAfterInstall. timeout_of also reads kOperationArgs[0].reason. Reordering the entries
// breaks both.
constexpr args::Spec kOperationArgs[] = {
    {"timeout", args::Kind::OptionalNumber, "expected a number of milliseconds"},
    {"rid", args::Kind::RequiredUint32, "expected an update handle"},
    {"onEvent", args::Kind::OptionalChannel, "expected a channel"},
    {"restartAfterInstall", args::Kind::OptionalBool},
};
constexpr std::span<const args::Spec> kTimeoutArg = std::span(kOperationArgs).first(1);
constexpr std::span<const args::Spec> kHandleArg = std::span(kOperationArgs).subspan(1, 1);
constexpr std::span<const args::Spec> kDownloadArgs = std::span(kOperationArgs).subspan(2);

// Maps each argument name onto its OperationRequest member. read_into fills only the members whose
// names appear in the span it is given.
constexpr args::Field<OperationRequest> kOperationFields[] = {
    args::field<&OperationRequest::timeout>("timeout"),
    args::field<&OperationRequest::rid>("rid"),
    args::field<&OperationRequest::on_event>("onEvent"),
    args::field<&OperationRequest::restart_after_install>("restartAfterInstall"),
};

// The time-out in whole milliseconds, from a number of milliseconds.
Result<std::optional<std::chrono::milliseconds>> timeout_of(const Invoke& invoke,
                                                            const std::optional<double>& ms) {
  // An absent timeout stays absent, so the caller falls back to the Settings default. Values are
  // rounded up, so 2.3 becomes 3 ms, and 0 becomes 1 ms through the max below.
  if (!ms) return std::optional<std::chrono::milliseconds>();
  if (*ms < 0 || *ms > 1e12)
    return make_error(
        args::argument_error_text(invoke.command, "timeout", std::string(kOperationArgs[0].reason)));
  // At least one millisecond: the engine reads zero as no limit at all.
  return std::optional<std::chrono::milliseconds>(
      std::chrono::milliseconds(std::max<std::int64_t>(1, static_cast<std::int64_t>(std::ceil(*ms)))));
}

// Follows redirects only to https, or to the scheme of the request itself.
wlib::http::RedirectPolicy redirect_policy(std::string original_scheme) {
  // Returning nullopt refuses the redirect. The Location is resolved against the URL being left,
  // so relative targets work. For example, an http package URL may redirect to http or https, but
  // an https request may redirect only to https.
  return [original_scheme](const wlib::http::RedirectStep& step) -> std::optional<std::string> {
    auto base = wlib::url::parse(step.from_url);
    if (!base) return std::nullopt;
    auto target = wlib::url::parse(step.location, &*base);
    if (!target) return std::nullopt;
    if (target->scheme() != "https" && target->scheme() != original_scheme) return std::nullopt;
    return target->href();
  };
}

// Runs one request on the engine and waits for its end. The response body is
// collected only for 2xx answers; any other head stops the transfer.
struct Fetched {
  std::optional<wlib::http::Error> error;
  int status = 0;
  bool head_seen = false;
  std::string body;
};

using ChunkSink = std::function<void(std::string_view)>;
using HeadSink = std::function<void(int, const wlib::http::Headers&)>;

// Blocks the calling thread until the engine calls on_done. The callbacks and this function share
// the Waiter through a shared_ptr, so whichever finishes last keeps it alive.
Fetched run_request(wlib::http::Request request, HeadSink on_head, ChunkSink on_chunk) {
  struct Waiter {
    std::mutex m;
    std::condition_variable cv;
    bool done = false;
    Fetched result;
  };
  auto w = std::make_shared<Waiter>();
  wlib::http::Handlers h;
  h.on_head = [w, on_head](int status, const wlib::http::Headers& headers) {
    w->result.status = status;
    w->result.head_seen = true;
    if (on_head) on_head(status, headers);
  };
  h.on_data = [w, on_chunk](std::string_view chunk) {
    // Returning false for a non-2xx status stops the transfer, so error pages are neither stored
    // nor reported as progress.
    if (w->result.status < 200 || w->result.status > 299) return false;
    w->result.body.append(chunk);
    if (on_chunk) on_chunk(chunk);
    return true;
  };
  h.on_done = [w](wlib::http::Outcome outcome) {
    std::lock_guard lock(w->m);
    w->result.error = std::move(outcome.error);
    // Fills in the status from the final response when on_head was never called.
    if (!w->result.head_seen && outcome.response.status != 0) {
      w->result.status = outcome.response.status;
      w->result.head_seen = true;
    }
    w->done = true;
    w->cv.notify_all();
  };
  wlib::http::Engine::shared().submit(std::move(request), std::move(h));
  std::unique_lock lock(w->m);
  w->cv.wait(lock, [&] { return w->done; });
  return std::move(w->result);
}

// Only the first Content-Length header, matched case-insensitively, is read. At most 19 digits are
// accepted, so the value stays below 10^19, which fits in uint64 without overflow. For example,
// "1024" gives 1024, while "12a", "" or a 20-digit value gives nullopt.
std::optional<std::uint64_t> content_length(const wlib::http::Headers& headers) {
  for (const auto& [name, value] : headers) {
    if (!wlib::text::equals_ignoring_ascii_case(name, "content-length")) continue;
    if (value.empty() || value.size() > 19) return std::nullopt;
    std::uint64_t n = 0;
    for (char c : value) {
      if (c < '0' || c > '9') return std::nullopt;
      n = n * 10 + static_cast<std::uint64_t>(c - '0');
    }
    return n;
  }
  return std::nullopt;
}

std::span<const std::uint8_t> as_bytes(const std::string& s) {
  return {reinterpret_cast<const std::uint8_t*>(s.data()), s.size()};
}

}  // namespace

std::string user_agent() {
  return "fw-updater/1.0";
}

struct UpdaterPlugin::State {
  Settings settings;
  std::mutex mutex;
  TestHooks hooks;
  // Pending updates that this plugin put into the resource table, by address,
  // so that a handle of another kind is never taken for one.
  std::map<const void*, std::weak_ptr<PendingUpdate>> pending;
  // Invokes of a started installation: never answered, the process is ending.
  std::vector<ResponderPtr> parked;

  // Returns a copy taken under the lock, so a concurrent set_test_hooks cannot change the hooks
  // while a request is running.
  TestHooks hooks_copy() {
    std::lock_guard lock(mutex);
    return hooks;
  }

  // The configured headers are appended after the ones each request has already set.
  void apply_transport(wlib::http::Request& req, const TestHooks& h) const {
    req.test.ca_file = h.ca_file;
    req.test.connect_to = h.connect_to;
    for (const auto& [n, v] : settings.headers) req.headers.emplace_back(n, v);
  }

  // Expired entries are pruned first, so the map holds only updates that are still alive. The
  // address is registered before the resource is added, so find_pending can recognise the handle
  // as soon as the caller receives it.
  std::uint32_t add_pending(AppHandle& app, std::shared_ptr<PendingUpdate> p) {
    std::lock_guard lock(mutex);
    for (auto it = pending.begin(); it != pending.end();)
      it = it->second.expired() ? pending.erase(it) : ++it;
    pending[p.get()] = p;
    return app.resources().add(std::move(p));
  }

  // Returns null when the rid is unknown, when it names a resource this plugin did not register,
  // or when the registered update no longer exists.
  std::shared_ptr<PendingUpdate> find_pending(AppHandle& app, std::uint32_t rid) {
    std::shared_ptr<void> r = app.resources().get(rid);
    if (!r) return nullptr;
    std::lock_guard lock(mutex);
    auto it = pending.find(r.get());
    if (it == pending.end()) return nullptr;
    std::shared_ptr<PendingUpdate> p = it->second.lock();
    return p && p.get() == r.get() ? p : nullptr;
  }

  // The check's answer as JSON text: null, or the record of the update.
  Result<std::string> check(AppHandle& app, std::optional<std::chrono::milliseconds> timeout);
  Result<std::string> download(AppHandle& app, const Invoke& invoke, PendingUpdate& update,
                               std::optional<std::uint64_t> channel,
                               std::optional<std::chrono::milliseconds> timeout);
  // Writes and starts the installer; on success the process is asked to exit.
  Status install(AppHandle& app, const std::string& package, bool restart);
};

// Every endpoint is expanded with the running version and platform and must be https before any
// request is sent. URLs are then tried in order. A 204 means no update. A failed request, a
// non-2xx answer or a manifest that does not parse moves on to the next URL. The first valid
// manifest ends the loop.
Result<std::string> UpdaterPlugin::State::check(AppHandle& app,
                                                std::optional<std::chrono::milliseconds> timeout) {
  auto cfg = read_config(app.config(), settings);
  if (!cfg) return make_error(cfg.error());
  const PlatformInfo& platform = build_platform();
  const SemVer& running = app.context().package_info.version;
  std::string running_text = running.to_string();
  std::vector<std::string> urls;
  for (const auto& e : cfg->endpoints) {
    std::string expanded = expand_endpoint(e, running_text, platform);
    auto parsed = wlib::url::parse(expanded);
    if (!parsed) return make_error("The configured updater endpoint is not a valid URL: " + e);
    if (parsed->scheme() != "https") return make_error(kInsecureEndpoint);
    urls.push_back(parsed->href());
  }
  TestHooks h = hooks_copy();
  std::optional<ReleaseManifest> manifest;
  for (const auto& url : urls) {
    wlib::http::Request req;
    req.url = url;
    req.headers.emplace_back("Accept", "application/json");
    req.offer_gzip = false;  // only the headers named above
    apply_transport(req, h);
    req.timeout = timeout.value_or(settings.check_timeout);
    req.max_body_bytes = kMaxManifestBytes;
    req.redirect_policy = redirect_policy("https");
    Fetched f = run_request(std::move(req), nullptr, nullptr);
    // A 204 ends the check at once, without trying the remaining endpoints.
    if (f.head_seen && f.status == 204) return std::string("null");
    if (f.error || f.status < 200 || f.status > 299) continue;
    auto m = parse_manifest(f.body);
    if (!m) continue;
    manifest = std::move(*m);
    break;
  }
  if (!manifest) return make_error(kNoValidRelease);
  // The platform package is selected before the version comparison, so a manifest with no package
  // for this platform is an error even when it is not newer.
  auto package = select_package(*manifest, platform_keys(platform));
  if (!package) return make_error(package.error());
  if (!is_newer(manifest->version, running)) return std::string("null");

  auto pending = std::make_shared<PendingUpdate>();
  pending->manifest = std::move(*manifest);
  pending->package = std::move(*package);
  pending->pubkey = cfg->pubkey;
  const ReleaseManifest& m = pending->manifest;
  nlohmann::json record = {{"currentVersion", running_text}, {"version", m.version_text}};
  if (m.pub_date) record["date"] = *m.pub_date;
  if (m.notes) record["body"] = *m.notes;
  record["rid"] = add_pending(app, std::move(pending));
  // rawJson is the manifest's own text, so that its keys keep the server's order.
  std::string text = record.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
  text.pop_back();
  text += ",\"rawJson\":";
  text += m.raw_text;
  text += '}';
  return text;
}

// Sends Started when a 2xx head arrives, with contentLength when the header parses. It then sends
// Progress for each chunk and Finished once the transfer ends, and sends nothing when no channel
// was given. The signature is checked over the whole body, and the bytes are returned only when
// the check passes.
Result<std::string> UpdaterPlugin::State::download(AppHandle& app, const Invoke& invoke,
                                                   PendingUpdate& update,
                                                   std::optional<std::uint64_t> channel,
                                                   std::optional<std::chrono::milliseconds> timeout) {
  TestHooks h = hooks_copy();
  auto send = [&app, &invoke, channel](nlohmann::json message) {
    if (channel) app.send_channel(invoke.webview_label, *channel, message);
  };
  auto parsed = wlib::url::parse(update.package.url);
  if (!parsed || (parsed->scheme() != "https" && parsed->scheme() != "http"))
    return make_error("the update package URL is not an http or https URL: " + update.package.url);
  wlib::http::Request req;
  req.url = parsed->href();
  req.headers.emplace_back("Accept", "application/octet-stream");
  req.headers.emplace_back("User-Agent", user_agent());
  req.offer_gzip = false;
  apply_transport(req, h);
  req.timeout = timeout.value_or(settings.download_timeout);
  req.max_body_bytes = kMaxPackageBytes;
  req.redirect_policy = redirect_policy(parsed->scheme());
  Fetched f = run_request(
      std::move(req),
      [&send](int status, const wlib::http::Headers& headers) {
        if (status < 200 || status > 299) return;
        nlohmann::json data = nlohmann::json::object();
        if (auto n = content_length(headers)) data["contentLength"] = *n;
        send({{"event", "Started"}, {"data", data}});
      },
      [&send](std::string_view chunk) {
        send({{"event", "Progress"}, {"data", {{"chunkLength", chunk.size()}}}});
      });
  // Checked before f.error, so a non-2xx answer whose transfer on_data stopped reports the status
  // rather than the engine's error.
  if (f.head_seen && (f.status < 200 || f.status > 299))
    return make_error("Download request failed with status: " + std::to_string(f.status));
  if (f.error) return make_error(f.error->description());
  send({{"event", "Finished"}});
  Status verified = verify_package(update.pubkey, update.package.signature, as_bytes(f.body));
  if (!verified) return make_error(verified.error());
  return std::move(f.body);
}

// Writes the package under the temporary root (from the hooks or the system) and builds the
// installer command from the current process arguments. It then starts the command and, on
// success, asks the app to exit.
Status UpdaterPlugin::State::install(AppHandle& app, const std::string& package, bool restart) {
  TestHooks h = hooks_copy();
  std::error_code ec;
  std::filesystem::path root = h.temp_root ? *h.temp_root : std::filesystem::temp_directory_path(ec);
  if (ec) return make_error("no temporary folder: " + ec.message());
  auto prepared = prepare_installer(as_bytes(package), root);
  if (!prepared) return make_error(prepared.error());
  std::vector<std::string> args = h.process_args ? *h.process_args : current_process_args();
  // The u8string bytes are copied into std::string one by one, so the UTF-8 path text reaches
  // installer_command unchanged.
  const std::u8string path_text = prepared->path.u8string();
  InstallerCommand cmd = installer_command(prepared->kind, std::string(path_text.begin(), path_text.end()),
                                           restart, args, windows_folder());
  std::shared_ptr<InstallerStarter> starter = h.starter ? h.starter : system_installer_starter();
  Status started = starter->start(cmd);
  if (!started) {
    // A failed start removes the prepared folder, so nothing is left in the temporary root.
    std::filesystem::remove_all(prepared->folder, ec);
    return make_error(started.error());
  }
  app.exit(0);
  return ok_status();
}

UpdaterPlugin::UpdaterPlugin(Settings settings) : state_(std::make_shared<State>()) {
  state_->settings = std::move(settings);
}

UpdaterPlugin::~UpdaterPlugin() = default;

void UpdaterPlugin::set_test_hooks(TestHooks hooks) {
  std::lock_guard lock(state_->mutex);
  state_->hooks = std::move(hooks);
}

// Every path below ends in exactly one reject, or hands the responder to a task that answers it,
// except a successful install. The timeout is read for all operations. The handle is read and
// looked up next, and the download arguments are read only after the lookup succeeds.
void UpdaterPlugin::handle(const std::string& operation, Invoke& invoke) {
  ResponderPtr responder = invoke.responder;
  std::shared_ptr<AppHandle> app = invoke.app;
  if (!app) {
    responder->reject_text("the updater has no application handle");
    return;
  }
  OperationRequest request;
  // Only the timeout slice is read here, so a check call needs no rid.
  if (Status read = args::read_into<OperationRequest>(invoke, kTimeoutArg, kOperationFields, request);
      !read) {
    responder->reject_text(read.error());
    return;
  }
  auto timeout = timeout_of(invoke, request.timeout);
  if (!timeout) {
    responder->reject_text(timeout.error());
    return;
  }
  std::shared_ptr<State> state = state_;

  if (operation == "check") {
    // Checks and downloads wait on the network for as long as their time-out
    // allows, so they do not take one of the runtime's workers.
    const bool started = app->runtime().spawn_blocking([state, app, responder, t = *timeout] {
      auto r = state->check(*app, t);
      if (r) {
        responder->resolve_json_text(std::move(*r));
      } else {
        responder->reject_text(r.error());
      }
    });
    if (!started) responder->reject_text(kCannotStartTask);
    return;
  }

  if (operation != "download_and_install" && operation != "download" && operation != "install") {
    responder->reject_text("unknown updater operation: " + operation);
    return;
  }

  // The handle is looked up before the remaining arguments are read.
  if (Status read = args::read_into<OperationRequest>(invoke, kHandleArg, kOperationFields, request); !read) {
    responder->reject_text(read.error());
    return;
  }
  const std::uint32_t rid = request.rid;
  std::shared_ptr<PendingUpdate> update = state->find_pending(*app, rid);
  if (!update) {
    responder->reject_text("no pending update under handle " + std::to_string(rid));
    return;
  }
  if (Status read = args::read_into<OperationRequest>(invoke, kDownloadArgs, kOperationFields, request);
      !read) {
    responder->reject_text(read.error());
    return;
  }
  const std::optional<std::uint64_t> channel = request.on_event;
  // An absent restartAfterInstall means restart.
  bool restart = request.restart_after_install.value_or(true);

  // The task runs after handle returns, so it gets its own Invoke holding only the command and
  // labels that download uses for progress messages.
  Invoke info;  // what the task needs of the invoke: the caller's labels
  info.command = invoke.command;
  info.window_label = invoke.window_label;
  info.webview_label = invoke.webview_label;
  // download_and_install sets both flags, "download" sets only do_download, and "install" sets
  // only do_install.
  bool do_download = operation != "install";
  bool do_install = operation != "download";
  const bool started =
      app->runtime().spawn_blocking([state, app, responder, update, info = std::move(info), channel, restart,
                                     do_download, do_install, t = *timeout] {
        std::string package;
        if (do_download) {
          auto bytes = state->download(*app, info, *update, channel, t);
          if (!bytes) {
            responder->reject_text(bytes.error());
            return;
          }
          package = std::move(*bytes);
          if (!do_install) {
            // Stores the verified bytes for a later install call. A second download on the same
            // handle replaces them.
            std::lock_guard lock(update->mutex);
            update->verified_package = std::move(package);
            responder->resolve(nullptr);
            return;
          }
        } else {
          std::lock_guard lock(update->mutex);
          if (!update->verified_package) {
            responder->reject_text("the update has not been downloaded yet");
            return;
          }
          package = *update->verified_package;
        }
        {
          // Parked before the start: once the installer runs, the process exits
          // and the page's call must not be answered.
          std::lock_guard lock(state->mutex);
          state->parked.push_back(responder);
        }
        Status s = state->install(*app, package, restart);
        if (!s) {
          {
            std::lock_guard lock(state->mutex);
            // A failed start takes the responder out of parked again, so it is answered exactly
            // once, with the error.
            std::erase(state->parked, responder);
          }
          responder->reject_text(s.error());
        }
      });
  if (!started) responder->reject_text(kCannotStartTask);
}

// Takes precedence over the configuration's "pubkey" in read_config.
UpdaterBuilder& UpdaterBuilder::pubkey(std::string base64_text) {
  settings_.pubkey = std::move(base64_text);
  return *this;
}

UpdaterBuilder& UpdaterBuilder::header(std::string name, std::string value) {
  settings_.headers.emplace_back(std::move(name), std::move(value));
  return *this;
}

// One default is used for both checks and downloads. A timeout argument on a call still overrides
// it.
UpdaterBuilder& UpdaterBuilder::timeout(std::chrono::milliseconds default_timeout) {
  settings_.check_timeout = default_timeout;
  settings_.download_timeout = default_timeout;
  return *this;
}

// settings_ is copied, so the builder can build more plugins.
std::unique_ptr<fw::Plugin> UpdaterBuilder::build() {
  return std::make_unique<UpdaterPlugin>(settings_);
}

}  // namespace fw::updater
