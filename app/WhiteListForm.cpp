#include "app/WhiteListForm.h"

#include <QCheckBox>
#include <QLabel>
#include <QPushButton>
#include <QTimer>

#include <algorithm>

#include "app/AppImages.h"
#include "app/LanguageStrings.h"
#include "app/SiteText.h"
#include "core/Branding.h"
#include "platform/qt/QtMessageBox.h"
#include "printing/dialogs/Modality.h"
#include "server/SiteLists.h"

namespace pellion {

namespace {
QString Q(const std::string& text) {
  return QString::fromStdString(text);
}

// Qt's modal results for the two buttons, as the site prompt's callers know them.
constexpr int kResultYes = 6;
constexpr int kResultNo = 7;
} // namespace

TWhiteListAskForm::TWhiteListAskForm(QWidget* parent) : QDialog(parent) {
  setObjectName("WhiteListAskForm");
  ModalToItsOwnerOnly(this);
  setFixedSize(442, 228);
  setWindowFlags(Qt::Dialog | Qt::MSWindowsFixedSizeDialogHint | Qt::WindowStaysOnTopHint |
                 Qt::WindowTitleHint | Qt::WindowCloseButtonHint | Qt::WindowSystemMenuHint);

  Label1 = new QLabel(this);
  Label1->setObjectName("Label1");
  Label1->move(16, 16);

  lblSite = new QLabel(this);
  lblSite->setObjectName("lblSite");
  lblSite->setGeometry(16, 40, 408, 104);
  lblSite->setWordWrap(true);
  lblSite->setAutoFillBackground(true);
  QPalette sitePalette = lblSite->palette();
  sitePalette.setColor(QPalette::Window, Qt::white);
  lblSite->setPalette(sitePalette);
  QFont siteFont("Arial");
  siteFont.setPixelSize(16);
  lblSite->setFont(siteFont);
  lblSite->setTextFormat(Qt::PlainText); // a page's origin is never markup

  chkRemember = new QCheckBox(this);
  chkRemember->setObjectName("chkRemember");
  chkRemember->move(16, 152);

  btnAllow = new QPushButton(this);
  btnAllow->setObjectName("btnAllow");
  btnAllow->setGeometry(16, 184, 103, 32);
  btnAllow->setDefault(true);
  btnAllow->setAutoDefault(true);
  connect(btnAllow, &QPushButton::clicked, this, [this] { done(kResultYes); });

  btnBlock = new QPushButton(this);
  btnBlock->setObjectName("btnBlock");
  btnBlock->setGeometry(320, 184, 104, 32);
  btnBlock->setAutoDefault(false);
  connect(btnBlock, &QPushButton::clicked, this, [this] { done(kResultNo); });

  FormCreate();
}

void TWhiteListAskForm::FormCreate() {
  setWindowTitle(QString::fromStdString(ProductName));
  setWindowIcon(ProgramIcon());
  Label1->setText(Q(UITexts.main.lblWebsiteConnect) + " " + QString::fromStdString(ProductName));
  lblSite->setText(Q(UITexts.main.lblWebsiteUnkown));
  chkRemember->setText(Q(UITexts.main.chkDoNotAskAgain));
  btnAllow->setText(Q(UITexts.main.btnWebsiteAllow));
  btnBlock->setText(Q(UITexts.main.btnWebsiteBlock));
  if (IsRightToLeft)
    setLayoutDirection(Qt::RightToLeft);
  FitTexts();
}

void TWhiteListAskForm::FitTexts() {
  // The designed layout holds the default texts. A longer question wraps and moves the rest
  // down; a longer check box or button caption widens the form; the buttons keep their
  // designed sizes as their least, Block at the right edge.
  constexpr int kWidth = 442, kHeight = 228, kMargin = 16, kBlockRightMargin = 18;
  constexpr int kQuestionRoom = 24, kAllowWidth = 103, kBlockWidth = 104, kButtonHeight = 32;
  const int allowWidth = std::max(kAllowWidth, btnAllow->sizeHint().width());
  const int blockWidth = std::max(kBlockWidth, btnBlock->sizeHint().width());
  const int width = std::max({kWidth, 2 * kMargin + chkRemember->sizeHint().width(),
                              kMargin + allowWidth + kMargin + blockWidth + kBlockRightMargin});
  const int inner = width - 2 * kMargin;
  Label1->setWordWrap(true);
  const int questionHeight = Label1->heightForWidth(inner);
  const int down = std::max(0, questionHeight - kQuestionRoom);
  Label1->setGeometry(kMargin, kMargin, inner, questionHeight);
  lblSite->setGeometry(kMargin, 40 + down, inner, 104);
  chkRemember->setGeometry(kMargin, 152 + down, chkRemember->sizeHint().width(),
                           chkRemember->sizeHint().height());
  btnAllow->setGeometry(kMargin, 184 + down, allowWidth, kButtonHeight);
  btnBlock->setGeometry(width - kBlockRightMargin - blockWidth, 184 + down, blockWidth,
                        kButtonHeight);
  setFixedSize(width, kHeight + down);
}

void TWhiteListAskForm::showEvent(QShowEvent* event) {
  QDialog::showEvent(event);
  // Every control starts disabled, so nothing has the focus and neither Enter nor Space acts;
  // Escape and closing refuse at once.
  for (QWidget* control : {static_cast<QWidget*>(chkRemember), static_cast<QWidget*>(btnAllow),
                           static_cast<QWidget*>(btnBlock)})
    control->setEnabled(false);
  QTimer::singleShot(KeyGuardMs, this, [this] {
    chkRemember->setEnabled(canRemember_);
    btnAllow->setEnabled(true);
    btnBlock->setEnabled(true);
  });
}

void TWhiteListAskForm::ShowSite(const std::string& origin) {
  chkRemember->setChecked(false);
  dismissed_ = false;
  site_ = SiteOfOrigin(origin);
  canRemember_ = !site_.empty();
  chkRemember->setEnabled(canRemember_);
  if (!canRemember_) {
    lblSite->setText(Q(UITexts.main.lblWebsiteUnkown));
    lblSite->setToolTip(QString());
    return;
  }
  // A long name is broken into lines, and shortened in its middle only, so that whose site it
  // is (the end of the name and the port) is always in view.
  const QRect box = lblSite->contentsRect();
  const QFontMetrics metrics(lblSite->font());
  lblSite->setText(
      FitSiteText(Q(site_), metrics, box.width(), box.height() / metrics.lineSpacing()));
  lblSite->setToolTip(Q(site_));
}

void TWhiteListAskForm::Dismiss() {
  dismissed_ = true;
  reject();
}

bool TWhiteListAskForm::TakeAnswer(int modalResult) {
  // Escape and the close box end with Rejected (0): both count as not allowed.
  bool allowed = modalResult == kResultYes;
  if (canRemember_ && !dismissed_ && chkRemember->isChecked()) {
    try {
      AddSiteToList(site_, allowed);
    } catch (const std::exception& error) {
      ShowMessageBox(this, ProductName, UITexts.main.msgAllowBlockListError + " " + error.what(),
                     MessageIcon::Error);
    }
  }
  return allowed;
}

bool TWhiteListAskForm::AskSite(const std::string& origin) {
  ShowSite(origin);
  return TakeAnswer(exec());
}

void TWhiteListAskForm::AskSiteLater(const std::string& origin,
                                     std::function<void(bool allowed)> answered) {
  ShowSite(origin);
  connect(this, &QDialog::finished, this,
          [this, answered](int result) { answered(TakeAnswer(result)); });
  show();
}

} // namespace pellion
