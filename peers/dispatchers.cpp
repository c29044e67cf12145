/*
 * Builds a table from peer message ids to handlers. Each handler is an instantiation of
 * handleSignal or handleText bound to one std::function member, so each id maps to exactly one
 * callback member.
 */
#include "peers/dispatchers.h"

#include <utility>

namespace VANTRELL_AUDIOCAPTURER {

using Self = VantrellAudiocapturerResponser;

VantrellAudiocapturerResponser::VantrellAudiocapturerResponser() {
  m_handlers = {
      {13400917, &Self::handleSignal<&Self::m_on13400917>},
      {13400037, &Self::handleSignal<&Self::m_on13400037>},
      {13400602, &Self::handleText<&Self::m_on13400602>},
      {13400099, &Self::handleText<&Self::m_on13400099>},
      {13400584, &Self::handleSignal<&Self::m_on13400584>},
      {13400901, &Self::handleSignal<&Self::m_on13400901>},
      {13400941, &Self::handleSignal<&Self::m_on13400941>},
      {13400331, &Self::handleSignal<&Self::m_on13400331>},
      {13400347, &Self::handleSignal<&Self::m_on13400347>},
      {13400235, &Self::handleSignal<&Self::m_on13400235>},
      {13400632, &Self::handleSignal<&Self::m_on13400632>},
      {13400606, &Self::handleSignal<&Self::m_on13400606>},
  };
}

template <Self::Signal Self::*Member>
void VantrellAudiocapturerResponser::handleSignal(uint64_t /*id*/, const void* block) {
  // The member pointer picks which callback this instantiation reads; a null block or an unset
  // callback drops the message.
  const Signal& callback = this->*Member;
  if (block != nullptr && callback) callback();
}

template <Self::TextSignal Self::*Member>
void VantrellAudiocapturerResponser::handleText(uint64_t /*id*/, const void* block) {
  const TextSignal& callback = this->*Member;
  if (block == nullptr || !callback) return;
  // A null text pointer is delivered as "" rather than read.
  const char* text = *static_cast<const char* const*>(block);
  std::string copy = text != nullptr ? std::string(text) : std::string();
  // The callback gets its own copy, so it may keep the text after the block is gone.
  callback(std::move(copy));
}

}  // namespace VANTRELL_AUDIOCAPTURER
