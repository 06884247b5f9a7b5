/*
 * Tests the dispatcher that reads JSON text and binary frames from a connection, starts one
 * handler per request id, passes follow-up messages to the live handler with that id, and writes
 * replies back. FakeConnection takes frames through Deliver on the calling thread, which acts as
 * the connection's thread, and records each frame sent; Texts and Frames read them back. Fixture
 * builds a dispatcher over such a connection, logging to a file in a temporary directory, and
 * UseProbes swaps in factories that build TProbeHandler objects so a test can see what each
 * handler received. The tests cover the reply format, error replies for malformed input, how ids
 * are read, how binary frames are split, when finished handlers are freed and on which thread, and
 * sending after close or from many threads.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <map>
#include <thread>

#include "core/EventLog.h"
#include "platform/Stream.h"
#include "server/MessageTypes.h"
#include "server/SubscriberManager.h"
#include "support/FakeConnection.h"
#include "support/TestSupport.h"

using namespace pellion;
using pellion::test::FakeConnection;

namespace {

std::vector<uint8_t> Bytes(const std::string& text) {
  // Copies each char into a byte; a std::string built with an explicit length keeps embedded NUL
  // bytes.
  return {text.begin(), text.end()};
}

// A handler that stays alive, records what reaches it and finishes on request.
class TProbeHandler : public TSubscriber {
public:
  using TSubscriber::TSubscriber;
  // Runs once per handler; with listen set, it installs OnMessage so follow-ups are recorded, text
  // as rewritten JSON and binary as the payload's bytes.
  void Execute() override {
    ++executed;
    if (listen)
      OnMessage = [this](const TMessageObject& message, TMessageKind kind) {
        kinds.push_back(kind);
        if (kind == mkText)
          texts.push_back(WriteJson(*message.Data));
        else {
          // Rewinding first reads the whole window whatever its current position.
          message.Payload->SetPosition(0);
          std::string bytes(static_cast<size_t>(message.Payload->GetSize()), '\0');
          message.Payload->ReadBuffer(bytes.data(), bytes.size());
          texts.push_back(bytes);
        }
      };
  }
  // UseProbes sets this before the factory returns, so before the dispatcher can run Execute.
  bool listen = true;
  int executed = 0;
  std::vector<TMessageKind> kinds;
  std::vector<std::string> texts;
};

struct Fixture {
  Fixture() {
    connection = std::make_shared<FakeConnection>();
    log = TEventLog::OpenFile(logDir / "test.log");
    dispatcher = TSubscriberManager::Create(nullptr, log, connection);
  }
  // Replaces the handler table with probes for every request.
  void UseProbes(bool listen = true) {
    // Each probe is also kept in probes, so it outlives the dispatcher's own reference; tests
    // about freeing clear probes first.
    auto make = [this, listen](auto&&... args) {
      auto probe = std::make_shared<TProbeHandler>(std::forward<decltype(args)>(args)...);
      probe->listen = listen;
      probes.push_back(probe);
      return probe;
    };
    // Both factories go through make, so text and binary requests land in the same probes list in
    // arrival order.
    dispatcher->TextHandlerFactory = [make](const std::shared_ptr<SubscriberManager>& d, int code,
                                            const std::string& id, Json data) {
      return std::shared_ptr<TSubscriber>(make(d, code, id, std::move(data)));
    };
    dispatcher->BinaryHandlerFactory = [make](const std::shared_ptr<SubscriberManager>& d, int kind,
                                              const std::string& id,
                                              std::shared_ptr<TStream> payload) {
      return std::shared_ptr<TSubscriber>(make(d, kind, id, std::move(payload)));
    };
  }
  std::shared_ptr<FakeConnection> connection;
  std::shared_ptr<TSubscriberManager> dispatcher;
  // Reads the whole log file, which a test checks after the dispatcher has handled its messages.
  std::string LogText() const { return pellion::test::ReadFile(logDir / "test.log"); }
  pellion::test::TempDir logDir;
  std::shared_ptr<TEventLog> log;
  std::vector<std::shared_ptr<TProbeHandler>> probes;
};

} // namespace

TEST(Dispatcher, PingGetsTheDataReplyThenTheClosingReply) {
  Fixture f;
  f.connection->Deliver(R"({"id": 17, "type": "ping", "data": "{}"})");
  // The number 17 comes back as the string "17", first with the data, then in a closing reply
  // marked last.
  EXPECT_EQ(f.connection->Texts(),
            (std::vector<std::string>{
                R"({ "id" : "17", "type" : "message", "data" : { "pong" : null } })",
                R"({ "id" : "17", "type" : "message", "last" : true })"}));
  // A ping leaves no handler behind.
  EXPECT_EQ(f.dispatcher->LiveHandlerCount(), 0u);
}

// An id that is absent, fractional, written with an exponent, repeated, boolean, null or an object
// gives the NO_ID reply; a usable id with a missing, non-string, unknown or wrongly cased type
// gets the unsupported reply that echoes the id.
TEST(Dispatcher, MalformedTextMessagesGetOneErrorReply) {
  const std::string noId =
      R"({ "id" : "NO_ID", "type" : "error", "data" : "Error: Malformed message. ID not found" })";
  auto unsupported = [](const std::string& id) {
    return R"({ "id" : ")" + id +
           R"(", "type" : "error", "data" : "Error: Malformed message. Operation not supported or invalid message" })";
  };
  struct Case {
    const char* message;
    std::string reply;
  } cases[] = {
      {R"({"type": "ping", "data": "{}"})", noId},
      {R"([1, 2])", noId},
      {R"("ping")", noId},
      {R"(17)", noId},
      {R"({"id": 1.5, "type": "ping"})", noId},
      {R"({"id": 1e3, "type": "ping"})", noId},
      {R"({"id": 17, "id": "s", "id": 1.0, "type": "ping"})", noId},
      {R"({"id": true, "type": "ping"})", noId},
      {R"({"id": null, "type": "ping"})", noId},
      {R"({"id": {"a": 1}, "type": "ping"})", noId},
      {R"({"id": "a", "type": "Ping", "data": "{}"})", unsupported("a")},
      {R"({"id": "b", "type": "PING"})", unsupported("b")},
      {R"({"id": "c"})", unsupported("c")},
      {R"({"id": "d", "type": 8})", unsupported("d")},
      {R"({"id": -4, "type": "pong"})", unsupported("-4")},
  };
  for (const Case& c : cases) {
    Fixture f;
    f.connection->Deliver(c.message);
    EXPECT_EQ(f.connection->Texts(), std::vector<std::string>{c.reply}) << c.message;
    // The dispatcher stays usable.
    f.connection->ClearFrames();
    f.connection->Deliver(R"({"id": "next", "type": "ping"})");
    EXPECT_EQ(f.connection->Texts().size(), 2u) << c.message;
  }
}

TEST(Dispatcher, ErrorRepliesAreLogged) {
  Fixture f;
  f.connection->Deliver(R"({"id": "x1", "type": "nope"})");
  std::string text = f.LogText();
  // The error reply is also written to the log with its job id and an "Additional info" line.
  EXPECT_NE(text.find(" Error] Job ID x1\nAdditional info: Error: Malformed message. "
                      "Operation not supported or invalid message\n"),
            std::string::npos)
      << text;
}

// Data must be a JSON string that holds JSON; an object, or no data at all, gives the handler an
// empty object.
TEST(Dispatcher, DataThatIsNotAStringCountsAsEmpty) {
  Fixture f;
  f.UseProbes();
  f.connection->Deliver(R"({"id": 1, "type": "about", "data": {"a": 1}})");
  f.connection->Deliver(R"({"id": 2, "type": "about"})");
  f.connection->Deliver(R"({"id": 3, "type": "about", "data": "{\"a\": [1]}"})");
  ASSERT_EQ(f.probes.size(), 3u);
  EXPECT_EQ(WriteJson(f.probes[0]->Data()), "{}");
  EXPECT_EQ(WriteJson(f.probes[1]->Data()), "{}");
  EXPECT_EQ(WriteJson(f.probes[2]->Data()), R"({ "a" : [1] })");
  EXPECT_EQ(f.probes[2]->TypeCode(), MessageType::About);
  // The numeric id 3 reaches the handler as the string "3".
  EXPECT_EQ(f.probes[2]->Id(), "3");
}

TEST(Dispatcher, InvalidJsonSendsNothingAndFailsTheMessage) {
  // Nesting that no stack could dump, copy or log: in the data that a printer query writes out,
  // and in a member of the envelope.
  const std::string deep = std::string(100000, '[') + std::string(100000, ']');
  // A cut-off envelope, a data string holding bad JSON, bytes that are not valid text and the deep
  // nesting all make Deliver throw EMalformedMessage with no frame sent.
  const std::string texts[] = {
      R"({"id": 1, "type": )",
      R"({"id": 1, "type": "ping", "data": "{x"})",
      "\xff\xfe",
      R"({"id": 1, "type": "get_papers", "data": "{\"printer_name\":)" + deep + "}\"}",
      R"({"id": 1, "type": "ping", "extra": )" + deep + "}",
  };
  for (const std::string& text : texts) {
    Fixture f;
    // Only the first 80 characters go into a failure message, since two inputs are 200,000
    // characters long.
    EXPECT_THROW(f.connection->Deliver(text), EMalformedMessage) << text.substr(0, 80);
    EXPECT_TRUE(f.connection->Frames().empty()) << text.substr(0, 80);
  }
}

TEST(Dispatcher, ANumericIdIsTheNumbersTextAsWritten) {
  for (const char* id :
       {"17", "-4", "0", "-0", "9223372036854775807", "18446744073709551615",
        "18446744073709551616", "-9223372036854775809", "123456789012345678901234567890"}) {
    Fixture f;
    f.connection->Deliver(std::string(R"({"id": )") + id + R"(, "type": "ping", "data": "{}"})");
    EXPECT_EQ(f.connection->Texts(),
              (std::vector<std::string>{
                  R"({ "id" : ")" + std::string(id) +
                      R"(", "type" : "message", "data" : { "pong" : null } })",
                  R"({ "id" : ")" + std::string(id) + R"(", "type" : "message", "last" : true })"}))
        << id;
  }
}

// A new usb or hid request gets neither a reply nor a handler.
TEST(Dispatcher, UsbAndHidAreDroppedWithoutReply) {
  Fixture f;
  f.connection->Deliver(R"({"id": 1, "type": "usb", "data": "{}"})");
  f.connection->Deliver(R"({"id": 2, "type": "hid", "data": "{}"})");
  EXPECT_TRUE(f.connection->Frames().empty());
  EXPECT_EQ(f.dispatcher->LiveHandlerCount(), 0u);
}

TEST(Dispatcher, FollowUpsReachTheLiveHandlerWhenTheTypeIsKnown) {
  Fixture f;
  f.UseProbes();
  // All four messages share the id "s1", so only the first starts a handler.
  f.connection->Deliver(R"({"id": "s1", "type": "serial", "data": "{\"open\": 1}"})");
  f.connection->Deliver(R"({"id": "s1", "type": "ping", "data": "{\"send\": 2}"})");
  f.connection->Deliver(R"({"id": "s1", "type": "usb", "data": "{\"send\": 3}"})");
  f.connection->Deliver(R"({"id": "s1", "type": "nonsense", "data": "{}"})");
  ASSERT_EQ(f.probes.size(), 1u);
  // Follow-ups with a known type, even usb, which alone would be dropped, go to OnMessage; the
  // unknown type gets an error reply instead, and Execute still runs once.
  EXPECT_EQ(f.probes[0]->executed, 1);
  EXPECT_EQ(f.probes[0]->texts,
            (std::vector<std::string>{R"({ "send" : 2 })", R"({ "send" : 3 })"}));
  EXPECT_EQ(f.connection->Texts().size(), 1u); // the error reply of "nonsense"
}

// With OnMessage unset, a second message with a live id neither starts a handler nor replies.
TEST(Dispatcher, FollowUpWithoutOnMessageIsIgnored) {
  Fixture f;
  f.UseProbes(false);
  f.connection->Deliver(R"({"id": "s1", "type": "serial"})");
  f.connection->Deliver(R"({"id": "s1", "type": "serial"})");
  EXPECT_EQ(f.probes.size(), 1u);
  EXPECT_TRUE(f.connection->Frames().empty());
}

TEST(Dispatcher, FinishedHandlersAreFreedAtTheNextMessageAndTheIdCanBeReused) {
  Fixture f;
  f.UseProbes();
  f.connection->Deliver(R"({"id": "a", "type": "serial"})");
  std::weak_ptr<TProbeHandler> first = f.probes[0];
  f.probes.clear();
  // Finish sends the closing reply and takes the handler off the live count at once, but the
  // dispatcher keeps it until the next message is handled; that message, with the same id, then
  // starts a new handler.
  first.lock()->Finish();
  EXPECT_EQ(f.dispatcher->LiveHandlerCount(), 0u);
  EXPECT_FALSE(first.expired()); // never freed inside Finish
  f.connection->Deliver(R"({"id": "a", "type": "serial"})");
  EXPECT_TRUE(first.expired());
  ASSERT_EQ(f.probes.size(), 1u);
  EXPECT_EQ(f.probes[0]->executed, 1);
  EXPECT_EQ(f.connection->Texts(),
            std::vector<std::string>{R"({ "id" : "a", "type" : "message", "last" : true })"});
}

TEST(Dispatcher, BinaryMessagesPickTheKindAndTheWindow) {
  Fixture f;
  f.UseProbes();
  // 15 bytes: magic, a one-byte payload, 2 unread bytes, 8 id bytes.
  f.connection->Deliver(Bytes(std::string("ldj\x02", 4) + "P" + "xx" + "id000001"));
  // The 5-byte prefix picks PrintJobGroup where the 4-byte one picked PrintJob; the payload window
  // starts at position 0.
  f.connection->Deliver(Bytes(std::string("ldjg\x02", 5) + "group" + "xx" + "id000002"));
  ASSERT_EQ(f.probes.size(), 2u);
  EXPECT_EQ(f.probes[0]->TypeCode(), MessageType::PrintJob);
  EXPECT_EQ(f.probes[0]->Id(), "id000001");
  EXPECT_EQ(f.probes[0]->Payload()->GetSize(), 1);
  EXPECT_EQ(f.probes[0]->Payload()->GetPosition(), 0);
  EXPECT_EQ(f.probes[1]->TypeCode(), MessageType::PrintJobGroup);
  EXPECT_EQ(f.probes[1]->Payload()->GetSize(), 5);
  // A follow-up binary message with a live id reaches the handler as a window.
  f.connection->Deliver(Bytes(std::string("ldj\x02", 4) + "more" + "xx" + "id000001"));
  EXPECT_EQ(f.probes[0]->kinds, std::vector<TMessageKind>{mkBinary});
  EXPECT_EQ(f.probes[0]->texts, std::vector<std::string>{"more"});
  // Binary follow-ups get no reply.
  EXPECT_TRUE(f.connection->Frames().empty());
}

TEST(Dispatcher, PayloadWindowReadsOnlyItsBytes) {
  Fixture f;
  f.UseProbes();
  f.connection->Deliver(Bytes(std::string("ldj\x02", 4) + "0123456789" + "xx" + "abcdefgh"));
  TStream& window = *f.probes[0]->Payload();
  char buffer[64];
  window.SetPosition(0);
  // The buffer holds 64 bytes, but reads stop at the window's 10.
  ASSERT_EQ(window.Read(buffer, sizeof buffer), 10);
  EXPECT_EQ(std::string(buffer, 10), "0123456789");
  EXPECT_EQ(window.Read(buffer, sizeof buffer), 0);
  // Seek from the end counts within the window: 10 - 3 = 7, not an offset in the whole frame.
  EXPECT_EQ(window.Seek(-3, SeekOrigin::End), 7);
  ASSERT_EQ(window.Read(buffer, sizeof buffer), 3);
  EXPECT_EQ(std::string(buffer, 3), "789");
}

TEST(Dispatcher, MalformedBinaryMessages) {
  const std::string noId =
      R"({ "id" : "NO_ID", "type" : "error", "data" : "Error: Malformed message. ID not found" })";
  struct Case {
    std::string bytes;
    std::string reply;
  } cases[] = {
      {std::string("ldj\x02", 4) + "0123456789", noId}, // 14 bytes
      {"x", noId},
      {std::string("ldk\x02", 4) + "P" + "xx" + "abcdefgh",
       R"({ "id" : "abcdefgh", "type" : "error", "data" : "Error: Malformed message. Operation not supported or invalid message" })"},
      {std::string("ldjg\x03", 5) + "xx" + "abcdefgh",
       R"({ "id" : "abcdefgh", "type" : "error", "data" : "Error: Malformed message. Operation not supported or invalid message" })"},
      // Id bytes that are not UTF-8 still give a valid reply.
      {std::string("ldjx\x02", 5) + "xx" + "abcdefg\xff",
       "{ \"id\" : \"abcdefg\xEF\xBF\xBD\", \"type\" : \"error\", \"data\" : \"Error: Malformed "
       "message. Operation not supported or invalid message\" }"},
  };
  for (const Case& c : cases) {
    Fixture f;
    f.UseProbes();
    f.connection->Deliver(Bytes(c.bytes));
    EXPECT_EQ(f.connection->Texts(), std::vector<std::string>{c.reply}) << c.bytes;
    // No malformed frame starts a handler.
    EXPECT_TRUE(f.probes.empty());
  }
}

TEST(Dispatcher, BinaryReplyIsThePayloadFollowedByTheId) {
  Fixture f;
  // A frame is the payload followed by the id's bytes; the empty payload of the second call sends
  // no frame.
  f.dispatcher->SendBinary("abc", Bytes("\x01\x02"));
  f.dispatcher->SendBinary("abc", {});
  auto frames = f.connection->Frames();
  ASSERT_EQ(frames.size(), 1u);
  EXPECT_TRUE(frames[0].binary);
  EXPECT_EQ(frames[0].bytes, Bytes("\x01\x02"
                                   "abc"));
}

TEST(Dispatcher, NothingIsSentAfterTheConnectionClosed) {
  Fixture f;
  f.UseProbes();
  f.connection->Deliver(R"({"id": "live", "type": "serial"})");
  std::shared_ptr<TProbeHandler> handler = f.probes[0];
  f.probes.clear();
  std::weak_ptr<TSubscriberManager> dispatcher = f.dispatcher;
  // Once the test drops its reference and the connection closes, the dispatcher is freed although
  // a handler still exists.
  f.dispatcher.reset();
  f.connection->Close();
  EXPECT_TRUE(dispatcher.expired());
  // A watcher thread still holding the handler sends into the void.
  std::thread late([&] {
    handler->SendJSON(Json{{"late", true}}, false);
    handler->SendError("late", ekOperation, true);
    handler->SendBinary(Bytes("x"), true);
  });
  late.join();
  EXPECT_TRUE(f.connection->Frames().empty());
  // Sends from another thread after that give no frames and no log lines.
  EXPECT_EQ(f.LogText(), "");
}

TEST(Dispatcher, CloseFreesLiveAndFinishedHandlersWithoutSending) {
  Fixture f;
  f.UseProbes();
  f.connection->Deliver(R"({"id": "1", "type": "serial"})");
  f.connection->Deliver(R"({"id": "2", "type": "tcp"})");
  std::weak_ptr<TProbeHandler> one = f.probes[0], two = f.probes[1];
  f.probes.clear();
  two.lock()->Finish();
  // Clearing first drops the closing reply of handler 2, so the check covers only what Close
  // sends.
  f.connection->ClearFrames();
  f.connection->Close();
  // Close frees both the live handler and the finished one not yet freed.
  EXPECT_TRUE(one.expired());
  EXPECT_TRUE(two.expired());
  EXPECT_TRUE(f.connection->Frames().empty());
}

// A handler whose own thread finishes it (a link's reader or writer that ends the link) is freed
// on the connection's thread: by the next pass, or by the close when the connection closes while
// that Finish is still under way. Otherwise the handler's thread, holding the dispatcher last,
// would free the handler itself, and a handler that joins its thread would join itself. Here the
// test joins the thread, so a wrong thread shows as the thread recorded.
TEST(Dispatcher, AHandlerFinishedOnItsOwnThreadIsFreedOnTheConnectionThread) {
  class TFreedOnRecorder : public TSubscriber {
  public:
    TFreedOnRecorder(const std::shared_ptr<SubscriberManager>& dispatcher, int code,
                     const std::string& id, Json data, std::atomic<std::thread::id>& freedOn)
        : TSubscriber(dispatcher, code, id, std::move(data)), freedOn_(freedOn) {}
    // Records the thread that runs the destructor, which the test compares with its own.
    ~TFreedOnRecorder() override { freedOn_ = std::this_thread::get_id(); }
    void Execute() override {}

  private:
    std::atomic<std::thread::id>& freedOn_;
  };
  for (bool closeMeanwhile : {false, true}) {
    SCOPED_TRACE(closeMeanwhile ? "the connection closes meanwhile" : "the next pass");
    Fixture f;
    std::atomic<std::thread::id> freedOn{};
    std::weak_ptr<TSubscriber> handler;
    f.dispatcher->TextHandlerFactory = [&](const std::shared_ptr<SubscriberManager>& dispatcher,
                                           int code, const std::string& id, Json data) {
      auto made =
          std::make_shared<TFreedOnRecorder>(dispatcher, code, id, std::move(data), freedOn);
      handler = made;
      return made;
    };
    // This thread is the connection's.
    f.connection->Deliver(R"({"id": "h", "type": "serial"})");
    std::promise<void> atSeam, closed;
    if (closeMeanwhile)
      f.dispatcher->AfterFinishStep = [&] {
        atSeam.set_value();
        closed.get_future().wait();
      };
    // Its thread sees the handler as a link's threads do: by a plain pointer.
    TSubscriber* own = handler.lock().get();
    std::thread finisher([own] { own->Finish(); });
    if (closeMeanwhile) {
      atSeam.get_future().wait();
      f.dispatcher.reset();
      f.connection->Close();
      closed.set_value();
    }
    finisher.join();
    if (!closeMeanwhile) {
      EXPECT_FALSE(handler.expired()) << "never freed inside Finish";
      // Ending the pass is where the finished handler gets freed.
      f.connection->OnPassEnd();
    }
    EXPECT_TRUE(handler.expired());
    // In both cases the handler is freed on this thread, not on the finisher.
    EXPECT_EQ(freedOn.load(), std::this_thread::get_id());
  }
}

TEST(Dispatcher, RepliesFromManyThreadsStayWhole) {
  Fixture f;
  f.UseProbes();
  for (int i = 0; i < 8; ++i)
    f.connection->Deliver(R"({"id": ")" + std::to_string(i) + R"(", "type": "serial"})");
  auto handlers = f.probes;
  std::vector<std::thread> threads;
  for (auto& handler : handlers)
    threads.emplace_back([handler] {
      // Each handler sends 200 replies from its own thread, then a closing one: 201 texts per id.
      for (int n = 0; n < 200; ++n)
        handler->SendJSON(Json{{"n", n}, {"text", std::string(100, 'x')}}, false);
      handler->Finish();
    });
  for (auto& thread : threads)
    thread.join();
  auto texts = f.connection->Texts();
  ASSERT_EQ(texts.size(), 8u * 201);
  std::map<std::string, int> next;
  for (const std::string& text : texts) {
    // Each text must parse, so replies from different threads were not interleaved.
    Json reply = Json::parse(text);
    std::string id = reply["id"];
    if (reply.contains("last")) {
      EXPECT_EQ(next[id], 200);
      // Setting -1 after the closing reply makes any later reply for that id fail the order check.
      next[id] = -1;
    } else {
      EXPECT_EQ(reply["data"]["n"], next[id]++) << "replies of one id keep their order";
    }
  }
  EXPECT_EQ(f.dispatcher->LiveHandlerCount(), 0u);
}

TEST(Dispatcher, MessageTypeTable) {
  // Every name of the table maps to its code and back; names are case-sensitive.
  int known = 0;
  // Codes from -1 to 44 are tried; each code with a name must map back from that name.
  for (int code = -1; code < 45; ++code) {
    auto name = MessageType::Name(code);
    if (name.empty())
      continue;
    ++known;
    EXPECT_EQ(MessageType::FromName(name), code) << name;
  }
  EXPECT_EQ(known, 37);
  EXPECT_EQ(MessageType::FromName("scan_job"), 2);
  EXPECT_EQ(MessageType::FromName("hid"), 39);
  EXPECT_EQ(MessageType::FromName("Ping"), -1);
  EXPECT_EQ(MessageType::FromName(""), -1);
  Fixture f;
  // GetMessageType reads only a string "type"; the number 35 or a missing member gives -1.
  EXPECT_EQ(f.dispatcher->GetMessageType(Json{{"type", "get_app_instances"}}), 35);
  EXPECT_EQ(f.dispatcher->GetMessageType(Json{{"type", 35}}), -1);
  EXPECT_EQ(f.dispatcher->GetMessageType(Json::object()), -1);
}
