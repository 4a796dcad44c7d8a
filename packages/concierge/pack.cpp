// Packing: the project's tar, encrypted, written whole under the bundle's name, then recorded in the
// project's audit log. The tar streams into Fernet directly, or into age through a named pipe, so that
// the plain tar never lies on disk.

#include "concierge/bundle_io.hpp"
#include "concierge/concierge.hpp"

#include "core/crypto.hpp"
#include "core/errors.hpp"
#include "core/fs.hpp"
#include "vault/vault.hpp"

#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <exception>
#include <optional>
#include <thread>

namespace vesk::concierge {

namespace {

// Create a private file and stream the project tar into it.
void write_tar_file(const fs::path& path, const vault::Project& project, const std::string& notice,
                    std::int64_t packed_at) {
  core::Fd fd = detail::create_private_file(path);
  detail::FdSink sink(fd.get(), path);
  write_project_tar(project, notice, packed_at, sink);
  detail::close_written(fd, path);
}

void copy_file_into(const fs::path& path, ByteSink& out) {
  detail::FileSource source(path);
  std::string buf(65536, '\0');
  std::uint64_t offset = 0;
  while (size_t n = source.read_at(offset, buf.data(), buf.size())) {
    out.write(std::string_view(buf.data(), n));
    offset += n;
  }
}

void fsync_path(const fs::path& path, int flags) {
  core::Fd fd(::open(path.c_str(), flags | O_CLOEXEC));
  if (!fd) core::throw_errno("open", path, errno);
  if (::fsync(fd.get()) != 0) core::throw_errno("flush", path, errno);
}

// Writes into the pipe to age; age closing its end early is a failure of its own.
class PipeSink : public ByteSink {
 public:
  explicit PipeSink(int fd) : fd_(fd) {}
  void write(std::string_view bytes) override {
    while (!bytes.empty()) {
      ssize_t n = ::write(fd_, bytes.data(), bytes.size());
      if (n < 0 && errno == EINTR) continue;
      if (n < 0 && errno == EPIPE) throw core::SystemError(STOPPED_READING);
      // The far end is the age process, not a path, so not the "cannot <what> <path>" form.
      if (n < 0) throw core::SystemError(std::string("cannot write the project tar to age: ") + std::strerror(errno));
      bytes.remove_prefix(static_cast<size_t>(n));
    }
  }
  static constexpr const char* STOPPED_READING = "age stopped reading the project tar";

 private:
  int fd_;
};

// Streams the project tar into a named pipe from a thread of its own while age reads the other end.
class TarPipeWriter {
 public:
  TarPipeWriter(fs::path fifo, const vault::Project& project, const std::string& notice, std::int64_t packed_at)
      : fifo_(std::move(fifo)) {
    if (::mkfifo(fifo_.c_str(), 0600) != 0) {
      core::throw_errno("create", fifo_, errno);
    }
    thread_ = std::thread([this, project, notice, packed_at] {
      // Should age stop reading, a write fails with EPIPE instead of a signal ending the program.
      sigset_t pipe_signal;
      sigemptyset(&pipe_signal);
      sigaddset(&pipe_signal, SIGPIPE);
      pthread_sigmask(SIG_BLOCK, &pipe_signal, nullptr);
      try {
        {
          core::Fd fd = open_for_writing();
          if (!fd) return;  // stopped before age opened the pipe
          PipeSink sink(fd.get());
          write_project_tar(project, notice, packed_at, sink);
        }  // closed here: age reads the end of the tar
        finished_ = true;
      } catch (...) {
        error_ = std::current_exception();
      }
    });
  }
  TarPipeWriter(const TarPipeWriter&) = delete;
  TarPipeWriter& operator=(const TarPipeWriter&) = delete;
  ~TarPipeWriter() { stop(); }

  // Wait for the writer; throw what it failed with, or an error when it did not write the whole tar.
  void finish() {
    stop();
    if (error_) std::rethrow_exception(error_);
    if (!finished_) throw core::SystemError(PipeSink::STOPPED_READING);
  }

