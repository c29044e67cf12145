// Connecting to the X server under a deadline. libxcb's own connect waits
// without one for the socket and for the setup reply, so a stopped or grabbed
// server would hold Initialize (and the host) for ever. Here the socket is
// connected non-blocking by this file, and libxcb's handshake runs on a helper
// thread over a duplicate of it; when the deadline passes, the socket is shut
// down, which wakes the helper's read, and the helper is joined: nothing is
// left running or open.
//
// Threads: ConnectWithDeadline runs on the thread that opens the backend
// (Initialize); the helper thread lives only inside the call.
#include "platform/screen_capture/stand_in/backends/x11/x11_connect.h"

#include <X11/Xauth.h>
#include <arpa/inet.h>
#include <dlfcn.h>
#include <errno.h>
#include <fcntl.h>
#include <fmt/format.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>

namespace VANTRELL_SCREEN_CAPTURE {
namespace x11 {
namespace {

using Clock = std::chrono::steady_clock;

// Address families of the authority file (the core protocol's numbers).
constexpr unsigned int kFamilyInternet = 0;
constexpr unsigned int kFamilyInternet6 = 6;

int MillisecondsLeft(Clock::time_point deadline) {
  const auto left =
      std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
  return static_cast<int>(std::max<int64_t>(left, 0));
}

// Connects fd to address without blocking past deadline. True once connected.
bool ConnectBefore(int fd, const sockaddr* address, socklen_t length, Clock::time_point deadline,
                   bool& late) {
  if (connect(fd, address, length) == 0) return true;
  if (errno == EAGAIN) {
    late = true;  // a local server's backlog is full: it accepts nothing
    return false;
  }
  if (errno != EINPROGRESS) return false;
  pollfd writable{fd, POLLOUT, 0};
  const int ready = poll(&writable, 1, MillisecondsLeft(deadline));
  if (ready == 0) {
    late = true;
    return false;
  }
  int error = 0;
  socklen_t size = sizeof(error);
  return ready > 0 && getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &size) == 0 && error == 0;
}

int NewSocket(int family, int type) {
  return socket(family, type | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
}

// The local server's socket: the abstract name first, then the file.
int ConnectLocal(int display, Clock::time_point deadline, bool& late) {
  const std::string path = fmt::format("/tmp/.X11-unix/X{}", display);
  for (const bool abstract : {true, false}) {
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    const size_t offset = abstract ? 1 : 0;
    if (path.size() + offset >= sizeof(address.sun_path)) return -1;
    std::memcpy(address.sun_path + offset, path.data(), path.size());
    const auto length =
        static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + offset + path.size() + 1);
    const int fd = NewSocket(AF_UNIX, SOCK_STREAM);
    if (fd < 0) return -1;
    if (ConnectBefore(fd, reinterpret_cast<const sockaddr*>(&address),
                      abstract ? length - 1 : length, deadline, late)) {
      return fd;
    }
    close(fd);
    if (late) return -1;
  }
  return -1;
}

int ConnectTcp(const std::string& host, int display, Clock::time_point deadline, bool& late) {
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  addrinfo* found = nullptr;
  if (getaddrinfo(host.c_str(), std::to_string(6000 + display).c_str(), &hints, &found) != 0) {
    return -1;
  }
  int fd = -1;
  for (addrinfo* at = found; at != nullptr && fd < 0 && !late; at = at->ai_next) {
    fd = NewSocket(at->ai_family, at->ai_socktype);
    if (fd < 0) continue;
    if (!ConnectBefore(fd, at->ai_addr, at->ai_addrlen, deadline, late)) {
      close(fd);
      fd = -1;
    }
  }
  freeaddrinfo(found);
  if (fd >= 0) {
    const int on = 1;
    setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof(on));
  }
  return fd;
}

// The MIT-MAGIC-COOKIE-1 entry of the user's authority file for the display,
// as libxcb's own connect would pick it; none when there is none or libXau is
// missing (a server without access control still accepts).
class Authority {
 public:
  Authority(int fd, bool local, int display) {
    using Get = Xauth* (*)(unsigned int, unsigned int, const char*, unsigned int, const char*, int,
                           char**, const int*);
    void* library = dlopen("libXau.so.6", RTLD_NOW | RTLD_LOCAL | RTLD_NODELETE);
    if (library == nullptr) return;
    const auto get = reinterpret_cast<Get>(dlsym(library, "XauGetBestAuthByAddr"));
    m_dispose = reinterpret_cast<void (*)(Xauth*)>(dlsym(library, "XauDisposeAuth"));
    if (get == nullptr || m_dispose == nullptr) return;
    unsigned int family = FamilyLocal;
    std::string address;
    if (!local) {
      sockaddr_storage peer{};
      socklen_t size = sizeof(peer);
      if (getpeername(fd, reinterpret_cast<sockaddr*>(&peer), &size) != 0) return;
      const auto* in = reinterpret_cast<const sockaddr_in*>(&peer);
      if (peer.ss_family == AF_INET && (ntohl(in->sin_addr.s_addr) >> 24) == 127) {
        // A tunnel to this machine (ssh's forwarding) files its cookie under
        // the local host's name, as libxcb looks it up.
        local = true;
      } else if (peer.ss_family == AF_INET) {
        family = kFamilyInternet;
        address.assign(reinterpret_cast<const char*>(&in->sin_addr), 4);
      } else if (peer.ss_family == AF_INET6) {
        family = kFamilyInternet6;
        const auto* in6 = reinterpret_cast<const sockaddr_in6*>(&peer);
        address.assign(reinterpret_cast<const char*>(&in6->sin6_addr), 16);
      } else {
        return;
      }
    }
    if (local) {
      char host[256] = {};
      gethostname(host, sizeof(host) - 1);
      family = FamilyLocal;
      address = host;
    }
    const std::string number = std::to_string(display);
    char cookie[] = "MIT-MAGIC-COOKIE-1";
    char* types[] = {cookie};
    const int lengths[] = {static_cast<int>(sizeof(cookie) - 1)};
    m_pAuth = get(family, static_cast<unsigned int>(address.size()), address.data(),
                  static_cast<unsigned int>(number.size()), number.data(), 1, types, lengths);
    if (m_pAuth == nullptr) return;
    m_info.namelen = m_pAuth->name_length;
    m_info.name = m_pAuth->name;
    m_info.datalen = m_pAuth->data_length;
    m_info.data = m_pAuth->data;
  }
  ~Authority() {
    if (m_pAuth != nullptr) m_dispose(m_pAuth);
  }
  Authority(const Authority&) = delete;
  Authority& operator=(const Authority&) = delete;
  xcb_auth_info_t* Info() { return m_pAuth != nullptr ? &m_info : nullptr; }

