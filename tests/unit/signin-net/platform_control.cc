/*
 * Drives the test platform over its HTTP control interface and captures what the process writes to
 * standard error. The control methods all go through call(), which makes one blocking request and
 * throws unless the answer is a 200 with valid JSON. The capture swaps descriptor 2 for a
 * temporary file until take() or the destructor puts it back.
 */
#include "platform_control.h"

#include <curl/curl.h>
#include <fcntl.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <stdexcept>

namespace tovik::signin::testing {
namespace {

size_t collect(char* data, size_t size, size_t n, void* out) {
  static_cast<std::string*>(out)->append(data, size * n);
  // libcurl may deliver a reply in several pieces, and any other count returned here would abort
  // the transfer.
  return size * n;
}

}  // namespace

PlatformControl::PlatformControl() {
  const char* base = std::getenv("TOVIK_TEST_PLATFORM_CONTROL");
  if (!base) throw std::runtime_error("run under tools/e2e-env --platform");
  base_ = base;
}

nlohmann::json PlatformControl::call(const std::string& method, const std::string& path, const std::string& body) {
  CURL* easy = curl_easy_init();
  std::string url = base_ + path, reply;
  curl_slist* headers = curl_slist_append(nullptr, "Content-Type: application/json");
  curl_easy_setopt(easy, CURLOPT_URL, url.c_str());
  curl_easy_setopt(easy, CURLOPT_NOPROXY, "*");
  curl_easy_setopt(easy, CURLOPT_WRITEFUNCTION, collect);
  curl_easy_setopt(easy, CURLOPT_WRITEDATA, &reply);
  curl_easy_setopt(easy, CURLOPT_TIMEOUT, 30L);
  if (method == "POST") {
    curl_easy_setopt(easy, CURLOPT_HTTPHEADER, headers);
    // libcurl does not copy this text; body outlives the transfer, as it must.
    curl_easy_setopt(easy, CURLOPT_POSTFIELDS, body.c_str());
  }
  CURLcode rc = curl_easy_perform(easy);
  long status = 0;
  curl_easy_getinfo(easy, CURLINFO_RESPONSE_CODE, &status);
  curl_slist_free_all(headers);
  curl_easy_cleanup(easy);
  // Thrown only after the handle and header list are freed, so a failed call leaks neither.
  if (rc != CURLE_OK || status != 200) throw std::runtime_error("control call failed: " + path + " " + reply);
  return nlohmann::json::parse(reply);
}

void PlatformControl::reset() { call("POST", "/reset", "{}"); }
void PlatformControl::set_state(const nlohmann::json& values) { call("POST", "/state", values.dump()); }
nlohmann::json PlatformControl::state() { return call("GET", "/state"); }
void PlatformControl::fault(const std::string& path, const nlohmann::json& fault) {
  call("POST", "/fault", nlohmann::json{{"method", "POST"}, {"path", path}, {"fault", fault}}.dump());
}
nlohmann::json PlatformControl::requests(const std::string& path) {
  // Escaped so that the slashes and any reserved characters stay inside the query value.
  char* escaped = curl_easy_escape(nullptr, path.c_str(), static_cast<int>(path.size()));
  std::string query = std::string("/requests?path=") + escaped;
  curl_free(escaped);
  return call("GET", query)["requests"];
}

StderrCapture::StderrCapture() {
  char name[] = "/tmp/tovik-stderr-XXXXXX";
  int fd = mkstemp(name);
  if (fd < 0) throw std::runtime_error("cannot make a capture file");
  path_ = name;
  // Text buffered earlier belongs to the real standard error, so it is flushed before the switch.
  fflush(stderr);
  saved_ = dup(2);
  dup2(fd, 2);
  close(fd);
}

StderrCapture::~StderrCapture() {
  if (saved_ >= 0) take();
  unlink(path_.c_str());
}

std::string StderrCapture::take() {
  // Restores only once; later calls just read the file again.
  if (saved_ >= 0) {
    fflush(stderr);
    dup2(saved_, 2);
    close(saved_);
    saved_ = -1;
  }
  std::ifstream in(path_);
  std::stringstream all;
  all << in.rdbuf();
  return all.str();
}

}  // namespace tovik::signin::testing
