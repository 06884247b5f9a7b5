// Routing of requests to capabilities: each code to the first capability that claims it, the
// dropped codes to none, unclaimed ones to the "Not implemented yet" answer; start and stop
// reach every capability, stop in reverse order.

#include <gtest/gtest.h>

#include "server/HandlerRouter.h"
#include "server/MessageTypes.h"
#include "server/SubscriberManager.h"
#include "support/FakeConnection.h"

using namespace pellion;
using pellion::test::FakeConnection;

namespace {

// A handler that answers with the name of the capability that made it, so a test can tell from the
// reply which capability got the request.
class TNamedHandler : public TSubscriber {
public:
  TNamedHandler(const std::shared_ptr<SubscriberManager>& dispatcher, int code, std::string id,
                std::string owner)
      : TSubscriber(dispatcher, code, std::move(id), Json()), owner_(std::move(owner)) {}
  void Execute() override { SendJSON(Json{{"owner", owner_}}, true); }

private:
  std::string owner_;
};

// A capability that claims the given text codes and binary kinds and records its starts and stops
// in a journal it holds by reference, so the caller's vector must outlive it. Its binary handlers
// report the name followed by " binary", which tells the two routes apart.
class TFakeCapability : public ICapability {
public:
  TFakeCapability(std::string name, std::vector<int> text, std::vector<int> binary,
                  std::vector<std::string>& journal)
      : name_(std::move(name)), text_(std::move(text)), binary_(std::move(binary)),
        journal_(journal) {}
  std::vector<int> TextTypes() const override { return text_; }
  std::vector<int> BinaryKinds() const override { return binary_; }
  std::shared_ptr<TSubscriber> CreateTextHandler(const std::shared_ptr<SubscriberManager>& d,
                                                 int code, const std::string& id, Json) override {
    return std::make_shared<TNamedHandler>(d, code, id, name_);
  }
  std::shared_ptr<TSubscriber> CreateBinaryHandler(const std::shared_ptr<SubscriberManager>& d,
                                                   int kind, const std::string& id,
                                                   std::shared_ptr<TStream>) override {
    return std::make_shared<TNamedHandler>(d, kind, id, name_ + " binary");
  }
  void Start(const TCapabilityHost&) override { journal_.push_back("start " + name_); }
  void Stop(const TCapabilityHost&) override { journal_.push_back("stop " + name_); }

private:
  std::string name_;
  std::vector<int> text_, binary_;
  std::vector<std::string>& journal_;
};

// The connection exists first and the dispatcher is made from it afterwards.
struct Routed {
  std::shared_ptr<FakeConnection> connection = std::make_shared<FakeConnection>();
  std::shared_ptr<TSubscriberManager> dispatcher;
};

} // namespace

// Ping is claimed by both capabilities, so "first" must answer it. Serial is claimed only by
// "second", tcp by neither, and usb and hid are dropped codes that get no reply at all.
TEST(HandlerRouter, RoutesEachCodeToTheFirstCapabilityThatClaimsIt) {
  std::vector<std::string> journal;
  auto router = std::make_shared<THandlerRouter>(std::vector<std::shared_ptr<ICapability>>{
      std::make_shared<TFakeCapability>("first", std::vector<int>{MessageType::Ping},
                                        std::vector<int>{}, journal),
      std::make_shared<TFakeCapability>("second",
                                        std::vector<int>{MessageType::Ping, MessageType::Serial},
                                        std::vector<int>{MessageType::PrintJob}, journal)});
  Routed page;
  // This dispatcher routes through the router. The one in the binary test is made without a
  // router, and that test calls the router directly.
  page.dispatcher = TSubscriberManager::Create(nullptr, nullptr, page.connection, router);
  struct Case {
    std::string type;
    std::string firstFrame; // "" when nothing at all is sent
  } cases[] = {
      {"ping", R"({ "id" : "1", "type" : "message", "data" : { "owner" : "first" } })"},
      {"serial", R"({ "id" : "1", "type" : "message", "data" : { "owner" : "second" } })"},
      {"tcp", R"({ "id" : "1", "type" : "error", "data" : "Not implemented yet" })"},
      {"usb", ""},
      {"hid", ""},
  };
  // Every case reuses id "1", so the previous case's frames are cleared and its finished handler
  // is freed before the next message arrives.
  for (const Case& c : cases) {
    page.connection->ClearFrames();
    page.dispatcher->FreeFinishedSubscribers();
    // The data is sent as the text "{}", the way a page writes it.
    page.connection->Deliver(R"({"id": "1", "type": ")" + c.type + R"(", "data": "{}"})");
    auto texts = page.connection->Texts();
    // An empty expected frame means the connection must have sent no text for this code.
    if (c.firstFrame.empty()) {
      EXPECT_TRUE(texts.empty()) << c.type;
      continue;
    }
    ASSERT_FALSE(texts.empty()) << c.type;
    EXPECT_EQ(texts.front(), c.firstFrame) << c.type;
  }
}

TEST(HandlerRouter, BinaryKindsHaveRoutesOfTheirOwn) {
  std::vector<std::string> journal;
  // PrintJob is claimed only as a binary kind. PrintJobGroup is left unclaimed, so it must reach
  // the fallback answer.
  THandlerRouter router({std::make_shared<TFakeCapability>(
      "printing", std::vector<int>{}, std::vector<int>{MessageType::PrintJob}, journal)});
  auto connection = std::make_shared<FakeConnection>();
  auto dispatcher = TSubscriberManager::Create(nullptr, nullptr, connection);
  // No stream is given, because the fake capability ignores it.
  auto job = router.CreateBinaryHandler(dispatcher, MessageType::PrintJob, "b", nullptr);
  auto group = router.CreateBinaryHandler(dispatcher, MessageType::PrintJobGroup, "g", nullptr);
  job->Execute();
  group->Execute();
  auto texts = connection->Texts();
  // The test expects the job handler's run to leave two frames, so the group's answer is the
  // third.
  ASSERT_GE(texts.size(), 3u);
  EXPECT_EQ(texts[0],
            R"({ "id" : "b", "type" : "message", "data" : { "owner" : "printing binary" } })");
  EXPECT_EQ(texts[2], R"({ "id" : "g", "type" : "error", "data" : "Not implemented yet" })");
}

TEST(HandlerRouter, StartsInOrderAndStopsInReverse) {
  std::vector<std::string> journal;
  THandlerRouter router(
      {std::make_shared<TFakeCapability>("a", std::vector<int>{}, std::vector<int>{}, journal),
       std::make_shared<TFakeCapability>("b", std::vector<int>{}, std::vector<int>{}, journal)});
  TCapabilityHost host;
  router.StartAll(host);
  router.StopAll(host);
  // Stops run in the reverse of the start order, so "b" stops before "a".
  EXPECT_EQ(journal, (std::vector<std::string>{"start a", "start b", "stop b", "stop a"}));
  // Find looks capabilities up by type, and a TFakeCapability is among those given.
  EXPECT_TRUE(router.Find<TFakeCapability>());
}
