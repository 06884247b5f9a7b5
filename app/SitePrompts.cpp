#include "app/SitePrompts.h"

#include <QTimer>

#include <algorithm>
#include <vector>

#include "app/WhiteListForm.h"
#include "server/SiteLists.h"

namespace pellion {

struct TSitePrompts::Question {
  std::shared_ptr<TDeferredAnswer> answer = std::make_shared<TDeferredAnswer>();
  TWhiteListAskForm* prompt = nullptr; // deletes itself once answered
  // A connection that gives up waiting ends, and its thread lets go of it.
  std::vector<std::weak_ptr<IWebSocketConnection>> waiting;

  bool NobodyWaits() const {
    return std::all_of(waiting.begin(), waiting.end(), [](const auto& c) { return c.expired(); });
  }
};

TSitePrompts::TSitePrompts(Accept accept) : accept_(std::move(accept)) {}

TSitePrompts::~TSitePrompts() {
  // Prompts still open go with the form; their connections are told no.
  for (auto& [site, question] : open_) {
    question->answer->Give(false);
    if (question->prompt) {
      question->prompt->disconnect();
      delete question->prompt;
    }
  }
}

std::shared_ptr<TDeferredAnswer>
TSitePrompts::Ask(const std::string& origin,
                  const std::shared_ptr<IWebSocketConnection>& connection) {
  // Origins without a host share the one "Unknown Website" question.
  std::string key = SiteOfOrigin(origin);
  if (auto open = open_.find(key); open != open_.end()) {
    open->second->waiting.push_back(connection);
    return open->second->answer;
  }
  auto question = std::make_shared<Question>();
  question->answer->Accept = accept_;
  question->waiting.push_back(connection);
  question->prompt = new TWhiteListAskForm();
  open_[key] = question;
  auto* watch = new QTimer(question->prompt);
  watch->setInterval(kWaitingCheckMs);
  QObject::connect(watch, &QTimer::timeout, question->prompt, [question] {
    if (question->prompt && question->NobodyWaits())
      question->prompt->Dismiss();
  });
  watch->start();
  question->prompt->AskSiteLater(origin, [this, key, question](bool allowed) {
    open_.erase(key);
    question->prompt->deleteLater();
    question->prompt = nullptr;
    question->answer->Give(allowed);
  });
  return question->answer;
}

} // namespace pellion
