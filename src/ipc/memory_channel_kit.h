// An in-process ChannelKit for host tests: channels are queues keyed by name
// and namespace, mutexes a set of names. Same contract as the Windows kit
// (one receiver per channel, a send fails without a receiver, bounded queue).
#pragma once

#include <chrono>
#include <condition_variable>
#include <deque>
#include <map>
#include <mutex>
#include <set>

#include "ipc/channel_kit.h"
#include "ipc/channel_ring.h"

namespace ipc {

// One lock guards the channel map, the mutex names, the send counter and each receiver's wake
// flag, and one condition variable serves all channels. Receivers and mutex objects keep a raw
// pointer to the kit and lock it in their destructors, so the kit must outlive them.
class MemoryChannelKit : public ChannelKit {
 public:
  std::unique_ptr<ChannelReceiver> OpenReceiver(const std::string& name, bool global) override {
    std::lock_guard guard(lock_);
    auto& ch = channels_[{name, global}];
    if (ch.open) return nullptr;
    ch.open = true;
    // Closing a receiver only clears the open flag, so messages it left unread are still queued
    // and must be dropped before the name is reused.
    ch.queue.clear();
    return std::make_unique<Receiver>(this, Key{name, global});
  }

  bool Send(const std::string& name, bool global, std::string_view message) override {
    std::lock_guard guard(lock_);
    // Counted before the checks, so sends() includes refused messages; a test can then tell a
    // refused send from one that never reached the kit.
    ++sends_;
    if (message.size() > kRingMaxMessage) return false;
    auto it = channels_.find({name, global});
    if (it == channels_.end() || !it->second.open || it->second.queue.size() >= kRingSlots) return false;
    it->second.queue.emplace_back(message);
    // Receivers of different channels wait on the same condition variable. Waking just one could
    // pick a receiver whose queue is empty, and the right one would sleep on until its timeout.
    changed_.notify_all();
    return true;
  }

  std::unique_ptr<OwnedObject> CreateInitedMutex(const std::string& name) override {
    std::lock_guard guard(lock_);
    mutexes_.insert(name);
    return std::make_unique<Mutex>(this, name);
  }

  bool MutexExists(const std::string& name) override {
    std::lock_guard guard(lock_);
    return mutexes_.count(name) > 0;
  }

  int sends() const {
    std::lock_guard guard(lock_);
    return sends_;
  }

 private:
  using Key = std::pair<std::string, bool>;
  struct Channel {
    bool open = false;
    std::deque<std::string> queue;
  };

  class Receiver : public ChannelReceiver {
   public:
    Receiver(MemoryChannelKit* kit, Key key) : kit_(kit), key_(std::move(key)) {}
    ~Receiver() override {
      std::lock_guard guard(kit_->lock_);
      kit_->channels_[key_].open = false;
    }
    std::optional<std::string> Receive(int timeout_ms) override {
      std::unique_lock guard(kit_->lock_);
      // The reference stays valid while the wait releases the lock: map nodes do not move and no
      // entry is erased.
      auto& queue = kit_->channels_[key_].queue;
      // A message already queued is returned even after Wake; nothing is returned on a timeout or
      // on a wake with an empty queue.
      if (!kit_->changed_.wait_for(guard, std::chrono::milliseconds(timeout_ms),
                                   [&] { return !queue.empty() || woken_; }) ||
          queue.empty()) {
        return std::nullopt;
      }
      std::string m = std::move(queue.front());
      queue.pop_front();
      return m;
    }

    void Wake() override {
      std::lock_guard guard(kit_->lock_);
      // Never reset, so each later Receive on this object returns without waiting.
      woken_ = true;
      kit_->changed_.notify_all();
    }

   private:
    MemoryChannelKit* kit_;
    Key key_;
    bool woken_ = false;  // guarded by the kit's lock
  };

  class Mutex : public OwnedObject {
   public:
    Mutex(MemoryChannelKit* kit, std::string name) : kit_(kit), name_(std::move(name)) {}
    ~Mutex() override {
      std::lock_guard guard(kit_->lock_);
      kit_->mutexes_.erase(name_);
    }

   private:
    MemoryChannelKit* kit_;
    std::string name_;
  };

  mutable std::mutex lock_;
  std::condition_variable changed_;
  std::map<Key, Channel> channels_;
  std::set<std::string> mutexes_;
  int sends_ = 0;
};

}  // namespace ipc
