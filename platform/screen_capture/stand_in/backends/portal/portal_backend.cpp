// The portal backend: org.freedesktop.portal.ScreenCast on the session bus
// (sd-bus), then the PipeWire stream it hands over. Built into its own module
// (portal_module.h).
//
// What each step uses:
//   desktops   one, id 1: the screen the user picks in the system's dialog;
//              0 × 0 until a share has started, then the stream's size in
//              the compositor's layout as the portal tells it, turned as the
//              picture is (the picture's, where it does not tell); the
//              picture's pixels apart (DesktopPixelSize)
//   windows    one, id 1: the window the user picks there
//   thumbnails none: nothing is shown before the user has chosen
//   a share    CreateSession -> SelectSources (monitor or window; cursor
//              embedded or hidden; persist_mode 1 with the restore token
//              kept for the process) -> Start (the dialog comes at one of
//              these two, as the portal's backend does it) ->
//              OpenPipeWireRemote -> a pw_stream on that fd and node. Each
//              request is answered by a Response signal on its request
//              object. The capture thread drives it all: the share's first
//              grabs send the requests and later ones look for the answers,
//              so ShareDesktop returns at once, as with a prompt window.
//   waiting    once frames flow, the capture thread sleeps between grabs until
//              the stream holds a buffer (PipeWire sends one only on change),
//              the deadline passes or the wake eventfd is written
//   its end    a cancelled dialog, no answer in time (GrabRequest), the portal session's
//              Closed signal or the stream failing: the share ends. A share
//              that stops closes its portal session.
// Any client of the session bus may send a signal on any path: a share takes
// Response and Closed only from the connection that owned the portal's name
// when the share began, and sends its calls to that same connection.
// Every call and every wait on the bus has a deadline, and a process signal
// (Ctrl-C) ends none of them early: what an interrupt ends is the host's to
// decide.
#include <errno.h>
#include <fcntl.h>
#include <fmt/format.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <systemd/sd-bus.h>
#include <unistd.h>

#include <atomic>
#include <cctype>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <system_error>
#include <thread>
#include <utility>

#include "platform/screen_capture/stand_in/backends/portal/pipewire_stream.h"
#include "platform/screen_capture/stand_in/backends/portal/portal_module.h"

