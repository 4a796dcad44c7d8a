/* A test-only preload library: counts the file-system calls a run makes below one folder and, at the Nth,
 * kills the process or makes the call fail, so that every point where a run can stop is tried in turn.
 *
 *   VESK_CRASH_ROOT   only calls on paths (or descriptors of files) below this folder count
 *   VESK_CRASH_AT     the 1-based number of the call that fails; 0 or unset: none (count only)
 *   VESK_CRASH_MODE   kill (SIGKILL before the call), enospc or eio (the call fails with that error)
 *   VESK_CRASH_COUNT  a file that receives the number of counted calls when the process exits normally
 *
 * The real calls are made as system calls, so the shim never calls itself and needs no dlsym. */
#define _GNU_SOURCE
#include <errno.h>
#include <fcntl.h>
#include <signal.h>
#include <stdarg.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/types.h>
#include <unistd.h>

static long counted;
static long fail_at;
static int mode; /* 0 kill, else the errno to fail with */
static char root[4096];
static size_t root_len;
static int ready;

static void setup(void) {
  if (ready) return;
  ready = 1;
  const char* r = getenv("VESK_CRASH_ROOT");
  if (r && *r) {
    strncpy(root, r, sizeof root - 2);
    root_len = strlen(root);
    if (root_len && root[root_len - 1] != '/') root[root_len++] = '/';
  }
  const char* at = getenv("VESK_CRASH_AT");
  fail_at = at ? atol(at) : 0;
  const char* m = getenv("VESK_CRASH_MODE");
  mode = !m || strcmp(m, "kill") == 0 ? 0 : strcmp(m, "enospc") == 0 ? ENOSPC : EIO;
}

static int below_root(const char* path) {
  if (!root_len || !path) return 0;
  if (path[0] == '/') {
    return strncmp(path, root, root_len) == 0 || (strlen(path) == root_len - 1 && strncmp(path, root, root_len - 1) == 0);
  }
  /* A relative path counts when the working folder is below the root. */
  char cwd[4096];
  long n = syscall(SYS_getcwd, cwd, sizeof cwd - 1);
  if (n <= 0) return 0;
  size_t len = strlen(cwd);
  if (len + 1 < sizeof cwd) cwd[len++] = '/';
  cwd[len] = 0;
  return strncmp(cwd, root, root_len) == 0;
}

static int fd_below_root(int fd) {
  char link[64], target[4096];
  snprintf(link, sizeof link, "/proc/self/fd/%d", fd);
  long n = syscall(SYS_readlink, link, target, sizeof target - 1);
  if (n <= 0) return 0;
  target[n] = 0;
  return target[0] == '/' && strncmp(target, root, root_len) == 0;
}

/* Count a call; return nonzero when it must fail (errno is set), after killing the run in kill mode. */
static int hit(int relevant) {
  setup();
  if (!relevant) return 0;
  ++counted;
  if (fail_at <= 0 || counted != fail_at) return 0;
  if (mode == 0) {
    syscall(SYS_kill, syscall(SYS_getpid), SIGKILL);
  }
  errno = mode;
  return 1;
}

