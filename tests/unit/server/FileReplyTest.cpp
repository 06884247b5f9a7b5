// Binary replies sent from a file: the reply file, what the connection reads of it, the
// dispatcher's send, and the stream over a real connection.

#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <thread>

#include "platform/MainThread.h"
#include "server/FileReply.h"
#include "server/ServerThread.h"
#include "server/SubscriberManager.h"
#include "support/FakeConnection.h"
#include "support/Polling.h"
#include "support/TestCertificates.h"
#include "support/TestSupport.h"
#include "support/WsTestClient.h"

namespace pellion {
namespace {

// Byte i of a reply's made-up content: no two nearby pieces alike.
char PatternByte(uint64_t i) {
  return static_cast<char>((i * 2654435761u) >> 13);
}

std::string Pattern(size_t size) {
  std::string bytes(size, '\0');
  for (size_t i = 0; i < size; ++i)
    bytes[i] = PatternByte(i);
  return bytes;
}

// Everything a source gives when asked for pieces of `piece` bytes; "FAILED" when it fails.
std::string DrainSource(IMessageSource& source, size_t piece) {
  std::string all;
  std::string buffer(piece, '\0');
  for (bool end = false; !end;) {
    ssize_t count = source.Read(reinterpret_cast<uint8_t*>(buffer.data()), piece, end);
    if (count < 0 || static_cast<size_t>(count) > piece || (count == 0 && !end))
      return "FAILED";
    all.append(buffer.data(), static_cast<size_t>(count));
  }
  return all;
}

std::vector<std::string> FolderEntries(const std::string& path) {
  std::vector<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(path))
    names.push_back(entry.path().filename().string());
  return names;
}

TEST(ReplyFile, WritesAndReadsBackAndLeavesNoFileBehind) {
  test::TempDir folder("pellion-reply");
  test::ScopedEnv temp("TEMP", folder.Path());
  {
    TReplyFile file;
    file.Append("abc");
    file.Append("defg");
    file.WriteAt(1, "XY");
    EXPECT_EQ(file.Size(), 7u);
    std::string back(16, '\0');
    ASSERT_EQ(file.ReadAt(0, back.data(), back.size()), 7u);
    EXPECT_EQ(back.substr(0, 7), "aXYdefg");
    // The file has no name while it is written, nor when it is handed on.
    EXPECT_TRUE(FolderEntries(folder.Path()).empty());
    TReplyFile moved = std::move(file);
    EXPECT_EQ(moved.Size(), 7u);
    EXPECT_THROW(file.Append("x"), EReplyFile);
  }
  EXPECT_TRUE(FolderEntries(folder.Path()).empty());
}

TEST(ReplyFile, ItsSourceGivesTheFileThenTheIdInPiecesOfAnySize) {
  // Larger than the source's read step, so that it is read in several steps.
  const std::string content = Pattern(600 * 1024 + 7);
  for (size_t piece : {size_t{1}, size_t{3}, size_t{4096}, size_t{65536}, size_t{1} << 20}) {
    TReplyFile file;
    file.Append(content);
    auto source = FileReplySource(std::move(file), "job-7");
    EXPECT_TRUE(DrainSource(*source, piece) == content + "job-7") << piece;
  }
  auto idAlone = FileReplySource(TReplyFile(), "job-7");
  EXPECT_EQ(DrainSource(*idAlone, 2), "job-7");
}

TEST(ReplyFile, TheDispatcherSendsItAsOneBinaryReply) {
  auto connection = std::make_shared<test::FakeConnection>();
  auto dispatcher = TSubscriberManager::Create(nullptr, nullptr, connection);
  TReplyFile file;
  file.Append(std::string("\x01\x02", 2));
  dispatcher->SendBinaryFile("abc", std::move(file));
  dispatcher->SendBinaryFile("abc", TReplyFile()); // an empty file sends nothing
  auto frames = connection->Frames();
  ASSERT_EQ(frames.size(), 1u);
  EXPECT_TRUE(frames[0].binary);
  EXPECT_EQ(frames[0].bytes, (std::vector<uint8_t>{1, 2, 'a', 'b', 'c'}));
  connection->Close();
  TReplyFile late;
  late.Append("x");
  dispatcher->SendBinaryFile("abc", std::move(late));
  EXPECT_EQ(connection->Frames().size(), 1u);
}

// A made-up reply of `size` bytes, produced as the connection asks for it; fails after
// `failAfter` bytes.
class CountingSource : public IMessageSource {
public:
  CountingSource(uint64_t size, uint64_t failAfter) : size_(size), failAfter_(failAfter) {}
  ssize_t Read(uint8_t* into, size_t length, bool& end) override {
    if (produced_ >= failAfter_)
      return -1;
    const size_t count = static_cast<size_t>(std::min<uint64_t>(length, size_ - produced_));
    for (size_t i = 0; i < count; ++i)
      into[i] = static_cast<uint8_t>(PatternByte(produced_ + i));
    produced_ += count;
    end = produced_ == size_;
    return static_cast<ssize_t>(count);
  }
  uint64_t Produced() const { return produced_; }

private:
  const uint64_t size_, failAfter_;
  std::atomic<uint64_t> produced_{0};
};

// A connection server whose pages, on any text, get the source's message and then "after".
class StreamedReplyTest : public ::testing::Test {
protected:
  void SetUp() override {
    mainThread_ = std::make_shared<LoopMainThread>();
    SetMainThread(mainThread_);
    listener_ = std::make_unique<THTTPSServerListeningThread>(test::FreeLocalPort());
    listener_->CertStorage = test::GetTestCertificates().credentials;
    listener_->Events.OnConnect = [this](const std::string&,
                                         const std::shared_ptr<IWebSocketConnection>& connection,
                                         std::string& firstText) {
      firstText = "connected";
      std::weak_ptr<IWebSocketConnection> weak = connection;
      connection->OnSendWaits = [this] {
        // (the reply's first wait: the source has been read)
        if (source_ && source_->Produced() > 0 && producedAtFirstWait_ < 0)
          producedAtFirstWait_ = static_cast<int64_t>(source_->Produced());
      };
      connection->OnTextMessage = [this, weak](const std::string&) {
        if (auto live = weak.lock()) {
          live->SendBinarySource(source_);
          live->SendText("after");
        }
      };
      return true;
    };
    listener_->Start();
    for (int i = 0; i < 2000 && listener_->OwnPort() == 0; ++i)
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    ASSERT_NE(listener_->OwnPort(), 0);
  }
  void TearDown() override {
    listener_.reset();
    mainThread_->Stop();
    SetMainThread(nullptr);
  }