namespace VANTRELL_SCREEN_CAPTURE {
namespace {

using Clock = std::chrono::steady_clock;

constexpr const char* kPortalName = "org.freedesktop.portal.Desktop";
constexpr const char* kPortalPath = "/org/freedesktop/portal/desktop";
constexpr const char* kScreenCast = "org.freedesktop.portal.ScreenCast";
constexpr const char* kRequest = "org.freedesktop.portal.Request";
constexpr const char* kSession = "org.freedesktop.portal.Session";
// Connecting to the bus, a method call, and a request's answer that needs no
// person.
constexpr uint64_t kCallMicroseconds = 5'000'000;
constexpr auto kAnswerDeadline = std::chrono::seconds(5);
// Sending Session.Close as a share stops; its answer is not waited for.
constexpr auto kCloseDeadline = std::chrono::milliseconds(300);
// How long the portal's backend may still be tearing down a cast after its
// session was closed: a session started meanwhile was seen refused
// (response 2) when a share followed the last one at once.
constexpr auto kCastTeardown = std::chrono::milliseconds(500);
// A request's answer after its session was closed.
constexpr auto kSettleDeadline = std::chrono::milliseconds(250);
// The first frame after the choice.
constexpr auto kFirstFrameDeadline = std::chrono::milliseconds(1000);

// SelectSources' values.
constexpr uint32_t kSourceMonitor = 1;
constexpr uint32_t kSourceWindow = 2;
constexpr uint32_t kCursorHidden = 1;
constexpr uint32_t kCursorEmbedded = 2;
constexpr uint32_t kPersistWhileRunning = 1;

// The one desktop and the one window this backend lists.
constexpr int kPortalSourceId = 1;

std::string ErrorText(int error) { return std::system_category().message(error); }

std::string BusErrorText(const sd_bus_error& error, int result) {
  if (sd_bus_error_is_set(&error) != 0) {
    return fmt::format("{}: {}", error.name, error.message != nullptr ? error.message : "");
  }
  return ErrorText(-result);
}

// Runs bus until done() says so or deadline passes: sd_bus_process while it
// has work, then sd_bus_wait for more. A process signal does not end the wait
// (sd-bus's wait returns EINTR then; what an interrupt ends is the host's to
// decide). 0 once done, -ETIMEDOUT at the deadline, else sd-bus's negative
// errno. [the thread holding the bus]
template <typename Done>
int PumpBus(sd_bus* bus, Clock::time_point deadline, Done&& done) {
  for (;;) {
    if (done()) return 0;
    int r = sd_bus_process(bus, nullptr);
    if (r < 0) return r;
    if (r > 0) continue;
    const auto left =
        std::chrono::duration_cast<std::chrono::microseconds>(deadline - Clock::now()).count();
    if (left <= 0) return -ETIMEDOUT;
    r = sd_bus_wait(bus, static_cast<uint64_t>(left));
    if (r < 0 && r != -EINTR) return r;
  }
}

// A method call's reply within the call deadline, as sd_bus_call gives it,
// save that a process signal does not end the wait (PumpBus): a Ctrl-C during
// the start would otherwise read as a portal that does not answer. reply
// (when not null) is owned by the caller; negative errno on failure, with
// error set when the reply was an error. [the thread holding the bus]
int Call(sd_bus* bus, sd_bus_message* message, sd_bus_error* error, sd_bus_message** reply) {
  sd_bus_message* answer = nullptr;
  sd_bus_slot* slot = nullptr;
  int r = sd_bus_call_async(
      bus, &slot, message,
      [](sd_bus_message* m, void* data, sd_bus_error*) {
        *static_cast<sd_bus_message**>(data) = sd_bus_message_ref(m);
        return 0;
      },
      &answer, kCallMicroseconds);
  if (r < 0) return r;
  r = PumpBus(bus, Clock::now() + std::chrono::microseconds(kCallMicroseconds),
              [&] { return answer != nullptr; });
  sd_bus_slot_unref(slot);
  if (answer == nullptr) return r < 0 ? r : -ETIMEDOUT;
  if (sd_bus_message_is_method_error(answer, nullptr) != 0) {
    r = sd_bus_error_copy(error, sd_bus_message_get_error(answer));
    sd_bus_message_unref(answer);
    return r < 0 ? r : -EIO;
  }
  if (reply != nullptr) {
    *reply = answer;
  } else {
    sd_bus_message_unref(answer);
  }
  return 1;
}

// Call with a new method call whose arguments append adds.
template <typename Append>
int CallMethod(sd_bus* bus, const char* destination, const char* path, const char* interface,
               const char* member, sd_bus_error* error, sd_bus_message** reply, Append&& append) {
  sd_bus_message* message = nullptr;
  int r = sd_bus_message_new_method_call(bus, &message, destination, path, interface, member);
  if (r >= 0) r = append(message);
  if (r >= 0) r = Call(bus, message, error, reply);
  sd_bus_message_unref(message);
  return r;
}

// A uint32 property of the ScreenCast interface, through Call.
int ScreenCastProperty(sd_bus* bus, const char* name, sd_bus_error* error, uint32_t& value) {
  sd_bus_message* reply = nullptr;
  int r = CallMethod(
      bus, kPortalName, kPortalPath, "org.freedesktop.DBus.Properties", "Get", error, &reply,
      [&](sd_bus_message* m) { return sd_bus_message_append(m, "ss", kScreenCast, name); });
  if (r >= 0) r = sd_bus_message_read(reply, "v", "u", &value);
  sd_bus_message_unref(reply);
  return r;
}

// Restore tokens by source kind, kept for the process, so that a second share
// of the same kind does not ask again.
std::mutex g_tokenMutex;
std::map<SourceKind, std::string> g_restoreTokens;

// What a Response signal carried.
struct Answer {
  bool received = false;
  uint32_t code = 2;  // 0 success, 1 cancelled by the user, 2 ended otherwise
  std::string sessionHandle;
  bool hasStream = false;
  uint32_t node = 0;
  int width = 0;
  int height = 0;
  std::string restoreToken;
};

// Reads a{sv} results into answer; unknown keys are skipped.
int ReadResults(sd_bus_message* message, Answer& answer) {
  int r = sd_bus_message_enter_container(message, 'a', "{sv}");
  if (r < 0) return r;
  while ((r = sd_bus_message_enter_container(message, 'e', "sv")) > 0) {
    const char* key = nullptr;
    if ((r = sd_bus_message_read(message, "s", &key)) < 0) return r;
    const std::string name = key;
    if (name == "session_handle") {
      const char* handle = nullptr;
      if ((r = sd_bus_message_read(message, "v", "s", &handle)) < 0) return r;
      answer.sessionHandle = handle;
    } else if (name == "restore_token") {
      const char* token = nullptr;
      if ((r = sd_bus_message_read(message, "v", "s", &token)) < 0) return r;
      answer.restoreToken = token;
    } else if (name == "streams") {
      if ((r = sd_bus_message_enter_container(message, 'v', "a(ua{sv})")) < 0) return r;
      if ((r = sd_bus_message_enter_container(message, 'a', "(ua{sv})")) < 0) return r;
      // The first stream: one source was asked for.
      if ((r = sd_bus_message_enter_container(message, 'r', "ua{sv}")) > 0) {
        if ((r = sd_bus_message_read(message, "u", &answer.node)) < 0) return r;
        answer.hasStream = true;
        if ((r = sd_bus_message_enter_container(message, 'a', "{sv}")) < 0) return r;
        while ((r = sd_bus_message_enter_container(message, 'e', "sv")) > 0) {
          const char* property = nullptr;
          if ((r = sd_bus_message_read(message, "s", &property)) < 0) return r;
          if (std::string(property) == "size") {
            int32_t w = 0;
            int32_t h = 0;
            if ((r = sd_bus_message_read(message, "v", "(ii)", &w, &h)) < 0) return r;
            answer.width = w;
            answer.height = h;
          } else if ((r = sd_bus_message_skip(message, "v")) < 0) {
            return r;
          }
          if ((r = sd_bus_message_exit_container(message)) < 0) return r;
        }
        if (r < 0 || (r = sd_bus_message_exit_container(message)) < 0) return r;
        if ((r = sd_bus_message_exit_container(message)) < 0) return r;
      }
      if (r < 0) return r;
      // Further streams are not asked for; skip what is left of the array.
      while ((r = sd_bus_message_skip(message, "(ua{sv})")) > 0) {
      }
      if ((r = sd_bus_message_exit_container(message)) < 0) return r;
      if ((r = sd_bus_message_exit_container(message)) < 0) return r;
    } else if ((r = sd_bus_message_skip(message, "v")) < 0) {
      return r;
    }
    if ((r = sd_bus_message_exit_container(message)) < 0) return r;
  }
  if (r < 0) return r;
  return sd_bus_message_exit_container(message);
}

// One portal request: its Response signal, subscribed to before the call
// that makes it.
class Request {
 public:
  Request() = default;
  Request(const Request&) = delete;
  Request& operator=(const Request&) = delete;
  ~Request() { sd_bus_slot_unref(m_pSlot); }

