#include "platform/linux/linux_single_instance.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <thread>

#include "platform/linux/private_runtime_dir.h"
#include "platform/linux/send_all.h"
#include "platform/linux/unique_fd.h"
#include "support/hex.h"

namespace tallowby::platform::linux_os {

namespace {

// A later start that connects and then stalls holds the listener no longer than this.
constexpr int kRequestWaitMs = 1000;
// A holder that has the lock but does not listen yet, or is ending, refuses connections a moment.
constexpr int kClaimAttempts = 20;
constexpr std::chrono::milliseconds kClaimRetryPause{50};
constexpr int kListenBacklog = 8;

std::string error_text(const char* what, int error) { return std::string(what) + ": " + std::strerror(error); }

struct SocketAddress {
  sockaddr_un address{};
  socklen_t length = 0;
};

support::Result<SocketAddress, std::string> path_address(const std::string& path) {
  SocketAddress out;
  out.address.sun_family = AF_UNIX;
  if (path.size() + 1 > sizeof out.address.sun_path) return support::fail("the runtime folder or display name is too long");
  std::memcpy(out.address.sun_path, path.data(), path.size());
  out.length = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + path.size() + 1);
  return out;
}

std::string display_file_name(std::string_view display) {
  const std::size_t colon = display.rfind(':');
  if (colon != std::string_view::npos) {
    const std::size_t dot = display.find('.', colon);
    if (dot != std::string_view::npos) display = display.substr(0, dot);
  }
  std::string name = "tallowby-";
  for (const char c : display) {
    const auto byte = static_cast<unsigned char>(c);
    const bool plain = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.' ||
                       c == ':' || c == '_' || c == '-';
    if (plain) {
      name += c;
    } else {
      support::append_percent_encoded(name, byte);
    }
  }
  return name;
}

bool peer_is_this_user(int fd) {
  ucred peer{};
  socklen_t size = sizeof peer;
  return ::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &peer, &size) == 0 && size == sizeof peer &&
         peer.uid == ::geteuid();
}

// Reads what the peer sends until it closes, at most one byte more than the request, and answers
// whether that was exactly the request.
bool read_bring_forward(int fd) {
  char buffer[kBringForwardRequest.size() + 1];
  std::size_t got = 0;
  while (got < sizeof buffer) {
    pollfd ready{fd, POLLIN, 0};
    if (::poll(&ready, 1, kRequestWaitMs) <= 0) return false;
    const ssize_t n = ::recv(fd, buffer + got, sizeof buffer - got, 0);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    got += static_cast<std::size_t>(n);
  }
  return std::string_view(buffer, got) == kBringForwardRequest;
}

}  // namespace

std::string instance_socket_path(std::string_view runtime_dir, std::string_view display) {
  return std::string(runtime_dir) + "/" + display_file_name(display) + ".socket";
}

std::string instance_lock_path(std::string_view runtime_dir, std::string_view display) {
  return std::string(runtime_dir) + "/" + display_file_name(display) + ".lock";
}

// Accepts later starts on the held name until stopped; each exact request from this user becomes
// one call of the handler on the main loop.
class LinuxSingleInstance::Listener {
 public:
  Listener(AppHost& host, UniqueFd lock, std::string path, UniqueFd socket, UniqueFd wake,
           BringForwardHandler handler)
      : host_(host),
        lock_(std::move(lock)),
        path_(std::move(path)),
        socket_(std::move(socket)),
        wake_(std::move(wake)),
        handler_(std::make_shared<BringForwardHandler>(std::move(handler))),
        thread_([this] { serve(); }) {}

  ~Listener() {
    const std::uint64_t one = 1;
    (void)!::write(wake_.get(), &one, sizeof one);
    thread_.join();
    // The name goes before the lock, so the next holder finds a clean folder.
    ::unlink(path_.c_str());
  }

 private:
  void serve() {
    for (;;) {
      pollfd ready[2] = {{socket_.get(), POLLIN, 0}, {wake_.get(), POLLIN, 0}};
      if (::poll(ready, 2, -1) < 0) {
        if (errno == EINTR) continue;
        return;
      }
      if (ready[1].revents != 0) return;
      if (ready[0].revents == 0) continue;
      UniqueFd peer(::accept4(socket_.get(), nullptr, nullptr, SOCK_CLOEXEC));
      if (!peer.valid()) continue;
      if (!peer_is_this_user(peer.get()) || !read_bring_forward(peer.get())) continue;
      host_.post_to_main([handler = handler_] {
        if (*handler) (*handler)();
      });
    }
  }

  AppHost& host_;
  UniqueFd lock_;  // held while this process holds the claim; closed last
  std::string path_;
  UniqueFd socket_;
  UniqueFd wake_;
  std::shared_ptr<BringForwardHandler> handler_;
  std::thread thread_;  // last: it reads the members above
};

LinuxSingleInstance::LinuxSingleInstance(AppHost& host) : host_(host) {}

LinuxSingleInstance::~LinuxSingleInstance() = default;

support::Result<InstanceClaim, std::string> LinuxSingleInstance::claim(BringForwardHandler handler) {
  if (listener_) return support::fail("the claim is already held");
  const char* display = std::getenv("DISPLAY");
  if (display == nullptr || *display == '\0') return support::fail("no display is set");
  auto dir = private_runtime_dir();
  if (!dir) return support::fail(dir.error());
  const std::string path = instance_socket_path(*dir, display);
  auto address = path_address(path);
  if (!address) return support::fail(address.error());
  const auto* raw = reinterpret_cast<const sockaddr*>(&address->address);
  const std::string lock_path = instance_lock_path(*dir, display);

  for (int attempt = 0; attempt < kClaimAttempts; ++attempt) {
    // Close-on-exec, or a program this one starts would keep the claim after it ends.
    UniqueFd lock(::open(lock_path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600));
    if (!lock.valid()) return support::fail(error_text("the lock file", errno));
    if (::flock(lock.get(), LOCK_EX | LOCK_NB) == 0) {
      // Whatever socket file is there was left by a holder that ended without removing it.
      if (::unlink(path.c_str()) != 0 && errno != ENOENT) return support::fail(error_text("unlink", errno));
      UniqueFd own(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
      if (!own.valid()) return support::fail(error_text("socket", errno));
      if (::bind(own.get(), raw, address->length) != 0) return support::fail(error_text("bind", errno));
      if (::listen(own.get(), kListenBacklog) != 0) return support::fail(error_text("listen", errno));
      UniqueFd wake(::eventfd(0, EFD_CLOEXEC));
      if (!wake.valid()) return support::fail(error_text("eventfd", errno));
      listener_ = std::make_unique<Listener>(host_, std::move(lock), path, std::move(own), std::move(wake),
                                             std::move(handler));
      return InstanceClaim::held;
    }
    if (errno != EWOULDBLOCK) return support::fail(error_text("flock", errno));

    UniqueFd peer(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
    if (!peer.valid()) return support::fail(error_text("socket", errno));
    if (::connect(peer.get(), raw, address->length) != 0) {
      // The holder has taken the lock and is about to listen, or is ending.
      if (errno == ECONNREFUSED || errno == ENOENT) {
        std::this_thread::sleep_for(kClaimRetryPause);
        continue;
      }
      return support::fail(error_text("connect", errno));
    }
    if (!peer_is_this_user(peer.get())) return support::fail("the program's name on this display is held by another user");
    if (!send_all(peer.get(), kBringForwardRequest)) return support::fail(error_text("send", errno));
    return InstanceClaim::forwarded;
  }
  return support::fail("the running program kept refusing the request");
}

}  // namespace tallowby::platform::linux_os
