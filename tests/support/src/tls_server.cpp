/*
 * Implements the HTTPS test server and the CONNECT proxy declared in tls_server.h. Both listen on
 * a loopback port picked by the kernel. An acceptor thread polls the stop flag between accepts and
 * starts one thread per connection. The server thread completes the TLS handshake, parses one
 * request, records it, calls a copy of the handler and writes the reply. The proxy thread parses a
 * CONNECT, records its target and relays bytes in both directions. On shutdown the stop flag is
 * set, open sockets are shut down to wake blocked reads, and every thread is joined.
 */
#include "velloom/test/tls_server.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <openssl/err.h>
#include <openssl/ssl.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>
#include <zlib.h>

#include <csignal>
#include <cstring>

#include "wlib/text/ascii.h"

namespace velloom::test {
namespace {

using wlib::text::equals_ignoring_ascii_case;

// Only the end is stripped of '\r'. read_request has already split the head on CRLF, so this only
// catches a stray CR.
std::string_view trim(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r')) s.remove_suffix(1);
  return s;
}

// Any status not listed gets the placeholder phrase "Status", for example "HTTP/1.1 418 Status".
const char* reason_for(int status) {
  switch (status) {
    case 200:
      return "OK";
    case 201:
      return "Created";
    case 204:
      return "No Content";
    case 301:
      return "Moved Permanently";
    case 302:
      return "Found";
    case 303:
      return "See Other";
    case 307:
      return "Temporary Redirect";
    case 308:
      return "Permanent Redirect";
    case 400:
      return "Bad Request";
    case 404:
      return "Not Found";
    case 500:
      return "Internal Server Error";
    default:
      return "Status";
  }
}

// Listens on 127.0.0.1 with an ephemeral port.
int listen_loopback(std::uint16_t& port, std::string& error) {
  // Binding port 0 lets the kernel choose a free port, which getsockname then reports back.
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) {
    error = "socket failed";
    return -1;
  }
  int one = 1;
  setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  addr.sin_port = 0;
  if (::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || ::listen(fd, 512) != 0) {
    error = "bind or listen failed";
    ::close(fd);
    return -1;
  }
  socklen_t len = sizeof addr;
  getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len);
  port = ntohs(addr.sin_port);
  return fd;
}

// Waits for a connection while checking the stop flag; -1 when stopping.
int accept_until(int listen_fd, const std::atomic<bool>& stopping) {
  // The 50 ms poll timeout bounds how long stopping takes to be noticed. A failed accept just goes
  // round the loop again.
  while (!stopping.load()) {
    pollfd p{listen_fd, POLLIN, 0};
    int rc = ::poll(&p, 1, 50);
    if (rc <= 0) continue;
    int fd = ::accept4(listen_fd, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd >= 0) return fd;
  }
  return -1;
}

// With this timeout a stalled peer makes reads fail after the given seconds, which ends
// read_request with nullopt.
void set_receive_timeout(int fd, int seconds) {
  timeval tv{seconds, 0};
  setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
}

// Reads one HTTP/1.1 request (Content-Length bodies only) through `read`.
template <class ReadFn>
std::optional<HttpRequest> read_request(ReadFn&& read) {
  // Reads until the blank line that ends the head. A head still unfinished past 1 MiB (1 << 20
  // bytes) is rejected. The request line is split at its first and last space: "GET /x HTTP/1.1"
  // gives GET, "/x" and HTTP/1.1. A line with only one space is rejected.
  std::string data;
  std::size_t head_end = std::string::npos;
  char buf[8192];
  while ((head_end = data.find("\r\n\r\n")) == std::string::npos) {
    int n = read(buf, sizeof buf);
    if (n <= 0) return std::nullopt;
    data.append(buf, static_cast<std::size_t>(n));
    if (data.size() > (1u << 20)) return std::nullopt;
  }
  HttpRequest req;
  std::string_view head(data.data(), head_end);
  auto line_end = head.find("\r\n");
  std::string_view first = head.substr(0, line_end);
  auto sp1 = first.find(' ');
  auto sp2 = first.rfind(' ');
  if (sp1 == std::string_view::npos || sp2 == sp1) return std::nullopt;
  req.method = first.substr(0, sp1);
  req.target = first.substr(sp1 + 1, sp2 - sp1 - 1);
  req.version = first.substr(sp2 + 1);
  std::size_t pos = line_end == std::string_view::npos ? head.size() : line_end + 2;
  while (pos < head.size()) {
    auto e = head.find("\r\n", pos);
    if (e == std::string_view::npos) e = head.size();
    std::string_view line = head.substr(pos, e - pos);
    auto colon = line.find(':');
    // Header lines without a colon are dropped without failing the request.
    if (colon != std::string_view::npos) {
      req.headers.emplace_back(std::string(line.substr(0, colon)), std::string(trim(line.substr(colon + 1))));
    }
    pos = e + 2;
  }
  std::size_t length = 0;
  // A missing or non-numeric Content-Length gives length 0, so the body is empty.
  if (const std::string* cl = req.header("content-length")) length = std::strtoull(cl->c_str(), nullptr, 10);
  req.body = data.substr(head_end + 4);
  while (req.body.size() < length) {
    int n = read(buf, sizeof buf);
    if (n <= 0) return std::nullopt;
    req.body.append(buf, static_cast<std::size_t>(n));
  }
  // Bytes read past the declared length are discarded, so the body is exactly the declared length.
  req.body.resize(length);
  return req;
}

}  // namespace