__attribute__((destructor)) static void report(void) {
  const char* out = getenv("VESK_CRASH_COUNT");
  if (!out || !*out) return;
  char text[32];
  int len = snprintf(text, sizeof text, "%ld\n", counted);
  int fd = (int)syscall(SYS_openat, AT_FDCWD, out, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  if (fd < 0) return;
  syscall(SYS_write, fd, text, (size_t)len);
  syscall(SYS_close, fd);
}

static mode_t mode_arg(int flags, va_list ap) {
  return (flags & O_CREAT) || (flags & __O_TMPFILE) == __O_TMPFILE ? (mode_t)va_arg(ap, int) : 0;
}

int open(const char* path, int flags, ...) {
  va_list ap;
  va_start(ap, flags);
  mode_t m = mode_arg(flags, ap);
  va_end(ap);
  if (hit(below_root(path))) return -1;
  return (int)syscall(SYS_openat, AT_FDCWD, path, flags, m);
}
int open64(const char* path, int flags, ...) __attribute__((alias("open")));

int openat(int dirfd, const char* path, int flags, ...) {
  va_list ap;
  va_start(ap, flags);
  mode_t m = mode_arg(flags, ap);
  va_end(ap);
  int relevant = path[0] == '/' ? below_root(path) : (dirfd == AT_FDCWD ? below_root(path) : fd_below_root(dirfd));
  if (hit(relevant)) return -1;
  return (int)syscall(SYS_openat, dirfd, path, flags, m);
}
int openat64(int dirfd, const char* path, int flags, ...) __attribute__((alias("openat")));

ssize_t write(int fd, const void* buf, size_t count) {
  if (hit(fd > 2 && root_len && fd_below_root(fd))) return -1;
  return syscall(SYS_write, fd, buf, count);
}

ssize_t pwrite(int fd, const void* buf, size_t count, off_t offset) {
  if (hit(fd > 2 && root_len && fd_below_root(fd))) return -1;
  return syscall(SYS_pwrite64, fd, buf, count, offset);
}
ssize_t pwrite64(int fd, const void* buf, size_t count, off_t offset) __attribute__((alias("pwrite")));

int fsync(int fd) {
  if (hit(root_len && fd_below_root(fd))) return -1;
  return (int)syscall(SYS_fsync, fd);
}

int fdatasync(int fd) {
  if (hit(root_len && fd_below_root(fd))) return -1;
  return (int)syscall(SYS_fdatasync, fd);
}

int ftruncate(int fd, off_t length) {
  if (hit(root_len && fd_below_root(fd))) return -1;
  return (int)syscall(SYS_ftruncate, fd, length);
}
int ftruncate64(int fd, off_t length) __attribute__((alias("ftruncate")));

int rename(const char* from, const char* to) {
  if (hit(below_root(from) || below_root(to))) return -1;
  return (int)syscall(SYS_renameat, AT_FDCWD, from, AT_FDCWD, to);
}

int renameat(int fromfd, const char* from, int tofd, const char* to) {
  int relevant = (from && from[0] == '/' && below_root(from)) || (to && to[0] == '/' && below_root(to)) ||
                 (fromfd != AT_FDCWD && fd_below_root(fromfd)) || (tofd != AT_FDCWD && fd_below_root(tofd));
  if (hit(relevant)) return -1;
  return (int)syscall(SYS_renameat, fromfd, from, tofd, to);
}

int link(const char* from, const char* to) {
  if (hit(below_root(from) || below_root(to))) return -1;
  return (int)syscall(SYS_linkat, AT_FDCWD, from, AT_FDCWD, to, 0);
}

int unlink(const char* path) {
  if (hit(below_root(path))) return -1;
  return (int)syscall(SYS_unlinkat, AT_FDCWD, path, 0);
}

int unlinkat(int dirfd, const char* path, int flags) {
  int relevant = path[0] == '/' ? below_root(path) : (dirfd == AT_FDCWD ? below_root(path) : fd_below_root(dirfd));
  if (hit(relevant)) return -1;
  return (int)syscall(SYS_unlinkat, dirfd, path, flags);
}

int rmdir(const char* path) {
  if (hit(below_root(path))) return -1;
  return (int)syscall(SYS_unlinkat, AT_FDCWD, path, AT_REMOVEDIR);
}

int mkdir(const char* path, mode_t m) {
  if (hit(below_root(path))) return -1;
  return (int)syscall(SYS_mkdirat, AT_FDCWD, path, m);
}

int mkdirat(int dirfd, const char* path, mode_t m) {
  int relevant = path[0] == '/' ? below_root(path) : (dirfd == AT_FDCWD ? below_root(path) : fd_below_root(dirfd));
  if (hit(relevant)) return -1;
  return (int)syscall(SYS_mkdirat, dirfd, path, m);
}
