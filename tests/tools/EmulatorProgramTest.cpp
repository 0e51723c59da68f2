// The zvscope-emulator program: first stdout line is the port, it answers on
// 127.0.0.1, and it ends when stdin closes or on SIGTERM.
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <optional>
#include <string>
#include <vector>

// The spawned program gets the test's own environment through posix_spawn.
extern char** environ;

namespace {

// Every read wait is bounded by this many milliseconds, so a program that never writes or never
// exits fails the test with what was read instead of hanging it.
constexpr int kWaitMs = 10000;

// Reads from fd until `done` holds for what was read, the end, or the time limit.
template <class Done>
std::string ReadFd(int fd, Done done, bool* ended = nullptr) {
  std::string out;
  // The deadline is fixed once, so all polls of one call share the limit rather than each waiting
  // the whole of it.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(kWaitMs);
  while (!done(out)) {
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now()).count();
    if (left <= 0) break;
    pollfd p{fd, POLLIN, 0};
    // A poll time-out or failure loops back; the next pass finds no time left and returns what was
    // read so far.
    if (::poll(&p, 1, static_cast<int>(left)) <= 0) continue;
    char buf[4096];
    const ssize_t n = ::read(fd, buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    // A read of 0 is end of file: the writer closed its end. Any other failure except EINTR is
    // treated the same way.
    if (n <= 0) {
      if (ended) *ended = true;
      break;
    }
    out.append(buf, static_cast<std::size_t>(n));
  }
  return out;
}

bool HasLine(const std::string& s) { return s.find('\n') != std::string::npos; }

class Program {
 public:
  explicit Program(std::vector<std::string> args) {
    int in[2];
    int out[2];
    // If a pipe cannot be made, pid_ stays -1, so Started is false and the destructor signals
    // nothing.
    if (::pipe2(in, O_CLOEXEC) != 0 || ::pipe2(out, O_CLOEXEC) != 0) return;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // The duplicates made in the child do not carry O_CLOEXEC, so stdin and stdout survive the
    // exec, while the original pipe descriptors close in the child.
    posix_spawn_file_actions_adddup2(&actions, in[0], STDIN_FILENO);
    posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
    posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
    args.insert(args.begin(), ZV_EMULATOR_PROGRAM);
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    if (posix_spawn(&pid_, ZV_EMULATOR_PROGRAM, &actions, nullptr, argv.data(), environ) != 0) pid_ = -1;
    posix_spawn_file_actions_destroy(&actions);
    ::close(in[0]);
    ::close(out[1]);
    stdin_ = in[1];
    stdout_ = out[0];
  }
  ~Program() {
    CloseStdin();
    if (stdout_ >= 0) ::close(stdout_);
    // Only a program that WaitExit has not reaped is killed and reaped here, so no zombie is left
    // and no signal goes to a reused pid.
    if (pid_ > 0 && !exited_) {
      ::kill(pid_, SIGKILL);
      ::waitpid(pid_, nullptr, 0);
    }
  }

  bool Started() const { return pid_ > 0; }
  void CloseStdin() {
    if (stdin_ >= 0) ::close(stdin_);
    stdin_ = -1;
  }
  void Signal(int sig) { ::kill(pid_, sig); }
  // Returns everything read up to the first newline, which may hold more than one line; std::stoi
  // parses only the leading digits.
  std::string FirstLine() { return ReadFd(stdout_, HasLine); }
  // The exit status once the program has closed its stdout (it exits), or nothing.
  std::optional<int> WaitExit() {
    bool ended = false;
    // Output is read and discarded until end of file, taken as the program's exit; waitpid then
    // reaps it, and a death by signal gives -1.
    ReadFd(stdout_, [](const std::string&) { return false; }, &ended);
    if (!ended) return std::nullopt;
    int status = 0;
    if (::waitpid(pid_, &status, 0) != pid_) return std::nullopt;
    exited_ = true;
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }

 private:
  pid_t pid_ = -1;
  int stdin_ = -1;
  int stdout_ = -1;
  bool exited_ = false;
};

std::string Query(std::uint16_t port, const std::string& message) {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  addr.sin_port = htons(port);
  std::string reply = "<no connection>";
  if (::connect(fd, reinterpret_cast<const sockaddr*>(&addr), sizeof addr) == 0 &&
      ::send(fd, message.data(), message.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(message.size())) {
    reply = ReadFd(fd, HasLine);
  }
  ::close(fd);
  return reply;
}

TEST(EmulatorProgram, PrintsItsPortAnswersAndEndsWhenStdinCloses) {
  // Port 0 lets the system choose a free port, which the program reports on its first line.
  Program program({"--port", "0", "--idn", "ZORVEK,PROGRAM,1,2"});
  ASSERT_TRUE(program.Started());
  const std::string line = program.FirstLine();
  ASSERT_TRUE(HasLine(line)) << line;
  const int port = std::stoi(line);
  ASSERT_GT(port, 0);
  ASSERT_LE(port, 65535);
  // Both commands of one message answer in one line, joined by ';'.
  EXPECT_EQ(Query(static_cast<std::uint16_t>(port), "*IDN?;*OPC?\n"), "ZORVEK,PROGRAM,1,2;1\n");
  program.CloseStdin();
  EXPECT_EQ(program.WaitExit(), 0);
}

TEST(EmulatorProgram, EndsOnSigterm) {
  Program program({"--idn=X", "--ignore-stdin"});
  ASSERT_TRUE(program.Started());
  const std::string line = program.FirstLine();
  ASSERT_TRUE(HasLine(line));
  EXPECT_EQ(Query(static_cast<std::uint16_t>(std::stoi(line)), "*IDN?\n"), "X\n");
  // With --ignore-stdin the closed input must not end the program, which the next query shows by
  // still being answered.
  program.CloseStdin();  // ignored
  EXPECT_EQ(Query(static_cast<std::uint16_t>(std::stoi(line)), "*OPC?\n"), "1\n");
  program.Signal(SIGTERM);
  EXPECT_EQ(program.WaitExit(), 0);
}

TEST(EmulatorProgram, RefusesBadArguments) {
  // Each argument is refused with exit status 2: 70000 is above 65535, "x" is no number, and the
  // option is unknown.
  for (const char* bad : {"--port=70000", "--port=x", "--bogus"}) {
    Program program({bad});
    ASSERT_TRUE(program.Started());
    EXPECT_EQ(program.WaitExit(), 2) << bad;
  }
}

}  // namespace