// A linear scan that returns the first match, so a repeated header reports only its first value.
const std::string* HttpRequest::header(std::string_view name) const {
  for (const auto& h : headers) {
    if (equals_ignoring_ascii_case(h.first, name)) return &h.second;
  }
  return nullptr;
}

std::size_t HttpRequest::header_count(std::string_view name) const {
  std::size_t n = 0;
  for (const auto& h : headers) n += equals_ignoring_ascii_case(h.first, name) ? 1 : 0;
  return n;
}

// windowBits of 16 + MAX_WBITS selects the gzip wrapper instead of zlib's. The buffer is
// deflateBound plus 32 bytes, and everything is compressed in one Z_FINISH call. total_out then
// trims the buffer to the bytes actually written.
std::string gzip_compress(std::string_view data) {
  z_stream zs{};
  deflateInit2(&zs, Z_BEST_COMPRESSION, Z_DEFLATED, 16 + MAX_WBITS, 8, Z_DEFAULT_STRATEGY);
  std::string out(deflateBound(&zs, static_cast<uLong>(data.size())) + 32, '\0');
  zs.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data()));
  zs.avail_in = static_cast<uInt>(data.size());
  zs.next_out = reinterpret_cast<Bytef*>(out.data());
  zs.avail_out = static_cast<uInt>(out.size());
  deflate(&zs, Z_FINISH);
  out.resize(zs.total_out);
  deflateEnd(&zs);
  return out;
}

// ---------------------------------------------------------------------------

TlsServer::TlsServer(const TestCa& ca, Handler handler) : handler_(std::move(handler)) {
  // With SIGPIPE ignored, writing to a peer that has gone away returns an error instead of ending
  // the test process.
  std::signal(SIGPIPE, SIG_IGN);
  SSL_CTX* ctx = SSL_CTX_new(TLS_server_method());
  // On failure only error_ is set and no thread is started. Callers check ok() before using
  // port().
  if (ctx == nullptr || SSL_CTX_use_certificate_chain_file(ctx, ca.cert_file().c_str()) != 1 ||
      SSL_CTX_use_PrivateKey_file(ctx, ca.key_file().c_str(), SSL_FILETYPE_PEM) != 1) {
    error_ = "cannot set up the TLS context";
    if (ctx) SSL_CTX_free(ctx);
    return;
  }
  ctx_ = ctx;
  listen_fd_ = listen_loopback(port_, error_);
  if (listen_fd_ < 0) return;
  acceptor_ = std::thread([this] { accept_loop(); });
}

// stopping_ is set under stop_mutex_ so that a pause() between its predicate check and its wait
// cannot miss the notification. Shutting down the open sockets wakes threads blocked in SSL_read
// or SSL_accept.
TlsServer::~TlsServer() {
  {
    std::lock_guard lock(stop_mutex_);
    stopping_ = true;
  }
  stop_cv_.notify_all();
  {
    std::lock_guard lock(mutex_);
    for (int fd : open_fds_) ::shutdown(fd, SHUT_RDWR);
  }
  cv_.notify_all();
  // The acceptor is joined before conns_ is walked because the acceptor is what appends to conns_.
  // ctx_ is freed last because every connection's SSL object uses it.
  if (acceptor_.joinable()) acceptor_.join();
  for (auto& c : conns_) c.thread.join();
  if (listen_fd_ >= 0) ::close(listen_fd_);
  if (ctx_) SSL_CTX_free(static_cast<SSL_CTX*>(ctx_));
}

