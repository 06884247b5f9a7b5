#include "LinkPage.h"

#include <gtest/gtest.h>

#include <dirent.h>

#include "app/HandlerTable.h"
#include "platform/MainThread.h"
#include "server/SubscriberManager.h"
#include "support/Polling.h"

namespace pellion::test {

LinkPage::LinkPage()
    : mainThread_(std::make_shared<LoopMainThread>()),
      connection_(std::make_shared<FakeConnection>()) {
  SetMainThread(mainThread_);
  dispatcher_ = TSubscriberManager::Create(nullptr, nullptr, connection_, CreateHandlerRouter());
}

LinkPage::~LinkPage() {
  Close();
  mainThread_->Stop();
  SetMainThread(nullptr);
}

void LinkPage::Send(const std::string& id, const std::string& type, const Json& data) {
  connection_->Deliver(WriteJson(Json{{"id", id}, {"type", type}, {"data", WriteJson(data)}}));
}

std::vector<Json> LinkPage::Frames() {
  std::vector<Json> frames;
  for (const std::string& text : connection_->Texts())
    frames.push_back(Json::parse(text));
  return frames;
}

std::vector<Json> LinkPage::WaitForFrames(size_t count) {
  connection_->WaitForFrames(count);
  return Frames();
}

std::string LinkPage::WaitForData(const std::string& id, size_t size) {
  std::string all;
  auto complete = [&] {
    all.clear();
    size_t characters = 0;
    for (const std::string& piece : DataOf(Frames(), id))
      all += piece;
    for (unsigned char c : all)
      characters += (c & 0xC0) != 0x80;
    return characters >= size;
  };
  WaitUntil(complete, std::chrono::seconds(60));
  return all;
}

void LinkPage::Close() {
  if (!dispatcher_)
    return;
  connection_->Close();
  dispatcher_.reset();
}

void ExpectAWriteNotTakenToGiveUp(LinkPage& page, const std::string& id, const std::string& type,
                                  const std::string& failure) {
  page.ClearFrames();
  page.Send(id, type, {{"data", std::string(16 * 1024 * 1024, 'x')}});
  EXPECT_EQ(page.Frames(), Refusal(id, failure));
  page.ClearFrames();
  page.Send("p", "ping", Json::object());
  EXPECT_EQ(page.Frames().back(), Closing("p"));
}

std::vector<Json> Refusal(const std::string& id, const std::string& text) {
  return {Json{{"id", id}, {"type", "error"}, {"data", text}}, Closing(id)};
}

Json Reply(const std::string& id, const Json& data) {
  return Json{{"id", id}, {"type", "message"}, {"data", data}};
}

Json Closing(const std::string& id) {
  return Json{{"id", id}, {"type", "message"}, {"last", true}};
}

std::vector<std::string> DataOf(const std::vector<Json>& frames, const std::string& id) {
  std::vector<std::string> data;
  for (const Json& frame : frames)
    if (frame.value("id", "") == id && frame.contains("data") && frame["data"].is_object() &&
        frame["data"].contains("data"))
      data.push_back(frame["data"]["data"].get<std::string>());
  return data;
}

int ThreadCount() {
  int count = 0;
  if (DIR* tasks = opendir("/proc/self/task")) {
    while (dirent* entry = readdir(tasks))
      count += entry->d_name[0] != '.';
    closedir(tasks);
  }
  return count;
}

} // namespace pellion::test
