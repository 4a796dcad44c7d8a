/*
 * Runs a child program with a filtered environment, feeds its input and collects its output while
 * keeping to a deadline. Arguments, environment and pipes are built first, then the child is
 * forked, and one poll loop serves its streams so that neither side blocks the other on a full
 * pipe. After the loop the child is reaped, killed first if the time ran out. A separate status
 * pipe carries the errno of a failed chdir or execve back to the parent, which throws it as an
 * error.
 */
#include "core/process.hpp"

#include "core/errors.hpp"
#include "core/posix.hpp"
#include "core/text.hpp"
#include "core/time.hpp"

#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <sys/ioctl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <map>

extern char** environ;

namespace vesk::core {

namespace {

// A pipe's two ends (0 read, 1 write), each closed when dropped.
struct Pipe {
  Fd end[2];
  void open() {
    int fds[2];
    // Close-on-exec keeps these ends out of the new program; the copies dup2 makes on the standard
    // streams lack the flag and stay open.
    if (::pipe2(fds, O_CLOEXEC) != 0) throw SystemError(std::string("cannot create a pipe: ") + std::strerror(errno));
    end[0] = Fd(fds[0]);
    end[1] = Fd(fds[1]);
  }
  int fd(int i) const { return end[i].get(); }
  void close_end(int i) { end[i] = Fd(); }
};

// What every child may see of our environment: where programs and the home are, the locale, the terminal and
// desktop session, proxies and certificates, and the settings of the runtimes the kit starts. Tokens,
// passphrases and the kit's own settings are not among them: a child gets those only by name (env_pass).
constexpr const char* CHILD_ENV_ALLOWED[] = {
    "PATH", "HOME", "USER", "LOGNAME", "SHELL", "LANG", "LANGUAGE", "LC_*", "TZ", "TMPDIR", "TERM", "COLORTERM",
    "DISPLAY", "WAYLAND_DISPLAY", "XAUTHORITY", "XDG_*", "DBUS_SESSION_BUS_ADDRESS", "BROWSER", "SSL_CERT_FILE",
    "SSL_CERT_DIR", "http_proxy", "https_proxy", "no_proxy", "HTTP_PROXY", "HTTPS_PROXY", "NO_PROXY", "NODE_*",
    "npm_config_*", "NPM_CONFIG_*", "JAVA_HOME", "JAVA_OPTS", "ASAN_OPTIONS", "UBSAN_OPTIONS", "LSAN_OPTIONS"};

// A trailing * matches by prefix: "LC_*" accepts "LC_ALL" but not "LANG". substr clamps, so a name
// shorter than the prefix simply fails to match.
bool name_matches(std::string_view name, std::string_view pattern) {
  if (!pattern.empty() && pattern.back() == '*') return name.substr(0, pattern.size() - 1) == pattern.substr(0, pattern.size() - 1);
  return name == pattern;
}

// Order decides: inherited names are filtered first, env_unset then removes some even under
// whole_environment, and env_set comes last and wins over both. The map leaves one entry per name.
std::vector<std::string> build_environment(const ProcessRequest& req) {
  std::map<std::string, std::string> env;
  for (char** e = environ; e && *e; ++e) {
    std::string_view entry = *e;
    size_t eq = entry.find('=');
    if (eq == std::string_view::npos) continue;
    std::string_view name = entry.substr(0, eq);
    bool allowed = req.whole_environment;
    for (const char* pattern : CHILD_ENV_ALLOWED) allowed = allowed || name_matches(name, pattern);
    for (const auto& pattern : req.env_pass) allowed = allowed || name_matches(name, pattern);
    if (allowed) env[std::string(name)] = std::string(entry.substr(eq + 1));
  }
  for (const auto& name : req.env_unset) env.erase(name);
  for (const auto& [k, v] : req.env_set) env[k] = v;
  std::vector<std::string> out;
  out.reserve(env.size());
  for (const auto& [k, v] : env) out.push_back(k + "=" + v);
  return out;
}

}  // namespace

std::optional<std::filesystem::path> find_executable(std::string_view name) {
  if (name.empty()) return std::nullopt;
  if (name.find('/') != std::string_view::npos) {
    if (::access(std::string(name).c_str(), X_OK) == 0) return std::filesystem::path(name);
    return std::nullopt;
  }
  std::string path = get_env("PATH").value_or("/usr/local/bin:/usr/bin:/bin");
  size_t start = 0;
  for (;;) {
    size_t colon = path.find(':', start);
    std::string dir = path.substr(start, colon == std::string::npos ? std::string::npos : colon - start);
    // An empty PATH entry means the current folder, so "/usr/bin::/bin" searches /usr/bin, then
    // ".", then /bin.
    std::filesystem::path base = dir.empty() ? std::filesystem::path(".") : std::filesystem::path(dir);
    std::filesystem::path candidate = base / std::string(name);
    std::error_code ec;
    // Directories usually pass the X_OK test as well, so they are ruled out separately.
    if (::access(candidate.c_str(), X_OK) == 0 && !std::filesystem::is_directory(candidate, ec)) return candidate;
    if (colon == std::string::npos) break;
    start = colon + 1;
  }
  return std::nullopt;
}

ProcessResult run_process(const ProcessRequest& req) {
  if (req.argv.empty()) throw InvalidValue("no program to run");
  auto exe = find_executable(req.argv[0]);
  if (!exe) throw NotFound("program not found: " + req.argv[0]);

  // Everything the child needs is prepared before fork: after it only async-signal-safe calls are made.
  std::vector<std::string> env_strings = build_environment(req);
  // envp and argvp point into env_strings and args, so those vectors must stay unchanged until
  // execve. args is a copy because execve takes non-const pointers.
  std::vector<char*> envp;
  for (auto& s : env_strings) envp.push_back(s.data());
  envp.push_back(nullptr);
  std::vector<std::string> args = req.argv;
  std::vector<char*> argvp;
  for (auto& s : args) argvp.push_back(s.data());
  argvp.push_back(nullptr);
  std::string exe_path = exe->string();
  std::string cwd = req.cwd ? req.cwd->string() : std::string();

  Pipe in, out, err, status;
  if (req.pseudo_terminal) {
    // in's write end is the terminal's master side (we type into it), its read end the slave (the child's stdin).
    int master = -1, slave = -1;
    if (::openpty(&master, &slave, nullptr, nullptr, nullptr) != 0) {
      throw SystemError(std::string("cannot open a pseudo-terminal: ") + std::strerror(errno));
    }
    in.end[1] = Fd(master);
    in.end[0] = Fd(slave);
    ::fcntl(master, F_SETFD, FD_CLOEXEC);
    ::fcntl(slave, F_SETFD, FD_CLOEXEC);
  } else if (req.stdin_data) {
    in.open();
  }
  if (req.capture_output) {
    out.open();
    err.open();
  }
  // Opened for each run: a successful execve closes the child's write end and the parent reads
  // nothing, while a failure leaves one int in the pipe.
  status.open();

  pid_t pid = ::fork();
  if (pid < 0) throw SystemError(std::string("cannot start ") + req.argv[0] + ": " + std::strerror(errno));
  if (pid == 0) {
    // setsid drops the old controlling terminal and makes the child a session leader, which
    // TIOCSCTTY requires. It also gives the child its own process group, hence no setpgid for this
    // case below.
    if (req.pseudo_terminal) {
      ::setsid();
      ::ioctl(in.fd(0), TIOCSCTTY, 0);
      ::dup2(in.fd(0), STDIN_FILENO);
    } else if (req.stdin_data) {
      ::dup2(in.fd(0), STDIN_FILENO);
    } else {
      int devnull = ::open("/dev/null", O_RDONLY);
      if (devnull >= 0) ::dup2(devnull, STDIN_FILENO);
    }
    // A group of its own lets the time-out kill reach the child's descendants too, without
    // touching our group.
    if (!req.pseudo_terminal) ::setpgid(0, 0);
    if (req.capture_output) {
      ::dup2(out.fd(1), STDOUT_FILENO);
      ::dup2(err.fd(1), STDERR_FILENO);
    }
    if (!cwd.empty() && ::chdir(cwd.c_str()) != 0) {
      int e = errno;
      (void)!::write(status.fd(1), &e, sizeof e);
      ::_exit(127);
    }
    ::signal(SIGPIPE, SIG_DFL);
    ::execve(exe_path.c_str(), argvp.data(), envp.data());
    // Reached only when execve failed, since on success it does not return. _exit skips the exit
    // handlers and stdio flushing inherited from the parent.
    int e = errno;
    (void)!::write(status.fd(1), &e, sizeof e);
    ::_exit(127);
  }

  // The parent must drop its copies of the child's ends; with a write end still open here, reads
  // from out, err and status would never see end of file.
  status.close_end(1);
  in.close_end(0);
  out.close_end(1);
  err.close_end(1);

  // Writing to a child that has exited must not kill us.
  struct sigaction ignore {}, previous {};
  ignore.sa_handler = SIG_IGN;
  ::sigaction(SIGPIPE, &ignore, &previous);

  ProcessResult result;
  const std::string& input = req.stdin_data ? *req.stdin_data : std::string();
  size_t written = 0;
  Fd tty_end;  // the master side, read and discarded until the child is done
  if (req.pseudo_terminal) {
    tty_end = std::move(in.end[1]);
    ::fcntl(tty_end.get(), F_SETFL, O_NONBLOCK);
  } else if (req.stdin_data) {
    ::fcntl(in.fd(1), F_SETFL, O_NONBLOCK);
    // With no bytes to send, closing at once gives the child an immediate end of input.
    if (input.empty()) in.close_end(1);
  }
  // True once all input has gone to the terminal. From then on the terminal alone no longer keeps
  // the loop running.
  bool typed = input.empty();
  double deadline = req.timeout_seconds > 0 ? monotonic_seconds() + req.timeout_seconds : 0;

  char buf[65536];
  while (in.fd(1) >= 0 || out.fd(0) >= 0 || err.fd(0) >= 0 || (tty_end && !typed)) {
    const int tty = tty_end.get();
    pollfd fds[4];
    int n = 0;
    // Only open descriptors go into fds, packed from 0, so each index records its slot and -1
    // marks a stream that is not polled.
    int idx_in = -1, idx_out = -1, idx_err = -1, idx_tty = -1;
    if (in.fd(1) >= 0) fds[idx_in = n++] = {in.fd(1), POLLOUT, 0};
    // POLLOUT is asked for only while input remains; a writable terminal would otherwise wake poll
    // on each pass and spin.
    if (tty >= 0) fds[idx_tty = n++] = {tty, static_cast<short>(POLLIN | (typed ? 0 : POLLOUT)), 0};
    if (out.fd(0) >= 0) fds[idx_out = n++] = {out.fd(0), POLLIN, 0};
    if (err.fd(0) >= 0) fds[idx_err = n++] = {err.fd(0), POLLIN, 0};
    int wait_ms = -1;
    if (deadline > 0) {
      double left = deadline - monotonic_seconds();
      if (left <= 0) {
        result.timed_out = true;
        break;
      }
      // Rounding up avoids a zero wait just before the deadline: 0.0004 s left gives 1 ms, and 1.5
      // s gives 1501 ms.
      wait_ms = static_cast<int>(left * 1000) + 1;
    }
    int rc = ::poll(fds, static_cast<nfds_t>(n), wait_ms);
    if (rc < 0) {
      if (errno == EINTR) continue;
      break;
    }
    if (rc == 0) continue;
    if (idx_in >= 0 && fds[idx_in].revents) {
      ssize_t w = ::write(in.fd(1), input.data() + written, input.size() - written);
      if (w > 0) written += static_cast<size_t>(w);
      // A hard error such as EPIPE means the child stopped reading. The rest counts as written, so
      // the pipe is closed and the run goes on without an exception.
      if (w < 0 && errno != EAGAIN && errno != EINTR) written = input.size();
      if (written >= input.size()) in.close_end(1);
    }
    if (idx_tty >= 0 && fds[idx_tty].revents) {
      if (!typed && (fds[idx_tty].revents & POLLOUT)) {
        ssize_t w = ::write(tty, input.data() + written, input.size() - written);
        if (w > 0) written += static_cast<size_t>(w);
        typed = written >= input.size();
      }
      if (fds[idx_tty].revents & (POLLIN | POLLHUP | POLLERR)) {
        ssize_t r = ::read(tty, buf, sizeof buf);
        if (r <= 0 && errno != EAGAIN && errno != EINTR) tty_end = Fd();
      }
    }
    // One read of at most 64 KiB per wake-up, then back to poll, so a busy stream cannot starve
    // the other. Data left in the pipe after the child exits is still collected, because the end
    // closes only on end of file or a hard error.
    auto drain = [&](int idx, Pipe& p, std::string& sink) {
      if (idx < 0 || !fds[idx].revents) return;
      ssize_t r = ::read(p.fd(0), buf, sizeof buf);
      if (r > 0) {
        sink.append(buf, static_cast<size_t>(r));
      } else if (r == 0 || (errno != EINTR && errno != EAGAIN)) {
        p.close_end(0);
      }
    };
    drain(idx_out, out, result.out);
    drain(idx_err, err, result.err);
  }

  tty_end = Fd();
  int wstatus = 0;
  bool reaped = false;
  // The child may close its streams and still run: keep to the deadline while waiting for it.
  while (!result.timed_out && deadline > 0) {
    // WNOHANG returns 0 while the child runs, so the deadline can be checked between short sleeps.
    // Without a deadline this loop is skipped and the blocking wait below does the work.
    pid_t r = ::waitpid(pid, &wstatus, WNOHANG);
    if (r == pid) {
      reaped = true;
      break;
    }
    if (monotonic_seconds() >= deadline) {
      result.timed_out = true;
      break;
    }
    ::usleep(2000);
  }
  // A negative pid addresses the whole process group. Output gathered so far stays in the result.
  if (result.timed_out) ::kill(-pid, SIGKILL);
  // Skipped when the loop above has already reaped the child, as its pid may then be reused.
  while (!reaped && ::waitpid(pid, &wstatus, 0) < 0 && errno == EINTR) {
  }
  ::sigaction(SIGPIPE, &previous, nullptr);

  int exec_errno = 0;
  // A full int here means the program never started. This tells a failed start apart from a
  // program that itself exits with 127.
  if (::read(status.fd(0), &exec_errno, sizeof exec_errno) == static_cast<ssize_t>(sizeof exec_errno)) {
    throw SystemError("cannot run " + req.argv[0] + ": " + std::strerror(exec_errno));
  }
  if (WIFEXITED(wstatus)) {
    result.exit_code = WEXITSTATUS(wstatus);
  } else if (WIFSIGNALED(wstatus)) {
    result.signal = WTERMSIG(wstatus);
  }
  return result;
}

}  // namespace vesk::core
