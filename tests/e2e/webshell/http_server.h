// A plain HTTP server on 127.0.0.1 for pages of another origin; runs on the main loop.
#pragma once

#include <libsoup/soup.h>

#include <map>
#include <string>
#include <utility>
#include <vector>

namespace webshell::testing {

class HttpServer {
 public:
  explicit HttpServer(std::map<std::string, std::string> pages);
  ~HttpServer();
  std::string origin() const { return "http://127.0.0.1:" + std::to_string(port_); }
  std::map<std::string, std::string> pages;
  // (path, Cookie header or "") of every request, in the order they came; main thread.
  std::vector<std::pair<std::string, std::string>> requests;

 private:
  SoupServer* server_ = nullptr;
  unsigned port_ = 0;
};

}  // namespace webshell::testing
