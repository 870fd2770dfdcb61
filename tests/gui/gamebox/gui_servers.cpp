/*
 * Loopback test servers. HttpServer's accept thread polls every 50 ms so stop_ can end it, and
 * hands each connection to a worker thread. The worker reads the header, records the target, maps
 * it to a file under root_, and answers with the file or a 404. requests_ and workers_ are shared
 * under mutex_. The destructor sets stop_, then joins the accept thread before the workers, so no
 * worker is added while they are joined. UsageListener filters collected records by their event
 * field.
 */
#include "gui_servers.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <fstream>
#include <sstream>

namespace plumo::test {
namespace {

// Chosen by the text after the last dot: "/games/x.swf" gives flash, and "/a.b/c" gives "b/c", so
// it falls to octet-stream.
std::string contentType(const std::string& path) {
  auto dot = path.rfind('.');
  std::string ext = dot == std::string::npos ? "" : path.substr(dot + 1);
  if (ext == "html" || ext == "htm") return "text/html; charset=utf-8";
  if (ext == "js") return "application/javascript";
  if (ext == "css") return "text/css";
  if (ext == "xml") return "text/xml";
  if (ext == "swf") return "application/x-shockwave-flash";
  return "application/octet-stream";
}

bool sendAll(int fd, const std::string& data) {
  std::size_t sent = 0;
  while (sent < data.size()) {
    // MSG_NOSIGNAL turns a peer that already closed into a false return instead of a SIGPIPE that
    // would kill the test.
    ssize_t n = ::send(fd, data.data() + sent, data.size() - sent, MSG_NOSIGNAL);
    if (n <= 0) return false;
    sent += static_cast<std::size_t>(n);
  }
  return true;
}

}  // namespace

HttpServer::HttpServer(std::string root) : root_(std::move(root)) {
  listen_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  int one = 1;
  ::setsockopt(listen_, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof a;
  // On any failure port_ stays 0 and no thread is started, so url() then names port 0.
  if (::bind(listen_, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || ::listen(listen_, 64) != 0 ||
      ::getsockname(listen_, reinterpret_cast<sockaddr*>(&a), &len) != 0)
    return;
  port_ = ntohs(a.sin_port);
  thread_ = std::thread([this] { run(); });
}

HttpServer::~HttpServer() {
  stop_ = true;
  if (thread_.joinable()) thread_.join();
  for (auto& w : workers_) w.join();
  if (listen_ >= 0) ::close(listen_);
}

std::string HttpServer::url(const std::string& path) const {
  return "http://127.0.0.1:" + std::to_string(port_) + path;
}

std::vector<std::string> HttpServer::requests() {
  std::lock_guard lock(mutex_);
  return requests_;
}

void HttpServer::run() {
  while (!stop_) {
    pollfd p{listen_, POLLIN, 0};
    if (::poll(&p, 1, 50) <= 0) continue;
    int fd = ::accept4(listen_, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0) continue;
    // A connection of its own thread: a browser may open connections it sends nothing on for
    // a while, and those must not hold up the others.
    std::lock_guard lock(mutex_);
    workers_.emplace_back([this, fd] {
      serve(fd);
      ::close(fd);
    });
  }
}

void HttpServer::serve(int fd) {
  std::string head;
  char buf[4096];
  // Reads only up to the blank line ending the header, at most about 64 KiB; a request body is
  // never read.
  while (head.find("\r\n\r\n") == std::string::npos && head.size() < 65536) {
    pollfd p{fd, POLLIN, 0};
    // The 200 ms timeout lets an idle connection notice stop_ and return, so the destructor's
    // joins finish.
    if (::poll(&p, 1, 200) < 0 || stop_) return;
    if (!(p.revents & (POLLIN | POLLHUP | POLLERR))) continue;
    ssize_t n = ::recv(fd, buf, sizeof buf, 0);
    if (n <= 0) return;
    head.append(buf, static_cast<std::size_t>(n));
  }
  std::istringstream line(head.substr(0, head.find("\r\n")));
  std::string method, target;
  line >> method >> target;
  // The full target, query included, is recorded; the file lookup uses it without query or
  // fragment, so "/report?x&0.3" looks for "/report".
  std::string path = target.substr(0, target.find_first_of("?#"));
  {
    std::lock_guard lock(mutex_);
    requests_.push_back(target);
  }
  // Relative paths and any path with ".." fall back to "/", which then serves "/index.html".
  if (path.empty() || path[0] != '/' || path.find("..") != std::string::npos) path = "/";
  if (path.back() == '/') path += "index.html";
  // root_ ends with '/', so the path's leading slash is dropped.
  std::ifstream in(root_ + path.substr(1), std::ios::binary);
  if (!in) {
    sendAll(fd, "HTTP/1.1 404 Not Found\r\nContent-Type: text/html\r\nContent-Length: 9\r\nConnection: close\r\n\r\nnot found");
    return;
  }
  std::ostringstream body;
  body << in.rdbuf();
  std::string b = body.str();
  // HEAD gets the real Content-Length but no body.
  sendAll(fd, "HTTP/1.1 200 OK\r\nContent-Type: " + contentType(path) + "\r\nContent-Length: " +
                  std::to_string(b.size()) + "\r\nCache-Control: no-store\r\nConnection: close\r\n\r\n" +
                  (method == "HEAD" ? std::string() : b));
}

std::vector<std::string> UsageListener::withEvent(const std::string& event) {
  drain(std::chrono::milliseconds(0));
  std::vector<std::string> out;
  for (const auto& r : received()) {
    auto f = recordFields(r);
    // The event is the second field; records with fewer than two tab-ended fields never match.
    if (f.size() > 1 && f[1] == event) out.push_back(r);
  }
  return out;
}

std::vector<std::string> recordFields(const std::string& record) {
  std::vector<std::string> fields;
  std::size_t start = 0;
  for (;;) {
    auto tab = record.find('\t', start);
    if (tab == std::string::npos) break;
    fields.push_back(record.substr(start, tab - start));
    start = tab + 1;
  }
  // "a\tb\tc" gives {"a", "b"}; a record without a tab gives no fields.
  return fields;
}

}  // namespace plumo::test
