#include "app/SitePrompts.h"

#include "app/WhiteListForm.h"
#include "server/SiteLists.h"

namespace pellion {

struct TSitePrompts::Question {
  std::shared_ptr<TDeferredAnswer> answer = std::make_shared<TDeferredAnswer>();
  TWhiteListAskForm* prompt = nullptr; // deletes itself once answered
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

std::shared_ptr<TDeferredAnswer> TSitePrompts::Ask(const std::string& origin) {
  // Origins without a host share the one "Unknown Website" question.
  std::string key = SiteOfOrigin(origin);
  if (auto open = open_.find(key); open != open_.end())
    return open->second->answer;
  auto question = std::make_shared<Question>();
  question->answer->Accept = accept_;
  question->prompt = new TWhiteListAskForm();
  open_[key] = question;
  question->prompt->AskSiteLater(origin, [this, key, question](bool allowed) {
    open_.erase(key);
    question->prompt->deleteLater();
    question->prompt = nullptr;
    question->answer->Give(allowed);
  });
  return question->answer;
}

} // namespace pellion
