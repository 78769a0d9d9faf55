// What the IPC layer needs of the operating system: named channels (one
// receiver, any number of senders), the "inited" liveness mutexes and the
// process facts. channel_kit_win implements it with shared memory
// and named kernel objects; host tests use an in-process stand-in.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace ipc {

// The receiving end of a channel. Receive and the destructor are called on
// one thread at a time; the destructor should run on the thread that opened it.
class ChannelReceiver {
 public:
  virtual ~ChannelReceiver() = default;
  // The next message, or nothing after `timeout_ms` or once woken.
  virtual std::optional<std::string> Receive(int timeout_ms) = 0;
  // Ends a Receive that waits (now or next) without a message. Any thread.
  virtual void Wake() = 0;
};

// An owned named object that lives as long as this handle.
class OwnedObject {
 public:
  virtual ~OwnedObject() = default;
};

class ChannelKit {
 public:
  virtual ~ChannelKit() = default;
  // Nothing when another receiver holds the channel or it cannot be created.
  virtual std::unique_ptr<ChannelReceiver> OpenReceiver(const std::string& name, bool global) = 0;
  // Opens the channel, hands over one message and closes it. False when no
  // receiver listens, the message is too large, or the channel stays full.
  virtual bool Send(const std::string& name, bool global, std::string_view message) = 0;
  // The inited mutex: created owned, visible to the product's processes.
  virtual std::unique_ptr<OwnedObject> CreateInitedMutex(const std::string& name) = 0;
  virtual bool MutexExists(const std::string& name) = 0;
};

}  // namespace ipc
