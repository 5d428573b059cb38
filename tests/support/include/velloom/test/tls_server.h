// Test helpers: a certificate authority made at test time, an HTTPS server
// on 127.0.0.1 with scripted answers, and an HTTP CONNECT proxy.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <list>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

namespace velloom::test {

using HeaderList = std::vector<std::pair<std::string, std::string>>;

// A fresh test CA (EC P-256) and one server certificate that it signed,
// written as PEM files into a new temporary folder that is removed again.
class TestCa {
 public:
  // The server certificate names every DNS name given (wildcards allowed),
  // "localhost" and the address 127.0.0.1. nullptr on failure (see `why`).
  static std::unique_ptr<TestCa> create(const std::vector<std::string>& dns_names,
                                        std::string* why = nullptr);
  ~TestCa();
  TestCa(const TestCa&) = delete;
  TestCa& operator=(const TestCa&) = delete;

  const std::string& dir() const { return dir_; }
  const std::string& ca_file() const { return ca_file_; }      // the CA certificate
  const std::string& cert_file() const { return cert_file_; }  // the server certificate
  const std::string& key_file() const { return key_file_; }    // the server's private key

 private:
  TestCa() = default;
  std::string dir_, ca_file_, cert_file_, key_file_;
};

struct HttpRequest {
  std::string method;
  std::string target;   // request target as sent ("/path?query")
  std::string version;  // "HTTP/1.1"
  HeaderList headers;   // in the order received
  std::string body;
  // The first header of this name (ASCII case-insensitive), nullptr if none.
  const std::string* header(std::string_view name) const;
  std::size_t header_count(std::string_view name) const;
};

struct HttpReply {
  int status = 200;
  std::string reason;  // empty: a standard phrase
  HeaderList headers;  // sent as given; Content-Length is added unless close_delimited
  std::string body;
  bool gzip = false;             // send the body gzip-compressed with Content-Encoding: gzip
  bool close_delimited = false;  // no Content-Length: the body ends when the connection closes
  std::chrono::milliseconds delay_before_head{0};  // wait before sending anything
  std::chrono::milliseconds stall_after_head{0};   // send the head, then wait before the body
  std::optional<std::string> raw;                  // send exactly these bytes as the whole answer
};

using Handler = std::function<HttpReply(const HttpRequest&)>;

// gzip (RFC 1952) of the bytes, for building expected values.
std::string gzip_compress(std::string_view data);

// An HTTPS/1.1 server on 127.0.0.1 with an ephemeral port: one thread per
// connection, one request per connection ("Connection: close"). Waits in
// handlers end early when the server stops.
class TlsServer {
 public:
  TlsServer(const TestCa& ca, Handler handler);
  ~TlsServer();
  TlsServer(const TlsServer&) = delete;
  TlsServer& operator=(const TlsServer&) = delete;

  bool ok() const { return error_.empty(); }
  const std::string& error() const { return error_; }
  std::uint16_t port() const { return port_; }

  void set_handler(Handler handler);
  // TCP connections accepted so far.
  std::size_t accepted_connections() const { return accepted_.load(); }
  // Requests read so far, in the order they arrived.
  std::vector<HttpRequest> requests() const;
  // Waits until `count` requests have been read or the time is up.
  bool wait_for_requests(std::size_t count, std::chrono::milliseconds limit) const;

 private:
  void accept_loop();
  void serve(int fd);
  // Sleeps for d or until the server stops; false when stopped.
  bool pause(std::chrono::milliseconds d);

  struct Conn {
    std::thread thread;
    std::shared_ptr<std::atomic<bool>> done;
  };

  std::string error_;
  int listen_fd_ = -1;
  std::uint16_t port_ = 0;
  void* ctx_ = nullptr;  // SSL_CTX
  std::atomic<bool> stopping_{false};
  std::atomic<std::size_t> accepted_{0};
  mutable std::mutex mutex_;
  mutable std::condition_variable cv_;  // a request arrived
  std::mutex stop_mutex_;
  std::condition_variable stop_cv_;  // the server stops (ends pauses)
  Handler handler_;
  std::vector<HttpRequest> requests_;
  std::vector<int> open_fds_;
  std::list<Conn> conns_;
  std::thread acceptor_;
};

// An HTTP proxy on 127.0.0.1 that serves CONNECT only: every tunnel goes to
// 127.0.0.1:upstream_port whatever host the client names, so tests can reach
// the TLS server under its certificate's names.
class ConnectProxy {
 public:
  explicit ConnectProxy(std::uint16_t upstream_port);
  ~ConnectProxy();
  ConnectProxy(const ConnectProxy&) = delete;
  ConnectProxy& operator=(const ConnectProxy&) = delete;

  bool ok() const { return error_.empty(); }
  std::uint16_t port() const { return port_; }
  std::string url() const { return "http://127.0.0.1:" + std::to_string(port_); }
  // The CONNECT targets ("host:port") asked for so far.
  std::vector<std::string> targets() const;

 private:
  void accept_loop();
  void serve(int fd);

  std::string error_;
  std::uint16_t upstream_port_;
  int listen_fd_ = -1;
  std::uint16_t port_ = 0;
  std::atomic<bool> stopping_{false};
  mutable std::mutex mutex_;
  std::vector<std::string> targets_;
  std::vector<int> open_fds_;
  std::list<std::thread> threads_;
  std::thread acceptor_;
};

}  // namespace velloom::test