  // Listens on path for signals from portal (a unique bus name). Negative
  // errno on failure.
  int Listen(sd_bus* bus, const std::string& portal, const std::string& path) {
    sd_bus_slot_unref(m_pSlot);
    m_pSlot = nullptr;
    m_path = path;
    return sd_bus_match_signal(bus, &m_pSlot, portal.c_str(), path.c_str(), kRequest, "Response",
                               &Request::OnResponse, this);
  }
  const std::string& Path() const { return m_path; }
  const Answer& Result() const { return m_answer; }
  bool Answered() const { return m_answer.received; }

 private:
  static int OnResponse(sd_bus_message* message, void* data, sd_bus_error*) {
    auto* request = static_cast<Request*>(data);
    Answer answer;
    if (sd_bus_message_read(message, "u", &answer.code) < 0 ||
        (answer.code == 0 && ReadResults(message, answer) < 0)) {
      answer.code = 2;
    }
    answer.received = true;
    request->m_answer = std::move(answer);
    return 0;
  }

  sd_bus_slot* m_pSlot = nullptr;
  std::string m_path;
  Answer m_answer;
};

// A share's portal session, from CreateSession to Close.
struct Cast {
  ShareTarget target;
  bool drawCursor = false;
  std::string portal;   // the unique bus name of the portal serving this share
  std::string session;  // the session's object path, once created
  sd_bus_slot* closedSlot = nullptr;
  bool closed = false;  // the portal's Closed signal came
  // SelectSources' request, then Start's, while the portal has not answered.
  std::unique_ptr<Request> select;
  std::unique_ptr<Request> start;
  Clock::time_point asked{};  // when the request waiting now was made
  std::unique_ptr<PipeWireStream> stream;
  bool framed = false;  // a frame came
  int firstWidth = 0;   // the first frame's picture, upright
  int firstHeight = 0;
  bool awaited = false;  // the first frame was waited for
  std::string refused;   // why the last refused frame was, logged once

  ~Cast() { sd_bus_slot_unref(closedSlot); }
};

class PortalBackend final : public SourceBackend {
 public:
  PortalBackend(sd_bus* bus, BackendLog log)
      : m_pBus(bus), m_log(std::move(log)), m_wakeEvent(eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC)) {}
  ~PortalBackend() override {
    {
      std::lock_guard<std::mutex> lock(m_mutex);
      CloseLocked();
    }
    // CloseLocked flushed what it sent, within its deadline: no unbounded flush.
    sd_bus_close_unref(m_pBus);
    if (m_wakeEvent >= 0) close(m_wakeEvent);
  }

  // Reads the ScreenCast interface's version and what it offers; false with
  // reason when it does not answer.
  bool Start(std::string& reason);

  const char* Name() const noexcept override { return "portal"; }
  std::vector<DesktopInfo> Desktops() override {
    return {{kPortalSourceId, 0, 0, m_width.load(), m_height.load(), 1, 100}};
  }
  std::vector<SourceWindow> Windows() override;
  bool DesktopPixelSize(int desktopId, int& width, int& height) override {
    if (desktopId != kPortalSourceId) return false;
    const bool framed = m_pixelWidth.load() > 0;
    width = framed ? m_pixelWidth.load() : m_width.load();
    height = framed ? m_pixelHeight.load() : m_height.load();
    return true;
  }
  bool HasDesktop(int desktopId) override { return desktopId == kPortalSourceId; }
  bool HasWindow(int windowId) override {
    return windowId == kPortalSourceId && (m_sourceTypes & kSourceWindow) != 0;
  }
  bool Icon(int, Picture&) override { return false; }
  GrabResult Grab(const ShareTarget& target, const GrabRequest& request, Picture& picture,
                  GrabReport& report) override;
  void ShareEnded() noexcept override {
    try {
      std::lock_guard<std::mutex> lock(m_mutex);
      CloseLocked();
    } catch (const std::exception& error) {
      m_log(4, std::string("portal: the share's session could not be closed: ") + error.what());
    }
  }
  std::string Lost() override {
    std::lock_guard<std::mutex> lock(m_lostMutex);
    return m_lost;
  }
  // Holds m_mutex while it sleeps on the share's stream: only the capture
  // thread and the destructor take it. Before frames flow (the dialog, the
  // first frame) the grabs look at the rate. [capture thread, between
  // tracked grabs]
  ChangeWait WaitForChange(const ChangeWatch& watch) noexcept override;
  // Writes the wake eventfd only. [any thread]
  void WakeChangeWait() noexcept override {
    if (m_wakeEvent < 0) return;
    const uint64_t one = 1;
    (void)!write(m_wakeEvent, &one, sizeof one);
  }

