// Session buses other than the test's gnome-keyring: one with no Secret Service at all and
// one whose provider refuses the encrypted session. Each runs the entry in a child process
// (GLib keeps one session bus per process).
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <string>
#include <thread>

namespace {

std::string run(const std::string& command) {
  FILE* p = popen(command.c_str(), "r");
  if (!p) throw std::runtime_error("cannot run " + command);
  std::string out;
  char buf[512];
  while (fgets(buf, sizeof buf, p)) out += buf;
  pclose(p);
  return out;
}

std::string read_file(const std::string& path) {
  std::ifstream in(path);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// A bus with no service files, so nothing is started on demand.
class PrivateBus {
 public:
  PrivateBus() {
    char dir[] = "/tmp/tovik-bus-XXXXXX";
    if (!mkdtemp(dir)) throw std::runtime_error("mkdtemp");
    dir_ = dir;
    // The system's session bus set-up, less the folders of services it may start.
    run("sed -e '/standard_session_servicedirs/d' -e 's|<listen>.*</listen>|<listen>unix:dir=" + dir_ +
        "</listen>|' /usr/share/dbus-1/session.conf >" + dir_ + "/bus.conf");
    std::istringstream out(run("dbus-daemon --config-file=" + dir_ + "/bus.conf --fork --print-address=1 --print-pid=1"));
    std::getline(out, address_);
    std::string pid;
    std::getline(out, pid);
    if (address_.empty() || pid.empty()) throw std::runtime_error("dbus-daemon did not start");
    pid_ = std::stoi(pid);
  }
  ~PrivateBus() {
    kill(pid_, SIGTERM);
    run("rm -rf " + dir_);
  }
  // Runs a command with this bus as its session bus.
  std::string with_bus(const std::string& command) const {
    return run("DBUS_SESSION_BUS_ADDRESS='" + address_ + "' " + command + " 2>&1");
  }
  const std::string& dir() const { return dir_; }

 private:
  std::string dir_, address_;
  int pid_ = 0;
};

void expect_every_operation_fails(const PrivateBus& bus) {
  for (const char* op : {"store '{\"v\":1}'", "read", "delete"}) {
    SCOPED_TRACE(op);
    std::string outcome = bus.with_bus(std::string(KEYRING_PROBE) + " " + op);
    EXPECT_EQ(outcome.rfind("failed: ", 0), 0u) << outcome;
  }
}

TEST(SigninKeyringProviders, NoSecretServiceOnTheBusFailsRatherThanFindingNothing) {
  PrivateBus bus;
  expect_every_operation_fails(bus);
}

TEST(SigninKeyringProviders, ProviderWithoutTheEncryptedSessionIsRefused) {
  PrivateBus bus;
  const std::string log = bus.dir() + "/provider.log";
  bus.with_bus(std::string(PLAIN_ONLY_PROVIDER) + " " + log + " >/dev/null 2>&1 & echo $! >" + bus.dir() + "/pid");
  for (int i = 0; i < 200 && read_file(log).find("ready") == std::string::npos; ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(25));
  ASSERT_NE(read_file(log).find("ready"), std::string::npos) << "the test provider did not come up";

  expect_every_operation_fails(bus);
  const std::string calls = read_file(log);
  EXPECT_NE(calls.find("OpenSession dh-ietf1024-sha256-aes128-cbc-pkcs7"), std::string::npos) << calls;
  EXPECT_NE(calls.find("OpenSession plain"), std::string::npos) << "libsecret falls back to plain: " << calls;
  EXPECT_EQ(calls.find("SearchItems"), std::string::npos) << "nothing may be looked up in the clear: " << calls;
  EXPECT_EQ(calls.find("ReadAlias"), std::string::npos) << calls;
  run("kill $(cat " + bus.dir() + "/pid)");
}

}  // namespace
