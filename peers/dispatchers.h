// The dispatchers of peer messages: a Responser per peer for ExportedOnReceive,
// a Slot per peer for ExportedOnDelegate. Only the audio capturer's Responser
// has rows; the other five accept every message and drop it.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

#include "peers/message_dispatcher.h"

namespace VANTRELL_AUDIOCAPTURER {

// Twelve audio capturer messages, each calling its subscriber when one is set.
// Subscribe before the peer starts sending: a setter racing a message is not
// safe. Subscribers run on the thread that delivers the message. [host thread]
class VantrellAudiocapturerResponser
    : public VANTRELL_PEERS::MessageDispatcher<VantrellAudiocapturerResponser> {
 public:
  using Signal = std::function<void()>;
  // Called with a copy of the text the message's block points at.
  using TextSignal = std::function<void(std::string)>;

  VantrellAudiocapturerResponser();

  void SetOn13400917(const Signal& callback) { m_on13400917 = callback; }
  void SetOn13400037(const Signal& callback) { m_on13400037 = callback; }
  void SetOn13400602(const TextSignal& callback) { m_on13400602 = callback; }
  void SetOn13400099(const TextSignal& callback) { m_on13400099 = callback; }
  void SetOn13400584(const Signal& callback) { m_on13400584 = callback; }
  void SetOn13400901(const Signal& callback) { m_on13400901 = callback; }
  void SetOn13400941(const Signal& callback) { m_on13400941 = callback; }
  void SetOn13400331(const Signal& callback) { m_on13400331 = callback; }
  void SetOn13400347(const Signal& callback) { m_on13400347 = callback; }
  void SetOn13400235(const Signal& callback) { m_on13400235 = callback; }
  void SetOn13400632(const Signal& callback) { m_on13400632 = callback; }
  void SetOn13400606(const Signal& callback) { m_on13400606 = callback; }

 private:
  // A row without payload calls its member.
  template <Signal VantrellAudiocapturerResponser::*Member>
  void handleSignal(uint64_t id, const void* block);
  // A row whose block holds a text pointer at offset 0.
  template <TextSignal VantrellAudiocapturerResponser::*Member>
  void handleText(uint64_t id, const void* block);

  Signal m_on13400917;
  Signal m_on13400037;
  TextSignal m_on13400602;
  TextSignal m_on13400099;
  Signal m_on13400584;
  Signal m_on13400901;
  Signal m_on13400941;
  Signal m_on13400331;
  Signal m_on13400347;
  Signal m_on13400235;
  Signal m_on13400632;
  Signal m_on13400606;
};

class VantrellAudiocapturerSlot
    : public VANTRELL_PEERS::MessageDispatcher<VantrellAudiocapturerSlot> {};

}  // namespace VANTRELL_AUDIOCAPTURER

namespace VANTRELL_AUDIO {
class VantrellAudioResponser : public VANTRELL_PEERS::MessageDispatcher<VantrellAudioResponser> {};
class VantrellAudioSlot : public VANTRELL_PEERS::MessageDispatcher<VantrellAudioSlot> {};
}  // namespace VANTRELL_AUDIO

namespace VANTRELL_CAPTURECARD {
class VantrellCapturecardResponser
    : public VANTRELL_PEERS::MessageDispatcher<VantrellCapturecardResponser> {};
class VantrellCapturecardSlot : public VANTRELL_PEERS::MessageDispatcher<VantrellCapturecardSlot> {
};
}  // namespace VANTRELL_CAPTURECARD
