#pragma once
// The site prompt: asks the user whether a page's site may use the agent, optionally
// remembering the answer in the allow or block list.

#include <QDialog>

#include <functional>
#include <string>

class QCheckBox;
class QLabel;
class QPushButton;

namespace pellion {

class TWhiteListAskForm : public QDialog {
  Q_OBJECT
public:
  explicit TWhiteListAskForm(QWidget* parent = nullptr);

  // Shows the form modally; true when the user allowed the site.
  bool AskSite(const std::string& origin);
  // The same without waiting: shows the form modally and returns; `answered` gets the answer
  // (after the remembered one is stored) when the user has given it.
  void AskSiteLater(const std::string& origin, std::function<void(bool allowed)> answered);

  QLabel* Label1;
  QLabel* lblSite;
  QCheckBox* chkRemember;
  QPushButton* btnAllow;
  QPushButton* btnBlock;

  // Closes the prompt as refused without remembering anything (its site's pages have gone).
  void Dismiss();

  // How long the prompt must have been shown before any of its controls takes effect (Allow,
  // Block, the remember box; by mouse, Enter or Space), so that keystrokes meant for the page
  // decide nothing. Escape refuses at once, without remembering.
  static constexpr int kKeyGuardMs = 1000;
  int KeyGuardMs = kKeyGuardMs;

protected:
  void showEvent(QShowEvent* event) override;

private:
  void FormCreate();
  // Sizes and places the controls for their texts.
  void FitTexts();
  // The site of `origin` in the form, the remember box as it applies.
  void ShowSite(const std::string& origin);
  // The answer of the form's modal result; a ticked remember box stores it.
  bool TakeAnswer(int modalResult);

  std::string site_;
  // The site can go to a list (the origin has a host).
  bool canRemember_ = false;
  bool dismissed_ = false;
};

} // namespace pellion
