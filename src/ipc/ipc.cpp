/*
 * Runs one process's side of the messaging: a receive loop parses packets, records their delay,
 * filters them, and hands them to a handler or answers them as queries. Send checks that the
 * target is alive, stamps the packet and passes its text to the channel kit. Query builds on Send
 * by opening a private reply channel and waiting there for JSON. A stop flag shared with the
 * detached answer threads ends the loop and makes further sends and queries fail. The free
 * functions at the end forward to a single context, which IpcStart has to create first.
 */
#include "ipc/ipc.h"

#include <chrono>

#include "base/json_parse.h"
#include "base/log.h"

namespace ipc {

using nlohmann::json;
using Clock = std::chrono::steady_clock;

bool IsUsableChannelName(const std::string& name) {
  if (name.empty() || name.size() > 200) return false;
  for (const char c : name) {
    // Bytes above 0x7e are refused whether char is signed or not: as negative values they fall
    // below 0x20, otherwise they exceed 0x7e.
    if (c < 0x20 || c > 0x7e || c == '\\') return false;
  }
  return true;
}

IpcContext::IpcContext(Environment env) : env_(env), shared_(std::make_shared<Shared>()) {
  shared_->kit = env.kit;
}

IpcContext::~IpcContext() {
  if (started_) Stop();
}

void IpcContext::Start(std::int32_t client_id) {
  if (started_ || !env_.kit) return;
  started_ = true;
  client_id_ = client_id;
  shared_->stop = false;
  const bool global = Facts().elevated;
  const std::string name = ClientName(client_id);
  if (name != "UNKNOWN") {
    receiver_ = env_.kit->OpenReceiver(name, global);
    if (receiver_) {
      // A std::thread cannot be joined with a time limit, so the loop reports its end through this
      // promise and Stop waits on the future instead.
      std::promise<void> done;
      loop_done_ = done.get_future();
      loop_ = std::thread([this, done = std::move(done)]() mutable {
        ReceiveLoop();
        done.set_value();
      });
    } else {
      ZV_LOG_ERROR("ipc receiver open failed: {}", name);
    }
  }
  // Other processes look for this mutex in IsClientAlive, so it is created only after the attempt
  // to open the receiver.
  inited_ = env_.kit->CreateInitedMutex(InitedName(client_id, global));
  if (!inited_) ZV_LOG_ERROR("ipc inited mutex create failed: {}", InitedName(client_id, global));
}

void IpcContext::Stop() {
  if (!started_) return;
  started_ = false;
  // The flag must be set before the wake: the loop tests it as soon as Receive returns, and would
  // otherwise go back to waiting.
  shared_->stop = true;
  if (receiver_) receiver_->Wake();  // the loop need not sit out its wait
  if (loop_.joinable()) {
    if (loop_done_.wait_for(std::chrono::milliseconds(kStopWaitMs)) == std::future_status::ready) {
      loop_.join();
    } else {
      // A handler that does not return: leave the loop behind rather than
      // hang the process's exit.
      ZV_LOG_ERROR("ipc receive loop did not end in time");
      loop_.detach();
      (void)receiver_.release();  // still in use by the loop; the process is ending
    }
  }
  receiver_.reset();
  inited_.reset();
  if (env_.registry) stats_.Persist(*env_.registry);
}

void IpcContext::ReceiveLoop() {
  for (;;) {
    std::optional<std::string> text = receiver_->Receive(kReceiveWaitMs);
    // Tested before the empty check, because a woken or timed-out receive may bring no text. A
    // message that arrives together with the stop is dropped.
    if (shared_->stop) return;
    if (!text) continue;
    std::optional<IpcPacket> packet = IpcPacket::Parse(*text);
    if (!packet) {
      ZV_LOG_ERROR("ipc message dropped: not a packet ({} bytes)", text->size());
      continue;
    }
    std::int64_t delay = 0;
    if (packet->send_time_us) {
      delay = static_cast<std::int64_t>(NowMicroseconds() - *packet->send_time_us);
      if (delay < 0) delay = 0;  // clocks of two processes may disagree
    }
    // Counted before filtering, so packets that Dispatch rejects are in the statistics too. The
    // ids must be read before the packet is moved from on the next line.
    stats_.CountReceive({packet->from, packet->to, packet->msg_id}, delay);
    Dispatch(std::make_shared<IpcPacket>(std::move(*packet)));
  }
}

void IpcContext::Dispatch(const std::shared_ptr<IpcPacket>& packet) {
  const FilterVerdict verdict = Filtered(*packet, client_id_, env_.process_id.value_or(Facts().process_id));
  if (verdict != FilterVerdict::kPass) {
    ZV_LOG("{}", FilterMessage(verdict));
    return;
  }
  // A non-empty reply channel alone makes a packet a query, whatever its msg_id; such packets
  // never reach the message handlers.
  if (packet->response_channel && !packet->response_channel->empty()) {
    const std::string channel = *packet->response_channel;
    const json& q = packet->data;
    const auto id = q.is_object() ? q.find("query_id") : q.end();
    if (!IsUsableChannelName(channel) || id == q.end() || !id->is_number_integer()) {
      ZV_LOG_ERROR("ipc query dropped: malformed");
      return;
    }
    QueryResponder responder = responders_.Find(id->get<std::int32_t>());
    // No answer is sent for an unknown id, so the asker waits until its own timeout.
    if (!responder) return;
    // fetch_add gives the count before the increment: with 7 running this query becomes the
    // eighth, with 8 running it is refused and the increment undone.
    if (shared_->responders.fetch_add(1) >= kMaxResponders) {
      shared_->responders.fetch_sub(1);
      ZV_LOG_ERROR("ipc query dropped: too many in flight");
      return;
    }
    const json query_data = q.contains("data") ? q["data"] : json();
    const bool global = !packet->uac || *packet->uac;
    // The thread captures the shared state and copies, not the context, so it can finish after the
    // context is gone. The kit must still exist by then.
    std::thread([shared = shared_, responder = std::move(responder), query_data, channel, global] {
      if (!shared->stop) {
        // Invalid UTF-8 is replaced because the default would throw, and an exception leaving a
        // detached thread ends the process.
        std::string answer = responder(query_data).dump(-1, ' ', false, json::error_handler_t::replace);
        answer.push_back('\0');
        shared->kit->Send(channel, global, answer);
      }
      shared->responders.fetch_sub(1);
    }).detach();
    return;
  }
  if (MsgHandler handler = handlers_.Find(packet->msg_id)) handler(packet);
}

bool IpcContext::IsClientAlive(std::int32_t id, bool global) {
  switch (id) {
    case kClientEmulator:
    case kClientService:
    case kClientAssistant:
    case kClientLivenessChecked10015:
    case kClientAppstore:
      return env_.kit && env_.kit->MutexExists(InitedName(id, global));
    default:
      // Ids outside the list count as alive without any check, so Send simply tries them.
      return true;
  }
}

bool IpcContext::Send(IpcPacket packet, NamespaceChoice choice) {
  const std::string name = ClientName(packet.to);
  if (name == "UNKNOWN" || !env_.kit) return false;
  if (shared_->stop) return false;
  // On automatic choice, a checked client with no global mutex gives false here, and the next line
  // then looks for its local one. Unchecked ids go to the global namespace.
  const bool global = choice ? *choice : IsClientAlive(packet.to, true);
  if (!IsClientAlive(packet.to, global)) return false;
  packet.send_time_us = NowMicroseconds();
  const std::string text = packet.Serialize();
  bool ok = false;
  if (text.size() > kMaxPacketBytes) {
    ZV_LOG_ERROR("ipc packet too large: {} bytes, msg_id {}", text.size(), packet.msg_id);
  } else {
    ok = env_.kit->Send(name, global, text);
  }
  // Oversized packets count as failed sends; the early returns above are not counted.
  stats_.CountSend({packet.from, packet.to, packet.msg_id}, ok);
  return ok;
}

QueryResult IpcContext::Query(std::int32_t to, std::int32_t query_id, json data, int timeout_ms,
                              NamespaceChoice choice) {
  json request = json::object();
  request["query_id"] = query_id;
  request["data"] = std::move(data);
  IpcPacket packet(client_id_, to, kMsgQuery, std::move(request), false);
  packet.response_channel = Facts().executable_name + "-" + NewGuidText();
  packet.uac = Facts().elevated;
  if (shared_->stop || !env_.kit) return {kQueryStopping, {}};
  // Opened before the request goes out, so that a quick answer already has a channel to arrive on.
  // The GUID in the name keeps the replies of concurrent queries apart.
  std::unique_ptr<ChannelReceiver> reply = env_.kit->OpenReceiver(*packet.response_channel, *packet.uac);
  if (!reply || !Send(packet, choice)) return {kQuerySendFailed, {}};
  const auto deadline = Clock::now() + std::chrono::milliseconds(timeout_ms);
  for (;;) {
    // Waiting in slices of a second lets a stop be noticed. The deadline is tested only between
    // slices, so a timeout of 1500 ms can take about 2000 ms. An answer that is not JSON does not
    // end the wait.
    std::optional<std::string> text = reply->Receive(kQueryWaitMs);
    if (shared_->stop) return {kQueryStopping, {}};
    if (text) {
      const size_t zero = text->find('\0');
      const std::string_view body(text->data(), zero == std::string::npos ? text->size() : zero);
      json answer = base::ParseJson(body, false);
      if (!answer.is_discarded()) return {kQueryAnswered, std::move(answer)};
      ZV_LOG_ERROR("ipc query answer dropped: not JSON");
    }
    if (Clock::now() > deadline) return {kQueryTimedOut, {}};
  }
}

namespace {

struct Global {
  std::once_flag once;
  std::unique_ptr<IpcContext> context;  // never destroyed: detached threads may outlive main
};

Global& Process() {
  static Global* global = new Global;
  return *global;
}

}  // namespace

void IpcStart(std::int32_t client_id, Environment env) {
  Global& g = Process();
  // Only the first call's arguments count. IpcStop leaves the context in place, so a later
  // IpcStart does not restart it.
  std::call_once(g.once, [&] {
    g.context = std::make_unique<IpcContext>(env);
    g.context->Start(client_id);
  });
}

void IpcStop() {
  if (IpcContext* c = Process().context.get()) c->Stop();
}

void RegisterHandler(std::int32_t msg_id, MsgHandler handler) {
  // The receive loop may already be running at this point; a packet that arrives before its
  // handler is registered is dropped silently.
  if (IpcContext* c = Process().context.get()) c->RegisterHandler(msg_id, std::move(handler));
}

void RegisterResponder(std::int32_t query_id, QueryResponder responder) {
  if (IpcContext* c = Process().context.get()) c->RegisterResponder(query_id, std::move(responder));
}

bool IpcSend(IpcPacket packet, NamespaceChoice choice) {
  IpcContext* c = Process().context.get();
  return c && c->Send(std::move(packet), choice);
}

QueryResult IpcQuery(std::int32_t to, std::int32_t query_id, json data, int timeout_ms, NamespaceChoice choice) {
  IpcContext* c = Process().context.get();
  if (!c) return {kQueryStopping, {}};
  return c->Query(to, query_id, std::move(data), timeout_ms, choice);
}

bool IsClientAlive(std::int32_t id, bool global) {
  IpcContext* c = Process().context.get();
  // Without a context there is no kit to ask, so the five checked ids count as not alive and the
  // rest as alive, as in the member function without a kit.
  return c ? c->IsClientAlive(id, global) : (id != kClientEmulator && id != kClientService && id != kClientAssistant &&
                                                  id != kClientLivenessChecked10015 && id != kClientAppstore);
}

std::int32_t OwnClientId() {
  IpcContext* c = Process().context.get();
  return c ? c->client_id() : 0;
}

}  // namespace ipc