  std::shared_ptr<LoopMainThread> mainThread_;
  std::unique_ptr<THTTPSServerListeningThread> listener_;
  std::shared_ptr<CountingSource> source_;
  // What the source had given when a send first waited for the page; -1 before.
  std::atomic<int64_t> producedAtFirstWait_{-1};
};

TEST_F(StreamedReplyTest, ALargeReplyIsReadWhileItLeavesAndArrivesAsOneMessage) {
  constexpr uint64_t kSize = 64 << 20;
  source_ = std::make_shared<CountingSource>(kSize, kSize);
  test::WsTestClient page;
  ASSERT_TRUE(page.Open(listener_->OwnPort(), true, "/", "https://page.example")) << page.Error();
  ASSERT_EQ(page.Receive(20000), "connected");
  ASSERT_TRUE(page.SendText("go"));
  // A page that does not read holds the reply back: when the connection first waits for the
  // page to take more, no more of it has been read than the sockets take on their way.
  ASSERT_TRUE(test::WaitUntil([&] { return producedAtFirstWait_ >= 0; }, std::chrono::seconds(60)))
      << "the connection never waited for the page";
  EXPECT_LT(producedAtFirstWait_, static_cast<int64_t>(kSize / 2));
  bool isText = true;
  auto reply = page.Receive(60000, &isText);
  ASSERT_TRUE(reply);
  EXPECT_FALSE(isText);
  ASSERT_EQ(reply->size(), kSize);
  EXPECT_TRUE(*reply == Pattern(kSize));
  EXPECT_EQ(page.Receive(20000, &isText), "after");
  EXPECT_TRUE(isText);
}

TEST_F(StreamedReplyTest, AReplyWhoseSourceFailsEndsTheConnectionInsteadOfArriving) {
  source_ = std::make_shared<CountingSource>(8 << 20, 1 << 20);
  test::WsTestClient page;
  ASSERT_TRUE(page.Open(listener_->OwnPort(), true, "/", "https://page.example")) << page.Error();
  ASSERT_EQ(page.Receive(20000), "connected");
  ASSERT_TRUE(page.SendText("go"));
  // Neither a cut reply nor the text behind it: the connection ends, long before the wait
  // would.
  const auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(page.Receive(120000), std::nullopt);
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(100));
}

} // namespace
} // namespace pellion
