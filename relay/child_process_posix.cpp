// Child processes on POSIX systems: posix_spawnp with the platform's PATH search.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <string>
#include <vector>

#include "child_process.hpp"
#include "frame_platform.hpp"

extern char** environ;

namespace quorvel {
namespace {

// Owns one descriptor, with -1 standing for none. It can be moved but not copied, so a descriptor
// has one owner and is closed once.
class Fd {
public:
    Fd() = default;
    explicit Fd(int fd) : fd_(fd) {}
    Fd(const Fd&) = delete;
    Fd& operator=(const Fd&) = delete;
    Fd(Fd&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
    Fd& operator=(Fd&& other) noexcept {
        // Without this test a self-move would close the descriptor and leave -1 behind.
        if (this != &other) {
            reset();
            fd_ = std::exchange(other.fd_, -1);
        }
        return *this;
    }
    ~Fd() { reset(); }
    int get() const { return fd_; }
    void reset() {
        if (fd_ >= 0) ::close(fd_);
        fd_ = -1;
    }

private:
    int fd_ = -1;
};

// Ties a file-action list to a scope. The posix_spawn functions return their error code instead of
// setting errno; the constructor keeps just success or failure, so that the destructor does not
// destroy a list that was not initialised.
class SpawnActions {
public:
    SpawnActions() { ok_ = posix_spawn_file_actions_init(&actions_) == 0; }
    SpawnActions(const SpawnActions&) = delete;
    SpawnActions& operator=(const SpawnActions&) = delete;
    ~SpawnActions() {
        if (ok_) posix_spawn_file_actions_destroy(&actions_);
    }
    bool ok() const { return ok_; }
    posix_spawn_file_actions_t* get() { return &actions_; }

private:
    posix_spawn_file_actions_t actions_;
    bool ok_;
};

// The same arrangement for the spawn attributes, which carry the child's signal settings.
class SpawnAttributes {
public:
    SpawnAttributes() { ok_ = posix_spawnattr_init(&attributes_) == 0; }
    SpawnAttributes(const SpawnAttributes&) = delete;
    SpawnAttributes& operator=(const SpawnAttributes&) = delete;
    ~SpawnAttributes() {
        if (ok_) posix_spawnattr_destroy(&attributes_);
    }
    bool ok() const { return ok_; }
    posix_spawnattr_t* get() { return &attributes_; }

private:
    posix_spawnattr_t attributes_;
    bool ok_;
};

// Takes an errno value or the return value of a posix_spawn function; both use the same numbers.
std::unexpected<ChildError> os_error(int code) {
    return std::unexpected(ChildError{ChildError::Kind::os_error, static_cast<std::uint32_t>(code)});
}

// New descriptors never take the numbers 0 to 2: if the program was started with one
// of its standard streams closed, a pipe or the null device opened in that gap must
// not be handed to a child as that stream.
int above_standard_streams(int fd) {
    if (fd < 0 || fd > 2) return fd;
    // Picks the lowest free number from 3 up: with 3 and 4 in use, descriptor 1 becomes 5. The
    // copy is close-on-exec too.
    int moved = fcntl(fd, F_DUPFD_CLOEXEC, 3);
    // Closing may overwrite errno, which the callers read to report why the duplication failed.
    int error = errno;
    ::close(fd);
    errno = error;
    return moved;
}

struct Pipe {
    Fd read_end;
    Fd write_end;
};

// Both ends are close-on-exec, so a child gets a write end just through the dup2 actions that
// spawn adds.
std::expected<Pipe, ChildError> make_pipe() {
    int ends[2];
    if (pipe2(ends, O_CLOEXEC) != 0) return os_error(errno);
    Fd first(above_standard_streams(ends[0]));
    if (first.get() < 0) {
        // The second end has no owner yet and must be closed by hand; errno is saved first because
        // close may change it.
        int error = errno;
        ::close(ends[1]);
        return os_error(error);
    }
    Fd second(above_standard_streams(ends[1]));
    if (second.get() < 0) return os_error(errno);
    return Pipe{std::move(first), std::move(second)};
}

// Reading the descriptor flags has no side effect and fails for a number that is not open.
bool is_open(int fd) { return fcntl(fd, F_GETFD) != -1; }

// An exit code of 3 stays 3, and a child killed by signal 9 gives 128 + 9 = 137. A status that is
// neither becomes 255.
std::uint32_t status_of(int wait_status) {
    if (WIFEXITED(wait_status)) return static_cast<std::uint32_t>(WEXITSTATUS(wait_status));
    if (WIFSIGNALED(wait_status)) return 128u + static_cast<std::uint32_t>(WTERMSIG(wait_status));
    return 255u;
}

// A signal that interrupts the wait just restarts it. Success also reaps the child, so the pid
// must not be used afterwards.
std::expected<std::uint32_t, ChildError> wait_for(pid_t pid) {
    int wait_status = 0;
    for (;;) {
        pid_t done = waitpid(pid, &wait_status, 0);
        if (done == pid) return status_of(wait_status);
        if (done < 0 && errno == EINTR) continue;
        return os_error(errno);
    }
}

// Reads both pipes until each has reached its end; neither can stall the child while
// the other is waited on.
void drain(Fd& out, ByteBuffer& out_bytes, Fd& err, ByteBuffer& err_bytes) {
    constexpr std::size_t min_room = 64 * 1024;
    struct Stream {
        Fd* fd;
        ByteBuffer* bytes;
        const char* name;
        bool enlarged;
    };
    Stream streams[2] = {{&out, &out_bytes, "stdout", false}, {&err, &err_bytes, "stderr", false}};
    for (;;) {
        // The list is rebuilt each round because an ended stream has no descriptor left; `owners`
        // maps a slot back to its stream when stdout has dropped out and stderr sits in slot 0.
        pollfd watched[2];
        Stream* owners[2];
        nfds_t count = 0;
        for (Stream& stream : streams) {
            if (stream.fd->get() < 0) continue;
            watched[count] = pollfd{stream.fd->get(), POLLIN, 0};
            owners[count] = &stream;
            ++count;
        }
        if (count == 0) return;
        int ready = poll(watched, count, -1);
        if (ready < 0) {
            if (errno == EINTR) continue;
            raise_internal_fault("failed waiting for the child's output: " +
                                 platform::describe_os_error(static_cast<std::uint32_t>(errno)));
        }
        for (nfds_t i = 0; i < count; ++i) {
            // Any event leads to a read, not just POLLIN: a pipe whose writers are gone may report
            // POLLHUP alone, and the read then returns 0.
            if (watched[i].revents == 0) continue;
            Stream& stream = *owners[i];
            char* room = stream.bytes->spare(min_room);
            ssize_t got = ::read(stream.fd->get(), room, stream.bytes->spare_size());
            if (got > 0) {
                stream.bytes->commit(static_cast<std::size_t>(got));
#ifdef F_SETPIPE_SZ
                // A child that fills the pipe is a talkative one: a larger pipe means
                // fewer switches between it and this reader. A hint; refusal is fine.
                if (!stream.enlarged && static_cast<std::size_t>(got) >= min_room) {
                    stream.enlarged = true;
                    (void)fcntl(stream.fd->get(), F_SETPIPE_SZ, 1 << 20);
                }
#endif
            } else if (got == 0) {
                // Zero means that no write end is open any more. The reset leaves -1, which drops
                // the stream from the next round; once both are gone, the count is 0 and the loop
                // ends.
                stream.fd->reset();
            } else if (errno != EINTR && errno != EAGAIN) {
                // An interrupted read or a momentarily empty pipe does not get here; the next poll
                // covers it.
                raise_internal_fault(std::string("failed reading the child's ") + stream.name + ": " +
                                     platform::describe_os_error(static_cast<std::uint32_t>(errno)));
            }
        }
    }
}

struct Spawned {
    pid_t pid;
};

// Starts the child with the null device as input; `out` and `err`, when given, become
// its standard output and standard error, otherwise it shares this program's.
std::expected<Spawned, ChildError> spawn(std::string_view program, std::span<const std::string_view> arguments,
                                         Fd* out, Fd* err) {
    // The views need not end in a null character, so the words are copied. `argv` points into
    // these strings and is filled after the last one is added, since moving a short string moves
    // its characters.
    std::vector<std::string> words;
    words.reserve(arguments.size() + 1);
    words.emplace_back(program);
    for (std::string_view argument : arguments) {
        // The child receives C strings, so an argument of "ab", a null and "cd" would arrive as
        // "ab"; it is refused instead.
        if (argument.find('\0') != std::string_view::npos) {
            return std::unexpected(ChildError{ChildError::Kind::invalid_input, 0});
        }
        words.emplace_back(argument);
    }
    std::vector<char*> argv;
    argv.reserve(words.size() + 1);
    for (std::string& word : words) argv.push_back(word.data());
    // The null pointer marks the end of the list: a program with two arguments makes four entries.
    argv.push_back(nullptr);

    Fd null_device(above_standard_streams(::open("/dev/null", O_RDONLY | O_CLOEXEC)));
    if (null_device.get() < 0) return os_error(errno);

    SpawnActions actions;
    SpawnAttributes attributes;
    if (!actions.ok() || !attributes.ok()) return os_error(ENOMEM);
    // Actions run in the order they are added. The sources opened here are numbered 3 or higher,
    // so filling 0 to 2 cannot overwrite one that is still needed. Closing from 3 up must come
    // last, because it closes these sources as well.
    int failed = posix_spawn_file_actions_adddup2(actions.get(), null_device.get(), STDIN_FILENO);
    // Each stream either goes to a capture pipe or is this program's own, passed on
    // as it is; a stream the program does not have stays closed in the child.
    for (auto [target, fd] : {std::pair{STDOUT_FILENO, out}, std::pair{STDERR_FILENO, err}}) {
        if (failed != 0) break;
        if (fd != nullptr) {
            failed = posix_spawn_file_actions_adddup2(actions.get(), fd->get(), target);
        } else if (is_open(target)) {
            // Duplicating a descriptor onto itself here clears its close-on-exec flag, so the
            // stream stays open in the child.
            failed = posix_spawn_file_actions_adddup2(actions.get(), target, target);
        }
    }
    // Nothing but the three standard streams reaches the child.
    if (failed == 0) failed = posix_spawn_file_actions_addclosefrom_np(actions.get(), 3);

    // An ignored signal stays ignored in a started program, so SIGPIPE is returned to its default
    // action when the platform layer reports that as the earlier state. With an empty set the flag
    // below resets nothing.
    sigset_t defaults;
    sigemptyset(&defaults);
    if (platform::sigpipe_was_default()) sigaddset(&defaults, SIGPIPE);
    if (failed == 0) failed = posix_spawnattr_setsigdefault(attributes.get(), &defaults);
    if (failed == 0) failed = posix_spawnattr_setflags(attributes.get(), POSIX_SPAWN_SETSIGDEF);
    if (failed != 0) return os_error(failed);

    pid_t pid = 0;
    // A name without a slash is searched for in PATH. The child gets this program's environment.
    failed = posix_spawnp(&pid, argv[0], actions.get(), attributes.get(), argv.data(), environ);
    // The error is held in `failed`, not errno, so closing cannot disturb it. The write ends must
    // go even after success: while this program holds one, drain would not see the end of that
    // pipe.
    null_device.reset();
    if (out != nullptr) out->reset();
    if (err != nullptr) err->reset();
    if (failed == ENOENT) return std::unexpected(ChildError{ChildError::Kind::not_found, ENOENT});
    if (failed != 0) return os_error(failed);
    return Spawned{pid};
}

}  // namespace

std::expected<std::uint32_t, ChildError> run_and_wait(std::string_view program,
                                                      std::span<const std::string_view> arguments) {
    // Without pipes the child writes straight to this program's streams, so there is nothing to
    // drain before the wait.
    std::expected<Spawned, ChildError> child = spawn(program, arguments, nullptr, nullptr);
    if (!child) return std::unexpected(child.error());
    return wait_for(child->pid);
}

std::expected<ChildOutput, ChildError> run_and_capture(std::string_view program,
                                                       std::span<const std::string_view> arguments) {
    std::expected<Pipe, ChildError> out = make_pipe();
    if (!out) return std::unexpected(out.error());
    std::expected<Pipe, ChildError> err = make_pipe();
    if (!err) return std::unexpected(err.error());

    std::expected<Spawned, ChildError> child = spawn(program, arguments, &out->write_end, &err->write_end);
    if (!child) return std::unexpected(child.error());

    ChildOutput output;
    // Draining comes before waiting: a child blocked on a full pipe could not end while this
    // program sat in waitpid.
    drain(out->read_end, output.stdout_bytes, err->read_end, output.stderr_bytes);
    std::expected<std::uint32_t, ChildError> status = wait_for(child->pid);
    if (!status) return std::unexpected(status.error());
    output.exit_status = *status;
    return output;
}

}  // namespace quorvel
