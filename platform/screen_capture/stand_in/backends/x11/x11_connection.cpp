// The X11 backend's connection: each request sequence's deadline and the
// waits for replies and checked requests under it, atoms and their names,
// properties, log lines said once.
//
// Threads and lock: called by whichever thread runs a request sequence (host,
// thumbnail worker or capture thread) with m_mutex held (the Locked suffix);
// Atom alone runs unlocked, from Start, before any other thread has the
// backend.
#include <poll.h>
#include <sys/ioctl.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <string>
#include <utility>

#include "platform/screen_capture/stand_in/backends/x11/xcb_backend.h"

namespace VANTRELL_SCREEN_CAPTURE {
namespace x11 {

namespace {

// How long a request sequence waits for the display server's replies.
constexpr auto kReplyDeadline = std::chrono::milliseconds(1000);
constexpr auto kBusyReplyDeadline = std::chrono::milliseconds(250);
// Bytes a server that does not answer may leave unread before nothing more is
// sent (a local socket holds about 200 KiB, a request sequence a few).
constexpr int kMostUnread = 64 * 1024;

}  // namespace

std::string XcbBackend::AtomNameLocked(xcb_atom_t atom) {
  const auto known = m_atomNames.find(atom);
  if (known != m_atomNames.end()) return known->second;
  Reply<xcb_get_atom_name_reply_t> reply(static_cast<xcb_get_atom_name_reply_t*>(
      AwaitLocked((m_x.xcb_get_atom_name(m_pConnection, atom)).sequence, nullptr)));
  if (reply == nullptr) return {};
  std::string name(m_x.xcb_get_atom_name_name(reply.get()),
                   static_cast<size_t>(m_x.xcb_get_atom_name_name_length(reply.get())));
  m_atomNames.emplace(atom, name);  // an atom keeps its name while the server runs
  return name;
}

bool XcbBackend::BeginLocked() {
  m_deadline = std::chrono::steady_clock::now() + (m_late ? kBusyReplyDeadline : kReplyDeadline);
  m_gaveUp = !RoomToSendLocked();
  return !m_gaveUp;
}

bool XcbBackend::RoomToSendLocked() {
  // libxcb's writes wait without a deadline once the socket is full, so a
  // stopped server is sent nothing more once it has left this much unread.
  if (!m_late) return true;
  int unread = 0;
  const int descriptor = m_x.xcb_get_file_descriptor(m_pConnection);
  return ioctl(descriptor, TIOCOUTQ, &unread) != 0 || unread < kMostUnread;
}

void XcbBackend::FlushLocked() {
  if (RoomToSendLocked()) m_x.xcb_flush(m_pConnection);
}

void* XcbBackend::AwaitLocked(unsigned int sequence, xcb_generic_error_t** error) {
  if (error != nullptr) *error = nullptr;
  if (m_gaveUp) {
    m_x.xcb_discard_reply(m_pConnection, sequence);
    return nullptr;
  }
  FlushLocked();
  const int descriptor = m_x.xcb_get_file_descriptor(m_pConnection);
  for (;;) {
    void* reply = nullptr;
    xcb_generic_error_t* failure = nullptr;
    if (m_x.xcb_poll_for_reply(m_pConnection, sequence, &reply, &failure) != 0) {
      if (error != nullptr) {
        *error = failure;
      } else {
        std::free(failure);
      }
      m_late = false;
      return reply;
    }
    if (m_x.xcb_connection_has_error(m_pConnection) != 0) return nullptr;
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        m_deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) {
      m_x.xcb_discard_reply(m_pConnection, sequence);
      m_gaveUp = true;
      if (!m_late) {
        m_log(4,
              "x11: the display server did not answer in time (grabbed by another client?): "
              "no frame, lists as far as they got");
      }
      m_late = true;
      return nullptr;
    }
    pollfd readable{descriptor, POLLIN, 0};
    poll(&readable, 1, static_cast<int>(std::min<int64_t>(left.count() + 1, 1000)));
  }
}

xcb_generic_error_t* XcbBackend::CheckLocked(xcb_void_cookie_t cookie, bool& answered) {
  // A request with no reply is done once a later one is answered.
  std::free(AwaitLocked(m_x.xcb_get_input_focus(m_pConnection).sequence, nullptr));
  answered = !m_gaveUp && m_x.xcb_connection_has_error(m_pConnection) == 0;
  if (!answered) {
    m_x.xcb_discard_reply(m_pConnection, cookie.sequence);
    return nullptr;
  }
  void* reply = nullptr;
  xcb_generic_error_t* error = nullptr;
  m_x.xcb_poll_for_reply(m_pConnection, cookie.sequence, &reply, &error);
  std::free(reply);
  return error;
}

xcb_atom_t XcbBackend::Atom(const char* name) {
  Reply<xcb_intern_atom_reply_t> reply(static_cast<xcb_intern_atom_reply_t*>(AwaitLocked(
      (m_x.xcb_intern_atom(m_pConnection, 0, static_cast<uint16_t>(std::strlen(name)), name))
          .sequence,
      nullptr)));
  return reply != nullptr ? reply->atom : xcb_atom_t{XCB_ATOM_NONE};
}

void XcbBackend::LogOnce(const std::string& key, int level, const std::string& message) {
  if (m_logged.insert(key).second) m_log(level, message);
}

std::string XcbBackend::PropertyLocked(xcb_window_t window, xcb_atom_t property, xcb_atom_t& type,
                                       uint8_t& format, uint32_t maxWords) {
  PropertyPart part = PropertyPartLocked(window, property, 0, maxWords);
  type = part.type;
  format = part.format;
  return std::move(part.bytes);
}

XcbBackend::PropertyPart XcbBackend::PropertyPartLocked(xcb_window_t window, xcb_atom_t property,
                                                        uint32_t offset, uint32_t count) {
  PropertyPart part;
  if (property == XCB_ATOM_NONE) return part;
  Reply<xcb_get_property_reply_t> reply(static_cast<xcb_get_property_reply_t*>(
      AwaitLocked((m_x.xcb_get_property(m_pConnection, 0, window, property,
                                        XCB_GET_PROPERTY_TYPE_ANY, offset, count))
                      .sequence,
                  nullptr)));
  if (reply == nullptr) return part;
  part.type = reply->type;
  part.format = reply->format;
  part.bytesAfter = reply->bytes_after;
  const int length = m_x.xcb_get_property_value_length(reply.get());
  if (length > 0) {
    const auto* value = static_cast<const char*>(m_x.xcb_get_property_value(reply.get()));
    part.bytes.assign(value, static_cast<size_t>(length));
  }
  return part;
}

}  // namespace x11
}  // namespace VANTRELL_SCREEN_CAPTURE