void TlsServer::set_handler(Handler handler) {
  std::lock_guard lock(mutex_);
  handler_ = std::move(handler);
}

std::vector<HttpRequest> TlsServer::requests() const {
  std::lock_guard lock(mutex_);
  return requests_;
}

// The predicate form handles spurious wakeups and a count that is already met. It returns whether
// count was reached before the limit.
bool TlsServer::wait_for_requests(std::size_t count, std::chrono::milliseconds limit) const {
  std::unique_lock lock(mutex_);
  return cv_.wait_for(lock, limit, [&] { return requests_.size() >= count; });
}

// Zero or negative durations return at once. Otherwise the wait ends early when the destructor
// sets stopping_, so a long delay or stall in a reply never holds up shutdown.
bool TlsServer::pause(std::chrono::milliseconds d) {
  if (d.count() <= 0) return !stopping_.load();
  std::unique_lock lock(stop_mutex_);
  stop_cv_.wait_for(lock, d, [&] { return stopping_.load(); });
  return !stopping_.load();
}

void TlsServer::accept_loop() {
  for (;;) {
    int fd = accept_until(listen_fd_, stopping_);
    if (fd < 0) return;
    accepted_.fetch_add(1);
    // Finished threads are joined each time a new connection arrives. The list therefore holds
    // running threads plus those that finished since the last accept.
    std::lock_guard lock(mutex_);
    // Reap finished connection threads.
    for (auto it = conns_.begin(); it != conns_.end();) {
      if (it->done->load()) {
        it->thread.join();
        it = conns_.erase(it);
      } else {
        ++it;
      }
    }
    // The socket is registered before its thread starts, so the destructor can always shut it
    // down.
    open_fds_.push_back(fd);
    // The flag is shared by the Conn entry and the thread's lambda, so it outlives whichever of
    // the two finishes first.
    auto done = std::make_shared<std::atomic<bool>>(false);
    conns_.push_back(Conn{std::thread([this, fd, done] {
                            serve(fd);
                            done->store(true);
                          }),
                          done});
  }
}

// Each connection serves exactly one request and then closes.
void TlsServer::serve(int fd) {
  set_receive_timeout(fd, 30);
  SSL* ssl = SSL_new(static_cast<SSL_CTX*>(ctx_));
  SSL_set_fd(ssl, fd);
  auto write_all = [&](std::string_view data) {
    while (!data.empty()) {
      int n = SSL_write(ssl, data.data(), static_cast<int>(data.size()));
      if (n <= 0) return false;
      data.remove_prefix(static_cast<std::size_t>(n));
    }
    return true;
  };
  // A failed handshake skips SSL_shutdown and goes straight to cleanup.
  if (SSL_accept(ssl) == 1) {
    auto req = read_request([&](char* buf, int size) { return SSL_read(ssl, buf, size); });
    if (req) {
      Handler handler;
      {
        // The request is recorded and the handler copied under one lock. A set_handler call during
        // the reply does not affect this connection.
        std::lock_guard lock(mutex_);
        requests_.push_back(*req);
        handler = handler_;
      }
      // Waiters wake before the handler runs, so wait_for_requests can return while the reply is
      // still pending.
      cv_.notify_all();
      // With no handler the default reply is sent: 200 OK with an empty body.
      HttpReply reply = handler ? handler(*req) : HttpReply{};
      if (pause(reply.delay_before_head)) {
        // raw replaces the whole answer, so status, headers, gzip and Content-Length are all
        // ignored.
        if (reply.raw) {
          write_all(*reply.raw);
        } else {
          std::string body = reply.gzip ? gzip_compress(reply.body) : reply.body;
          std::string head = "HTTP/1.1 " + std::to_string(reply.status) + " " +
                             (reply.reason.empty() ? reason_for(reply.status) : reply.reason) + "\r\n";
          for (const auto& h : reply.headers) head += h.first + ": " + h.second + "\r\n";
          if (reply.gzip) head += "Content-Encoding: gzip\r\n";
          // Content-Length is the size after compression. For example, a gzip reply advertises the
          // length of the compressed bytes, not of reply.body.
          if (!reply.close_delimited) head += "Content-Length: " + std::to_string(body.size()) + "\r\n";
          head += "Connection: close\r\n\r\n";
          // The body is skipped if the head could not be written or if the server stops during the
          // stall.
          if (write_all(head) && pause(reply.stall_after_head)) write_all(body);
        }
      }
    }
    SSL_shutdown(ssl);
  }
  SSL_free(ssl);
  {
    std::lock_guard lock(mutex_);
    // The fd is removed from open_fds_ before it is closed. This way the destructor never shuts
    // down a descriptor number that has already been closed and reused.
    std::erase(open_fds_, fd);
  }
  ::close(fd);
}