 private:
  Xauth* m_pAuth = nullptr;
  void (*m_dispose)(Xauth*) = nullptr;
  xcb_auth_info_t m_info{};
};

}  // namespace

xcb_connection_t* ConnectWithDeadline(const XcbLibrary& x, const char* name,
                                      std::chrono::milliseconds limit, int& screen,
                                      std::string& reason) {
  const auto deadline = Clock::now() + limit;
  char* rawHost = nullptr;
  int display = 0;
  if (x.xcb_parse_display(name, &rawHost, &display, &screen) == 0) {
    reason = fmt::format("display \"{}\" cannot be opened", name);
    return nullptr;
  }
  const std::string host = rawHost != nullptr ? rawHost : "";
  std::free(rawHost);
  // "host/unix:N" and ":N" are the local socket; a protocol prefix other than
  // that is left to libxcb's own connect.
  const size_t slash = host.find('/');
  const std::string protocol = slash == std::string::npos ? "" : host.substr(0, slash);
  const std::string hostName = slash == std::string::npos ? host : host.substr(slash + 1);
  const bool local = hostName.empty() || hostName == "unix" || protocol == "unix";
  bool late = false;
  const int fd =
      local ? ConnectLocal(display, deadline, late) : ConnectTcp(hostName, display, deadline, late);
  if (fd < 0) {
    reason = late ? fmt::format("display \"{}\" does not answer", name)
                  : fmt::format("display \"{}\" cannot be opened", name);
    return nullptr;
  }
  const int handed = fcntl(fd, F_DUPFD_CLOEXEC, 0);  // libxcb owns and closes this one
  if (handed < 0) {
    close(fd);
    reason = fmt::format("display \"{}\" cannot be opened", name);
    return nullptr;
  }
  Authority authority(fd, local, display);

  std::mutex mutex;
  std::condition_variable done;
  bool finished = false;
  xcb_connection_t* connection = nullptr;
  std::thread helper([&] {
    // A write to a socket shut down under it must not end the process.
    sigset_t pipe;
    sigemptyset(&pipe);
    sigaddset(&pipe, SIGPIPE);
    pthread_sigmask(SIG_BLOCK, &pipe, nullptr);
    xcb_connection_t* made = x.xcb_connect_to_fd(handed, authority.Info());
    std::lock_guard<std::mutex> lock(mutex);
    connection = made;
    finished = true;
    done.notify_one();
  });
  bool answered = false;
  {
    std::unique_lock<std::mutex> lock(mutex);
    answered = done.wait_until(lock, deadline, [&] { return finished; });
  }
  // Wakes the helper's read or write: the handshake then fails at once.
  if (!answered) shutdown(fd, SHUT_RDWR);
  helper.join();
  close(fd);
  if (!answered || x.xcb_connection_has_error(connection) != 0) {
    x.xcb_disconnect(connection);
    reason = !answered ? fmt::format("display \"{}\" does not answer", name)
                       : fmt::format("display \"{}\" cannot be opened", name);
    return nullptr;
  }
  return connection;
}

}  // namespace x11
}  // namespace VANTRELL_SCREEN_CAPTURE
