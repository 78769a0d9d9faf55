// The channel kit on Windows: each channel is a shared-memory section holding
// a message ring (ipc/channel_ring.h) plus four named kernel objects, all in
// the Global or Local namespace:
//   zv_ipc_<name>_recv   mutex owned by the one receiver while it listens;
//   zv_ipc_<name>_lock   mutex around every access to the ring;
//   zv_ipc_<name>_data   auto-reset event, set after a message is added;
//   zv_ipc_<name>_space  auto-reset event, set after a message is taken.
// Only a receiver creates a channel; a sender opens it, and fails at once when
// no receiver holds the _recv mutex (a channel whose receiver died is free:
// the next receiver takes the abandoned mutex and starts with an empty ring).
// A sender waits at most kSendWaitMs for room and for the lock, so a full or
// stuck channel never blocks it for long. Messages longer than
// ipc::kRingMaxMessage are refused.
//
// Security: every object gets a DACL that grants read/write/synchronise to
// LocalSystem, Administrators, and the machine's interactive and
// authenticated users, refuses network logons, and carries a medium
// mandatory label (no write up, no read up). The installer runs elevated,
// and after over-the-shoulder elevation it runs as another account than the
// store it talks to: an access list naming only its own account would shut
// the store out. Low-integrity (sandboxed) processes and anonymous or network
// logons stay out. A receiver whose objects exist already (a channel whose
// last receiver died, or a name someone took first) uses them only when they
// carry exactly that security; otherwise it logs and refuses the channel.
//
// Threads: a receiver is used by one thread at a time and should be destroyed
// on the thread that opened it (mutex ownership is per thread); Send may run
// on any thread.
#pragma once

#include <string>

#include "ipc/channel_kit.h"
#include "ipc/packet.h"

namespace ipc {

inline constexpr int kSendWaitMs = 1000;
inline constexpr int kReceiverTakeWaitMs = 1000;

class WinChannelKit : public ipc::ChannelKit {
 public:
  std::unique_ptr<ipc::ChannelReceiver> OpenReceiver(const std::string& name, bool global) override;
  bool Send(const std::string& name, bool global, std::string_view message) override;
  std::unique_ptr<ipc::OwnedObject> CreateInitedMutex(const std::string& name) override;
  bool MutexExists(const std::string& name) override;
};

// The kit the process uses (never destroyed).
WinChannelKit& ChannelKitInstance();

// This process's facts for new packets: elevation from the token, the process
// id, the executable's file name, GUIDs from CoCreateGuid.
ipc::ProcessFacts CurrentProcessFacts();

// The SDDL text of the security given to the product's IPC objects (tests
// compare it with what an object reports).
std::wstring ProductObjectSddl();

}  // namespace ipc