 private:
  // A unique handle token, a valid object path element.
  std::string Token() { return fmt::format("vt{}_{}", getpid(), ++m_tokens); }
  // The path of the request made with token.
  std::string RequestPath(const std::string& token) const {
    return fmt::format("{}/request/{}/{}", kPortalPath, m_sender, token);
  }
  // Calls method with the arguments append adds (after the handle_token
  // option's dictionary is opened) and waits for its Response within
  // the deadline unless wait is false. False with why.
  template <typename Append>
  bool CallLocked(const char* method, Request& request, bool wait, Append&& append,
                  std::string& why);
  // The unique name of the portal's connection into portal (starting the
  // portal if the bus activates it). False with why.
  bool PortalOwnerLocked(std::string& portal, std::string& why);
  // Runs the bus's pending work; false when the connection broke.
  bool ProcessLocked(std::string& why);
  // Waits for request's answer within limit.
  bool WaitLocked(Request& request, std::string& why, Clock::duration limit = kAnswerDeadline);
  // CreateSession, then SelectSources, whose answer (perhaps the dialog's)
  // comes later; Start once it came.
  bool BeginLocked(const ShareTarget& target, bool drawCursor, std::string& why);
  bool StartLocked(std::string& why);
  // The dialog's answer taken: OpenPipeWireRemote and the stream.
  bool StreamLocked(const Answer& answer, std::string& why);
  // Ends the share's portal session: Session.Close is sent, not waited for.
  void CloseLocked();
  // Writes out what is queued for the bus, within limit at the longest.
  void FlushLocked(Clock::duration limit);
  void SetLost(const std::string& why) {
    std::lock_guard<std::mutex> lock(m_lostMutex);
    if (m_lost.empty()) m_lost = why;
  }

  sd_bus* const m_pBus;
  const BackendLog m_log;
  std::string m_sender;  // the unique name as request paths spell it
  uint32_t m_version = 0;
  uint32_t m_sourceTypes = kSourceMonitor;
  uint32_t m_cursorModes = kCursorHidden;
  std::atomic<int> m_width{0};  // the last share's stream size, in layout units
  std::atomic<int> m_height{0};
  std::atomic<int> m_pixelWidth{0};  // the last share's picture, upright; 0 before one
  std::atomic<int> m_pixelHeight{0};
  bool m_layoutSize = false;  // m_width, m_height from the portal's answer [with m_mutex]

  std::mutex m_mutex;  // the bus and the cast: one request sequence at a time
  uint64_t m_tokens = 0;
  std::unique_ptr<Cast> m_pCast;
  Clock::time_point m_closedAt{};  // when the last session's Close went out

  std::mutex m_lostMutex;
  std::string m_lost;