// ---------------------------------------------------------------------------

ConnectProxy::ConnectProxy(std::uint16_t upstream_port) : upstream_port_(upstream_port) {
  // The proxy speaks plain HTTP for the CONNECT exchange and then copies bytes without looking at
  // them, so TLS runs end to end between client and upstream.
  std::signal(SIGPIPE, SIG_IGN);
  listen_fd_ = listen_loopback(port_, error_);
  if (listen_fd_ < 0) return;
  acceptor_ = std::thread([this] { accept_loop(); });
}

// The acceptor is joined first so no new socket or thread appears while the open sockets are shut
// down. Finished proxy threads are only joined here.
ConnectProxy::~ConnectProxy() {
  stopping_ = true;
  if (acceptor_.joinable()) acceptor_.join();
  {
    std::lock_guard lock(mutex_);
    for (int fd : open_fds_) ::shutdown(fd, SHUT_RDWR);
  }
  for (auto& t : threads_) t.join();
  if (listen_fd_ >= 0) ::close(listen_fd_);
}

std::vector<std::string> ConnectProxy::targets() const {
  std::lock_guard lock(mutex_);
  return targets_;
}

void ConnectProxy::accept_loop() {
  for (;;) {
    int fd = accept_until(listen_fd_, stopping_);
    if (fd < 0) return;
    std::lock_guard lock(mutex_);
    open_fds_.push_back(fd);
    threads_.emplace_back([this, fd] { serve(fd); });
  }
}

void ConnectProxy::serve(int fd) {
  set_receive_timeout(fd, 30);
  int up = -1;
  auto req = read_request([&](char* buf, int size) { return static_cast<int>(::recv(fd, buf, size, 0)); });
  // The target is recorded even if the upstream connection then fails. Any other method gets a 405
  // and the connection is closed.
  if (req && req->method == "CONNECT") {
    {
      std::lock_guard lock(mutex_);
      targets_.push_back(req->target);
    }
    up = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    addr.sin_port = htons(upstream_port_);
    // If the upstream connect fails, the client gets no reply and its connection is simply closed.
    if (up >= 0 && ::connect(up, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0) {
      {
        std::lock_guard lock(mutex_);
        open_fds_.push_back(up);
      }
      static const char ok[] = "HTTP/1.1 200 Connection established\r\n\r\n";
      ::send(fd, ok, sizeof ok - 1, MSG_NOSIGNAL);
      char buf[16384];
      // The 100 ms poll timeout lets the relay notice stopping_. Data readable on either socket is
      // forwarded whole to the other one. End of stream, a read error or a short send ends both
      // directions.
      while (!stopping_.load()) {
        pollfd p[2] = {{fd, POLLIN, 0}, {up, POLLIN, 0}};
        int rc = ::poll(p, 2, 100);
        if (rc < 0) break;
        if (rc == 0) continue;
        bool closed = false;
        for (int i = 0; i < 2 && !closed; ++i) {
          if (p[i].revents == 0) continue;
          ssize_t n = ::recv(p[i].fd, buf, sizeof buf, 0);
          if (n <= 0 || ::send(p[1 - i].fd, buf, static_cast<std::size_t>(n), MSG_NOSIGNAL) != n)
            closed = true;
        }
        if (closed) break;
      }
    }
  } else {
    static const char bad[] = "HTTP/1.1 405 Method Not Allowed\r\nConnection: close\r\n\r\n";
    ::send(fd, bad, sizeof bad - 1, MSG_NOSIGNAL);
  }
  // Both descriptors are taken off open_fds_ under the lock before they are closed, as in
  // TlsServer::serve.
  std::lock_guard lock(mutex_);
  std::erase(open_fds_, fd);
  if (up >= 0) {
    std::erase(open_fds_, up);
    ::close(up);
  }
  ::close(fd);
}

}  // namespace velloom::test