 private:
  // Open the pipe once age has opened it for reading; nothing held when stopped first. Opening without
  // waiting and trying again keeps the thread from hanging when age fails before it reads its input.
  core::Fd open_for_writing() {
    for (;;) {
      core::Fd fd(::open(fifo_.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC));
      if (fd) {
        ::fcntl(fd.get(), F_SETFL, ::fcntl(fd.get(), F_GETFL) & ~O_NONBLOCK);
        return fd;
      }
      if (errno != ENXIO && errno != EINTR) {
        core::throw_errno("open", fifo_, errno);
      }
      if (stopping_) return core::Fd();
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
  }

  // Stop a writer still waiting for a reader, or blocked on a reader that has gone: a read end opened
  // and closed here lets its open succeed and its next write fail.
  void stop() {
    if (!thread_.joinable()) return;
    stopping_ = true;
    {
      core::Fd read_end(::open(fifo_.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC));
    }
    thread_.join();
  }

  fs::path fifo_;
  std::thread thread_;
  std::atomic<bool> stopping_{false};
  std::exception_ptr error_;
  bool finished_ = false;
};

// age writes beside the bundle under a temporary name; only a finished, flushed file whose whole tar
// went through takes the bundle's name.
void write_age_bundle(const fs::path& tar, const fs::path& bundle, std::string_view passphrase,
                      TarPipeWriter* pipe) {
  fs::path temp = bundle.parent_path() / ("." + bundle.filename().string() + ".tmp-" +
                                          core::to_hex(core::random_bytes(6).data(), 6));
  detail::FileCleanup drop(temp);
  encrypt_file_age(tar, temp, passphrase);
  // A tar cut short by a failure still ends the pipe, and age seals what it got: that must not count.
  if (pipe) pipe->finish();
  fsync_path(temp, O_RDONLY);
  if (::rename(temp.c_str(), bundle.c_str()) != 0) {
    core::throw_errno("replace", bundle, errno);
  }
  drop.release();
  fsync_path(bundle.parent_path(), O_RDONLY | O_DIRECTORY);
}

}  // namespace

core::Json PackResult::to_json() const {
  core::Json j = core::Json::object();
  j["project_id"] = project_id;
  j["bundle_path"] = bundle_path.string();
  j["method"] = method;
  j["destroy_by"] = destroy_by;
  j["bytes"] = bytes;
  return j;
}

fs::path bundle_path_for(const vault::Project& project, const std::optional<std::string>& output,
                         const std::string& suffix) {
  if (!output) return project.root() / (project.id() + "-concierge-bundle" + suffix);
  fs::path out = fs::absolute(core::expand_user(*output)).lexically_normal();
  std::error_code ec;
  if (fs::is_directory(out, ec)) return out / ("concierge-bundle" + suffix);
  if (out.has_filename() && out.extension().empty()) out += suffix;
  return out;
}

namespace {

// Refuse a bundle path inside a project's own state (its secrets, its vault.json, its audit log) under the
// vault root: writing the bundle there would replace the very files it should carry.
void refuse_project_state(const fs::path& bundle, const fs::path& vault_root) {
  fs::path real = core::resolve_path(bundle);
  if (!core::is_within(real, vault_root) || real == vault_root) return;
  fs::path rel = real.lexically_relative(vault_root);
  auto part = rel.begin();
  fs::path project = vault_root / *part;
  if (++part == rel.end()) return;
  std::error_code ec;
  if (!fs::is_regular_file(project / vault::VAULT_JSON, ec)) return;
  std::string first = part->string();
  bool state = first == "secrets" || first == "audit" || (first == vault::VAULT_JSON && std::next(part) == rel.end());
  if (state) {
    throw core::InvalidValue("refusing to write a bundle into a project's own state (" + first +
                             "): " + bundle.string());
  }
}

}  // namespace

PackResult pack_project(const vault::Project& project, std::string_view passphrase,
                        const std::optional<std::string>& output, const std::optional<std::string>& destroy_by,
                        const std::string& operator_name, bool prefer_age) {
  if (passphrase.empty()) throw core::InvalidValue("passphrase required");
  const fs::path& root = project.root();
  const fs::path& dir = project.ensure();
  std::string when = destroy_by && !destroy_by->empty() ? *destroy_by : default_destroy_by();
  bool use_age = prefer_age && age_available();
  std::string method = use_age ? "age" : "fernet";
  std::string suffix = use_age ? AGE_SUFFIX : FERNET_SUFFIX;

  auto now = std::chrono::system_clock::now();
  std::int64_t packed_at = std::chrono::duration_cast<std::chrono::seconds>(now.time_since_epoch()).count();
  std::string notice = render_retention_md(project.id(), when, method, operator_name, now);

  fs::path bundle = bundle_path_for(project, output, suffix);
  refuse_project_state(bundle, root);
  if (bundle.has_parent_path()) fs::create_directories(bundle.parent_path());
  // A bundle written inside the project itself must not be read into its own tar while it grows.
  bool bundle_inside_project = core::is_within(core::resolve_path(bundle.parent_path()), dir);

  // The plain tar, when it has to lie on disk, stays in the vault's private work folder.
  if (use_age) {
    detail::VaultWorkFolder work(root, "pack-");
    fs::path tar = work.path() / "bundle.tar";
    std::optional<TarPipeWriter> pipe;
    if (bundle_inside_project) {
      // age's output grows inside the project: the tar must be whole before it starts.
      write_tar_file(tar, project, notice, packed_at);
    } else {
      pipe.emplace(tar, project, notice, packed_at);
    }
    write_age_bundle(tar, bundle, passphrase, pipe ? &*pipe : nullptr);
  } else if (bundle_inside_project) {
    detail::VaultWorkFolder work(root, "pack-");
    fs::path tar = work.path() / "bundle.tar";
    write_tar_file(tar, project, notice, packed_at);
    {
      core::AtomicFile file(bundle);
      detail::AtomicFileSink sink(file);
      FernetWriter fernet(passphrase, sink);
      copy_file_into(tar, fernet);
      fernet.finish();
      file.commit();
    }
  } else {
    core::AtomicFile file(bundle);
    detail::AtomicFileSink sink(file);
    FernetWriter fernet(passphrase, sink);
    write_project_tar(project, notice, packed_at, fernet);
    fernet.finish();
    file.commit();
  }

  PackResult result{project.id(), bundle, method, when, fs::file_size(bundle)};
  vault::append_audit_event(project, "concierge.pack", bundle.filename().string(), operator_name,
                            core::Json{{"method", method}, {"destroy_by", when}});
  return result;
}

}  // namespace vesk::concierge
