/*
 * Tests the frames a subscriber handler sends through its manager to a fake connection: JSON data,
 * errors, binary payloads and the closing reply. TIdleHandler does nothing in Execute, so only the
 * base-class send helpers run. SubscriberFixture creates a fresh manager and connection per use
 * and makes handlers bound to that manager. A last test shows that message dialogs go through the
 * installed main thread and give Cancel once that thread is shutting down.
 */
#include <gtest/gtest.h>

#include <thread>

#include "platform/MainThread.h"
#include "platform/Stream.h"
#include "server/SubscriberManager.h"
#include "support/FakeConnection.h"

using namespace pellion;
using pellion::test::FakeConnection;

namespace {

class TIdleHandler : public TSubscriber {
public:
  using TSubscriber::TSubscriber;
  void Execute() override {}
};

struct SubscriberFixture {
  SubscriberFixture() {
    connection = std::make_shared<FakeConnection>();
    dispatcher = TSubscriberManager::Create(nullptr, nullptr, connection);
  }
  std::shared_ptr<TIdleHandler> Handler(const std::string& id = "7") {
    // Type code 8 with empty object data; the default id "7" matches closing7.
    return std::make_shared<TIdleHandler>(dispatcher, 8, id, Json::object());
  }
  std::shared_ptr<FakeConnection> connection;
  std::shared_ptr<TSubscriberManager> dispatcher;
};

// The reply that ends request "7": it carries no data, only the last flag.
const std::string closing7 = R"({ "id" : "7", "type" : "message", "last" : true })";

} // namespace

TEST(Subscriber, SendJSONWithLastSendsTheDataThenTheClosingReply) {
  SubscriberFixture f;
  f.Handler()->SendJSON(Json{{"result", Json::array({1, 2})}}, true);
  EXPECT_EQ(
      f.connection->Texts(),
      (std::vector<std::string>{
          R"({ "id" : "7", "type" : "message", "data" : { "result" : [1, 2] } })", closing7}));
}

TEST(Subscriber, SendErrorKinds) {
  struct Case {
    int kind;
    bool last;
    std::vector<std::string> frames;
  } cases[] = {
      {ekQuery, true, {R"({ "id" : "7", "type" : "error", "data" : "bad \"thing\"" })", closing7}},
      {ekOperation, false, {R"({ "id" : "7", "type" : "error", "data" : "bad \"thing\"" })"}},
      {0, true, {closing7}},
      {3, true, {closing7}},
      {3, false, {}},
  };
  for (const Case& c : cases) {
    SubscriberFixture f;
    f.Handler()->SendError("bad \"thing\"", c.kind, c.last);
    EXPECT_EQ(f.connection->Texts(), c.frames) << c.kind << c.last;
  }
}

TEST(Subscriber, SendBinaryWithLast) {
  SubscriberFixture f;
  f.Handler("abc")->SendBinary({'x', 'y'}, true);
  auto frames = f.connection->Frames();
  ASSERT_EQ(frames.size(), 2u);
  // A binary frame carries the payload bytes followed by the request id "abc"; the closing reply
  // follows as text.
  EXPECT_EQ(frames[0].bytes, (std::vector<uint8_t>{'x', 'y', 'a', 'b', 'c'}));
  EXPECT_EQ(frames[1].text, R"({ "id" : "abc", "type" : "message", "last" : true })");
}

TEST(Subscriber, ConstructorsTakeTheirDataOrPayload) {
  SubscriberFixture f;
  // A handler built from JSON data has no payload; one built from a stream has null data and keeps
  // type code 0.
  TIdleHandler text(f.dispatcher, 5, "t", Json{{"a", 1}});
  EXPECT_EQ(text.Payload(), nullptr);
  EXPECT_EQ(text.Data()["a"], 1);

  auto payload = std::make_shared<TMemoryStream>();
  TIdleHandler binary(f.dispatcher, 0, "b", payload);
  EXPECT_EQ(binary.Payload(), payload);
  EXPECT_TRUE(binary.Data().is_null());
  EXPECT_EQ(binary.TypeCode(), 0);
}

TEST(Subscriber, ShowMessageDialogRunsOnTheMainThreadAndWaits) {
  // Dialogs are run through this loop-based main thread, which the handler must wait for.
  auto main = std::make_shared<LoopMainThread>();
  SetMainThread(main);
  SubscriberFixture f;
  auto handler = f.Handler();
  // Without a screen the box takes its default button.
  EXPECT_EQ(handler->ShowMessageDialog("Turn the pages over", MessageIcon::Information,
                                       MessageButtons::Ok),
            MessageResult::Ok);
  // After shutdown begins, a dialog is not shown and Cancel is returned.
  main->BeginShutdown();
  EXPECT_EQ(handler->ShowMessageDialog("too late", MessageIcon::Information, MessageButtons::Ok),
            MessageResult::Cancel);
  // The global main thread is cleared before the loop stops, so no later code reaches a stopped
  // thread.
  SetMainThread(nullptr);
  main->Stop();
}
