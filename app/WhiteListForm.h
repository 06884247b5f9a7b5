#pragma once
// The site prompt: asks the user whether a page's site may use the agent, optionally
// remembering the answer in the allow or block list.

#include <QDialog>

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

  QLabel* Label1;
  QLabel* lblSite;
  QCheckBox* chkRemember;
  QPushButton* btnAllow;
  QPushButton* btnBlock;

private:
  void FormCreate();
};

} // namespace pellion
