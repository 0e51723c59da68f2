// zvscope-emulator: the instrument emulator as a program, for scripts and
// manual runs. Prints the port it listens on (127.0.0.1) as the first line of
// stdout, then serves until SIGINT or SIGTERM arrives or stdin is closed.
//
//   zvscope-emulator [--port N] [--idn TEXT] [--ignore-stdin]
//
// --ignore-stdin keeps it running when stdin is /dev/null or closed at once
// (started in the background); it then ends on a signal only.
#include <poll.h>
#include <signal.h>
#include <sys/signalfd.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <string>
#include <string_view>

#include "tools/emulator/Emulator.h"

namespace {

void Usage(const char* program) {
  std::fprintf(stderr, "usage: %s [--port N] [--idn TEXT] [--ignore-stdin]\n", program);
}

// Accepts "--name value" and "--name=value".
bool TakeValue(int argc, char** argv, int& i, std::string_view name, std::string& value) {
  const std::string_view arg = argv[i];
  if (arg == name) {
    if (i + 1 >= argc) return false;
    value = argv[++i];
    return true;
  }
  if (arg.size() > name.size() && arg.substr(0, name.size()) == name && arg[name.size()] == '=') {
    value = std::string(arg.substr(name.size() + 1));
    return true;
  }
  return false;
}

bool ParsePort(const std::string& text, std::uint16_t& port) {
  if (text.empty() || text.size() > 5) return false;
  unsigned long value = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return false;
    value = value * 10 + static_cast<unsigned long>(c - '0');
  }
  if (value > 65535) return false;
  port = static_cast<std::uint16_t>(value);
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  zv::emu::Emulator::Options options;
  bool watchStdin = true;
  for (int i = 1; i < argc; ++i) {
    const std::string_view arg = argv[i];
    std::string value;
    if (arg.rfind("--port", 0) == 0 && TakeValue(argc, argv, i, "--port", value)) {
      if (!ParsePort(value, options.port)) {
        std::fprintf(stderr, "%s: bad port '%s'\n", argv[0], value.c_str());
        return 2;
      }
    } else if (arg.rfind("--idn", 0) == 0 && TakeValue(argc, argv, i, "--idn", value)) {
      options.idn = value;
    } else if (arg == "--ignore-stdin") {
      watchStdin = false;
    } else if (arg == "--help" || arg == "-h") {
      Usage(argv[0]);
      return 0;
    } else {
      Usage(argv[0]);
      return 2;
    }
  }

  // Block the signals before any thread starts, so every thread inherits the
  // mask and they arrive only through the signal descriptor.
  sigset_t signals;
  sigemptyset(&signals);
  sigaddset(&signals, SIGINT);
  sigaddset(&signals, SIGTERM);
  if (pthread_sigmask(SIG_BLOCK, &signals, nullptr) != 0) return 1;
  const int signalFd = signalfd(-1, &signals, SFD_CLOEXEC);
  if (signalFd < 0) {
    std::perror("signalfd");
    return 1;
  }

  try {
    zv::emu::Emulator emulator(options);
    std::printf("%u\n", static_cast<unsigned>(emulator.Port()));
    std::fflush(stdout);

    for (;;) {
      pollfd fds[2] = {{signalFd, POLLIN, 0}, {watchStdin ? STDIN_FILENO : -1, POLLIN, 0}};
      if (poll(fds, 2, -1) < 0) continue;
      if (fds[0].revents & POLLIN) break;
      if (fds[1].revents & (POLLIN | POLLHUP | POLLERR | POLLNVAL)) {
        char buffer[4096];
        const ssize_t n = read(STDIN_FILENO, buffer, sizeof buffer);
        if (n == 0 || (n < 0 && errno != EINTR && errno != EAGAIN)) break;  // stdin closed
      }
    }
  } catch (const std::exception& e) {
    std::fprintf(stderr, "%s: %s\n", argv[0], e.what());
    close(signalFd);
    return 1;
  }
  close(signalFd);
  return 0;
}
