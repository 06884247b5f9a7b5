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
  // A connection that gives up waiting says so at once, and ends once its closing is done; one
  // that ends otherwise only lets go of itself.
  std::vector<std::weak_ptr<IWebSocketConnection>> waiting;

  bool NobodyWaits() const {
    return answer->NobodyWaits() ||
           std::all_of(waiting.begin(), waiting.end(), [](const auto& c) { return c.expired(); });
  }
  void Add(const std::shared_ptr<IWebSocketConnection>& connection) {
    waiting.push_back(connection);
    answer->AddWaiter();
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

void TSitePrompts::RefuseAll(bool closeForms) {
  // Closing a prompt takes its question off the list: go through a copy.
  std::vector<std::shared_ptr<Question>> questions;
  for (auto& [site, question] : open_)
    questions.push_back(question);
  for (const auto& question : questions) {
    question->answer->Give(false);
    if (closeForms && question->prompt)
      question->prompt->Dismiss();
  }
}

std::shared_ptr<TDeferredAnswer>
TSitePrompts::Ask(const std::string& origin,
                  const std::shared_ptr<IWebSocketConnection>& connection) {
  // Origins without a host share the one "Unknown Website" question.
  std::string key = SiteOfOrigin(origin);
  if (auto open = open_.find(key); open != open_.end()) {
    open->second->Add(connection);
    return open->second->answer;
  }
  auto question = std::make_shared<Question>();
  question->answer->Accept = accept_;
  question->Add(connection);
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
