// Runs one operation of the sign-in entry on whatever session bus the environment names,
// and prints its outcome (never the secret): "stored", "found", "none", "removed" or
// "failed: " and the client's message.
#include <cstdio>
#include <string>

#include "signin/keyring.h"

int main(int argc, char** argv) {
  using namespace tovik::signin;
  const std::string op = argc > 1 ? argv[1] : "";
  KeyringEntry entry(signin_keyring_target());
  std::string outcome;
  if (op == "store") {
    auto r = entry.store(argc > 2 ? argv[2] : "{}");
    outcome = r.ok() ? "stored" : "failed: " + r.error();
  } else if (op == "read") {
    auto r = entry.read();
    outcome = !r.ok() ? "failed: " + r.error() : (*r ? "found" : "none");
  } else if (op == "delete") {
    auto r = entry.remove();
    outcome = !r.ok() ? "failed: " + r.error() : (*r ? "removed" : "none");
  } else {
    std::fprintf(stderr, "usage: keyring_probe store TEXT | read | delete\n");
    return 64;
  }
  std::printf("%s\n", outcome.c_str());
  return 0;
}
