// The main form's decision on a new WebSocket connection, with the connection faked at its
// interface (the real transport is covered by the process and browser tests).

#include <QPushButton>
#include <QTest>

#include <gtest/gtest.h>

#include "GuiTestSupport.h"
#include "app/MainForm.h"
#include "app/WhiteListForm.h"
#include "core/ConfigManager.h"
#include "core/Utils.h"
#include "platform/MessageBox.h"
#include "support/FakeConnection.h"

using namespace pellion;
using namespace pellion::test;
using namespace std::chrono_literals;

namespace {

class PathConnection : public FakeConnection {
public:
  // The path is fixed at construction and returned by RequestPath, so each test can pick which
  // ServerConnect branch a path takes.
  PathConnection(std::string origin, std::string path)
      : FakeConnection(std::move(origin)), path_(std::move(path)) {}
  std::string RequestPath() const override { return path_; }

private:
  std::string path_;
};

class MainFormConnectTest : public ::testing::Test {
protected:
  void SetUp() override {
    TConfigManager::Initialize();
    WriteFile(home.ConfigFile("allow_list"), "good.example\n");
    WriteFile(home.ConfigFile("block_list"), "bad.example\n");
  }
  // Returns whether the form accepts the connection, and hands the connection back through `out`
  // when that is not null. When ServerConnect decides at once, Accepted is the answer. Otherwise
  // the modal prompt must be answered, so the call polls Later->WaitFor(0ms) inside qWaitFor for
  // up to 60 s; qWaitFor runs the event loop between polls, which lets the prompt show and take
  // clicks.
  bool Connect(const std::string& origin, const std::string& path,
               std::shared_ptr<PathConnection>* out = nullptr) {
    auto connection = std::make_shared<PathConnection>(origin, path);
    if (out)
      *out = connection;
    // Cleared before each call so the checks after a call see only the first text that call
    // produced.
    firstText.clear();
    TConnectAnswer answer = form.ServerConnect(origin, connection, firstText);
    if (!answer.Later)
      return answer.Accepted;
    // Asked: the connection waits for the prompt's answer, as the server does.
    std::optional<bool> given;
    EXPECT_TRUE(
        QTest::qWaitFor([&] { return (given = answer.Later->WaitFor(0ms)).has_value(); }, 60000));
    // On a yes, Accept is called, when it is set, to write the first text, as the immediate path
    // does.
    if (given && *given && answer.Later->Accept)
      answer.Later->Accept(connection, firstText);
    // A prompt that never answered within the wait counts as a refusal.
    return given.value_or(false);
  }
  // Declared before the form, so the scoped home is constructed before the form and destroyed
  // after it.
  ScopedHome home;
  TMainForm form;
  std::string firstText;
};

// bad.example is on the block list written in SetUp, so acceptance on these paths shows they
// answer before any site check. The version object carries no CONNECTED field.
TEST_F(MainFormConnectTest, InfoPathAnswersWithoutASiteCheck) {
  EXPECT_TRUE(Connect("https://bad.example", "/getClientAppInfo"));
  // rfind with position 0 tests that the text starts with the version prefix.
  EXPECT_EQ(firstText.rfind("{ \"version\" : ", 0), 0u) << firstText;
  EXPECT_EQ(firstText.find("CONNECTED"), std::string::npos);
  EXPECT_TRUE(Connect("https://bad.example", "/x/getInstances"));
  EXPECT_EQ(firstText.front(), '[') << firstText;
}

TEST_F(MainFormConnectTest, BlockedOriginIsRefused) {
  EXPECT_FALSE(Connect("https://bad.example", "/"));
  EXPECT_TRUE(firstText.empty());
}

TEST_F(MainFormConnectTest, AllowedOriginGetsConnectedAndADispatcher) {
  std::shared_ptr<PathConnection> connection;
  ASSERT_TRUE(Connect("https://good.example", "/", &connection));
  EXPECT_EQ(firstText,
            "{ \"version\" : \"" + GetAppVersion() + "\", \"connection\" : \"CONNECTED\" }");
  ASSERT_TRUE(connection->OnTextMessage) << "no dispatcher hooked to the connection";
  // The id is sent as the number 17 and is expected back as the string "17" in a message reply
  // whose data holds a null pong.
  connection->Deliver(std::string(R"({"id": 17, "type": "ping", "data": "{}"})"));
  ASSERT_TRUE(connection->WaitForFrames(2));
  EXPECT_EQ(connection->Texts()[0],
            "{ \"id\" : \"17\", \"type\" : \"message\", \"data\" : { \"pong\" : null } }");
  connection->Close();
}

// Without a display no prompt can be shown, so an origin on neither list must get an immediate
// refusal and not a Later that nobody could answer.
TEST_F(MainFormConnectTest, WithoutADisplayAnUndecidedOriginIsRefusedAtOnce) {
  if (HasScreen())
    GTEST_SKIP() << "runs on the offscreen platform";
  auto connection = std::make_shared<PathConnection>("https://new.example", "/");
  TConnectAnswer answer = form.ServerConnect("https://new.example", connection, firstText);
  EXPECT_FALSE(answer.Later) << "the page waits for a prompt that nobody can answer";
  EXPECT_FALSE(answer.Accepted);
}

// The prompt needs a real display.
class OnADesktopMainFormConnect : public MainFormConnectTest {
protected:
  // The skip happens before the base SetUp, so a skipped test never initializes the config or
  // writes the list files.
  void SetUp() override {
    if (!HasScreen())
      GTEST_SKIP() << "needs an X server and a window manager";
    MainFormConnectTest::SetUp();
  }
};

TEST_F(OnADesktopMainFormConnect, UndecidedOriginAsksTheUser) {
  // WhenModal is registered before Connect because Connect blocks until the prompt is answered.
  // Each click waits, up to 5 s, until the button is enabled.
  WhenModal<TWhiteListAskForm>([](TWhiteListAskForm* prompt) {
    EXPECT_TRUE(QTest::qWaitFor([&] { return prompt->btnBlock->isEnabled(); }, 5000));
    prompt->btnBlock->click();
  });
  EXPECT_FALSE(Connect("https://new.example", "/"));
  WhenModal<TWhiteListAskForm>([](TWhiteListAskForm* prompt) {
    EXPECT_TRUE(QTest::qWaitFor([&] { return prompt->btnAllow->isEnabled(); }, 5000));
    prompt->btnAllow->click();
  });
  EXPECT_TRUE(Connect("https://new.example", "/"));
  EXPECT_NE(firstText.find("CONNECTED"), std::string::npos);
}

} // namespace