  // Written by WakeChangeWait, drained by WaitForChange; -1: no waiting.
  // Owned; closed by the destructor.
  const int m_wakeEvent;
};

bool PortalBackend::Start(std::string& reason) {
  std::lock_guard<std::mutex> lock(m_mutex);
  const char* unique = nullptr;
  int r = sd_bus_get_unique_name(m_pBus, &unique);
  if (r < 0) {
    reason = "the session bus gave no name: " + ErrorText(-r);
    return false;
  }
  m_sender = unique[0] == ':' ? unique + 1 : unique;
  for (char& c : m_sender) {
    if (c == '.') c = '_';
  }
  sd_bus_error error = SD_BUS_ERROR_NULL;
  r = ScreenCastProperty(m_pBus, "version", &error, m_version);
  if (r < 0) {
    reason = fmt::format("the ScreenCast portal does not answer on the session bus ({})",
                         BusErrorText(error, r));
    sd_bus_error_free(&error);
    return false;
  }
  ScreenCastProperty(m_pBus, "AvailableSourceTypes", &error, m_sourceTypes);
  sd_bus_error_free(&error);
  ScreenCastProperty(m_pBus, "AvailableCursorModes", &error, m_cursorModes);
  sd_bus_error_free(&error);
  if ((m_sourceTypes & kSourceMonitor) == 0) {
    reason = "the ScreenCast portal offers no screens";
    return false;
  }
  return true;
}

std::vector<SourceWindow> PortalBackend::Windows() {
  if ((m_sourceTypes & kSourceWindow) == 0) return {};
  SourceWindow window;
  window.windowId = kPortalSourceId;
  window.title = u"A window you choose in the system's sharing dialog";
  window.appName = u"Screen sharing portal";
  return {window};
}

bool PortalBackend::PortalOwnerLocked(std::string& portal, std::string& why) {
  sd_bus_error error = SD_BUS_ERROR_NULL;
  sd_bus_message* reply = nullptr;
  // A ping first: a bus that starts the portal on demand does so for a call
  // to its name, never for GetNameOwner.
  int r = CallMethod(m_pBus, kPortalName, kPortalPath, "org.freedesktop.DBus.Peer", "Ping", &error,
                     nullptr, [](sd_bus_message*) { return 0; });
  if (r >= 0) {
    r = CallMethod(m_pBus, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
                   "GetNameOwner", &error, &reply,
                   [](sd_bus_message* m) { return sd_bus_message_append(m, "s", kPortalName); });
  }
  const char* owner = nullptr;
  if (r >= 0) r = sd_bus_message_read(reply, "s", &owner);
  if (r >= 0) {
    portal = owner;
  } else {
    why = "the ScreenCast portal is not on the session bus: " + BusErrorText(error, r);
  }
  sd_bus_error_free(&error);
  sd_bus_message_unref(reply);
  return r >= 0;
}

bool PortalBackend::ProcessLocked(std::string& why) {
  for (;;) {
    const int r = sd_bus_process(m_pBus, nullptr);
    if (r == 0) return true;
    if (r < 0) {
      why = "the session bus connection broke: " + ErrorText(-r);
      SetLost(why);
      return false;
    }
  }
}

bool PortalBackend::WaitLocked(Request& request, std::string& why, Clock::duration limit) {
  const int r = PumpBus(m_pBus, Clock::now() + limit, [&] { return request.Answered(); });
  if (r == 0) return true;
  if (r == -ETIMEDOUT) {
    why = fmt::format("the ScreenCast portal did not answer within {} ms",
                      std::chrono::duration_cast<std::chrono::milliseconds>(limit).count());
  } else {
    why = "the session bus connection broke: " + ErrorText(-r);
    SetLost(why);
  }
  return false;
}

template <typename Append>
bool PortalBackend::CallLocked(const char* method, Request& request, bool wait, Append&& append,
                               std::string& why) {
  const std::string& portal = m_pCast->portal;
  const std::string token = Token();
  int r = request.Listen(m_pBus, portal, RequestPath(token));
  sd_bus_message* message = nullptr;
  sd_bus_message* reply = nullptr;
  sd_bus_error error = SD_BUS_ERROR_NULL;
  if (r >= 0) {
    r = sd_bus_message_new_method_call(m_pBus, &message, portal.c_str(), kPortalPath, kScreenCast,
                                       method);
  }
  if (r >= 0) r = append(message, token);
  if (r >= 0) r = Call(m_pBus, message, &error, &reply);
  const char* handle = nullptr;
  if (r >= 0) r = sd_bus_message_read(reply, "o", &handle);
  // Portals before 0.9 chose the request's path themselves.
  if (r >= 0 && request.Path() != handle) r = request.Listen(m_pBus, portal, handle);
  if (r < 0) why = fmt::format("ScreenCast.{} failed: {}", method, BusErrorText(error, r));
  sd_bus_error_free(&error);
  sd_bus_message_unref(reply);
  sd_bus_message_unref(message);
  if (r < 0) return false;
  if (!wait) return true;
  if (!WaitLocked(request, why)) {
    why = fmt::format("ScreenCast.{}: {}", method, why);
    return false;
  }
  if (request.Result().code != 0) {
    why = fmt::format("ScreenCast.{} was refused (response {})", method, request.Result().code);
    return false;
  }
  return true;
}

bool PortalBackend::BeginLocked(const ShareTarget& target, bool drawCursor, std::string& why) {
  // A share that follows the last one at once waits out the teardown.
  const auto settled = m_closedAt + kCastTeardown;
  if (Clock::now() < settled) std::this_thread::sleep_until(settled);
  m_pCast = std::make_unique<Cast>();
  Cast& cast = *m_pCast;
  cast.target = target;
  cast.drawCursor = drawCursor;
  if (!PortalOwnerLocked(cast.portal, why)) return false;
  Request created;
  const std::string sessionToken = Token();
  if (!CallLocked(
          "CreateSession", created, true,
          [&](sd_bus_message* m, const std::string& token) {
            return sd_bus_message_append(m, "a{sv}", 2, "handle_token", "s", token.c_str(),
                                         "session_handle_token", "s", sessionToken.c_str());
          },
          why)) {
    return false;
  }
  cast.session = created.Result().sessionHandle;
  if (cast.session.empty()) {
    why = "ScreenCast.CreateSession gave no session";
    return false;
  }
  int r = sd_bus_match_signal(
      m_pBus, &cast.closedSlot, cast.portal.c_str(), cast.session.c_str(), kSession, "Closed",
      [](sd_bus_message*, void* data, sd_bus_error*) {
        static_cast<Cast*>(data)->closed = true;
        return 0;
      },
      &cast);
  if (r < 0) {
    why = "the portal session's Closed signal cannot be watched: " + ErrorText(-r);
    return false;
  }

  const uint32_t type = target.kind == SourceKind::kWindow ? kSourceWindow : kSourceMonitor;
  uint32_t cursor = drawCursor ? kCursorEmbedded : kCursorHidden;
  if ((m_cursorModes & cursor) == 0) {
    m_log(4, fmt::format("portal: cursor mode {} is not offered (modes {}); the portal's own "
                         "choice applies",
                         cursor, m_cursorModes));
    cursor = 0;
  }
  std::string restoreToken;
  {
    std::lock_guard<std::mutex> tokenLock(g_tokenMutex);
    restoreToken = g_restoreTokens[target.kind];
  }
  const bool persist = m_version >= 4;
  // Some portals show their dialog here, others at Start: neither answer is
  // waited for on the spot.
  cast.select = std::make_unique<Request>();
  cast.asked = Clock::now();
  return CallLocked(
      "SelectSources", *cast.select, false,
      [&](sd_bus_message* m, const std::string& token) {
        int result = sd_bus_message_append(m, "o", cast.session.c_str());
        if (result >= 0) result = sd_bus_message_open_container(m, 'a', "{sv}");
        if (result >= 0)
          result = sd_bus_message_append(m, "{sv}", "handle_token", "s", token.c_str());
        if (result >= 0) result = sd_bus_message_append(m, "{sv}", "types", "u", type);
        if (result >= 0) result = sd_bus_message_append(m, "{sv}", "multiple", "b", 0);
        if (result >= 0 && cursor != 0) {
          result = sd_bus_message_append(m, "{sv}", "cursor_mode", "u", cursor);
        }
        if (result >= 0 && persist) {
          result = sd_bus_message_append(m, "{sv}", "persist_mode", "u", kPersistWhileRunning);
        }
        if (result >= 0 && persist && !restoreToken.empty()) {
          result = sd_bus_message_append(m, "{sv}", "restore_token", "s", restoreToken.c_str());
        }
        if (result >= 0) result = sd_bus_message_close_container(m);
        return result;
      },
      why);
}

bool PortalBackend::StartLocked(std::string& why) {
  Cast& cast = *m_pCast;
  cast.start = std::make_unique<Request>();
  cast.asked = Clock::now();
  return CallLocked(
      "Start", *cast.start, false,
      [&](sd_bus_message* m, const std::string& token) {
        return sd_bus_message_append(m, "osa{sv}", cast.session.c_str(), "", 1, "handle_token", "s",
                                     token.c_str());
      },
      why);
}

// The answer of a request that may wait on the dialog: kNoFrame while it is
// open, kFrame when it was granted, kSourceGone (with why) otherwise.
// limit is how long a person has to choose.
GrabResult DialogAnswer(const Request& request, Clock::time_point asked,
                        std::chrono::milliseconds limit, Answer& answer, std::string& why) {
  if (!request.Answered()) {
    if (Clock::now() - asked < limit) return GrabResult::kNoFrame;
    why = limit.count() % 1000 == 0
              ? fmt::format("the sharing dialog got no answer within {} s", limit.count() / 1000)
              : fmt::format("the sharing dialog got no answer within {} ms", limit.count());
    return GrabResult::kSourceGone;
  }
  answer = request.Result();
  if (answer.code == 0) return GrabResult::kFrame;
  why = answer.code == 1
            ? std::string("the sharing dialog was cancelled")
            : fmt::format("the ScreenCast portal ended the request (response {})", answer.code);
  return GrabResult::kSourceGone;
}

bool PortalBackend::StreamLocked(const Answer& answer, std::string& why) {
  Cast& cast = *m_pCast;
  if (!answer.hasStream) {
    why = "the ScreenCast portal started no stream";
    return false;
  }
  if (!answer.restoreToken.empty()) {
    std::lock_guard<std::mutex> tokenLock(g_tokenMutex);
    g_restoreTokens[cast.target.kind] = answer.restoreToken;
  }
  sd_bus_message* reply = nullptr;
  sd_bus_error error = SD_BUS_ERROR_NULL;
  int r = CallMethod(m_pBus, cast.portal.c_str(), kPortalPath, kScreenCast, "OpenPipeWireRemote",
                     &error, &reply, [&](sd_bus_message* m) {
                       return sd_bus_message_append(m, "oa{sv}", cast.session.c_str(), 0);
                     });
  int fd = -1;
  if (r >= 0) r = sd_bus_message_read(reply, "h", &fd);
  // The message owns the fd it carries.
  if (r >= 0 && (fd = fcntl(fd, F_DUPFD_CLOEXEC, 3)) < 0) r = -errno;
  if (r < 0) why = "ScreenCast.OpenPipeWireRemote failed: " + BusErrorText(error, r);
  sd_bus_error_free(&error);
  sd_bus_message_unref(reply);
  if (r < 0) return false;
  cast.stream = PipeWireStream::Connect(fd, answer.node, why);
  if (cast.stream == nullptr) return false;
  m_layoutSize = answer.width > 0 && answer.height > 0;
  if (m_layoutSize) {
    m_width = answer.width;
    m_height = answer.height;
  }
  m_log(3, fmt::format("portal: streaming PipeWire node {} ({}x{})", answer.node, answer.width,
                       answer.height));
  return true;
}

void PortalBackend::CloseLocked() {
  if (m_pCast == nullptr) return;
  std::unique_ptr<Cast> cast = std::move(m_pCast);
  cast->stream.reset();
  if (!cast->session.empty() && !cast->closed) {
    // A stop must not wait on the portal: the call goes out without a reply.
    sd_bus_message* message = nullptr;
    int r = sd_bus_message_new_method_call(m_pBus, &message, cast->portal.c_str(),
                                           cast->session.c_str(), kSession, "Close");
    if (r >= 0) r = sd_bus_message_set_expect_reply(message, 0);
    if (r >= 0) r = sd_bus_send(m_pBus, message, nullptr);
    sd_bus_message_unref(message);
    if (r < 0) {
      m_log(4, "portal: the session could not be closed: " + ErrorText(-r));
    } else {
      FlushLocked(kCloseDeadline);
      m_closedAt = Clock::now();
    }
  }
}

void PortalBackend::FlushLocked(Clock::duration limit) {
  const int r = PumpBus(m_pBus, Clock::now() + limit, [&] {
    const int events = sd_bus_get_events(m_pBus);
    return events <= 0 || (events & POLLOUT) == 0;
  });
  if (r == -ETIMEDOUT) m_log(4, "portal: Session.Close was not sent in time");
}

GrabResult PortalBackend::Grab(const ShareTarget& target, const GrabRequest& request,
                               Picture& picture, GrabReport& report) {
  // Nothing is shown before the user has chosen: no thumbnails.
  if (!request.tracked) return GrabResult::kNoFrame;
  std::lock_guard<std::mutex> lock(m_mutex);
  std::string why;
  const auto end = [&](std::string reason) {
    report.why = std::move(reason);
    CloseLocked();
    return GrabResult::kSourceGone;
  };
  if (m_pCast != nullptr &&
      (!(m_pCast->target == target) || m_pCast->drawCursor != request.drawCursor)) {
    // Another share, or the pointer switched: the portal asks again.
    CloseLocked();
  }
  if (m_pCast == nullptr && !BeginLocked(target, request.drawCursor, why)) return end(why);
  Cast& cast = *m_pCast;
  if (!ProcessLocked(why)) return end(why);
  // A portal that refuses closes the session too: the request's answer says
  // more, so it goes first.
  const char* closed = "the portal session was closed (by the user or the compositor)";
  Answer answer;
  if (cast.select != nullptr) {
    GrabResult selected = DialogAnswer(*cast.select, cast.asked, request.dialogLimit, answer, why);
    if (selected == GrabResult::kSourceGone) return end(why);
    if (selected == GrabResult::kNoFrame && cast.closed) {
      // The answer may be on its way still.
      if (!WaitLocked(*cast.select, why, kSettleDeadline)) return end(closed);
      selected = DialogAnswer(*cast.select, cast.asked, request.dialogLimit, answer, why);
      if (selected == GrabResult::kSourceGone) return end(why);
    }
    if (selected == GrabResult::kNoFrame) return selected;
    cast.select.reset();
    if (!StartLocked(why)) return end(why);
  }
  if (cast.start != nullptr) {
    GrabResult started = DialogAnswer(*cast.start, cast.asked, request.dialogLimit, answer, why);
    if (started == GrabResult::kSourceGone) return end(why);
    if (started == GrabResult::kNoFrame && cast.closed) {
      if (!WaitLocked(*cast.start, why, kSettleDeadline)) return end(closed);
      started = DialogAnswer(*cast.start, cast.asked, request.dialogLimit, answer, why);
      if (started == GrabResult::kSourceGone) return end(why);
    }
    if (started == GrabResult::kNoFrame) return started;
    cast.start.reset();
    if (!StreamLocked(answer, why)) return end(why);
  }
  if (cast.closed) return end(closed);
  // The first frame is waited for once; on a still screen it may come only
  // with the next change, and a stop must not wait for that.
  const auto deadline = cast.awaited ? Clock::now() : Clock::now() + kFirstFrameDeadline;
  cast.awaited = true;
  switch (cast.stream->TakeFrame(picture, report.updated, deadline, why)) {
    case PipeWireStream::Take::kFailed:
      return end(why);
    case PipeWireStream::Take::kFrame:
      // The portal's size holds for the picture the stream began with; a
      // new mode makes it stale, and the picture's size is listed instead.
      if (!cast.framed) {
        cast.firstWidth = picture.width;
        cast.firstHeight = picture.height;
        // xdg-desktop-portal-wlr 0.7 tells a turned output's size before the
        // turn: a transform can only swap the sides, so the picture's
        // orientation decides.
        const int w = m_width.load();
        const int h = m_height.load();
        if (m_layoutSize && w != h && (w > h) != (picture.width > picture.height)) {
          m_width = h;
          m_height = w;
        }
      }
      if (picture.width != cast.firstWidth || picture.height != cast.firstHeight) {
        m_layoutSize = false;
      }
      cast.framed = true;
      m_pixelWidth = picture.width;
      m_pixelHeight = picture.height;
      if (!m_layoutSize) {
        m_width = picture.width;
        m_height = picture.height;
      }
      return GrabResult::kFrame;
    case PipeWireStream::Take::kNone:
      // A frame whose buffer does not hold what it says: no frame, said once.
      if (!why.empty() && why != cast.refused) {
        m_log(5, "portal: a frame was refused: " + why);
        cast.refused = why;
      }
      break;
  }
  return cast.framed ? GrabResult::kUnchanged : GrabResult::kNoFrame;
}

ChangeWait PortalBackend::WaitForChange(const ChangeWatch& watch) noexcept {
  if (m_wakeEvent < 0) return ChangeWait::kCannotTell;
  try {
    std::lock_guard<std::mutex> lock(m_mutex);
    if (m_pCast == nullptr || m_pCast->stream == nullptr || !m_pCast->framed) {
      return ChangeWait::kCannotTell;
    }
    switch (m_pCast->stream->WaitForFrame(watch.deadline, m_wakeEvent)) {
      case PipeWireStream::Waited::kFrame:
        return ChangeWait::kChanged;
      case PipeWireStream::Waited::kTimedOut:
        return ChangeWait::kTimedOut;
      case PipeWireStream::Waited::kWoken:
        break;
    }
  } catch (...) {
    return ChangeWait::kChanged;  // the grab that follows tells what went wrong
  }
  uint64_t count = 0;
  (void)!read(m_wakeEvent, &count, sizeof count);
  return ChangeWait::kWoken;
}

// The session bus's address as sd_bus_open_user finds it: the variable, else
// the runtime folder's socket. "" when neither is set.
std::string SessionBusAddress() {
  const char* address = std::getenv("DBUS_SESSION_BUS_ADDRESS");
  if (address != nullptr && address[0] != '\0') return address;
  const char* runtime = std::getenv("XDG_RUNTIME_DIR");
  if (runtime == nullptr || runtime[0] == '\0') return {};
  std::string escaped = "unix:path=";
  for (const char* c = runtime; *c != '\0'; ++c) {
    const auto byte = static_cast<unsigned char>(*c);
    if (std::isalnum(byte) != 0 || std::strchr("-_/.\\*", byte) != nullptr) {
      escaped += *c;
    } else {
      escaped += fmt::format("%{:02x}", byte);
    }
  }
  return escaped + "/bus";
}

// Connects to the session bus with every call's deadline set before the
// first call (the connection's own Hello included) and the connecting and
// authenticating bounded by the same deadline: a bus that accepts and then
// says nothing fails the start instead of holding it for sd-bus's default
// timeouts. Negative errno on failure. [the thread opening the backend]
int OpenSessionBus(const std::string& address, sd_bus** result) {
  if (address.empty()) return -ENOENT;
  sd_bus* bus = nullptr;
  int r = sd_bus_new(&bus);
  if (r < 0) return r;
  r = sd_bus_set_address(bus, address.c_str());
  if (r >= 0) r = sd_bus_set_bus_client(bus, 1);
  if (r >= 0) r = sd_bus_set_method_call_timeout(bus, kCallMicroseconds);
  if (r >= 0) r = sd_bus_start(bus);
  int ready = 0;
  if (r >= 0) {
    r = PumpBus(bus, Clock::now() + std::chrono::microseconds(kCallMicroseconds),
                [&] { return (ready = sd_bus_is_ready(bus)) != 0; });
  }
  if (r >= 0 && ready < 0) r = ready;
  if (r < 0) {
    sd_bus_close_unref(bus);
    return r;
  }
  *result = bus;
  return 0;
}

}  // namespace

extern "C" __attribute__((visibility("default"))) SourceBackend* VtCapturePortalOpen(
    const PortalModuleContext* context, std::string* reason) noexcept {
  try {
    if (context == nullptr || context->version != kPortalModuleVersion) {
      *reason = "the portal module was built for another capture library";
      return nullptr;
    }
    sd_bus* bus = nullptr;
    const std::string address = SessionBusAddress();
    const int r = OpenSessionBus(address, &bus);
    if (r < 0) {
      *reason = fmt::format(
          "no session bus at {} ({})",
          address.empty() ? std::string("$XDG_RUNTIME_DIR/bus") : fmt::format("\"{}\"", address),
          ErrorText(-r));
      return nullptr;
    }
    auto backend = std::make_unique<PortalBackend>(bus, *context->log);
    if (!backend->Start(*reason)) return nullptr;
    return backend.release();
  } catch (const std::exception& error) {
    *reason = fmt::format("the portal backend failed to start: {}", error.what());
  } catch (...) {
    *reason = "the portal backend failed to start";
  }
  return nullptr;
}

}  // namespace VANTRELL_SCREEN_CAPTURE
